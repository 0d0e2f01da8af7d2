#include "mtp/mtp_codes.h"
#include "mtp/mtp_sentinels.h"
#include "session/kept_listings.h"
#include "session/name_rules.h"

#include <QSet>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

constexpr quint32 card = 0x10001;
constexpr quint32 root = mtp::rootParent;
constexpr quint32 saves = 50;

MTPObject object(quint32 handle, const QString& name, quint32 parent = 0) {
    MTPObject made;
    made.id = handle;
    made.storageID = card;
    made.parentID = parent;
    made.name = name;
    made.format = 0x3000;
    return made;
}

QSet<quint32> handlesOf(const std::optional<KeptListings::Folder>& folder) {
    if (!folder)
        return {};
    return {folder->objects.keyBegin(), folder->objects.keyEnd()};
}

// The root with a.bin (1) and b.bin (2), and the folder Saves holding c.bin (3).
struct TwoFolders {
    TwoFolders() {
        EXPECT_TRUE(
            kept.keep(card, root, {1, 2}, {object(1, "a.bin"), object(2, "b.bin")}, kept.changesNoted()));
        EXPECT_TRUE(kept.keep(card, saves, {3}, {object(3, "c.bin", saves)}, kept.changesNoted()));
    }
    KeptListings kept;
};

TEST(KeptListings, AListingKeepsWhatItReadAndDropsWhatVanished) {
    TwoFolders t;
    // The root is the same folder whether named 0 (ObjectInfo) or 0xFFFFFFFF (GetObjectHandles).
    const std::optional<quint64> before = t.kept.revision(card, 0);
    ASSERT_TRUE(before);
    // A re-check: 2 vanished, 4 is new and read; 1 comes from what was kept.
    EXPECT_EQ(t.kept.keep(card, root, {1, 4}, {object(4, "d.bin")}, t.kept.changesNoted()), before);
    EXPECT_EQ(handlesOf(t.kept.find(card, root)), (QSet<quint32>{1, 4}));
    EXPECT_EQ(t.kept.objectCount(), 3);

    // A handle neither read nor kept cannot be kept: the folder goes rather than lie.
    EXPECT_FALSE(t.kept.keep(card, root, {1, 4, 9}, {}, t.kept.changesNoted()));
    EXPECT_FALSE(t.kept.find(card, root));
    EXPECT_EQ(t.kept.objectCount(), 1);
}

TEST(KeptListings, AListingReadAcrossACommandIsNotKept) {
    KeptListings kept;
    const quint64 noted = kept.changesNoted();
    kept.noteCommand(rawValue(MTPOperation::sendObjectInfo), {card, root});
    EXPECT_FALSE(kept.keep(card, root, {1}, {object(1, "a.bin")}, noted));
    EXPECT_FALSE(kept.find(card, root));
    kept.clear();
    EXPECT_FALSE(kept.keep(card, root, {1}, {object(1, "a.bin")}, noted + 1));
}

// What each command the session sends does to what is kept.
TEST(KeptListings, CommandsForgetWhatTheyChange) {
    const struct {
        const char* name;
        MTPOperation operation;
        QList<quint32> parameters;
        QSet<quint32> root; // handles kept of the root afterwards
        bool rootRevisionMoves;
        bool savesKept;
    } cases[] = {
        {"rename", MTPOperation::setObjectPropValue, {2, 0xDC07}, {1}, true, true},
        {"delete a file", MTPOperation::deleteObject, {1, 0}, {2}, true, true},
        {"delete a folder", MTPOperation::deleteObject, {saves, 0}, {1, 2}, false, false},
        {"create in the root", MTPOperation::sendObjectInfo, {card, root}, {1, 2}, true, true},
        {"create in the root by 0", MTPOperation::sendObjectInfo, {card, 0}, {1, 2}, true, true},
        {"create elsewhere", MTPOperation::sendObjectInfo, {card, saves}, {1, 2}, false, true},
        {"delete everything", MTPOperation::deleteObject, {0xFFFFFFFF, 0}, {}, true, false},
        {"another change", MTPOperation::getObjectPropList, {}, {}, true, false},
    };
    for (const auto& change : cases) {
        SCOPED_TRACE(change.name);
        TwoFolders t;
        const quint64 revision = *t.kept.revision(card, root);
        const quint64 noted = t.kept.changesNoted();
        t.kept.noteCommand(rawValue(change.operation), change.parameters);
        EXPECT_EQ(t.kept.changesNoted(), noted + 1);
        EXPECT_EQ(handlesOf(t.kept.find(card, root)), change.root);
        EXPECT_EQ(t.kept.revision(card, root) != revision, change.rootRevisionMoves);
        EXPECT_EQ(t.kept.find(card, saves).has_value(), change.savesKept);
    }
}

