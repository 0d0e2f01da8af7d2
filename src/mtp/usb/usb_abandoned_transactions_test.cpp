#include "mtp/usb/testing/fake_usb_backend.h"
#include "mtp/usb/usb_abandoned_transactions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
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
// of the data phase gives the file back to what the record remembers: nothing, mostly.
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
    EXPECT_EQ(USBAbandonedTransactions(folder).note("a"), std::nullopt)
        << "a process killed now leaves nothing";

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

ino_t inodeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// What the next start reads from these bytes at the device's note (none: no file), in a folder of
// its own, so that its read leaves the file under test alone.
std::optional<USBAbandonedTransactions::Note> readByTheNextStart(const QString& device,
                                                                 const std::optional<QByteArray>& bytes) {
    static const QTemporaryDir next;
    const QString folder = next.path() + "/USB";
    const QString path = USBAbandonedTransactions::notePath(folder, device);
    EXPECT_TRUE(QDir().mkpath(folder));
    QFile::remove(path);
    if (bytes)
        plantFile(path, *bytes);
    return USBAbandonedTransactions(folder).note(device);
}

std::optional<QByteArray> fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// An upload notes its two data phases and drops both: a device's file is made once and written in
// place from then on, never made, renamed or removed again while the device stays attached. Between
// two data phases it says that nothing is left; it goes when the transport lets the device go, or
// with the record, unless it holds what the device was left inside.
TEST(USBAbandonedTransactions, AnUploadsNotesAreWrittenInPlaceInOneFileMadeOnce) {
    QTemporaryDir state;
    const QString folder = state.path() + "/USB";
    const QString path = USBAbandonedTransactions::notePath(folder, "a");
    USBAbandonedTransactions record(folder);
    EXPECT_EQ(record.note("a"), std::nullopt);
    record.keepLive("a", {1, true, true});
    const ino_t made = inodeOf(path);
    ASSERT_NE(made, 0u);
    for (quint32 transaction = 2; transaction < 12; ++transaction) {
        SCOPED_TRACE(transaction);
        const quint64 writesBefore = record.fileWrites();
        record.keepLive("a", {transaction, true, true});
        EXPECT_EQ(inodeOf(path), made);
        EXPECT_EQ(readByTheNextStart("a", fileBytes(path)),
                  (USBAbandonedTransactions::Note{transaction, true, true}));
        record.dropLive("a", transaction);
        EXPECT_EQ(inodeOf(path), made) << "nothing left is written, not a removal";
        EXPECT_EQ(readByTheNextStart("a", fileBytes(path)), std::nullopt);
        EXPECT_EQ(record.fileWrites() - writesBefore, 2u) << "one write each";
    }
    EXPECT_EQ(filesIn(folder), QStringList{QFileInfo(path).fileName()}) << "no temporary stays";
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(record.note("a"), std::nullopt) << "the live notes were only the file's";
    record.release("a");
    EXPECT_TRUE(filesIn(folder).isEmpty()) << "the device let go, its file holding nothing";

    // What the device was left inside stays at the release, and with the record's end.
    record.keepLive("a", {20, true, true});
    record.remember("a", {20, true, true});
    record.release("a");
    EXPECT_EQ(readByTheNextStart("a", fileBytes(path)), (USBAbandonedTransactions::Note{20, true, true}));
    {
        USBAbandonedTransactions other(folder);
        other.keepLive("b", {3, false, false});
        other.dropLive("b", 3);
        other.keepLive("c", {4, true, true});
    }
    EXPECT_FALSE(QFileInfo::exists(USBAbandonedTransactions::notePath(folder, "b")));
    EXPECT_EQ(USBAbandonedTransactions(folder).note("c"), (USBAbandonedTransactions::Note{4, true, true}))
        << "a record that ends inside a data phase leaves it, as a killed process does";
    // Replaced meanwhile: a record lets go only of the file it made.
    record.settle("a", 20);
    record.keepLive("a", {21, true, true});
    record.dropLive("a", 21);
    ASSERT_TRUE(QFile::remove(path));
    plantFile(path, noteBytes("a", 22, true));
    record.release("a");
    EXPECT_EQ(USBAbandonedTransactions(folder).note("a"), (USBAbandonedTransactions::Note{22, true, true}));
}

