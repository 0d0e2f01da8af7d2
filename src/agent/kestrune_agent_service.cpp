/*
 * Serves agent requests over a Unix domain socket, with one request line and one reply line per
 * connection. A single loop thread polls the listener and the open sockets, passes complete lines
 * to a thread pool and writes the replies that come back through a mutex-guarded outbox. A pool
 * worker checks the peer's user and the access rules, then enters the request in the ownership
 * table; the handler itself runs as a coroutine on the thread of mainContext. Requests that are
 * not reads are also reserved in the operation journal, so a repeated request ID joins the running
 * operation or gets the recorded reply. start() takes the journal before it touches the socket
 * path, and stop() joins the loop before it answers the waiters that are left.
 */
#include "agent/kestrune_agent_service.h"

#include "agent/agent_socket_address.h"
#include "agent/agent_socket_location.h"
#include "agent/agent_socket_wire.h"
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
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <stop_token>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrune {

namespace {

using Code = AgentIPCError::Code;

// An error code of 0 would read as success, so it is reported as EIO.
[[noreturn]] void throwPosix(const char* operation, const QString& path, int code) {
    throw FileSystemError(QString::fromLatin1(operation), path, code == 0 ? EIO : code);
}

AgentIPCResponse failureReply(const QString& id, Code code, const QString& message) {
    return AgentIPCResponse::failure(id, AgentIPCError(code, message));
}

// Decides whether a request goes through the journal. The four methods listed are reserved under
// their request ID and have their replies recorded. Anything else counts as a read, so a new
// method that must not run twice for one ID has to be added here.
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
    // A state named in the result wins over `ok` and the error. A value that maps to no known
    // state falls through to the checks below.
    if (reply.result) {
        if (const auto state = fromRawValue<AgentOperationState>(reply.result->state))
            return *state;
    }
    // Tested before `ok`, so that a cancelled request is not journalled as failed.
    if (reply.error && reply.error->code == rawValue(Code::cancelled))
        return AgentOperationState::cancelled;
    return reply.ok ? AgentOperationState::completed : AgentOperationState::failed;
}

// Works on the text alone, without reading the disk: "/a/./b/../c" becomes "/a/c".
QString standardisedSource(const QString& source) {
    return QDir::cleanPath(source);
}

} // namespace

// Everything the connection loop, the pool and the tasks share; they hold it weakly (tasks) or are
// joined before it goes (the loop and the pool).
struct KestruneAgentService::Shared : std::enable_shared_from_this<Shared> {
    using Clock = Environment::Clock;

    // A connection whose request is running. Several waiters can stand under one key when the same
    // request ID arrives again.
    struct Waiter {
        int descriptor = -1;
        QString requestID; // the reply "id" if the server stops first
    };
    // A reply line on its way to the peer.
    struct Outgoing {
        int descriptor = -1;
        QByteArray bytes;
        // How much of `bytes` has gone out, so that a partial send resumes where it stopped.
        qsizetype written = 0;
        // Set by the connection loop when its first send leaves bytes over; writeLater() leaves it
        // at the default.
        Clock::time_point deadline{};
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
    // -1 while stopped; start() and isListening() go by this value.
    int listener = -1;
    // Read end first, write end second. A byte written here makes the loop's poll() return.
    int wake[2] = {-1, -1};
    std::thread connectionThread;
    // The socket file as start() bound it, so that stop() can tell it from a file someone else put
    // at the path since.
    std::optional<agent_socket::Identity> socketIdentity;
    bool ownsOperationStore = false;

    // Replies handed to the connection loop. Once the loop has ended, a reply is written at once
    // with what the socket takes and the connection closed.
    std::mutex outboxMutex;
    std::vector<Outgoing> outbox;
    // Guarded by outboxMutex together with `outbox`, so that a reply is queued only while the loop
    // is still going to drain it.
    bool loopRunning = false;
    // Atomic because stop() sets it while the loop reads it without a lock.
    std::atomic<bool> loopStopping = false;

