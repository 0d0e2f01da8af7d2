#include "session/object_download.h"

#include "base/errors.h"
#include "base/file_system.h"
#include "base/local_file.h"
#include "base/localization.h"
#include "base/log_line.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_sentinels.h"
#include "session/download_failures.h"
#include "session/object_listing.h"

#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <stop_token>

namespace kestrune::download {

namespace {

// The most a chunk's local write goes on once the download was stopped or its folder went.
constexpr qsizetype localWritePiece = 1 << 20;

// 0, or 0xFFFFFFFF for files of 4 GiB and more: the listing did not know the size.
bool sizeIsKnown(quint64 size) {
    return size != 0 && size != mtp::saturatedSize;
}

// The size of a file the listing did not know it of, as its ObjectSize property tells it; nothing
// from a device without the property (the data phase is then the only witness).
std::optional<quint64> confirmedObjectSize(MTPTransactionChannel& channel, const MTPObject& object,
                                           const std::stop_token& token) {
    if (sizeIsKnown(object.size))
        return std::nullopt;
    try {
        const quint64 property = listing::objectSize(channel, object.id, token);
        if (property != mtp::saturatedSize || object.size == mtp::saturatedSize)
            return property;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

} // namespace

DownloadedItem downloadFile(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                            const DownloadRequest& request,
                            const MTPTransactionChannel::ProgressCallback& progress,
                            const std::stop_token& token) {
    const MTPObject& object = request.object;
    const std::optional<LocalFileFingerprint>& expectedDestination = request.expectedDestination;
    auto transaction = channel.begin(token);
    const QString target = LocalFileFingerprint::standardizedPath(request.destination);
    if (expectedDestination && !expectedDestination->matchesCurrentItem(target))
        throw MTPProtocolError::unsupported(
            localized("The selected destination changed before the download started."));
    if (!request.replaceExisting && fs::itemExists(target))
        throw MTPProtocolError::unsupported(localized("A file already exists at the selected destination."));
    const QString folder = QFileInfo(target).path();
    if (request.createsFolder)
        fs::createDirectories(folder);
    // Held from here on: a folder the user removes or moves away while the data arrives ends the
    // download at once (watched below), not after the rest of the file went into a file without a
    // name. Not a folder of the app's own, which nobody else takes away.
    std::optional<fs::WatchedFolder> watched;
    if (request.watchesFolder)
        watched.emplace(folder);

    // The hidden temporary file means nothing to the user: its failures name the file it becomes.
    const auto naming = [&target](const char* operation, const FileSystemError& error) {
        return FileSystemError(QString::fromLatin1(operation), target, error.code());
    };

    // Closed, and removed unless it was moved into place (or kept for the caller), on every way out.
    const bool staged = request.stagingName.has_value();
    const QString temporaryName =
        staged ? *request.stagingName
               : QStringLiteral(".kestrune-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    std::optional<fs::PrivateTemporaryFile> created;
    try {
        created.emplace(fs::PrivateTemporaryFile::createInFolder(folder, temporaryName));
    } catch (const FileSystemError& error) {
        throw naming(QT_TRID_NOOP("create"), error);
    }
    fs::PrivateTemporaryFile& temporary = *created;

    // Every download that ends before its response was accepted closes the session, a refusal in
    // place of the data included. Local failures leave a healthy session open: those during the
    // data phase are held until the response was accepted.
    bool completed = false;
    struct CloseUnlessCompleted {
        MTPTransactionChannel& channel;
        const bool& completed;
        ~CloseUnlessCompleted() {
            if (!completed)
                channel.markClosed();
        }
    } closeUnlessCompleted{channel, completed};

    const double startTime = channel.uptime();
    const quint32 transactionID = channel.nextTransactionID();
    channel.logInfo(LogLine(QStringLiteral("mtp.download.start"))
                        .field("bytes", object.size)
                        .field("transaction", transactionID)
                        .field("file", object.name));

    // Asked to keep the session on a stop: the channel's own check would leave the data phase half
    // read, so the stop is watched here. It asks the transport to cancel the transaction at the
    // device, which fails the read under way with CancellationError, the exchange over; until that
    // lands (or for good, on a transport that cannot cancel) whatever still comes goes unwritten
    // and unreported. The watch starts as soon as the command is out: the first read, the one that
    // brings the data's header, asks for a whole chunk and may wait as long as any other.
    const bool keepSession = request.keepSessionOnStop;
    bool stopped = false;
    bool cancelledInStep = false;
    quint64 received = 0;
    // The folder's loss ends the transaction the same way, whatever the caller asked for a stop: a
    // chunk may take many seconds to arrive, so the folder is watched while it does, and a loss
    // seen there cancels the read under way. Once the last chunk is in, only the response is left,
    // and it is taken as usual.
    std::stop_source folderLoss;
    std::optional<std::stop_callback<std::function<void()>>> cancelOnStop;
    std::optional<std::stop_callback<std::function<void()>>> cancelOnFolderLoss;
    const auto watchStop = [&] {
        const auto cancel = [&channel, transactionID] { channel.cancelTransaction(transactionID); };
        // Runs on the thread that asks to stop, or here at once when that happened already.
        if (keepSession)
            cancelOnStop.emplace(token, std::function<void()>(cancel));
        cancelOnFolderLoss.emplace(folderLoss.get_token(), std::function<void()>(cancel));
    };
    std::optional<fs::FolderLossWatch> folderWatch;
    if (watched)
        folderWatch.emplace(*watched, [&folderLoss] { folderLoss.request_stop(); });
    // The transport's cancel ended the exchange: the session goes on in step.
    const auto endCancelled = [&](quint64 total) {
        completed = true;
        cancelledInStep = true;
        transaction.release();
        const double elapsed = channel.uptime() - startTime;
        channel.logInfo(LogLine(QStringLiteral("mtp.download.cancelled"))
                            .field("bytes-received", received)
                            .field("bytes-total", total)
                            .seconds("duration", elapsed)
                            .field("transaction", transactionID)
                            .field("file", object.name));
    };

    // The folder went away: nothing more is wanted. The transaction ends at the device as a stop
    // that keeps the session does (on a transport that cannot, the rest is read away unwritten),
    // and what was written goes, wherever the folder was moved to.
    bool folderGone = false;
    const auto noteFolderGone = [&](quint64 total) {
        folderGone = true;
        channel.logInfo(LogLine(QStringLiteral("mtp.download.folder-gone"))
                            .field("bytes-received", received)
                            .field("bytes-total", total)
                            .field("transaction", transactionID)
                            .field("file", object.name));
        // Cancels, unless the watch did already or the last chunk is in.
        folderLoss.request_stop();
    };
    const auto folderGoneFailure = [&] {
        if (watched)
            watched->removeEntry(temporaryName);
        return DownloadFolderGone(watched ? watched->folder() : folder, target);
    };

    // The header and its length checks fail without a failure line: nothing was received yet.
    MTPTransactionChannel::Transaction::ObjectRead read;
    try {
        read = transaction.startObjectRead(MTPOperation::getObject, {object.id}, object.size,
                                           facts.profile == MTPDeviceProfile::dbi, watchStop);
    } catch (const CancellationError&) {
        // Only the transport's cancel ends the exchange here.
        if (transaction.exchangeOpen())
            throw;
        const bool lost = folderLoss.stop_requested();
        if (lost)
            noteFolderGone(object.size);
        endCancelled(object.size);
        if (lost)
            throw folderGoneFailure();
        throw;
    }
    const quint64 payloadLength = read.payloadLength;
    if (read.containerLength != MTPContainer::unknownLength &&
        payloadLength != quint64(read.containerLength) - MTPContainer::headerLength) {
        channel.logWarn(LogLine(QStringLiteral("mtp.download.size-mismatch"))
                            .field("object-bytes", object.size)
                            .field("container-bytes", read.containerLength - MTPContainer::headerLength)
                            .field("using-bytes", payloadLength)
                            .field("transaction", transactionID)
                            .field("file", object.name));
    }
    channel.logInfo(LogLine(QStringLiteral("mtp.download.data"))
                        .field("payload-bytes", payloadLength)
                        .field("buffered-bytes", transaction.bufferedBytes())
                        .field("usb-read-bytes", channel.chunkSize())
                        .field("transaction", transactionID)
                        .field("file", object.name));

    // A local write failure (a full disk) is no fault of the device: the rest of the data phase is
    // read away and the response taken, so the session stays usable and only this item fails.
    struct LocalFailure {
        QString operation;
        int code = 0;
    };
    std::optional<LocalFailure> localFailure;
    quint64 bytesWritten = 0;
    std::optional<quint64> confirmedSize;
    const auto keep = [&localFailure](const FileSystemError& error) {
        localFailure = LocalFailure{error.operation(), error.code()};
    };
    // Seen by the watch, or by a look of its own (two system calls).
    const auto folderLost = [&] { return folderLoss.stop_requested() || (watched && watched->isGone()); };
    const MTPTransactionChannel::ProgressCallback reported = [&](const MTPTransferProgress& report) {
        if (!stopped && !folderGone && progress)
            progress(report);
    };
    // The first chunk came with the header, and the folder may have gone while it was on its way.
    if (payloadLength <= quint64(transaction.bufferedBytes()))
        cancelOnFolderLoss.reset();
    if (folderLost())
        noteFolderGone(payloadLength);
    try {
        try {
            transaction.readObjectData(
                read, object.name,
                [&](const QByteArray& chunk) {
                    received += quint64(chunk.size());
                    if (received >= payloadLength)
                        cancelOnFolderLoss.reset();
                    // The chunk goes to the disk a piece at a time, with a look at the stop and the
                    // folder before each: a write the disk holds up (writeback on a busy machine)
                    // must not hold up the device's stop, which the transport can only send once
                    // this worker is back in its read. The folder is looked at here, not only
                    // through the watch: on a busy machine the watch's thread may not run for a
                    // second, and meanwhile the data would go on into a file without a name.
                    for (qsizetype offset = 0; offset < chunk.size(); offset += localWritePiece) {
                        if (keepSession && !stopped && token.stop_requested()) {
                            stopped = true;
                            channel.logInfo(LogLine(QStringLiteral("mtp.download.stopping"))
                                                .field("bytes-received", received)
                                                .field("bytes-total", payloadLength)
                                                .field("transaction", transactionID)
                                                .field("file", object.name));
                        }
                        if (localFailure || stopped || folderGone)
                            return;
                        if (folderLost()) {
                            noteFolderGone(payloadLength);
                            return;
                        }
                        try {
                            temporary.write(chunk.constData() + offset,
                                            std::min<qsizetype>(localWritePiece, chunk.size() - offset));
                        } catch (const FileSystemError& error) {
                            keep(error);
                        }
                    }
                },
                reported, keepSession ? std::stop_token() : token,
                // A folder gone meanwhile stops the next step: no read is asked for (the
                // transaction is cancelled from here, before the transport takes the next read),
                // whether or not the watch has told it yet.
                [&] {
                    if (!localFailure && !stopped && !folderGone && folderLost())
                        noteFolderGone(payloadLength);
                });
            // Durable before it is published: a crash after the move must not leave a short file. A
            // staged file is synced by the caller, with others, before it takes its name. Its size
            // and dates go through the descriptor that wrote it: once named, the file may be taken
            // by another program at once (a downloads organiser), which is no concern of this one.
            if (!localFailure && !stopped && !folderGone) {
                // Dates are a courtesy: a failure to set them must not fail a good download.
                try {
                    fs::applyLocalTimestamps(temporary.descriptor(), target, object.modifiedAt);
                } catch (const std::exception& failure) {
                    channel.logWarn(LogLine(QStringLiteral("mtp.download.dates-failed"))
                                        .field("handle", object.id)
                                        .field("error", describeError(failure)));
                }
                try {
                    bytesWritten = temporary.writtenSize();
                    if (staged)
                        temporary.close();
                    else
                        temporary.syncAndClose();
                } catch (const FileSystemError& error) {
                    keep(error);
                }
            }
            transaction.finish(MTPOperation::getObject, transactionID);
        } catch (const CancellationError&) {
            // Only the transport's cancel ends the exchange here; a stop between chunks leaves it
            // open and the session closes.
            if (transaction.exchangeOpen())
                throw;
            if (!folderGone && folderLoss.stop_requested())
                noteFolderGone(payloadLength);
            endCancelled(payloadLength);
            if (folderGone)
                throw folderGoneFailure();
            throw;
        }
        completed = true;
        transaction.release();
        // A stop that came too late to cancel anything still means the file is not wanted.
        if (stopped || (keepSession && token.stop_requested()))
            throw CancellationError{};
        // Gone after the last chunk was written: the rename would fail without saying why.
        const auto throwIfFolderLost = [&] {
            if (!folderGone && folderLost())
                noteFolderGone(payloadLength);
            if (folderGone)
                throw folderGoneFailure();
        };
        throwIfFolderLost();
        if (localFailure)
            throw FileSystemError(localFailure->operation, target, localFailure->code);
        // Checked before the file takes its name: one that fails leaves the chosen name as it was,
        // and nothing of this download there to stand in the way of the next. Bytes another
        // program wrote into the hidden file meanwhile show in its size, as the descriptor tells it.
        if (bytesWritten != received)
            throw DownloadNotVerified(false);
        if (request.checksDeviceSize) {
            confirmedSize = confirmedObjectSize(channel, object, token);
            const std::optional<quint64> expected = sizeIsKnown(object.size) ? object.size : confirmedSize;
            if (expected && received != *expected)
                throw MTPProtocolError::malformedData(
                    QString::fromUtf8(QT_TRID_NOOP("The downloaded file size does not match the device.")),
                    {});
            // The question took a moment of its own.
            throwIfFolderLost();
        }

        if (expectedDestination && !expectedDestination->matchesCurrentItem(target))
            throw MTPProtocolError::unsupported(
                localized("The selected destination changed while the download was running."));
        try {
            // Private while it was written; in place it is the user's file like any other they create.
            temporary.setPermissions(fs::userFileMode());
            const auto folderSync = request.syncsFolder ? fs::PrivateTemporaryFile::FolderSync::now
                                                        : fs::PrivateTemporaryFile::FolderSync::later;
            if (staged) {
                temporary.keep();
            } else if (request.replaceExisting) {
                temporary.publishReplacing(target, folderSync);
            } else {
                // Never over an item that appeared meanwhile, not even one created a moment ago.
                try {
                    temporary.publishWithoutReplacing(target, folderSync);
                } catch (const FileSystemError& error) {
                    if (error.code() != EEXIST)
                        throw;
                    throw MTPProtocolError::unsupported(
                        localized("A file already exists at the selected destination."));
                }
            }
        } catch (const FileSystemError& error) {
            throw naming(QT_TRID_NOOP("save"), error);
        }
    } catch (const std::exception& failure) {
        if (cancelledInStep)
            throw;
        const double elapsed = channel.uptime() - startTime;
        channel.logError(failure, LogLine(QStringLiteral("mtp.download.failed"))
                                      .field("bytes-received", received)
                                      .field("bytes-total", payloadLength)
                                      .seconds("duration", elapsed)
                                      .decimal("mib-per-second", mebibytesPerSecond(received, elapsed))
                                      .field("transaction", transactionID)
                                      .field("file", object.name));
        throw;
    }

    const double elapsed = channel.uptime() - startTime;
    channel.logInfo(LogLine(QStringLiteral("mtp.download.complete"))
                        .field("bytes", received)
                        .seconds("duration", elapsed)
                        .decimal("mib-per-second", mebibytesPerSecond(received, elapsed))
                        .field("transaction", transactionID)
                        .field("file", object.name));
    return DownloadedItem{.isFolder = false,
                          .bytesReceived = received,
                          .bytesWritten = bytesWritten,
                          .confirmedSize = confirmedSize};
}

void applyLocalTimestamps(const std::optional<QDateTime>& createdAt,
                          const std::optional<QDateTime>& modifiedAt, const QString& path) {
    // Linux keeps no settable creation date; the modification date is what file managers show.
    (void)createdAt;
    if (!modifiedAt)
        return;
    fs::applyLocalTimestamps(path, modifiedAt);
}

} // namespace kestrune::download
