/*
 * Streams one object from the device into a private temporary file beside the target and moves it
 * into place once the device has confirmed the transfer. Command, data and response are exchanged
 * by hand under one TransactionGuard. Until the response is accepted, a failure in the exchange
 * closes the session, and a requested stop turns it into a cancellation; after that, failures
 * concern just the local file and keep their own error. The dates are set last, on the finished
 * file.
 */
#include "base/errors.h"
#include "base/file_system.h"
#include "base/local_file.h"
#include "base/localization.h"
#include "mtp/mtp_protocol_error.h"
#include "session/mtp_device_session.h"

#include <QFileInfo>
#include <QUuid>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kestrune {

namespace {

// In seconds: at most about 20 progress reports a second between the first and the last.
constexpr double progressInterval = 0.05;
constexpr double mebibyte = 1048576.0;

QString seconds(double value) {
    return QString::number(value, 'f', 3);
}

// The floor of one millisecond avoids a division by zero: 10485760 bytes in 2 s give “5.00”,
// 1048576 bytes in 0 s give “1000.00”.
QString rate(quint64 bytes, double elapsed) {
    return QString::number(double(bytes) / mebibyte / std::max(elapsed, 0.001), 'f', 2);
}

} // namespace

void MTPDeviceSession::downloadFile(const MTPObject& object, const QString& destination, bool replaceExisting,
                                    const std::optional<LocalFileFingerprint>& expectedDestination,
                                    const ProgressCallback& progress, std::stop_token token) {
    // Held until the method returns, so publishing the file and setting its dates also fall within
    // it.
    TransactionGuard guard(*this, token);
    const QString target = LocalFileFingerprint::standardizedPath(destination);
    if (expectedDestination && !expectedDestination->matchesCurrentItem(target))
        throw MTPProtocolError::unsupported(
            localized("The selected destination changed before the download started."));
    if (!replaceExisting && fs::itemExists(target))
        throw MTPProtocolError::unsupported(localized("A file already exists at the selected destination."));
    // The temporary lies in the target's own folder, where moving it into place needs no copy to
    // another file system.
    const QString folder = QFileInfo(target).path();
    fs::createDirectories(folder);

    // Closed, and removed unless it was moved into place, on every way out.
    fs::PrivateTemporaryFile temporary = fs::PrivateTemporaryFile::createInFolder(
        folder, QStringLiteral(".kestrune-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());

    // Every download that ends before its response was accepted leaves the device exchange out of
    // step: the session closes. Once accepted, local failures leave a healthy session open.
    bool completed = false;
    // Reads the flag through a reference when the scope ends. It is declared after the flag, the
    // temporary file and the guard and so is destroyed before them. The checks above throw before
    // it exists and leave the session open.
    struct CloseUnlessCompleted {
        MTPDeviceSession& session;
        const bool& completed;
        ~CloseUnlessCompleted() {
            if (!completed)
                session.markClosed();
        }
    } closeUnlessCompleted{*this, completed};

    const quint32 transactionID = takeTransactionID();
    const double startTime = uptime();
    logInfo(QStringLiteral("mtp.download.start file=") + object.name + QStringLiteral(" bytes=") +
            QString::number(object.size) + QStringLiteral(" transaction=") + QString::number(transactionID));

    // A cancelled download closes the session anyway, so a stop request may end a transport wait at
    // once instead of after its time-out.
    std::optional<std::stop_callback<std::function<void()>>> abortOnStop;
    // Runs on the thread that requests the stop, or right here if the stop has already been
    // requested. The lambda holds its own copy of transport_ and does not touch the session.
    abortOnStop.emplace(token, std::function<void()>([transport = transport_] { transport->close(); }));
    // A transport closed by the stop can make the pending read fail with some other error, so the
    // token decides what the caller gets.
    const auto asCancellation = [&token](std::exception_ptr error) {
        return token.stop_requested() ? std::make_exception_ptr(CancellationError{}) : error;
    };

    quint64 payloadLength = 0;
    try {
        writeUSB(MTPContainer::command(rawValue(MTPOperation::getObject), transactionID, {object.id}),
                 commandTimeout);
        const QByteArray header = readExact(MTPContainer::headerLength);
        const auto [length, type, code, containerTransaction] = MTPContainerHeader::read(header);
        // A response in place of data means the transfer ends here: validateResponse() gets to
        // throw its error first, and a response it accepts is still a failure, as no data came.
        if (type == MTPContainerType::response) {
            QByteArray bytes = header;
            const quint32 parameterLength = metadataPayloadLength(length, type);
            if (parameterLength > 0)
                bytes.append(readExact(parameterLength));
            validateResponse(MTPContainer::decode(bytes), MTPOperation::getObject, transactionID);
            throw MTPProtocolError::malformedData(
                QStringLiteral(QT_TRID_NOOP("GetObject did not return data")));
        }
        if (type != MTPContainerType::data || code != rawValue(MTPOperation::getObject) ||
            containerTransaction != transactionID)
            throw MTPProtocolError::unexpectedContainer(MTPContainerType::data, type);

        // Sets how many bytes the loop reads. A container length of 1036 less the 12-byte header
        // gives 1024; with the dbi profile a usable object size takes precedence.
        payloadLength = objectPayloadLength(length, object.size, profile() == MTPDeviceProfile::dbi);
        if (length != MTPContainer::unknownLength &&
            payloadLength != quint64(length) - MTPContainer::headerLength) {
            logWarn(QStringLiteral("mtp.download.size-mismatch file=") + object.name +
                    QStringLiteral(" object-bytes=") + QString::number(object.size) +
                    QStringLiteral(" container-bytes=") +
                    QString::number(length - MTPContainer::headerLength) + QStringLiteral(" using-bytes=") +
                    QString::number(payloadLength) + QStringLiteral(" transaction=") +
                    QString::number(transactionID));
        }
    } catch (...) {
        std::rethrow_exception(asCancellation(std::current_exception()));
    }

    logInfo(QStringLiteral("mtp.download.data file=") + object.name + QStringLiteral(" payload-bytes=") +
            QString::number(payloadLength) + QStringLiteral(" buffered-bytes=") +
            QString::number(pendingInput_.size() - pendingOffset_) + QStringLiteral(" usb-read-bytes=") +
            QString::number(chunkSize_) + QStringLiteral(" transaction=") + QString::number(transactionID));

    quint64 received = 0;
    try {
        // An empty object skips the loop, but its response still has to be read below.
        if (payloadLength > 0) {
            checkCancellation(token);
            bool firstChunk = true;
            double lastReport = 0;
            for (;;) {
                // Never asks past the payload, since the response container follows it. With 2500
                // bytes and a chunk size of 1000 the reads are 1000, 1000 and 500.
                const quint64 wanted = std::min<quint64>(quint64(chunkSize_), payloadLength - received);
                const QByteArray chunk = readExact(qint64(wanted));
                temporary.write(chunk);
                received += quint64(chunk.size());
                const MTPTransferProgress report{object.name, received, payloadLength,
                                                 MTPTransferProgress::Direction::download,
                                                 MTPTransferProgress::Phase::transferring};
                const double now = uptime();
                if (firstChunk || received == payloadLength || now - lastReport >= progressInterval) {
                    lastReport = now;
                    if (progress)
                        progress(report);
                }
                if (received == payloadLength)
                    break;
                checkCancellation(token);
                firstChunk = false;
            }
        }
        // Durable before it is published: a crash after the move must not leave a short file.
        temporary.syncAndClose();
        acceptResponse(readContainer(), MTPOperation::getObject, transactionID);
        // From here the exchange is in step again, so the session may stay open. The stop callback
        // goes next, as a later stop must no longer close the transport; its destructor waits for
        // a run in progress on another thread.
        completed = true;
        abortOnStop.reset();

        // The same comparison as before the start, repeated because the target may have changed
        // during a long transfer.
        if (expectedDestination && !expectedDestination->matchesCurrentItem(target))
            throw MTPProtocolError::unsupported(
                localized("The selected destination changed while the download was running."));
        if (replaceExisting) {
            temporary.publishReplacing(target);
        } else {
            // Never over an item that appeared meanwhile, not even one created a moment ago.
            try {
                temporary.publishWithoutReplacing(target);
            } catch (const FileSystemError& error) {
                // EEXIST means that the target appeared after the check at the start; other errors
                // pass unchanged.
                if (error.code() != EEXIST)
                    throw;
                throw MTPProtocolError::unsupported(
                    localized("A file already exists at the selected destination."));
            }
        }
    } catch (...) {
        const std::exception_ptr error =
            completed ? std::current_exception() : asCancellation(std::current_exception());
        const double elapsed = uptime() - startTime;
        // Thrown once more to get at the message for the log; the same exception then goes to the
        // caller. One not derived from std::exception leaves without a log entry.
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            logError(failure, QStringLiteral("mtp.download.failed file=") + object.name +
                                  QStringLiteral(" bytes-received=") + QString::number(received) +
                                  QStringLiteral(" bytes-total=") + QString::number(payloadLength) +
                                  QStringLiteral(" duration=") + seconds(elapsed) +
                                  QStringLiteral("s mib-per-second=") + rate(received, elapsed) +
                                  QStringLiteral(" transaction=") + QString::number(transactionID));
        } catch (...) {
        }
        std::rethrow_exception(error);
    }

    // The file is complete and in place: dates are a courtesy, and a failure to set them must not
    // turn a good download into a failed one.
    try {
        applyLocalTimestamps(object.createdAt, object.modifiedAt, target);
    } catch (const std::exception& failure) {
        logWarn(QStringLiteral("mtp.download.dates-failed handle=") + QString::number(object.id) +
                QStringLiteral(" error=") + describeError(failure));
    }
    const double elapsed = uptime() - startTime;
    logInfo(QStringLiteral("mtp.download.complete file=") + object.name + QStringLiteral(" bytes=") +
            QString::number(received) + QStringLiteral(" duration=") + seconds(elapsed) +
            QStringLiteral("s mib-per-second=") + rate(received, elapsed) + QStringLiteral(" transaction=") +
            QString::number(transactionID));
}

void MTPDeviceSession::applyLocalTimestamps(const std::optional<QDateTime>& createdAt,
                                            const std::optional<QDateTime>& modifiedAt, const QString& path) {
    // Linux keeps no settable creation date; the modification date is what file managers show.
    (void)createdAt;
    // Without a date from the device the file keeps the time it was written.
    if (!modifiedAt)
        return;
    fs::applyLocalTimestamps(path, modifiedAt);
}

} // namespace kestrune
