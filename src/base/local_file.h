#pragma once

#include "base/file_system.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>

// The one home of low-level local file work: an owning descriptor, whole reads and writes, and a
// private temporary file beside a target that is removed on every way out unless published.
// Failures are FileSystemError naming the operation and the path.
namespace kestrune::fs {

// An open descriptor that is closed when released. Move-only.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept
        : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    bool isOpen() const { return fd_ >= 0; }
    int get() const { return fd_; }
    // Gives the descriptor up without closing it.
    int release() noexcept;
    // Closes the held descriptor (errors ignored) and takes the new one.
    void reset(int fd = -1) noexcept;
    // Closes now; the errno of a failed close, 0 on success. The descriptor is gone either way
    // (Linux never keeps it after close, even on EINTR), so a close is never retried.
    int close() noexcept;
    // Closes now; a failed close (a late write error) throws FileSystemError.
    void closeChecked(const QString& path, const char* operation = "write");

private:
    int fd_ = -1;
};

// open(2) with O_CLOEXEC added: the descriptor, or the errno of the failure.
struct OpenResult {
    UniqueFd fd;
    int error = 0;
};
OpenResult openFile(const QString& path, int flags, mode_t mode = 0);
// The same, throwing FileSystemError(operation, path) on failure.
UniqueFd openFileOrThrow(const QString& path, int flags, mode_t mode = 0, const char* operation = "open");
// Opens a regular file for reading, no final link followed. Another kind of file put at the path
// (a FIFO, a device) fails at once with EINVAL, where a plain open would wait for a FIFO's writer
// for good. The descriptor reads blocking, as any file's.
UniqueFd openRegularFileForReading(const QString& path, const char* operation = "open");

// Reads into the buffer until count bytes or the end of the file; returns the bytes read.
// Interrupted reads are resumed; a read error throws.
qint64 readFully(int fd, char* into, qint64 count, const QString& path);
// Reads until count bytes or the end of the file.
QByteArray readUpTo(int fd, qint64 count, const QString& path);
// Writes every byte; the errno of a failure, 0 on success.
int writeAllReportingError(int fd, const char* data, qint64 count) noexcept;
// Writes every byte or throws FileSystemError("write", path).
void writeAll(int fd, const char* data, qint64 count, const QString& path);

// Whether anything stands at the path, a dangling symbolic link included (lstat).
bool itemExists(const QString& path);
// Whether the open item lies on a FUSE file system (fstatfs).
bool isOnFuse(int fd) noexcept;
// Removes a file's name (unlink); the errno of a failure, 0 on success. A FUSE server takes a file
// for open until the release of its last close reaches it, after the close returned: a name dropped
// in that moment is renamed ".fuse_hidden<hex>" and kept for good. So on FUSE the regular file is
// held open while its name goes: the server then hides it at once and removes it at this release.
int removeFile(const QString& path) noexcept;
// Whether a real folder stands at the path; a symbolic link to one is not followed.
bool isRealDirectory(const QString& path);
// Creates the folder with every missing folder above it; an existing folder (or a link to one,
// where the user pointed) is fine.
void createDirectories(const QString& path);
// The path with every symbolic link of its longest existing part resolved (realpath); the missing
// rest is appended as written. Where a user moved a folder elsewhere and linked it back, this is
// the real folder.
QString resolveExistingPart(const QString& path);
// fsync of the folder that holds the path, so a rename in it survives a crash. Best effort.
void syncParentFolder(const QString& path) noexcept;
// fsync of the folder itself. Best effort.
void syncFolder(const QString& folder) noexcept;
// fsync of a file opened again without following a link; throws FileSystemError("save", path).
// A write-back error of the file not yet reported to anyone is reported here.
void syncFile(const QString& path);

