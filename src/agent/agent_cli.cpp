/*
 * Acts as the command-line client of the agent bridge: it turns arguments into one request, sends
 * it as a JSON line over a Unix socket and prints the reply as JSON. run() answers help and
 * capabilities first, since neither needs the socket, then goes through requestedVersion(),
 * parse(), send() and print(). Failures in parsing and sending travel as exceptions to run(),
 * which prints them in the requested document version. The exit status is 0 for a successful
 * reply, 1 for a reply that reports an error and 2 when the client itself fails.
 */
#include "agent/agent_cli.h"

#include "agent/agent_cli_response_v2.h"
#include "agent/agent_ipc_error.h"
#include "agent/agent_socket_address.h"
#include "agent/agent_socket_location.h"
#include "agent/agent_socket_wire.h"
#include "base/file_system.h"
#include "base/local_file.h"

#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

namespace kestrune::AgentCLI {

namespace {

using Code = AgentIPCError::Code;

// The options that take the next argument as their value; "--confirm" is absent because it takes
// none. Both asksForHelp() and parse() rely on this list to step over values. An option added here
// also needs a branch in parse(), or it is accepted and ignored.
const QStringList& valueOptions() {
    static const QStringList options{
        QStringLiteral("--id"),          QStringLiteral("--source"),
        QStringLiteral("--kind"),        QStringLiteral("--destination"),
        QStringLiteral("--path"),        QStringLiteral("--api-version"),
        QStringLiteral("--plan-id"),     QStringLiteral("--operation-id"),
        QStringLiteral("--device-id"),   QStringLiteral("--connection-id"),
        QStringLiteral("--storage-id"),  QStringLiteral("--parent-id"),
        QStringLiteral("--parent-path"), QStringLiteral("--favorite-id"),
        QStringLiteral("--query"),       QStringLiteral("--limit"),
        QStringLiteral("--offset"),      QStringLiteral("--socket"),
    };
    return options;
}

bool isHelpFlag(const QString& argument) {
    return argument == QLatin1String("--help") || argument == QLatin1String("-h");
}

// Being noreturn, it lets callers go on to use a value they have just checked.
[[noreturn]] void fail(Code code, const QString& message) {
    throw AgentIPCError(code, message);
}

// A call can fail without setting errno, for instance send() returning 0; the error then still
// carries a real code.
int errnoOrEIO() {
    return errno != 0 ? errno : EIO;
}

// The failure record printed when the client itself fails. Agents get English texts whatever the
// interface language, so typed errors give their English description.
AgentIPCResponse::Failure localFailure(const std::exception& error) {
    // An AgentIPCError keeps its own code and message. Any other exception is reported as an
    // internal error, with the English description if it has one and what() otherwise.
    if (const auto* agent = dynamic_cast<const AgentIPCError*>(&error))
        return {rawValue(agent->code()), agent->message(), std::nullopt,
                AgentIPCError::nextAction(agent->code())};
    const auto* typed = dynamic_cast<const KestruneError*>(&error);
    return {rawValue(Code::internalError),
            typed ? typed->englishDescription() : QString::fromUtf8(error.what()), std::nullopt,
            AgentIPCError::nextAction(Code::internalError)};
}

// The id is empty when the failure came before a request existed. The result is 2 whether or not
// the record could be printed, so callers can return it directly.
int emitFailure(qint64 version, const QString& id, const std::exception& error, const Setup& setup) {
    const AgentIPCResponse::Failure failure = localFailure(error);
    if (version == 2) {
        AgentCLIResponseV2 document;
        document.requestId = id;
        document.error = failure;
        print(document.toJson(), setup);
    } else {
        AgentIPCResponse document;
        document.id = id;
        document.error = failure;
        print(document.toJson(), setup);
    }
    return 2;
}

// send() may take only part of the line, so the loop goes on from the first unsent byte until all
// of it is written.
void writeLine(int fd, const QByteArray& line, const QString& socketPath) {
    qsizetype written = 0;
    while (written < line.size()) {
        // Cleared so that a return of 0 is not reported with the errno of an earlier call.
        errno = 0;
        // MSG_NOSIGNAL: a closed peer is a write error here, not a SIGPIPE that ends the process.
        const ssize_t n =
            ::send(fd, line.constData() + written, static_cast<size_t>(line.size() - written), MSG_NOSIGNAL);
        // A signal interrupted the call before any byte was taken, so the same bytes are tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw FileSystemError(QStringLiteral("write to"), socketPath, errnoOrEIO());
        written += n;
    }
}

// Returns the bytes before the first line feed; anything received after it is dropped, as one
// connection carries one reply.
QByteArray readReplyLine(int fd) {
    QByteArray buffer;
    char chunk[agent_wire::readAreaBytes];
    for (;;) {
        // The buffer may be filled exactly to the limit, and it gets here only if it holds no line
        // feed. Reading on could then only exceed the limit.
        if (buffer.size() >= agent_wire::maximumLineBytes)
            fail(Code::internalError, QStringLiteral("Agent response exceeded the size limit."));
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // With SO_RCVTIMEO set, an expired wait shows up as EAGAIN. The time-out covers each
        // recv() and not the whole reply, so a reply that arrives in pieces may take longer in
        // total.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            fail(Code::busy,
                 QStringLiteral("No response before the agent timeout; the operation may still be "
                                "pending. Query operation.get with the same request ID."));
        // Zero means the peer closed the connection before finishing a line. The request may
        // already have been carried out, so the text points to operation.get instead of a plain
        // retry.
        if (n <= 0)
            fail(Code::internalError,
                 QStringLiteral("Agent bridge closed without a response; the operation outcome is uncertain. "
                                "Query operation.get with the same request ID."));
        // Checked before appending, so the buffer never grows past the limit.
        if (buffer.size() + n > agent_wire::maximumLineBytes)
            fail(Code::internalError, QStringLiteral("Agent response exceeded the size limit."));
        const qsizetype before = buffer.size();
        buffer.append(chunk, n);
        // Earlier chunks held no line feed, or the function would have returned, so only the new
        // bytes are searched.
        const qsizetype lineFeed = buffer.indexOf('\n', before);
        if (lineFeed >= 0)
            return buffer.left(lineFeed);
    }
}

void setTimeouts(int fd, std::chrono::milliseconds timeout) {
    timeval value{};
    // The two fields split the time-out into whole seconds and the rest in microseconds: 1500 ms
    // gives 1 and 500000. A time-out of zero means waiting without limit on a Linux socket.
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    // A socket without time-outs still works; it only waits longer.
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

void defaultWrite(std::FILE* stream, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// A writer given in the setup takes the place of the process stream; an empty one falls back to
// it.
void write(const std::function<void(const QByteArray&)>& writer, std::FILE* stream, const QByteArray& bytes) {
    if (writer)
        writer(bytes);
    else
        defaultWrite(stream, bytes);
}

} // namespace

quint32 parseUInt32(const QString& text, const QString& option) {
    const auto refuse = [&option] {
        fail(Code::badRequest, option + QStringLiteral(" requires an unsigned integer."));
    };
    const auto value = agent_numbers::readUInt64(text);
    // The largest accepted value is 4294967295. Testing this before the cast matters, because
    // 4294967296 would otherwise wrap to 0.
    if (!value || *value > 4294967295u)
        refuse();
    return static_cast<quint32>(*value);
}

// Decides whether to show help without validating the arguments, so help is available even beside
// unknown options. "--agent --help" asks for help, while in "--agent files.search --query --help"
// the last word is the text to search for.
bool asksForHelp(const QStringList& arguments) {
    const qsizetype agent = arguments.indexOf(QStringLiteral("--agent"));
    if (agent < 0)
        return std::any_of(arguments.cbegin(), arguments.cend(), isHelpFlag);
    // Up to the method anything that reads as help is help; after it an option's value is its value.
    for (qsizetype i = 0; i <= agent + 1 && i < arguments.size(); ++i) {
        if (isHelpFlag(arguments.at(i)))
            return true;
    }
    for (qsizetype i = agent + 2; i < arguments.size(); ++i) {
        if (isHelpFlag(arguments.at(i)))
            return true;
        // Skips the option's value, so a value that looks like a help flag is not taken for one.
        if (valueOptions().contains(arguments.at(i)))
            ++i;
    }
    return false;
}

qint64 requestedVersion(const QStringList& arguments) {
    const qsizetype at = arguments.indexOf(QStringLiteral("--api-version"));
    // A missing value also gives 1 here; parse() then refuses the dangling option, and that
    // failure is printed as a version 1 document.
    if (at < 0 || at + 1 >= arguments.size())
        return 1;
    // Unreadable text becomes 0, which is no valid version, so run() refuses it along with other
    // unsupported numbers.
    return agent_numbers::readInt64(arguments.at(at + 1)).value_or(0);
}

// Builds the whole request or throws an AgentIPCError. Arguments before "--agent" are ignored, and
// when an option is repeated the last value wins.
Invocation parse(const QStringList& arguments) {
    const qsizetype agent = arguments.indexOf(QStringLiteral("--agent"));
    if (agent < 0 || agent + 1 >= arguments.size())
        fail(Code::badRequest, QStringLiteral("Usage: Kestrune --agent METHOD [options]."));
    const QString& methodText = arguments.at(agent + 1);
    const auto method = fromRawValue<AgentBridgeMethod>(methodText);
    if (!method)
        fail(Code::unsupported, QStringLiteral("Unknown agent method: ") + methodText + QLatin1Char('.'));

    Invocation invocation;
    AgentBridgeParameters& params = invocation.request.params;
    std::optional<QString> id;
    for (qsizetype i = agent + 2; i < arguments.size(); ++i) {
        const QString& option = arguments.at(i);
        if (option == QLatin1String("--confirm")) {
            params.confirm = true;
            continue;
        }
        if (!valueOptions().contains(option))
            fail(Code::badRequest, QStringLiteral("Unknown agent option: ") + option + QLatin1Char('.'));
        if (i + 1 >= arguments.size())
            fail(Code::badRequest, QStringLiteral("Agent option is missing a value."));
        // The next argument is taken as the value whatever it looks like, and the increment keeps
        // the loop from reading it as an option.
        const QString value = arguments.at(++i);
        if (option == QLatin1String("--id")) {
            id = value;
        } else if (option == QLatin1String("--source")) {
            params.source = value;
        } else if (option == QLatin1String("--kind")) {
            params.kind = fromRawValue<AgentTransferKind>(value);
            // An unknown kind must stop here, since an empty field would be sent as if no kind had
            // been given.
            if (!params.kind)
                fail(Code::badRequest, QStringLiteral("Unknown transfer kind."));
        } else if (option == QLatin1String("--destination")) {
            params.destination = value;
        } else if (option == QLatin1String("--path")) {
            params.path = value;
        } else if (option == QLatin1String("--plan-id")) {
            params.planID = value;
        } else if (option == QLatin1String("--operation-id")) {
            params.operationID = value;
        } else if (option == QLatin1String("--device-id")) {
            params.deviceID = value;
        } else if (option == QLatin1String("--connection-id")) {
            params.connectionID = value;
        } else if (option == QLatin1String("--storage-id")) {
            params.storageID = parseUInt32(value, option);
        } else if (option == QLatin1String("--parent-id")) {
            params.parentID = parseUInt32(value, option);
        } else if (option == QLatin1String("--parent-path")) {
            // Empty parts are dropped, so "/a//b/" gives ["a", "b"] and "/" gives an empty list,
            // the root.
            params.parentPath = value.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        } else if (option == QLatin1String("--favorite-id")) {
            params.favoriteID = value;
        } else if (option == QLatin1String("--query")) {
            params.query = value;
        } else if (option == QLatin1String("--limit")) {
            params.limit = parseUInt32(value, option);
        } else if (option == QLatin1String("--offset")) {
            params.offset = parseUInt32(value, option);
        } else if (option == QLatin1String("--socket")) {
            // A relative path would depend on the working directory, and a NUL would end the path
            // early in the C socket address.
            if (!value.startsWith(QLatin1Char('/')) || value.contains(QChar(u'\0')))
                fail(Code::badRequest, QStringLiteral("--socket requires an absolute path."));
            invocation.socketPath = value;
        }
        // "--api-version" is read by run(); here it only needs its value.
    }

    // Checked after the loop, so only the last "--id" has to be valid.
    if (id && !isUuidText(*id))
        fail(Code::badRequest, QStringLiteral("--id requires a UUID."));
    // The generated id has the same 36-character form that isUuidText() demands. It is made here,
    // before sending, so a failure in send() can still be reported with it.
    invocation.request.id = id ? *id : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    invocation.request.method = *method;
    const bool readsOrNavigates = *method == AgentBridgeMethod::filesList ||
                                  *method == AgentBridgeMethod::filesSearch ||
                                  *method == AgentBridgeMethod::browserOpen;
    // This has to precede resolvePath(), which moves path into destination; afterwards a transfer
    // given "--path" could not be told from one given "--destination".
    if (params.path && !readsOrNavigates)
        fail(Code::badRequest,
             QStringLiteral(
                 "--path is for directory reading or navigation; transfers require --destination."));
    // Applies the path checks on the client side, so a malformed path is reported without opening
    // a connection.
    params.resolvePath();
    return invocation;
}

// Makes one connection for one request. It throws when no matching reply arrives; a reply with ok
// false is returned like any other, for the caller to judge.
AgentIPCResponse send(const AgentBridgeRequest& request, const QString& socketPath,
                      std::chrono::milliseconds timeout) {
    errno = 0;
    fs::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.isOpen())
        throw FileSystemError(QStringLiteral("create a socket for"), socketPath, errnoOrEIO());
    // Set before the first call that can wait on the socket.
    setTimeouts(socket.get(), timeout);

    const QByteArray pathBytes = socketPath.toUtf8();
    sockaddr_un address{};
    // The path field of sockaddr_un has a small fixed size, so a longer path must be refused
    // rather than cut to a different one.
    if (!agent_socket::fillAddress(pathBytes, address))
        fail(Code::internalError, QStringLiteral("Agent socket path is too long."));
    // Every connection failure gets this one answer, whether the socket file is absent or nobody
    // is listening on it.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fail(Code::bridgeUnavailable,
             QStringLiteral(
                 "Start Kestrune and enable Settings > Agent Access. The local bridge is unavailable."));

