#include "agent/kestrune_agent_service.h"

#include "agent/agent_socket_location.h"
#include "base/file_system.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QRunnable>
#include <QThreadPool>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <stop_token>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace kestrune {

namespace {

using Code = AgentIPCError::Code;

const QString badLineMessage = QStringLiteral("Request must be one JSON line under 1 MiB.");

struct SocketIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const SocketIdentity&, const SocketIdentity&) = default;
};

std::optional<SocketIdentity> identityAt(const QByteArray& path, int* error = nullptr) {
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    return SocketIdentity{status.st_dev, status.st_ino};
}

[[noreturn]] void throwPosix(const char* operation, const QString& path, int code) {
    throw FileSystemError(QString::fromLatin1(operation), path, code == 0 ? EIO : code);
}

// Fills a Linux sockaddr_un (no length byte); false when the path with its zero byte does not fit
// in the 104 bytes every peer platform allows.
bool fillAddress(const QByteArray& path, sockaddr_un& address) {
    if (path.size() > KestruneAgentService::maximumPathBytes)
        return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    return true;
}

// Whether a server may be listening: a non-blocking connect, because a full backlog makes a
// blocking connect wait on Linux. Success or EAGAIN (backlog full) means live.
bool socketIsLive(const QByteArray& path, int probe) {
    sockaddr_un address{};
    if (!fillAddress(path, address))
        return true;
    if (::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    return errno == EAGAIN || errno == EINPROGRESS || errno == EINTR;
}

AgentIPCResponse failureReply(const QString& id, Code code, const QString& message) {
    return AgentIPCResponse::failure(id, AgentIPCError(code, message));
}

bool isReadMethod(AgentBridgeMethod method) {
    switch (method) {
    case AgentBridgeMethod::transferPlan:
    case AgentBridgeMethod::transferCommit:
    case AgentBridgeMethod::operationCancel:
    case AgentBridgeMethod::transferEnqueue:
        return false;
    default:
        return true;
    }
}

// The journal state a handler's reply gives its record.
AgentOperationState stateForReply(const AgentIPCResponse& reply) {
    if (reply.result) {
        if (const auto state = fromRawValue<AgentOperationState>(reply.result->state))
            return *state;
    }
    if (reply.error && reply.error->code == rawValue(Code::cancelled))
        return AgentOperationState::cancelled;
    return reply.ok ? AgentOperationState::completed : AgentOperationState::failed;
}

QString standardisedSource(const QString& source) {
    return QDir::cleanPath(source);
}

} // namespace

