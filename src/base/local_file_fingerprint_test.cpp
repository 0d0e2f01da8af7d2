#include "base/local_file_fingerprint.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;

namespace {

void write(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly) {
    QFile file(path);
    ASSERT_TRUE(file.open(mode));
    file.write(bytes);
}

void setModificationTime(const QString& path, qint64 seconds, long nanoseconds) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = nanoseconds;
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

} // namespace

TEST(LocalFileFingerprint, MissingItemMatchesOnlyWhileThePathStaysEmpty) {
    QTemporaryDir dir;
    const QString path = dir.filePath("later.bin");
    const auto fingerprint = LocalFileFingerprint::read(path);
    EXPECT_EQ(fingerprint, LocalFileFingerprint{});
    EXPECT_TRUE(fingerprint.matchesCurrentItem(path));
    QDir(dir.path()).mkdir("later.bin");
    EXPECT_FALSE(fingerprint.matchesCurrentItem(path));
}

TEST(LocalFileFingerprint, RegularFileKeepsNanosecondsAndNoticesEveryChange) {
    QTemporaryDir dir;
    const QString path = dir.filePath("game.nsp");
    write(path, "12345");
    setModificationTime(path, 1'700'000'000, 123'456'789);

    const auto fingerprint = LocalFileFingerprint::read(path);
    EXPECT_TRUE(fingerprint.exists);
    EXPECT_EQ(fingerprint.isDirectory, false);
    EXPECT_EQ(fingerprint.size, 5u);
    EXPECT_EQ(fingerprint.modifiedAt, (PreciseDate{1'700'000'000, 123'456'789}));
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    EXPECT_EQ(fingerprint.fileSystemFileNumber, static_cast<quint64>(info.st_ino));
    EXPECT_TRUE(fingerprint.matchesCurrentItem(path));
    // The same path written through "." and ".." is the same item.
    EXPECT_TRUE(fingerprint.matchesCurrentItem(dir.path() + "/./sub/../game.nsp"));

    // One nanosecond is a change: milliseconds would hide it.
    setModificationTime(path, 1'700'000'000, 123'456'790);
    EXPECT_FALSE(fingerprint.matchesCurrentItem(path));

    setModificationTime(path, 1'700'000'000, 123'456'789);
    write(path, "6", QIODevice::Append);
    setModificationTime(path, 1'700'000'000, 123'456'789);
    EXPECT_FALSE(fingerprint.matchesCurrentItem(path));
}

TEST(LocalFileFingerprint, ReplacedFileIsRecognisedByItsFileNumberOnly) {
    QTemporaryDir dir;
    const QString path = dir.filePath("save.bin");
    write(path, "abc");
    setModificationTime(path, 1'600'000'000, 0);
    const auto original = LocalFileFingerprint::read(path);

    // Same size and date, another file: keep the old one alive so the inode cannot be reused.
    QFile::rename(path, dir.filePath("old.bin"));
    write(path, "xyz");
    setModificationTime(path, 1'600'000'000, 0);
    EXPECT_FALSE(original.matchesCurrentItem(path));

    // Without the number, the change time still tells the other file; without both, as a record
    // kept before either was, only kind, size and date count.
    auto withoutNumber = original;
    withoutNumber.fileSystemFileNumber.reset();
    EXPECT_FALSE(withoutNumber.matchesCurrentItem(path));
    withoutNumber.changedAt.reset();
    EXPECT_TRUE(withoutNumber.matchesCurrentItem(path));
    // Strict equality still tells them apart.
    EXPECT_NE(withoutNumber, LocalFileFingerprint::read(path));
}

// Another program rewrites the file in place, bytes of the same size, and puts its modification
// date back (as `cp -p`, `rsync -t --inplace` or `touch -r` leave it): same file number, size and
// date, but the kernel's change time moved. A chmod is a change too. A fingerprint recorded before
// change times were kept is compared as before.
TEST(LocalFileFingerprint, ARewriteInPlaceWithItsDatePutBackIsAChange) {
    QTemporaryDir dir;
    const QString path = dir.filePath("save.bin");
    write(path, "before");
    setModificationTime(path, 1'650'000'000, 250'000'000);
    const auto fingerprint = LocalFileFingerprint::read(path);
    ASSERT_TRUE(fingerprint.changedAt.has_value());
    EXPECT_TRUE(fingerprint.matchesCurrentItem(path));

    write(path, "AFTER!");
    setModificationTime(path, 1'650'000'000, 250'000'000);
    const auto rewritten = LocalFileFingerprint::read(path);
    ASSERT_EQ(rewritten.fileSystemFileNumber, fingerprint.fileSystemFileNumber);
    ASSERT_EQ(rewritten.size, fingerprint.size);
    ASSERT_EQ(rewritten.modifiedAt, fingerprint.modifiedAt);
    EXPECT_FALSE(fingerprint.matchesCurrentItem(path));

    EXPECT_TRUE(rewritten.matchesCurrentItem(path));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    EXPECT_FALSE(rewritten.matchesCurrentItem(path));

    auto recordedBefore = fingerprint;
    recordedBefore.changedAt.reset();
    EXPECT_TRUE(recordedBefore.matchesCurrentItem(path));
}

TEST(LocalFileFingerprint, FoldersAndSymbolicLinks) {
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("folder");
    write(dir.filePath("file"), "data");
    ASSERT_EQ(::symlink("file", QFile::encodeName(dir.filePath("link")).constData()), 0);
    ASSERT_EQ(::symlink("folder", QFile::encodeName(dir.filePath("folderLink")).constData()), 0);
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(dir.filePath("dangling")).constData()), 0);

    const auto folder = LocalFileFingerprint::read(dir.filePath("folder"));
    EXPECT_TRUE(folder.exists);
    EXPECT_EQ(folder.isDirectory, true);
    EXPECT_FALSE(folder.size.has_value());
    EXPECT_FALSE(folder.changedAt.has_value());
    EXPECT_TRUE(folder.modifiedAt.has_value());
    // A folder's contents changing its size is not a change of the folder's kind or size.
    write(dir.filePath("folder/inner"), "x");
    setModificationTime(dir.filePath("folder"), folder.modifiedAt->seconds, folder.modifiedAt->nanoseconds);
    EXPECT_TRUE(folder.matchesCurrentItem(dir.filePath("folder")));

    for (const char* name : {"link", "folderLink"}) {
        SCOPED_TRACE(name);
        const auto link = LocalFileFingerprint::read(dir.filePath(name));
        EXPECT_TRUE(link.exists);
        EXPECT_EQ(link.isDirectory, false);
        EXPECT_FALSE(link.size.has_value());
        struct stat own {};
        ::lstat(QFile::encodeName(dir.filePath(name)).constData(), &own);
        EXPECT_EQ(link.fileSystemFileNumber, static_cast<quint64>(own.st_ino));
    }
    EXPECT_EQ(LocalFileFingerprint::read(dir.filePath("dangling")), LocalFileFingerprint{});
}

TEST(PreciseDate, ConvertsToAndFromDateTime) {
    const auto date = QDateTime::fromMSecsSinceEpoch(-1500, QTimeZone::utc());
    const auto precise = PreciseDate::fromDateTime(date);
    ASSERT_TRUE(precise.has_value());
    EXPECT_EQ(*precise, (PreciseDate{-2, 500'000'000}));
    EXPECT_EQ(precise->toDateTime(), date);
    EXPECT_EQ((PreciseDate{1, 999'999'999}).toDateTime(),
              QDateTime::fromMSecsSinceEpoch(1999, QTimeZone::utc()));
    EXPECT_FALSE(PreciseDate::fromDateTime(QDateTime()).has_value());
    EXPECT_LT((PreciseDate{1, 5}), (PreciseDate{1, 6}));
}