TEST(KeptListings, SendObjectChangesTheFolderOfTheLastCreation) {
    TwoFolders t;
    t.kept.noteCommand(rawValue(MTPOperation::sendObjectInfo), {card, saves});
    const quint64 revision = *t.kept.revision(card, saves);
    t.kept.noteCommand(rawValue(MTPOperation::sendObject), {});
    EXPECT_NE(t.kept.revision(card, saves), revision);
}

// A caller's own change is taken in only when its command was the only one noted since.
TEST(KeptListings, AnOwnChangeIsAcknowledgedOnlyAlone) {
    TwoFolders t;
    const quint64 noted = t.kept.changesNoted();
    t.kept.noteCommand(rawValue(MTPOperation::setObjectPropValue), {2, 0xDC07});
    const std::optional<quint64> revision = t.kept.acknowledge(card, root, noted, object(2, "renamed.bin"));
    ASSERT_TRUE(revision);
    EXPECT_EQ(t.kept.revision(card, root), revision);
    EXPECT_EQ(t.kept.find(card, root)->objects.value(2).name, "renamed.bin");

    const quint64 again = t.kept.changesNoted();
    t.kept.noteCommand(rawValue(MTPOperation::deleteObject), {1, 0});
    t.kept.noteCommand(rawValue(MTPOperation::setObjectPropValue), {2, 0xDC07});
    EXPECT_FALSE(t.kept.acknowledge(card, root, again, object(2, "again.bin")));
    EXPECT_TRUE(t.kept.find(card, root)->objects.isEmpty());

    // A deletion acknowledged.
    const quint64 deleting = t.kept.changesNoted();
    t.kept.noteCommand(rawValue(MTPOperation::deleteObject), {3, 0});
    EXPECT_TRUE(t.kept.acknowledge(card, saves, deleting, std::nullopt, 3));
    EXPECT_EQ(t.kept.objectCount(), 0);
}

TEST(KeptListings, RefreshReplacesOnlyKeptObjectsAndKeepsTheRevision) {
    TwoFolders t;
    const std::optional<quint64> revision = t.kept.revision(card, root);
    t.kept.refresh(card, root, {object(1, "A.bin"), object(7, "stray.bin")});
    EXPECT_EQ(t.kept.revision(card, root), revision);
    EXPECT_EQ(t.kept.find(card, root)->objects.value(1).name, "A.bin");
    EXPECT_EQ(handlesOf(t.kept.find(card, root)), (QSet<quint32>{1, 2}));
}

TEST(KeptListings, StaysWithinItsBoundsDroppingTheFolderUsedLongestAgo) {
    // Three folders at most, five objects at most.
    KeptListings kept(3, 5);
    const auto keep = [&](quint32 folder, QList<quint32> handles) {
        QList<MTPObject> read;
        for (const quint32 handle : handles)
            read.append(object(handle, QString::number(handle), folder));
        return kept.keep(card, folder, handles, read, kept.changesNoted()).has_value();
    };
    EXPECT_TRUE(keep(100, {1}));
    EXPECT_TRUE(keep(200, {2}));
    EXPECT_TRUE(keep(300, {3}));
    kept.find(card, 100); // used: 200 is now the oldest
    EXPECT_TRUE(keep(400, {4}));
    EXPECT_EQ(kept.folderCount(), 3);
    EXPECT_FALSE(kept.find(card, 200));
    EXPECT_TRUE(kept.find(card, 100));

    // Four more objects make seven in four folders: 300, then 400 go (100 was looked at last).
    EXPECT_TRUE(keep(500, {5, 6, 7, 8}));
    EXPECT_EQ(kept.objectCount(), 5);
    EXPECT_EQ(kept.folderCount(), 2);
    EXPECT_FALSE(kept.find(card, 400));
    EXPECT_TRUE(kept.find(card, 100));

    // A folder over the bound on its own is not kept, and takes nothing else with it.
    EXPECT_FALSE(keep(600, {10, 11, 12, 13, 14, 15}));
    EXPECT_FALSE(kept.find(card, 600));
    EXPECT_TRUE(kept.find(card, 500));
    EXPECT_FALSE(kept.keepEmpty(card, 700, kept.changesNoted() - 1));
    EXPECT_TRUE(kept.keepEmpty(card, 700, kept.changesNoted()));
}

