#pragma once

// Shared pieces of the transfer benchmarks: a payload file, the plain copy every MTP road is
// measured against, and an unpaced simulator.
#include "mtp/simulator/local_switch_mtp_transport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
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

// A simulator on `root` that never sleeps and sees a volume large enough for any payload; it
// answers no property lists unless told to.
inline std::shared_ptr<LocalSwitchMTPTransport> unpacedSimulator(const QString& root,
                                                                 bool answersObjectPropertyLists = false) {
    LocalSwitchMTPTransport::Options options;
    options.answersObjectPropertyLists = answersObjectPropertyLists;
    options.pacer = std::make_shared<UnpacedSimulatorPacer>();
    options.volumeSpace = [](const QString&) {
        return simfs::VolumeSpace{quint64(1) << 40, quint64(1) << 40};
    };
    return std::make_shared<LocalSwitchMTPTransport>(QDir(root).canonicalPath(), false,
                                                     LocalSwitchMTPTransport::Environment{}, options);
}

// `files` files of `bytes` bytes, made once: all in one folder (path(1)), or 100 in each of
// files / 100 folders (path(files / 100)), so that a tree upload can be measured both ways.
struct SmallFileTree {
    QTemporaryDir dir;

    SmallFileTree(int files, qint64 bytes)
        : spread_(files / 100) {
        const QString one = path(1);
        QDir().mkpath(one);
        const QString first = one + QStringLiteral("/file 0000.bin");
        writePatternFile(first, bytes);
        for (int file = 0; file < files; ++file) {
            const QString name = QStringLiteral("file %1.bin").arg(file, 4, 10, QLatin1Char('0'));
            const QString folder =
                path(spread_) + QStringLiteral("/Folder %1").arg(file / 100, 2, 10, QLatin1Char('0'));
            QDir().mkpath(folder);
            if (file > 0)
                QFile::copy(first, one + QLatin1Char('/') + name);
            QFile::copy(first, folder + QLatin1Char('/') + name);
        }
    }

    QString path(int folders) const { return dir.filePath(QStringLiteral("Tree%1").arg(folders)); }

private:
    int spread_;
};

} // namespace kestrune::bench
