// Uploads on the switch simulator with the session's kept listings: what they cost in device
// commands and what they still see changing behind them.
#include "base/errors.h"
#include "mtp/mtp_codes.h"
#include "session/mtp_device_session.h"
#include "session/name_rules.h"
#include "session/object_listing.h"
#include "testing/error_capture.h"
#include "testing/local_test_files.h"
#include "testing/simulator_session.h"
#include "testing/upload_request_builder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

constexpr quint32 sd = SimulatorSession::sdCard;
constexpr quint32 root = SimulatorSession::rootFolder;

const QString changedBehind = QStringLiteral(
    "The destination changed after replacement was reviewed. Refresh the folder and try again.");

// A simulator whose card holds the folder "Big" with `objects` files, listed once as the browser
// lists it; local files to upload.
class KeptListingUpload {
public:
    explicit KeptListingUpload(int objects, bool propertyLists = false)
        : sim({}, propertyLists) {
        QDir(sim.root.path()).mkpath(QStringLiteral("Big"));
        for (int index = 0; index < objects; ++index)
            writeFile(sim.path(QStringLiteral("Big/object %1.bin").arg(index)), {});
        for (const MTPObject& object : sim.session->list(sd, root))
            if (object.name == QLatin1String("Big"))
                big = object.id;
        sim.session->list(sd, big);
    }

    QString local(const QString& name, const QByteArray& bytes) {
        const QString path = source.filePath(name);
        writeFile(path, bytes);
        return path;
    }
    UploadReplacementSnapshot capture(const QString& path) {
        UploadReplacementSnapshot snapshot;
        sim.session->captureUploadReplacementSnapshot(path, sd, big, QString(), snapshot);
        return snapshot;
    }
    // As the transfer queue uploads: the destination captured, then the upload with it.
    void upload(const QString& path) { uploadWith(path, capture(path)); }
    void uploadWith(const QString& path, const UploadReplacementSnapshot& snapshot) {
        sim.session->upload(uploadOf(path).into(sd, big).fingerprinted().withSnapshot(snapshot), progress);
    }
    QString onDevice(const QString& name) const { return sim.path(QStringLiteral("Big/") + name); }
    QStringList named(const QString& prefix) const {
        return folderEntries(sim.path(QStringLiteral("Big"))).filter(QRegularExpression("^" + prefix));
    }

    SimulatorSession sim;
    quint32 big = 0;
    QTemporaryDir source;
    MTPDeviceSession::ProgressCallback progress;
};

// One file into a folder the browser listed: one look at the handles for the capture, one for the
// upload, the send pair, the commit's re-check with the new object's read, and the rename.
TEST(KeptListingUploadCost, OneFileIntoAListedFolderCostsTheSameWhateverItsSize) {
    for (const bool propertyLists : {false, true}) {
        QMap<int, quint64> commands;
        for (const int objects : {10, 1000}) {
            SCOPED_TRACE(::testing::Message() << objects << " objects, property lists " << propertyLists);
            KeptListingUpload t(objects, propertyLists);
            const QString path = t.local(QStringLiteral("Game.nsp"), "new");
            t.sim.counter->reset();
            t.upload(path);
            commands[objects] = t.sim.counter->commands();
            EXPECT_EQ(fileContents(t.onDevice("Game.nsp")), "new");
            EXPECT_TRUE(t.named("\\.kestrune-").isEmpty());
        }
        EXPECT_LE(commands[1000], 10u);
        EXPECT_EQ(commands[1000], commands[10]);
    }
}

// Each file of a tree beyond the first costs GetObjectHandles, the send pair, one fresh read and the
// rename; the tree's own steps (its folder, the look at the destination, the final check) come once.
TEST(KeptListingUploadCost, ANewFileInATreeCostsAtMostFiveCommands) {
    for (const bool propertyLists : {false, true}) {
        SCOPED_TRACE(propertyLists);
        QMap<int, quint64> commands;
        for (const int files : {3, 9}) {
            KeptListingUpload t(20, propertyLists);
            const QString tree = t.source.filePath(QStringLiteral("Set"));
            for (int index = 0; index < files; ++index)
                writeFile(tree + QStringLiteral("/file %1.bin").arg(index), QByteArray::number(index));
            t.sim.counter->reset();
            t.upload(tree);
            commands[files] = t.sim.counter->commands();
            EXPECT_EQ(folderEntries(t.onDevice("Set")).size(), files);
            EXPECT_EQ(fileContents(t.onDevice(QStringLiteral("Set/file %1.bin").arg(files - 1))),
                      QByteArray::number(files - 1));
        }
        EXPECT_LE(commands[9] - commands[3], 6u * 5u);
    }
}

