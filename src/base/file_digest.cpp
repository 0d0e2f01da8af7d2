/*
 * Streams a file through SHA-256 with one reused buffer: sha256OfFile opens the path,
 * sha256OfDescriptor runs the read loop, and its raw digest becomes hex.
 */
#include "base/file_digest.h"

#include "base/errors.h"
#include "base/hex_text.h"
#include "base/local_file.h"

#include <QCryptographicHash>
#include <fcntl.h>

namespace kestrune {

namespace {

constexpr qint64 chunkSize = 1024 * 1024;

} // namespace

FileDigest sha256OfDescriptor(int fd, const QString& path, const std::stop_token& token,
                              const DigestChunkObserver& afterChunk) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(chunkSize, Qt::Uninitialized);
    quint64 total = 0;
    for (;;) {
        const qint64 count = fs::readFully(fd, chunk.data(), chunkSize, path);
        // An empty file leaves on the first pass, with total 0 and the token never checked.
        if (count <= 0)
            break;
        checkCancellation(token);
        // Only the first count bytes belong to this read; after a short one, older or
        // uninitialized bytes follow them.
        hash.addData(QByteArrayView(chunk.constData(), count));
        total += static_cast<quint64>(count);
        // The default observer is empty, and calling an empty std::function throws.
        if (afterChunk)
            afterChunk(total);
    }
    return FileDigest{total, hash.result()};
}

QString sha256OfFile(const QString& path, const std::stop_token& token,
                     const DigestChunkObserver& afterChunk) {
    const fs::UniqueFd fd = fs::openFileOrThrow(path, O_RDONLY);
    return lowercaseHexString(sha256OfDescriptor(fd.get(), path, token, afterChunk).sha256);
}

} // namespace kestrune
