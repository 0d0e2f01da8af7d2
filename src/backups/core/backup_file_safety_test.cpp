/*
 * Runs the stamp, path and digest functions against real files, folders and links in a scratch
 * folder and compares what they throw with the error expected. Tables of cases drive much of it:
 * refusalOf turns a throw into a value, describe makes it comparable, and an empty optional stands
 * for success. A change in the middle of a read is made from the block observer, so it falls
 * between two blocks without threads or timing. The refusal, change and cancellation tests of
 * stableDigest also compare the number of open descriptors before and after, so a throw that
 * leaves one open shows.
 */
#include "backups/core/backup_file_safety.h"
#include "backups/core/save_backup_integrity_error.h"
#include "backups/core/testing/backup_test_folder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
namespace store = kestrune::SaveBackupManifestStore;
using Error = SaveBackupIntegrityError;

namespace {

using Scratch = kestrune::testing::ScratchFolder;

// Lets a table hold success and failure in one column: a call that throws no integrity error gives
// an empty optional. Cancellation is a different exception type, so those tests use EXPECT_THROW
// instead.
template <class Call> std::optional<Error> refusalOf(Call call) {
    return kestrune::testing::integrityRefusalOf(call);
}
using kestrune::testing::describe;

// Counts by listing the process's own descriptor folder, which needs a Linux /proc. The absolute
// number means little, as the filter leaves out descriptors of folders; only two counts taken
// around the same call are compared.
int openDescriptorCount() {
    // QDir::System is needed for descriptors of pipes and sockets, whose links lead to no path and
    // which QDir::Files alone would drop.
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// Repeatable content of any size, so that a failure can be reproduced. Byte 0 is 7, byte 1 is 138
// and byte 2 is 269 & 0xFF = 13; 131 being odd, each run of 256 bytes holds each value once before
// the sequence repeats.
QByteArray pattern(qint64 size) {
    // The buffer starts with undefined content; the loop below must fill it to the last byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return bytes;
}

// Hashes the whole array in one call, as a reference independent of the block-by-block reading
// under test. toHex gives lower-case digits, the form StableDigest promises.
QString sha256Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

// The refusal must name the link itself, not the path asked for, so the expected errors carry the
// link's own path. The first case also needs the folders above the scratch folder to be real ones,
// since the walk goes on up to "/".
TEST(BackupFileSafety, SymbolicLinksAnywhereOnTheWayAreRefusedNearestFirst) {
    Scratch scratch;
    scratch.folder(QStringLiteral("real/Saves"));
    const QString saved = scratch.write(QStringLiteral("real/Saves/save.bin"), "hello");
    scratch.link(QStringLiteral("linked"), scratch.path(QStringLiteral("real")));
    scratch.link(QStringLiteral("real/Saves/alias.bin"), saved);

    // For "linked/Saves/save.bin" the walk meets save.bin and Saves first, both real once reached
    // through the link, and refuses only at "linked". With the trailing slash, an lstat of
    // "linked/" would follow the link and see a folder, so the slash has to go before the path is
    // examined.
    const struct {
        const char* what;
        QString path;
        std::optional<Error> refusal;
    } cases[] = {
        {"plain folders", saved, std::nullopt},
        {"missing components under plain folders", scratch.path(QStringLiteral("real/new/deeper/m.json")),
         std::nullopt},
        {"the root", QStringLiteral("/"), std::nullopt},
        {"a linked ancestor, named itself", scratch.path(QStringLiteral("linked/Saves/save.bin")),
         Error::symlink(scratch.path(QStringLiteral("linked")))},
        {"a linked ancestor of a missing file", scratch.path(QStringLiteral("linked/Saves/none/x")),
         Error::symlink(scratch.path(QStringLiteral("linked")))},
        {"the final component", scratch.path(QStringLiteral("real/Saves/alias.bin")),
         Error::symlink(scratch.path(QStringLiteral("real/Saves/alias.bin")))},
        {"a trailing slash does not hide a link", scratch.path(QStringLiteral("linked/")),
         Error::symlink(scratch.path(QStringLiteral("linked")))},
    };
    for (const auto& test : cases)
        EXPECT_EQ(describe(refusalOf([&] { store::rejectSymlinkAncestors(test.path); })),
                  describe(test.refusal))
            << test.what;
}

// A stamp taken by path and one taken from a descriptor must be equal for the same untouched file,
// since stableDigest compares the two kinds with each other.
TEST(BackupFileSafety, StampsByPathAndByDescriptor) {
    Scratch scratch;
    const QString file = scratch.write(QStringLiteral("save.bin"), "hello");
    const QString folder = scratch.folder(QStringLiteral("folder"));
    const QString link = scratch.link(QStringLiteral("link"), file);
    const QString missing = scratch.path(QStringLiteral("missing"));

    // Plain stat serves as the reference here because the file is no link, so following links or
    // not gives the same answer.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    const store::FileStamp stamp = store::fileStamp(file, true);
    EXPECT_EQ(stamp.fileType, S_IFREG);
    EXPECT_EQ(stamp.size, 5);
    EXPECT_EQ(stamp.device, static_cast<quint64>(info.st_dev));
    EXPECT_EQ(stamp.inode, static_cast<quint64>(info.st_ino));
    EXPECT_EQ(stamp.modificationSeconds, info.st_mtim.tv_sec);
    EXPECT_EQ(stamp.modificationNanoseconds, info.st_mtim.tv_nsec);

    // Without the regular-file requirement every entry is stamped as itself, a link not followed.
    EXPECT_EQ(store::fileStamp(link, false).fileType, S_IFLNK);
    EXPECT_EQ(store::fileStamp(folder, false).fileType, S_IFDIR);

    // With the regular-file requirement a link has an error of its own, while a folder shares
    // unsupportedEntry with a missing path. The missing path is refused even without the
    // requirement.
    EXPECT_EQ(describe(refusalOf([&] { store::fileStamp(link, true); })), describe(Error::symlink(link)));
    EXPECT_EQ(describe(refusalOf([&] { store::fileStamp(folder, true); })),
              describe(Error::unsupportedEntry(folder)));
    EXPECT_EQ(describe(refusalOf([&] { store::fileStamp(missing, false); })),
              describe(Error::unsupportedEntry(missing)));

    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Compares all fields, the change time included. Opening for reading moves none of them, and
    // the access time, which a read may move, is not part of a stamp.
    EXPECT_EQ(store::descriptorStamp(fd), stamp);
    ::close(fd);
    // A folder can be opened for reading, so descriptorStamp has to look at the type; a successful
    // fstat proves nothing about it.
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    EXPECT_EQ(describe(refusalOf([&] { store::descriptorStamp(folderFd); })),
              describe(Error::unsupportedEntry(QStringLiteral("opened backup"))));
    ::close(folderFd);
    // No descriptor has the number -1, so fstat itself fails; that is a mismatch, not an
    // unsupported entry.
    EXPECT_EQ(describe(refusalOf([&] { store::descriptorStamp(-1); })), describe(Error::receiptMismatch()));
    EXPECT_EQ(Error::unsupportedEntry(QStringLiteral("opened backup")).englishDescription(),
              "The save backup contains an unsupported entry: opened backup");
}

// Works on strings alone: none of these paths has to exist.
TEST(BackupFileSafety, RelativePathBelowTheBackupFolder) {
    // The same name in two spellings: here an "e" followed by a combining accent, 17 UTF-16 units
    // in all, against 16 with the single accented letter in the file below. Cutting the file at
    // the root's length plus its slash would therefore lose the "C" of the remainder.
    const QString decomposedRoot = QString::fromUtf8("/backups/Poke\u0301mon");
    const QString composedFile = QString::fromUtf8("/backups/Pok\u00e9mon/Cafe\u0301/a.bin");
    // Two kinds of refusal are kept apart. Where the root and its "/" do not lead the file's path,
    // as with "/backups/Run2" under "/backups/Run", it is a mismatch. Where they do but the
    // remainder is no acceptable path, it is unsafePath carrying that remainder, which is empty
    // for "/backups/Run/".
    const struct {
        const char* file;
        QString root;
        std::optional<QString> relative;
        std::optional<Error> refusal;
    } cases[] = {
        {"/backups/Run/a/b.bin", "/backups/Run", QStringLiteral("a/b.bin"), std::nullopt},
        {"/backups/Run/a/b.bin", "/backups/Run/", QStringLiteral("a/b.bin"), std::nullopt},
        {"/backups/Run/.hidden", "/backups/Run", QStringLiteral(".hidden"), std::nullopt},
        {"/backups/Run/a/b.bin", "/", QStringLiteral("backups/Run/a/b.bin"), std::nullopt},
        {"/backups/Run/a/b.bin", "/backups/Ru", std::nullopt, Error::receiptMismatch()},
        {"/backups/Run2/a.bin", "/backups/Run", std::nullopt, Error::receiptMismatch()},
        {"/backups/Run", "/backups/Run", std::nullopt, Error::receiptMismatch()},
        {"/elsewhere/a.bin", "/backups/Run", std::nullopt, Error::receiptMismatch()},
        {"/backups/Run/", "/backups/Run", std::nullopt, Error::unsafePath(QString())},
        {"/backups/Run/a/../../b", "/backups/Run", std::nullopt,
         Error::unsafePath(QStringLiteral("a/../../b"))},
        {"/backups/Run//a", "/backups/Run", std::nullopt, Error::unsafePath(QStringLiteral("/a"))},
    };
    for (const auto& test : cases) {
        // Assigned only if the call returns, so a refused case must leave it empty; both halves of
        // the outcome are checked for each row.
        std::optional<QString> relative;
        const auto refusal =
            refusalOf([&] { relative = store::relativePath(QString::fromUtf8(test.file), test.root); });
        EXPECT_EQ(describe(refusal), describe(test.refusal))
            << test.file << " under " << test.root.toStdString();
        EXPECT_EQ(relative, test.relative) << test.file << " under " << test.root.toStdString();
    }
    // Another spelling of the same root matches; the remainder keeps the file's own spelling.
    EXPECT_EQ(store::relativePath(composedFile, decomposedRoot), QString::fromUtf8("Cafe\u0301/a.bin"));
}

TEST(BackupFileSafety, StableDigestOfAnUnchangedRegularFile) {
    Scratch scratch;
    const QByteArray big = pattern(2 * 1024 * 1024 + 513); // three blocks, the last a short one
    // The two short contents are checked against fixed digests; a null digest means the expected
    // one is computed by sha256Of.
    const struct {
        const char* what;
        QByteArray bytes;
        const char* sha256;
    } cases[] = {
        {"empty", QByteArray(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"small", QByteArray("hello"), "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"},
        {"several blocks", big, nullptr},
    };
    for (const auto& test : cases) {
        const QString file = scratch.write(QString::fromLatin1(test.what), test.bytes);
        // Collects what the observer is told, which is the running total and not the size of each
        // block.
        std::vector<quint64> blocks;
        const store::StableDigest digest =
            store::stableDigest(file, {}, [&](quint64 bytesSoFar) { blocks.push_back(bytesSoFar); });
        EXPECT_EQ(digest.bytes, static_cast<quint64>(test.bytes.size())) << test.what;
        EXPECT_EQ(digest.sha256, test.sha256 ? QString::fromLatin1(test.sha256) : sha256Of(test.bytes))
            << test.what;
        // The three totals are 1,048,576, then 2,097,152, then 2,097,665 with the last 513 bytes.
        // The other rows leave the calls unchecked, so how often the observer runs for an empty
        // file is not fixed here.
        if (test.bytes.size() == big.size()) {
            EXPECT_EQ(blocks, (std::vector<quint64>{1 << 20, 2 << 20, static_cast<quint64>(big.size())}));
        }
    }
}

TEST(BackupFileSafety, StableDigestRefusesWhatIsNoPlainFile) {
    Scratch scratch;
    const QString file = scratch.write(QStringLiteral("save.bin"), "hello");
    const QString link = scratch.link(QStringLiteral("link.bin"), file);
    const QString folder = scratch.folder(QStringLiteral("folder"));
    const QString missing = scratch.path(QStringLiteral("missing.bin"));
    // Taken after the entries are made and before the first refusal, so the count at the end
    // covers all three calls.
    const int descriptors = openDescriptorCount();
    EXPECT_EQ(describe(refusalOf([&] { store::stableDigest(link); })), describe(Error::symlink(link)));
    EXPECT_EQ(describe(refusalOf([&] { store::stableDigest(folder); })),
              describe(Error::unsupportedEntry(folder)));
    EXPECT_EQ(describe(refusalOf([&] { store::stableDigest(missing); })),
              describe(Error::unsupportedEntry(missing)));
    EXPECT_EQ(openDescriptorCount(), descriptors);
}

// Changes the file after the first of three blocks, while two are still to be read. Each row
// alters something different, so no single comparison, such as size alone, could satisfy them all.
TEST(BackupFileSafety, StableDigestRefusesAFileThatChangedWhileItWasRead) {
    Scratch scratch;
    const QByteArray bytes = pattern(2 * 1024 * 1024 + 513);
    // Sets the modification time to a fixed past moment and leaves the access time alone through
    // UTIME_OMIT. Size and bytes stay as they were, so only the times can give the change away.
    const auto touch = [](const QString& path) {
        struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 123}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    };
    const struct {
        const char* what;
        std::function<void(const QString& path)> change;
    } cases[] = {
        {"appended to",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("more");
         }},
        {"truncated",
         [](const QString& path) { ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 10), 0); }},
        {"touched", touch},
        {"replaced by another file",
         [&](const QString& path) {
             // The new file holds the very same bytes, so neither size nor digest differs. The
             // open descriptor stays with the old inode after the rename, and the path leads to a
             // new one.
             const QString other = path + QStringLiteral(".other");
             QFile file(other);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(bytes);
             // Closed before the rename, so that buffered bytes are on the new file when it takes
             // the name.
             file.close();
             ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()),
                       0);
         }},
        {"removed", [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); }},
    };
    for (const auto& test : cases) {
        const QString file = scratch.write(QString::fromLatin1(test.what), bytes);
        const int descriptors = openDescriptorCount();
        bool changed = false;
        const auto refusal = refusalOf([&] {
            store::stableDigest(file, {}, [&](quint64) {
                // exchange answers the old value and sets the flag, so the change is made at the
                // first block only.
                if (!std::exchange(changed, true))
                    test.change(file);
            });
        });
        // Guards the row itself: had the observer never run, the refusal below would have nothing
        // to do with the change.
        EXPECT_TRUE(changed) << test.what;
        // A removed file can no longer be examined by path, which is unsupportedEntry; in the
        // other rows the path still leads to a regular file and the difference shows as a
        // mismatch.
        const auto expected =
            std::string(test.what) == "removed" ? Error::unsupportedEntry(file) : Error::receiptMismatch();
        EXPECT_EQ(describe(refusal), describe(expected)) << test.what;
        EXPECT_EQ(openDescriptorCount(), descriptors) << test.what;
    }
}

