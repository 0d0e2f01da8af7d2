/*
 * Serves a single HTTP request on one accepted socket and then closes it. Socket signals and one
 * timer drive it through phases: headers are collected, then handled, and from there the
 * connection sends a reply, streams a download or receives an upload. An upload goes into a
 * temporary file that gets its real name only when complete. However the connection ends, the path
 * leads to finishConnection(), which releases what is held and reports to the owner once. The
 * calls are meant to run on the thread of the socket, as nothing here locks.
 */
#include "wifi/wifi_http_connection.h"

#include "base/file_system.h"
#include "base/kestrune_log.h"
#include "base/localization.h"
#include "wifi/wifi_http_protocol.h"
#include "wifi/wifi_shared_folder.h"

#include <QTcpSocket>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::wifi {

namespace {

const QByteArray statusOk = QByteArrayLiteral("200 OK");
const QByteArray statusBadRequest = QByteArrayLiteral("400 Bad Request");
const QByteArray statusNotFound = QByteArrayLiteral("404 Not Found");
const QByteArray statusServerError = QByteArrayLiteral("500 Internal Server Error");

} // namespace

// Takes over the socket and the folder descriptor but reads nothing yet; no socket signal is
// connected before start().
WiFiHTTPConnection::WiFiHTTPConnection(QTcpSocket* socket, fs::UniqueFd folderFd, QByteArray token,
                                       Callbacks callbacks, Settings settings, QObject* parent)
    : QObject(parent)
    , socket_(socket)
    , folderFd_(std::move(folderFd))
    , token_(std::move(token))
    , callbacks_(std::move(callbacks))
    , settings_(std::move(settings)) {
    socket->setParent(this);
    // One timer serves all phases: starting it again replaces the running deadline, so only the
    // latest one counts.
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, &WiFiHTTPConnection::cancel);
}

// The socket is a child and dies only after this body has run. Its signals are cut first, so that
// closing it cannot call back into a half-destroyed object.
WiFiHTTPConnection::~WiFiHTTPConnection() {
    if (!hasFinished_) {
        if (socket_)
            socket_->disconnect(this);
        finishConnection();
    }
}

void WiFiHTTPConnection::start() {
    // Qt reads ahead into its own buffer; a cap keeps a fast sender at the size of one piece.
    socket_->setReadBufferSize(pieceBytes);
    // Connected before the state is checked below, so a disconnect has no gap to slip through. The
    // answer comes before the finish because finishConnection() closes the descriptor the answer
    // needs.
    connect(socket_, &QAbstractSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState) {
            answerUploadEndedByPeer();
            finishConnection();
        }
    });
    connect(socket_, &QIODevice::readyRead, this, &WiFiHTTPConnection::readAvailable);
    connect(socket_, &QIODevice::bytesWritten, this, &WiFiHTTPConnection::bytesWritten);
    // Arriving header bytes do not renew this deadline, so it limits the whole header block and a
    // peer sending one byte at a time cannot stretch it.
    armDeadline(settings_.headerTimeout);
    // A peer may be gone before start() runs, and then no further state change would come to end
    // the connection.
    if (socket_->state() != QAbstractSocket::ConnectedState) {
        finishConnection();
        return;
    }
    // Bytes that arrived before the signal was connected are not announced again, so they are
    // fetched here.
    readAvailable();
}

void WiFiHTTPConnection::cancel() {
    if (hasFinished_)
        return;
    // Ended without a reply: nothing is sent on the kept descriptor either.
    uploadReplyFd_.reset();
    if (socket_)
        socket_->abort();
    // abort() usually gets here first through the state signal, which makes this second call a
    // no-op. It matters when the socket is gone or already unconnected.
    finishConnection();
}

// Without an argument the inactivity timeout applies.
void WiFiHTTPConnection::armDeadline(std::optional<std::chrono::milliseconds> after) {
    deadline_.start(after.value_or(settings_.inactivityTimeout));
}

void WiFiHTTPConnection::readAvailable() {
    if (hasFinished_)
        return;
    // In the other phases incoming bytes stay unread, so a second request on the same connection
    // is never parsed.
    if (phase_ == Phase::headers)
        receiveHeaders();
    else if (phase_ == Phase::uploadBody)
        receiveUploadBody();
}

