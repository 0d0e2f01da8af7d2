/*
 * Checks the rules that choose, order and resolve games, on objects and snapshots built in memory,
 * with no device or simulator. Small builders make listed objects, synthetic ones and snapshots;
 * the tests then compare names, identifiers and title ids. Where there are two ways to an answer,
 * by snapshot or by an order made beforehand, both are asked and must agree.
 */
#include "library/installed_game_library.h"
#include "mtp/mtp_codes.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// The folder flag only picks the format. The default storage 2 is not 0, so these objects can't
// pass for synthetic ones.
MTPObject listed(quint32 id, const QString& name, bool folder = true, quint32 storageID = 2) {
    MTPObject object;
    object.id = id;
    object.storageID = storageID;
    object.format = folder ? MTPObjectFormat::association : MTPObjectFormat::undefined;
    object.name = name;
    return object;
}

// What the library shows for the entry at that 1-based position of the synthetic order.
MTPObject synthetic(quint32 id) {
    // The name stays empty because resolving goes by storage and identifier, not by name.
    return listed(id, QString(), true, 0);
}

QStringList names(const QList<MTPObject>& objects) {
    QStringList result;
    for (const MTPObject& object : objects)
        result.append(object.name);
    return result;
}

GameLibrarySnapshot snapshotOf(QList<GameLibraryEntry> games) {
    GameLibrarySnapshot snapshot;
    snapshot.games = std::move(games);
    return snapshot;
}

// Digit runs compare by value, so "game 2" comes before "Game 10" although 1 sorts before 2 as
// text. "Alpha" and "alpha" count as equal, so the one listed first, with id 4, stays first.
TEST(InstalledGameLibrary, FoldersInFileManagerOrder) {
    const QList<MTPObject> objects{listed(1, "Game 10"), listed(2, "readme.txt", false), listed(3, "game 2"),
                                   listed(4, "Alpha"), listed(5, "alpha")};
    EXPECT_EQ(names(InstalledGameLibrary::games(objects)),
              QStringList({"Alpha", "alpha", "game 2", "Game 10"}));
    // Equal names keep the listing's order.
    EXPECT_EQ(InstalledGameLibrary::games(objects).value(0).id, 4u);
}

// Covers the choice between listing and snapshot: a single folder hides the three records, while a
// listing with files only falls back to them.
TEST(InstalledGameLibrary, GamesToShow) {
    const GameLibrarySnapshot three = snapshotOf(
        {{"0100000000000003", "Charlie"}, {"0100000000000001", "alpha"}, {"0100000000000002", "Bravo 10"}});
    const QList<MTPObject> folder{listed(7, "Only folder")};
    const QList<MTPObject> files{listed(8, "game.nsp", false)};

    EXPECT_EQ(names(InstalledGameLibrary::games(folder, three)), QStringList{"Only folder"});
    // No snapshot and a snapshot without games both give an empty list, not a failure.
    EXPECT_TRUE(InstalledGameLibrary::games(files, std::nullopt).isEmpty());
    EXPECT_TRUE(InstalledGameLibrary::games(files, snapshotOf({})).isEmpty());

    const QList<MTPObject> made = InstalledGameLibrary::games(files, three);
    EXPECT_EQ(names(made), QStringList({"alpha", "Bravo 10", "Charlie"}));
    for (qsizetype at = 0; at < made.size(); ++at) {
        const MTPObject& object = made[at];
        // Identifiers follow the sorted order, not the snapshot's: "Charlie" is first in the
        // snapshot but gets 3.
        EXPECT_EQ(object.id, quint32(at + 1));
        EXPECT_EQ(object.storageID, 0u);
        EXPECT_TRUE(object.isFolder());
        EXPECT_EQ(object.protectionStatus, 1);
        EXPECT_EQ(object.parentID, 0xFFFFFFFFu);
        EXPECT_EQ(object.associationType, 1);
        EXPECT_EQ(object.size, 0u);
        EXPECT_FALSE(object.createdAt);
    }
    // An order made once must give the same objects as sorting the snapshot during the call.
    const SyntheticGameOrder order(three);
    EXPECT_EQ(InstalledGameLibrary::games(files, &order), made);
}