// A process killed inside any write of the note leaves the file's bytes as that write left them: a
// part of the new record written over the old. Whatever byte it was killed at, the next start reads
// what the file held before the write or what it holds after it, never anything else. Each write goes
// into the one file made at the first note, so that is all a kill can leave.
TEST(USBAbandonedTransactions, AKillAtAnyByteOfAWriteLeavesTheRecordBeforeOrAfterIt) {
    using Note = USBAbandonedTransactions::Note;
    QTemporaryDir state;
    const QString folder = state.path() + "/USB";
    const QString path = USBAbandonedTransactions::notePath(folder, "a");
    USBAbandonedTransactions record(folder);
    EXPECT_EQ(record.note("a"), std::nullopt);
    const struct {
        const char* what;
        std::function<void()> step;
        std::optional<Note> left;
        bool inPlace;
    } steps[] = {
        {"an upload's dataset begins",
         [&] {
             record.keepLive("a", {5, true, true});
         },
         Note{5, true, true}, false},
        {"it ends", [&] { record.dropLive("a", 5); }, std::nullopt, true},
        {"the object begins",
         [&] {
             record.keepLive("a", {6, true, true});
         },
         Note{6, true, true}, true},
        {"it ends", [&] { record.dropLive("a", 6); }, std::nullopt, true},
        {"a long download begins",
         [&] {
             record.keepLive("a", {1234567, false, false});
         },
         Note{1234567, false, false}, true},
        {"the cable is pulled inside it",
         [&] {
             record.remember("a", {1234567, false, true});
         },
         Note{1234567, false, true}, true},
        {"plugged back, an upload begins",
         [&] {
             record.keepLive("a", {8, true, true});
         },
         Note{8, true, true}, true},
        {"it ends: what the pull left comes back", [&] { record.dropLive("a", 8); },
         Note{1234567, false, true}, true},
        {"the next upload begins",
         [&] {
             record.keepLive("a", {4294967294u, true, true});
         },
         Note{4294967294u, true, true}, true},
        {"it ends", [&] { record.dropLive("a", 4294967294u); }, Note{1234567, false, true}, true},
    };
    std::optional<Note> before;
    ino_t made = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const std::optional<QByteArray> old = fileBytes(path);
        step.step();
        const std::optional<QByteArray> now = fileBytes(path);
        ASSERT_TRUE(now) << "the file stays while the device is attached";
        EXPECT_EQ(readByTheNextStart("a", now), step.left);
        if (!step.inPlace) {
            made = inodeOf(path);
        } else {
            ASSERT_EQ(inodeOf(path), made) << "written in place";
            ASSERT_TRUE(old);
            ASSERT_EQ(old->size(), now->size());
            // The new bytes from the start up to the kill, or (as a file system may write its pages in
            // any order) from the kill to the end.
            QSet<QByteArray> torn;
            for (qsizetype cut = 1; cut < now->size(); ++cut) {
                torn.insert(now->left(cut) + old->mid(cut));
                torn.insert(old->left(cut) + now->mid(cut));
            }
            torn.remove(*old);
            torn.remove(*now);
            for (const QByteArray& bytes : torn) {
                const std::optional<Note> read = readByTheNextStart("a", bytes);
                if (read != before && read != step.left) {
                    ADD_FAILURE() << "a torn write read as transaction "
                                  << (read ? qint64(read->transactionID) : -1);
                    break;
                }
            }
        }
        before = step.left;
    }
}

