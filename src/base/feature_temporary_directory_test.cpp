#include "base/feature_temporary_directory.h"
#include "base/file_system.h"
#include "base/temporary_file_lease.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;

namespace {

mode_t modeOf(const QString& path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

nlink_t linksOf(const QString& path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_nlink;
}

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets the modification time to a whole second, not following a link.
void setModified(const QString& path, const QDateTime& when) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(when.toSecsSinceEpoch()), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class TemporaryFolders : public ::testing::Test {
protected:
    QString root() const { return scratch.filePath(QStringLiteral("cache/tmp")); }
    QString feature(const char* name) const { return QDir(root()).filePath(QString::fromUtf8(name)); }

    QTemporaryDir scratch;
};

TEST_F(TemporaryFolders, AFeatureFolderIsFreshAndPrivateAtEveryLevel) {
    const QUuid id = QUuid::createUuid();
    const QString folder = featureTemporaryDirectory(root(), QStringLiteral("Quick Look"), id);
    EXPECT_EQ(folder, feature("Quick Look") + QLatin1Char('/') + id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_TRUE(QDir(folder).isEmpty());
    for (const QString& level : {root(), feature("Quick Look"), folder})
        EXPECT_EQ(modeOf(level), 0700u) << level.toStdString();
    EXPECT_THROW(featureTemporaryDirectory(root(), QStringLiteral("Quick Look"), id), FileSystemError)
        << "never an existing folder";

    // A feature folder that is a link (to somewhere else) is not used.
    const QString elsewhere = scratch.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, feature("Finder Drag")));
    EXPECT_THROW(featureTemporaryDirectory(root(), QStringLiteral("Finder Drag")), FileSystemError);
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

TEST_F(TemporaryFolders, ALeaseOfAFileIsALinkInAPrivateFolderRemovedOnRelease) {
    const QString source = scratch.filePath(QStringLiteral("shot.png"));
    write(source, "pixels");
    std::shared_ptr<ManagedTemporaryFileLease> lease =
        ManagedTemporaryFileLease::copying(source, QStringLiteral("Sharing"), root());
    const QString directory = lease->directory();
    EXPECT_EQ(QFileInfo(directory).path(), feature("Sharing"));
    EXPECT_EQ(lease->path(), directory + QStringLiteral("/shot.png"));
    EXPECT_EQ(read(lease->path()), "pixels");
    EXPECT_EQ(modeOf(directory), 0700u);
    EXPECT_EQ(linksOf(source), 2u) << "the same volume shares the bytes";

    // A second lease of the same file is independent of the first.
    std::shared_ptr<ManagedTemporaryFileLease> second =
        ManagedTemporaryFileLease::copying(source, QStringLiteral("Sharing"), root());
    EXPECT_NE(second->directory(), directory);
    std::shared_ptr<ManagedTemporaryFileLease> holder = lease;
    lease.reset();
    EXPECT_TRUE(QFileInfo::exists(directory)) << "another holder keeps it";
    holder.reset();
    EXPECT_FALSE(QFileInfo::exists(directory));
    EXPECT_TRUE(QFileInfo::exists(second->path()));
    EXPECT_EQ(read(source), "pixels") << "the source stays";
}

TEST_F(TemporaryFolders, OnlyARegularFileIsLeased) {
    const QString folder = scratch.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString target = scratch.filePath(QStringLiteral("real.txt"));
    write(target, "x");
    const QString link = scratch.filePath(QStringLiteral("link.txt"));
    ASSERT_TRUE(QFile::link(target, link));
    const struct {
        QString source;
        int code;
    } cases[] = {{folder, EISDIR},
                 {link, ELOOP},
                 {QStringLiteral("/dev/null"), EINVAL},
                 {scratch.filePath(QStringLiteral("missing")), ENOENT}};
    for (const auto& each : cases) {
        try {
            ManagedTemporaryFileLease::copying(each.source, QStringLiteral("Sharing"), root());
            ADD_FAILURE() << "leased " << each.source.toStdString();
        } catch (const FileSystemError& error) {
            EXPECT_EQ(error.code(), each.code) << each.source.toStdString();
        }
    }
    EXPECT_FALSE(QFileInfo::exists(feature("Sharing"))) << "no folder is made for a refusal";
}

TEST_F(TemporaryFolders, ALeaseOfBytesIsNamedByTheLastComponentOfTheName) {
    const struct {
        const char* name;
        const char* file;
    } cases[] = {{"shot.png", "shot.png"},
                 {"a/b/shot.png", "shot.png"},
                 {"a/b/", "attachment"},
                 {"", "attachment"},
                 {"..", "attachment"}};
    for (const auto& each : cases) {
        const auto lease = ManagedTemporaryFileLease::fromData("bytes", QString::fromUtf8(each.name),
                                                               QStringLiteral("Feedback"), root());
        EXPECT_EQ(QFileInfo(lease->path()).fileName(), QString::fromUtf8(each.file)) << each.name;
        EXPECT_EQ(QFileInfo(lease->path()).path(), lease->directory());
        EXPECT_EQ(read(lease->path()), "bytes");
    }
    EXPECT_TRUE(QDir(feature("Feedback")).isEmpty()) << "every lease went with its last holder";
}

TEST_F(TemporaryFolders, ReleasingALeaseWhoseFolderIsGoneOrOwningAFolderIsHarmless) {
    const QString directory = featureTemporaryDirectory(root(), QStringLiteral("Finder Drag"));
    const QString item = QDir(directory).filePath(QStringLiteral("Saves"));
    ASSERT_TRUE(QDir().mkpath(item + QStringLiteral("/deep")));
    auto owned = ManagedTemporaryFileLease::owning(item, directory);
    EXPECT_EQ(owned->path(), item);
    owned.reset();
    EXPECT_FALSE(QFileInfo::exists(directory));

    auto lease =
        ManagedTemporaryFileLease::fromData("x", QStringLiteral("a"), QStringLiteral("Sharing"), root());
    removeTemporaryTree(lease->directory());
    lease.reset();
}

TEST_F(TemporaryFolders, TheSweepRemovesOnlyOldPerUseFoldersOfOurOwn) {
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    const QString old = featureTemporaryDirectory(root(), QStringLiteral("Quick Look"));
    write(old + QStringLiteral("/clip.mp4"), "old");
    const QString borderline = featureTemporaryDirectory(root(), QStringLiteral("Quick Look"));
    const QString young = featureTemporaryDirectory(root(), QStringLiteral("Sharing"));
    const QString hidden = feature("Quick Look") + QStringLiteral("/.hidden");
    ASSERT_TRUE(QDir().mkpath(hidden));
    const QString plain = feature("Quick Look") + QStringLiteral("/note.txt");
    write(plain, "keep");
    const QString hiddenFeature = root() + QStringLiteral("/.elsewhere");
    ASSERT_TRUE(QDir().mkpath(hiddenFeature + QStringLiteral("/A")));

    // Links planted to a folder outside, whose own sub-folder is old.
    const QString outside = scratch.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/precious")));
    setModified(outside + QStringLiteral("/precious"), now.addSecs(-200'000));
    ASSERT_TRUE(QFile::link(outside, feature("Planted")));
    ASSERT_TRUE(QFile::link(outside, feature("Quick Look") + QStringLiteral("/linked-use")));

    // A folder of another user (where this test may hand one over) is not ours to remove.
    const QString foreign = featureTemporaryDirectory(root(), QStringLiteral("Quick Look"));
    const bool handedOver = ::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0;
    setModified(foreign, now.addSecs(-200'000));

    setModified(old, now.addSecs(-86'401));
    setModified(borderline, now.addSecs(-86'400));
    setModified(young, now.addSecs(-10));
    for (const QString& path : {hidden, plain, hiddenFeature + QStringLiteral("/A")})
        setModified(path, now.addSecs(-1'000'000));
    setModified(feature("Quick Look"), now.addSecs(-1'000'000));

    removeStaleFeatureTemporaryDirectories(root(), now);

    EXPECT_FALSE(QFileInfo::exists(old));
    for (const QString& kept : {borderline, young, hidden, plain, hiddenFeature + QStringLiteral("/A"),
                                outside + QStringLiteral("/precious"), feature("Quick Look")})
        EXPECT_TRUE(QFileInfo::exists(kept)) << kept.toStdString();
    EXPECT_TRUE(QFileInfo(feature("Quick Look") + QStringLiteral("/linked-use")).isSymLink())
        << "a link is neither followed nor removed";
    if (handedOver) {
        EXPECT_TRUE(QFileInfo::exists(foreign)) << "another user's folder stays";
    }
}

TEST_F(TemporaryFolders, TheSweepLeavesAFolderAnotherProcessHoldsAndAMissingRootAlone) {
    removeStaleFeatureTemporaryDirectories(scratch.filePath(QStringLiteral("missing")),
                                           QDateTime::currentDateTime());

    const QString held = featureTemporaryDirectory(root(), QStringLiteral("Finder Bridge"));
    // A hold is a shared lock on its own open folder, as a staged export of another run keeps it.
    const int fd = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    removeStaleFeatureTemporaryDirectories(root(), QDateTime::currentDateTime().addDays(3));
    EXPECT_TRUE(QFileInfo::exists(held));
    ::close(fd);
    removeStaleFeatureTemporaryDirectories(root(), QDateTime::currentDateTime().addDays(3));
    EXPECT_FALSE(QFileInfo::exists(held)) << "once nobody holds it, its age decides";
}

QString freshName(const char* prefix) {
    return QString::fromUtf8(prefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

TEST_F(TemporaryFolders, AClaimIsALockedHiddenMarkThatGoesWithIt) {
    QString mark;
    {
        const TemporaryRootClaim claim(root());
        ASSERT_TRUE(claim.isHeld());
        mark = QDir(root()).filePath(QString::fromLatin1(claim.name()));
        EXPECT_TRUE(claim.name().startsWith(".kestrune-run-"));
        EXPECT_EQ(modeOf(mark), 0600u);
        const int other = ::open(QFile::encodeName(mark).constData(), O_RDONLY);
        ASSERT_GE(other, 0);
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "held while the run lives";
        ::close(other);
    }
    EXPECT_FALSE(QFileInfo::exists(mark));
    EXPECT_FALSE(TemporaryRootClaim(QStringLiteral("relative/tmp")).isHeld());
}

TEST_F(TemporaryFolders, TheSweepTakesWhatEndedRunsLeftAtEveryLevelAndNothingOfALiveRun) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(QDir().mkpath(root()));
    // A run that was killed: its mark is no longer locked, and its folders are a few seconds old.
    const QString deadMark = QDir(root()).filePath(freshName(".kestrune-run-"));
    write(deadMark, "");
    QStringList left;
    for (const char* prefix : {"kestrune-translation-", "kestrune-managed-", "kestrune-managed-source-"}) {
        const QString folder = QDir(root()).filePath(freshName(prefix));
        ASSERT_TRUE(QDir().mkpath(folder));
        write(folder + QStringLiteral("/remote"), "copy of a device file");
        left.append(folder);
    }
    left.append(featureTemporaryDirectory(root(), QStringLiteral("Quick Look")));
    left.append(featureTemporaryDirectory(root(), QStringLiteral("Finder Drag")));
    for (const QString& folder : left)
        setModified(folder, now.addSecs(-5));

    // What stays whatever its age: hidden entries, plain files and links with such names, and a
    // folder whose name ends in no UUID (a feature folder, itself never removed).
    const QString hidden = QDir(root()).filePath(freshName(".kestrune-translation-"));
    ASSERT_TRUE(QDir().mkpath(hidden));
    const QString file = QDir(root()).filePath(freshName("kestrune-translation-"));
    write(file, "a file");
    const QString outside = scratch.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/precious")));
    const QString link = QDir(root()).filePath(freshName("kestrune-managed-"));
    ASSERT_TRUE(QFile::link(outside, link));
    for (const QString& path : {hidden, file, outside + QStringLiteral("/precious")})
        setModified(path, now.addSecs(-1'000'000));

    // Another run that is still alive began, then made its folders. File times tick coarsely: a
    // folder made a moment before a run began may carry the very time of that run's mark, and the
    // sweep rightly keeps it then (the run could have made it). So the times are set apart here, in
    // the order the runs made them: the live run's mark, its folders, then this run's mark (now).
    auto live = std::make_unique<TemporaryRootClaim>(root());
    ASSERT_TRUE(live->isHeld());
    const QString liveOnes[] = {QDir(root()).filePath(freshName("kestrune-translation-")),
                                featureTemporaryDirectory(root(), QStringLiteral("Quick Look"))};
    ASSERT_TRUE(QDir().mkpath(liveOnes[0]));
    setModified(QDir(root()).filePath(QString::fromLatin1(live->name())), now.addSecs(-4));
    for (const QString& folder : liveOnes)
        setModified(folder, now.addSecs(-3));
    const TemporaryRootClaim claim(root());
    ASSERT_TRUE(claim.isHeld());

    removeStaleFeatureTemporaryDirectories(root(), now, &claim);

    for (const QString& gone : left)
        EXPECT_FALSE(QFileInfo::exists(gone)) << gone.toStdString();
    EXPECT_FALSE(QFileInfo::exists(deadMark)) << "the mark of a run that ended goes too";
    for (const QString& kept : {hidden, file, outside + QStringLiteral("/precious"), liveOnes[0], liveOnes[1],
                                feature("Quick Look"), feature("Finder Drag")})
        EXPECT_TRUE(QFileInfo::exists(kept)) << kept.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());

    // Once that run ended too, the next start takes its folders.
    live.reset();
    const TemporaryRootClaim next(root());
    removeStaleFeatureTemporaryDirectories(root(), now, &next);
    for (const QString& gone : liveOnes)
        EXPECT_FALSE(QFileInfo::exists(gone)) << gone.toStdString();

    // Without a claim only the age counts.
    const QString young = QDir(root()).filePath(freshName("kestrune-managed-"));
    ASSERT_TRUE(QDir().mkpath(young));
    removeStaleFeatureTemporaryDirectories(root(), now);
    EXPECT_TRUE(QFileInfo::exists(young));
    removeStaleFeatureTemporaryDirectories(root(), now.addDays(2));
    EXPECT_FALSE(QFileInfo::exists(young));
}

} // namespace
