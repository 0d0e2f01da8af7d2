/*
 * Exercises the agent service the way a local client meets it: real Unix-domain sockets in
 * temporary folders, raw request bytes in, one reply line out, then a look at the reply, the
 * journal or the socket file. Handlers run on the main thread, which is also the test's thread, so
 * a request that must reach a handler is sent from another thread while the test pumps the event
 * loop; requests answered without a handler can be exchanged directly. Timing is steered by an
 * injected clock, hour-long limits and a timer that serves as a gate, so results do not hang on
 * machine speed.
 */
#include "agent/kestrune_agent_service.h"
#include "base/file_system.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// Most tests send under requestID. otherID doubles as a second request id and as the default
// target named inside a cancel request, so the same value can appear in both roles.
const QString requestID = QStringLiteral("0a1b2c3d-4e5f-6789-abcd-ef0123456789");
const QString otherID = QStringLiteral("11111111-2222-3333-4444-555555555555");

// Builds the line without its line feed, so that each test chooses the ending itself. A cancel is
// a journalled method, and a different operation under the same id makes a different payload,
// which is how the conflict case is produced. The two-argument arg() fills both places in one
// pass, so text inserted for the first cannot be mistaken for a place marker.
QByteArray cancelLine(const QString& id, const QString& operation = otherID) {
    return QStringLiteral(R"({"v":1,"id":"%1","method":"operation.cancel","params":{"operationID":"%2"}})")
        .arg(id, operation)
        .toUtf8();
}

// The zeroed address supplies the NUL after the copied path. The caller owns the returned
// descriptor; -1 means the connection failed and nothing is left open. Success says only that the
// connection is queued at the listener, not that the service has accepted it.
int connectTo(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = path.toUtf8();
    std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Loops because send() may take only part of the bytes. MSG_NOSIGNAL turns a connection closed by
// the server into an error instead of a SIGPIPE that would end the test process. An error just
// stops the sending: the server may refuse and close before it has taken everything, and the reply
// is what the tests judge.
void sendAll(int fd, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t count =
            ::send(fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (count <= 0)
            return;
        sent += count;
    }
}

// Collects bytes until the server closes the connection or it fails, so a server that kept it open
// would block the caller. The descriptor is closed here; a caller that holds it elsewhere must
// forget it afterwards. A close without a reply gives an empty array.
QByteArray readAll(int fd) {
    QByteArray reply;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0)
            break;
        reply.append(buffer, count);
    }
    ::close(fd);
    return reply;
}

// One outside client: sends the bytes and reads until the server closes.
QByteArray exchange(const QString& path, const QByteArray& bytes) {
    const int fd = connectTo(path);
    if (fd < 0)
        return "connect failed";
    sendAll(fd, bytes);
    return readAll(fd);
}

// The same exchange on its own thread while the test's main thread runs the event loop.
std::future<QByteArray> exchangeLater(const QString& path, const QByteArray& bytes) {
    // std::launch::async forces a real thread. A deferred exchange would run only inside get(),
    // and its future would stay short of ready, so the waiting loop below would not end. Path and
    // bytes are copied into the lambda because the thread can outlast the caller's temporaries.
    return std::async(std::launch::async, [path, bytes] { return exchange(path, bytes); });
}

// Alternates waits of up to 10 ms with a pass of the event loop, because a handler can only run
// while the main thread processes events; a plain get() would block the very thread the reply
// depends on. There is no time limit of its own. The result is moved out, so a future can be
// waited for once.
template <typename T> T waitWhileProcessingEvents(std::future<T>& future) {
    while (future.wait_for(10ms) != std::future_status::ready)
        QCoreApplication::processEvents();
    return future.get();
}

// Holds every reply to the one-line rule: exactly one line feed, and at the end. Parsing runs with
// exceptions off, so malformed text yields a discarded value and failed expectations rather than a
// throw. The text "connect failed" is caught by the first check, as it has no line feed.
Json replyOf(const QByteArray& line) {
    EXPECT_TRUE(line.endsWith('\n')) << line.toStdString();
    EXPECT_EQ(line.count('\n'), 1) << line.toStdString();
    return Json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
}

// Gives an empty string for a success or for an error without a message, so a comparison with the
// expected text fails visibly instead of throwing.
std::string errorMessage(const Json& reply) {
    return reply.contains("error") ? reply["error"].value("message", "") : "";
}

// Tries to take the lock without waiting. flock() locks belong to the open file description, so
// this second open conflicts with the service's lock even though both are in one process. A lock
// file that cannot be opened, such as one that does not exist, counts as free, and closing the
// descriptor gives back a lock the probe obtained.
bool lockIsFree(const QString& lockPath) {
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// lstat() reports a symbolic link as itself rather than its target. For a missing path the zeroed
// status stays, so the mode is 0 and the socket test on it is false.
mode_t modeOf(const QString& path) {
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status.st_mode;
}

// A listening socket of "another server" at a path, or a bound one that nobody listens on.
int bindAt(const QString& path, bool listening) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = path.toUtf8();
    std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Without listen() the path holds a socket file that refuses connections. Closing the
    // descriptor does not remove the file, which is how a stale socket is made.
    if (listening) {
        EXPECT_EQ(::listen(fd, 1), 0);
    }
    return fd;
}

// A handler held open until the test opens the gate; counts its runs.
struct Gate {
    QTimer timer;
    int runs = 0;
    // The state word of the success reply. The service derives the journal state from it, so a
    // gated cancel ends as cancelled in the journal.
    QString state = QStringLiteral("cancelled");
};

// The run is counted before the wait, so a test can tell that the handler has been entered while
// it is still held. Arguments are taken by value because the caller's objects may be gone when the
// coroutine resumes, and the shared pointer keeps the timer alive meanwhile. One timeout releases
// every handler waiting at the same gate.
QCoro::Task<AgentIPCResponse> waitAtGate(std::shared_ptr<Gate> gate, AgentBridgeRequest request) {
    ++gate->runs;
    co_await gate->timer;
    AgentIPCResponse reply = AgentIPCResponse::success(request.id, gate->state);
    co_return reply;
}