void WiFiHTTPConnection::receiveHeaders() {
    while (!hasFinished_ && phase_ == Phase::headers && socket_->bytesAvailable() > 0) {
        // The blank line can be split between two reads, so the search goes back 3 bytes. With 100
        // bytes buffered that end in "\r\n\r", it starts at 97 and finds the end once "\n"
        // arrives.
        const qsizetype searchFrom = std::max<qsizetype>(0, buffer_.size() - 3);
        buffer_.append(socket_->read(maximumHeaderBytes));
        const qsizetype end = buffer_.indexOf("\r\n\r\n", searchFrom);
        if (end >= 0) {
            const QByteArray block = buffer_.left(end);
            // A read can run past the headers; these bytes already belong to the upload body and
            // would be lost if they were not passed on.
            const QByteArray initialBody = buffer_.mid(end + 4);
            buffer_.clear();
            handleHeaders(block, initialBody);
            return;
        }
        // Reached only while the blank line is missing. Exactly maximumHeaderBytes keeps reading;
        // one byte more is refused.
        if (buffer_.size() > maximumHeaderBytes) {
            sendText("431 Request Header Fields Too Large", "Headers too large");
            return;
        }
    }
}

void WiFiHTTPConnection::handleHeaders(const QByteArray& block, const QByteArray& initialBody) {
    // Leaves the header phase before anything is answered, so a late readyRead cannot start a
    // second parse.
    phase_ = Phase::handling;
    armDeadline();
    const std::optional<RequestHead> head = parseRequestHead(block);
    if (!head) {
        sendText(statusBadRequest, "Invalid request");
        return;
    }
    // Both slashes are part of the match: for the token "abc", "/abc" gets the same 404 as a wrong
    // token.
    const QByteArray prefix = '/' + token_ + '/';
    if (!head->path.startsWith(prefix)) {
        sendText(statusNotFound, "Not found");
        return;
    }
    const Route route = routeRequest(head->method, head->path, prefix);
    switch (route.kind) {
    case RouteKind::page: {
        const std::optional<QString> page = portalHTML(folderFd_.get(), settings_);
        if (!page) {
            // An empty success would look like an empty folder; say that the page is broken.
            KestruneLog::warn(
                QStringLiteral("wifi.portal.template.missing path=%1").arg(settings_.templatePath));
            sendText(statusServerError, "Page unavailable");
            return;
        }
        send(statusOk, textHtml, page->toUtf8());
        return;
    }
    case RouteKind::download: {
        const std::optional<QString> name = percentDecode(route.encodedName);
        // A broken escape yields no name at all and is treated like a forbidden character: 400,
        // not 404.
        if (!name || holdsControlCharacters(*name)) {
            sendText(statusBadRequest, "Invalid filename");
            return;
        }
        sendFile(*name);
        return;
    }
    case RouteKind::upload: {
        const auto nameHeader = head->headers.constFind(QStringLiteral("x-filename"));
        const auto lengthHeader = head->headers.constFind(QStringLiteral("content-length"));
        std::optional<QString> name;
        std::optional<qint64> length;
        if (nameHeader != head->headers.cend())
            name = percentDecode(nameHeader->toUtf8());
        if (lengthHeader != head->headers.cend())
            length = parseContentLength(*lengthHeader);
        // A missing header and one that cannot be decoded or parsed end in the same reply.
        if (!name || !length) {
            sendText(statusBadRequest, "Missing upload headers");
            return;
        }
        if (*length > maximumUploadLength) {
            sendText("413 Content Too Large", "Upload is too large");
            return;
        }
        receiveUpload(*name, *length, initialBody);
        return;
    }
    case RouteKind::notFound:
        break;
    }
    sendText(statusNotFound, "Not found");
}

// Lists the folder anew for each page. No value means that the page could not be rendered, which
// the caller turns into a 500.
std::optional<QString> WiFiHTTPConnection::portalHTML(int folderFd, const Settings& settings) {
    const WiFiPortalPage::Localize localize =
        settings.localize ? settings.localize : [](const QString& english) { return localized(english); };
    const QString rows =
        WiFiPortalPage::fileRows(listRegularFiles(folderFd), AppLanguage::current().locale());
    return WiFiPortalPage::render(rows, localize, settings.templatePath);
}

void WiFiHTTPConnection::sendFile(const QString& decodedName) {
    const QString name = safeFileName(decodedName);
    fs::UniqueFd file;
    if (isReachableName(name))
        file = openRegularFileForReading(folderFd_.get(), name.toUtf8());
    struct stat info {};
    // A refused name leaves the file closed, so unreachable, missing and unopenable files all get
    // the same 404 and the reply does not tell them apart.
    if (!file.isOpen() || ::fstat(file.get(), &info) != 0) {
        sendText(statusNotFound, "File not found");
        return;
    }
    downloadFile_ = std::move(file);
    phase_ = Phase::downloading;
    // Only the head is written here. Once it has drained, bytesWritten() sends the first piece,
    // and each drained piece brings the next. The size comes from the open descriptor, so renaming
    // or replacing the file meanwhile does not affect it.
    socket_->write(downloadHead(static_cast<qint64>(info.st_size), name.toUtf8()));
}