TEST(BackupFileSafety, StableDigestStopsWhenCancelled) {
    Scratch scratch;
    const QString file = scratch.write(QStringLiteral("save.bin"), pattern(3 * 1024 * 1024));
    const int descriptors = openDescriptorCount();

    // A token already stopped must end the call before the first read, so the observer never runs.
    std::stop_source before;
    before.request_stop();
    int blocks = 0;
    EXPECT_THROW(store::stableDigest(file, before.get_token(), [&](quint64) { ++blocks; }),
                 CancellationError);
    EXPECT_EQ(blocks, 0) << "nothing is read once cancelled";

    // Stopped from inside the observer after the first of three blocks. The counter goes on from 0
    // above, so 1 means that no second block was hashed.
    std::stop_source during;
    EXPECT_THROW(store::stableDigest(file, during.get_token(),
                                     [&](quint64) {
                                         ++blocks;
                                         during.request_stop();
                                     }),
                 CancellationError);
    EXPECT_EQ(blocks, 1) << "checked after every block";
    EXPECT_EQ(openDescriptorCount(), descriptors);
}

// A read during which the file's change time alone moved (another program's chmod or hard link, a
// FUSE server dropping a name it kept hidden) is made again, three reads at most, and the stamp
// answered is the one from before the read that succeeded. A file whose size or date moved, or that
// keeps changing, fails; one rewritten in place with its date put back is read again, and the
// digest is of what it holds then.
TEST(BackupFileSafety, SettledDigestReadsAgainWhereOnlyTheChangeTimeMoved) {
    // Counts the reads as well as checking the answer, since a digest can be right after too many
    // or too few attempts.
    Scratch scratch;
    const QByteArray bytes = pattern(2 * 1024 * 1024 + 513);
    QByteArray rewritten = bytes;
    // Flips one bit of the first byte, from 7 to 39. The write gives this array a copy of its own,
    // so the original bytes stay as they were for the other rows.
    rewritten[0] = char(rewritten[0] ^ 0x20);
    // Toggles the group's read permission, so each call is a real change: 0644 becomes 0604 and
    // then 0644 again. Only the change time moves, not the size or the modification time.
    const auto changeMode = [](const QString& path) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), (info.st_mode & 0777) ^ 0040), 0);
    };
    const struct {
        const char* what;
        std::function<void(const QString& path)> change;
        // During every read, not the first alone.
        bool everyRead;
        // The digest answered; nothing: refused as a mismatch.
        std::optional<QByteArray> holds;
    } cases[] = {
        {"untouched", [](const QString&) {}, false, bytes},
        {"its mode changed", changeMode, false, bytes},
        {"given a second name",
         [](const QString& path) {
             // A second hard link raises the file's link count, which moves its change time and
             // leaves its bytes and date alone.
             ASSERT_EQ(
                 ::link(QFile::encodeName(path).constData(), QFile::encodeName(path + ".link").constData()),
                 0);
         },
         false, bytes},
        {"rewritten in place, its date put back",
         [&](const QString& path) {
             // The dates must be taken before the write moves them; they are put back to the
             // nanosecond below.
             struct stat before {};
             ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
             QFile file(path);
             // ReadWrite keeps the existing content, so writing one byte replaces the first and
             // leaves the size the same; WriteOnly would empty the file.
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_EQ(file.write(rewritten.left(1)), 1);
             // Closed before the dates are put back, because a later flush would move the
             // modification time again.
             file.close();
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
         },
         false, rewritten},
        {"its mode changed during every read", changeMode, true, std::nullopt},
        {"appended to",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("more");
         },
         false, std::nullopt},
        {"its date moved",
         [](const QString& path) {
             const struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 123}};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
         },
         false, std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        const QString file = scratch.write(QString::fromLatin1(test.what), bytes);
        int reads = 0;
        store::FileStamp stamped;
        std::optional<store::StableDigest> digest;
        const auto refusal = refusalOf([&] {
            digest = store::settledDigest(file, stamped, {}, [&](quint64 bytesSoFar) {
                // Each read reports 1,048,576 bytes exactly once, at its first block, so the lines
                // below count reads and not blocks.
                if (bytesSoFar != 1 << 20)
                    return;
                // The counter goes up on each read; a row without everyRead changes the file
                // during the first alone and leaves the second one undisturbed.
                if (++reads == 1 || test.everyRead)
                    test.change(file);
            });
        });
        if (!test.holds) {
            EXPECT_EQ(describe(refusal), describe(Error::receiptMismatch()));
            // A moving change time uses up all three reads, while a moved size or date ends the
            // attempt after the first.
            EXPECT_EQ(reads, test.everyRead ? 3 : 1) << "read again only where the change time alone moved";
            continue;
        }
        ASSERT_TRUE(digest) << describe(refusal);
        EXPECT_EQ(digest->sha256, sha256Of(*test.holds));
        // One change during the first read costs exactly one more; the untouched file must not be
        // read twice.
        EXPECT_EQ(reads, std::string(test.what) == "untouched" ? 1 : 2);
        // Nothing changes the file after the successful read, so its present stamp must be the one
        // answered. A stamp kept from before the first read would differ in its change time.
        EXPECT_EQ(stamped, store::fileStamp(file, true)) << "the stamp of the file read";
    }
}
