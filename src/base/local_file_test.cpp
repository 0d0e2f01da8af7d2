#include "base/local_file.h"
#include "testing/scoped_umask.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
using kestrune::testing::ScopedUmask;

namespace {

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

TEST(FileCreationMask, IsTheUmaskAndGivesTheModeOpenGivesANewFile) {
    QTemporaryDir dir;
    for (const mode_t mask : {mode_t(0), mode_t(002), mode_t(022), mode_t(027), mode_t(077), mode_t(0777)}) {
        SCOPED_TRACE(mask);
        const ScopedUmask chosen(mask);
        EXPECT_EQ(fs::fileCreationMask(), mask);
        const QString created = dir.filePath(QStringLiteral("new-%1").arg(mask, 0, 8));
        fs::openFileOrThrow(created, O_WRONLY | O_CREAT | O_EXCL, 0666);
        EXPECT_EQ(fs::userFileMode(), modeOf(created));
        // Reading left the mask as it was.
        EXPECT_EQ(::umask(mask), mask);
    }
}

TEST(PrivateTemporaryFile, SetsItsPermissionsOpenOrClosedButNeverThroughALink) {
    QTemporaryDir dir;
    const QString target = dir.filePath("save.bin");
    auto open = fs::PrivateTemporaryFile::createBeside(target);
    open.setPermissions(0644);
    EXPECT_EQ(modeOf(open.path()), 0644u);

    auto closed = fs::PrivateTemporaryFile::createBeside(target);
    closed.write("whole");
    closed.syncAndClose();
    closed.setPermissions(0640);
    EXPECT_EQ(modeOf(closed.path()), 0640u);
    closed.publishReplacing(target);
    EXPECT_EQ(modeOf(target), 0640u);

    // A link put in place of the closed file is refused, and the file it names keeps its mode.
    auto swapped = fs::PrivateTemporaryFile::createBeside(target);
    swapped.syncAndClose();
    ASSERT_EQ(::unlink(QFile::encodeName(swapped.path()).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(swapped.path()).constData()),
              0);
    EXPECT_THROW(swapped.setPermissions(0666), FileSystemError);
    EXPECT_EQ(modeOf(target), 0640u);
}

TEST(PrivateTemporaryFile, IsRemovedOnEveryWayOutUnlessPublished) {
    QTemporaryDir dir;
    const QString target = dir.filePath("save.bin");

    // Dropped without publishing, dropped after a failed step, and moved from: nothing stays.
    { auto file = fs::PrivateTemporaryFile::createBeside(target); }
    EXPECT_THROW(
        {
            auto file = fs::PrivateTemporaryFile::createBeside(target);
            file.write("partial");
            throw std::runtime_error("the caller gave up");
        },
        std::runtime_error);
    {
        auto first = fs::PrivateTemporaryFile::createBeside(target);
        auto second = std::move(first);
        second.write("bytes");
    }
    EXPECT_EQ(entriesOf(dir.path()), QStringList{});

    auto file = fs::PrivateTemporaryFile::createBeside(target);
    EXPECT_TRUE(file.path().startsWith(dir.filePath(".save.bin."))) << file.path().toStdString();
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(file.path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    file.write(QByteArrayLiteral("whole"));
    file.publishReplacing(target);
    EXPECT_EQ(entriesOf(dir.path()), QStringList{"save.bin"});
    EXPECT_EQ(contentsOf(target), QByteArrayLiteral("whole"));
}

TEST(PrivateTemporaryFile, AKeptFileStaysForTheCallerToSyncWithOthersAndName) {
    QTemporaryDir dir;
    QString kept;
    {
        auto file = fs::PrivateTemporaryFile::createInFolder(dir.path(), QStringLiteral(".staged"));
        file.write(QByteArrayLiteral("whole"));
        file.close();
        kept = file.keep();
    }
    EXPECT_EQ(kept, dir.filePath(".staged"));
    EXPECT_EQ(contentsOf(kept), QByteArrayLiteral("whole"));
    fs::FileSystemSync folderSync(dir.path());
    EXPECT_TRUE(folderSync.covers(kept));
    EXPECT_FALSE(folderSync.covers(QStringLiteral("/proc/self/status"))) << "another file system";
    EXPECT_FALSE(folderSync.covers(dir.filePath("missing")));
    folderSync.sync();
    fs::syncFile(kept);
    fs::renameNoReplace(kept, dir.filePath("save.bin"));
    EXPECT_EQ(entriesOf(dir.path()), QStringList{"save.bin"});

    // Neither syncs through a link, nor anything that is not there.
    ASSERT_TRUE(QFile::link(dir.path(), dir.filePath("folder link")));
    ASSERT_TRUE(QFile::link(dir.filePath("save.bin"), dir.filePath("file link")));
    EXPECT_THROW(fs::FileSystemSync(dir.filePath("folder link")), FileSystemError);
    EXPECT_THROW(fs::FileSystemSync(dir.filePath("missing")), FileSystemError);
    EXPECT_THROW(fs::syncFile(dir.filePath("file link")), FileSystemError);
    EXPECT_THROW(fs::syncFile(dir.filePath("missing")), FileSystemError);
}

TEST(PrivateTemporaryFile, PublishWithoutReplacingRefusesATakenTargetAndLeavesItUntouched) {
    QTemporaryDir dir;
    const QString target = dir.filePath("taken");
    {
        QFile existing(target);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("old");
    }
    {
        auto file = fs::PrivateTemporaryFile::createBeside(target);
        file.write(QByteArrayLiteral("new"));
        try {
            file.publishWithoutReplacing(target);
            FAIL() << "replaced an existing file";
        } catch (const FileSystemError& error) {
            EXPECT_EQ(error.code(), EEXIST);
        }
        EXPECT_FALSE(file.isPublished());
    }
    EXPECT_EQ(contentsOf(target), QByteArrayLiteral("old"));
    EXPECT_EQ(entriesOf(dir.path()), QStringList{"taken"});
}

TEST(PrivateTemporaryFile, CreateInFolderNeverFollowsOrReusesAnExistingName) {
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), dir.filePath("link")));
    EXPECT_THROW(fs::PrivateTemporaryFile::createInFolder(dir.path(), "link"), FileSystemError);
    EXPECT_FALSE(fs::itemExists(dir.filePath("elsewhere")));
    EXPECT_TRUE(fs::itemExists(dir.filePath("link")));
}

TEST(LocalFile, WholeReadsStopAtTheEndAndOpenFailuresNameThePath) {
    QTemporaryDir dir;
    const QString path = dir.filePath("data");
    const QByteArray bytes(200'000, 'k');
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const fs::UniqueFd fd = fs::openFileOrThrow(path, O_RDONLY);
    EXPECT_EQ(fs::readUpTo(fd.get(), std::numeric_limits<qint64>::max(), path), bytes);
    EXPECT_EQ(fs::readUpTo(fd.get(), 10, path), QByteArray());

    try {
        fs::openFileOrThrow(dir.filePath("missing"), O_RDONLY, 0, "read");
        FAIL() << "opened a missing file";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_EQ(error.operation(), QStringLiteral("read"));
        EXPECT_EQ(error.path(), dir.filePath("missing"));
    }
}
