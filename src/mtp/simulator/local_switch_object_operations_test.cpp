#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_date.h"
#include "mtp/mtp_device_info.h"
#include "mtp/mtp_object_property_list.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_storage.h"
#include "mtp/mtp_upload_info.h"
#include "mtp/simulator/simulator_test_host.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <cstdio>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::testing;
using namespace std::chrono_literals;
using Upload = kestrune::testing::SimulatorHost::Upload;
using ::testing::ElementsAre;

namespace {

constexpr quint32 root = 0xFFFFFFFF;
constexpr QLatin1StringView install(".KestruneSimulator/Install/");
// Where the simulator receives a file until it is complete.
constexpr QLatin1StringView incoming(".KestruneSimulator/Incoming");

QString joined(const QStringList& names) {
    return names.join(QLatin1Char(','));
}

} // namespace

class SimulatorObjects : public SimulatorTest {
protected:
    QStringList names(const QList<quint32>& handles) {
        QStringList result;
        for (const quint32 handle : handles)
            result.append(host->objectInfo(handle).name);
        return result;
    }
    QStringList listing(quint32 storage, quint32 parent = root, quint32 format = 0) {
        return names(host->handles(storage, parent, format));
    }
    // A new item at the path, made before the old one goes, so it cannot reuse its file number.
    void replaceFile(const QString& relative, const QByteArray& bytes) {
        writeFile(relative + QStringLiteral(".new"), bytes);
        ASSERT_EQ(::rename(QFile::encodeName(path(relative + QStringLiteral(".new"))).constData(),
                           QFile::encodeName(path(relative)).constData()),
                  0);
    }
    // Nests `levels` folders named "d" under the install storage.
    void nest(int levels) {
        QString relative = QStringLiteral(".KestruneSimulator/Install");
        for (int i = 0; i < levels; ++i)
            relative += QStringLiteral("/d");
        makeFolder(relative);
    }
};

// MARK: storages

TEST_F(SimulatorObjects, StorageInfoCapsSpaceAtOneGiBAndMarksReadOnlyStorages) {
    volume = {500'000'000'000ull, 200'000'000'000ull};
    open();
    const QString descriptions[] = {QStringLiteral("SD Card"), QStringLiteral("Installed games"),
                                    QStringLiteral("SD Card install"), QStringLiteral("Saves"),
                                    QStringLiteral("Album")};
    for (quint32 id = 1; id <= 5; ++id) {
        const HostReply reply = host->transact(0x1005, {id});
        ASSERT_EQ(reply.code(), 0x2001);
        const MTPStorage storage = MTPStorage::decode(id, reply.data->payload);
        EXPECT_EQ(storage.description, descriptions[id - 1]);
        EXPECT_EQ(storage.volumeLabel, id == 1 ? QStringLiteral("SWITCH") : QString());
        EXPECT_EQ(storage.storageType, 3);
        EXPECT_EQ(storage.fileSystemType, 2);
        EXPECT_EQ(storage.accessCapability, (id == 1 || id == 3) ? 0 : 1);
        EXPECT_EQ(storage.capacity, 0x40000000u);
        EXPECT_EQ(storage.freeSpace, 0x40000000u);
    }
    volume = {2'000'000'000'000ull, 100'000'000};
    open();
    const MTPStorage small = MTPStorage::decode(1, host->transact(0x1005, {1}).data->payload);
    EXPECT_EQ(small.capacity, 0x40000000u);
    EXPECT_EQ(small.freeSpace, 100'000'000u);
}

// MARK: listings

TEST_F(SimulatorObjects, CardRootHidesOnlyTheSimulatorsOwnFolder) {
    writeFile(QStringLiteral(".hidden-by-name"), "x");
    makeFolder(QStringLiteral("switch/.KestruneSimulator"));
    open();
    const QStringList top = listing(1);
    EXPECT_THAT(top, ::testing::Contains(QStringLiteral(".hidden-by-name")));
    EXPECT_THAT(top, ::testing::Contains(QStringLiteral("Nintendo")));
    EXPECT_THAT(top, ::testing::Not(::testing::Contains(QStringLiteral(".KestruneSimulator"))));
    EXPECT_EQ(listing(1, host->handleNamed(1, QStringLiteral("switch"))), QStringList{".KestruneSimulator"});
}

TEST_F(SimulatorObjects, ListingOrderSelectionAndStableHandles) {
    writeFile(install + "file10.nsp", "10");
    writeFile(install + "File2.nsp", "2");
    writeFile(install + "b/inner.txt", "i");
    writeFile(install + "a/deep/leaf.txt", "l");
    writeFile(QStringLiteral("Nintendo/Album/shot.jpg"), "j");
    open();
    EXPECT_EQ(joined(listing(3)), QStringLiteral("a,b,File2.nsp,file10.nsp"));
    // Whole storage, depth-first with each folder before its contents.
    EXPECT_EQ(joined(listing(3, 0)), QStringLiteral("a,deep,leaf.txt,b,inner.txt,File2.nsp,file10.nsp"));
    EXPECT_EQ(joined(listing(3, 0, 0x3001)), QStringLiteral("a,deep,b"));
    EXPECT_EQ(joined(listing(3, 0, 0x3000)), QStringLiteral("leaf.txt,inner.txt,File2.nsp,file10.nsp"));
    EXPECT_TRUE(listing(3, 0, 0x3004).isEmpty());
    // A folder handle lists that folder's own entries.
    EXPECT_EQ(listing(3, host->handleNamed(3, QStringLiteral("a"))), QStringList{"deep"});
    // All storages at once: the card's top level first, then the others in order.
    const QList<quint32> all = host->handles(root, root);
    QList<quint32> expected;
    for (quint32 id = 1; id <= 5; ++id)
        expected += host->handles(id, root);
    EXPECT_EQ(all, expected);
    // Listing again gives the same handles, also after an unrelated upload.
    const QList<quint32> before = host->handles(3, 0);
    ASSERT_EQ(host->upload(Upload::file(QStringLiteral("new.bin"), "n")).code(), 0x2001);
    EXPECT_EQ(host->handles(3, 0).mid(0, before.size()), before);
    // The same file through two storages has two handles.
    const quint32 viaAlbum = host->handleNamed(5, QStringLiteral("shot.jpg"));
    const quint32 album =
        host->handleNamed(1, QStringLiteral("Album"), host->handleNamed(1, QStringLiteral("Nintendo")));
    EXPECT_NE(host->handleNamed(1, QStringLiteral("shot.jpg"), album), viaAlbum);
}

