#pragma once

// Shared pieces of the transfer benchmarks: a payload file, the plain copy every MTP road is
// measured against, and an unpaced simulator.
#include "mtp/simulator/local_switch_mtp_transport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace kestrune::bench {

// A file of `bytes` bytes with a repeating, non-constant pattern.
inline void writePatternFile(const QString& path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot create the payload");
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qsizetype index = 0; index < block.size(); ++index)
        block[index] = char(index * 31 + 7);
    for (qint64 written = 0; written < bytes; written += block.size())
        file.write(block.constData(), std::min<qint64>(block.size(), bytes - written));
}

// read(2) and write(2) in chunks of `chunk` bytes; the bytes written, or -1 when a call failed.
inline qint64 copyFileInChunks(const QString& source, const QString& target, qint64 chunk) {
    QByteArray buffer(chunk, Qt::Uninitialized);
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    const int out =
        ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    qint64 copied = in >= 0 && out >= 0 ? 0 : -1;
    for (ssize_t got; copied >= 0 && (got = ::read(in, buffer.data(), size_t(buffer.size()))) > 0;)
        copied = ::write(out, buffer.constData(), size_t(got)) == got ? copied + got : -1;
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ::close(out);
    return copied;
}

// A simulator on `root` that never sleeps and sees a volume large enough for any payload.
inline std::shared_ptr<LocalSwitchMTPTransport> unpacedSimulator(const QString& root) {
    LocalSwitchMTPTransport::Options options;
    options.pacer = std::make_shared<UnpacedSimulatorPacer>();
    options.volumeSpace = [](const QString&) {
        return simfs::VolumeSpace{quint64(1) << 40, quint64(1) << 40};
    };
    return std::make_shared<LocalSwitchMTPTransport>(QDir(root).canonicalPath(), false,
                                                     LocalSwitchMTPTransport::Environment{}, options);
}

} // namespace kestrune::bench