    // The encoding holds no line feed of its own, so the one added here marks the end of the
    // request.
    writeLine(socket.get(), request.canonicalEncoding() + '\n', socketPath);
    const QByteArray line = readReplyLine(socket.get());
    const AgentIPCResponse reply = AgentIPCResponse::fromJson(json::parse(line));
    // The id is compared as exact text, so the bridge must echo it in the same letter case.
    if (reply.v != 1 || reply.id != request.id)
        fail(Code::internalError, QStringLiteral("Agent response did not match the request."));
    return reply;
}

// The document is serialised in full before anything is written, so an encoding failure leaves
// standard output empty and puts a fixed text on standard error instead.
int print(const Json& document, const Setup& setup) {
    QByteArray bytes;
    try {
        bytes = json::serialize(document);
    } catch (const std::exception&) {
        write(setup.writeError, stderr, QByteArrayLiteral("Cannot encode agent response.\n"));
        return 2;
    }
    write(setup.writeOutput, stdout, bytes + '\n');
    return 0;
}

Setup processSetup(const QStringList& resourceFolders) {
    Setup setup;
    setup.installation.appVersion = QStringLiteral(KESTRUNE_AGENT_APP_VERSION);
    setup.installation.resourceFolders = resourceFolders;
    // Only XDG_RUNTIME_DIR is passed on, so the default path is worked out from that one variable
    // and not from the whole environment.
    setup.defaultSocketPath = agentDefaultSocketPath(
        {{QStringLiteral("XDG_RUNTIME_DIR"), qEnvironmentVariable("XDG_RUNTIME_DIR")}});
    return setup;
}