// The names A to D keep the sorted order equal to the order of the list, so made[0] to made[3] are
// played, zero, never and huge.
TEST(InstalledGameLibrary, SyntheticObjectsDateFromTheLastPlayedTimeWhenThereIsOne) {
    GameLibraryEntry played{"0100000000000001", "A"};
    played.lastPlayedAt = 1'700'000'000;
    GameLibraryEntry zero{"0100000000000002", "B"};
    // A stored 0 counts as no date, just like a missing value; it must not turn into 1 January
    // 1970.
    zero.lastPlayedAt = 0;
    GameLibraryEntry never{"0100000000000003", "C"};
    // Too large for a date: unknown, not a date long before 1970.
    GameLibraryEntry huge{"0100000000000004", "D"};
    huge.lastPlayedAt = 0xFFFFFFFFFFFFFFFFull;
    const QList<MTPObject> made = InstalledGameLibrary::games({}, snapshotOf({played, zero, never, huge}));
    ASSERT_EQ(made.size(), 4);
    EXPECT_EQ(made[0].modifiedAt, QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
    EXPECT_FALSE(made[1].modifiedAt);
    EXPECT_FALSE(made[2].modifiedAt);
    EXPECT_FALSE(made[3].modifiedAt);
}

// Names that differ only in case tie, so the title id decides. By value, the leading digits of
// "01000000000000a1" form a shorter and smaller number than the sixteen digits of the others,
// which would put it first; as text, "a" sorts after "0" and "1", which puts it last.
TEST(InstalledGameLibrary, EqualNamesAreOrderedByTitleId) {
    const GameLibrarySnapshot snapshot = snapshotOf(
        {{"0100000000000009", "Same"}, {"01000000000000a1", "Same"}, {"0100000000000010", "same"}});
    const SyntheticGameOrder order(snapshot);
    QStringList ids;
    for (const GameLibraryEntry& entry : order.entries())
        ids.append(entry.titleId);
    // As text, not by the value of digit runs.
    EXPECT_EQ(ids, QStringList({"0100000000000009", "0100000000000010", "01000000000000a1"}));
    // Identifier 3 means the third place in sorted order, though this entry is second in the
    // snapshot.
    EXPECT_EQ(InstalledGameLibrary::snapshotEntry(synthetic(3), snapshot, true)->titleId, "01000000000000a1");
}

// The names begin with A to F, so sorted positions 1 to 6 match the order written here and each
// case can name its entry by position. Entries 4 and 6 have the same id in different case, which
// rules out both.
TEST(InstalledGameLibrary, SnapshotEntryRefusals) {
    const GameLibrarySnapshot snapshot = snapshotOf({
        {"0100000000000001", "A fine"},
        {"010000000000001", "B fifteen digits"},
        {"010000000000000G", "C with G"},
        {"0100abcd00000000", "D repeated"},
        {"0100000000000005", "E fine"},
        {"0100ABCD00000000", "F repeated in upper case"},
    });
    struct Case {
        const char* name;
        MTPObject object;
        bool syntheticMode;
        // No value means the request must be refused.
        std::optional<QString> titleId;
    };
    // The storage's object has the identifier and name of an entry that resolves, so only its
    // storage, 2, can be the reason for the refusal. Position 5 shows that entries which don't
    // resolve still take up a number.
    const Case cases[] = {
        {"resolves", synthetic(1), true, "0100000000000001"},
        {"last good position", synthetic(5), true, "0100000000000005"},
        {"not in synthetic mode", synthetic(1), false, std::nullopt},
        {"a storage's object", listed(1, "A fine"), true, std::nullopt},
        {"identifier 0", synthetic(0), true, std::nullopt},
        {"past the end", synthetic(7), true, std::nullopt},
        {"fifteen digits", synthetic(2), true, std::nullopt},
        {"a G", synthetic(3), true, std::nullopt},
        {"repeated ignoring case", synthetic(4), true, std::nullopt},
        {"the repeat", synthetic(6), true, std::nullopt},
    };
    const SyntheticGameOrder order(snapshot);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<GameLibraryEntry> sorted =
            InstalledGameLibrary::snapshotEntry(c.object, snapshot, c.syntheticMode);
        EXPECT_EQ(sorted.has_value(), c.titleId.has_value());
        // The check above doesn't end the test on a mismatch, so both values are tested before
        // they are read.
        if (sorted && c.titleId) {
            EXPECT_EQ(sorted->titleId, *c.titleId);
        }
        // The order made once answers as sorting on every call does.
        EXPECT_EQ(order.entry(c.object, c.syntheticMode), sorted);
    }
    // Without a snapshot there is nothing to resolve, even for an identifier that is good
    // otherwise.
    EXPECT_FALSE(InstalledGameLibrary::snapshotEntry(synthetic(1), std::nullopt, true));
}

// Left out are "Game.nsp", which is a folder, "nsp", which has no dot, and "d.nsp.txt", whose last
// extension is "txt". The result keeps the listing's order, so "a.nsp" stays last.
TEST(InstalledGameLibrary, ExportPackages) {
    const QList<MTPObject> objects{listed(1, "GAME.NSZ", false), listed(2, "Game.nsp", true),
                                   listed(3, "nsp", false),      listed(4, "b.xci", false),
                                   listed(5, "c.xcz", false),    listed(6, "d.nsp.txt", false),
                                   listed(7, "a.nsp", false)};
    EXPECT_EQ(names(InstalledGameLibrary::exportPackages(objects)),
              QStringList({"GAME.NSZ", "b.xci", "c.xcz", "a.nsp"}));
}

TEST(InstalledGameLibrary, PaletteIndex) {
    // 65 + 98 = 163, and 163 % 5 = 3.
    EXPECT_EQ(InstalledGameLibrary::paletteIndex("Ab", 5), 3);
    // Counts below 1 must give 0 rather than divide by zero or return a negative index.
    EXPECT_EQ(InstalledGameLibrary::paletteIndex("Ab", 0), 0);
    EXPECT_EQ(InstalledGameLibrary::paletteIndex("Ab", -1), 0);
    EXPECT_EQ(InstalledGameLibrary::paletteIndex("", 5), 0);
    // Scalars, not UTF-16 units: U+1F3AE counts once, as 127918.
    EXPECT_EQ(InstalledGameLibrary::paletteIndex(QStringLiteral("\U0001F3AE"), 5), 127'918 % 5);
}

} // namespace
} // namespace kestrune