// Answers at once, without a gate. Tests pass a message of 1,000,000 characters to get a reply
// that does not fit in the socket's buffer.
QCoro::Task<AgentIPCResponse> failWithMessage(AgentBridgeRequest request, QString message) {
    co_return AgentIPCResponse::failure(request.id,
                                        AgentIPCError(AgentIPCError::Code::internalError, message));
}

// Peers that connect and then say nothing more than `bytes`; closed with the object.
struct QuietPeers {
    std::vector<int> descriptors;

    // Returning from here means the peers are connected and their bytes sent, not that the service
    // has accepted them. Tests that depend on the acceptance, or on its time, call
    // waitUntilAccepted() next.
    QuietPeers(const QString& path, int count, const QByteArray& bytes) {
        for (int index = 0; index < count; ++index) {
            const int fd = connectTo(path);
            EXPECT_GE(fd, 0);
            sendAll(fd, bytes);
            descriptors.push_back(fd);
        }
    }
    ~QuietPeers() { closeAll(); }
    void closeAll() {
        // -1 marks a descriptor that is already closed. A test that hands one to readAll() must
        // set its entry to -1, or this loop would close a number the process may have given to
        // something else since.
        for (int& fd : descriptors) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }
};

// The server accepts connections in the order they came: once a later connection has its reply,
// every earlier one has been accepted and carries its deadline.
void waitUntilAccepted(const QString& path) {
    // An empty line is refused without a handler, so this exchange can block the main thread and
    // needs no event loop.
    const Json reply = replyOf(exchange(path, "\n"));
    EXPECT_EQ(reply["error"]["code"], "BAD_REQUEST");
}

// True when the server closed the connection (or reset it) without sending a byte.
bool closedWithoutAWord(int fd) {
    char byte = 0;
    ssize_t count;
    do {
        count = ::recv(fd, &byte, 1, 0);
    } while (count < 0 && errno == EINTR);
    // Zero is an orderly close and a negative count a reset, which a peer can see when the server
    // closes with bytes still unread. Both mean that no reply came; a count of 1 means the server
    // sent something. An interrupted call says neither and is repeated above.
    return count <= 0;
}

