#include "base/local_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>

using namespace kestrune;

namespace {

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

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
