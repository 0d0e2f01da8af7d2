#include "base/localization.h"
#include "base/settings_store.h"
#include "library/game_library_screen_rules.h"

#include <QHash>
#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

using namespace GameLibraryScreenRules;

class GameLibraryScreen : public ::testing::Test {
protected:
    void SetUp() override {
        auto store = SettingsStore::inMemory();
        store->setValue(QStringLiteral("language"), QStringLiteral("en"));
        setInterfaceSettingsStore(store);
    }
    void TearDown() override { setInterfaceSettingsStore(nullptr); }

    static MTPObject folder(quint32 id, const QString& name, std::optional<qint64> modified = std::nullopt) {
        MTPObject object;
        object.id = id;
        object.storageID = 0x10001;
        object.name = name;
        object.format = MTPObjectFormat::association;
        if (modified)
            object.modifiedAt = QDateTime::fromSecsSinceEpoch(*modified, Qt::UTC);
        return object;
    }
    static MTPObject package(quint32 id, const QString& name, quint64 size) {
        MTPObject object;
        object.id = id;
        object.storageID = 0x10001;
        object.name = name;
        object.size = size;
        return object;
    }
    // Entries by exact name; the screen's lookup folds names, which is the library's business.
    EntryLookup lookup() const {
        return [this](const QString& name) -> std::optional<GameLibraryEntry> {
            const auto found = entries.constFind(name);
            return found == entries.constEnd() ? std::nullopt : std::optional(*found);
        };
    }
    void addEntry(const QString& name, std::optional<quint64> lastPlayedAt,
                  std::optional<quint64> playtimeNanoseconds = std::nullopt) {
        GameLibraryEntry entry;
        entry.titleId = QStringLiteral("0100000000000%1").arg(entries.size(), 3, 10, QLatin1Char('0'));
        entry.name = name;
        entry.lastPlayedAt = lastPlayedAt;
        entry.playtimeNanoseconds = playtimeNanoseconds;
        entries.insert(name, entry);
    }
    static QStringList names(const QList<MTPObject>& games) {
        QStringList result;
        for (const MTPObject& game : games)
            result.append(game.name);
        return result;
    }

    QHash<QString, GameLibraryEntry> entries;
};

TEST_F(GameLibraryScreen, ContentAreaFollowsItsPrecedence) {
    struct Case {
        bool loading;
        qsizetype all;
        qsizetype visible;
        GameLibraryContent expected;
    };
    const Case cases[] = {
        {true, 12, 12, GameLibraryContent::loading}, // games listed before stay hidden while loading
        {true, 0, 0, GameLibraryContent::loading},   {false, 0, 0, GameLibraryContent::noGames},
        {false, 12, 0, GameLibraryContent::noMatch}, {false, 12, 3, GameLibraryContent::grid},
    };
    for (const Case& c : cases)
        EXPECT_EQ(content(c.loading, c.all, c.visible), c.expected)
            << c.loading << ' ' << c.all << ' ' << c.visible;
    EXPECT_TRUE(noGamesDetail(false).startsWith(QStringLiteral("Run Kestrune Sync")));
    EXPECT_TRUE(noGamesDetail(true).startsWith(QStringLiteral("DBI did not return")));
    EXPECT_EQ(countText(5000), QStringLiteral("5000 games"));
}

