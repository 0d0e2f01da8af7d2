/*
 * Runs the metadata scan against folder listings held in memory. A test fills FakeTree's table by
 * folder handle, scans through its lister and then checks the report, or the `asked` record of
 * which folders were listed and in what order. Trees that must be refused go through
 * stopsAsInvalidTree(), which compares the error's English text, so the fixture selects the
 * English interface before each test. The last tests also call the scan directly, with listers
 * that throw or request a stop.
 */
#include "base/errors.h"
#include "connection/connection_test_support.h"
#include "mtp/mtp_codes.h"
#include "mtp/mtp_protocol_error.h"
#include "packages/mac_metadata_scan.h"

#include <QHash>
#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

using MacMetadataCleanup::Report;

constexpr quint32 card = 1;
constexpr quint32 root = 0xFFFFFFFF;

// Every object is put on `card`, the storage the scans ask for, so a test that wants another
// storage must change it afterwards. An object directly in the root may have parent 0 or `root`.
MTPObject file(quint32 id, quint32 parent, const QString& name, quint64 size = 4096) {
    MTPObject object;
    object.id = id;
    object.storageID = card;
    object.format = 0x3000;
    object.size = size;
    object.parentID = parent;
    object.name = name;
    return object;
}

// Starts as an empty file; the format and association type set here are what make the scan descend
// into it.
MTPObject folder(quint32 id, quint32 parent, const QString& name) {
    MTPObject object = file(id, parent, name, 0);
    object.format = MTPObjectFormat::association;
    object.associationType = 1;
    return object;
}

// A device as a table of folder listings; records every listing asked for.
struct FakeTree {
    QHash<quint32, QList<MTPObject>> folders;
    QList<quint32> asked;

    // The returned function holds a pointer to this tree, so the tree must outlive it.
    MacMetadataCleanup::ListFolder lister() {
        return [this](quint32 storageID, quint32 parent) {
            EXPECT_EQ(storageID, card);
            asked.append(parent);
            // A handle without an entry gives an empty list, so a folder left out of the table
            // reads as empty, while `asked` still records the request.
            return folders.value(parent);
        };
    }
    // By default the scan starts at the root of `card`, with an empty path. The default stop token
    // can never request a stop.
    Report scan(const BrowserLocation& location = {card, {}}) {
        return MacMetadataCleanup::scan(location, lister(), {});
    }
};

QStringList paths(const Report& report) {
    QStringList result;
    for (const MacMetadataCleanup::Candidate& candidate : report.candidates)
        result.append(candidate.path);
    return result;
}

// True only for the invalid-tree error with its exact text. A scan that completes gives false, and
// an exception of an unrelated type passes through and fails the test.
bool stopsAsInvalidTree(FakeTree& tree, const BrowserLocation& location = {card, {}}) {
    try {
        tree.scan(location);
    } catch (const MTPProtocolError& error) {
        return error.errorCase() == MTPProtocolError::Case::malformedData &&
               error.errorDescription() ==
                   QStringLiteral("The device returned malformed MTP data: The device returned an invalid or "
                                  "oversized folder tree. Cleanup was stopped.");
    }
    return false;
}

class MacMetadataScan : public ::testing::Test {
protected:
    void SetUp() override { testing::useEnglishInterface(); }
};

TEST_F(MacMetadataScan, FindsMetadataFilesBelowTheLocationSortedByPath) {
    FakeTree tree;
    // The root's objects carry either parent value a device may give.
    tree.folders[root] = {folder(10, 0, QStringLiteral("b")), folder(20, root, QStringLiteral("a")),
                          file(1, 0, QStringLiteral(".DS_Store"), 6148),
                          file(2, root, QStringLiteral("photo.jpg"))};
    // The folder "._backup" has a companion's name but must be walked into, not reported; its own
    // "notes.txt" is no metadata file and adds nothing.
    tree.folders[10] = {file(11, 10, QStringLiteral("._x"), 4096),
                        folder(12, 10, QStringLiteral("._backup"))};
    tree.folders[12] = {file(13, 12, QStringLiteral("notes.txt"))};
    tree.folders[20] = {file(21, 20, QStringLiteral("._y"), 100)};
    const Report report = tree.scan();
    EXPECT_EQ(paths(report), (QStringList{QStringLiteral("/.DS_Store"), QStringLiteral("/a/._y"),
                                          QStringLiteral("/b/._x")}));
    // Only the three candidates count: "photo.jpg" and "notes.txt" are left out of the total.
    EXPECT_EQ(report.totalBytes, 6148u + 100u + 4096u);
    // The candidate must equal the listed object in full, since the deletion later compares it
    // field by field.
    EXPECT_EQ(report.candidates[1].object, tree.folders[20][0]);
    // Each folder once, the root asked as 0xFFFFFFFF; a folder named like a companion is walked into.
    EXPECT_EQ(tree.asked.size(), 4);
    EXPECT_EQ(tree.asked.first(), root);
    EXPECT_TRUE(tree.asked.contains(12));

    FakeTree empty;
    empty.folders[root] = {file(1, 0, QStringLiteral("game.nsp"))};
    const Report nothing = empty.scan();
    EXPECT_TRUE(nothing.candidates.isEmpty());
    EXPECT_EQ(nothing.totalBytes, 0u);
}

