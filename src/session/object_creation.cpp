#include "session/object_creation.h"

#include "base/errors.h"
#include "base/local_file.h"
#include "base/localization.h"
#include "base/log_line.h"
#include "mtp/mtp_protocol_error.h"

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>

namespace kestrune::creation {

namespace {

quint32 newObjectHandle(const MTPContainer& response) {
    const QList<quint32> parameters = response.parameters();
    if (parameters.size() < 3)
        throw MTPProtocolError::malformedData(
            QString::fromUtf8(QT_TRID_NOOP("SendObjectInfo did not return a handle")));
    return parameters[2];
}

// The send ended without its response accepted: a failure line, and the session closed unless the
// device refused the object with a response.
void failed(MTPTransactionChannel& channel, const std::exception& error, double start, quint64 sent,
            quint64 size, quint32 transactionID, const QString& name) {
    const double elapsed = channel.uptime() - start;
    channel.logError(error, LogLine(QStringLiteral("mtp.upload.failed"))
                                .field("bytes-sent", sent)
                                .field("bytes-total", size)
                                .seconds("duration", elapsed)
                                .decimal("mib-per-second", mebibytesPerSecond(sent, elapsed))
                                .field("transaction", transactionID)
                                .field("file", name));
    if (MTPTransactionChannel::shouldCloseSession(std::current_exception()))
        channel.markClosed();
}

// Lock held, right after a successful SendObjectInfo: SendObject with exactly `size` bytes.
void sendFile(MTPTransactionChannel::Transaction& transaction, fs::UniqueFd file, const QString& localPath,
              const QString& name, quint64 size, const MTPTransactionChannel::ProgressCallback& progress,
              const std::stop_token& token, bool keepSessionOnStop) {
    MTPTransactionChannel& channel = transaction.channel();
    const double start = channel.uptime();
    const quint32 transactionID = channel.nextTransactionID();
    channel.logInfo(LogLine(QStringLiteral("mtp.upload.start"))
                        .field("bytes", size)
                        .field("transaction", transactionID)
                        .field("file", name));
    quint64 sent = 0;
    // Asked to keep the session on a stop: the stop asks the transport to cancel the transaction
    // at the device, which fails the write under way (or the next transfer) with
    // CancellationError, the exchange over, so a stop never waits for a whole chunk to cross.
    // A transport that cannot cancel leaves the stop to the check between chunks, which ends the
    // data phase half sent and so the session.
    std::stop_source declined;
    std::optional<std::stop_callback<std::function<void()>>> cancelOnStop;
    try {
        transaction.startObjectSend(MTPOperation::sendObject);
        // Watched from the moment the command is out; runs on the thread that asks to stop, or here
        // at once when that happened already.
        if (keepSessionOnStop)
            cancelOnStop.emplace(token, std::function<void()>([&channel, &declined, transactionID] {
                                     if (!channel.cancelTransaction(transactionID))
                                         declined.request_stop();
                                 }));
        transaction.sendObjectData(
            MTPOperation::sendObject, transactionID, size, name,
            [&](char* into, qint64 count) { return fs::readFully(file.get(), into, count, localPath); },
            progress, keepSessionOnStop ? declined.get_token() : token, sent);
        file.reset();

        const double responseWait = channel.uptime();
        channel.logInfo(LogLine(QStringLiteral("mtp.upload.payload-sent"))
                            .field("bytes", sent)
                            .seconds("duration", responseWait - start)
                            .decimal("mib-per-second", mebibytesPerSecond(sent, responseWait - start))
                            .field("chunk-bytes", channel.chunkSize())
                            .field("usb-packet-bytes", channel.transport()->maximumPacketSize())
                            .field("transaction", transactionID)
                            .field("file", name));
        if (progress)
            progress(MTPTransferProgress{name, sent, size, MTPTransferProgress::Direction::upload,
                                         MTPTransferProgress::Phase::awaitingDeviceResponse});

        transaction.finish(MTPOperation::sendObject, transactionID);

        const double end = channel.uptime();
        channel.logInfo(LogLine(QStringLiteral("mtp.upload.complete"))
                            .field("bytes", sent)
                            .seconds("duration", end - start)
                            .decimal("mib-per-second", mebibytesPerSecond(sent, end - start))
                            .seconds("device-response", end - responseWait)
                            .field("transaction", transactionID)
                            .field("file", name));
    } catch (const CancellationError& stopped) {
        // The transport's cancel ended the exchange: the session goes on in step.
        if (!transaction.exchangeOpen()) {
            const double elapsed = channel.uptime() - start;
            channel.logInfo(LogLine(QStringLiteral("mtp.upload.cancelled"))
                                .field("bytes-sent", sent)
                                .field("bytes-total", size)
                                .seconds("duration", elapsed)
                                .field("transaction", transactionID)
                                .field("file", name));
            throw;
        }
        failed(channel, stopped, start, sent, size, transactionID, name);
        throw;
    } catch (const std::exception& error) {
        failed(channel, error, start, sent, size, transactionID, name);
        throw;
    }
}

} // namespace

quint32 sendObjectInfo(MTPTransactionChannel& channel, const MTPUploadInfo& info,
                       const std::stop_token& token) {
    // A name the device cannot take fails here, before the lock is taken or anything is sent.
    const QByteArray dataset = info.encode();
    const MTPContainer response = channel.begin(token).requestDataOut(
        MTPOperation::sendObjectInfo, {info.storageID, info.parentID}, dataset);
    const quint32 handle = newObjectHandle(response);
    channel.markContentsChanged();
    return handle;
}

quint32 sendFileObject(MTPTransactionChannel& channel, const MTPUploadInfo& info, const QString& localPath,
                       const std::optional<QString>& progressName,
                       const MTPTransactionChannel::ProgressCallback& progress, const std::stop_token& token,
                       bool keepSessionOnStop) {
    // Opened before the device is told of the object: a file that cannot be read fails this item
    // alone, with nothing sent and the session in step. Never through a link swapped in after the
    // checks: the callers checked this very item. Nor a FIFO, whose open would wait for a writer.
    fs::UniqueFd file = fs::openRegularFileForReading(localPath);
    // Held from SendObjectInfo to the end of SendObject: MTP wants the two back to back.
    auto transaction = channel.begin(token);
    const auto fields = [&](LogLine line) {
        return std::move(line)
            .field("bytes", info.size)
            .field("parent", info.parentID)
            .field("storage", info.storageID)
            .field("file", info.name);
    };
    channel.logInfo(fields(LogLine(QStringLiteral("mtp.upload.info"))));
    MTPContainer response;
    UploadTemporaries& temporaries = channel.uploadTemporaries();
    try {
        const QByteArray dataset = info.encode();
        // Before the command: a session lost before the answer may leave the object all the same.
        temporaries.noteSending(info.storageID, info.parentID, info.name);
        response = transaction.requestDataOut(MTPOperation::sendObjectInfo, {info.storageID, info.parentID},
                                              dataset);
    } catch (const std::exception& error) {
        channel.logError(error, fields(LogLine(QStringLiteral("mtp.upload.info.failed"))));
        // The device refused the object: it made none.
        if (const auto* refusal = dynamic_cast<const MTPProtocolError*>(&error);
            refusal && refusal->errorCase() == MTPProtocolError::Case::response)
            temporaries.noteRefused(info.name);
        throw;
    }
    // The object the device has just made stays; the caller decides what to do with it.
    const quint32 handle = newObjectHandle(response);
    temporaries.noteCreated(info.name, handle);
    checkCancellation(token);
    sendFile(transaction, std::move(file), localPath, progressName.value_or(info.name), info.size, progress,
             token, keepSessionOnStop);
    return handle;
}

} // namespace kestrune::creation
