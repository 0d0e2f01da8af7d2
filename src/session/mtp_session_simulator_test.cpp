/*
 * Runs the device session end to end against the switch simulator, with real files in temporary
 * folders on both sides. A test lays out files in the console folder, opens a session through the
 * fixture, finds objects by name and then compares what was listed, previewed or downloaded with
 * what was written. The fixture builds the transport but leaves opening to the test, so the
 * contents or the transport can still be changed first. Several tests finish by checking that the
 * session is still open.
 */
#include "base/file_system.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "session/mtp_device_session.h"
#include "testing/local_test_files.h"
#include "testing/log_recorder.h"
#include "testing/scripted_device.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kestrune::testing {
namespace {

using ::testing::ElementsAre;

// The storage ID the tests list; files written under the console folder turn up in it.
constexpr quint32 sdCard = 1;
// As a parent handle this value asks for the top level of the storage, not for the children of
// some object.
constexpr quint32 storageRoot = 0xFFFFFFFF;

// The session on the switch simulator, unpaced, over a console folder of its own.
class SessionOnSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(console.isValid() && downloads.isValid());
        // The empty environment passed below keeps variables of the test process out of the
        // simulation, and the unpaced pacer takes the place of the default one.
        LocalSwitchMTPTransport::Options options;
        options.pacer = std::make_shared<UnpacedSimulatorPacer>();
        transport = std::make_shared<LocalSwitchMTPTransport>(
            console.path(), false, LocalSwitchMTPTransport::Environment{}, options);
    }
    // Replaces the transport made by SetUp, so it has to come before open(); a session opened
    // earlier stays on the old transport. The console folder is the same, which lets one test
    // compare both kinds of listing.
    void answerPropertyLists() {
        LocalSwitchMTPTransport::Options options;
        options.pacer = std::make_shared<UnpacedSimulatorPacer>();
        options.answersObjectPropertyLists = true;
        transport = std::make_shared<LocalSwitchMTPTransport>(
            console.path(), false, LocalSwitchMTPTransport::Environment{}, options);
    }
    std::shared_ptr<MTPDeviceSession> open() {
        // The chunk size is fixed here because the opening log line, compared word for word below,
        // contains it.
        return MTPDeviceSession::open(
            transport, QStringLiteral("Nintendo Switch"), {},
            {.transferChunkSize = 1048576, .uptime = {}, .logObserver = log.observer()});
    }
    QString onConsole(const QString& relative) const { return console.filePath(relative); }
    QString local(const QString& relative) const { return downloads.filePath(relative); }
    MTPObject find(MTPDeviceSession& session, const QString& name, quint32 parent = storageRoot) {
        for (const MTPObject& object : session.list(sdCard, parent))
            if (object.name == name)
                return object;
        // A missing name is recorded as a failure without stopping the test, since the fatal
        // assertions cannot be used in a function that returns a value. The caller goes on with a
        // default object.
        ADD_FAILURE() << "no " << name.toStdString();
        return {};
    }

    // Both folders are declared before the transport: members are destroyed in reverse order, so
    // the fixture lets go of the transport before the folders are removed.
    QTemporaryDir console;
    QTemporaryDir downloads;
    std::shared_ptr<LocalSwitchMTPTransport> transport;
    LogRecorder log;
};

TEST_F(SessionOnSimulator, OpensAsADBIConsoleWithItsStorages) {
    auto session = open();
    EXPECT_TRUE(session->isOpen());
    EXPECT_EQ(session->profile(), MTPDeviceProfile::dbi);
    ASSERT_EQ(session->storages().size(), 5);
    EXPECT_EQ(session->storages()[0].description, QStringLiteral("SD Card"));
    // ElementsAre compares the whole log in order, so one extra line while opening fails the test
    // as well.
    EXPECT_THAT(log.lines(),
                ElementsAre(QStringLiteral("INFO mtp.session.opened profile=DBI batch-properties=false "
                                           "usb-packet-bytes=512 transfer-chunk-bytes=1048576"),
                            QStringLiteral("INFO mtp.storages.ready count=5")));
    session->close();
    EXPECT_FALSE(session->isOpen());
}

TEST_F(SessionOnSimulator, ListsFoldersFirstInFileManagerOrder) {
    QDir(console.path()).mkpath(QStringLiteral("Games/Zeta"));
    // The names are written out of order, so the listing cannot match just by following creation
    // order.
    for (const char* name : {"b", "A", "file10", "file2"})
        writeFile(onConsole(QStringLiteral("Games/") + QString::fromLatin1(name)), "x");
    auto session = open();
    const MTPObject games = find(*session, QStringLiteral("Games"));
    EXPECT_TRUE(games.isFolder());
    // The folder comes first although its name sorts last, case does not separate A from b, and
    // digits compare as numbers, which puts file2 before file10.
    EXPECT_THAT(names(session->list(sdCard, games.id)), ElementsAre("Zeta", "A", "b", "file2", "file10"));
}

