/*
 * Runs the local file-system calls against real files, each test in a temporary folder of its own
 * that is deleted when the test ends. Small helpers set up contents and read back bytes and
 * permission bits, so the checks rest on what the disk holds afterwards. Failures are expected as
 * FileSystemError, and the tests then check that the items involved survived. Several steps build
 * on the state an earlier step left, so their order matters.
 */
#include "base/file_system.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrune;

namespace {

// A file that can't be opened yields a marker instead of empty bytes, so a comparison tells a lost
// file from an empty one.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A failed ASSERT_TRUE returns from this helper alone; the calling test runs on, already marked as
// failed. The bytes are flushed when `file` is destroyed at the return.
void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

mode_t modeOf(const QString& path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    // The mask drops the file-type bits: a regular file's 0100600 becomes 0600. If lstat fails,
    // the zeroed struct gives 0.
    return info.st_mode & 07777;
}

} // namespace

TEST(FileSystem, RenameNoReplaceKeepsAnExistingTarget) {
    QTemporaryDir dir;
    const QString a = dir.filePath("a"), b = dir.filePath("b");
    write(a, "new");
    write(b, "old");
    try {
        fs::renameNoReplace(a, b);
        FAIL() << "replaced an existing item";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.code(), EEXIST);
    }
    EXPECT_EQ(readAll(b), "old");
    // Needs the refused move to have left `a` in place with its contents.
    fs::renameReplacing(a, b);
    EXPECT_EQ(readAll(b), "new");
    fs::renameNoReplace(b, dir.filePath("c"));
    EXPECT_EQ(readAll(dir.filePath("c")), "new");
}

TEST(FileSystem, RenameNoReplaceWithoutKernelSupportStillNeverReplaces) {
    QTemporaryDir dir;
    const QString file = dir.filePath("file"), folder = dir.filePath("folder"), taken = dir.filePath("taken");
    write(file, "new");
    write(taken, "old");
    ASSERT_TRUE(QDir().mkpath(folder + "/inside"));
    // A file and a folder take different ways to the target, so each must be refused.
    for (const QString& from : {file, folder}) {
        try {
            fs::renameNoReplaceWithoutKernelSupport(from, taken);
            FAIL() << "replaced an existing item";
        } catch (const FileSystemError& error) {
            EXPECT_EQ(error.code(), EEXIST);
        }
    }
    EXPECT_EQ(readAll(taken), "old");
    // These moves succeed only if the refused attempts left both sources under their old names.
    fs::renameNoReplaceWithoutKernelSupport(file, dir.filePath("moved"));
    fs::renameNoReplaceWithoutKernelSupport(folder, dir.filePath("moved-folder"));
    EXPECT_EQ(readAll(dir.filePath("moved")), "new");
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(QFileInfo(dir.filePath("moved-folder/inside")).isDir());
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST(FileSystem, AtomicWriteIsPrivateAndLeavesNoTemporaryBehind) {
    QTemporaryDir dir;
    const QString target = dir.filePath("journal.json");
    fs::writeFileAtomically(target, "one");
    fs::writeFileAtomically(target, "two");
    EXPECT_EQ(readAll(target), "two");
    EXPECT_EQ(modeOf(target), 0600u);
    // Hidden entries are listed too, so a leftover temporary file with a dot name would show.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"journal.json"});
}

TEST(FileSystem, AtomicWriteFailureKeepsWhatWasThereAndCleansUp) {
    QTemporaryDir dir;
    // A non-empty folder at the target makes the final rename fail, even for root.
    const QString target = dir.filePath("journal.json");
    ASSERT_TRUE(QDir().mkpath(target + "/keep"));
    EXPECT_THROW(fs::writeFileAtomically(target, "new"), FileSystemError);
    EXPECT_TRUE(QFileInfo(target + "/keep").isDir());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"journal.json"});
}

TEST(FileSystem, PrivateDirectoryIsMadeAndSymbolicLinksRefused) {
    QTemporaryDir dir;
    const QString nested = dir.filePath("a/b/c");
    fs::ensurePrivateDirectory(nested);
    EXPECT_EQ(modeOf(nested), 0700u);
    // The link leads to a folder that was just accepted, so only the link itself can cause the
    // refusal.
    ASSERT_TRUE(QFile::link(nested, dir.filePath("link")));
    EXPECT_THROW(fs::ensurePrivateDirectory(dir.filePath("link")), FileSystemError);
}

TEST(FileSystem, ModificationTimeIsApplied) {
    QTemporaryDir dir;
    const QString file = dir.filePath("f");
    write(file, "x");
    // The extra 250 ms would be lost if only whole seconds were applied.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC).addMSecs(250);
    fs::applyLocalTimestamps(file, when);
    EXPECT_EQ(QFileInfo(file).lastModified().toUTC(), when);
    EXPECT_THROW(fs::applyLocalTimestamps(dir.filePath("missing"), when), FileSystemError);
}
