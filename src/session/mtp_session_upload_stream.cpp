/*
 * Carries out the SendObject transaction for one file: command, data phase, response. The header
 * and the first bytes share one write, later chunks follow until the declared size is reached, and
 * a zero-length packet ends the data phase when its total length is a whole number of USB packets.
 * MTP expects a SendObjectInfo to have described the object beforehand, and nothing here sends
 * one. A failure after the command is logged with the bytes sent so far, may mark the session
 * closed, and is passed on to the caller.
 */
#include "base/file_system.h"
#include "base/local_file.h"
#include "base/localization.h"
#include "mtp/mtp_protocol_error.h"
#include "session/mtp_device_session.h"
#include "session/upload_support.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kestrune {

namespace {

// Least time between two progress reports, in the unit of uptime(), which the logs print as
// seconds.
constexpr double progressInterval = 0.05;
constexpr MTPTimeout zeroLengthPacketTimeout = std::chrono::seconds{60};

// The source file, read chunk by chunk and closed on every way out.
class SourceFile {
public:
    explicit SourceFile(const QString& path)
        // Never through a link swapped in after the checks: the callers checked this very item.
        : path_(path)
        , fd_(fs::openFileOrThrow(path, O_RDONLY | O_NOFOLLOW)) {}

    // Up to `count` bytes into `into`, fewer only at the end of the file: every chunk but the last
    // stays a whole multiple of the USB packet size, as a data phase needs.
    qint64 readUpTo(char* into, qint64 count) { return fs::readFully(fd_.get(), into, count, path_); }
    // Lets the descriptor go before the object's lifetime ends; the destructor of fd_ covers the
    // remaining ways out.
    void close() noexcept { fd_.reset(); }

private:
    QString path_;
    fs::UniqueFd fd_;
};

} // namespace

void MTPDeviceSession::sendFileUnlocked(const QString& url, const QString& name, quint64 size,
                                        const ProgressCallback& progress, const std::stop_token& token) {
    // One number ties the command, the data header and the expected response together.
    const quint32 transactionID = takeTransactionID();
    const double start = uptime();
    const QString transaction = QStringLiteral(" transaction=") + QString::number(transactionID);
    logInfo(QStringLiteral("mtp.upload.start file=") + name + QStringLiteral(" bytes=") +
            QString::number(size) + transaction);

    writeUSB(MTPContainer::command(rawValue(MTPOperation::sendObject), transactionID), commandTimeout);

    const auto report = [&](quint64 completed, MTPTransferProgress::Phase phase) {
        if (progress)
            progress(
                MTPTransferProgress{name, completed, size, MTPTransferProgress::Direction::upload, phase});
    };

    quint64 sent = 0;
    // Lives outside the try so that the handler can tell whether the file was ever opened. Opening
    // it inside means a failure to open is logged and goes through the session check as well.
    std::optional<SourceFile> file;
    try {
        file.emplace(url);

        const qint64 header = MTPContainer::headerLength;
        // Room is left for the header so that the first write fills one chunk exactly: with a
        // chunk of 1048576 bytes and MTP's 12-byte header, 1048564 bytes of the file fit. An empty
        // file gives 0, so the header goes out alone and the loop below is skipped.
        const qint64 firstCount = qint64(std::min<quint64>(quint64(chunkSize_ - header), size));
        QByteArray buffer = MTPContainer::dataHeader(rawValue(MTPOperation::sendObject), transactionID, size);
        buffer.resize(header + firstCount);
        // Shrinks the buffer to what was really read, so bytes never filled from the file are not
        // sent.
        buffer.resize(header + file->readUpTo(buffer.data() + header, firstCount));
        checkCancellation(token);
        writeUSB(buffer, sendObjectDataTimeout);
        sent = quint64(buffer.size() - header);
        report(sent, MTPTransferProgress::Phase::transferring);
        double lastReport = uptime();

        while (sent < size) {
            checkCancellation(token);
            // The loop condition keeps sent below size, so the unsigned subtraction cannot wrap.
            // Bytes added to the file beyond the declared size are never read.
            const qint64 wanted = qint64(std::min<quint64>(quint64(chunkSize_), size - sent));
            buffer.resize(wanted);
            const qint64 got = file->readUpTo(buffer.data(), wanted);
            // Without this a file that had become shorter would loop forever. A short but
            // non-empty read is still sent, and the next read then returns 0 and ends up here.
            if (got == 0)
                throw MTPProtocolError::transport(localized("the file ended before its declared size"));
            buffer.resize(got);
            writeUSB(buffer, sendObjectDataTimeout);
            sent += quint64(got);
            const double now = uptime();
            // The last chunk is reported however little time has passed, so a listener sees the
            // full count.
            if (sent == size || now - lastReport >= progressInterval) {
                report(sent, MTPTransferProgress::Phase::transferring);
                lastReport = now;
            }
        }

        // On the true 64-bit length: the header's length field saturates above 4 GiB.
        if ((size + quint64(header)) % quint64(transport_->maximumPacketSize()) == 0)
            transport_->writeZeroLengthPacket(zeroLengthPacketTimeout);

        const double responseWait = uptime();
        logInfo(QStringLiteral("mtp.upload.payload-sent file=") + name + QStringLiteral(" bytes=") +
                QString::number(sent) + QStringLiteral(" duration=") + upload::seconds(responseWait - start) +
                QStringLiteral("s mib-per-second=") + upload::mebibytesPerSecond(sent, responseWait - start) +
                QStringLiteral(" chunk-bytes=") + QString::number(chunkSize_) +
                QStringLiteral(" usb-packet-bytes=") + QString::number(transport_->maximumPacketSize()) +
                transaction);
        // Same byte count under a new phase: the data is out, but the upload counts as done only
        // once the device's response is accepted.
        report(sent, MTPTransferProgress::Phase::awaitingDeviceResponse);

        acceptResponse(readContainer(), MTPOperation::sendObject, transactionID);

        const double end = uptime();
        logInfo(QStringLiteral("mtp.upload.complete file=") + name + QStringLiteral(" bytes=") +
                QString::number(sent) + QStringLiteral(" duration=") + upload::seconds(end - start) +
                QStringLiteral("s mib-per-second=") + upload::mebibytesPerSecond(sent, end - start) +
                QStringLiteral(" device-response=") + upload::seconds(end - responseWait) +
                QStringLiteral("s") + transaction);
        file->close();
    } catch (const std::exception& error) {
        if (file)
            file->close();
        const double elapsed = uptime() - start;
        logError(error, QStringLiteral("mtp.upload.failed file=") + name + QStringLiteral(" bytes-sent=") +
                            QString::number(sent) + QStringLiteral(" bytes-total=") + QString::number(size) +
                            QStringLiteral(" duration=") + upload::seconds(elapsed) +
                            QStringLiteral("s mib-per-second=") + upload::mebibytesPerSecond(sent, elapsed) +
                            transaction);
        // Decided by the kind of failure, since some leave the session unusable for further
        // transactions.
        if (shouldCloseSession(std::current_exception()))
            markClosed();
        // Rethrown as it is, so callers can still sort failures by type and case.
        throw;
    }
}

} // namespace kestrune