// How the saves written into one file system are made durable before they are named.
enum class GroupSyncPolicy {
    // One syncfs(2) for the whole group: the kernel's own driver of a local block-device file system
    // writes back every byte and name there and flushes the device, and reports a write-back error
    // since Linux 5.8. Memory file systems (tmpfs, ramfs) count here too: nothing lies below them,
    // so the one call does all that an fsync per file would (nothing).
    oneSync,
    // An fsync(2) per file. FUSE answers syncfs without asking its server to store anything; a
    // network or stacked file system (NFS, SMB, 9p, overlay) may keep the bytes on the other side;
    // a FAT-like driver writes back without flushing the device; an older kernel reports no
    // write-back error to syncfs; and a file system not known here is taken at its worst.
    eachFile,
};
// The policy for a file system of this statfs(2) f_type, on a kernel whose syncfs does or does not
// report write-back errors.
GroupSyncPolicy groupSyncPolicy(quint32 fileSystemType, bool syncReportsWriteBackErrors);
// Whether a kernel of this release (uname -r, "6.1.0-18-amd64") reports write-back errors to
// syncfs: 5.8 and later. A release that cannot be read counts as older.
bool syncReportsWriteBackErrors(const char* kernelRelease);

// syncfs(2) of the file system that holds a folder: every byte and name written there becomes
// durable in one call, where a file at a time would cost an fsync each (a backup of thousands of
// small saves). The folder is opened when the object is made; from then on a write-back error
// anywhere on that file system fails the next sync, so a sync that succeeds proves every file
// written there since the previous one. Only where the file system's kind allows it
// (GroupSyncPolicy), and only until a sync fails: the kernel reports a write-back error once per
// descriptor, so the sync after a failed one may succeed for a file whose bytes were lost. From
// then on every file takes its own fsync, which still reports that file's error.
class FileSystemSync {
public:
    // The call that syncs the file system of a descriptor: syncfs(2), or a test's.
    using SyncCall = int (*)(int fd);

    // Opens the real folder (no link followed) and reads its file system's kind; throws
    // FileSystemError.
    explicit FileSystemSync(const QString& folder);
    // For tests: the policy and the call given.
    FileSystemSync(const QString& folder, GroupSyncPolicy policy, SyncCall syncCall);

    const QString& folder() const { return folder_; }
    GroupSyncPolicy policy() const { return policy_; }
    // Whether the item (a link not followed) lies on the file system this syncs: a folder below
    // may be a mount point or a link to another one.
    bool covers(const QString& path) const;
    // One sync of the file system where it proves the files on it durable: true when it did, and a
    // file it covers needs no sync of its own. False, without syncing, where the policy wants each
    // file synced or a sync of this object ever failed; false when this sync fails.
    bool syncGroup() noexcept;

private:
    QString folder_;
    UniqueFd fd_;
    dev_t device_ = 0;
    GroupSyncPolicy policy_ = GroupSyncPolicy::eachFile;
    SyncCall syncCall_ = nullptr;
    bool failed_ = false;
};

// A folder a long write goes into, held open so that the writer notices when the user takes it
// away: a download goes on for minutes, and one into a folder that was removed or moved meanwhile
// writes into a file nobody will ever see.
class WatchedFolder {
public:
    // Opens the folder as its path names it now (links followed, no read permission needed). A
    // folder that cannot be opened is never reported gone: the writer finds out as it did before.
    explicit WatchedFolder(const QString& folder);
    // The folder already open at `descriptor` (taken over), which its path named when it was opened.
    WatchedFolder(const QString& folder, UniqueFd descriptor);
    WatchedFolder(const WatchedFolder&) = delete;
    WatchedFolder& operator=(const WatchedFolder&) = delete;

    const QString& folder() const { return held_->folder; }
    // Whether the folder could be opened: only then can it be reported gone.
    bool isHeld() const { return held_->fd.isOpen(); }
    // The descriptor held (-1 when none).
    int descriptor() const { return held_->fd.get(); }
    // The folder held (0 when none).
    dev_t device() const { return held_->device; }
    ino_t inode() const { return held_->inode; }
    // Whether the folder was removed (no link to it left), or its path names another item or none:
    // it was moved or deleted. One system call, two where the path cannot be read; never throws.
    bool isGone() const noexcept { return held_->isGone(); }
    // Removes the entry of this name from the folder held, wherever it has been moved to. Best effort.
    void removeEntry(const QString& name) const noexcept;

