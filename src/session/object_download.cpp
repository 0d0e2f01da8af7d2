#include "session/object_download.h"

#include "base/errors.h"
#include "base/file_system.h"
#include "base/local_file.h"
#include "base/localization.h"
#include "base/log_line.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_sentinels.h"
#include "session/download_failures.h"
#include "session/download_folders.h"
#include "session/object_listing.h"

#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <stop_token>
#include <sys/stat.h>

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

// The folder of a file downloaded on its own, held (made first, when asked) unless the caller
// holds it. A failure to hold it names the file, as a failure to create the file in it would.
DownloadFolders foldersOf(const QString& target, const DownloadRequest& request) {
    if (request.folder)
        return DownloadFolders(request.folder);
    try {
        return DownloadFolders(target, request.createsFolder);
    } catch (const FileSystemError& error) {
        if (error.operation() == QLatin1String("create the folder"))
            throw;
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("create")), target, error.code());
    }
}

// The file under its hidden name is named as the user chose it, through its folder, and checked
// again through its own descriptor once named: it must still be as it was when its size was checked
// after the last write and the sync. Bytes another program wrote into it meanwhile fail it; the file
// then stays where it is, the download's own, which a retry may replace (DownloadNotVerified::Left)
// while the name still stands for it. A program that takes the file away at once (a downloads
// organiser moves, removes or replaces it) takes nothing from what was delivered.
void publishChecked(fs::PrivateTemporaryFile& temporary, const fs::HeldFolder& folder, const QString& target,
                    const DownloadRequest& request, const struct stat& checked, quint64 received) {
    const QString name = QFileInfo(target).fileName();
    const auto folderSync = request.syncsFolder ? fs::PrivateTemporaryFile::FolderSync::now
                                                : fs::PrivateTemporaryFile::FolderSync::later;
    try {
        // Private while it was written; in place it is the user's file like any other they create.
        temporary.setPermissions(fs::userFileMode());
        // Never over an item that appeared meanwhile, not even one created a moment ago, unless the
        // user chose to replace what stands there.
        temporary.publishAs(name,
                            request.replaceExisting ? fs::PrivateTemporaryFile::Replacing::anything
                                                    : fs::PrivateTemporaryFile::Replacing::nothing,
                            folderSync);
    } catch (const FileSystemError& error) {
        if (error.code() == EEXIST && !request.replaceExisting)
            throw MTPProtocolError::unsupported(
                QT_TRID_NOOP("A file already exists at the selected destination."));
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("save")), target, error.code());
    }
    struct stat now {};
    try {
        now = temporary.status();
        temporary.close();
    } catch (const FileSystemError& error) {
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("save")), target, error.code());
    }
    if (quint64(now.st_size) == received && now.st_mtim.tv_sec == checked.st_mtim.tv_sec &&
        now.st_mtim.tv_nsec == checked.st_mtim.tv_nsec)
        return;
    std::optional<DownloadNotVerified::Left> left;
    if (folder.names(name, now))
        left = DownloadNotVerified::Left{target, LocalFileFingerprint::ofFile(now)};
    throw DownloadNotVerified(false, std::move(left));
}