// A slot as the record writes it: a header with the payload's checksum and length, the payload, and
// spaces up to the slot's end.
QByteArray slotBytes(const QByteArray& payload) {
    quint64 hash = 0xcbf29ce484222325ull;
    for (const char byte : payload)
        hash = (hash ^ uchar(byte)) * 0x100000001b3ull;
    QByteArray slot = "kestrune-usb-note 2 " + QByteArray::number(hash, 16).rightJustified(16, '0') + ' ' +
                      QByteArray::number(payload.size()).rightJustified(4, '0') + '\n' + payload + '\n';
    return slot + QByteArray(1024 - slot.size() - 1, ' ') + '\n';
}

QByteArray recordBytes(const char* device, int sequence, std::optional<qint64> transaction, int version = 2) {
    QByteArray payload = QStringLiteral(R"({"version":%1,"sequence":%2,"device":"%3","transaction":)")
                             .arg(version)
                             .arg(sequence)
                             .arg(device)
                             .toUtf8();
    payload += transaction ? QByteArray::number(*transaction) + R"(,"sending":true,"mayAwaitTail":true})"
                           : QByteArray("null}");
    return slotBytes(payload);
}

const QByteArray blankSlot = QByteArray(1023, ' ') + '\n';

// What the next start makes of a device's file: the newer whole record of its two slots, a torn one
// read as the one beside it (even where its bytes still parse, as a digit written over another),
// nothing where the newer says nothing is left, and a note of the version before as it stands. A
// file with no whole record of this device is no note, and goes; one that says nothing is left stays
// (another record may hold it open), as a note does until it is settled.
TEST(USBAbandonedTransactions, TheNextStartReadsTheNewerWholeRecordOrANoteOfTheVersionBefore) {
    QTemporaryDir state;
    const QString folder = state.path() + "/USB";
    const QString path = USBAbandonedTransactions::notePath(folder, "a");
    QByteArray seven = recordBytes("a", 2, 7);
    // One digit of the transaction written, the rest of the slot not yet: still JSON, and wrong.
    QByteArray tornSeven = seven;
    tornSeven.replace(R"("transaction":7)", R"("transaction":8)");
    ASSERT_NE(tornSeven, seven);
    const struct {
        const char* what;
        QByteArray bytes;
        std::optional<quint32> read;
        bool nothingLeft = false;
    } rows[] = {
        {"a note of the version before", noteBytes("a", 7, true), 7},
        {"the newer in the second slot", recordBytes("a", 1, 5) + seven, 7},
        {"the newer in the first slot", recordBytes("a", 3, 9) + seven, 9},
        {"a second slot never written", recordBytes("a", 1, 5) + blankSlot, 5},
        {"the newer torn: the one before", recordBytes("a", 1, 5) + tornSeven, 5},
        {"the newer cut short: the one before", recordBytes("a", 1, 5) + seven.left(80) + blankSlot.mid(80),
         5},
        {"the newer says nothing is left", recordBytes("a", 1, 5) + recordBytes("a", 2, std::nullopt),
         std::nullopt, true},
        {"nothing left, then a torn note", recordBytes("a", 1, std::nullopt) + tornSeven, std::nullopt, true},
        {"both torn", tornSeven + tornSeven, std::nullopt},
        {"another device's records", recordBytes("b", 1, 5) + recordBytes("b", 2, 7), std::nullopt},
        {"a later version's records", recordBytes("a", 1, 5, 3) + recordBytes("a", 2, 7, 3), std::nullopt},
        {"a record naming transaction 0", recordBytes("a", 2, 0) + blankSlot, std::nullopt},
        {"one slot alone", seven, std::nullopt},
        {"a record without its sequence",
         slotBytes(R"({"version":2,"device":"a","transaction":7,)"
                   R"("sending":true,"mayAwaitTail":true})") +
             blankSlot,
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        plantFile(path, row.bytes);
        USBAbandonedTransactions next(folder);
        EXPECT_EQ(next.pending("a"), row.read);
        EXPECT_EQ(QFileInfo::exists(path), row.read || row.nothingLeft) << "a file holding no record goes";
        if (row.read) {
            next.settle("a", *row.read);
            EXPECT_FALSE(QFileInfo::exists(path));
        }
    }
}

} // namespace
} // namespace kestrune