TEST_F(SessionOnSimulator, PropertyListsListWhatObjectInfoLists) {
    QDir(console.path()).mkpath(QStringLiteral("Games/Zeta"));
    writeFile(onConsole(QStringLiteral("Games/update.nsp")), pattern(3000));
    writeFile(onConsole(QStringLiteral("Games/empty")), QByteArray());
    writeFile(onConsole(QString::fromUtf8("Games/\xC3\xA9t\xC3\xA9.txt")), "e");
    writeFile(onConsole(QStringLiteral("Games/huge.xci")), QByteArray());
    // 5 GiB is 5368709120 bytes, above the 4294967295 that a 32-bit size field can hold, so the
    // true size has to reach the listing by another route.
    ASSERT_TRUE(QFile::resize(onConsole(QStringLiteral("Games/huge.xci")), 5ll << 30)); // sparse
    writeFile(onConsole(QStringLiteral("root.bin")), "r");
    fs::applyLocalTimestamps(onConsole(QStringLiteral("Games/update.nsp")),
                             QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc()));

    auto perObject = open();
    const quint32 games = find(*perObject, QStringLiteral("Games")).id;
    const QList<MTPObject> root = perObject->list(sdCard, storageRoot);
    const QList<MTPObject> folder = perObject->list(sdCard, games);
    perObject->close();
    ASSERT_EQ(folder.size(), 5);
    const auto huge = std::find_if(folder.cbegin(), folder.cend(),
                                   [](const MTPObject& object) { return object.name == "huge.xci"; });
    // Fatal, because the iterator is dereferenced next.
    ASSERT_NE(huge, folder.cend());
    EXPECT_EQ(huge->size, 5ull << 30);

    answerPropertyLists();
    auto byProperties = open();
    EXPECT_EQ(byProperties->list(sdCard, storageRoot), root);
    // The handle comes from the first simulator instance, so this also relies on a new instance
    // over the same folder giving Games the same handle.
    EXPECT_EQ(byProperties->list(sdCard, games), folder);
    // Equal lists alone would not show that property lists were used; this log line would tell
    // that they were left aside.
    EXPECT_TRUE(log.linesStartingWith(QStringLiteral("INFO mtp.list.property-lists-unused")).isEmpty());
    EXPECT_TRUE(byProperties->isOpen());
}

TEST_F(SessionOnSimulator, DownloadsAFileByteForByte) {
    // 3146505 bytes: three full transfer chunks of 1048576 and a last one of 777, so both whole
    // and partial chunks are covered.
    const QByteArray contents = pattern(3 * 1048576 + 777);
    writeFile(onConsole(QStringLiteral("dump.bin")), contents);
    auto session = open();
    const MTPObject object = find(*session, QStringLiteral("dump.bin"));
    EXPECT_EQ(object.size, quint64(contents.size()));
    QList<MTPTransferProgress> reports;
    // The fingerprint is read before the download, while the target does not exist, and so
    // describes an absent file.
    session->downloadFile({object, local(QStringLiteral("dump.bin")), false,
                           LocalFileFingerprint::read(local(QStringLiteral("dump.bin")))},
                          [&](const MTPTransferProgress& progress) { reports.append(progress); });
    EXPECT_EQ(fileContents(local(QStringLiteral("dump.bin"))), contents);
    // Fatal, because the optional is dereferenced below. The comparison is in whole seconds, which
    // leaves fractions out of it.
    ASSERT_TRUE(object.modifiedAt);
    EXPECT_EQ(QFileInfo(local(QStringLiteral("dump.bin"))).lastModified().toSecsSinceEpoch(),
              object.modifiedAt->toSecsSinceEpoch());
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last().completed, quint64(contents.size()));
    EXPECT_TRUE(session->isOpen());
    // The next transaction finds the stream in step.
    EXPECT_EQ(session->inlineData(find(*session, QStringLiteral("dump.bin")), 1 << 20), std::nullopt);
    // This call is given no size limit and has to return the whole object, which is larger than
    // one transfer chunk.
    EXPECT_EQ(session->requestInlineObjectData(object), contents);
}

TEST_F(SessionOnSimulator, ReadsSmallFilesAndPreviewsInMemory) {
    QByteArray jpeg = pattern(5000);
    // Only the JPEG start marker FF D8 is set; the preview is expected back with the end marker FF
    // D9 added to it.
    jpeg[0] = '\xFF';
    jpeg[1] = '\xD8';
    writeFile(onConsole(QStringLiteral("shot.jpg")), jpeg);
    writeFile(onConsole(QStringLiteral("stats.json")), "{\"played\":3}");
    auto session = open();
    EXPECT_EQ(session->previewData(find(*session, QStringLiteral("shot.jpg"))), jpeg + "\xFF\xD9");
    EXPECT_EQ(session->inlineData(find(*session, QStringLiteral("stats.json")), 65536),
              QByteArray("{\"played\":3}"));
}

