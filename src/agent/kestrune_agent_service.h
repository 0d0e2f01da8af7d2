#pragma once

#include "agent/agent_access_store.h"
#include "agent/agent_bridge_request.h"
#include "agent/agent_ipc_response.h"
#include "agent/agent_operation_store.h"
#include "agent/agent_request_validator.h"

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

// The application's end of the agent bridge: a Unix-domain socket on which the running
// application takes one request line per connection from a local program of the same user and
// answers with one reply line. Writing methods are journalled under their request id, so a
// repeated id gets the earlier reply (or joins the running operation) and a reused id with other
// content is refused.
//
// Threads: start() and stop() belong to the main thread and never wait for it. One accept thread
// polls the listening socket and a wake pipe; reading requests and writing replies happen on a
// bounded pool of connection threads; the table of running operations is guarded by one mutex that
// is never held while a socket is written. Handlers run on the main thread.
// What the agent service asks of the system; tests replace the peer check and the time-outs.
struct AgentServiceEnvironment {
    // The peer's effective user, no value when it cannot be told; default SO_PEERCRED.
    std::function<std::optional<uid_t>(int descriptor)> peerUser;
    // Default geteuid().
    std::function<uid_t()> effectiveUser;
    std::chrono::milliseconds receiveTimeout{10'000};
    std::chrono::milliseconds sendTimeout{10'000};
    int connectionThreads = 16;
};

class KestruneAgentService {
public:
    using TransferHandler = std::function<QCoro::Task<AgentIPCResponse>(AgentTransferRequest)>;
    using CommandHandler = std::function<QCoro::Task<AgentIPCResponse>(AgentBridgeRequest)>;

    static constexpr qsizetype maximumLineBytes = 1'048'576;
    static constexpr int readAreaBytes = 8192;
    static constexpr int listenBacklog = 8;
    static constexpr qsizetype maximumRunningTasks = 64;
    // sockaddr_un keeps 104 bytes of path with its terminating zero on every platform we speak to.
    static constexpr qsizetype maximumPathBytes = 103;

    using Environment = AgentServiceEnvironment;

    KestruneAgentService(QString socketPath, std::shared_ptr<AgentOperationStore> operationStore,
                         std::shared_ptr<AgentAccessStore> accessStore, TransferHandler handler = {},
                         CommandHandler commandHandler = {}, Environment environment = {});
    // Stops, then waits for the connection threads (each bounded by the socket time-outs).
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
    // Closes the socket, removes the socket file it created, closes the journal, cancels running
    // operations and answers every waiting connection with the stop reply. Never throws.
    void stop();
    bool isListening() const;

    // The stop reply's message, for callers that explain it.
    static QString stoppedMessage();

    struct Shared;

private:
    QString socketPath_;
    std::shared_ptr<Shared> shared_;
};

// One reply line (plain JSON, then a line feed) written to the descriptor, which is then closed.
// A reply whose line would exceed 1 MiB is not written.
void writeAgentReply(const AgentIPCResponse& reply, int descriptor);

// Reads one request line as the server does: no value for an end of stream, a read error or
// time-out, more than 1 MiB before the line feed, or anything but spaces, tabs and carriage
// returns after it.
std::optional<QByteArray> readAgentRequestLine(int descriptor);

} // namespace kestrune