void WiFiHTTPConnection::bytesWritten() {
    // Waits until Qt's queue is empty, so no more than one piece of the file is held in memory
    // however slow the peer is.
    if (hasFinished_ || phase_ != Phase::downloading || socket_->bytesToWrite() > 0)
        return;
    armDeadline();
    sendNextPiece();
}

void WiFiHTTPConnection::sendNextPiece() {
    QByteArray piece(pieceBytes, Qt::Uninitialized);
    ssize_t count;
    do {
        count = ::read(downloadFile_.get(), piece.data(), static_cast<size_t>(piece.size()));
    } while (count < 0 && errno == EINTR);
    // The head has promised a length, so an error reply is no longer possible; aborting lets the
    // peer see a broken transfer instead of a normal end.
    if (count < 0) {
        downloadFile_.reset();
        cancel();
        return;
    }
    if (count > 0) {
        piece.truncate(count);
        socket_->write(piece);
        return;
    }
    // A count of 0 is the end of the file. An empty file gets here on the first call, directly
    // after its head.
    const bool closedCleanly = downloadFile_.close() == 0;
    if (closedCleanly && callbacks_.didTransfer)
        callbacks_.didTransfer();
    phase_ = Phase::replying;
    socket_->disconnectFromHost();
}

void WiFiHTTPConnection::receiveUpload(const QString& decodedName, qint64 length,
                                       const QByteArray& initialBody) {
    const QString name = safeFileName(decodedName);
    if (holdsControlCharacters(decodedName) || !isReachableName(name)) {
        sendText(statusBadRequest, "Invalid filename");
        return;
    }
    // Without a callback there is no one to grant space, so the upload is refused.
    if (!callbacks_.reserveUpload || !callbacks_.reserveUpload(length)) {
        sendText("507 Insufficient Storage", "Not enough free space");
        return;
    }
    // Recorded at once, so that from here on finishUpload() gives the reservation back on
    // whichever path the upload ends.
    reservedUploadBytes_ = length;
    uploadFinished_ = false;
    uploadDesiredName_ = name;
    uploadTemporaryName_ = newUploadTemporaryName();
    fs::OpenResult created = createUploadTemporaryFile(folderFd_.get(), *uploadTemporaryName_);
    if (!created.fd.isOpen()) {
        finishUpload(true);
        sendText(statusServerError, "Cannot create file");
        return;
    }
    uploadFile_ = std::move(created.fd);
    // Qt closes its descriptor as soon as the peer ends its sending side, so a peer that stops
    // half-way could never be told why; this one keeps the connection able to answer until then.
    uploadReplyFd_.reset(::fcntl(int(socket_->socketDescriptor()), F_DUPFD_CLOEXEC, 0));
    // Bytes beyond the announced length are ignored: for length 5 and "helloEXTRA", first is 5 and
    // nothing remains. For length 10 and "hello", 5 bytes are still to come.
    const qint64 first = std::min<qint64>(length, initialBody.size());
    if (first > 0 && fs::writeAllReportingError(uploadFile_.get(), initialBody.constData(), first) != 0) {
        finishUpload(true);
        sendText(statusServerError, "Cannot write file");
        return;
    }
    uploadRemaining_ = length - first;
    phase_ = Phase::uploadBody;
    // An empty or fully delivered body may bring no further readyRead, so it is completed here
    // without waiting for one.
    if (uploadRemaining_ == 0)
        completeUpload();
    else
        receiveUploadBody();
}

void WiFiHTTPConnection::receiveUploadBody() {
    while (!hasFinished_ && phase_ == Phase::uploadBody && uploadRemaining_ > 0 &&
           socket_->bytesAvailable() > 0) {
        // Never asks for more than the body still lacks, so surplus bytes stay in the socket.
        const QByteArray piece = socket_->read(std::min(uploadRemaining_, pieceBytes));
        if (piece.isEmpty())
            break;
        // Renewed with each piece, so a large upload may take long as long as it keeps moving.
        armDeadline();
        const int error = fs::writeAllReportingError(uploadFile_.get(), piece.constData(), piece.size());
        if (error != 0) {
            finishUpload(true);
            sendText(statusServerError, FileSystemError(QStringLiteral("write"), uploadDesiredName_, error)
                                            .errorDescription()
                                            .toUtf8());
            return;
        }
        uploadRemaining_ -= piece.size();
    }
    if (!hasFinished_ && phase_ == Phase::uploadBody && uploadRemaining_ == 0)
        completeUpload();
}

