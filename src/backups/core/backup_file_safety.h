#pragma once

#include <QString>
#include <functional>
#include <stop_token>
#include <sys/stat.h>

// Trusted reads of local save-backup files: no symbolic link on the way, a file identity that
// stays put for the whole read, and paths that stay inside the backup folder. Nothing here writes.
// Failures are SaveBackupIntegrityError; paths in them are the file-system paths given.
namespace kestrune::SaveBackupManifestStore {

// A local file's identity at one moment: type bits, size, the 64-bit device number and inode, and
// the modification and change times to the nanosecond. The change time is the kernel's own: any
// write, chmod or link moves it, and no program can set it back, as one can the modification time
// (`touch -r`, `cp -p`), so a file rewritten in place with bytes of the same size is told apart.
// Kept in memory only, never stored.
struct FileStamp {
    quint16 fileType = 0; // st_mode & S_IFMT
    qint64 size = 0;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 modificationSeconds = 0;
    qint64 modificationNanoseconds = 0;
    qint64 changeSeconds = 0;
    qint64 changeNanoseconds = 0;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct StableDigest {
    quint64 bytes = 0;
    QString sha256; // 64 lower-case hexadecimal digits

    friend bool operator==(const StableDigest&, const StableDigest&) = default;
};

// Examines the path itself and every folder above it up to, not including, "/", nearest first,
// without following links; missing components are skipped. Throws symlink with the first link.
// A relative path is taken from the current folder.
void rejectSymlinkAncestors(const QString& path);

// lstat of the path. Throws unsupportedEntry(path) when nothing can be examined there. With
// requireRegular, a symbolic link throws symlink(path) and any other non-regular entry
// unsupportedEntry(path).
FileStamp fileStamp(const QString& path, bool requireRegular);

// The stamp of what a stat call answered.
FileStamp stampOf(const struct stat& info);

// fstat of an open file. Throws receiptMismatch when it fails and unsupportedEntry("opened backup")
// when the file is not regular.
FileStamp descriptorStamp(int fd);

// The file's path below the root folder, as written after the root's "/". Throws receiptMismatch
// when the file is not beneath the root (the root itself, or a sibling whose name merely starts
// with the root's, included) and unsafePath with the remainder when validate() refuses it.
// Canonically equivalent Unicode spellings of the root match.
QString relativePath(const QString& file, const QString& root);

// Called after each block is hashed, with the bytes so far; tests change the file here.
using BlockObserver = std::function<void(quint64 bytesSoFar)>;

// The SHA-256 of a regular file, read in 1 MiB blocks through a descriptor opened without
// following a final link, proving by stamps before the open, after it, after the last read and
// once more by path that the same unchanged file was read whole. A final-component link throws
// symlink(path), a missing or non-regular file unsupportedEntry(path), any change or read failure
// receiptMismatch. The token is checked before the first read and after every block
// (CancellationError). Links higher up are the caller's (rejectSymlinkAncestors).
StableDigest stableDigest(const QString& path, const std::stop_token& token = {},
                          const BlockObserver& afterBlock = {});

// Whether two stamps are of the same file with the same size and modification time: what moved,
// if anything, is its change time alone (a chmod, a second hard link, a FUSE server dropping a name
// it kept hidden), never its bytes, unless another program rewrote them in place and put their date
// back, which only reading the file tells.
bool sameFileAndDate(const FileStamp& one, const FileStamp& other);

// stableDigest, read again (three reads at most) while a read fails because the file's change time
// moved and nothing else did (sameFileAndDate from before the read to after it). The digest
// answered is that of one read that met no change at all, and `stamped` the file's stamp from right
// before that read: a change after it shows there. Where the size or the date moved, or the file
// keeps changing, it fails as stableDigest fails.
StableDigest settledDigest(const QString& path, FileStamp& stamped, const std::stop_token& token = {},
                           const BlockObserver& afterBlock = {});

} // namespace kestrune::SaveBackupManifestStore
