// Uploads on the switch simulator with the session's kept listings: what they cost in device
// commands and what they still see changing behind them.
#include "base/errors.h"
#include "session/mtp_device_session.h"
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
        sim.session->upload(uploadOf(path).into(sd, big).fingerprinted().withSnapshot(snapshot), {});
    }
    QString onDevice(const QString& name) const { return sim.path(QStringLiteral("Big/") + name); }
    QStringList named(const QString& prefix) const {
        return folderEntries(sim.path(QStringLiteral("Big"))).filter(QRegularExpression("^" + prefix));
    }

    SimulatorSession sim;
    quint32 big = 0;
    QTemporaryDir source;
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