TEST_F(GameLibraryScreen, SearchTakesTheQueryAsTyped) {
    const QList<MTPObject> games{
        folder(1, QStringLiteral("Mario Kart")), folder(2, QStringLiteral("Super Mario")),
        folder(3, QStringLiteral("Pok\u00E9mon Arceus")), folder(4, QStringLiteral("Kart Racer"))};
    struct Case {
        QString query;
        QStringList expected;
    };
    const Case cases[] = {
        {"", {"Mario Kart", "Super Mario", QStringLiteral("Pok\u00E9mon Arceus"), "Kart Racer"}},
        {"   ", {"Mario Kart", "Super Mario", QStringLiteral("Pok\u00E9mon Arceus"), "Kart Racer"}},
        {"\n", {"Mario Kart", "Super Mario", QStringLiteral("Pok\u00E9mon Arceus"), "Kart Racer"}},
        {"mario", {"Mario Kart", "Super Mario"}},
        {"MARIO", {"Mario Kart", "Super Mario"}},
        // A trailing space wants a space after the letters: "Super Mario" ends there.
        {"mario ", {"Mario Kart"}},
        // A leading space wants a space before them: "Kart Racer" starts with them.
        {" kart", {"Mario Kart"}},
        // Accents count: the plain letters do not find the accented name.
        {"pokemon", {}},
        {QStringLiteral("POK\u00C9MON"), {QStringLiteral("Pok\u00E9mon Arceus")}},
        {"zelda", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(visibleGames(games, c.query, GameLibrarySortMode::title, lookup())), c.expected)
            << c.query.toStdString();
}

TEST_F(GameLibraryScreen, RecentOrderTakesLastPlayThenTheFolderDateThenKeepsTitleOrder) {
    addEntry(QStringLiteral("Played late"), 2'000);
    addEntry(QStringLiteral("Played never"), 0); // 0 is unknown: the folder's date counts
    addEntry(QStringLiteral("Played early"), 500);
    addEntry(QStringLiteral("No dates either"), std::nullopt);
    const QList<MTPObject> games{
        folder(1, QStringLiteral("A undated")),           folder(2, QStringLiteral("Played early"), 3'000),
        folder(3, QStringLiteral("Played never"), 1'000), folder(4, QStringLiteral("B undated")),
        folder(5, QStringLiteral("Played late")),         folder(6, QStringLiteral("Tie one"), 1'000),
        folder(7, QStringLiteral("No dates either")),
    };
    EXPECT_EQ(names(visibleGames(games, {}, GameLibrarySortMode::recent, lookup())),
              (QStringList{"Played late", "Played never", "Tie one", "Played early", "A undated", "B undated",
                           "No dates either"}));
    // Filtering keeps working in the recent order.
    EXPECT_EQ(names(visibleGames(games, QStringLiteral("undated"), GameLibrarySortMode::recent, lookup())),
              (QStringList{"A undated", "B undated"}));
    EXPECT_EQ(sortModes(),
              (QList<GameLibrarySortMode>{GameLibrarySortMode::title, GameLibrarySortMode::recent}));
    EXPECT_EQ(label(GameLibrarySortMode::recent), QStringLiteral("Recently changed"));
    EXPECT_EQ(rawValue(GameLibrarySortMode::title), QStringLiteral("title"));
}

TEST_F(GameLibraryScreen, HeroInputsCountEveryGameAndSaturateTheirSums) {
    constexpr quint64 maximum = std::numeric_limits<quint64>::max();
    addEntry(QStringLiteral("Long"), std::nullopt, 7'200'000'000'000);
    addEntry(QStringLiteral("Brief"), std::nullopt, 999'999'999);
    addEntry(QStringLiteral("Unknown time"), std::nullopt);
    const MTPObject longGame = folder(1, QStringLiteral("Long"));
    const MTPObject brief = folder(2, QStringLiteral("Brief"));
    const MTPObject unknown = folder(3, QStringLiteral("Unknown time"));
    const MTPObject stranger = folder(4, QStringLiteral("No entry"));
    struct Case {
        const char* what;
        QList<MTPObject> games;
        QList<MTPObject> listed;
        GameLibraryHeroInputs expected;
    };
    const Case cases[] = {
        {"no packages", {stranger, unknown}, {stranger, unknown}, {2, false, 0, std::nullopt}},
        {"packages of zero bytes",
         {stranger},
         {stranger, package(9, "a.nsp", 0), package(10, "b.XCI", 0)},
         {1, true, 0, std::nullopt}},
        {"plays under a second count as 0", {brief}, {brief}, {1, false, 0, 0}},
        {"seconds cut before adding", {longGame, brief, unknown}, {}, {3, false, 0, 7'200}},
        {"sizes saturate",
         {},
         {package(9, "a.nsp", maximum - 5), package(10, "b.nsz", 10)},
         {0, true, maximum, std::nullopt}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(heroInputs(c.games, c.listed, lookup()), c.expected) << c.what;
}

TEST_F(GameLibraryScreen, HeroMetricsShowADashWithoutPackagesAndZeroBytesWithThem) {
    const QList<GameLibraryMetric> none = heroMetrics({1234, false, 0, std::nullopt});
    ASSERT_EQ(none.size(), 3);
    EXPECT_EQ(none[0], (GameLibraryMetric{"square.grid.2x2.fill", "1234", "Installed games"}));
    EXPECT_EQ(none[1].value, QString(QChar(0x2014)));
    EXPECT_EQ(none[2].value, QStringLiteral("Unavailable"));
    const QList<GameLibraryMetric> zero = heroMetrics({1, true, 0, 0});
    EXPECT_TRUE(zero[1].value.startsWith(QLatin1Char('0'))) << zero[1].value.toStdString();
    EXPECT_EQ(zero[2].value, QStringLiteral("0 min"));
    // Past the largest signed value the formatter shows that value, not a wrapped one.
    EXPECT_EQ(heroMetrics({1, true, std::numeric_limits<quint64>::max(), std::nullopt})[1].value,
              heroMetrics({1, true, quint64(std::numeric_limits<qint64>::max()), std::nullopt})[1].value);
}

TEST_F(GameLibraryScreen, CardShowsPlayTimeAndLaunchesOnlyWithAPlayTime) {
    const MTPObject game = folder(1, QStringLiteral("<b>Zelda</b>"));
    GameLibraryEntry played;
    played.playtimeNanoseconds = 1'000'000'000;
    played.launchCount = 12'345;
    GameLibraryEntry launchesOnly;
    launchesOnly.launchCount = 3;
    GameLibraryEntry timeOnly;
    timeOnly.playtimeNanoseconds = 999'999'999;
    struct Case {
        std::optional<GameLibraryEntry> entry;
        GameCardContent expected;
    };
    const Case cases[] = {
        {std::nullopt, {"<b>Zelda</b>", std::nullopt, std::nullopt}},
        {launchesOnly, {"<b>Zelda</b>", std::nullopt, std::nullopt}},
        {timeOnly, {"<b>Zelda</b>", "0 min", std::nullopt}},
        {played, {"<b>Zelda</b>", "0 min", "12345 launches"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cardContent(game, c.entry), c.expected);
}

} // namespace
} // namespace kestrune