int run(const QStringList& arguments, const Setup& setup) {
    try {
        if (asksForHelp(arguments)) {
            write(setup.writeOutput, stdout,
                  AgentCommandHelp::text(arguments, setup.installation).toUtf8() + '\n');
            return 0;
        }
        const qsizetype agent = arguments.indexOf(QStringLiteral("--agent"));
        // Capabilities are answered before the version and the other options are looked at, so
        // those cannot make this command fail.
        if (agent >= 0 && agent + 1 < arguments.size() &&
            arguments.at(agent + 1) == QLatin1String("capabilities"))
            return print(AgentCommandHelp::capabilities(setup.installation).toJson(), setup);

        const qint64 version = requestedVersion(arguments);
        // No document form exists for an unsupported version, so the refusal is printed in the
        // version 1 form.
        if (version != 1 && version != 2)
            return emitFailure(
                1, QString(),
                AgentIPCError(Code::badRequest, QStringLiteral("--api-version must be 1 or 2.")), setup);

        Invocation invocation;
        // Parsing and sending have separate handlers because the request id is known only once
        // parsing has succeeded; a failure there is reported with an empty id.
        try {
            invocation = parse(arguments);
        } catch (const std::exception& error) {
            return emitFailure(version, QString(), error, setup);
        }
        const AgentBridgeRequest& request = invocation.request;

        AgentIPCResponse reply;
        try {
            // A path given with "--socket" takes precedence over the default from the setup.
            reply = send(request, invocation.socketPath.value_or(setup.defaultSocketPath), setup.timeout);
        } catch (const std::exception& error) {
            return emitFailure(version, request.id, error, setup);
        }

        // The bridge replies in one form only; for version 2 the printed document is built here
        // from that reply and its request.
        const int printed = version == 2 ? print(AgentCLIResponseV2::from(reply, request).toJson(), setup)
                                         : print(reply.toJson(), setup);
        // An unprintable reply counts as a client failure, even if the bridge reported success.
        if (printed != 0)
            return 2;
        return reply.ok ? 0 : 1;
    } catch (...) {
        // Nothing above is expected to throw; an exit status is owed all the same.
        return 2;
    }
}

} // namespace kestrune::AgentCLI
