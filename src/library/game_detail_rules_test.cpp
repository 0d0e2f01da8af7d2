#include "base/date_text.h"
#include "library/game_detail_rules.h"
#include "library/game_library_metadata.h"
#include "mtp/mtp_codes.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using GameDetailRules::Fact;

GameLibrarySnapshot snapshotOf(QList<GameLibraryEntry> games) {
    GameLibrarySnapshot snapshot;
    snapshot.games = std::move(games);
    return snapshot;
}

TEST(GameDetailRules, ExactTitleID) {
    const GameLibraryEntry lower{"0100abcdef012345", "Lower"};
    const GameLibraryEntry other{"0100000000000001", "Other"};
    const GameLibraryEntry odd{"not hex at all", "Odd"};
    const GameLibrarySnapshot one = snapshotOf({other, lower});
    const GameLibrarySnapshot twice = snapshotOf({lower, {"0100ABCDEF012345", "Upper"}});
    struct Case {
        const char* what;
        QString name;
        std::optional<GameLibraryEntry> entry;
        std::optional<GameLibrarySnapshot> snapshot;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"blanks and a line break around upper-case digits take the snapshot's spelling",
         " \t0100ABCDEF012345\n ", std::nullopt, one, QStringLiteral("0100abcdef012345")},
        {"the same spelling", "0100000000000001", std::nullopt, one, QStringLiteral("0100000000000001")},
        {"15 digits", "0100ABCDEF01234", std::nullopt, one, std::nullopt},
        {"17 digits", "0100ABCDEF0123456", std::nullopt, one, std::nullopt},
        {"a 0x prefix", "0x00ABCDEF012345", std::nullopt, snapshotOf({{"0x00ABCDEF012345", "Hex"}}),
         std::nullopt},
        {"blanks inside", "0100ABCD EF012345", std::nullopt, one, std::nullopt},
        {"two entries differing in case", "0100abcdef012345", std::nullopt, twice, std::nullopt},
        {"no snapshot", "0100abcdef012345", std::nullopt, std::nullopt, std::nullopt},
        {"no game of that id", "0100000000000009", std::nullopt, one, std::nullopt},
        {"a title name", "Super Game", std::nullopt, one, std::nullopt},
        {"a matched entry is trusted as it is", "Odd Game", odd, std::nullopt,
         QStringLiteral("not hex at all")},
        {"a matched entry with a blank id", "0100000000000001", GameLibraryEntry{" ", "Blank"}, one,
         std::nullopt},
        {"a matched entry wins over the name", "0100000000000001", lower, one,
         QStringLiteral("0100abcdef012345")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GameDetailRules::exactTitleID(c.name, c.entry, c.snapshot), c.expected) << c.what;
}

TEST(GameDetailRules, FactsFallBackWithoutStatistics) {
    MTPObject folder;
    folder.storageID = 2;
    folder.format = MTPObjectFormat::association;
    folder.name = "Game";
    folder.modifiedAt = QDateTime(QDate(2024, 5, 6), QTime(7, 8), Qt::UTC);
    const QString folderDate = DateText::string(folder.modifiedAt);
    const QDateTime played = QDateTime(QDate(2025, 1, 2), QTime(3, 4), Qt::UTC);

    GameLibraryEntry full{"0100000000000001", "Game"};
    full.playtimeNanoseconds = 3'659'999'999'999; // 1 h 0 min 59.99 s
    full.launchCount = 12345;
    full.lastPlayedAt = quint64(played.toSecsSinceEpoch());
    GameLibraryEntry neverPlayed{"0100000000000001", "Game"};
    neverPlayed.lastPlayedAt = 0;
    MTPObject undated = folder;
    undated.modifiedAt.reset();

    struct Case {
        const char* what;
        MTPObject game;
        std::optional<GameLibraryEntry> entry;
        QStringList values;
    };
    const Case cases[] = {
        {"a full record",
         folder,
         full,
         {"Unavailable", PlayTimeText::string(3659), "12345", DateText::string(played)}},
        {"no record: the folder's date",
         folder,
         std::nullopt,
         {"Unavailable", "Unavailable", "Unavailable", folderDate}},
        {"last played 0: the folder's date",
         folder,
         neverPlayed,
         {"Unavailable", "Unavailable", "Unavailable", folderDate}},
        {"no date at all",
         undated,
         std::nullopt,
         {"Unavailable", "Unavailable", "Unavailable", DateText::string(std::nullopt)}},
    };
    for (const Case& c : cases) {
        const QList<Fact> facts = GameDetailRules::facts(c.game, c.entry);
        ASSERT_EQ(facts.size(), 4) << c.what;
        QStringList values;
        for (const Fact& fact : facts)
            values.append(fact.value);
        EXPECT_EQ(values, c.values) << c.what;
        EXPECT_EQ(facts[0], (Fact{"externaldrive.fill", "Storage", "Unavailable"})) << c.what;
        EXPECT_EQ(facts[3].label, "Last played") << c.what;
    }
    EXPECT_EQ(PlayTimeText::string(3659), "1 h 00 min");
    EXPECT_NE(GameDetailRules::note(true), GameDetailRules::note(false));
    EXPECT_TRUE(GameDetailRules::note(false).startsWith("Run Kestrune Sync"));
}

TEST(GameDetailRules, ActionEnabling) {
    struct Case {
        const char* what;
        GameActionConditions conditions;
        GameActionEnabling expected;
    };
    // demo, connected, operation running, saves storage, capture storage
    const Case cases[] = {
        {"everything there", {false, true, false, true, true}, {true, true, true}},
        {"demo mode", {true, true, false, true, true}, {false, true, false}},
        {"not connected", {false, false, false, true, true}, {false, true, false}},
        {"an operation runs", {false, true, true, true, true}, {false, true, false}},
        {"no saves storage", {false, true, false, false, true}, {false, true, true}},
        {"no capture storage", {false, true, false, true, false}, {true, true, false}},
        {"nothing at all", {true, false, true, false, false}, {false, true, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GameDetailRules::actionEnabling(c.conditions), c.expected) << c.what;
}

} // namespace
} // namespace kestrune
