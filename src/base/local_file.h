#pragma once

#include "base/file_system.h"

#include <QByteArray>
#include <QString>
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

// syncfs(2) of the file system that holds a folder: every byte and name written there becomes
// durable in one call, where a file at a time would cost an fsync each (a backup of thousands of
// small saves). The folder is opened when the object is made; from then on a write-back error
// anywhere on that file system fails the next sync (the kernel reports it since Linux 5.8), so a
// sync that succeeds proves every file written there since the previous one.
class FileSystemSync {
public:
    // Opens the real folder (no link followed); throws FileSystemError.
    explicit FileSystemSync(const QString& folder);

    const QString& folder() const { return folder_; }
    // Whether the item (a link not followed) lies on the file system this syncs: a folder below
    // may be a mount point or a link to another one.
    bool covers(const QString& path) const;
    // Throws FileSystemError("save", folder).
    void sync();

private:
    QString folder_;
    UniqueFd fd_;
    dev_t device_ = 0;
};

// The process's file creation mask, read without changing it: umask(2) can only read by setting,
// which would race every thread that creates a file meanwhile.
mode_t fileCreationMask();
// The mode a new file of the user gets from open(2) with 0666: 0666 & ~umask.
mode_t userFileMode();

// A private file created beside its target (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600 unless told),
// closed and removed on every way out unless it was published into place.
class PrivateTemporaryFile {
public:
    // A file with exactly this name in the folder.
    static PrivateTemporaryFile createInFolder(const QString& folder, const QString& name,
                                               mode_t mode = 0600);
    // A hidden file ".<target name>.<random>.tmp" in the target's folder.
    static PrivateTemporaryFile createBeside(const QString& target, mode_t mode = 0600);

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
    // fsync, then close (a failed close is a write error). Publishing does this itself.
    void syncAndClose();
    // Closes without syncing (a failed close is a write error), for a caller that syncs many files
    // at once (FileSystemSync) before it names them.
    void close();
    // Gives the file to the caller, who then syncs it, names it or removes it: it is no longer
    // removed here. Answers its path.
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
    // Moves the synced file over whatever stands at the target, then syncs the folder.
    void publishReplacing(const QString& target, FolderSync folderSync = FolderSync::now);

private:
    PrivateTemporaryFile(QString path, UniqueFd fd);

    QString path_;
    UniqueFd fd_;
    bool synced_ = false;
    bool published_ = false;
};

} // namespace kestrune::fs