// Objects made or removed on the console after the capture are found by the upload's re-check of
// the kept listing, and nothing is written.
TEST(KeptListingUpload, SeesObjectsAppearAndVanishBehindIt) {
    const struct {
        const char* name;
        bool existsAtCapture;
        std::function<void(KeptListingUpload&)> behind;
    } cases[] = {
        {"a same-name file appears", false,
         [](KeptListingUpload& t) { writeFile(t.onDevice("game.NSP"), "console"); }},
        {"the replaced file vanishes", true,
         [](KeptListingUpload& t) { QFile::remove(t.onDevice("Game.nsp")); }},
        {"the replaced file is swapped for another", true,
         [](KeptListingUpload& t) {
             QFile::remove(t.onDevice("Game.nsp"));
             writeFile(t.onDevice("Game.nsp"), "console");
         }},
    };
    for (const auto& change : cases) {
        SCOPED_TRACE(change.name);
        KeptListingUpload t(30);
        if (change.existsAtCapture)
            writeFile(t.onDevice("Game.nsp"), "old");
        const QString path = t.local(QStringLiteral("Game.nsp"), "new");
        const UploadReplacementSnapshot snapshot = t.capture(path);
        change.behind(t);
        const QStringList before = folderEntries(t.sim.path("Big"));
        EXPECT_EQ(errorText([&] { t.uploadWith(path, snapshot); }), changedBehind);
        EXPECT_EQ(folderEntries(t.sim.path("Big")), before);
    }
}

