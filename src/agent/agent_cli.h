#pragma once

#include "agent/agent_bridge_request.h"
#include "agent/agent_command_help.h"
#include "agent/agent_ipc_response.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace kestrune {

// The window-less "--agent" client: one method and its options in, one request line over the
// local socket, one JSON document out. Single-threaded and blocking; it keeps no state.
namespace AgentCLI {

// What one invocation needs from outside. The defaults are the real process; tests swap them.
struct Setup {
    AgentCommandHelp::Installation installation;
    // Used when no "--socket" is given.
    QString defaultSocketPath;
    // Each send and each read of the reply waits at most this long.
    std::chrono::milliseconds timeout{15000};
    std::function<void(const QByteArray&)> writeOutput;
    std::function<void(const QByteArray&)> writeError;
};

// The real process: this build's version, the default socket for the process environment, the
// standard streams and the 15-second time-out.
Setup processSetup(const QStringList& resourceFolders);

struct Invocation {
    AgentBridgeRequest request;
    std::optional<QString> socketPath;
};

// The whole run: help, capabilities, version, parse, send, print. Returns the exit status: 0 for
// success, help and discovery, 1 for a reply that says "ok" false, 2 for every local failure.
// Never throws.
int run(const QStringList& arguments, const Setup& setup);

// The method and options after the first "--agent"; throws AgentIPCError.
Invocation parse(const QStringList& arguments);

// One exchange over the socket; throws AgentIPCError, FileSystemError for failed system calls
// and JSONDecodingError for a reply line that is not a reply.
AgentIPCResponse send(const AgentBridgeRequest& request, const QString& socketPath,
                      std::chrono::milliseconds timeout);

// Decimal digits with an optional "+" ("-" only before zeros) in 0...4294967295; throws
// BAD_REQUEST "<option> requires an unsigned integer.".
quint32 parseUInt32(const QString& text, const QString& option);

// True when the arguments ask for help: "--help" or "-h" anywhere except as the value of an
// option after the method (where "--query -h" searches for "-h").
bool asksForHelp(const QStringList& arguments);

// The output form chosen by the first "--api-version": its value as a signed decimal, 0 when
// unreadable; 1 when the option is missing or last.
qint64 requestedVersion(const QStringList& arguments);

// Writes the document and a line feed to the output and returns 0; when it cannot be encoded,
// writes "Cannot encode agent response." to the error stream instead and returns 2.
int print(const Json& document, const Setup& setup);

} // namespace AgentCLI
} // namespace kestrune