    // What a look needs, shared with the watch's thread: a look under way there keeps the
    // descriptor open, so the folder's owner never waits for it to end.
    struct Held {
        QString folder;
        QByteArray encoded;
        UniqueFd fd;
        dev_t device = 0;
        ino_t inode = 0;
        bool isGone() const noexcept;
    };
    std::shared_ptr<const Held> held() const { return held_; }

private:
    std::shared_ptr<Held> held_;
};

// Tells a writer blocked in something else (a device read that takes seconds) the moment its
// WatchedFolder goes. One thread of the process serves every watch: inotify wakes it when the
// folder is moved or removed, when its name is removed or renamed in its parent, or when a folder
// above it is moved; besides, it looks every lookInterval, for what inotify never sees (a change to
// a network share made on another machine, a swapped link). The looks of all watches together are
// at most looksPerSecond: past that many, each folder waits its turn a little longer. `gone` runs
// once, on that thread, when a look finds the folder gone (WatchedFolder::isGone), or in the
// constructor when it is gone already. Never fails: without inotify there are the looks alone,
// without the thread nothing, and the writer's own looks remain. Destroying the watch ends it,
// waiting for a call of `gone` under way, never for a look. Watches of one folder share its inotify
// watches, which are kept a while after the last watch of it ended: many files written one after
// another into one folder set them up once. A watch then costs one system call (the look that
// nothing fell between its start and the notifications), the first of a folder one per folder on
// its path; none is made under the lock that starting and ending watches share.
class FolderLossWatch {
public:
    struct Options {
        std::chrono::milliseconds lookInterval;
        // False: the looks alone (what a test of them sets).
        bool notifications;
    };
    static constexpr Options defaultOptions{std::chrono::milliseconds(250), true};

    FolderLossWatch(const WatchedFolder& folder, std::function<void()> gone,
                    Options options = defaultOptions);
    FolderLossWatch(const FolderLossWatch&) = delete;
    FolderLossWatch& operator=(const FolderLossWatch&) = delete;
    ~FolderLossWatch();

    // Folders above the watched one whose moves are watched; a deeper path leaves the rest to the looks.
    static constexpr int watchedAncestors = 32;

    // The looks of all watches of the process together, at most this many a second: on FUSE or a
    // network share each is a round trip to another process. The folders due take turns by the
    // folder they lie in, so that a folder with thousands of watched folders below it is still
    // looked at as often as if it were watched alone; the thousands share what is left.
    static constexpr int looksPerSecond = 500;

    // The inotify watches the process added so far, for tests: what sharing them saves.
    static quint64 watchesAdded();
    // The looks the process made so far, for tests and benchmarks.
    static quint64 looksMade();

private:
    // 0: nothing to end.
    quint64 id_ = 0;
};

// The process's file creation mask, read without changing it: umask(2) can only read by setting,
// which would race every thread that creates a file meanwhile.
mode_t fileCreationMask();
// The mode a new file of the user gets from open(2) with 0666: 0666 & ~umask.
mode_t userFileMode();

// A private file created beside its target (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600 unless told),
// closed and removed on every way out unless it was published into place. Its folder is held open
// from its creation: it is removed, reopened and named in place through that folder, wherever
// the folder was moved meanwhile (publishing to a path goes by path).
class PrivateTemporaryFile {
public:
    // A file with exactly this name in the folder.
    static PrivateTemporaryFile createInFolder(const QString& folder, const QString& name,
                                               mode_t mode = 0600);
    // A hidden file ".<target name>.<12 lower-case hexadecimal digits>.tmp" in the target's folder,
    // locked (flock) for as long as this object holds it, published or not: a start that removes
    // what a killed writer left (removeAbandonedTemporariesBeside) never takes it.
    static PrivateTemporaryFile createBeside(const QString& target, mode_t mode = 0600);
    // The same two through the descriptor of a folder held open (HeldFolder), whose path is
    // `folderPath`: the file is made in that very folder, wherever it is now.
    static PrivateTemporaryFile createAt(int folder, const QString& folderPath, const QString& name,
                                         mode_t mode = 0600);
    static PrivateTemporaryFile createBesideAt(int folder, const QString& folderPath,
                                               const QString& targetName, mode_t mode = 0600);

