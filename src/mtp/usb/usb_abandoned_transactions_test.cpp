#include "mtp/usb/testing/fake_usb_backend.h"
#include "mtp/usb/usb_abandoned_transactions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {
namespace {

TEST(USBAbandonedTransactions, AnEntryGoesOnlyWithItsOwnTransaction) {
    USBAbandonedTransactions record;
    record.remember("a", 1);
    record.remember("a", 2);
    EXPECT_EQ(record.pending("a"), 2u) << "the newer transaction replaces the older";
    record.settle("a", 1);
    EXPECT_EQ(record.pending("a"), 2u) << "a late settle of the older one keeps it";
    record.settle("a", 2);
    EXPECT_EQ(record.pending("a"), std::nullopt);
}

TEST(USBAbandonedTransactions, HoldsAtMostItsCapacityDroppingTheOldest) {
    USBAbandonedTransactions record;
    for (int device = 0; device < USBAbandonedTransactions::capacity; ++device)
        record.remember(QString::number(device), quint32(device));
    // Remembered again, the first becomes the newest and the second is the oldest.
    record.remember("0", 100);
    record.remember("new", 7);
    EXPECT_EQ(record.pending("0"), 100u);
    EXPECT_EQ(record.pending("1"), std::nullopt);
    EXPECT_EQ(record.pending("2"), 2u);
    EXPECT_EQ(record.pending("new"), 7u);
}

mode_t modeOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// Kept in a folder, what a device was left inside is one private file of that device, read by a
// record made later over the same folder (the next start), and gone once it is settled there.
TEST(USBAbandonedTransactions, KeptInAFolderANoteOutlivesTheRecordAsOnePrivateFileADevice) {
    QTemporaryDir state;
    const QString folder = state.path() + "/Kestrune/USB";
    {
        USBAbandonedTransactions record(folder);
        EXPECT_EQ(record.pending("a"), std::nullopt);
        EXPECT_FALSE(QFileInfo::exists(folder)) << "nothing is made for a question";
        record.remember("a", {7, true, true});
        record.remember("b", 9);
        record.remember("b", 10);
    }
    EXPECT_EQ(modeOf(folder), 0700u);
    const QStringList files = filesIn(folder);
    ASSERT_EQ(files.size(), 2) << files.join(", ").toStdString();
    for (const QString& file : files)
        EXPECT_EQ(modeOf(folder + "/" + file), 0600u) << file.toStdString();

    USBAbandonedTransactions next(folder);
    EXPECT_EQ(next.note("a"), (USBAbandonedTransactions::Note{7, true, true}));
    EXPECT_EQ(next.note("b"), (USBAbandonedTransactions::Note{10, false, false})) << "the newer one";
    EXPECT_EQ(next.note("c"), std::nullopt);
    next.settle("b", 9);
    EXPECT_EQ(filesIn(folder).size(), 2) << "a settle of another transaction keeps the file";
    next.settle("b", 10);
    EXPECT_EQ(filesIn(folder),
              QStringList{QFileInfo(USBAbandonedTransactions::notePath(folder, "a")).fileName()});
    EXPECT_EQ(USBAbandonedTransactions(folder).note("b"), std::nullopt);
}

// A transport notes the data phase it is inside only in the file: the same process remembers what
// its transports leave when they leave it, and the file serves a process that ends first. The end
// of the data phase gives the file back to what the record remembers.
TEST(USBAbandonedTransactions, ALiveNoteIsOnlyTheFilesAndGoesWithItsDataPhase) {
    QTemporaryDir state;
    const QString folder = state.path() + "/USB";
    USBAbandonedTransactions record(folder);
    EXPECT_EQ(record.note("a"), std::nullopt);
    record.keepLive("a", {3, false, false});
    EXPECT_EQ(record.note("a"), std::nullopt) << "this process's transport knows it is inside";
    EXPECT_EQ(USBAbandonedTransactions(folder).note("a"), (USBAbandonedTransactions::Note{3, false, false}))
        << "a process killed now leaves it";
    record.dropLive("a", 2);
    EXPECT_EQ(filesIn(folder).size(), 1) << "another transaction's end keeps it";
    record.dropLive("a", 3);
    EXPECT_TRUE(filesIn(folder).isEmpty());

    // Left at a pull while the data phase ran: the note stays for the next open.
    record.keepLive("a", {4, true, false});
    record.remember("a", {4, true, true});
    record.dropLive("a", 4);
    EXPECT_EQ(USBAbandonedTransactions(folder).note("a"), (USBAbandonedTransactions::Note{4, true, true}));

    // An earlier attachment's note not yet settled comes back when a later data phase ends.
    record.remember("b", 5);
    record.keepLive("b", {6, false, false});
    record.dropLive("b", 6);
    EXPECT_EQ(USBAbandonedTransactions(folder).note("b"), (USBAbandonedTransactions::Note{5, false, false}));
}

// A folder that cannot be written costs the file, never the record: the process still remembers.
TEST(USBAbandonedTransactions, AFolderThatCannotBeWrittenLeavesTheMemory) {
    QTemporaryDir state;
    const QString blocked = state.path() + "/USB";
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    USBAbandonedTransactions record(blocked);
    record.remember("a", 7);
    record.keepLive("a", {8, false, false});
    EXPECT_EQ(record.pending("a"), 7u);
    record.settle("a", 7);
    EXPECT_EQ(record.pending("a"), std::nullopt);
    EXPECT_TRUE(QFileInfo(blocked).isFile());
}

TEST(USBAbandonedTransactions, EveryProcessRecordOfAFolderIsTheSame) {
    EXPECT_EQ(USBAbandonedTransactions::keptIn("/nonexistent/a"),
              USBAbandonedTransactions::keptIn("/nonexistent/a"));
    EXPECT_NE(USBAbandonedTransactions::keptIn("/nonexistent/a"),
              USBAbandonedTransactions::keptIn("/nonexistent/b"));
    EXPECT_EQ(USBAbandonedTransactions::keptIn(QString()).get(), &USBAbandonedTransactions::process());
}

// The folder is the user's: a link at a note's name is neither read nor written through; the next
// note replaces the link, and the file it pointed at keeps its bytes.
TEST(USBAbandonedTransactions, ALinkAtTheNotesNameIsReplacedAndWhatItPointsAtLeftAlone) {
    QTemporaryDir state;
    const QString folder = state.path() + "/USB";
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile document(state.path() + "/document.txt");
    ASSERT_TRUE(document.open(QIODevice::WriteOnly));
    document.write("the user's own");
    document.close();
    const QString path = USBAbandonedTransactions::notePath(folder, "a");
    ASSERT_TRUE(QFile::link(document.fileName(), path));

    USBAbandonedTransactions record(folder);
    EXPECT_EQ(record.note("a"), std::nullopt);
    record.remember("a", 7);
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(USBAbandonedTransactions(folder).pending("a"), 7u);
    ASSERT_TRUE(document.open(QIODevice::ReadOnly));
    EXPECT_EQ(document.readAll(), "the user's own");
}

// A device is known by what lasts: its serial number (with its vendor, product and interface)
// wherever it is plugged in; only one without a serial number by its place on the bus.
TEST(USBAbandonedTransactions, ADeviceIsKnownByItsSerialNumberWhereverItIsPluggedIn) {
    const USBDeviceInfo console = testing::fakeDevice(1, {2}, 5, 0x057E, 0x201D);
    const QString known = USBAbandonedTransactions::identity(console, 0, "XAW1");
    const struct {
        const char* what;
        USBDeviceInfo device;
        quint8 interfaceNumber;
        QString serial;
        bool same;
    } rows[] = {
        {"at a new address", testing::fakeDevice(1, {2}, 9, 0x057E, 0x201D), 0, "XAW1", true},
        {"in another port", testing::fakeDevice(1, {4}, 7, 0x057E, 0x201D), 0, "XAW1", true},
        {"on another bus, behind a hub", testing::fakeDevice(3, {1, 2}, 7, 0x057E, 0x201D), 0, "XAW1", true},
        {"another console in the same port", console, 0, "XAW2", false},
        {"another product with the same number", testing::fakeDevice(1, {2}, 5, 0x057E, 0x2000), 0, "XAW1",
         false},
        {"another interface", console, 1, "XAW1", false},
        {"no serial number in the same port", console, 0, "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(USBAbandonedTransactions::identity(row.device, row.interfaceNumber, row.serial) == known,
                  row.same);
    }
    const QString unnamed = USBAbandonedTransactions::identity(console, 0, "");
    EXPECT_EQ(USBAbandonedTransactions::identity(testing::fakeDevice(1, {2}, 9, 0x057E, 0x201D), 0, ""),
              unnamed)
        << "without a serial number, the same port is the same device";
    EXPECT_NE(USBAbandonedTransactions::identity(testing::fakeDevice(1, {4}, 5, 0x057E, 0x201D), 0, ""),
              unnamed);
}

QByteArray noteBytes(const QString& device, qint64 transaction, bool sending = false) {
    return QStringLiteral(R"({"version":1,"device":"%1","transaction":%2,"sending":%3,"mayAwaitTail":%3})")
        .arg(device)
        .arg(transaction)
        .arg(sending ? "true" : "false")
        .toUtf8();
}

void plantFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void setAge(const QString& path, std::chrono::seconds age) {
    const timespec when{time(nullptr) - age.count(), 0};
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Transaction 0 is the one outside a session and 0xFFFFFFFF is reserved: no Cancel Request can name
// what a session left there. A file naming either is no note (and goes); the memory keeps neither.
TEST(USBAbandonedTransactions, WhatCannotBeATransactionIsIgnored) {
    QTemporaryDir state;
    const QString folder = state.path() + "/Devices";
    for (const qint64 transaction : {qint64(0), qint64(0xFFFFFFFF)}) {
        SCOPED_TRACE(transaction);
        ASSERT_TRUE(QDir().mkpath(folder));
        plantFile(USBAbandonedTransactions::notePath(folder, "a"), noteBytes("a", transaction, true));
        USBAbandonedTransactions record(folder);
        EXPECT_EQ(record.note("a"), std::nullopt);
        EXPECT_TRUE(filesIn(folder).isEmpty());
        record.remember("a", quint32(transaction), true);
        record.keepLive("b", {quint32(transaction), true, true});
        EXPECT_EQ(record.note("a"), std::nullopt);
        EXPECT_TRUE(filesIn(folder).isEmpty());
    }
}

// The folder is used only as the application's own: never through a link (a note in the folder it
// points at is neither read, acted on nor removed, and nothing is written there), nor when another
// user owns it. One of ours that others could enter is made private again and used.
TEST(USBAbandonedTransactions, OnlyAFolderOfTheApplicationsOwnIsUsed) {
    QTemporaryDir state;
    const QString elsewhere = state.path() + "/elsewhere";
    const QString folder = state.path() + "/Devices";
    const auto plantNote = [&](const QString& in) {
        ASSERT_TRUE(QDir().mkpath(in));
        plantFile(USBAbandonedTransactions::notePath(in, "a"), noteBytes("a", 7));
    };
    const struct {
        const char* what;
        std::function<void()> make;
        bool used;
    } rows[] = {
        {"a link to another folder",
         [&] {
             plantNote(elsewhere);
             ASSERT_TRUE(QFile::link(elsewhere, folder));
         },
         false},
        {"another user's folder",
         [&] {
             plantNote(folder);
             ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
         },
         false},
        {"ours, open to others",
         [&] {
             plantNote(folder);
             ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QDir(elsewhere).removeRecursively();
        QFile::remove(folder);
        QDir(folder).removeRecursively();
        row.make();
        const QString planted = QFileInfo(folder).isSymLink() ? elsewhere : folder;
        {
            USBAbandonedTransactions record(folder);
            EXPECT_EQ(record.pending("a"), row.used ? std::optional<quint32>(7) : std::nullopt);
            record.settle("a", 7);
            record.remember("b", 9);
        }
        EXPECT_EQ(QFileInfo::exists(USBAbandonedTransactions::notePath(planted, "a")), !row.used)
            << "a note that was not acted on stays";
        EXPECT_EQ(QFileInfo::exists(USBAbandonedTransactions::notePath(planted, "b")), row.used);
        if (row.used) {
            EXPECT_EQ(modeOf(folder), 0700u);
        }
    }
}

// Nothing left behind grows: as a device is first asked about, notes older than their lifetime
// go, only the newest `capacity` stay, and so do the temporaries a killed write left once they are
// older than any write takes. A temporary being written now, and files of other names, stay.
TEST(USBAbandonedTransactions, OldNotesAndLeftTemporariesAreRemovedAsADeviceIsFirstAskedAbout) {
    QTemporaryDir state;
    const QString folder = state.path() + "/Devices";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString aged = USBAbandonedTransactions::notePath(folder, "aged");
    plantFile(aged, noteBytes("aged", 3));
    setAge(aged, USBAbandonedTransactions::noteLifetime + std::chrono::hours(1));
    QStringList recent;
    for (int device = 0; device < USBAbandonedTransactions::capacity + 4; ++device) {
        const QString name = QStringLiteral("d%1").arg(device);
        recent.append(USBAbandonedTransactions::notePath(folder, name));
        plantFile(recent.last(), noteBytes(name, 5));
        // d0 is the oldest.
        setAge(recent.last(), std::chrono::hours(48) - std::chrono::minutes(device));
    }
    const QString leftTemporary = USBAbandonedTransactions::notePath(folder, "x") + ".Ab12Cd";
    const QString liveTemporary = USBAbandonedTransactions::notePath(folder, "y") + ".9f3e01";
    plantFile(leftTemporary, "{\"vers");
    setAge(leftTemporary, USBAbandonedTransactions::abandonedWriteAge + std::chrono::seconds(5));
    plantFile(liveTemporary, "{\"vers");
    const QString other = folder + "/usb-notes.txt";
    plantFile(other, "the user's own");
    setAge(other, std::chrono::hours(24 * 365));

    USBAbandonedTransactions record(folder);
    EXPECT_EQ(record.pending("d19"), 5u) << "the newest is read";
    EXPECT_FALSE(QFileInfo::exists(aged));
    EXPECT_FALSE(QFileInfo::exists(leftTemporary));
    EXPECT_TRUE(QFileInfo::exists(liveTemporary));
    EXPECT_TRUE(QFileInfo::exists(other));
    for (int device = 0; device < recent.size(); ++device)
        EXPECT_EQ(QFileInfo::exists(recent[device]), device >= 4) << "d" << device;
    EXPECT_EQ(record.pending("d0"), std::nullopt) << "one beyond the bound is no note";
}

// A note the folder holds but that cannot be removed (an immutable file) would be acted on at every
// start: it is not acted on at all.
TEST(USBAbandonedTransactions, ANoteThatCannotBeRemovedIsNotActedOn) {
    QTemporaryDir state;
    const QString folder = state.path() + "/Devices";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = USBAbandonedTransactions::notePath(folder, "a");
    plantFile(path, noteBytes("a", 7, true));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int flags = 0;
    const bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                           ::ioctl(fd, FS_IOC_SETFLAGS, &(flags |= FS_IMMUTABLE_FL)) == 0;
    const auto restore = [&] {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        ::close(fd);
    };
    if (!immutable) {
        restore();
        GTEST_SKIP() << "this file system or user cannot make a file immutable";
    }
    EXPECT_EQ(USBAbandonedTransactions(folder).note("a"), std::nullopt);
    EXPECT_EQ(USBAbandonedTransactions(folder).note("a"), std::nullopt) << "nor at the start after";
    restore();
    EXPECT_EQ(USBAbandonedTransactions(folder).pending("a"), 7u) << "once it can go, it is read";
}

} // namespace
} // namespace kestrune