DownloadedItem downloadInto(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                            const DownloadFolders* given, const DownloadRequest& request,
                            const MTPTransactionChannel::ProgressCallback& progress,
                            const std::stop_token& token) {
    const MTPObject& object = request.object;
    const std::optional<LocalFileFingerprint>& expectedDestination = request.expectedDestination;
    auto transaction = channel.begin(token);
    const QString target = LocalFileFingerprint::standardizedPath(request.destination);
    if (expectedDestination && !expectedDestination->matchesCurrentItem(target))
        throw MTPProtocolError::unsupported(
            QT_TRID_NOOP("The selected destination changed before the download started."));

    // The hidden temporary file means nothing to the user: its failures name the file it becomes.
    const auto naming = [&target](const char* operation, const FileSystemError& error) {
        return FileSystemError(QString::fromLatin1(operation), target, error.code());
    };
    // Held from here on, and written only through: a folder another program moves away while the
    // data arrives takes the file along, and one put in its place gets nothing. Its loss ends the
    // download at once (watched below), not after the rest of the file went into a file without a
    // name; not for a folder of the app's own, which nobody else takes away.
    std::optional<DownloadFolders> own;
    if (!given)
        own.emplace(foldersOf(target, request));
    const DownloadFolders& folders = given ? *given : *own;
    const fs::HeldFolder& folder = folders.innermost();
    if (!request.replaceExisting && folder.hasEntry(QFileInfo(target).fileName()))
        throw MTPProtocolError::unsupported(
            QT_TRID_NOOP("A file already exists at the selected destination."));
    const bool watchesFolder = request.watchesFolder;

    // Closed, and removed unless it was moved into place (or kept for the caller), on every way out,
    // wherever its folder went.
    const bool staged = request.stagingName.has_value();
    const QString temporaryName =
        staged ? *request.stagingName
               : QStringLiteral(".kestrune-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    std::optional<fs::PrivateTemporaryFile> created;
    try {
        created.emplace(folder.createTemporary(temporaryName));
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
    if (watchesFolder)
        folderWatch.emplace(folder.watched(), [&folderLoss] { folderLoss.request_stop(); });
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
    // Named by the outermost folder that went, gone or replaced.
    const auto folderGoneFailure = [&] { return folders.failure(target); };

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
    // The file as its size was checked, after the last write and the sync.
    struct stat checked {};
    std::optional<quint64> confirmedSize;
    const auto keep = [&localFailure](const FileSystemError& error) {
        localFailure = LocalFailure{error.operation(), error.code()};
    };
    // Seen by the watch, or by a look of its own (two system calls).
    const auto folderLost = [&] { return folderLoss.stop_requested() || (watchesFolder && folders.lost()); };
    const MTPTransactionChannel::ProgressCallback reported = [&](const MTPTransferProgress& report) {
        if (!stopped && !folderGone && progress)
            progress(report);
    };
    // Asked to stop, the session kept: nothing more goes to the file, which goes.
    const auto noteStopping = [&] {
        stopped = true;
        channel.logInfo(LogLine(QStringLiteral("mtp.download.stopping"))
                            .field("bytes-received", received)
                            .field("bytes-total", payloadLength)
                            .field("transaction", transactionID)
                            .field("file", object.name));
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
                        if (keepSession && !stopped && token.stop_requested())
                            noteStopping();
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
            // A stop that came with the last chunk: the file goes, and its sync would hold the stop
            // up for as long as the disk takes to write all of it.
            if (keepSession && !stopped && token.stop_requested())
                noteStopping();
            // Durable before it is published: a crash after the move must not leave a short file. A
            // staged file is synced by the caller, with others, before it takes its name. Its size
            // and dates go through the descriptor that wrote it, the size after the sync: bytes
            // another program writes meanwhile show there, or in the look after the name.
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
                    if (!staged)
                        temporary.sync();
                    checked = temporary.status();
                    bytesWritten = quint64(checked.st_size);
                    if (staged)
                        temporary.close();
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
                QT_TRID_NOOP("The selected destination changed while the download was running."));
        if (staged) {
            try {
                temporary.setPermissions(fs::userFileMode());
            } catch (const FileSystemError& error) {
                throw naming(QT_TRID_NOOP("save"), error);
            }
            temporary.keep();
        } else {
            publishChecked(temporary, folder, target, request, checked, received);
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

} // namespace

DownloadedItem downloadFile(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                            const DownloadRequest& request,
                            const MTPTransactionChannel::ProgressCallback& progress,
                            const std::stop_token& token) {
    return downloadInto(channel, facts, nullptr, request, progress, token);
}

DownloadedItem downloadFile(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                            const DownloadFolders& folders, const DownloadRequest& request,
                            const MTPTransactionChannel::ProgressCallback& progress,
                            const std::stop_token& token) {
    return downloadInto(channel, facts, &folders, request, progress, token);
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