    PrivateTemporaryFile(PrivateTemporaryFile&& other) noexcept;
    PrivateTemporaryFile& operator=(PrivateTemporaryFile&&) = delete;
    PrivateTemporaryFile(const PrivateTemporaryFile&) = delete;
    PrivateTemporaryFile& operator=(const PrivateTemporaryFile&) = delete;
    ~PrivateTemporaryFile();

    const QString& path() const { return path_; }
    int descriptor() const { return fd_.get(); }
    bool isPublished() const { return published_; }

    void write(const char* data, qint64 count);
    void write(const QByteArray& bytes) { write(bytes.constData(), bytes.size()); }
    // The size of the file as written, read from its open descriptor (before a close): what any
    // other process does to its name meanwhile changes nothing. Throws FileSystemError("save").
    quint64 writtenSize() const;
    // The file as it stands now, read from its open descriptor. Throws FileSystemError("save").
    struct stat status() const;
    // fsync, the file left open (a write-back error is a failure to save).
    void sync();
    // fsync unless done, then close (a failed close is a write error). Publishing to a path does
    // this itself.
    void syncAndClose();
    // Closes without syncing (a failed close is a write error), for a caller that syncs many files
    // at once (FileSystemSync) before it names them.
    void close();
    // Gives the file to the caller, who then syncs it, names it or removes it: it is no longer
    // removed (nor locked) here. Answers its path.
    const QString& keep();
    // Sets the permission bits, e.g. the user's mode for a file about to be published. After the
    // close the file is reopened without following a link, so a swapped name is never changed.
    void setPermissions(mode_t mode);
    // Whether publishing syncs the folder. `later`: the caller syncs it before it records the file
    // anywhere (a crash before then may lose the new name, never the bytes under it).
    enum class FolderSync { now, later };
    // Moves the synced file into place without replacing anything (EEXIST when taken), then syncs
    // the folder. On failure the temporary file is still removed by the destructor.
    void publishWithoutReplacing(const QString& target, FolderSync folderSync = FolderSync::now);
    // Moves the synced file over whatever stands at the target, then syncs the folder. On FUSE
    // the regular file replaced is held open meanwhile (see removeFile).
    void publishReplacing(const QString& target, FolderSync folderSync = FolderSync::now);
    // Names the file `name` in the folder it was made in, wherever that folder is now: synced
    // first, then moved there without replacing anything (EEXIST when taken) or over whatever stands
    // there, then the folder synced unless `later`. The file stays open, so that what stands under
    // the name can be checked through it; close() closes it.
    enum class Replacing { nothing, anything };
    void publishAs(const QString& name, Replacing replacing, FolderSync folderSync = FolderSync::now);

private:
    PrivateTemporaryFile(QString path, UniqueFd fd, UniqueFd folder, QByteArray name);

    QString path_;
    UniqueFd fd_;
    // The folder it was made in, and its name there.
    UniqueFd folder_;
    QByteArray name_;
    // A second descriptor of the same open file, kept after fd_ was closed and until the file was
    // named or removed: it holds the lock of a file made beside its target, and on FUSE it keeps
    // the file open while a failure drops its name (see removeFile).
    UniqueFd held_;
    bool onFuse_ = false;
    bool synced_ = false;
    bool published_ = false;
};

// Whether the name is one createBeside gives a temporary beside a target of this name.
bool isTemporaryBeside(const QString& name, const QString& targetName);
// Removes the temporaries createBeside made beside the target that no writer holds any more (what a
// killed process left): regular files of exactly those names, no link followed, each removed only
// while this call holds its lock, so a temporary that a running process is writing stays. A file
// system without locks keeps them all, as their writers cannot be told. Never throws; answers the
// paths removed.
QStringList removeAbandonedTemporariesBeside(const QString& target);

} // namespace kestrune::fs
