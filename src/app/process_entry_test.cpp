#include "agent/agent_access_store.h"
#include "agent/agent_operation_store.h"
#include "agent/agent_test_socket_server.h"
#include "agent/kestrune_agent_service.h"
#include "app/kestrune_fonts.h"
#include "app/launch_arguments.h"
#include "base/json_coding.h"
#include "base/settings_store.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace kestrune;

namespace {

struct ProcessRun {
    int exitCode;
    QProcess::ExitStatus status;
    QByteArray out, err;
};

// `home`, when given, stands for every folder of the user's the program may read or write.
ProcessRun runKestrune(const QStringList& arguments, const QString& home = {}) {
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    // A QApplication on a platform that does not exist aborts: the client must never make one.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (!home.isEmpty()) {
        for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                     "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
            environment.insert(QLatin1String(variable), home);
    }
    process.setProcessEnvironment(environment);
    // Such an abort leaves no core file behind.
    process.setChildProcessModifier([] {
        const rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
    });
    process.start(QStringLiteral(KESTRUNE_BINARY), arguments);
    process.waitForFinished(-1);
    return {process.exitCode(), process.exitStatus(), process.readAllStandardOutput(),
            process.readAllStandardError()};
}

} // namespace

// The printed document, read by Python's json module where it is installed (an independent
// reader of the bytes), else by ours.
Json printedDocument(const QByteArray& out) {
    EXPECT_TRUE(out.endsWith('\n'));
    EXPECT_EQ(out.count('\n'), 1) << "one document on one line";
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (!python.isEmpty()) {
        QProcess process;
        process.start(python, {QStringLiteral("-c"),
                               QStringLiteral("import json,sys;json.dump(json.loads(sys.stdin.buffer.read()),"
                                              "sys.stdout)")});
        process.write(out);
        process.closeWriteChannel();
        process.waitForFinished(-1);
        EXPECT_EQ(process.exitCode(), 0) << out.toStdString();
    }
    return json::parse(out);
}

TEST(ProcessEntry, AgentAnywhereRunsTheClientWithoutAWindow) {
    const struct {
        QStringList arguments;
        const char* code;
    } cases[] = {
        {{QStringLiteral("--agent"), QStringLiteral("device.status"), QStringLiteral("--socket"),
          QStringLiteral("/nonexistent/agent.sock")},
         "BRIDGE_UNAVAILABLE"},
        {{QStringLiteral("device.status"), QStringLiteral("--socket"), QStringLiteral("/x"),
          QStringLiteral("--agent")},
         "BAD_REQUEST"},
    };
    for (const auto& c : cases) {
        const ProcessRun run = runKestrune(c.arguments);
        EXPECT_EQ(run.status, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(printedDocument(run.out)["error"]["code"], c.code);
    }
    const ProcessRun help = runKestrune({QStringLiteral("--agent"), QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: Kestrune --agent METHOD"));
    const ProcessRun capabilities = runKestrune({QStringLiteral("--agent"), QStringLiteral("capabilities")});
    EXPECT_EQ(capabilities.exitCode, 0);
    EXPECT_EQ(printedDocument(capabilities.out)["appVersion"], KESTRUNE_VERSION_TEXT);
}

// Help, and an argument the window does not know, end the process before it makes a QApplication
// (on this platform it would abort) and before it reads or writes any of the user's folders.
TEST(ProcessEntry, HelpAndUnknownArgumentsEndBeforeAnythingIsTouched) {
    const struct {
        QStringList arguments;
        int exitCode;
        QByteArray out, err;
    } cases[] = {
        {{QStringLiteral("--demo")},
         2,
         {},
         "kestrune: unknown option \"--demo\"\n\n" + launchHelp().toLocal8Bit()},
        {{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("demo")},
         2,
         {},
         "kestrune: unexpected argument \"demo\"\n\n" + launchHelp().toLocal8Bit()},
        {{QStringLiteral("--help")}, 0, launchHelp().toLocal8Bit(), {}},
        {{QStringLiteral("-h")}, 0, launchHelp().toLocal8Bit(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        QTemporaryDir home;
        const ProcessRun run = runKestrune(c.arguments, home.path());
        EXPECT_EQ(run.status, QProcess::NormalExit) << run.err.toStdString();
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.out.toStdString(), c.out.toStdString());
        EXPECT_EQ(run.err.toStdString(), c.err.toStdString());
        EXPECT_EQ(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList());
    }
}

// Qt's own options are left to QApplication: here it is asked for a platform that does not exist,
// after options of every kind Qt takes.
TEST(ProcessEntry, QtOptionsReachQt) {
    const QStringList before[] = {
        {},
        {QStringLiteral("-name"), QStringLiteral("kestrune"), QStringLiteral("-title"),
         QStringLiteral("Title"), QStringLiteral("-qwindowtitle"), QStringLiteral("Title"),
         QStringLiteral("-qwindowicon"), QStringLiteral("icon.png")},
        {QStringLiteral("-platformpluginpath"), QStringLiteral("/nonexistent"), QStringLiteral("-sync"),
         QStringLiteral("-nograb"), QStringLiteral("--style=fusion"), QStringLiteral("-fn"),
         QStringLiteral("fixed")},
    };
    for (const QStringList& options : before) {
        SCOPED_TRACE(options.join(QLatin1Char(' ')).toStdString());
        const ProcessRun run = runKestrune(
            options + QStringList{QStringLiteral("--platform"), QStringLiteral("no-such-platform-either")});
        EXPECT_TRUE(run.err.contains("\"no-such-platform-either\"")) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains("kestrune:")) << run.err.toStdString();
    }
}

// The client process against a scripted stand-in for the application on a temporary socket.
TEST(ProcessEntry, AgentClientExitStatusFollowsTheExchange) {
    QTemporaryDir folder;
    const QString socket = folder.filePath(QStringLiteral("agent.sock"));
    const auto answer = [](const QByteArray& ok, const char* idCase) {
        return [ok, idCase](const QByteArray& line) -> std::optional<QByteArray> {
            QByteArray id = QByteArray::fromStdString(json::parse(line)["id"]);
            id = std::strcmp(idCase, "lower") == 0 ? id.toLower() : id;
            return R"({"v":1,"id":")" + id + R"(","ok":)" + ok + R"(,"result":{"requestId":")" + id +
                   R"(","state":"completed","operationId":")" + id +
                   R"(","details":{"bytesPerSecond":"inf","completedBytes":"12"}}})"
                   "\n";
        };
    };
    const struct {
        const char* name;
        AgentTestSocketServer::Script script;
        int exitCode;
        const char* errorCode; // empty for a printed reply
    } cases[] = {
        {"ok", answer("true", "same"), 0, ""},
        {"rejected", answer("false", "same"), 1, ""},
        {"mismatched", answer("true", "lower"), 2, "INTERNAL"},
        {"closed", [](const QByteArray&) { return std::optional(QByteArray()); }, 2, "INTERNAL"},
        {"oversized", [](const QByteArray&) { return std::optional(QByteArray(1'048'577, 'x')); }, 2,
         "INTERNAL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AgentTestSocketServer server(socket, c.script);
        ASSERT_TRUE(server.isListening());
        const ProcessRun run = runKestrune({QStringLiteral("--agent"), QStringLiteral("operation.get"),
                                            QStringLiteral("--operation-id"), QStringLiteral("X"),
                                            QStringLiteral("--api-version"), QStringLiteral("2"),
                                            QStringLiteral("--socket"), socket});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out.toStdString();
        const Json document = printedDocument(run.out);
        EXPECT_EQ(document["v"], 2);
        if (*c.errorCode) {
            EXPECT_EQ(document["error"]["code"], c.errorCode);
        } else {
            EXPECT_EQ(document["result"]["operation"]["completedBytes"], 12);
            EXPECT_FALSE(document["result"]["operation"].contains("bytesPerSecond"));
        }
        server.stop();
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_EQ(QString::fromStdString(document["requestId"]),
                  QString::fromStdString(json::parse(server.requests().at(0))["id"]));
    }
}