TEST_F(SimulatorObjects, ParentHandleMustBeAFolderOfTheSameStorage) {
    writeFile(install + "file.bin", "f");
    writeFile(QStringLiteral("Nintendo/Album/shot.jpg"), "j");
    open();
    const quint32 file = host->handleNamed(3, QStringLiteral("file.bin"));
    EXPECT_EQ(host->transact(0x1007, {3, 0, file}).code(), 0x201A);
    const quint32 nintendo = host->handleNamed(1, QStringLiteral("Nintendo"));
    EXPECT_EQ(host->transact(0x1007, {5, 0, nintendo}).code(), 0x201A);
    EXPECT_EQ(host->transact(0x1007, {3, 0, 4242}).code(), 0x2009);
}

TEST_F(SimulatorObjects, SymbolicLinksAreNeitherListedNorFollowed) {
    QTemporaryDir outside;
    QFile secret(outside.path() + QStringLiteral("/secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
    secret.close();
    writeFile(install + "real.txt", "r");
    makeFolder(install + "inside");
    QFile::link(outside.path(), path(install + "out-folder"));
    QFile::link(secret.fileName(), path(install + "out-file"));
    QFile::link(path(install + "real.txt"), path(install + "in-file"));
    QFile::link(path(install + "inside"), path(install + "in-folder"));
    open();
    EXPECT_EQ(joined(listing(3, 0)), QStringLiteral("inside,real.txt"));
    EXPECT_EQ(joined(listing(1, 0)).contains(QStringLiteral("secret")), false);
}

TEST_F(SimulatorObjects, HandlesFailWhenTheirItemIsReplaced) {
    QTemporaryDir outside;
    writeFile(install + "save.bin", "one");
    makeFolder(install + "folder");
    open();
    const quint32 file = host->handleNamed(3, QStringLiteral("save.bin"));
    const quint32 folder = host->handleNamed(3, QStringLiteral("folder"));

    // Deleted and made again: another file number, so another item.
    replaceFile(install + "save.bin", "two");
    EXPECT_EQ(host->transact(0x1008, {file}).code(), 0x2009);
    EXPECT_EQ(host->transact(0x1009, {file}).code(), 0x2009);
    EXPECT_NE(host->handleNamed(3, QStringLiteral("save.bin")), file);

    // A file swapped for a link to a file elsewhere: the link is never read through.
    QFile secret(outside.path() + QStringLiteral("/secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
    secret.close();
    const quint32 second = host->handleNamed(3, QStringLiteral("save.bin"));
    ASSERT_TRUE(QFile::remove(path(install + "save.bin")));
    ASSERT_TRUE(QFile::link(secret.fileName(), path(install + "save.bin")));
    EXPECT_EQ(host->transact(0x1009, {second}).code(), 0x2009);
    EXPECT_EQ(host->transact(0x100B, {second}).code(), 0x2009);
    EXPECT_TRUE(secret.exists());
    ASSERT_TRUE(secret.remove());

    // A folder swapped for a link to somewhere else is refused everywhere its handle is used.
    ASSERT_TRUE(QDir(path(install + "folder")).removeRecursively());
    ASSERT_TRUE(QFile::link(outside.path(), path(install + "folder")));
    EXPECT_EQ(host->transact(0x1007, {3, 0, folder}).code(), 0x2009);
    EXPECT_EQ(host->sendObjectInfo(Upload::file(QStringLiteral("escape.bin"), "e").under(folder)).code(),
              0x2009);
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
}

TEST_F(SimulatorObjects, ListingDepthIsLimitedTo255NestedFolders) {
    nest(255);
    open();
    EXPECT_EQ(host->handles(3, 0).size(), 255);
    nest(256);
    const HostReply reply = host->transact(0x1007, {3, 0, 0});
    EXPECT_EQ(reply.code(), 0x2002);
    EXPECT_FALSE(reply.data);
}

// MARK: object information and downloads

TEST_F(SimulatorObjects, ObjectInfoDescribesTheItem) {
    writeFile(install + "Game/update.nsp", QByteArray(300, 'u'));
    open();
    const quint32 game = host->handleNamed(3, QStringLiteral("Game"));
    const MTPObject folder = host->objectInfo(game);
    EXPECT_EQ(folder.parentID, root);
    EXPECT_TRUE(folder.isFolder());
    EXPECT_EQ(folder.associationType, 1);
    EXPECT_EQ(folder.size, 0u);
    EXPECT_EQ(folder.storageID, 3u);

    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc());
    fs::applyLocalTimestamps(path(install + "Game/update.nsp"), stamp);
    const MTPObject file = host->objectInfo(host->handleNamed(3, QStringLiteral("update.nsp"), game));
    EXPECT_EQ(file.parentID, game);
    EXPECT_EQ(file.format, 0x3000);
    EXPECT_EQ(file.size, 300u);
    EXPECT_EQ(file.modifiedAt, stamp);
}

TEST_F(SimulatorObjects, ObjectInfoOfAFreshParentRegistersIt) {
    writeFile(install + "Game/update.nsp", "u");
    open();
    // Reached through a whole-storage listing without the folder's handle being asked for.
    const QList<quint32> all = host->handles(3, 0, 0x3000);
    ASSERT_EQ(all.size(), 1);
    const quint32 parent = host->objectInfo(all.first()).parentID;
    EXPECT_EQ(host->objectInfo(parent).name, QStringLiteral("Game"));
}

TEST_F(SimulatorObjects, FilesOfFourGiBOrMoreReportTheirSizeThroughTheProperty) {
    writeFile(install + "huge.xci", QByteArray());
    ASSERT_TRUE(QFile::resize(path(install + "huge.xci"), 5ll << 30)); // sparse
    open();
    const quint32 handle = host->handleNamed(3, QStringLiteral("huge.xci"));
    EXPECT_EQ(host->objectInfo(handle).size, 0xFFFFFFFFu);
    const HostReply size = host->transact(0x9803, {handle, 0xDC04});
    EXPECT_EQ(MTPByteReader(size.data->payload).readUInt64(), 5ull << 30);
}

TEST_F(SimulatorObjects, GetObjectStreamsTheFileInPieces) {
    QByteArray bytes;
    for (int i = 0; i < 300'000; ++i)
        bytes.append(char(i * 7));
    writeFile(install + "rom.bin", bytes);
    writeFile(install + "empty.bin", QByteArray());
    open();
    host->command(0x1009, {host->handleNamed(3, QStringLiteral("rom.bin"))});
    const HostReply reply = host->readReply(4096 + 7);
    ASSERT_EQ(reply.code(), 0x2001);
    EXPECT_EQ(reply.data->payload, bytes);
    EXPECT_EQ(reply.data->length, 12u + 300'000u);

    host->command(0x1009, {host->handleNamed(3, QStringLiteral("empty.bin"))});
    const QByteArray queued = transport->read(1 << 20, 1s);
    EXPECT_EQ(queued.size(), 24); // a bare header, then OK
    EXPECT_EQ(queued.mid(12, 8), QByteArray::fromHex("0c000000 0300 0120"));

    EXPECT_EQ(host->transact(0x1009, {host->handleNamed(3, QStringLiteral("rom.bin"))}).data->payload, bytes);
    const HostReply folder = host->transact(0x1009, {host->handleNamed(1, QStringLiteral("Nintendo"))});
    EXPECT_EQ(folder.code(), 0x2009);
    EXPECT_FALSE(folder.data);
}

TEST_F(SimulatorObjects, AFileThatShrinksWhileReadFailsTheRead) {
    writeFile(install + "shrinking.bin", QByteArray(10'000, 's'));
    open();
    host->command(0x1009, {host->handleNamed(3, QStringLiteral("shrinking.bin"))});
    EXPECT_EQ(transport->read(12, 1s).size(), 12);
    EXPECT_EQ(transport->read(4000, 1s).size(), 4000);
    ASSERT_TRUE(QFile::resize(path(install + "shrinking.bin"), 4000));
    try {
        transport->read(4000, 1s);
        ADD_FAILURE() << "read past the end";
    } catch (const MTPProtocolError& error) {
        EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::transport);
        EXPECT_EQ(error.text(), QStringLiteral("The simulator file ended before its declared size."));
    }
}

// MARK: deletes

TEST_F(SimulatorObjects, DeleteRemovesFoldersWholeAndRefusesReadOnlyStorages) {
    QTemporaryDir outside;
    QFile kept(outside.path() + QStringLiteral("/kept.txt"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    writeFile(QStringLiteral("switch/app/app.nro"), "nro");
    QFile::link(outside.path(), path(QStringLiteral("switch/app/link")));
    writeFile(QStringLiteral("Nintendo/Album/shot.jpg"), "j");
    writeFile(QStringLiteral("Nintendo/Contents/registered/title.nca"), "n");
    writeFile(QStringLiteral(".KestruneSimulator/Saves/save.dat"), "s");
    open();
    for (const quint32 storage : {2u, 4u, 5u})
        EXPECT_EQ(host->transact(0x100B, {host->handles(storage).first()}).code(), 0x200E) << storage;

    const quint32 app =
        host->handleNamed(1, QStringLiteral("app"), host->handleNamed(1, QStringLiteral("switch")));
    const quint32 inner = host->handleNamed(1, QStringLiteral("app.nro"), app);
    EXPECT_EQ(host->transact(0x100B, {app}).code(), 0x2001);
    EXPECT_FALSE(exists(QStringLiteral("switch/app")));
    EXPECT_TRUE(kept.exists());
    EXPECT_EQ(host->transact(0x1008, {inner}).code(), 0x2009);
    EXPECT_EQ(host->transact(0x100B, {app}).code(), 0x2009);
}

// MARK: uploads

TEST_F(SimulatorObjects, UploadInPiecesIsAnsweredWhenComplete) {
    open();
    const QByteArray bytes = QByteArray(5000, 'g') + "end";
    const HostReply info = host->sendObjectInfo(Upload::file(QStringLiteral("game.nsp"), bytes));
    ASSERT_EQ(info.code(), 0x2001);
    ASSERT_EQ(info.parameters().size(), 3);
    EXPECT_EQ(info.parameters().at(0), 3u);
    EXPECT_EQ(info.parameters().at(1), root);
    const quint32 handle = info.parameters().at(2);
    // Like a console, nothing is published under the name before the object is complete; the
    // bytes arrive in a private file no storage shows.
    EXPECT_FALSE(exists(install + "game.nsp"));
    EXPECT_TRUE(listing(3).isEmpty());
    const QStringList received = QDir(path(incoming)).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(received.size(), 1);
    struct stat status {};
    ASSERT_EQ(
        ::lstat(QFile::encodeName(path(QString(incoming) + QLatin1Char('/') + received.first())).constData(),
                &status),
        0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    const QDateTime modified = QDateTime::fromSecsSinceEpoch(1'650'000'000, QTimeZone::utc());
    const quint32 transaction = host->command(0x100D);
    transport->write(MTPContainer::dataHeader(0x100D, transaction, bytes.size()) + bytes.first(1000), 300s);
    transport->write(bytes.sliced(1000, 3000), 300s);
    EXPECT_TRUE(transport->read(512, 1s).isEmpty()); // not yet
    EXPECT_FALSE(exists(install + "game.nsp")) << "a partial object never carries the name";
    transport->write(bytes.sliced(4000), 300s);
    transport->writeZeroLengthPacket(60s);
    EXPECT_EQ(host->readReply().code(), 0x2001);
    EXPECT_EQ(readFile(install + "game.nsp"), bytes);
    ASSERT_EQ(::lstat(QFile::encodeName(path(install + "game.nsp")).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(host->handleNamed(3, QStringLiteral("game.nsp")), handle) << "the announced handle names it";
    EXPECT_TRUE(QDir(path(incoming)).isEmpty());

    ASSERT_EQ(host->upload(Upload::file(QStringLiteral("dated.bin"), "d").dated(modified)).code(), 0x2001);
    EXPECT_EQ(QFileInfo(path(install + "dated.bin")).lastModified().toUTC(), modified);
}

TEST_F(SimulatorObjects, UploadEdgesOfTheDataPhase) {
    open();
    // Size 0 is complete with its header.
    ASSERT_EQ(host->sendObjectInfo(Upload::file(QStringLiteral("zero.bin"))).code(), 0x2001);
    quint32 transaction = host->command(0x100D);
    transport->write(MTPContainer::dataHeader(0x100D, transaction, 0), 300s);
    EXPECT_EQ(host->readReply().code(), 0x2001);
    // The unknown-length marker is accepted for any size.
    ASSERT_EQ(host->sendObjectInfo(Upload::file(QStringLiteral("marker.bin"), "abc")).code(), 0x2001);
    transaction = host->command(0x100D);
    QByteArray header = MTPContainer::dataHeader(0x100D, transaction, 0);
    header.replace(0, 4, QByteArray(4, '\xFF'));
    transport->write(header + "abc", 300s);
    EXPECT_EQ(host->readReply().code(), 0x2001);
    EXPECT_EQ(readFile(install + "marker.bin"), "abc");
    // One byte too many abandons the object: nothing of it stays.
    ASSERT_EQ(host->sendObjectInfo(Upload::file(QStringLiteral("over.bin"), "abc")).code(), 0x2001);
    transaction = host->command(0x100D);
    transport->write(MTPContainer::dataHeader(0x100D, transaction, 3) + "ab", 300s);
    transport->write("cd", 300s);
    EXPECT_EQ(host->readReply().code(), 0x201D);
    EXPECT_FALSE(exists(install + "over.bin"));
    // The object of a folder is answered at once and the folder is listed before any data.
    const HostReply folder = host->sendObjectInfo(Upload::folder(QStringLiteral("Mods")));
    ASSERT_EQ(folder.code(), 0x2001);
    EXPECT_TRUE(QFileInfo(path(install + "Mods")).isDir());
    EXPECT_EQ(
        host->upload(Upload::file(QStringLiteral("mod.txt"), "m").under(folder.parameters().at(2))).code(),
        0x2001);
    EXPECT_EQ(readFile(install + "Mods/mod.txt"), "m");
}

TEST_F(SimulatorObjects, UploadRefusals) {
    writeFile(install + "game.nsp", "g");
    open();
    const QString longest(254, QLatin1Char('n'));
    struct Case {
        Upload upload;
        quint16 code;
    };
    const Case cases[] = {
        {Upload::file(QStringLiteral("GAME.NSP"), "x"), 0x2002}, // differs only in case
        {Upload::file(QStringLiteral("a/b")), 0x201D},
        {Upload::file(QStringLiteral("../escape")), 0x201D},
        {Upload::file(QStringLiteral("a:b")), 0x201D},
        {Upload::file(QStringLiteral("a\\b")), 0x201D},
        {Upload::file(QStringLiteral(".")), 0x201D},
        {Upload::file(QStringLiteral("..")), 0x201D},
        {Upload::file(QString()), 0x201D},
        {Upload::file(QStringLiteral("x")).inStorage(2), 0x200E},
        {Upload::file(QStringLiteral("x")).inStorage(5), 0x200E},
        {Upload::file(QStringLiteral("x")).inStorage(7), 0x2008},
        {Upload::file(QStringLiteral("x")).under(4242), 0x2009},
        {Upload::file(QStringLiteral("x")).under(host->handleNamed(3, QStringLiteral("game.nsp"))), 0x201A},
        {Upload::file(QStringLiteral("x")).under(host->handleNamed(1, QStringLiteral("switch"))), 0x201A},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host->sendObjectInfo(c.upload).code(), c.code) << c.upload.name.toStdString();
    }
    EXPECT_EQ(joined(listing(3)), QStringLiteral("game.nsp"));
    EXPECT_FALSE(exists(QStringLiteral(".KestruneSimulator/escape")));
    EXPECT_EQ(host->upload(Upload::file(longest, "l")).code(), 0x2001);

    // The parameters must repeat the dataset's storage and parent.
    MTPUploadInfo info;
    info.storageID = 3;
    info.parentID = root;
    info.name = QStringLiteral("p.bin");
    info.size = 1;
    EXPECT_EQ(host->transact(0x100C, {3, 0}, info.encode()).code(), 0x2008);
    EXPECT_EQ(host->transact(0x100C, {1, root}, info.encode()).code(), 0x2008);
    EXPECT_EQ(host->transact(0x100C, {3}, info.encode()).code(), 0x201D);
    EXPECT_EQ(host->transact(0x100C, {3, root}, info.encode().first(20)).code(), 0x2002);
    // Parent 0 means the storage root and is reported back as 0xFFFFFFFF.
    info.parentID = 0;
    const HostReply atRoot = host->transact(0x100C, {3, 0}, info.encode());
    EXPECT_EQ(atRoot.code(), 0x2001);
    EXPECT_EQ(atRoot.parameters().at(1), root);
}

TEST_F(SimulatorObjects, UploadsAreLimitedToOneGiBAndTheFreeSpace) {
    volume = {0x40000000, 0x40000000};
    open();
    const auto announce = [&](const QString& name, quint64 size, bool isFolder = false) {
        MTPUploadInfo info;
        info.storageID = 3;
        info.parentID = root;
        info.name = name;
        info.size = size;
        info.isFolder = isFolder;
        return host->transact(0x100C, {3, root}, info.encode()).code();
    };
    EXPECT_EQ(announce(QStringLiteral("exact.bin"), 0x40000000), 0x2001);
    EXPECT_EQ(announce(QStringLiteral("over.bin"), 0x40000001), 0x200C);
    volume = {0x40000000, 1000};
    EXPECT_EQ(announce(QStringLiteral("big.bin"), 1001), 0x200C);
    EXPECT_EQ(announce(QStringLiteral("fits.bin"), 1000), 0x2001);
    volume = {0x40000000, 0};
    EXPECT_EQ(announce(QStringLiteral("Folder"), 0, true), 0x2001);
    EXPECT_FALSE(exists(install + "over.bin"));
    EXPECT_FALSE(exists(install + "big.bin"));
}

TEST_F(SimulatorObjects, AnEarlierUnfilledAnnouncementIsRemovedWhenReplaced) {
    open();
    const auto received = [&] { return QDir(path(incoming)).entryList(QDir::Files).size(); };
    ASSERT_EQ(host->sendObjectInfo(Upload::file(QStringLiteral("first.bin"), "1")).code(), 0x2001);
    ASSERT_EQ(host->sendObjectInfo(Upload::file(QStringLiteral("second.bin"), "2")).code(), 0x2001);
    EXPECT_EQ(received(), 1) << "the first one's file went";
    // A refused announcement leaves the pending one as it was: its data still completes it.
    EXPECT_EQ(host->sendObjectInfo(Upload::file(QStringLiteral("a/b"), "3")).code(), 0x201D);
    const quint32 transaction = host->command(0x100D);
    transport->write(MTPContainer::dataHeader(0x100D, transaction, 1) + "2", 300s);
    EXPECT_EQ(host->readReply().code(), 0x2001);
    EXPECT_EQ(readFile(install + "second.bin"), "2");
    EXPECT_FALSE(exists(install + "first.bin"));
    EXPECT_EQ(received(), 0);
}

TEST_F(SimulatorObjects, SendObjectNeverReplacesAnItemThatTookTheNameMeanwhile) {
    open();
    ASSERT_EQ(host->sendObjectInfo(Upload::file(QStringLiteral("slot.bin"), "new")).code(), 0x2001);
    writeFile(install + "slot.bin", "old");
    const quint32 transaction = host->command(0x100D);
    transport->write(MTPContainer::dataHeader(0x100D, transaction, 3) + "new", 300s);
    EXPECT_EQ(host->readReply().code(), 0x2002);
    EXPECT_EQ(readFile(install + "slot.bin"), "old");
    EXPECT_TRUE(QDir(path(incoming)).isEmpty()) << "the refused object's bytes went";
}

// The upload's folder removed on the console while the object is on its way: a console answers that
// the folder is gone (or, where only the new file went, that the object is), never that its storage
// is full, at SendObject's start, between its data writes or once the object is complete.
TEST_F(SimulatorObjects, AnUploadWhoseFolderWentIsAnsweredAsGoneNotAsAFullStorage) {
    enum class Moment { beforeData, betweenWrites };
    enum class Gone { folder, folderMadeAgain, fileAlone };
    struct Case {
        const char* name;
        quint32 storage;
        QString folder; // relative to the simulator's root
        Moment moment;
        Gone gone;
        quint16 code;
    };
    const QString sd = QStringLiteral("Saves");
    const QString packages = QString(install) + QStringLiteral("Games");
    const Case cases[] = {
        {"folder gone before the data", 1, sd, Moment::beforeData, Gone::folder, 0x201A},
        {"folder gone between the writes", 1, sd, Moment::betweenWrites, Gone::folder, 0x201A},
        {"folder made again before the data", 1, sd, Moment::beforeData, Gone::folderMadeAgain, 0x2009},
        {"folder made again between the writes", 1, sd, Moment::betweenWrites, Gone::folderMadeAgain, 0x2009},
        {"new file alone gone before the data", 1, sd, Moment::beforeData, Gone::fileAlone, 0x2009},
        {"new file alone gone between the writes", 1, sd, Moment::betweenWrites, Gone::fileAlone, 0x2009},
        {"package folder gone before the data", 3, packages, Moment::beforeData, Gone::folder, 0x201A},
        {"package folder gone between the writes", 3, packages, Moment::betweenWrites, Gone::folder, 0x201A},
    };
    open();
    const QByteArray bytes(3000, 'u');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeFolder(c.folder);
        const quint32 folder = host->handleNamed(c.storage, QFileInfo(c.folder).fileName());
        const HostReply info = host->sendObjectInfo(
            Upload::file(QStringLiteral("slot.sav"), bytes).inStorage(c.storage).under(folder));
        ASSERT_EQ(info.code(), 0x2001);
        const auto remove = [&] {
            switch (c.gone) {
            case Gone::folder:
                ASSERT_TRUE(QDir(path(c.folder)).removeRecursively());
                break;
            case Gone::folderMadeAgain:
                ASSERT_TRUE(QDir(path(c.folder)).removeRecursively());
                makeFolder(c.folder);
                break;
            case Gone::fileAlone:
                ASSERT_TRUE(QFile::remove(path(c.folder + QStringLiteral("/slot.sav"))));
                break;
            }
        };
        if (c.moment == Moment::beforeData)
            remove();
        const quint32 transaction = host->command(0x100D);
        transport->write(MTPContainer::dataHeader(0x100D, transaction, bytes.size()) + bytes.first(1000),
                         300s);
        if (c.moment == Moment::betweenWrites)
            remove();
        transport->write(bytes.sliced(1000), 300s);
        EXPECT_EQ(host->readReply().code(), c.code);
        EXPECT_FALSE(exists(c.folder + QStringLiteral("/slot.sav"))) << "no object is left at the name";
        EXPECT_TRUE(QDir(path(incoming)).isEmpty()) << "the received bytes went";
        QDir(path(c.folder)).removeRecursively();
    }
    // With the folder in place the same upload completes: the answers above came from the removals.
    makeFolder(sd);
    EXPECT_EQ(
        host->upload(
                Upload::file(QStringLiteral("slot.sav"), bytes).inStorage(1).under(host->handleNamed(1, sd)))
            .code(),
        0x2001);
    EXPECT_EQ(readFile(sd + QStringLiteral("/slot.sav")), bytes);
}

// MARK: renames

TEST_F(SimulatorObjects, RenameKeepsTheHandleAndRefusesClashes) {
    writeFile(install + "game.nsp", "g");
    writeFile(install + "other.nsp", "o");
    writeFile(install + "Folder/inside.txt", "i");
    writeFile(QStringLiteral("Nintendo/Album/shot.jpg"), "j");
    open();
    const auto rename = [&](quint32 handle, const QString& name) {
        host->command(0x9804, {handle, 0xDC07});
        QByteArray payload;
        appendPTPString(payload, name);
        transport->write(MTPContainer::data(0x9804, host->lastTransaction(), payload), 60s);
        return host->readReply().code();
    };
    const quint32 game = host->handleNamed(3, QStringLiteral("game.nsp"));
    EXPECT_EQ(rename(game, QStringLiteral("GAME.nsp")), 0x2001); // its own name in other case
    EXPECT_EQ(host->objectInfo(game).name, QStringLiteral("GAME.nsp"));
    EXPECT_EQ(rename(game, QStringLiteral("OTHER.NSP")), 0x2002);
    EXPECT_EQ(rename(game, QStringLiteral("../up.nsp")), 0x201D);
    EXPECT_EQ(rename(game, QStringLiteral("..")), 0x201D);
    EXPECT_EQ(rename(host->handleNamed(5, QStringLiteral("shot.jpg")), QStringLiteral("x.jpg")), 0x200E);
    EXPECT_EQ(readFile(install + "other.nsp"), "o");
    EXPECT_EQ(readFile(install + "GAME.nsp"), "g");

    const quint32 folder = host->handleNamed(3, QStringLiteral("Folder"));
    const quint32 inside = host->handleNamed(3, QStringLiteral("inside.txt"), folder);
    EXPECT_EQ(rename(folder, QStringLiteral("Renamed")), 0x2001);
    EXPECT_EQ(host->handleNamed(3, QStringLiteral("Renamed")), folder);
    EXPECT_EQ(host->transact(0x1008, {inside}).code(), 0x2009); // its old path is gone
    EXPECT_NE(host->handleNamed(3, QStringLiteral("inside.txt"), folder), inside);

    // Property other than the file name.
    host->command(0x9804, {game, 0xDC04});
    transport->write(MTPContainer::data(0x9804, host->lastTransaction(), QByteArray(8, '\0')), 60s);
    EXPECT_EQ(host->readReply().code(), 0x201D);
}

TEST_F(SimulatorObjects, ConsoleFoldersCanBeRenamedThroughTheCard) {
    open();
    const quint32 nintendo = host->handleNamed(1, QStringLiteral("Nintendo"));
    const quint32 album = host->handleNamed(1, QStringLiteral("Album"), nintendo);
    host->command(0x9804, {album, 0xDC07});
    QByteArray payload;
    appendPTPString(payload, QStringLiteral("Album2"));
    transport->write(MTPContainer::data(0x9804, host->lastTransaction(), payload), 60s);
    EXPECT_EQ(host->readReply().code(), 0x2001);
    EXPECT_TRUE(exists(QStringLiteral("Nintendo/Album2")));
    // The album storage has lost its folder.
    EXPECT_EQ(host->transact(0x1007, {5, 0, root}).code(), 0x201A);
}

// MARK: property lists

class SimulatorPropertyLists : public SimulatorObjects {
protected:
    static constexpr quint16 properties[] = {0xDC01, 0xDC02, 0xDC04, 0xDC07, 0xDC08, 0xDC09, 0xDC0B};

    QList<MTPObjectPropertyEntry> propertyList(quint32 folder, quint16 property) {
        const HostReply reply = host->transact(0x9805, {folder, 0, property, 0, 1});
        EXPECT_EQ(reply.code(), 0x2001) << std::hex << property;
        return reply.data ? MTPObjectPropertyList::decode(reply.data->payload)
                          : QList<MTPObjectPropertyEntry>{};
    }
    quint64 exactSize(quint32 handle) {
        return MTPByteReader(host->transact(0x9803, {handle, 0xDC04}).data->payload).readUInt64();
    }
    // Every property of every child, against GetObjectHandles and GetObjectInfo for the same objects.
    void expectListingAsObjectInfoSays(quint32 folder, const QList<quint32>& handles) {
        for (const quint16 property : properties) {
            const QList<MTPObjectPropertyEntry> entries = propertyList(folder, property);
            QList<quint32> listed;
            for (const MTPObjectPropertyEntry& entry : entries) {
                listed.append(entry.handle);
                EXPECT_EQ(entry.property, property);
                const MTPObject info = host->objectInfo(entry.handle);
                const auto date = [&] { return MTPDate::parse(std::get<QString>(entry.value)); };
                switch (property) {
                case 0xDC01:
                    EXPECT_EQ(entry.value, MTPObjectPropertyValue(info.storageID));
                    break;
                case 0xDC02:
                    EXPECT_EQ(entry.value, MTPObjectPropertyValue(info.format));
                    break;
                case 0xDC04:
                    EXPECT_EQ(entry.value,
                              MTPObjectPropertyValue(info.size == 0xFFFFFFFF ? exactSize(entry.handle)
                                                                             : info.size));
                    break;
                case 0xDC07:
                    EXPECT_EQ(entry.value, MTPObjectPropertyValue(info.name));
                    break;
                case 0xDC08:
                    EXPECT_EQ(date(), info.createdAt) << info.name.toStdString();
                    break;
                case 0xDC09:
                    EXPECT_EQ(date(), info.modifiedAt) << info.name.toStdString();
                    break;
                case 0xDC0B: // 0 for a root object, where ObjectInfo says 0xFFFFFFFF
                    EXPECT_EQ(entry.value,
                              MTPObjectPropertyValue(info.parentID == root ? 0u : info.parentID));
                    break;
                }
            }
            EXPECT_EQ(listed, handles) << std::hex << property;
        }
    }
};

TEST_F(SimulatorPropertyLists, AreAnsweredOnlyWhenAskedFor) {
    makeFolder(install + "Folder");
    open();
    const quint32 folder = host->handleNamed(3, QStringLiteral("Folder"));
    EXPECT_FALSE(
        MTPDeviceInfo::decode(host->transact(0x1001).data->payload).supportedOperations.contains(0x9805));
    const HostReply refused = host->transact(0x9805, {folder, 0, 0xDC07, 0, 1});
    EXPECT_EQ(refused.code(), 0x2005);
    EXPECT_FALSE(refused.data);

    answersObjectPropertyLists = true;
    open();
    const MTPDeviceInfo info = MTPDeviceInfo::decode(host->transact(0x1001).data->payload);
    EXPECT_EQ(info.supportedOperations,
              (QSet<quint16>{0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1007, 0x1008, 0x1009, 0x100B, 0x100C,
                             0x100D, 0x9803, 0x9804, 0x9805}));
    EXPECT_TRUE(propertyList(host->handleNamed(3, QStringLiteral("Folder")), 0xDC07).isEmpty());
}

TEST_F(SimulatorPropertyLists, EntriesEqualWhatObjectInfoSaysInAFolderAndAtTheRoot) {
    writeFile(install + "Game/update.nsp", QByteArray(300, 'u'));
    writeFile(install + "Game/notes.txt", "n");
    writeFile(install + "Game/huge.xci", QByteArray());
    ASSERT_TRUE(QFile::resize(path(install + "Game/huge.xci"), 5ll << 30)); // sparse
    makeFolder(install + "Game/Sub");
    QFile::link(path(install + "Game/notes.txt"), path(install + "Game/link.txt"));
    writeFile(QStringLiteral("root-file.bin"), "r");
    fs::applyLocalTimestamps(path(install + "Game/update.nsp"),
                             QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc()));
    answersObjectPropertyLists = true;
    open();
    const quint32 game = host->handleNamed(3, QStringLiteral("Game"));
    expectListingAsObjectInfoSays(game, host->handles(3, game));
    EXPECT_EQ(host->handles(3, game).size(), 4); // the link is not listed
    // The root of the storages: the root-level objects of every storage, in their order.
    expectListingAsObjectInfoSays(0, host->handles(root, root));
    EXPECT_TRUE(host->handles(root, root).contains(host->handleNamed(1, QStringLiteral("root-file.bin"))));
}

TEST_F(SimulatorPropertyLists, RefusalsAreResponsesWithoutData) {
    QTemporaryDir outside;
    writeFile(install + "file.bin", "f");
    makeFolder(install + "Folder");
    makeFolder(install + "Swapped");
    answersObjectPropertyLists = true;
    open();
    const quint32 file = host->handleNamed(3, QStringLiteral("file.bin"));
    const quint32 folder = host->handleNamed(3, QStringLiteral("Folder"));
    const quint32 swapped = host->handleNamed(3, QStringLiteral("Swapped"));
    ASSERT_TRUE(QDir(path(install + "Swapped")).removeRecursively());
    ASSERT_TRUE(QFile::link(outside.path(), path(install + "Swapped")));
    struct Case {
        QList<quint32> parameters;
        quint16 code;
    };
    const Case cases[] = {
        {{4242, 0, 0xDC07, 0, 1}, 0x2009},       // unknown handle
        {{root, 0, 0xDC07, 0, 1}, 0x2009},       // every object at once
        {{file, 0, 0xDC07, 0, 1}, 0x2009},       // a file has no children
        {{swapped, 0, 0xDC07, 0, 1}, 0x2009},    // a folder swapped for a link is never followed
        {{folder, 0, 0xFFFFFFFF, 0, 1}, 0xA80A}, // every property at once
        {{folder, 0, 0xDC03, 0, 1}, 0xA80A},     // a property not answered
        {{folder, 0, 0, 1, 1}, 0xA807},          // a property group
        {{folder, 0, 0xDC07, 0, 0}, 0xA808},     // the folder itself
        {{folder, 0, 0xDC07, 0, 2}, 0xA808},     // deeper
        {{folder, 0, 0xDC07, 0, 0xFFFFFFFF}, 0xA808},
        {{folder, 0, 0xDC07}, 0xA808},            // missing parameters count as 0
        {{folder, 0x3000, 0xDC07, 0, 1}, 0xA806}, // by format
    };
    for (const Case& c : cases) {
        const HostReply reply = host->transact(0x9805, c.parameters);
        EXPECT_EQ(reply.code(), c.code) << c.parameters.size() << " " << std::hex << c.parameters.value(0)
                                        << " " << c.parameters.value(2);
        EXPECT_FALSE(reply.data);
    }
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
    EXPECT_EQ(host->transact(0x1004).code(), 0x2001); // still idle
}

// MARK: changes made directly on the volume

namespace {

// Puts the folder's time a minute back: a folder nobody changed lately, whose listing the
// simulator trusts on its time alone until the next change stamps a new one.
void settle(const QString& folder) {
    struct timespec times[2]{};
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - 60;
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0), 0);
}

} // namespace

TEST_F(SimulatorObjects, ListingsFollowChangesMadeDirectlyOnTheVolume) {
    // Each change comes right after a listing (within one clock tick of it) and after a folder
    // that had settled; either way the next listing shows it and keeps the other handles.
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* listed;
        bool keepsA = false; // a.bin is still the same item
    };
    const std::vector<Case> cases = {
        {"file added", [this] { writeFile(install + "Box/c.bin", "c"); }, "a.bin,b.bin,c.bin", true},
        {"file removed", [this] { ASSERT_TRUE(QFile::remove(path(install + "Box/a.bin"))); }, "b.bin"},
        {"file renamed",
         [this] { ASSERT_TRUE(QFile::rename(path(install + "Box/a.bin"), path(install + "Box/z.bin"))); },
         "b.bin,z.bin"},
        {"folder made", [this] { makeFolder(install + "Box/Aa"); }, "a.bin,Aa,b.bin", true},
        {"file replaced by a folder",
         [this] {
             ASSERT_TRUE(QFile::remove(path(install + "Box/a.bin")));
             makeFolder(install + "Box/a.bin");
         },
         "a.bin,b.bin"},
    };
    for (const bool settled : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (settled ? ", settled folder" : ", fresh folder"));
            QDir(path(install + "Box")).removeRecursively();
            writeFile(install + "Box/a.bin", "a");
            writeFile(install + "Box/b.bin", "b");
            if (settled)
                settle(path(install + "Box"));
            open();
            const quint32 box = host->handleNamed(3, QStringLiteral("Box"));
            ASSERT_EQ(joined(listing(3, box)), QStringLiteral("a.bin,b.bin"));
            const quint32 b = host->handleNamed(3, QStringLiteral("b.bin"), box);
            const quint32 a = host->handleNamed(3, QStringLiteral("a.bin"), box);

            c.change();
            EXPECT_EQ(joined(listing(3, box)), QString::fromLatin1(c.listed));
            EXPECT_EQ(host->handleNamed(3, QStringLiteral("b.bin"), box), b);
            if (c.keepsA) {
                EXPECT_EQ(host->handleNamed(3, QStringLiteral("a.bin"), box), a);
            }
            // The name check of an upload sees the same folder.
            EXPECT_EQ(host->sendObjectInfo(Upload::file(QStringLiteral("B.BIN"), "x").under(box)).code(),
                      0x2002);
        }
    }
}

TEST_F(SimulatorObjects, AFileReplacedUnderItsNameGetsANewHandleInTheListing) {
    writeFile(install + "save.bin", "one");
    writeFile(install + "keep.bin", "k");
    settle(path(QStringLiteral(".KestruneSimulator/Install")));
    open();
    const quint32 before = host->handleNamed(3, QStringLiteral("save.bin"));
    const quint32 kept = host->handleNamed(3, QStringLiteral("keep.bin"));
    replaceFile(install + "save.bin", "two!");
    const QList<quint32> handles = host->handles(3);
    ASSERT_EQ(handles.size(), 2);
    EXPECT_EQ(handles.at(0), kept);
    EXPECT_NE(handles.at(1), before);
    EXPECT_EQ(host->objectInfo(handles.at(1)).size, 4u);
}

TEST_F(SimulatorObjects, OwnChangesKeepHandlesAcrossListings) {
    makeFolder(install + "Box");
    open();
    const quint32 box = host->handleNamed(3, QStringLiteral("Box"));
    ASSERT_EQ(host->upload(Upload::file(QStringLiteral("one.bin"), "1").under(box)).code(), 0x2001);
    const quint32 one = host->handleNamed(3, QStringLiteral("one.bin"), box);
    ASSERT_EQ(host->upload(Upload::file(QStringLiteral("two.bin"), "2").under(box)).code(), 0x2001);
    EXPECT_EQ(joined(listing(3, box)), QStringLiteral("one.bin,two.bin"));
    EXPECT_EQ(host->handleNamed(3, QStringLiteral("one.bin"), box), one);

    // A folder deleted and made again under its name (often with its freed file number) lists
    // only what the new one holds.
    ASSERT_EQ(host->transact(0x100B, {box}).code(), 0x2001);
    makeFolder(install + "Box");
    writeFile(install + "Box/three.bin", "3");
    EXPECT_EQ(joined(listing(3, host->handleNamed(3, QStringLiteral("Box")))), QStringLiteral("three.bin"));
}

TEST_F(SimulatorPropertyLists, FollowChangesMadeDirectlyOnTheVolume) {
    writeFile(install + "Box/a.bin", "a");
    answersObjectPropertyLists = true;
    open();
    const quint32 box = host->handleNamed(3, QStringLiteral("Box"));
    ASSERT_EQ(propertyList(box, 0xDC07).size(), 1);
    writeFile(install + "Box/b.bin", "bb");
    // A size changed in place leaves the folder as it was; the answer still reads it fresh.
    writeFile(install + "Box/a.bin", "aaa");
    expectListingAsObjectInfoSays(box, host->handles(3, box));
    const QList<MTPObjectPropertyEntry> sizes = propertyList(box, 0xDC04);
    ASSERT_EQ(sizes.size(), 2);
    EXPECT_EQ(sizes.at(0).value, MTPObjectPropertyValue(quint64(3)));
    EXPECT_EQ(sizes.at(1).value, MTPObjectPropertyValue(quint64(2)));
}

// MARK: the dedicated volume

TEST_F(SimulatorObjects, WritesAreRefusedOnceTheDedicatedVolumeIsGone) {
    writeFile(install + "save.bin", "s");
    dedicatedVolume = true;
    open();
    const quint32 save = host->handleNamed(3, QStringLiteral("save.bin"));
    // Unmounted under the connection: the root is now a folder of the main disk.
    volume = {500ull << 30, 400ull << 30};
    const auto refusal = [&](const std::function<void()>& write) {
        try {
            write();
        } catch (const MTPProtocolError& error) {
            EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::unsupported);
            return error.text();
        }
        return QStringLiteral("no refusal");
    };
    const QString message =
        QStringLiteral("The simulator must use its dedicated 1 GiB volume, not the computer's main disk.");
    EXPECT_EQ(refusal([&] { host->sendObjectInfo(Upload::file(QStringLiteral("new.bin"), "n")); }), message);
    EXPECT_EQ(refusal([&] { host->transact(0x100B, {save}); }), message);
    EXPECT_EQ(refusal([&] { host->command(0x9804, {save, 0xDC07}); }), message);
    EXPECT_FALSE(exists(install + "new.bin"));
    EXPECT_EQ(readFile(install + "save.bin"), "s");
    // Listing says the storage went away, as a console whose card was taken out answers.
    EXPECT_EQ(host->transact(0x1007, {3, 0, 0xFFFFFFFF}).code(), 0x2008);

    // Mid-upload, between two pieces of the object's bytes.
    volume = {0x40000000, 0x40000000};
    open();
    const QByteArray bytes(3000, 'b');
    ASSERT_EQ(host->sendObjectInfo(Upload::file(QStringLiteral("big.bin"), bytes)).code(), 0x2001);
    const quint32 send = host->command(0x100D);
    transport->write(MTPContainer::dataHeader(0x100D, send, quint64(bytes.size())) + bytes.first(1000), 60s);
    volume = {0, 0};
    EXPECT_EQ(refusal([&] { transport->write(bytes.sliced(1000), 60s); }), message);
    const QFileInfoList received = QDir(path(incoming)).entryInfoList(QDir::Files);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.first().size(), 1000);
    EXPECT_FALSE(exists(install + "big.bin"));
    transport->close();
    EXPECT_FALSE(exists(install + "big.bin"));
    EXPECT_TRUE(QDir(path(incoming)).isEmpty());

    // Back again: writes go on.
    volume = {0x40000000, 0x40000000};
    open();
    EXPECT_EQ(host->upload(Upload::file(QStringLiteral("later.bin"), "l")).code(), 0x2001);
}
