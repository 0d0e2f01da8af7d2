#pragma once

#include "agent/agent_access_store.h"
#include "agent/agent_bridge_request.h"
#include "agent/agent_ipc_response.h"
#include "agent/agent_operation_store.h"
#include "agent/agent_request_validator.h"
#include "agent/agent_socket_address.h"
#include "agent/agent_socket_wire.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <sys/types.h>

namespace kestrune {

// What the agent service asks of the system; tests replace the peer check, the clock and the limits.
struct AgentServiceEnvironment {
    using Clock = std::chrono::steady_clock;
    // The peer's effective user, no value when it cannot be told; default SO_PEERCRED.
    std::function<std::optional<uid_t>(int descriptor)> peerUser;
    // Default geteuid().
    std::function<uid_t()> effectiveUser;
    // The whole request line must arrive within this time of the connection being accepted; a
    // peer that trickles bytes runs out of time as one that sends nothing does.
    std::chrono::milliseconds lineTimeout{10'000};
    // The whole reply must be taken within this time of being ready, or the connection is closed.
    std::chrono::milliseconds sendTimeout{10'000};
    // Threads that decode, check and route complete lines and journal outcomes.
    int connectionThreads = 16;
    // Connections still sending their line; one more makes the oldest of them run out of time, so
    // that many idle peers cannot use up the process's descriptors.
    int maximumReadingConnections = 256;
    // The clock of both deadlines; default the steady clock.
    std::function<Clock::time_point()> now;
};

// The application's end of the agent bridge: a Unix-domain socket on which the running
// application takes one request line per connection from a local program of the same user and
// answers with one reply line. Writing methods are journalled under their request id, so a
// repeated id gets the earlier reply (or joins the running operation) and a reused id with other
// content is refused.
//
// Threads: start() and stop() belong to the main thread and never wait for a peer. One connection
// loop polls the listening socket and every connection that is still sending its line or taking
// its reply, with non-blocking sockets and a deadline for the whole line and the whole reply, so a
// slow or silent peer holds no thread and delays nobody. Complete lines go to a bounded pool that
// decodes, checks and routes them; the table of running operations is guarded by one mutex that is
// never held while a socket is used. Handlers run on the main thread.
class KestruneAgentService {
public:
    using TransferHandler = std::function<QCoro::Task<AgentIPCResponse>(AgentTransferRequest)>;
    using CommandHandler = std::function<QCoro::Task<AgentIPCResponse>(AgentBridgeRequest)>;

    static constexpr qsizetype maximumLineBytes = agent_wire::maximumLineBytes;
    static constexpr int readAreaBytes = agent_wire::readAreaBytes;
    static constexpr int listenBacklog = 8;
    static constexpr qsizetype maximumRunningTasks = 64;
    static constexpr qsizetype maximumPathBytes = agent_socket::maximumPathBytes;

    using Environment = AgentServiceEnvironment;

    KestruneAgentService(QString socketPath, std::shared_ptr<AgentOperationStore> operationStore,
                         std::shared_ptr<AgentAccessStore> accessStore, TransferHandler handler = {},
                         CommandHandler commandHandler = {}, Environment environment = {});
    // Stops, then waits for the lines being decoded and routed; never for a peer.
    ~KestruneAgentService();
    KestruneAgentService(const KestruneAgentService&) = delete;
    KestruneAgentService& operator=(const KestruneAgentService&) = delete;

    // The production location (the command-line client's default).
    static QString defaultSocketPath(const QMap<QString, QString>& environment);

    const QString& socketPath() const { return socketPath_; }

    // Takes the journal's ownership, makes the folder private, replaces a stale socket, binds,
    // listens and reconciles the journal. Throws AgentIPCError, FileSystemError (for a failed
    // system call, carrying its errno) or the journal's error; a failure after the journal was
    // taken leaves the journal released and closed, so a failed service never listens again.
    // A no-op while listening.
    void start();
    // Closes the socket, removes the socket file it created, closes every connection still sending
    // its line, closes the journal, cancels running operations and answers every waiting connection
    // with the stop reply (a reply the peer does not take at once is dropped). Never throws.
    void stop();
    bool isListening() const;

    // The stop reply's message, for callers that explain it.
    static QString stoppedMessage();

    struct Shared;

private:
    QString socketPath_;
    std::shared_ptr<Shared> shared_;
};

} // namespace kestrune