    // The ownership table. Never held while a socket is read or written.
    std::mutex ownership;
    // The key is the request ID for journalled requests and a fresh UUID for reads, so two reads
    // that carry the same ID never share a reply.
    QMap<QString, QList<Waiter>> inFlight;
    // Filled together with `inFlight` under the same key. startTask() takes a missing entry to
    // mean that the service was stopped.
    QMap<QString, std::stop_source> operationTasks;
    bool stopped = false;

    // Takes the work that may block: handling request lines and writing the journal.
    QThreadPool pool;
    // Lives on the main thread: handler calls are posted to it.
    std::unique_ptr<QObject> mainContext;

    void submit(std::function<void()> work) { pool.start(QRunnable::create(std::move(work))); }
    // Encodes the reply here and hands it to the connection loop, which writes it and closes.
    void writeLater(const AgentIPCResponse& reply, int descriptor);

    void connectionLoop(int listenerDescriptor, int wakeDescriptor);
    void handleLine(int descriptor, const QByteArray& line);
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

// Takes over the descriptor, which is closed on every path, either here or by the connection loop.
void KestruneAgentService::Shared::writeLater(const AgentIPCResponse& reply, int descriptor) {
    // A reply that cannot be encoded leaves the peer with a closed connection and no line.
    std::optional<QByteArray> line = agent_wire::replyLine(reply);
    if (!line) {
        ::close(descriptor);
        return;
    }
    {
        // The test and the push share one lock. Otherwise the loop could end between them and
        // leave the reply in an outbox that nobody drains.
        const std::lock_guard guard(outboxMutex);
        if (loopRunning) {
            outbox.push_back(Outgoing{descriptor, std::move(*line)});
            // The pipe only wakes the loop: when it is full, the loop is awake already.
            const char byte = 0;
            (void)!::write(wake[1], &byte, 1);
            return;
        }
    }
    qsizetype written = 0;
    (void)agent_wire::sendAvailable(descriptor, *line, written);
    ::close(descriptor);
}

// Every connection that is still sending its line or taking its reply lives here, on non-blocking
// sockets, so that no peer holds a thread: a complete line goes to the pool, a line that breaks the
// rules or runs out of time is answered from here.
void KestruneAgentService::Shared::connectionLoop(int listenerDescriptor, int wakeDescriptor) {
    // A connection whose line is not complete yet. The deadline is fixed when it is accepted, so a
    // peer that sends a byte now and then gains no extra time.
    struct Reading {
        int descriptor = -1;
        AgentRequestLineReader reader;
        Clock::time_point deadline{};
    };
    std::vector<Reading> reading; // oldest first
    std::vector<Outgoing> writing;
    std::vector<pollfd> fds;
    // At least 1, even for a setting of 0 or below, so that `reading.front()` is never called on
    // an empty vector when the limit is reached.
    const qsizetype maximumReading = std::max(1, environment.maximumReadingConnections);
    // Encoded once, since each refusal is the same line. The ID is empty because no request has
    // been parsed at that point.
    const QByteArray badLine =
        *agent_wire::replyLine(failureReply(QString(), Code::badRequest, agent_wire::badLineMessage()));
    // Out of descriptors: the listener rests for a moment instead of waking the loop at once again.
    // Real time, whatever clock the deadlines use.
    constexpr std::chrono::milliseconds acceptRest{100};
    Clock::time_point restingUntil{};
    const std::weak_ptr<Shared> weak = weak_from_this();

    // Takes over the descriptor. What the socket does not accept at once moves to `writing` with a
    // send deadline of its own.
    const auto refuse = [&](int descriptor, Clock::time_point now) {
        Outgoing outgoing{descriptor, badLine, 0, now + environment.sendTimeout};
        if (agent_wire::sendAvailable(descriptor, outgoing.bytes, outgoing.written))
            ::close(descriptor);
        else
            writing.push_back(std::move(outgoing));
    };
    // The task owns the descriptor from here on; the loop does not poll it again until a reply
    // comes back through the outbox. If the service is gone by the time the task runs, the
    // descriptor is just closed.
    const auto handOver = [&](int descriptor, QByteArray line) {
        submit([weak, descriptor, line = std::move(line)] {
            if (const auto self = weak.lock())
                self->handleLine(descriptor, line);
            else
                ::close(descriptor);
        });
    };

    for (;;) {
        Clock::time_point now = environment.now();
        std::vector<Outgoing> posted;
        {
            // One swap empties the outbox, so pool threads that post replies never wait for a
            // socket write.
            const std::lock_guard guard(outboxMutex);
            posted.swap(outbox);
        }
        // Most replies fit in the socket's buffer and are gone at once.
        for (Outgoing& outgoing : posted) {
            if (agent_wire::sendAvailable(outgoing.descriptor, outgoing.bytes, outgoing.written)) {
                ::close(outgoing.descriptor);
                continue;
            }
            // The send time counts from this first attempt, not from the moment the reply was
            // posted.
            outgoing.deadline = now + environment.sendTimeout;
            writing.push_back(std::move(outgoing));
        }
        // A peer that runs out of time gets the same answer as one that sends a bad line. refuse()
        // appends to `writing`, which is fine while `reading` is being compacted but would not be
        // inside the pass over `writing` below.
        std::erase_if(reading, [&](const Reading& connection) {
            if (connection.deadline > now)
                return false;
            refuse(connection.descriptor, now);
            return true;
        });
        // A peer that does not take its reply in time is cut off without further notice.
        std::erase_if(writing, [&](const Outgoing& outgoing) {
            if (outgoing.deadline > now)
                return false;
            ::close(outgoing.descriptor);
            return true;
        });

        const bool resting = Clock::now() < restingUntil;
        fds.clear();
        fds.push_back({wakeDescriptor, POLLIN, 0});
        // poll() skips a negative descriptor and clears its revents, so index 1 stays the
        // listener's place even while it rests.
        fds.push_back({resting ? -1 : listenerDescriptor, POLLIN, 0});
        int timeout = resting ? agent_wire::millisecondsUntil(restingUntil, Clock::now()) : -1;
        // Lowers the timeout to the nearest deadline; -1 means wait without limit. With 60 ms of
        // rest left and a deadline 25 ms away, the timeout starts at 60 and drops to 25. With no
        // rest and no connections it stays at -1.
        const auto waitFor = [&](Clock::time_point deadline) {
            const int until = agent_wire::millisecondsUntil(deadline, now);
            timeout = timeout < 0 ? until : std::min(timeout, until);
        };
        for (const Reading& connection : reading) {
            fds.push_back({connection.descriptor, POLLIN, 0});
            waitFor(connection.deadline);
        }
        for (const Outgoing& outgoing : writing) {
            fds.push_back({outgoing.descriptor, POLLOUT, 0});
            waitFor(outgoing.deadline);
        }
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        // EINTR and ENOMEM may pass, so the loop tries again. Another error ends the loop, after
        // which writeLater() sends replies itself.
        if (ready < 0 && errno != EINTR && errno != ENOMEM)
            break;
        // After a timeout the top of the loop sweeps out the connections whose deadline has
        // passed.
        if (ready <= 0)
            continue;
        // Read again because poll() may have waited for long; deadlines set below would otherwise
        // start in the past.
        now = environment.now();
        if (fds[0].revents != 0) {
            char drained[64];
            // Emptied completely, or the leftover bytes would make the next poll() return at once.
            // The replies they announce are picked up at the top of the next round.
            while (::read(wakeDescriptor, drained, sizeof drained) > 0) {
            }
            if (loopStopping.load())
                break;
        }

        // fds holds the wake pipe, the listener, then `reading` and `writing` as they were polled.
        std::size_t polled = 2;
        std::vector<Reading> stillReading;
        stillReading.reserve(reading.size());
        for (Reading& connection : reading) {
            // `polled` moves on for each connection, ready or not, to stay in step with the order
            // in which `fds` was filled.
            if (fds[polled++].revents == 0) {
                stillReading.push_back(std::move(connection));
                continue;
            }
            char area[agent_wire::readAreaBytes];
            const ssize_t count =
                ::recv(connection.descriptor, area, static_cast<size_t>(connection.reader.nextReadSize()), 0);
            // Nothing to read after all: the connection stays, with its old deadline.
            if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
                stillReading.push_back(std::move(connection));
                continue;
            }
            // An end of stream or a read error before the line feed is a request that never came.
            const auto state =
                count > 0 ? connection.reader.append(area, count) : AgentRequestLineReader::State::refused;
            if (state == AgentRequestLineReader::State::reading)
                stillReading.push_back(std::move(connection));
            else if (state == AgentRequestLineReader::State::complete)
                handOver(connection.descriptor, connection.reader.line());
            else
                refuse(connection.descriptor, now);
        }
        reading = std::move(stillReading);
        // Replies refused just now sit at the end, after the polled ones; they wait for the next poll.
        std::vector<Outgoing> stillWriting;
        stillWriting.reserve(writing.size());
        for (Outgoing& outgoing : writing) {
            // If two replies were polled and one connection was refused just above, `fds` has two
            // entries for three items. The third finds `polled` equal to fds.size() and is kept
            // without a send.
            const bool wasPolled = polled < fds.size();
            if (wasPolled && fds[polled++].revents != 0 &&
                agent_wire::sendAvailable(outgoing.descriptor, outgoing.bytes, outgoing.written)) {
                ::close(outgoing.descriptor);
                continue;
            }
            stillWriting.push_back(std::move(outgoing));
        }
        writing = std::move(stillWriting);

        // Accepting comes last because it adds to and removes from `reading`, which would break
        // the match with `fds` in the passes above.
        if (fds[1].revents != 0) {
            for (;;) {
                const int connection =
                    ::accept4(listenerDescriptor, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (connection < 0) {
                    // The failed connection is gone or the call was interrupted; others may still
                    // be queued behind it.
                    if (errno == EINTR || errno == ECONNABORTED)
                        continue;
                    // The connection stays in the backlog, so poll() would report the listener
                    // again at once if it were not rested.
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                        restingUntil = Clock::now() + acceptRest;
                    break;
                }
                // The oldest unfinished connection makes way. With a limit of 2 and A and B still
                // sending, the arrival of C refuses A and leaves B and C.
                if (qsizetype(reading.size()) >= maximumReading) {
                    refuse(reading.front().descriptor, now);
                    reading.erase(reading.begin());
                }
                reading.push_back(Reading{connection, {}, now + environment.lineTimeout});
            }
        }
    }

    // Stopping: a line still coming is never read; a reply gets what the socket takes now.
    {
        const std::lock_guard guard(outboxMutex);
        // Cleared in the same locked step that takes the outbox, so a reply is either collected
        // here or sent directly by writeLater().
        loopRunning = false;
        for (Outgoing& outgoing : outbox)
            writing.push_back(std::move(outgoing));
        outbox.clear();
    }
    for (const Reading& connection : reading)
        ::close(connection.descriptor);
    for (Outgoing& outgoing : writing) {
        (void)agent_wire::sendAvailable(outgoing.descriptor, outgoing.bytes, outgoing.written);
        ::close(outgoing.descriptor);
    }
}

// Runs on a pool thread and holds the descriptor until writeLater() or route() takes it over.
void KestruneAgentService::Shared::handleLine(int descriptor, const QByteArray& line) {
    QString preReadID;
    // The JSON reader would take a NUL byte for the end of the text; such a line is no JSON value.
    const Json generic = line.contains('\0')
                             ? Json()
                             : Json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
    // The ID is read ahead of validation so that a refusal can still carry it. Text that does not
    // parse gives a discarded value, which is no object, and the ID stays empty.
    if (generic.is_object()) {
        const auto id = generic.find("id");
        if (id != generic.end() && id->is_string())
            preReadID = QString::fromStdString(id->get<std::string>());
    }

    // Checked before the request is validated, so a request from another user reaches neither the
    // access store nor the journal. A peer whose user cannot be determined is refused too.
    const std::optional<uid_t> peer = environment.peerUser(descriptor);
    if (!peer || *peer != environment.effectiveUser()) {
        writeLater(
            failureReply(preReadID, Code::unauthorized, QStringLiteral("Peer user is not authorized.")),
            descriptor);
        return;
    }

    AgentBridgeRequest request;
    QByteArray payload;
    try {
        request = AgentRequestValidator::decodeCommand(line);
        std::optional<QString> source;
        // The cleaned path serves the access check; the request object is not changed.
        if (request.params.source)
            source = standardisedSource(*request.params.source);
        if (!accessStore->permits(request.method, source, request.params.destination)) {
            writeLater(accessStore->denial(request), descriptor);
            return;
        }
        // The journal receives this encoding along with the ID, to tell a repeated request from an
        // ID used again with other content.
        payload = request.canonicalEncoding();
    } catch (const AgentIPCError& error) {
        writeLater(AgentIPCResponse::failure(preReadID, error), descriptor);
        return;
    } catch (...) {
        // Nothing may escape into the pool's thread, and the peer still needs an answer and its
        // connection closed.
        writeLater(failureReply(preReadID, Code::internalError, QStringLiteral("Agent request failed.")),
                   descriptor);
        return;
    }
    route(request, payload, descriptor);
}

// Answers from the journal alone, for a service without a command handler. A query that also names
// a device or a connection is refused even if its operation ID is known.
AgentIPCResponse KestruneAgentService::Shared::journalServedGet(const AgentBridgeRequest& request) const {
    const auto& params = request.params;
    std::optional<AgentOperationRecord> record;
    if (!params.deviceID && !params.connectionID && params.operationID)
        record = operationStore->record(*params.operationID);
    if (!record)
        return failureReply(
            request.id, Code::badRequest,
            QStringLiteral("operation.get requires a known operationID and no device or connection claims."));
    // The query succeeds even when the operation it asks about failed; the outcome is in the
    // state.
    AgentIPCResponse reply = AgentIPCResponse::success(request.id, rawValue(record->state));
    reply.result->operationId = record->operationID;
    // The record's own plan ID comes first, then the one in its stored reply. With neither, the
    // field stays unset.
    if (record->planID)
        reply.result->planId = record->planID;
    else if (record->response && record->response->result && record->response->result->planId)
        reply.result->planId = record->response->result->planId;
    reply.result->details = AgentDetails{{QStringLiteral("method"), record->method}};
    return reply;
}

// Ends in one of three ways: an immediate reply, a new task, or neither, when the connection has
// joined a running request and deliver() will answer it.
void KestruneAgentService::Shared::route(const AgentBridgeRequest& request, const QByteArray& payload,
                                         int descriptor) {
    // Decided under the lock, written after it: a slow peer never holds up the table.
    std::optional<AgentIPCResponse> immediate;
    std::optional<QString> taskKey;
    if (request.method == AgentBridgeMethod::operationGet && !commandHandler) {
        immediate = journalServedGet(request);
    } else {
        // Held from the reservation until the waiter is entered. A reply is journalled before
        // deliver() takes this lock to collect the waiters, so a repeat either sees the recorded
        // reply or is in the list in time. Splitting the lock could leave a waiter that nobody
        // answers.
        const std::lock_guard guard(ownership);
        // stop() has already emptied the table, so a waiter added now would be left behind.
        if (stopped) {
            immediate = failureReply(request.id, Code::internalError, KestruneAgentService::stoppedMessage());
        } else if (isReadMethod(request.method)) {
            // Journalled tasks count here as well, since both kinds share the table.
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
            // The handler runs once per ID. If two connections send ID "x" with the same payload,
            // the first starts the task, the second becomes another waiter and deliver() answers
            // both. If "x" has finished, the second gets the recorded reply straight away.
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
        writeLater(*immediate, descriptor);
    else if (taskKey)
        startTask(*taskKey, request, payload);
}

// Runs on the pool thread that routed the request. It takes the stop token under the lock, as
// stop() may have cleared the entry since route() released it.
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
    // The request is already in the table, so its entry has to be cleared through deliver(). A
    // journalled one also needs a final reply on record, or a repeat of its ID would join a task
    // that never ends.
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
            // The legacy method is always a journalled one, so the reply is recorded here without
            // asking isReadMethod().
            deliver(key, finishJournalled(request, AgentIPCResponse::failure(request.id, error)));
            return;
        } catch (const std::exception& error) {
            deliver(key, finishJournalled(
                             request, failureReply(request.id, Code::internalError, describeError(error))));
            return;
        }
    }
    std::weak_ptr<Shared> weak = weak_from_this();
    // The queued call runs from the event loop of the thread that mainContext lives on, and is
    // dropped if mainContext is destroyed first.
    QMetaObject::invokeMethod(
        mainContext.get(),
        [weak, key, request, transfer, token] { runOnMainThread(weak, key, request, transfer, token); },
        Qt::QueuedConnection);
}

// Returns the reply the waiters should get: the given one once it is recorded, otherwise an error,
// so that no peer is told of an outcome the journal does not hold.
AgentIPCResponse KestruneAgentService::Shared::finishJournalled(const AgentBridgeRequest& request,
                                                                AgentIPCResponse reply) {
    const AgentOperationState state = stateForReply(reply);
    if (operationStore->update(request.id, state, reply))
        return reply;
    // A second attempt records the outcome as unknown. Whether it succeeds makes no difference to
    // the peer, which gets this error either way.
    AgentIPCResponse failed = failureReply(request.id, Code::internalError,
                                           QStringLiteral("Agent operation journal could not be updated."));
    (void)operationStore->update(request.id, AgentOperationState::unknown, failed);
    return failed;
}

// Removes the task and its waiters in one locked step, so either this or stop() answers a waiter,
// never both, and no descriptor is closed twice. After stop() the list is empty and the reply goes
// to nobody. A journalled reply must be recorded before this is called.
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

// Does nothing unless the journal is held, so stop() can call it again or without a start. Callers
// hold `lifecycle`.
void KestruneAgentService::Shared::releaseOwnership() {
    if (!ownsOperationStore)
        return;
    operationStore->releaseOwnership();
    ownsOperationStore = false;
}

namespace {

// Takes its parameters by value because a coroutine outlives the call that started it; references
// would dangle after the first wait.
QCoro::Task<void> runOnMainThread(std::weak_ptr<KestruneAgentService::Shared> weak, QString key,
                                  AgentBridgeRequest request, std::optional<AgentTransferRequest> transfer,
                                  std::stop_token token) {
    using Shared = KestruneAgentService::Shared;
    AgentIPCResponse reply;
    try {
        // Declared outside the inner block so that `self` is released before the wait. A
        // long-running handler then does not keep the service alive.
        std::optional<QCoro::Task<AgentIPCResponse>> pending;
        {
            const std::shared_ptr<Shared> self = weak.lock();
            if (!self)
                co_return;
            // A stop that came while the call was queued ends here, before the handler is started.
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
        // Kept apart from other exceptions so that stateForReply() records the operation as
        // cancelled and not as failed.
        reply = failureReply(request.id, Code::cancelled, QStringLiteral("Agent operation cancelled."));
    } catch (const std::exception& error) {
        reply = failureReply(request.id, Code::internalError, describeError(error));
    }
    // Locked afresh, since the service may have been destroyed during the wait.
    const std::shared_ptr<Shared> self = weak.lock();
    if (!self)
        co_return;
    const bool journalled = !isReadMethod(request.method);
    // The journal write and the replies go to the pool, off the main thread.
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
            // The kernel supplies these credentials as they were when the peer connected; the peer
            // does not send them itself. A failed query gives no user, which handleLine() refuses.
            ucred credentials{};
            socklen_t size = sizeof credentials;
            if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
                return std::nullopt;
            return credentials.uid;
        };
    if (!environment.effectiveUser)
        environment.effectiveUser = [] { return ::geteuid(); };
    if (!environment.now)
        environment.now = [] { return Environment::Clock::now(); };
    shared_->socketPath = socketPath_;
    shared_->encodedPath = fs::encodedPath(socketPath_);
    shared_->operationStore = std::move(operationStore);
    shared_->accessStore = std::move(accessStore);
    shared_->handler = std::move(handler);
    shared_->commandHandler = std::move(commandHandler);
    // Read before `environment` is moved below. At least one thread is needed, or queued lines
    // would never be handled.
    shared_->pool.setMaxThreadCount(std::max(1, environment.connectionThreads));
    shared_->environment = std::move(environment);
    // Belongs to the thread that constructs the service, so that thread must run an event loop for
    // handlers to be called.
    shared_->mainContext = std::make_unique<QObject>();
}

// stop() comes first so that tasks are told to end and waiters get their replies; the wait then
// lets pool work finish while the shared state still exists.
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

// Waits while start() or stop() is under way, so a half-finished change is never reported.
bool KestruneAgentService::isListening() const {
    const std::lock_guard guard(shared_->lifecycle);
    return shared_->listener >= 0;
}

void KestruneAgentService::start() {
    Shared& s = *shared_;
    const std::lock_guard guard(s.lifecycle);
    // A second start() on a listening service has no effect.
    if (s.listener >= 0)
        return;
    // Stands outside the try block: if this throws, there is nothing to undo and the socket path
    // has not been touched.
    s.operationStore->acquireOwnership();
    s.ownsOperationStore = true;

    int descriptor = -1;
    int wake[2] = {-1, -1};
    try {
        fs::ensurePrivateDirectory(QFileInfo(socketPath_).path(), 0700);

        // Stale socket: only a socket nobody answers on is taken away, and only if it is still
        // the same file after the probe.
        int statusError = 0;
        if (const auto first = agent_socket::identityAt(s.encodedPath, &statusError)) {
            struct stat status {};
            if (::lstat(s.encodedPath.constData(), &status) != 0 || !S_ISSOCK(status.st_mode))
                throw AgentIPCError(Code::internalError,
                                    QStringLiteral("Refusing to replace a non-socket agent-v1 path."));
            // Non-blocking, so that the probe cannot hang on a server that is slow to accept.
            const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (probe < 0)
                throwPosix("socket", socketPath_, errno);
            const bool live = agent_socket::isLive(s.encodedPath, probe);
            ::close(probe);
            if (live)
                throw AgentIPCError(Code::busy,
                                    QStringLiteral("Another Kestrune agent-v1 server is already running."));
            int againError = 0;
            const auto again = agent_socket::identityAt(s.encodedPath, &againError);
            if (!again)
                throwPosix("lstat", socketPath_, againError);
            // The file was replaced during the probe. Unlinking it now could cut off a server that
            // has just started.
            if (*again != *first)
                throwPosix("lstat", socketPath_, EIO);
            if (::unlink(s.encodedPath.constData()) != 0)
                throwPosix("unlink", socketPath_, errno);
        } else if (statusError != ENOENT) {
            throwPosix("lstat", socketPath_, statusError);
        }

        // Non-blocking: a connection that goes away between the poll and the accept must not
        // leave the connection loop waiting for the next one.
        descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (descriptor < 0)
            throwPosix("socket", socketPath_, EIO);
        sockaddr_un address{};
        // A socket address holds only a short path, so one that is too long is rejected here and
        // not cut off.
        if (!agent_socket::fillAddress(s.encodedPath, address))
            throwPosix("bind", socketPath_, ENAMETOOLONG);
        if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throwPosix("bind", socketPath_, errno);
        // bind() creates the file with a mode that depends on the umask. Restricting it before
        // listen() means that no connection is accepted under the wider mode.
        if (::chmod(s.encodedPath.constData(), 0600) != 0)
            throwPosix("chmod", socketPath_, errno);
        if (::listen(descriptor, listenBacklog) != 0)
            throwPosix("listen", socketPath_, errno);
        const auto identity = agent_socket::identityAt(s.encodedPath);
        if (!identity)
            throwPosix("lstat", socketPath_, EIO);
        // Both ends must not block: the loop drains until a read fails, and writeLater() writes
        // while it holds the outbox lock.
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
            throwPosix("pipe", socketPath_, errno);
        // Done before the loop runs, so that requests of this run are not among the interrupted
        // ones.
        s.operationStore->reconcileInterrupted();

        {
            const std::lock_guard table(s.ownership);
            // Reset for a start after a stop; otherwise each request that uses the table would be
            // refused.
            s.stopped = false;
        }
        s.socketIdentity = identity;
        s.listener = descriptor;
        s.wake[0] = wake[0];
        s.wake[1] = wake[1];
        {
            const std::lock_guard outbox(s.outboxMutex);
            // Set before the thread exists. Set afterwards, it could overwrite the false of a loop
            // that has already ended and leave replies in the outbox.
            s.loopRunning = true;
        }
        s.loopStopping = false;
        // The plain pointer is enough here: the destructor calls stop(), which joins this thread
        // while the shared state is still alive.
        s.connectionThread = std::thread([shared = shared_.get(), descriptor, wakeRead = wake[0]] {
            shared->connectionLoop(descriptor, wakeRead);
        });
    } catch (...) {
        for (int fd : {descriptor, wake[0], wake[1]})
            if (fd >= 0)
                ::close(fd);
        s.releaseOwnership();
        throw;
    }
}

// Can be called again or without a start, since the steps that release something first check that
// it is held.
void KestruneAgentService::stop() {
    Shared& s = *shared_;
    const std::lock_guard guard(s.lifecycle);
    if (s.connectionThread.joinable()) {
        // Set before the wake byte is written, so that the loop finds it true when it wakes.
        s.loopStopping = true;
        const char byte = 0;
        (void)!::write(s.wake[1], &byte, 1);
        // Must come before the descriptors are closed, because the loop still polls them. Once it
        // returns, loopRunning is false and nobody writes to the wake pipe any more.
        s.connectionThread.join();
    }
    for (int* fd : {&s.wake[0], &s.wake[1], &s.listener}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    if (s.socketIdentity) {
        // The path may by now belong to another server; its socket file is left in place.
        if (agent_socket::identityAt(s.encodedPath) == s.socketIdentity)
            ::unlink(s.encodedPath.constData());
        s.socketIdentity.reset();
    }
    s.operationStore->markClosed();

    QList<Shared::Waiter> waiters;
    {
        const std::lock_guard table(s.ownership);
        // Set in the same locked step that empties the table, so that route() cannot add a waiter
        // after the list has been collected.
        s.stopped = true;
        // Reaches running work through the stop tokens. Nothing here waits for the handlers to
        // notice.
        for (std::stop_source& task : s.operationTasks)
            task.request_stop();
        s.operationTasks.clear();
        for (const QList<Shared::Waiter>& list : std::as_const(s.inFlight))
            waiters += list;
        s.inFlight.clear();
    }
    // The loop has ended, so these replies are sent directly and the connections closed. A handler
    // that finishes later finds no waiters in deliver().
    for (const Shared::Waiter& waiter : std::as_const(waiters))
        s.writeLater(failureReply(waiter.requestID, Code::internalError, stoppedMessage()),
                     waiter.descriptor);
    s.releaseOwnership();
}

} // namespace kestrune
