#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <stop_token>

// The one SHA-256 of local files: read in 1 MiB chunks, never whole, and cancellable between
// chunks. Save backups, translation packages and the transfer engine all hash through here.
namespace kestrune {

// Called after each chunk is hashed, with the bytes so far; tests change the file here.
using DigestChunkObserver = std::function<void(quint64 bytesSoFar)>;

struct FileDigest {
    quint64 bytes = 0;
    QByteArray sha256; // the 32 bytes of the digest
};

// Hashes what the descriptor yields from its current offset to the end of the file. The token is
// checked before each non-empty chunk is added (CancellationError); a read failure throws
// FileSystemError naming `path`. The descriptor stays open.
FileDigest sha256OfDescriptor(int fd, const QString& path, const std::stop_token& token = {},
                              const DigestChunkObserver& afterChunk = {});

// Opens the file for reading (a final symbolic link is followed, as any open does), hashes it and
// closes it on every way out. Answers 64 lower-case hexadecimal characters; an empty file gives
// the digest of no bytes. Opening or reading failures throw FileSystemError.
QString sha256OfFile(const QString& path, const std::stop_token& token = {},
                     const DigestChunkObserver& afterChunk = {});

} // namespace kestrune