TEST_F(SessionOnSimulator, DownloadsATreeIntoANewFolderPrivately) {
    QDir(console.path()).mkpath(QStringLiteral("Saves/Game/slot"));
    writeFile(onConsole(QStringLiteral("Saves/Game/slot/1.bin")), "one");
    writeFile(onConsole(QStringLiteral("Saves/Game/notes.txt")), "notes");
    writeFile(onConsole(QStringLiteral("Saves/top.txt")), "top");
    auto session = open();
    const MTPObject saves = find(*session, QStringLiteral("Saves"));
    const QString target = local(QStringLiteral("Saves"));
    session->downloadTree({saves, target, false, LocalFileFingerprint::read(target)}, {});
    EXPECT_EQ(fileContents(local(QStringLiteral("Saves/Game/slot/1.bin"))), QByteArray("one"));
    EXPECT_EQ(fileContents(local(QStringLiteral("Saves/Game/notes.txt"))), QByteArray("notes"));
    EXPECT_EQ(fileContents(local(QStringLiteral("Saves/top.txt"))), QByteArray("top"));
    struct stat info {};
    ASSERT_EQ(::stat(fs::encodedPath(target).constData(), &info), 0);
    // The mask drops the file type bits from st_mode, leaving the permissions: the owner has full
    // access, group and others none.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(session->isOpen());

    // Once the folder exists, a download expecting it absent is refused.
    EXPECT_THROW(session->downloadTree(
                     {saves, target, false, LocalFileFingerprint::read(local(QStringLiteral("x")))}, {}),
                 MTPProtocolError);
}

TEST_F(SessionOnSimulator, DownloadsATreeIntoAnExistingFolderByMerging) {
    QDir(console.path()).mkpath(QStringLiteral("Saves/Game"));
    writeFile(onConsole(QStringLiteral("Saves/Game/slot.bin")), "device slot");
    writeFile(onConsole(QStringLiteral("Saves/notes.txt")), "device notes");
    writeFile(local(QStringLiteral("Saves/notes.txt")), "my notes");
    writeFile(local(QStringLiteral("Saves/Game/mine.bin")), "mine");
    auto session = open();
    // Without a fingerprint the call makes no demand on the state of the target, so the existing
    // folder is merged into.
    session->downloadTree(
        {find(*session, QStringLiteral("Saves")), local(QStringLiteral("Saves")), false, std::nullopt}, {});
    // On a name clash the local file keeps both its name and its contents, and the device's file
    // arrives beside it with a number added.
    EXPECT_EQ(fileContents(local(QStringLiteral("Saves/notes.txt"))), QByteArray("my notes"));
    EXPECT_EQ(fileContents(local(QStringLiteral("Saves/notes (2).txt"))), QByteArray("device notes"));
    EXPECT_EQ(fileContents(local(QStringLiteral("Saves/Game/slot.bin"))), QByteArray("device slot"));
    EXPECT_EQ(fileContents(local(QStringLiteral("Saves/Game/mine.bin"))), QByteArray("mine"));
    // The exact listing also shows that no temporary file is left in the folder.
    EXPECT_THAT(folderEntries(local(QStringLiteral("Saves"))),
                ElementsAre("Game", "notes (2).txt", "notes.txt"));
}

TEST_F(SessionOnSimulator, DownloadsTreesUpTo256LevelsDeep) {
    QString relative = QStringLiteral("deep");
    // The loop adds 255 folders below "deep", which makes 256 in all.
    for (int level = 1; level < 256; ++level)
        relative += QStringLiteral("/d");
    QDir(console.path()).mkpath(relative);
    writeFile(onConsole(QStringLiteral("deep/leaf.txt")), "leaf");
    auto session = open();
    const MTPObject deep = find(*session, QStringLiteral("deep"));
    // 256 folders: the deepest one is at depth 255.
    session->downloadTree({deep, local(QStringLiteral("deep")), false, std::nullopt}, {});
    // The deepest folder is empty, so only a check on the folder itself shows that the download
    // got that far.
    EXPECT_TRUE(QFileInfo(local(relative)).isDir());
    EXPECT_EQ(fileContents(local(QStringLiteral("deep/leaf.txt"))), QByteArray("leaf"));

    // One level more is refused.
    QDir(console.path()).mkpath(relative + QStringLiteral("/d"));
    try {
        // The object found before the extra folder was made still serves here; the tree is walked
        // again from its handle and now has 257 levels.
        session->downloadTree({deep, local(QStringLiteral("deeper")), false, std::nullopt}, {});
        FAIL() << "a tree of 257 levels was accepted";
    } catch (const MTPProtocolError& error) {
        EXPECT_EQ(error.text(),
                  QStringLiteral("Remote folder tree is cyclic or exceeds the supported size."));
    }
    // Refusing the tree is a local decision that leaves no exchange half done, so the session
    // survives it.
    EXPECT_TRUE(session->isOpen());
}

} // namespace
} // namespace kestrune::testing