// Which device item a file of a tree takes the place of is judged through the kept listing's name
// index exactly as by comparing names: in NFC and ignoring case by simple folding, nothing more. A
// name added or removed on the console while a file's data is sent is seen by its commit.
TEST(KeptListingUpload, JudgesEveryNameAsTheComparisonDoes) {
    const QString composed = QString::fromUtf8("\xC3\xA4rger.bin");
    const QString decomposedUpper = QString::fromUtf8("A\xCC\x88rger.bin");
    const QString changedWhileSent =
        "The destination changed while the upload was in progress. The existing item was not replaced.";
    const struct {
        const char* name;
        QStringList onDevice;
        QString file;
        // Done on the console while the file's data is sent.
        std::function<void(KeptListingUpload&)> whileSent;
        QString error;
        QStringList after;
    } cases[] = {
        {"a case variant is replaced", {"GAME.NSP"}, "game.nsp", {}, {}, {"0 first.bin", "game.nsp"}},
        {"a decomposed name is the composed one",
         {decomposedUpper},
         composed,
         {},
         {},
         {"0 first.bin", composed}},
        {"a final sigma is a sigma",
         {QString::fromUtf8("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3.txt")},
         QString::fromUtf8("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82.txt"),
         {},
         {},
         {"0 first.bin", QString::fromUtf8("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82.txt")}},
        {"the Kelvin sign is K",
         {QString::fromUtf8("\xE2\x84\xAA.bin")},
         "k.bin",
         {},
         {},
         {"0 first.bin", "k.bin"}},
        {"no full folding",
         {"STRASSE.txt"},
         QString::fromUtf8("Stra\xC3\x9F"
                           "e.txt"),
         {},
         {},
         {"0 first.bin", "STRASSE.txt",
          QString::fromUtf8("Stra\xC3\x9F"
                            "e.txt")}},
        {"no Turkic dotted I",
         {QString::fromUtf8("\xC4\xB0.txt")},
         "i.txt",
         {},
         {},
         {"0 first.bin", QString::fromUtf8("\xC4\xB0.txt"), "i.txt"}},
        {"two case variants",
         {"a.bin", "A.BIN"},
         "a.bin",
         {},
         "The device contains multiple items named a.bin; refresh the folder before continuing.",
         {"A.BIN", "a.bin"}},
        {"a composed and a decomposed name",
         {composed, decomposedUpper},
         composed,
         {},
         QString("The device contains multiple items named %1; refresh the folder before continuing.")
             .arg(composed),
         {decomposedUpper, composed}},
        {"a case variant made while sent",
         {},
         "c.bin",
         [](KeptListingUpload& t) { writeFile(t.onDevice("C.BIN"), "console"); },
         changedWhileSent,
         {"0 first.bin", "C.BIN"}},
        {"a decomposed variant made while sent",
         {},
         composed,
         [&](KeptListingUpload& t) { writeFile(t.onDevice(decomposedUpper), "console"); },
         changedWhileSent,
         {"0 first.bin", decomposedUpper}},
        {"the replaced file removed while sent",
         {"game.nsp"},
         "game.nsp",
         [](KeptListingUpload& t) { QFile::remove(t.onDevice("game.nsp")); },
         changedWhileSent,
         {"0 first.bin"}},
        {"another name made while sent",
         {},
         "game.nsp",
         [](KeptListingUpload& t) { writeFile(t.onDevice("GAME.NSZ"), "console"); },
         {},
         {"0 first.bin", "GAME.NSZ", "game.nsp"}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        KeptListingUpload t(40);
        for (const QString& name : item.onDevice)
            writeFile(t.onDevice(name), "old");
        // The tree merges into the listed folder: its first file is committed before the judged one.
        t.local(QStringLiteral("Big/0 first.bin"), "first");
        t.local(QStringLiteral("Big/") + item.file, "new");
        t.sim.session->list(sd, root);
        bool changed = false;
        t.progress = [&](const MTPTransferProgress& progress) {
            if (item.whileSent && !changed && progress.name == item.file) {
                changed = true;
                item.whileSent(t);
            }
        };
        const QString error = errorText([&] {
            const QString tree = t.source.filePath(QStringLiteral("Big"));
            UploadReplacementSnapshot snapshot;
            t.sim.session->captureUploadReplacementSnapshot(tree, sd, root, QString(), snapshot);
            t.sim.session->upload(uploadOf(tree).into(sd, root).withSnapshot(snapshot), t.progress);
        });
        EXPECT_EQ(error, item.error);
        QStringList after = t.named("(?!object )");
        after.sort();
        QStringList expected = item.after;
        expected.sort();
        EXPECT_EQ(after, expected);
        if (item.error.isEmpty()) {
            EXPECT_EQ(fileContents(t.onDevice(item.file)), "new");
        }
    }
}

// A rename on the console gives the object a new handle: the next upload reads it and judges the
// new name.
TEST(KeptListingUpload, AConsoleRenameBetweenTwoUploadsIsSeen) {
    KeptListingUpload t(30);
    const QString first = t.local(QStringLiteral("a.bin"), "first");
    t.upload(first);
    const QString second = t.local(QStringLiteral("c.bin"), "second");
    const UploadReplacementSnapshot beforeRename = t.capture(second);
    ASSERT_TRUE(QFile::rename(t.onDevice("a.bin"), t.onDevice("c.bin")));

    EXPECT_EQ(errorText([&] { t.uploadWith(second, beforeRename); }), changedBehind);
    EXPECT_EQ(fileContents(t.onDevice("c.bin")), "first");

    const UploadReplacementSnapshot afterRename = t.capture(second);
    EXPECT_TRUE(afterRename.requiresConfirmation);
    t.uploadWith(second, afterRename);
    EXPECT_EQ(fileContents(t.onDevice("c.bin")), "second");
    // The first name is free again.
    t.upload(first);
    EXPECT_EQ(fileContents(t.onDevice("a.bin")), "first");
    EXPECT_EQ(t.named("[ac]\\.bin").size(), 2);
    EXPECT_TRUE(t.named("\\.kestrune-").isEmpty());
}

// Renames and deletions the session makes itself are never hidden by what it kept.
TEST(KeptListingUpload, TheSessionsOwnEditsReachTheNextCapture) {
    KeptListingUpload t(30);
    const quint32 handle = [&] {
        for (const MTPObject& object : t.sim.session->list(sd, t.big))
            if (object.name == QLatin1String("object 7.bin"))
                return object.id;
        return 0u;
    }();
    ASSERT_NE(handle, 0u);
    const QString path = t.local(QStringLiteral("Game.nsp"), "new");
    t.sim.session->rename(handle, QStringLiteral("Game.nsp"));
    EXPECT_TRUE(t.capture(path).requiresConfirmation);

    for (const MTPObject& object : t.sim.session->list(sd, t.big))
        if (object.name == QLatin1String("Game.nsp"))
            t.sim.session->deleteObject(object.id);
    const UploadReplacementSnapshot snapshot = t.capture(path);
    EXPECT_FALSE(snapshot.requiresConfirmation);
    t.uploadWith(path, snapshot);
    EXPECT_EQ(fileContents(t.onDevice("Game.nsp")), "new");
}

// A caller that keeps its own re-checks looks names up through the kept listing's name index
// without asking for the folder's handles, hands its re-checks to an upload and takes the upload's
// back: a new file then costs the folder one listing, the commit's. A change the session made
// outside the caller moves the folder's revision, and the caller's next look re-checks.
TEST(KeptListingUpload, ACallersReChecksSpareItsLooksAndItsUploadsTheFolderListing) {
    KeptListingUpload t(200);
    writeFile(t.onDevice("Known.bin"), "old");
    const MTPDeviceFacts facts = t.sim.session->facts();
    const quint16 handles = quint16(MTPOperation::getObjectHandles);
    const auto look = [&](const QString& name, std::optional<quint64> checkedAt) {
        t.sim.counter->reset();
        t.sim.counter->watch(handles);
        return listing::namedObjects(t.sim.session->channel(), facts, sd, t.big, {nameKeyIgnoringCase(name)},
                                     checkedAt, {});
    };
    const QString known = nameKeyIgnoringCase(QStringLiteral("Known.bin"));

    const listing::NamedLook first = look(QStringLiteral("known.BIN"), std::nullopt);
    EXPECT_EQ(t.sim.counter->commands(handles), 1u);
    EXPECT_EQ(first.named.value(known).size(), 1);
    ASSERT_TRUE(first.checkedAt);
    const listing::NamedLook again = look(QStringLiteral("Known.bin"), first.checkedAt);
    EXPECT_EQ(t.sim.counter->commands(), 1u); // the item of the name, read afresh
    EXPECT_EQ(again.named.value(known).size(), 1);
    EXPECT_EQ(again.checkedAt, first.checkedAt);

    const QString path = t.local(QStringLiteral("Game.nsp"), "new");
    CheckedListings checked{{{sd, t.big}, *again.checkedAt}};
    t.sim.counter->watch(handles);
    t.sim.session->upload(
        uploadOf(path).into(sd, t.big).fingerprinted().withSnapshot(
            UploadReplacementSnapshot{{{QString(), UploadReplacementSnapshot::Expected::absent()}}, false}),
        {}, {}, &checked);
    EXPECT_EQ(t.sim.counter->commands(handles), 1u);
    ASSERT_TRUE(checked.contains({sd, t.big}));

    const QString game = nameKeyIgnoringCase(QStringLiteral("Game.nsp"));
    const listing::NamedLook written = look(QStringLiteral("game.NSP"), checked.value({sd, t.big}));
    EXPECT_EQ(t.sim.counter->commands(handles), 0u);
    ASSERT_EQ(written.named.value(game).size(), 1);

    t.sim.session->deleteObject(written.named.value(game).first().id);
    const listing::NamedLook deleted = look(QStringLiteral("Game.nsp"), written.checkedAt);
    EXPECT_EQ(t.sim.counter->commands(handles), 1u);
    EXPECT_TRUE(deleted.named.isEmpty());
    EXPECT_EQ(fileContents(t.onDevice("Known.bin")), "old");
}

TEST(KeptListingUpload, AreDroppedWhenTheStoragesAreReadAgain) {
    KeptListingUpload t(5);
    EXPECT_GT(t.sim.session->channel().keptListings().folderCount(), 0);
    const quint64 generation = t.sim.session->contentsGeneration();
    t.sim.session->refreshStorages();
    EXPECT_EQ(t.sim.session->channel().keptListings().folderCount(), 0);
    EXPECT_NE(t.sim.session->contentsGeneration(), generation);
}

} // namespace
} // namespace kestrune::testing