// The client process against the application's own agent service: an operation.get answered from
// the journal, and one for an unknown operation.
TEST(ProcessEntry, AgentClientReachesTheRealService) {
    QTemporaryDir folder;
    const QString socket = folder.filePath(QStringLiteral("Kestrune/agent-v1.sock"));
    auto operations =
        std::make_shared<AgentOperationStore>(folder.filePath(QStringLiteral("agent-operations.json")));
    auto access = std::make_shared<AgentAccessStore>(SettingsStore::inMemory());
    access->set(true);
    KestruneAgentService service(socket, operations, access);
    service.start();
    const QString operation = QStringLiteral("0a1b2c3d-4e5f-6789-abcd-ef0123456789");
    ASSERT_EQ(operations->reserve(operation, AgentBridgeMethod::operationCancel, "{}").outcome,
              AgentOperationReservation::Outcome::newRequest);

    const auto get = [&](const QString& id) {
        return runKestrune({QStringLiteral("--agent"), QStringLiteral("operation.get"),
                            QStringLiteral("--operation-id"), id, QStringLiteral("--socket"), socket});
    };
    const ProcessRun known = get(operation);
    EXPECT_EQ(known.exitCode, 0) << known.out.toStdString();
    const Json reply = printedDocument(known.out);
    EXPECT_EQ(reply["result"]["state"], "pending");
    EXPECT_EQ(reply["result"]["operationId"], operation.toStdString());
    EXPECT_EQ(reply["result"]["details"]["method"], "operation.cancel");

    const ProcessRun unknown = get(QStringLiteral("11111111-2222-3333-4444-555555555555"));
    EXPECT_EQ(unknown.exitCode, 1) << unknown.out.toStdString();
    EXPECT_EQ(printedDocument(unknown.out)["error"]["code"], "BAD_REQUEST");
    service.stop();
}

TEST(KestruneFonts, LooksInTheFontsFolderFirstThenTheResourceFolder) {
    EXPECT_EQ(KestruneFonts::fontNames().first(), QStringLiteral("VictorMono-Regular"));
    EXPECT_EQ(KestruneFonts::fontCandidates(QStringLiteral("/r"), QStringLiteral("VictorMono-Bold")),
              (QStringList{QStringLiteral("/r/fonts/VictorMono-Bold.ttf"),
                           QStringLiteral("/r/VictorMono-Bold.ttf")}));
    KestruneFonts::registerFonts(); // a missing font is skipped silently
}