TEST_F(MacMetadataScan, ACompanionKnowsWhetherItsOriginalIsBesideIt) {
    struct Case {
        const char* label;
        QList<MTPObject> beside;
        QString companion;
        std::optional<bool> originalMissing; // nothing: not a candidate at all
    };
    // The original is looked up by its exact name after normalization: another letter case does
    // not match, a folder does. ".DS_Store" has no original to miss, so it expects false, while
    // the last two rows are no candidates at all.
    const QList<Case> cases = {
        {"original beside", {file(2, 0, QStringLiteral("photo.jpg"))}, QStringLiteral("._photo.jpg"), false},
        {"original in another case",
         {file(2, 0, QStringLiteral("Photo.jpg"))},
         QStringLiteral("._photo.jpg"),
         true},
        {"a folder of that name",
         {folder(2, 0, QStringLiteral("photo.jpg"))},
         QStringLiteral("._photo.jpg"),
         false},
        // Composed and decomposed forms name the same file.
        {"canonically equal",
         {file(2, 0, QStringLiteral("cafe\u0301.jpg"))},
         QStringLiteral("._caf\u00e9.jpg"),
         false},
        {"nothing beside", {}, QStringLiteral("._photo.jpg"), true},
        {"store file", {}, QStringLiteral(".DS_Store"), false},
        {"bare prefix", {}, QStringLiteral("._"), std::nullopt},
        {"store in lower case", {}, QStringLiteral(".ds_store"), std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        FakeTree tree;
        tree.folders[root] = test.beside;
        // Handle 9 differs from the 2 used for the objects beside it; a shared handle would stop
        // the scan before the names were compared.
        tree.folders[root].append(file(9, 0, test.companion));
        const Report report = tree.scan();
        // Asks whether the optional holds a value, not whether that value is true: a row expecting
        // false goes on to the checks below.
        if (!test.originalMissing) {
            EXPECT_TRUE(report.candidates.isEmpty());
            continue;
        }
        ASSERT_EQ(report.candidates.size(), 1);
        EXPECT_EQ(report.candidates[0].originalMissing, *test.originalMissing);
        EXPECT_EQ(report.missingOriginalCount(), *test.originalMissing ? 1 : 0);
    }
    // A protected companion is skipped, yet its handle still counts as seen.
    MTPObject protectedCompanion = file(1, 0, QStringLiteral("._x"));
    protectedCompanion.protectionStatus = 1;
    FakeTree tree;
    tree.folders[root] = {protectedCompanion};
    EXPECT_TRUE(tree.scan().candidates.isEmpty());
    // Both files now have handle 1. Each scan starts with no handles seen, so the clash is between
    // these two in the same listing.
    tree.folders[root].append(file(1, 0, QStringLiteral("._again")));
    EXPECT_TRUE(stopsAsInvalidTree(tree));
}

TEST_F(MacMetadataScan, AListingNoDeviceShouldSendStopsTheScan) {
    // Valid but for its storage: the scan asks for storage 1 and this object claims 2.
    MTPObject foreign = file(5, 0, QStringLiteral("a"));
    foreign.storageID = 2;
    struct Case {
        const char* label;
        QList<MTPObject> rootObjects;
        QList<MTPObject> subfolder;
    };
    // Each row breaks one rule. In "wrong parent", file 8 is listed in folder 7 but claims parent
    // 0, which is accepted only in the root's listing. In "folder inside itself", parent 7 is
    // right, so it is the repeated handle 7 that stops the scan.
    const QList<Case> cases = {
        {"another storage", {foreign}, {}},
        {"handle 0", {file(0, 0, QStringLiteral("a"))}, {}},
        {"handle 0xFFFFFFFF", {file(root, 0, QStringLiteral("a"))}, {}},
        {"wrong parent", {folder(7, 0, QStringLiteral("f"))}, {file(8, 0, QStringLiteral("a"))}},
        {"folder inside itself", {folder(7, 0, QStringLiteral("f"))}, {folder(7, 7, QStringLiteral("f"))}},
        {"slash", {file(5, 0, QStringLiteral("a/b"))}, {}},
        {"backslash", {file(5, 0, QStringLiteral("a\\b"))}, {}},
        {"dot dot", {folder(5, 0, QStringLiteral(".."))}, {}},
        {"empty", {file(5, 0, QString())}, {}},
        {"control character", {file(5, 0, QStringLiteral("._a\u0001"))}, {}},
        {"format character", {file(5, 0, QStringLiteral("._a\u200B"))}, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        FakeTree tree;
        tree.folders[root] = test.rootObjects;
        // Reached only by the rows whose root holds folder 7; for the others the entry is never
        // listed.
        tree.folders[7] = test.subfolder;
        EXPECT_TRUE(stopsAsInvalidTree(tree));
    }
    // A bad name on the way to the start folder stops it before anything is listed.
    FakeTree tree;
    // The first component is valid and the second holds a line feed, so the whole start path has
    // to be checked, not just its first name.
    EXPECT_TRUE(stopsAsInvalidTree(tree, {card, {{4, QStringLiteral("ok")}, {5, QStringLiteral("a\nb")}}}));
    EXPECT_TRUE(tree.asked.isEmpty());
}

TEST_F(MacMetadataScan, StopsAtTheHandleAndDepthLimits) {
    // The limit itself must pass and one more must fail, which pins the comparison to the exact
    // count.
    for (const qsizetype count :
         {MacMetadataCleanup::maximumHandles, MacMetadataCleanup::maximumHandles + 1}) {
        SCOPED_TRACE(count);
        FakeTree tree;
        QList<MTPObject>& objects = tree.folders[root];
        objects.reserve(count);
        // Handles start at 1 because 0 is refused as invalid, which would stop the scan for the
        // wrong reason.
        for (qsizetype index = 1; index <= count; ++index)
            objects.append(file(quint32(index), 0, QStringLiteral("f%1").arg(index)));
        // The only metadata file is the last object, so finding it shows that the walk got through
        // the whole listing.
        objects.last().name = QStringLiteral(".DS_Store");
        if (count == MacMetadataCleanup::maximumHandles)
            EXPECT_EQ(tree.scan().candidates.size(), 1);
        else
            EXPECT_TRUE(stopsAsInvalidTree(tree));
    }
    // A chain of nested folders: the one at level 255 is listed, one at level 256 is refused even empty.
    for (const quint32 levels : {255u, 256u}) {
        SCOPED_TRACE(levels);
        FakeTree tree;
        // Folder N is listed inside folder N - 1, and folder 1 inside the root: `root` holds d1, 1
        // holds d2, and so on to 254, which holds d255.
        for (quint32 level = 1; level <= levels; ++level)
            tree.folders[level == 1 ? root : level - 1] = {
                folder(level, level == 1 ? 0 : level - 1, QStringLiteral("d%1").arg(level))};
        // This replaces whatever the loop stored for folder 255. With 256 levels that was folder
        // 256, so it is appended again below.
        tree.folders[255] = {file(900, 255, QStringLiteral("._deep"))};
        if (levels == 256)
            tree.folders[255].append(folder(256, 255, QStringLiteral("d256")));
        if (levels == 255) {
            const Report report = tree.scan();
            ASSERT_EQ(report.candidates.size(), 1);
            EXPECT_TRUE(report.candidates[0].path.endsWith(QStringLiteral("/d255/._deep")));
            // With one folder per level the listings follow the chain, so the deepest is asked for
            // last.
            EXPECT_EQ(tree.asked.last(), 255u);
        } else {
            EXPECT_TRUE(stopsAsInvalidTree(tree));
            // Folder 256 was seen in its parent's listing, but the depth check throws before its
            // own is requested.
            EXPECT_FALSE(tree.asked.contains(256u));
        }
    }
}

TEST_F(MacMetadataScan, ByteTotalBeyondSixtyFourBitsStopsTheScan) {
    FakeTree tree;
    // The first file fills the total exactly, which is allowed; the single byte of the second no
    // longer fits.
    tree.folders[root] = {file(1, 0, QStringLiteral("._a"), std::numeric_limits<quint64>::max()),
                          file(2, 0, QStringLiteral("._b"), 1)};
    EXPECT_TRUE(stopsAsInvalidTree(tree));
    // Without the second file the same tree is valid: a total equal to the 64-bit maximum is a
    // result, not an overflow.
    tree.folders[root].removeLast();
    EXPECT_EQ(tree.scan().totalBytes, std::numeric_limits<quint64>::max());
}

TEST_F(MacMetadataScan, ListingErrorsAndCancellationEndItWithoutAReport) {
    // An exception from the lister leaves the scan as it is, and no report is returned.
    const auto failing = [](quint32, quint32) -> QList<MTPObject> { throw MTPProtocolError::disconnected(); };
    EXPECT_THROW(MacMetadataCleanup::scan({card, {}}, failing, {}), MTPProtocolError);

    std::stop_source stop;
    // The stop is requested during the listing, so the check before it has already passed. The one
    // after it throws, and the ".DS_Store" just listed is never reported.
    const auto stopping = [&stop](quint32, quint32) {
        stop.request_stop();
        return QList<MTPObject>{file(1, 0, QStringLiteral(".DS_Store"))};
    };
    EXPECT_THROW(MacMetadataCleanup::scan({card, {}}, stopping, stop.get_token()), CancellationError);
}

TEST_F(MacMetadataScan, PathsStartAtTheStorageRootWhateverFolderTheScanStartsIn) {
    FakeTree tree;
    tree.folders[31] = {file(32, 31, QStringLiteral("._icon.jpg"))};
    // The names "switch" and "demo" come from the location passed in. Only folder 31, the last
    // component, is listed; its parent 30 is not asked for.
    const Report report = tree.scan({card, {{30, QStringLiteral("switch")}, {31, QStringLiteral("demo")}}});
    EXPECT_EQ(paths(report), QStringList{QStringLiteral("/switch/demo/._icon.jpg")});
    EXPECT_EQ(tree.asked, QList<quint32>{31});
}

} // namespace
} // namespace kestrune