// The name index answers exactly what comparing every kept name would, through every way a kept
// folder changes; a comparison with the device's handles reports what is not kept and finds only the
// judged objects among the current handles.
TEST(KeptListings, TheNameIndexAnswersAsComparingEveryKeptName) {
    KeptListings kept;
    const QString composed = QString::fromUtf8("\xC3\xA9t\xC3\xA9.bin");
    const QString decomposedUpper = QString::fromUtf8("E\xCC\x81T\xC3\x89.bin");
    const QStringList probes{"a.bin",       "A.BIN",   composed,  decomposedUpper, "b.bin",
                             "Stra\u00DFe", "STRASSE", "new.bin", "gone.bin"};
    const auto named = [&](quint32 parent, const QString& name) {
        QSet<quint32> found;
        if (const std::optional<KeptListings::Judged> judged =
                kept.judged(card, parent, {nameKeyIgnoringCase(name)}, {}))
            for (const MTPObject& object : judged->objects)
                found.insert(object.id);
        return found;
    };
    const auto compared = [&](quint32 parent, const QString& name) {
        QSet<quint32> found;
        if (const std::optional<KeptListings::Folder> folder = kept.find(card, parent))
            for (const MTPObject& object : folder->objects)
                if (namesEqualIgnoringCase(object.name, name))
                    found.insert(object.id);
        return found;
    };
    const auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        for (const quint32 parent : {root, saves})
            for (const QString& probe : probes)
                EXPECT_EQ(named(parent, probe), compared(parent, probe)) << probe.toStdString();
    };

    ASSERT_TRUE(kept.keep(card, root, {1, 2, 3},
                          {object(1, "a.bin"), object(2, decomposedUpper), object(3, "Stra\u00DFe")},
                          kept.changesNoted()));
    check("listed");
    EXPECT_EQ(named(root, composed), (QSet<quint32>{2}));
    EXPECT_TRUE(named(root, "STRASSE").isEmpty());
    ASSERT_TRUE(kept.keep(card, root, {1, 2, 3, 4}, {object(4, "A.BIN")}, kept.changesNoted()));
    check("re-checked with a new object");
    EXPECT_EQ(named(root, "a.bin"), (QSet<quint32>{1, 4}));
    kept.refresh(card, root, {object(1, "b.bin")});
    check("read again under another name");
    quint64 noted = kept.changesNoted();
    kept.noteCommand(rawValue(MTPOperation::setObjectPropValue), {3, 0xDC07});
    ASSERT_TRUE(kept.acknowledge(card, root, noted, object(3, "new.bin")));
    check("renamed by the caller");
    ASSERT_TRUE(kept.keep(card, saves, {2}, {object(2, composed, saves)}, kept.changesNoted()));
    check("moved into another folder");
    ASSERT_TRUE(kept.keep(card, root, {3, 4}, {}, kept.changesNoted()));
    check("vanished");
    noted = kept.changesNoted();
    kept.noteCommand(rawValue(MTPOperation::deleteObject), {4, 0});
    check("deleted");
    EXPECT_EQ(named(root, "new.bin"), (QSet<quint32>{3}));

    // The device now has 3, a new 9 and a new 10; 3 is judged by name, 4 by handle but gone.
    const KeptListings::Comparison comparison =
        kept.compare(card, root, {9, 3, 10}, {nameKeyIgnoringCase("NEW.bin")}, {4});
    EXPECT_EQ(comparison.unknown, (QList<quint32>{9, 10}));
    ASSERT_EQ(comparison.judged.size(), 1);
    EXPECT_EQ(comparison.judged.first().id, 3u);
    EXPECT_EQ(kept.compare(card, 77, {5, 6}, {}, {}).unknown, (QList<quint32>{5, 6}));
}

// A keep that follows its comparison of the same handles takes the comparison's word only while
// nothing kept of the folder changed in between.
TEST(KeptListings, AKeepTrustsItsComparisonOnlyWhileTheFolderStaysUntouched) {
    TwoFolders t;
    KeptListings::Comparison compared = t.kept.compare(card, root, {1, 2, 5}, {}, {});
    EXPECT_EQ(compared.unknown, (QList<quint32>{5}));
    EXPECT_TRUE(compared.allPresentAt);
    EXPECT_TRUE(t.kept.keep(card, root, {1, 2, 5}, {object(5, "e.bin")}, t.kept.changesNoted(), &compared));
    EXPECT_EQ(handlesOf(t.kept.find(card, root)), (QSet<quint32>{1, 2, 5}));

    // 2 vanished on the device: the comparison says so, and the keep takes it out.
    compared = t.kept.compare(card, root, {1, 5}, {}, {});
    EXPECT_FALSE(compared.allPresentAt);
    EXPECT_TRUE(t.kept.keep(card, root, {1, 5}, {}, t.kept.changesNoted(), &compared));
    EXPECT_EQ(handlesOf(t.kept.find(card, root)), (QSet<quint32>{1, 5}));

    // Another listing saw 5 go after this comparison: the keep looks at every handle again and
    // cannot keep 5, which it neither read nor finds kept.
    compared = t.kept.compare(card, root, {1, 5}, {}, {});
    ASSERT_TRUE(compared.allPresentAt);
    EXPECT_TRUE(t.kept.keep(card, root, {1}, {}, t.kept.changesNoted()));
    EXPECT_FALSE(t.kept.keep(card, root, {1, 5}, {}, t.kept.changesNoted(), &compared));
    EXPECT_FALSE(t.kept.find(card, root));
}

} // namespace
} // namespace kestrune
