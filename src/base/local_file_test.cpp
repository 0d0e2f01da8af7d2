#include "base/file_system.h"
#include "base/local_file.h"
#include "testing/fuse2fs_mount.h"
#include "testing/scoped_umask.h"
#include "testing/test_waits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// The link count the server itself gives: the kernel's copy does not see a hidden name go.
nlink_t serverLinkCount(const QString& path) {
    struct statx named {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC,
                STATX_NLINK, &named) != 0)
        return 0;
    return named.stx_nlink;
}

// Until the server gives the file that many links: a name it hides goes with the last release of
// the file, a moment after the close (or the naming) that let go of it.
void waitForLinkCount(const QString& path, nlink_t links) {
    const kestrune::testing::WaitingFor waiting("the hidden name to go");
    for (int look = 0; look < 20'000 && serverLinkCount(path) != links; ++look)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
    EXPECT_EQ(folderSync.syncGroup(), folderSync.policy() == fs::GroupSyncPolicy::oneSync);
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

// A file for reading is a regular one: a FIFO put at the path would hold a plain open until some
// writer came, and nothing (a Cancel, a quit) could end that wait.
TEST(LocalFile, AFileForReadingIsRegularAndAFifoAtItsPathFailsAtOnce) {
    QTemporaryDir dir;
    const QString regular = dir.filePath("data");
    {
        QFile file(regular);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("bytes");
    }
    const QString fifo = dir.filePath("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(regular, dir.filePath("link")));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));

    const fs::UniqueFd fd = fs::openRegularFileForReading(regular);
    EXPECT_EQ(fs::readUpTo(fd.get(), 100, regular), QByteArray("bytes"));
    EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0) << "reads as any file";

    const struct {
        const char* name;
        int code;
    } refused[] = {{"pipe", EINVAL}, {"folder", EINVAL}, {"link", ELOOP}, {"missing", ENOENT}};
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(QString::fromLatin1(row.name));
        // Run aside: were the open to wait for a writer, the test ends it by opening the other end.
        auto opening = std::async(std::launch::async, [path]() -> int {
            try {
                fs::openRegularFileForReading(path);
                return 0;
            } catch (const FileSystemError& error) {
                EXPECT_EQ(error.operation(), QStringLiteral("open"));
                EXPECT_EQ(error.path(), path);
                return error.code();
            }
        });
        const kestrune::testing::WaitingFor waiting("the open of a special file");
        if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the open waited for a writer";
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
        }
        EXPECT_EQ(opening.get(), row.code);
    }
}