// Holds the parts a service is built from, so a test can replace the store, the paths or the
// environment before makeService() and look into the journal afterwards. The service itself stays
// local to each test, so it is stopped before the temporary folder is removed.
class AgentServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        // The Kestrune folder is not created here. In tests that do not make it themselves,
        // start() has to.
        socketPath = folder.path() + QStringLiteral("/Kestrune/agent.sock");
        journalPath = folder.path() + QStringLiteral("/agent-operations.json");
        operationStore = std::make_shared<AgentOperationStore>(journalPath);
        accessStore = std::make_shared<AgentAccessStore>(SettingsStore::inMemory());
        // Agent Access must be on, or requests would be refused before they reach the journal or a
        // handler.
        accessStore->set(true);
        // Deadlines no busy machine reaches before the service reads a line that came or a peer
        // takes its reply: the tests of the deadline move the service's clock instead.
        environment.lineTimeout = 1h;
        environment.sendTimeout = 1h;
    }

    std::unique_ptr<KestruneAgentService>
    makeService(KestruneAgentService::CommandHandler commandHandler = {}) {
        // The environment is copied into the service, so changes to the fixture's member after
        // this call do not reach it. A clock that must move later is therefore shared through a
        // pointer captured by the function.
        return std::make_unique<KestruneAgentService>(socketPath, operationStore, accessStore,
                                                      KestruneAgentService::TransferHandler{},
                                                      std::move(commandHandler), environment);
    }

    KestruneAgentService::CommandHandler gated(const std::shared_ptr<Gate>& gate) {
        // Single shot, so that opening the gate fires once instead of at every pass of the event
        // loop. The hour set here stands for a closed gate; a test opens it by starting the timer
        // again with 0. The timer is started before any handler can wait on it.
        gate->timer.setSingleShot(true);
        gate->timer.start(3'600'000);
        return [gate](AgentBridgeRequest request) { return waitAtGate(gate, std::move(request)); };
    }

    // Waits until the handler has been entered the given number of times.
    void waitForRuns(const Gate& gate, int runs) {
        // The counter is a plain int because handlers raise it on this same thread, inside
        // processEvents(). If the handler is not reached, this loop does not end.
        while (gate.runs < runs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    QTemporaryDir folder;
    QString socketPath;
    QString journalPath;
    std::shared_ptr<AgentOperationStore> operationStore;
    std::shared_ptr<AgentAccessStore> accessStore;
    KestruneAgentService::Environment environment;
};

TEST_F(AgentServiceTest, StartMakesAPrivateFolderAndSocketAndIsIdempotent) {
    // The folder exists beforehand with mode 0755, so the check for 0700 shows that start()
    // tightens a folder it finds and does not merely create a private one.
    ASSERT_TRUE(QDir().mkpath(folder.path() + QStringLiteral("/Kestrune")));
    ::chmod(QFile::encodeName(folder.path() + QStringLiteral("/Kestrune")).constData(), 0755);
    auto service = makeService();
    service->start();
    EXPECT_TRUE(service->isListening());
    EXPECT_EQ(modeOf(folder.path() + QStringLiteral("/Kestrune")) & 0777, 0700u);
    EXPECT_TRUE(S_ISSOCK(modeOf(socketPath)));
    EXPECT_EQ(modeOf(socketPath) & 0777, 0600u);
    EXPECT_FALSE(lockIsFree(AgentOperationStore::lockFilePath(journalPath)));

    // The inode identifies the socket file. If the second start() bound again, the path would lead
    // to a newly made file.
    struct stat before {};
    ::lstat(QFile::encodeName(socketPath).constData(), &before);
    service->start();
    struct stat after {};
    ::lstat(QFile::encodeName(socketPath).constData(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_NE(exchange(socketPath, "\n"), "connect failed");
}

TEST_F(AgentServiceTest, StartDecidesWhatMayBeReplacedAtTheSocketPath) {
    enum class Existing { staleSocket, liveSocket, regularFile, folder };
    struct Case {
        const char* name;
        Existing existing;
        std::optional<AgentIPCError> refusal; // none: start succeeds
    };
    const Case cases[] = {
        {"stale socket is replaced", Existing::staleSocket, std::nullopt},
        {"live socket is left alone", Existing::liveSocket,
         AgentIPCError(AgentIPCError::Code::busy,
                       QStringLiteral("Another Kestrune agent-v1 server is already running."))},
        {"regular file is left alone", Existing::regularFile,
         AgentIPCError(AgentIPCError::Code::internalError,
                       QStringLiteral("Refusing to replace a non-socket agent-v1 path."))},
        {"folder is left alone", Existing::folder,
         AgentIPCError(AgentIPCError::Code::internalError,
                       QStringLiteral("Refusing to replace a non-socket agent-v1 path."))},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case gets its own folder and journal. A failed start closes its journal for good,
        // so a store shared between cases would make the later ones fail for the wrong reason.
        QTemporaryDir caseFolder;
        socketPath = caseFolder.path() + QStringLiteral("/agent.sock");
        journalPath = caseFolder.path() + QStringLiteral("/agent-operations.json");
        operationStore = std::make_shared<AgentOperationStore>(journalPath);
        int other = -1;
        switch (test.existing) {
        case Existing::staleSocket:
            ::close(bindAt(socketPath, false));
            break;
        case Existing::liveSocket:
            // Nobody accepts on this socket, yet a connect succeeds while its queue has room, so
            // the path belongs to a live server.
            other = bindAt(socketPath, true);
            break;
        case Existing::regularFile: {
            QFile file(socketPath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            break;
        }
        case Existing::folder:
            ASSERT_TRUE(QDir().mkpath(socketPath));
            break;
        }
        struct stat before {};
        ::lstat(QFile::encodeName(socketPath).constData(), &before);

        auto service = makeService();
        if (!test.refusal) {
            service->start();
            EXPECT_TRUE(service->isListening());
            EXPECT_NE(exchange(socketPath, "\n"), "connect failed");
        } else {
            try {
                service->start();
                ADD_FAILURE() << "start succeeded";
            } catch (const AgentIPCError& error) {
                EXPECT_EQ(error, *test.refusal);
            }
            struct stat after {};
            ::lstat(QFile::encodeName(socketPath).constData(), &after);
            // The same inode before and after shows that the refused start neither removed nor
            // replaced what was at the path.
            EXPECT_EQ(before.st_ino, after.st_ino);
            EXPECT_FALSE(service->isListening());
            // A failed start gives the journal back and closes it for good.
            EXPECT_TRUE(lockIsFree(AgentOperationStore::lockFilePath(journalPath)));
            EXPECT_THROW(service->start(), AgentIPCError);
        }
        if (other >= 0)
            ::close(other);
    }
}

TEST_F(AgentServiceTest, APathOverOneHundredAndThreeBytesIsRefusedAsTooLong) {
    const QString base = folder.path() + QLatin1Char('/');
    for (const qsizetype length : {103, 104}) {
        SCOPED_TRACE(length);
        // Pads the file name to reach the exact length. With a base of 20 bytes and a length of
        // 103, 78 letters plus the 5 bytes of ".sock" give 20 + 78 + 5 = 103. The assertion below
        // checks the length in bytes, which is what the limit counts.
        const QString path =
            base + QString(length - base.size() - 5, QLatin1Char('s')) + QStringLiteral(".sock");
        ASSERT_EQ(path.toUtf8().size(), length);
        KestruneAgentService service(
            path, std::make_shared<AgentOperationStore>(journalPath + QString::number(length)), accessStore);
        if (length == 103) {
            service.start();
            EXPECT_TRUE(service.isListening());
            continue;
        }
        try {
            service.start();
            ADD_FAILURE() << "start succeeded";
        } catch (const FileSystemError& error) {
            // This refusal is a FileSystemError with an errno, unlike an occupied path, which
            // gives an AgentIPCError.
            EXPECT_EQ(error.code(), ENAMETOOLONG);
        }
    }
}

TEST_F(AgentServiceTest, StopRemovesOnlyItsOwnSocketAndReleasesTheJournal) {
    {
        auto service = makeService();
        service->start();
        service->stop();
        EXPECT_FALSE(service->isListening());
        EXPECT_FALSE(QFileInfo::exists(socketPath));
        EXPECT_TRUE(lockIsFree(AgentOperationStore::lockFilePath(journalPath)));
        EXPECT_THROW(service->start(), AgentIPCError) << "a stopped service does not listen again";
    }
    {
        // The first stop closed the old store for good, so the next service needs a new store on
        // the same journal file. That it can start also shows that the lock was given back.
        operationStore = std::make_shared<AgentOperationStore>(journalPath);
        auto service = makeService();
        service->start();
        // Puts another server's socket at the path while the service still runs. stop() must then
        // recognise that the file is no longer the one it created; removing whatever lies at the
        // path would cut off the other server.
        ASSERT_EQ(::unlink(QFile::encodeName(socketPath).constData()), 0);
        const int other = bindAt(socketPath, true);
        service->stop();
        EXPECT_TRUE(S_ISSOCK(modeOf(socketPath))) << "another server's socket stays";
        ::close(other);
    }
    {
        // Never started: nothing to close, but the journal is closed for writing.
        operationStore = std::make_shared<AgentOperationStore>(journalPath);
        makeService()->stop();
        // The service did not take ownership here, yet its stop still closes the store, so a later
        // attempt to acquire it is refused.
        EXPECT_THROW(operationStore->acquireOwnership(), AgentIPCError);
    }
}

TEST_F(AgentServiceTest, RequestLinesAreReadStrictly) {
    // The line deadline passes only when the test moves this clock.
    auto now = std::make_shared<std::atomic<AgentServiceEnvironment::Clock::time_point>>(
        AgentServiceEnvironment::Clock::time_point{});
    environment.now = [now] { return now->load(); };
    auto service = makeService();
    service->start();
    // The accepted cases share one id and one payload. The first is journalled with its failure,
    // and the later ones get that stored reply, so one expectation fits them all.
    const QByteArray line = cancelLine(requestID);
    const std::string badLine = "Request must be one JSON line under 1 MiB.";
    struct Case {
        const char* name;
        QByteArray bytes;
        bool accepted;
    };
    // The limit counts the bytes before the line feed. Filled up to maximumLineBytes the line
    // passes, and with one more blank it is refused. Blanks after the JSON value leave the request
    // itself unchanged.
    QByteArray exactlyLimit = line + QByteArray(KestruneAgentService::maximumLineBytes - line.size(), ' ');
    const Case cases[] = {
        {"plain line", line + "\n", true},
        {"carriage return before the line feed", line + "\r\n", true},
        {"tail of blanks", line + "\n \t\r  ", true},
        {"exactly 1 MiB before the line feed", exactlyLimit + "\n", true},
        {"one byte over 1 MiB", exactlyLimit + " \n", false},
        {"two lines in one write", line + "\n" + line + "\n", false},
        {"no line feed before the end", line, false},
        {"nothing sent", QByteArray(), false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const int fd = connectTo(socketPath);
        ASSERT_GE(fd, 0);
        sendAll(fd, test.bytes);
        // "No line feed" ends the stream; "nothing sent" waits until its line deadline has passed:
        // once the peer has been taken, the clock goes past it, and a later peer wakes the service.
        if (!test.bytes.isEmpty() && !test.bytes.contains('\n'))
            ::shutdown(fd, SHUT_WR);
        if (test.bytes.isEmpty()) {
            waitUntilAccepted(socketPath);
            // The clock starts at 0 and the limit is 1 h, so the silent peer's deadline is 1 h and
            // the clock now stands exactly on it: a deadline that is reached counts as passed. The
            // peer that wakes the service next is accepted at 1 h and has until 2 h, so it still
            // gets its ordinary reply.
            now->store(now->load() + environment.lineTimeout);
            waitUntilAccepted(socketPath);
        }
        const Json reply = replyOf(readAll(fd));
        if (test.accepted) {
            // No handler: the journalled request reaches its task, which has none to run.
            EXPECT_EQ(errorMessage(reply), "Agent command handler is unavailable.");
            EXPECT_EQ(reply["id"], requestID.toStdString());
        } else {
            EXPECT_EQ(errorMessage(reply), badLine);
            EXPECT_EQ(reply["error"]["code"], "BAD_REQUEST");
            // A line refused at this stage is answered with an empty id, even where a complete
            // request with an id stands in the bytes.
            EXPECT_EQ(reply["id"], "");
        }
    }
}

TEST_F(AgentServiceTest, RefusalsBeforeRoutingCarryThePreReadID) {
    // The peer check reads this variable by reference, so it is declared before the service and
    // outlives it. The loop changes it only between exchanges, when the reply to the previous one
    // has been read.
    uid_t peer = ::geteuid();
    environment.peerUser = [&peer](int) -> std::optional<uid_t> { return peer; };
    auto service = makeService();
    service->start();

    struct Case {
        const char* name;
        QByteArray line;
        uid_t peer;
        bool accessEnabled;
        std::string code;
        std::string message;
        std::string id;
    };
    const std::string id = requestID.toStdString();
    // The cases fix the order of the checks. A wrong user is refused as such even when the content
    // is bad too, so "[1]" from another user gives UNAUTHORIZED and not BAD_REQUEST. The id is
    // echoed when it is a string in an object; for the number 5 it stays empty. The sums with peer
    // are worked out here, before the loop changes the variable.
    const Case cases[] = {
        {"another user", cancelLine(requestID), peer + 1, true, "UNAUTHORIZED",
         "Peer user is not authorized.", id},
        {"another user, no object", "[1]", peer + 1, true, "UNAUTHORIZED", "Peer user is not authorized.",
         ""},
        {"another user, numeric id", R"({"id":5})", peer + 1, true, "UNAUTHORIZED",
         "Peer user is not authorized.", ""},
        {"unknown method",
         QStringLiteral(R"({"v":1,"id":"%1","method":"files.delete","params":{}})").arg(requestID).toUtf8(),
         peer, true, "UNSUPPORTED", "Unsupported method. Run Kestrune --agent capabilities.", id},
        {"not json", "{", peer, true, "BAD_REQUEST", "Malformed agent-v1 request.", ""},
        // The line is one JSON value and nothing else; a NUL byte does not end it.
        {"NUL after the request", cancelLine(requestID) + QByteArray(1, '\0') + "anything", peer, true,
         "BAD_REQUEST", "Malformed agent-v1 request.", ""},
        {"access disabled", cancelLine(requestID), peer, false, "UNAUTHORIZED",
         "This request is not permitted by Agent Access.", id},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        peer = test.peer;
        accessStore->set(test.accessEnabled);
        const Json reply = replyOf(exchange(socketPath, test.line + "\n"));
        EXPECT_EQ(reply["ok"], false);
        EXPECT_EQ(reply["error"]["code"], test.code);
        EXPECT_EQ(errorMessage(reply), test.message);
        EXPECT_EQ(reply["id"], test.id);
        EXPECT_TRUE(reply["error"].contains("nextAction"));
    }
    EXPECT_FALSE(operationStore->record(requestID)) << "nothing refused here is journalled";
}

// The real peer check: a client process of another user (only where this test may switch users).
TEST_F(AgentServiceTest, AnotherUsersProcessIsRefused) {
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    // A system interpreter: one in a home folder may not be executable by the other user.
    const QString python = QStandardPaths::findExecutable(
        QStringLiteral("python3"), {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    if (::geteuid() != 0 || setpriv.isEmpty() || python.isEmpty())
        GTEST_SKIP() << "needs root, setpriv and python3";
    // Placed directly in the temporary folder, so that opening that one folder and the socket
    // itself lets the other user connect.
    socketPath = folder.filePath(QStringLiteral("agent.sock"));
    auto service = makeService();
    service->start();
    // Opened up on purpose, so that the other user reaches the peer check at all.
    ::chmod(QFile::encodeName(folder.path()).constData(), 0711);
    ::chmod(QFile::encodeName(socketPath).constData(), 0666);

    QProcess client;
    client.start(setpriv, {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                           QStringLiteral("--clear-groups"), python, QStringLiteral("-c"),
                           QStringLiteral("import socket,sys\n"
                                          "s=socket.socket(socket.AF_UNIX)\n"
                                          "s.connect(sys.argv[1])\n"
                                          "s.sendall(sys.argv[2].encode()+b'\\n')\n"
                                          "sys.stdout.buffer.write(s.makefile('rb').read())"),
                           socketPath, QString::fromUtf8(cancelLine(requestID))});
    // Blocking the main thread is fine here, because the refusal comes before any handler is
    // needed.
    ASSERT_TRUE(client.waitForFinished(-1));
    ASSERT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    const Json reply = replyOf(client.readAllStandardOutput());
    EXPECT_EQ(reply["error"]["code"], "UNAUTHORIZED");
    EXPECT_EQ(errorMessage(reply), "Peer user is not authorized.");
    EXPECT_EQ(reply["id"], requestID.toStdString());
    EXPECT_FALSE(operationStore->record(requestID));
}

TEST_F(AgentServiceTest, RepeatedIDJoinsThenReplaysAndAConflictIsRefused) {
    const auto gate = std::make_shared<Gate>();
    auto service = makeService(gated(gate));
    service->start();

    auto first = exchangeLater(socketPath, cancelLine(requestID) + "\n");
    waitForRuns(*gate, 1);
    // Key order and spacing do not make another payload.
    auto second = exchangeLater(
        socketPath,
        QStringLiteral(R"({ "params":{"operationID":"%2"}, "method":"operation.cancel","id":"%1","v":1 })")
                .arg(requestID, otherID)
                .toUtf8() +
            "\n");
    // Same id, but another operationID. The conflict is answered while the first request is still
    // held in its handler, so the exchange can block this thread.
    const Json conflict = replyOf(exchange(socketPath, cancelLine(requestID, requestID) + "\n"));
    EXPECT_EQ(errorMessage(conflict), "Request ID was already used with a different payload.");
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout) << "the repeat waits for the first";

    // Opens the gate. One run of the handler now has to serve both connections, which the equal
    // replies and the run count of 1 confirm.
    gate->timer.start(0);
    const QByteArray firstReply = waitWhileProcessingEvents(first);
    const QByteArray secondReply = waitWhileProcessingEvents(second);
    EXPECT_EQ(firstReply, secondReply);
    EXPECT_EQ(replyOf(firstReply)["result"]["state"], "cancelled");
    EXPECT_EQ(gate->runs, 1);
    ASSERT_TRUE(operationStore->record(requestID));
    EXPECT_EQ(operationStore->record(requestID)->state, AgentOperationState::cancelled);

    // After the end: the stored reply again, nothing runs.
    auto replay = exchangeLater(socketPath, cancelLine(requestID) + "\n");
    // Compares parsed replies, so what counts is the content and not the order of the keys in the
    // stored text.
    EXPECT_EQ(replyOf(waitWhileProcessingEvents(replay)), replyOf(firstReply));
    EXPECT_EQ(gate->runs, 1);
}

TEST_F(AgentServiceTest, StopAnswersWaitingConnectionsWithTheirID) {
    const auto gate = std::make_shared<Gate>();
    auto service = makeService(gated(gate));
    service->start();
    // A read runs without a journal record, while the cancel has one. The stop has to answer the
    // connections waiting for either kind.
    const QString readLine =
        QStringLiteral(R"({"v":1,"id":"%1","method":"device.status","params":{}})").arg(otherID);

    auto commit = exchangeLater(socketPath, cancelLine(requestID) + "\n");
    auto read = exchangeLater(socketPath, readLine.toUtf8() + "\n");
    waitForRuns(*gate, 2);
    service->stop();

    for (auto [future, id] : {std::pair{&commit, requestID}, std::pair{&read, otherID}}) {
        const Json reply = replyOf(waitWhileProcessingEvents(*future));
        EXPECT_EQ(reply["id"], id.toStdString());
        EXPECT_EQ(reply["error"]["code"], "INTERNAL");
        EXPECT_EQ(errorMessage(reply), KestruneAgentService::stoppedMessage().toStdString());
    }
    EXPECT_FALSE(QFileInfo::exists(socketPath));
    EXPECT_TRUE(lockIsFree(AgentOperationStore::lockFilePath(journalPath)));
    // Opens the gate after the stop, so that handlers still held finish inside the test, at a time
    // when nobody waits for their reply.
    gate->timer.start(0);
    QCoreApplication::processEvents();
}

TEST_F(AgentServiceTest, SlowSilentAndNonReadingPeersNeverHoldUpTheStop) {
    // Long enough that a service waiting for any of these peers would hang this test.
    environment.lineTimeout = 1h;
    environment.sendTimeout = 1h;
    const QString large(1'000'000, QLatin1Char('x'));
    const auto gate = std::make_shared<Gate>();
    const auto gatedHandler = gated(gate);
    auto service = makeService([large, gatedHandler](AgentBridgeRequest request) {
        // One request id gets the huge reply at once and the others wait at the gate, so one
        // service has both an unread reply and a running operation when it is stopped.
        if (request.id == otherID)
            return failWithMessage(request, large);
        return gatedHandler(std::move(request));
    });
    service->start();

    QuietPeers silent(socketPath, 4, QByteArray());
    QuietPeers trickling(socketPath, 4, "{\"v\":1,");
    // A peer whose reply is far larger than the socket's buffer and who never reads it.
    QuietPeers nonReading(socketPath, 1, cancelLine(otherID) + "\n");
    auto waiting = exchangeLater(socketPath, cancelLine(requestID) + "\n");
    waitForRuns(*gate, 1);
    // Makes sure that the silent and trickling peers have been accepted, so that the stop meets
    // them as open connections and not as entries in the listener's queue.
    waitUntilAccepted(socketPath);
    // The replay is on its way once its first byte is there.
    std::future<bool> replyStarted = std::async(std::launch::async, [fd = nonReading.descriptors[0]] {
        char byte = 0;
        // MSG_PEEK leaves the byte in the socket, so the peer remains one that has read nothing.
        // The event loop must run meanwhile, since the reply comes from a handler.
        return ::recv(fd, &byte, 1, MSG_PEEK) == 1;
    });
    ASSERT_TRUE(waitWhileProcessingEvents(replyStarted));
    for (int fd : trickling.descriptors)
        sendAll(fd, "\"id\"");

    // A stop that waited for one of these peers would hang here, until ctest's time-out.
    service.reset();

    for (int fd : silent.descriptors)
        EXPECT_TRUE(closedWithoutAWord(fd));
    for (int fd : trickling.descriptors)
        EXPECT_TRUE(closedWithoutAWord(fd)) << "a line still coming is never answered";
    const Json stopped = replyOf(waitWhileProcessingEvents(waiting));
    EXPECT_EQ(errorMessage(stopped), KestruneAgentService::stoppedMessage().toStdString());
    EXPECT_EQ(stopped["id"], requestID.toStdString());
    EXPECT_FALSE(QFileInfo::exists(socketPath));
    gate->timer.start(0);
    QCoreApplication::processEvents();
}

TEST_F(AgentServiceTest, TricklingPeersDoNotDelayAWellFormedRequest) {
    environment.lineTimeout = 1h;
    auto service = makeService();
    service->start();
    // More than the pool has threads, each a few bytes into its line and going on slowly.
    QuietPeers trickling(socketPath, 64, "{");
    for (int fd : trickling.descriptors)
        sendAll(fd, "\"");

    // A request that waited for the trickling peers would hang here, until ctest's time-out.
    auto answered = exchangeLater(socketPath, cancelLine(requestID) + "\n");
    const Json reply = replyOf(waitWhileProcessingEvents(answered));
    EXPECT_EQ(errorMessage(reply), "Agent command handler is unavailable.");
    EXPECT_EQ(reply["id"], requestID.toStdString());
}

TEST_F(AgentServiceTest, TheWholeLineHasOneDeadlineNotEachRead) {
    auto now = std::make_shared<std::atomic<AgentServiceEnvironment::Clock::time_point>>(
        AgentServiceEnvironment::Clock::time_point{});
    environment.now = [now] { return now->load(); };
    environment.lineTimeout = 10s;
    auto service = makeService();
    service->start();

    QuietPeers trickling(socketPath, 1, "{");
    waitUntilAccepted(socketPath);
    // Each byte comes at once after the one before, but the line as a whole is too late.
    now->store(now->load() + 10s);
    // A peer never timed out would hang here, until ctest's time-out.
    const int fd = trickling.descriptors[0];
    // The peer was accepted at 0 s with a limit of 10 s and the clock now shows 10 s. A deadline
    // renewed by this byte would move to 20 s and the peer would be kept; a deadline for the whole
    // line has passed.
    sendAll(fd, "\"");
    const QByteArray answer = readAll(fd);
    // readAll() has closed the descriptor, so the peers' destructor must not close it again.
    trickling.descriptors[0] = -1;
    const Json reply = replyOf(answer);
    EXPECT_EQ(errorMessage(reply), "Request must be one JSON line under 1 MiB.");
    EXPECT_EQ(reply["id"], "");
}

TEST_F(AgentServiceTest, OneConnectionTooManyStillSendingTimesOutTheOldest) {
    environment.lineTimeout = 1h;
    environment.maximumReadingConnections = 2;
    auto service = makeService();
    service->start();
    QuietPeers oldest(socketPath, 1, "{");
    // The helper's own connection counts while it sends its line: with the oldest it makes two,
    // which is still the limit. Called after the younger peer it would be the third and push out
    // the oldest by itself, before the connection this test is about.
    waitUntilAccepted(socketPath);
    QuietPeers younger(socketPath, 1, "{");

    // A third connection still sending its line (accepted after the younger one): the oldest
    // makes room.
    const int third = connectTo(socketPath);
    ASSERT_GE(third, 0);
    const Json evicted = replyOf(readAll(oldest.descriptors[0]));
    oldest.descriptors[0] = -1;
    EXPECT_EQ(errorMessage(evicted), "Request must be one JSON line under 1 MiB.");

    // With the oldest gone, two connections remain, and the newcomer can finish its line and is
    // served as usual.
    sendAll(third, cancelLine(requestID) + "\n");
    EXPECT_EQ(errorMessage(replyOf(readAll(third))), "Agent command handler is unavailable.");
}

TEST_F(AgentServiceTest, ReadsAreRefusedAtSixtyFourRunningTasksButJournalledRequestsAreNot) {
    const auto gate = std::make_shared<Gate>();
    auto service = makeService(gated(gate));
    service->start();
    const auto readLine = [](int index) {
        // Pads the number to 12 digits so that every id keeps the full form and differs from the
        // others: index 7 ends in 000000000007. Distinct ids keep the requests from being taken
        // for repeats.
        return QStringLiteral(R"({"v":1,"id":"%1","method":"operations.list","params":{}})")
                   .arg(QStringLiteral("00000000-0000-0000-0000-%1").arg(index, 12, 10, QLatin1Char('0')))
                   .toUtf8() +
               "\n";
    };
    std::vector<std::future<QByteArray>> running;
    for (int index = 0; index < 64; ++index)
        running.push_back(exchangeLater(socketPath, readLine(index)));
    waitForRuns(*gate, 64);

    // The 65th read is turned away without entering the handler, so this exchange can block the
    // main thread although the gate is closed.
    const Json refused = replyOf(exchange(socketPath, readLine(64)));
    EXPECT_EQ(errorMessage(refused), "Too many concurrent agent requests.");
    auto journalled = exchangeLater(socketPath, cancelLine(requestID) + "\n");
    // The cancel enters the handler as run 65 while the 64 reads still hold their places, so the
    // limit on reads does not stop a journalled request.
    waitForRuns(*gate, 65);

    gate->timer.start(0);
    for (auto& future : running)
        EXPECT_EQ(replyOf(waitWhileProcessingEvents(future))["ok"], true);
    EXPECT_EQ(replyOf(waitWhileProcessingEvents(journalled))["ok"], true);
}

TEST_F(AgentServiceTest, APeerThatNeverReadsAReplayStallsNeitherOtherClientsNorStop) {
    // Long enough that a replay written while the table is locked would hang this test.
    environment.sendTimeout = 1h;
    const QString large(1'000'000, QLatin1Char('x'));
    auto service = makeService([large](AgentBridgeRequest request) {
        return failWithMessage(request, request.id == requestID ? large : QStringLiteral("small"));
    });
    service->start();
    auto first = exchangeLater(socketPath, cancelLine(requestID) + "\n");
    const QByteArray stored = waitWhileProcessingEvents(first);
    // Secures the premise of the next step: the stored reply really is too large to be handed over
    // in one go to a peer that does not read.
    ASSERT_GT(stored.size(), 1'000'000);

    // The same request again; the replay is larger than the socket buffer and nobody reads it.
    const int silent = connectTo(socketPath);
    ASSERT_GE(silent, 0);
    sendAll(silent, cancelLine(requestID) + "\n");

    // This request needs the table of running operations too. Its small reply shows that the stuck
    // replay does not keep the table locked.
    auto other = exchangeLater(socketPath, cancelLine(otherID) + "\n");
    EXPECT_EQ(errorMessage(replyOf(waitWhileProcessingEvents(other))), "small");
    service->stop();
    EXPECT_FALSE(QFileInfo::exists(socketPath));
    // The stop gave the replay what the socket took and closed it; nothing waits for this peer.
    ::close(silent);
}

TEST_F(AgentServiceTest, AnOutcomeTheJournalCannotStoreBecomesAnInternalReply) {
    // Atomic because the outcome is journalled on a pool thread while the main thread sets the
    // flag.
    std::atomic<bool> failWrites = false;
    operationStore = std::make_shared<AgentOperationStore>(
        journalPath,
        AgentOperationStore::Environment{{}, [&failWrites](const QString& path, const QByteArray& bytes) {
                                             if (failWrites)
                                                 throw FileSystemError(QStringLiteral("write"), path, EIO);
                                             fs::writeFileAtomically(path, bytes);
                                         }});
    const auto gate = std::make_shared<Gate>();
    auto service = makeService(gated(gate));
    service->start();
    auto pending = exchangeLater(socketPath, cancelLine(requestID) + "\n");
    waitForRuns(*gate, 1);
    // Switched on only once the handler has been entered. Starting the service and recording the
    // request needed working writes, so the failure hits the outcome alone.
    failWrites = true;
    gate->timer.start(0);
    const Json reply = replyOf(waitWhileProcessingEvents(pending));
    EXPECT_EQ(errorMessage(reply), "Agent operation journal could not be updated.");
    EXPECT_EQ(reply["id"], requestID.toStdString());
    ASSERT_TRUE(operationStore->record(requestID));
    // The handler's success could not be put on disk, so the record does not claim it: the state
    // becomes unknown, and the client gets an error instead of the handler's reply.
    EXPECT_EQ(operationStore->record(requestID)->state, AgentOperationState::unknown) << "kept in memory";
}

// Notes what it was given, so the test can check both that the handler ran and that the request
// reached it with its fields filled in.
QCoro::Task<AgentIPCResponse> acceptTransfer(std::shared_ptr<QList<AgentTransferRequest>> seen,
                                             AgentTransferRequest request) {
    seen->append(request);
    co_return AgentIPCResponse::success(request.id, QStringLiteral("queued"));
}

TEST_F(AgentServiceTest, LegacyEnqueueIsDecodedBeforeItsHandlerRuns) {
    QFile file(folder.filePath(QStringLiteral("demo.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("abc");
    file.close();
    // The lists cover the source's folder and the destination's folder, so that none of the cases
    // below is refused for lack of permission.
    accessStore->set(true, QStringList{folder.path()}, QStringList{QStringLiteral("/switch")});
    const auto enqueue = [](const QString& id, const QString& source) {
        return QStringLiteral(R"({"v":1,"id":"%1","method":"transfer.enqueue","params":{"confirm":true,)"
                              R"("destination":"/switch/demo.txt","kind":"file","source":"%2"}})")
                   .arg(id, source)
                   .toUtf8() +
               "\n";
    };
    struct Case {
        const char* name;
        bool withHandler;
        QString source;
        std::string code; // empty: success
        std::string message;
        AgentOperationState state;
    };
    const Case cases[] = {
        {"no legacy handler", false, file.fileName(), "INTERNAL", "Legacy transfer handler is unavailable.",
         AgentOperationState::failed},
        {"source gone", true, folder.filePath(QStringLiteral("missing.txt")), "", "",
         AgentOperationState::failed},
        {"decoded and handled", true, file.fileName(), "", "", AgentOperationState::queued},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString id =
            QStringLiteral("00000000-0000-0000-0000-%1").arg(++index, 12, 10, QLatin1Char('0'));
        auto seen = std::make_shared<QList<AgentTransferRequest>>();
        // A journal file of its own for each case keeps records and the lock of one service away
        // from the next.
        operationStore = std::make_shared<AgentOperationStore>(journalPath + QString::number(index));
        KestruneAgentService::TransferHandler handler;
        if (test.withHandler)
            handler = [seen](AgentTransferRequest request) {
                return acceptTransfer(seen, std::move(request));
            };
        QTemporaryDir socketFolder;
        KestruneAgentService service(socketFolder.filePath(QStringLiteral("agent.sock")), operationStore,
                                     accessStore, handler, {}, environment);
        service.start();
        auto pending = exchangeLater(service.socketPath(), enqueue(id, test.source));
        const Json reply = replyOf(waitWhileProcessingEvents(pending));
        EXPECT_EQ(reply["id"], id.toStdString());
        ASSERT_TRUE(operationStore->record(id));
        EXPECT_EQ(operationStore->record(id)->state, test.state);
        // The expected state decides which checks apply. Only the queued case expects a success
        // and one call of the handler; both others expect a failure with the handler untouched. A
        // case with a failing state and an empty code, such as the missing source, leaves code and
        // message unchecked.
        if (test.state == AgentOperationState::queued) {
            EXPECT_EQ(reply["ok"], true);
            ASSERT_EQ(seen->size(), 1);
            EXPECT_EQ(seen->first().source, file.fileName());
            EXPECT_EQ(seen->first().destination, "/switch/demo.txt");
        } else {
            EXPECT_EQ(reply["ok"], false);
            EXPECT_TRUE(seen->isEmpty());
            if (!test.code.empty()) {
                EXPECT_EQ(reply["error"]["code"], test.code);
                EXPECT_EQ(errorMessage(reply), test.message);
            }
        }
    }
}

QCoro::Task<AgentIPCResponse> replyWith(AgentIPCResponse reply, AgentBridgeRequest request) {
    // The prepared replies carry an empty id, so the id of the request at hand is filled in before
    // the reply goes back.
    reply.id = request.id;
    co_return reply;
}

TEST_F(AgentServiceTest, TheHandlersReplyDecidesTheJournalState) {
    const auto success = [](const char* state) {
        return AgentIPCResponse::success(QString(), QString::fromLatin1(state));
    };
    const auto failure = [](AgentIPCError::Code code) {
        return AgentIPCResponse::failure(QString(), AgentIPCError(code, QStringLiteral("no")));
    };
    struct Case {
        const char* name;
        AgentIPCResponse reply;
        AgentOperationState state;
    };
    // A known state word in a success is taken over as it is, and an unknown one such as "done"
    // counts as completed. For a failure the error code decides: cancelled gives cancelled, and
    // another code such as noDevice gives failed.
    const Case cases[] = {
        {"queued commit", success("queued"), AgentOperationState::queued},
        {"planned", success("planned"), AgentOperationState::planned},
        {"unknown state word", success("done"), AgentOperationState::completed},
        {"cancelled failure", failure(AgentIPCError::Code::cancelled), AgentOperationState::cancelled},
        {"other failure", failure(AgentIPCError::Code::noDevice), AgentOperationState::failed},
    };
    // Declared before the service, because the handler refers to it. It is set on the main thread
    // before each request is sent, and the handler reads it on that same thread.
    AgentIPCResponse next;
    auto service =
        makeService([&next](AgentBridgeRequest request) { return replyWith(next, std::move(request)); });
    service->start();
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString id =
            QStringLiteral("00000000-0000-0000-0000-%1").arg(++index, 12, 10, QLatin1Char('0'));
        next = test.reply;
        auto pending = exchangeLater(socketPath, cancelLine(id) + "\n");
        const Json reply = replyOf(waitWhileProcessingEvents(pending));
        EXPECT_EQ(reply["id"], id.toStdString());
        ASSERT_TRUE(operationStore->record(id));
        EXPECT_EQ(operationStore->record(id)->state, test.state);
        ASSERT_TRUE(operationStore->record(id)->response);
        EXPECT_EQ(operationStore->record(id)->response->ok, test.reply.ok) << "the handler's reply is stored";
    }
}

TEST_F(AgentServiceTest, JournalServesOperationGetWithoutAHandler) {
    auto service = makeService();
    service->start();
    // The claim is raw text put inside the params object, so it has to bring its own leading
    // comma; an empty one leaves operationID alone. These replies come from the journal, so no
    // event loop is needed.
    const auto get = [this](const QString& operation, const QString& claim) {
        return replyOf(exchange(
            socketPath,
            QStringLiteral(R"({"v":1,"id":"%1","method":"operation.get","params":{"operationID":"%2"%3}})")
                    .arg(otherID, operation, claim)
                    .toUtf8() +
                "\n"));
    };
    (void)replyOf(exchange(socketPath, cancelLine(requestID) + "\n"));
    // The cancel before this failed for want of a handler, and that is the state the journal
    // reports. The reply carries the asker's id at the top, while the details describe the stored
    // operation.
    const Json known = get(requestID, QString());
    EXPECT_EQ(known["ok"], true);
    EXPECT_EQ(known["result"]["state"], "failed");
    EXPECT_EQ(known["result"]["requestId"], otherID.toStdString());
    EXPECT_EQ(known["result"]["details"]["method"], "operation.cancel");
    const std::string refusal =
        "operation.get requires a known operationID and no device or connection claims.";
    // The get above ran under otherID, and still that id is unknown as an operation: asking leaves
    // no record of its own.
    EXPECT_EQ(errorMessage(get(otherID, QString())), refusal);
    EXPECT_EQ(errorMessage(get(requestID, QStringLiteral(R"(,"deviceID":"d")"))), refusal);
}

} // namespace
} // namespace kestrune