std::optional<QByteArray> readAgentRequestLine(int descriptor) {
    constexpr qsizetype limit = KestruneAgentService::maximumLineBytes;
    QByteArray buffer;
    char area[KestruneAgentService::readAreaBytes];
    // Only the bytes just read are searched: the buffer may grow to 1 MiB in 8 KiB steps.
    bool hasLineFeed = false;
    while (!hasLineFeed) {
        if (buffer.size() > limit)
            return std::nullopt;
        const size_t wanted = static_cast<size_t>(
            std::min<qsizetype>(KestruneAgentService::readAreaBytes, limit + 1 - buffer.size()));
        const ssize_t count = ::recv(descriptor, area, wanted, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return std::nullopt;
        buffer.append(area, count);
        hasLineFeed = std::memchr(area, '\n', static_cast<size_t>(count)) != nullptr;
    }
    const qsizetype end = buffer.indexOf('\n');
    if (end > limit)
        return std::nullopt;
    for (qsizetype index = end + 1; index < buffer.size(); ++index) {
        const char byte = buffer.at(index);
        if (byte != ' ' && byte != '\t' && byte != '\r')
            return std::nullopt;
    }
    return buffer.left(end);
}

void writeAgentReply(const AgentIPCResponse& reply, int descriptor) {
    QByteArray line;
    try {
        line = json::serialize(reply.toJson());
    } catch (...) {
        ::close(descriptor);
        return;
    }
    if (line.size() + 1 > KestruneAgentService::maximumLineBytes) {
        ::close(descriptor);
        return;
    }
    line.append('\n');
    qsizetype written = 0;
    while (written < line.size()) {
        const ssize_t count = ::send(descriptor, line.constData() + written,
                                     static_cast<size_t>(line.size() - written), MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        written += count;
    }
    ::close(descriptor);
}

// Everything the accept thread, the connection threads and the tasks share; they hold it weakly
// (tasks) or are joined before it goes (threads).
struct KestruneAgentService::Shared : std::enable_shared_from_this<Shared> {
    struct Waiter {
        int descriptor = -1;
        QString requestID; // the reply "id" if the server stops first
    };

    QString socketPath;
    QByteArray encodedPath;
    std::shared_ptr<AgentOperationStore> operationStore;
    std::shared_ptr<AgentAccessStore> accessStore;
    TransferHandler handler;
    CommandHandler commandHandler;
    Environment environment;

    // start() and stop(), and the fields below them.
    std::mutex lifecycle;
    int listener = -1;
    int wake[2] = {-1, -1};
    std::thread acceptThread;
    std::optional<SocketIdentity> socketIdentity;
    bool ownsOperationStore = false;

    // The ownership table. Never held while a socket is read or written.
    std::mutex ownership;
    QMap<QString, QList<Waiter>> inFlight;
    QMap<QString, std::stop_source> operationTasks;
    bool stopped = false;

    QThreadPool pool;
    // Lives on the main thread: handler calls are posted to it.
    std::unique_ptr<QObject> mainContext;

    void submit(std::function<void()> work) { pool.start(QRunnable::create(std::move(work))); }
    void writeLater(AgentIPCResponse reply, int descriptor) {
        submit([reply = std::move(reply), descriptor] { writeAgentReply(reply, descriptor); });
    }

    void acceptLoop(int listenerDescriptor, int wakeDescriptor);
    void handleConnection(int descriptor);
    void route(const AgentBridgeRequest& request, const QByteArray& payload, int descriptor);
    AgentIPCResponse journalServedGet(const AgentBridgeRequest& request) const;
    void startTask(const QString& key, const AgentBridgeRequest& request, const QByteArray& payload);
    AgentIPCResponse finishJournalled(const AgentBridgeRequest& request, AgentIPCResponse reply);
    void deliver(const QString& key, const AgentIPCResponse& reply);
    void releaseOwnership();
};

namespace {

QCoro::Task<void> runOnMainThread(std::weak_ptr<KestruneAgentService::Shared> weak, QString key,
                                  AgentBridgeRequest request, std::optional<AgentTransferRequest> transfer,
                                  std::stop_token token);

} // namespace

void KestruneAgentService::Shared::acceptLoop(int listenerDescriptor, int wakeDescriptor) {
    for (;;) {
        pollfd fds[2] = {{listenerDescriptor, POLLIN, 0}, {wakeDescriptor, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        const int connection = ::accept4(listenerDescriptor, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        std::weak_ptr<Shared> weak = weak_from_this();
        submit([weak, connection] {
            if (const auto self = weak.lock())
                self->handleConnection(connection);
            else
                ::close(connection);
        });
    }
}

void KestruneAgentService::Shared::handleConnection(int descriptor) {
    const auto asTimeval = [](std::chrono::milliseconds time) {
        return timeval{static_cast<time_t>(time.count() / 1000),
                       static_cast<suseconds_t>((time.count() % 1000) * 1000)};
    };
    const timeval receive = asTimeval(environment.receiveTimeout);
    const timeval send = asTimeval(environment.sendTimeout);
    (void)::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
    // A peer that never reads must not hold a connection thread, or stop(), for good.
    (void)::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);

    const std::optional<QByteArray> line = readAgentRequestLine(descriptor);
    if (!line) {
        writeAgentReply(failureReply(QString(), Code::badRequest, badLineMessage), descriptor);
        return;
    }

    QString preReadID;
    const Json generic = Json::parse(line->constData(), line->constData() + line->size(), nullptr, false);
    if (generic.is_object()) {
        const auto id = generic.find("id");
        if (id != generic.end() && id->is_string())
            preReadID = QString::fromStdString(id->get<std::string>());
    }

    const std::optional<uid_t> peer = environment.peerUser(descriptor);
    if (!peer || *peer != environment.effectiveUser()) {
        writeAgentReply(
            failureReply(preReadID, Code::unauthorized, QStringLiteral("Peer user is not authorized.")),
            descriptor);
        return;
    }

    AgentBridgeRequest request;
    QByteArray payload;
    try {
        request = AgentRequestValidator::decodeCommand(*line);
        std::optional<QString> source;
        if (request.params.source)
            source = standardisedSource(*request.params.source);
        if (!accessStore->permits(request.method, source, request.params.destination)) {
            writeAgentReply(accessStore->denial(request), descriptor);
            return;
        }
        payload = request.canonicalEncoding();
    } catch (const AgentIPCError& error) {
        writeAgentReply(AgentIPCResponse::failure(preReadID, error), descriptor);
        return;
    } catch (...) {
        writeAgentReply(failureReply(preReadID, Code::internalError, QStringLiteral("Agent request failed.")),
                        descriptor);
        return;
    }
    route(request, payload, descriptor);
}

AgentIPCResponse KestruneAgentService::Shared::journalServedGet(const AgentBridgeRequest& request) const {
    const auto& params = request.params;
    std::optional<AgentOperationRecord> record;
    if (!params.deviceID && !params.connectionID && params.operationID)
        record = operationStore->record(*params.operationID);
    if (!record)
        return failureReply(
            request.id, Code::badRequest,
            QStringLiteral("operation.get requires a known operationID and no device or connection claims."));
    AgentIPCResponse reply = AgentIPCResponse::success(request.id, rawValue(record->state));
    reply.result->operationId = record->operationID;
    if (record->planID)
        reply.result->planId = record->planID;
    else if (record->response && record->response->result && record->response->result->planId)
        reply.result->planId = record->response->result->planId;
    reply.result->details = AgentDetails{{QStringLiteral("method"), record->method}};
    return reply;
}

void KestruneAgentService::Shared::route(const AgentBridgeRequest& request, const QByteArray& payload,
                                         int descriptor) {
    // Decided under the lock, written after it: a slow peer never holds up the table.
    std::optional<AgentIPCResponse> immediate;
    std::optional<QString> taskKey;
    if (request.method == AgentBridgeMethod::operationGet && !commandHandler) {
        immediate = journalServedGet(request);
    } else {
        const std::lock_guard guard(ownership);
        if (stopped) {
            immediate = failureReply(request.id, Code::internalError, KestruneAgentService::stoppedMessage());
        } else if (isReadMethod(request.method)) {
            if (operationTasks.size() >= maximumRunningTasks) {
                immediate = failureReply(request.id, Code::internalError,
                                         QStringLiteral("Too many concurrent agent requests."));
            } else {
                const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
                inFlight[key] = {Waiter{descriptor, request.id}};
                operationTasks[key] = std::stop_source{};
                taskKey = key;
            }
        } else {
            const AgentOperationReservation reservation =
                operationStore->reserve(request.id, request.method, payload);
            using Outcome = AgentOperationReservation::Outcome;
            switch (reservation.outcome) {
            case Outcome::newRequest:
                inFlight[request.id] = {Waiter{descriptor, request.id}};
                operationTasks[request.id] = std::stop_source{};
                taskKey = request.id;
                break;
            case Outcome::existing:
                if (reservation.record && reservation.record->response)
                    immediate = *reservation.record->response;
                else
                    inFlight[request.id].append(Waiter{descriptor, request.id});
                break;
            case Outcome::conflict:
                immediate =
                    failureReply(request.id, Code::badRequest,
                                 QStringLiteral("Request ID was already used with a different payload."));
                break;
            case Outcome::unavailable:
                immediate = failureReply(request.id, Code::internalError,
                                         QStringLiteral("Agent operation journal is unavailable."));
                break;
            }
        }
    }
    if (immediate)
        writeAgentReply(*immediate, descriptor);
    else if (taskKey)
        startTask(*taskKey, request, payload);
}

void KestruneAgentService::Shared::startTask(const QString& key, const AgentBridgeRequest& request,
                                             const QByteArray& payload) {
    std::stop_token token;
    {
        const std::lock_guard guard(ownership);
        const auto task = operationTasks.constFind(key);
        if (task == operationTasks.cend())
            return; // stopped meanwhile; the waiter has its stop reply
        token = task->get_token();
    }
    const bool legacy = request.method == AgentBridgeMethod::transferEnqueue;
    const bool hasHandler = legacy ? static_cast<bool>(handler) : static_cast<bool>(commandHandler);
    if (!hasHandler) {
        AgentIPCResponse reply =
            failureReply(request.id, Code::internalError,
                         legacy ? QStringLiteral("Legacy transfer handler is unavailable.")
                                : QStringLiteral("Agent command handler is unavailable."));
        if (!isReadMethod(request.method))
            reply = finishJournalled(request, std::move(reply));
        deliver(key, reply);
        return;
    }
    // The legacy request walks its source tree: here, never on the main thread.
    std::optional<AgentTransferRequest> transfer;
    if (legacy) {
        try {
            transfer = AgentRequestValidator::decode(payload, false, token);
        } catch (const AgentIPCError& error) {
            deliver(key, finishJournalled(request, AgentIPCResponse::failure(request.id, error)));
            return;
        } catch (const std::exception& error) {
            deliver(key, finishJournalled(
                             request, failureReply(request.id, Code::internalError, describeError(error))));
            return;
        }
    }
    std::weak_ptr<Shared> weak = weak_from_this();
    QMetaObject::invokeMethod(
        mainContext.get(),
        [weak, key, request, transfer, token] { runOnMainThread(weak, key, request, transfer, token); },
        Qt::QueuedConnection);
}

AgentIPCResponse KestruneAgentService::Shared::finishJournalled(const AgentBridgeRequest& request,
                                                                AgentIPCResponse reply) {
    const AgentOperationState state = stateForReply(reply);
    if (operationStore->update(request.id, state, reply))
        return reply;
    AgentIPCResponse failed = failureReply(request.id, Code::internalError,
                                           QStringLiteral("Agent operation journal could not be updated."));
    (void)operationStore->update(request.id, AgentOperationState::unknown, failed);
    return failed;
}

void KestruneAgentService::Shared::deliver(const QString& key, const AgentIPCResponse& reply) {
    QList<Waiter> waiters;
    {
        const std::lock_guard guard(ownership);
        operationTasks.remove(key);
        waiters = inFlight.take(key);
    }
    for (const Waiter& waiter : waiters)
        writeLater(reply, waiter.descriptor);
}

void KestruneAgentService::Shared::releaseOwnership() {
    if (!ownsOperationStore)
        return;
    operationStore->releaseOwnership();
    ownsOperationStore = false;
}

namespace {

QCoro::Task<void> runOnMainThread(std::weak_ptr<KestruneAgentService::Shared> weak, QString key,
                                  AgentBridgeRequest request, std::optional<AgentTransferRequest> transfer,
                                  std::stop_token token) {
    using Shared = KestruneAgentService::Shared;
    AgentIPCResponse reply;
    try {
        std::optional<QCoro::Task<AgentIPCResponse>> pending;
        {
            const std::shared_ptr<Shared> self = weak.lock();
            if (!self)
                co_return;
            checkCancellation(token);
            if (transfer)
                pending = self->handler(std::move(*transfer));
            else
                pending = self->commandHandler(request);
        }
        reply = co_await std::move(*pending);
    } catch (const AgentIPCError& error) {
        reply = AgentIPCResponse::failure(request.id, error);
    } catch (const CancellationError&) {
        reply = failureReply(request.id, Code::cancelled, QStringLiteral("Agent operation cancelled."));
    } catch (const std::exception& error) {
        reply = failureReply(request.id, Code::internalError, describeError(error));
    }
    const std::shared_ptr<Shared> self = weak.lock();
    if (!self)
        co_return;
    const bool journalled = !isReadMethod(request.method);
    // The journal write and the replies go to the connection threads, off the main thread.
    self->submit([weak, key, request, reply, journalled] {
        if (const auto shared = weak.lock())
            shared->deliver(key, journalled ? shared->finishJournalled(request, reply) : reply);
    });
}

} // namespace

KestruneAgentService::KestruneAgentService(QString socketPath,
                                           std::shared_ptr<AgentOperationStore> operationStore,
                                           std::shared_ptr<AgentAccessStore> accessStore,
                                           TransferHandler handler, CommandHandler commandHandler,
                                           Environment environment)
    : socketPath_(std::move(socketPath))
    , shared_(std::make_shared<Shared>()) {
    if (!environment.peerUser)
        environment.peerUser = [](int descriptor) -> std::optional<uid_t> {
            ucred credentials{};
            socklen_t size = sizeof credentials;
            if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
                return std::nullopt;
            return credentials.uid;
        };
    if (!environment.effectiveUser)
        environment.effectiveUser = [] { return ::geteuid(); };
    shared_->socketPath = socketPath_;
    shared_->encodedPath = fs::encodedPath(socketPath_);
    shared_->operationStore = std::move(operationStore);
    shared_->accessStore = std::move(accessStore);
    shared_->handler = std::move(handler);
    shared_->commandHandler = std::move(commandHandler);
    shared_->pool.setMaxThreadCount(std::max(1, environment.connectionThreads));
    shared_->environment = std::move(environment);
    shared_->mainContext = std::make_unique<QObject>();
}

KestruneAgentService::~KestruneAgentService() {
    stop();
    shared_->pool.waitForDone();
}

QString KestruneAgentService::defaultSocketPath(const QMap<QString, QString>& environment) {
    return agentDefaultSocketPath(environment);
}

QString KestruneAgentService::stoppedMessage() {
    return QStringLiteral("Agent bridge stopped before the operation completed; query operation.get with "
                          "this request ID after restart.");
}

bool KestruneAgentService::isListening() const {
    const std::lock_guard guard(shared_->lifecycle);
    return shared_->listener >= 0;
}

void KestruneAgentService::start() {
    Shared& s = *shared_;
    const std::lock_guard guard(s.lifecycle);
    if (s.listener >= 0)
        return;
    s.operationStore->acquireOwnership();
    s.ownsOperationStore = true;

    int descriptor = -1;
    int wake[2] = {-1, -1};
    try {
        fs::ensurePrivateDirectory(QFileInfo(socketPath_).path(), 0700);

        // Stale socket: only a socket nobody answers on is taken away, and only if it is still
        // the same file after the probe.
        int statusError = 0;
        if (const auto first = identityAt(s.encodedPath, &statusError)) {
            struct stat status {};
            if (::lstat(s.encodedPath.constData(), &status) != 0 || !S_ISSOCK(status.st_mode))
                throw AgentIPCError(Code::internalError,
                                    QStringLiteral("Refusing to replace a non-socket agent-v1 path."));
            const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (probe < 0)
                throwPosix("socket", socketPath_, errno);
            const bool live = socketIsLive(s.encodedPath, probe);
            ::close(probe);
            if (live)
                throw AgentIPCError(Code::busy,
                                    QStringLiteral("Another Kestrune agent-v1 server is already running."));
            int againError = 0;
            const auto again = identityAt(s.encodedPath, &againError);
            if (!again)
                throwPosix("lstat", socketPath_, againError);
            if (*again != *first)
                throwPosix("lstat", socketPath_, EIO);
            if (::unlink(s.encodedPath.constData()) != 0)
                throwPosix("unlink", socketPath_, errno);
        } else if (statusError != ENOENT) {
            throwPosix("lstat", socketPath_, statusError);
        }

        descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (descriptor < 0)
            throwPosix("socket", socketPath_, EIO);
        sockaddr_un address{};
        if (!fillAddress(s.encodedPath, address))
            throwPosix("bind", socketPath_, ENAMETOOLONG);
        if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throwPosix("bind", socketPath_, errno);
        if (::chmod(s.encodedPath.constData(), 0600) != 0)
            throwPosix("chmod", socketPath_, errno);
        if (::listen(descriptor, listenBacklog) != 0)
            throwPosix("listen", socketPath_, errno);
        const auto identity = identityAt(s.encodedPath);
        if (!identity)
            throwPosix("lstat", socketPath_, EIO);
        if (::pipe2(wake, O_CLOEXEC) != 0)
            throwPosix("pipe", socketPath_, errno);
        s.operationStore->reconcileInterrupted();

        {
            const std::lock_guard table(s.ownership);
            s.stopped = false;
        }
        s.socketIdentity = identity;
        s.listener = descriptor;
        s.wake[0] = wake[0];
        s.wake[1] = wake[1];
        s.acceptThread = std::thread([shared = shared_.get(), descriptor, wakeRead = wake[0]] {
            shared->acceptLoop(descriptor, wakeRead);
        });
    } catch (...) {
        for (int fd : {descriptor, wake[0], wake[1]})
            if (fd >= 0)
                ::close(fd);
        s.releaseOwnership();
        throw;
    }
}

void KestruneAgentService::stop() {
    Shared& s = *shared_;
    const std::lock_guard guard(s.lifecycle);
    if (s.acceptThread.joinable()) {
        const char byte = 0;
        (void)!::write(s.wake[1], &byte, 1);
        s.acceptThread.join();
    }
    for (int* fd : {&s.wake[0], &s.wake[1], &s.listener}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    if (s.socketIdentity) {
        if (identityAt(s.encodedPath) == s.socketIdentity)
            ::unlink(s.encodedPath.constData());
        s.socketIdentity.reset();
    }
    s.operationStore->markClosed();

    QList<Shared::Waiter> waiters;
    {
        const std::lock_guard table(s.ownership);
        s.stopped = true;
        for (std::stop_source& task : s.operationTasks)
            task.request_stop();
        s.operationTasks.clear();
        for (const QList<Shared::Waiter>& list : std::as_const(s.inFlight))
            waiters += list;
        s.inFlight.clear();
    }
    for (const Shared::Waiter& waiter : std::as_const(waiters))
        s.writeLater(failureReply(waiter.requestID, Code::internalError, stoppedMessage()),
                     waiter.descriptor);
    s.releaseOwnership();
}

} // namespace kestrune