TEST(GroupSyncPolicy, OneSyncOnlyWhereTheKernelsDriverFlushesTheStorageAndReportsErrors) {
    using Policy = fs::GroupSyncPolicy;
    struct Case {
        const char* kind;
        quint32 type;
        Policy policy;
    };
    const Case cases[] = {
        {"ext2, ext3, ext4", 0xEF53, Policy::oneSync},
        {"xfs", 0x58465342, Policy::oneSync},
        {"btrfs", 0x9123683E, Policy::oneSync},
        {"f2fs", 0xF2F52010, Policy::oneSync},
        {"jfs", 0x3153464A, Policy::oneSync},
        {"reiserfs", 0x52654973, Policy::oneSync},
        {"tmpfs", 0x01021994, Policy::oneSync},
        {"ramfs", 0x858458F6, Policy::oneSync},
        {"fuse (sshfs, rclone, fuse2fs, ntfs-3g...)", 0x65735546, Policy::eachFile},
        {"nfs", 0x6969, Policy::eachFile},
        {"cifs", 0xFF534D42, Policy::eachFile},
        {"smb2", 0xFE534D42, Policy::eachFile},
        {"smb", 0x517B, Policy::eachFile},
        {"9p", 0x01021997, Policy::eachFile},
        {"overlay", 0x794C7630, Policy::eachFile},
        {"ecryptfs", 0xF15F, Policy::eachFile},
        {"vfat", 0x4D44, Policy::eachFile},
        {"exfat", 0x2011BAB0, Policy::eachFile},
        {"ntfs3", 0x7366746E, Policy::eachFile},
        {"unknown", 0x12345678, Policy::eachFile},
        {"none", 0, Policy::eachFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(fs::groupSyncPolicy(c.type, true), c.policy);
        EXPECT_EQ(fs::groupSyncPolicy(c.type, false), Policy::eachFile) << "a kernel before 5.8";
    }

    struct Release {
        const char* release;
        bool reports;
    };
    const Release releases[] = {
        {"6.1.0-18-amd64", true},
        {"5.8.0", true},
        {"5.15.0-91-generic", true},
        {"10.0", true},
        {"5.7.19", false},
        {"5.4.0-42", false},
        {"4.19.0-6-amd64", false},
        {"5", false},
        {"", false},
        {"x.y", false},
        {nullptr, false},
    };
    for (const Release& r : releases) {
        SCOPED_TRACE(r.release ? r.release : "(none)");
        EXPECT_EQ(fs::syncReportsWriteBackErrors(r.release), r.reports);
    }
}

namespace {

int syncCalls = 0;
int failingSync(int) {
    ++syncCalls;
    errno = EIO;
    return -1;
}
int succeedingSync(int) {
    ++syncCalls;
    return 0;
}

} // namespace

TEST(FileSystemSync, AFailedSyncLeavesEveryLaterFileToItsOwnSyncAndEachFileNeverSyncsTheGroup) {
    QTemporaryDir dir;
    syncCalls = 0;
    fs::FileSystemSync trusted(dir.path(), fs::GroupSyncPolicy::oneSync, succeedingSync);
    EXPECT_TRUE(trusted.syncGroup());
    EXPECT_TRUE(trusted.syncGroup());
    EXPECT_EQ(syncCalls, 2);

    // The error is reported to one sync only: the next one would succeed for a file that failed.
    syncCalls = 0;
    fs::FileSystemSync failing(dir.path(), fs::GroupSyncPolicy::oneSync, failingSync);
    EXPECT_FALSE(failing.syncGroup());
    EXPECT_FALSE(failing.syncGroup());
    EXPECT_EQ(syncCalls, 1) << "no sync after a failed one proves anything";

    syncCalls = 0;
    fs::FileSystemSync eachFile(dir.path(), fs::GroupSyncPolicy::eachFile, succeedingSync);
    EXPECT_FALSE(eachFile.syncGroup());
    EXPECT_EQ(syncCalls, 0);
}

TEST(PrivateTemporaryFile, AStartRemovesWhatKilledWritersLeftAndNothingElse) {
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString target = dir.filePath("history.json");
    const auto make = [&](const char* name) {
        QFile file(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("half a store");
    };
    // What a kill leaves: a file of exactly that name, its writer and its lock gone.
    make(".history.json.0123456789ab.tmp");
    make(".history.json.ffffffffffff.tmp");
    // Look-alikes that are not this store's temporaries.
    const QStringList kept = {
        "history.json",
        ".history.json.0123456789AB.tmp",
        ".history.json.0123456789a.tmp",
        ".history.json.0123456789abc.tmp",
        ".history.json.0123456789ag.tmp",
        "history.json.0123456789ab.tmp",
        ".history.json.0123456789ab.tmp.bak",
        ".history.json.0123456789ab.TMP",
        ".history.json..0123456789ab.tmp",
        ".transfer-journal.json.0123456789ab.tmp",
    };
    for (const QString& name : kept)
        make(name.toUtf8().constData());
    // Not regular files: never removed, never followed.
    ASSERT_TRUE(QDir(dir.path()).mkdir(".history.json.aaaaaaaaaaaa.tmp"));
    const QString outside = elsewhere.filePath("outside");
    {
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(outside, dir.filePath(".history.json.bbbbbbbbbbbb.tmp")));
    // A temporary that another running process holds (its lock, on an open file of its own).
    make(".history.json.cccccccccccc.tmp");
    const fs::UniqueFd otherWriter(
        ::open(QFile::encodeName(dir.filePath(".history.json.cccccccccccc.tmp")).constData(), O_RDONLY));
    ASSERT_EQ(::flock(otherWriter.get(), LOCK_EX | LOCK_NB), 0);
    // This process's own writes, one being written and one synced and closed but not yet named.
    auto writing = fs::PrivateTemporaryFile::createBeside(target);
    writing.write(QByteArrayLiteral("being written"));
    auto closed = fs::PrivateTemporaryFile::createBeside(target);
    closed.write(QByteArrayLiteral("about to be named"));
    closed.syncAndClose();
    EXPECT_TRUE(fs::isTemporaryBeside(QFileInfo(writing.path()).fileName(), QStringLiteral("history.json")));

    QStringList removed = fs::removeAbandonedTemporariesBeside(target);
    removed.sort();
    EXPECT_EQ(removed, (QStringList{dir.filePath(".history.json.0123456789ab.tmp"),
                                    dir.filePath(".history.json.ffffffffffff.tmp")}));
    QStringList expected = kept;
    expected << ".history.json.aaaaaaaaaaaa.tmp"
             << ".history.json.bbbbbbbbbbbb.tmp"
             << ".history.json.cccccccccccc.tmp" << QFileInfo(writing.path()).fileName()
             << QFileInfo(closed.path()).fileName();
    expected.sort();
    QStringList present = entriesOf(dir.path());
    present.sort();
    EXPECT_EQ(present.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
    EXPECT_TRUE(QFileInfo::exists(outside));

    // The writers finish as if nothing had happened; once a writer lets its file go without naming
    // it, as a kill does, the file is a leftover.
    closed.publishReplacing(target);
    EXPECT_EQ(contentsOf(target), QByteArrayLiteral("about to be named"));
    const QString abandoned = writing.keep();
    EXPECT_EQ(fs::removeAbandonedTemporariesBeside(target), QStringList{abandoned});
    EXPECT_EQ(fs::removeAbandonedTemporariesBeside(dir.filePath("missing/history.json")), QStringList{});
}

namespace {

// Where a FUSE image goes: in memory where there is such a folder, so that every sync of the
// server costs little.
QString fuseImageFolderTemplate() {
    const QString memory = QStringLiteral("/dev/shm");
    return QFileInfo(memory).isDir() && QFileInfo(memory).isWritable()
               ? memory + QStringLiteral("/kestrune-fuse-XXXXXX")
               : QDir::tempPath() + QStringLiteral("/kestrune-fuse-XXXXXX");
}

} // namespace

// A FUSE server (libfuse) takes a file for open until the release of its last close reaches it,
// after close() returned; a name dropped meanwhile is kept as ".fuse_hidden<hex>" for good. Each way
// this code gives, replaces or drops a name right after a close leaves nothing of the kind, with the
// refused flag tried once for the folder. A save is named by a hard link, which never replaces, and
// is left with that one name.
TEST(LocalFileOnFuse, NamesGivenReplacedOrDroppedJustAfterACloseLeaveNothingHidden) {
    QTemporaryDir scratch(fuseImageFolderTemplate());
    ASSERT_TRUE(scratch.isValid());
    kestrune::testing::Fuse2fsMount fuse(scratch.path());
    if (!fuse.skipReason().isEmpty())
        GTEST_SKIP() << fuse.skipReason().toStdString();
    const QString folder = fuse.mountPoint() + QStringLiteral("/saves");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString manifest = folder + QStringLiteral("/manifest.json");
    fs::writeFileAtomically(manifest, "0");
    const quint64 refusals = fs::renameNoReplaceRefusals();
    constexpr int rounds = 150;
    QStringList expected{QStringLiteral("manifest.json")};
    for (int round = 0; round < rounds; ++round) {
        const QString number = QString::number(round);
        // A temporary given up after its close (a failed download), and a file removed after one.
        {
            auto failed =
                fs::PrivateTemporaryFile::createInFolder(folder, QStringLiteral(".failed-") + number);
            failed.write(QByteArrayLiteral("half"));
            failed.close();
        }
        const QString closed = folder + QStringLiteral("/.closed-") + number;
        {
            QFile file(closed);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("closed");
        }
        ASSERT_EQ(fs::removeFile(closed), 0);
        // A store's file read, then replaced.
        ASSERT_EQ(contentsOf(manifest), QByteArray::number(round));
        fs::writeFileAtomically(manifest, QByteArray::number(round + 1));
        // A copy published without replacing while its writer still holds it (its lock).
        const QString copy = folder + QStringLiteral("/copy-") + number;
        auto copied = fs::PrivateTemporaryFile::createBeside(copy);
        copied.write(number.toUtf8());
        copied.publishWithoutReplacing(copy);
        expected.append(QStringLiteral("copy-") + number);
        // A save: staged, closed, then named.
        auto staged = fs::PrivateTemporaryFile::createInFolder(folder, QStringLiteral(".staged-") + number);
        staged.write(number.toUtf8());
        staged.close();
        fs::renameNoReplace(staged.keep(), folder + QStringLiteral("/save-") + number);
        expected.append(QStringLiteral("save-") + number);
        // Its old name goes with the release of the naming's hold, a moment after it.
        waitForLinkCount(folder + QStringLiteral("/save-") + number, 1);
        EXPECT_EQ(serverLinkCount(folder + QStringLiteral("/save-") + number), 1u) << round;
    }
    expected.sort();
    QStringList present;
    {
        // The last copy's old name goes with the release of its writer's close, a moment after it.
        const kestrune::testing::WaitingFor waiting("the last hidden name to go");
        for (int look = 0; look < 2000 && present != expected; ++look) {
            if (look > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            present = entriesOf(folder);
            present.sort();
        }
    }
    EXPECT_EQ(present, expected) << present.filter(QStringLiteral(".fuse_hidden")).size() << " hidden";
    EXPECT_EQ(fs::renameNoReplaceRefusals() - refusals, 1u) << "the folder is refused once";

    const QString log = fuse.unmountAndReadLog();
    static const QRegularExpression linked(QStringLiteral("^link /"), QRegularExpression::MultilineOption);
    EXPECT_EQ(log.count(linked), 2 * rounds) << "each save and copy is named by a link";
}

namespace {

// Another program that holds a file open until it is let go (an indexer, a virus scanner).
class HeldByAnotherProgram {
public:
    explicit HeldByAnotherProgram(const QString& path) {
        holder_.start(
            QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("exec 3<\"$0\" && echo held && read line"), path});
        const kestrune::testing::WaitingFor waiting("another program to open the file");
        while (holder_.state() != QProcess::NotRunning && !holder_.canReadLine())
            holder_.waitForReadyRead(-1);
        held_ = holder_.readLine().trimmed() == "held";
    }
    ~HeldByAnotherProgram() { letGo(); }
    bool held() const { return held_; }
    void letGo() {
        if (holder_.state() == QProcess::NotRunning)
            return;
        holder_.closeWriteChannel();
        const kestrune::testing::WaitingFor waiting("the other program to let go of the file");
        holder_.waitForFinished(-1);
    }

private:
    QProcess holder_;
    bool held_ = false;
};

} // namespace

// A save named on FUSE while another program holds it open (an indexer, a scanner) or has given it a
// second name (a backup tool's hard link): it takes its name with its bytes at once and its staged
// name is gone. The name the server hides meanwhile goes once that program lets go; a link of that
// program stays. The naming waits for neither (the seconds are printed: once each took 2 s).
TEST(LocalFileOnFuse, ASaveNamedWhileAnotherProgramHoldsOrLinksItTakesItsNameAtOnce) {
    QTemporaryDir scratch(fuseImageFolderTemplate());
    ASSERT_TRUE(scratch.isValid());
    kestrune::testing::Fuse2fsMount fuse(scratch.path());
    if (!fuse.skipReason().isEmpty())
        GTEST_SKIP() << fuse.skipReason().toStdString();
    const QString folder = fuse.mountPoint() + QStringLiteral("/saves");
    const QString side = fuse.mountPoint() + QStringLiteral("/snapshot");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().mkpath(side));
    enum class Other { none, holds, links };
    const struct {
        const char* name;
        Other other;
    } cases[] = {
        {"alone", Other::none},
        {"held open by another program", Other::holds},
        {"given a second name by another program", Other::links},
    };
    constexpr int rounds = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double naming = 0;
        for (int round = 0; round < rounds; ++round) {
            const QString name = QStringLiteral("save-%1-%2").arg(int(c.other)).arg(round);
            const QByteArray bytes = name.toUtf8();
            auto staged = fs::PrivateTemporaryFile::createInFolder(folder, QStringLiteral(".staged-") + name);
            staged.write(bytes);
            staged.close();
            const QString stagedPath = staged.keep();
            std::optional<HeldByAnotherProgram> holder;
            if (c.other == Other::holds) {
                holder.emplace(stagedPath);
                ASSERT_TRUE(holder->held());
            }
            if (c.other == Other::links) {
                ASSERT_EQ(::link(QFile::encodeName(stagedPath).constData(),
                                 QFile::encodeName(side + u'/' + name).constData()),
                          0);
            }
            const QString target = folder + u'/' + name;
            const auto started = std::chrono::steady_clock::now();
            fs::renameNoReplace(stagedPath, target);
            naming += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            EXPECT_EQ(contentsOf(target), bytes);
            EXPECT_FALSE(fs::itemExists(stagedPath)) << "the staged name stays";
            if (holder)
                holder->letGo();
            const nlink_t links = c.other == Other::links ? 2 : 1;
            waitForLinkCount(target, links);
            EXPECT_EQ(serverLinkCount(target), links);
        }
        std::printf("%s: %d namings in %.3f s\n", c.name, rounds, naming);
    }
    QStringList hidden = entriesOf(folder).filter(QStringLiteral(".fuse_hidden"));
    EXPECT_TRUE(hidden.isEmpty()) << hidden.join(u' ').toStdString();
}