void WiFiHTTPConnection::completeUpload() {
    phase_ = Phase::handling;
    try {
        // The order matters: the bytes are forced to disk and the file is closed before it gets
        // its real name, so a failed write never shows up as a finished file.
        if (::fsync(uploadFile_.get()) != 0)
            throw FileSystemError(QStringLiteral("write"), uploadDesiredName_, errno);
        if (const int error = uploadFile_.close(); error != 0)
            throw FileSystemError(QStringLiteral("write"), uploadDesiredName_, error);
        if (!uploadTemporaryName_)
            throw FileSystemError(QStringLiteral("write"), uploadDesiredName_, EINVAL);
        publishWithoutReplacing(folderFd_.get(), *uploadTemporaryName_, uploadDesiredName_);
    } catch (const FileSystemError& error) {
        finishUpload(true);
        sendText(statusServerError, error.errorDescription().toUtf8());
        return;
    }
    // The temporary name has been published, so there is nothing to remove; the reservation is
    // returned before the peer hears of the success.
    finishUpload(false);
    if (callbacks_.didTransfer)
        callbacks_.didTransfer();
    sendText("201 Created", "Uploaded");
}

// Safe to repeat: the first call decides whether the temporary file goes, and later ones, such as
// that of finishConnection(), do nothing.
void WiFiHTTPConnection::finishUpload(bool removeTemporary) {
    if (uploadFinished_)
        return;
    uploadFinished_ = true;
    uploadFile_.reset();
    // Needs the folder descriptor, so finishConnection() must not close that one earlier.
    if (removeTemporary && uploadTemporaryName_ && folderFd_.isOpen())
        ::unlinkat(folderFd_.get(), uploadTemporaryName_->constData(), 0);
    uploadTemporaryName_.reset();
    if (reservedUploadBytes_ >= 1) {
        if (callbacks_.releaseUpload)
            callbacks_.releaseUpload(reservedUploadBytes_);
        reservedUploadBytes_ = 0;
    }
}

void WiFiHTTPConnection::answerUploadEndedByPeer() {
    // Only an orderly end by the peer during the body is answered; after a reset or another error
    // there is no one left to read a reply.
    if (hasFinished_ || phase_ != Phase::uploadBody || !uploadReplyFd_.isOpen() || !socket_ ||
        socket_->error() != QAbstractSocket::RemoteHostClosedError)
        return;
    // What arrived before the end still counts; it may even complete the body.
    receiveUploadBody();
    // The phase has moved on if the last bytes completed the body or a write failed; either way a
    // reply has already been sent.
    if (hasFinished_ || phase_ != Phase::uploadBody)
        return;
    finishUpload(true);
    sendText(statusBadRequest, "Upload ended early");
}

void WiFiHTTPConnection::send(const QByteArray& status, const QByteArray& contentType,
                              const QByteArray& body) {
    if (hasFinished_ || !socket_)
        return;
    if (socket_->state() != QAbstractSocket::ConnectedState) {
        // The peer ended its side: the reply goes out on the kept descriptor, once.
        if (uploadReplyFd_.isOpen()) {
            // Sent without waiting, so a peer that does not read cannot block the thread, and
            // without SIGPIPE, which could end the process if the peer is gone.
            const QByteArray reply = replyBytes(status, contentType, body);
            (void)::send(uploadReplyFd_.get(), reply.constData(), size_t(reply.size()),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
            ::shutdown(uploadReplyFd_.get(), SHUT_WR);
            uploadReplyFd_.reset();
        }
        phase_ = Phase::replying;
        return;
    }
    // From here on Qt's descriptor alone decides when the connection closes.
    uploadReplyFd_.reset();
    phase_ = Phase::replying;
    // Bytes of the request that were never read would turn the close into a reset, which can
    // cost the peer the reply; what already arrived is dropped here.
    socket_->skip(socket_->bytesAvailable());
    socket_->write(replyBytes(status, contentType, body));
    // Qt first writes out what is queued and then closes, and the state signal leads to
    // finishConnection(). The deadline keeps running, so a peer that never reads the reply is cut
    // off.
    socket_->disconnectFromHost();
}

void WiFiHTTPConnection::sendText(const QByteArray& status, const QByteArray& body) {
    send(status, textPlain, body);
}

void WiFiHTTPConnection::finishConnection() {
    if (hasFinished_)
        return;
    // Set before anything else, so callbacks and signals triggered below cannot enter a second
    // time.
    hasFinished_ = true;
    deadline_.stop();
    finishUpload(true);
    uploadReplyFd_.reset();
    downloadFile_.reset();
    folderFd_.reset();
    if (socket_)
        socket_->disconnect(this);
    // The owner must not delete the connection inside this callback: cancel() and the destructor
    // still use the object after it returns.
    if (callbacks_.didFinish)
        callbacks_.didFinish(this);
}

} // namespace kestrune::wifi
