/*
 * Checks the agent command line from argument words to printed bytes. The parsing tests call
 * AgentCLI's static functions on word lists built by args(), and parseError() turns a thrown
 * AgentIPCError into a value that table rows can compare. The run tests go through invoke(), which
 * hands AgentCLI::run() a Setup whose writers append to a Captured, so exit status, output and
 * error stream can be checked together. The socket tests add a scripted server on a temporary
 * path: serve() must have been called before a client connects, and the client's side is then
 * driven either by send() directly or by failureOf() through run().
 */
#include "agent/agent_cli.h"
#include "agent/agent_ipc_error.h"
#include "agent/agent_socket_location.h"
#include "agent/agent_test_socket_server.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Code = AgentIPCError::Code;
using namespace std::chrono_literals;

// The tests treat this as the largest reply still accepted: a reply of exactly 1,048,576 bytes is
// read and one of 1,048,577 is refused. It has to change together with the client's own limit, or
// the tests of the boundary fail.
constexpr qsizetype kReplyLimitForTest = 1'048'576;
// The client's time-out where the server answers: one no busy machine reaches. The test of the
// time-out gives its own.
constexpr std::chrono::milliseconds kPatient = 24h;
// Lower case on purpose: generated identifiers are upper case, so this one shows that a typed
// identifier keeps its case, and its upper-case form serves as a mismatching reply.
const QString kId = QStringLiteral("0a1b2c3d-4e5f-6789-abcd-ef0123456789");

// Puts a program path in front of the words, as in a real argument list, so args({}) is a list of
// one entry and not an empty one. The words are copied into QStrings here, which lets callers pass
// pointers into temporaries that live only until the end of the calling expression.
QStringList args(std::initializer_list<const char*> words) {
    QStringList list{QStringLiteral("/usr/bin/kestrune")};
    for (const char* word : words)
        list << QString::fromUtf8(word);
    return list;
}

// The error parse() throws, or none.
std::optional<AgentIPCError> parseError(const QStringList& arguments) {
    // Only AgentIPCError becomes a return value; an exception of another type leaves the helper
    // and fails the test that called it.
    try {
        AgentCLI::parse(arguments);
    } catch (const AgentIPCError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(AgentCLIParse, OptionsFillTheirParameters) {
    // The words after --source show that an option takes the next word whatever it looks like: the
    // first "--kind" becomes the source, and the second is the option that reads "layeredfs". The
    // numbers cover a plus sign, a negative zero and the largest 32-bit value, 4294967295.
    const AgentCLI::Invocation all = AgentCLI::parse(args({"--agent",
                                                           "transfer.plan",
                                                           "--id",
                                                           "0a1b2c3d-4e5f-6789-abcd-ef0123456789",
                                                           "--source",
                                                           "--kind",
                                                           "--kind",
                                                           "layeredfs",
                                                           "--destination",
                                                           "/switch/a",
                                                           "--plan-id",
                                                           "P",
                                                           "--operation-id",
                                                           "O",
                                                           "--device-id",
                                                           "D",
                                                           "--connection-id",
                                                           "C",
                                                           "--storage-id",
                                                           "+65537",
                                                           "--parent-id",
                                                           "-0",
                                                           "--parent-path",
                                                           "/switch//mods/",
                                                           "--favorite-id",
                                                           "F",
                                                           "--query",
                                                           "-h",
                                                           "--limit",
                                                           "+5",
                                                           "--offset",
                                                           "4294967295",
                                                           "--socket",
                                                           "/run/x.sock",
                                                           "--confirm",
                                                           "--api-version",
                                                           "2",
                                                           "--kind",
                                                           "folder"}));
    const AgentBridgeRequest& request = all.request;
    // The request stays at version 1 although the words include --api-version 2; that number is
    // obtained separately, through requestedVersion(), and shows in how run() prints its answer.
    EXPECT_EQ(request.v, 1);
    EXPECT_EQ(request.id, kId) << "a lower-case identifier is sent as typed";
    EXPECT_EQ(request.method, AgentBridgeMethod::transferPlan);
    AgentBridgeParameters expected;
    expected.source = QStringLiteral("--kind");
    expected.kind = AgentTransferKind::folder; // a later occurrence replaces an earlier one
    expected.destination = QStringLiteral("/switch/a");
    expected.confirm = true;
    expected.planID = QStringLiteral("P");
    expected.operationID = QStringLiteral("O");
    expected.deviceID = QStringLiteral("D");
    expected.connectionID = QStringLiteral("C");
    expected.storageID = 65537u;
    expected.parentID = 0u;
    // Empty segments are dropped: "/switch//mods/" has a doubled and a trailing slash and still
    // gives just the two names.
    expected.parentPath = QStringList{QStringLiteral("switch"), QStringLiteral("mods")};
    expected.favoriteID = QStringLiteral("F");
    expected.query = QStringLiteral("-h");
    expected.limit = 5u;
    expected.offset = 4294967295u;
    EXPECT_EQ(request.params, expected);
    EXPECT_EQ(all.socketPath, QStringLiteral("/run/x.sock"));

    // "x" is not a UUID, so if the words before --agent were parsed this call would throw. Instead
    // the identifier is generated, in upper case, and the next parse gets a different one.
    const AgentCLI::Invocation bare = AgentCLI::parse(args({"--id", "x", "--agent", "device.status"}));
    EXPECT_EQ(bare.request.params, AgentBridgeParameters{}) << "nothing before --agent is read";
    EXPECT_FALSE(bare.socketPath);
    EXPECT_TRUE(isUuidText(bare.request.id));
    EXPECT_EQ(bare.request.id, bare.request.id.toUpper());
    EXPECT_NE(AgentCLI::parse(args({"--agent", "device.status"})).request.id, bare.request.id);

    // The root has no segments, so its list is empty, but it must stay distinguishable from a
    // parent path that was not given at all.
    const auto root = AgentCLI::parse(args({"--agent", "files.list", "--parent-path", "/"}));
    EXPECT_EQ(root.request.params.parentPath, QStringList{}) << "an empty list that is present";
}

TEST(AgentCLIParse, PathIsResolvedForReadsAndRefusedForTransfers) {
    // For a directory read, --path is only a shorthand: parse() clears path itself and fills both
    // destination and parentPath from it, so the request carries the resolved fields.
    const auto list = AgentCLI::parse(args({"--agent", "files.list", "--path", "/switch/mods"}));
    EXPECT_FALSE(list.request.params.path);
    EXPECT_EQ(list.request.params.destination, QStringLiteral("/switch/mods"));
    EXPECT_EQ(list.request.params.parentPath,
              (QStringList{QStringLiteral("switch"), QStringLiteral("mods")}));

    const auto refused = parseError(args({"--agent", "transfer.plan", "--path", "/switch"}));
    ASSERT_TRUE(refused);
    EXPECT_EQ(
        refused->message(),
        QStringLiteral("--path is for directory reading or navigation; transfers require --destination."));
    // Both options name a place here and they disagree, which is refused rather than letting one
    // win. Only the start of the message is compared, so the rest of its wording is free to
    // change.
    const auto mismatch =
        parseError(args({"--agent", "browser.open", "--path", "/a", "--destination", "/b"}));
    ASSERT_TRUE(mismatch);
    EXPECT_EQ(mismatch->code(), Code::badRequest);
    EXPECT_TRUE(mismatch->message().startsWith(QStringLiteral("path must be canonical")));
}

TEST(AgentCLIParse, FailuresInTheirPrecedence) {
    // Several rows hold two mistakes, and the expected message tells which is found first. The
    // unknown method "device.Status" wins over --bogus, and the bad --limit wins over the bad --id
    // even though --id is typed first, so identifiers are checked after the options have been
    // read. Others fix the word rules: --source swallows "--kind" and leaves "file" as a stray
    // word, --confirm takes no value, "--limit=5" is not split, and method and kind names are
    // case-sensitive.
    const struct {
        QStringList arguments;
        Code code;
        const char* message;
    } cases[] = {
        {args({}), Code::badRequest, "Usage: Kestrune --agent METHOD [options]."},
        {args({"device.status", "--agent"}), Code::badRequest, "Usage: Kestrune --agent METHOD [options]."},
        {args({"--agent", "device.Status", "--bogus"}), Code::unsupported,
         "Unknown agent method: device.Status."},
        {args({"--agent", "files.list", "--limit"}), Code::badRequest, "Agent option is missing a value."},
        {args({"--agent", "files.list", "--api-version"}), Code::badRequest,
         "Agent option is missing a value."},
        {args({"--agent", "transfer.plan", "--kind", "File"}), Code::badRequest, "Unknown transfer kind."},
        {args({"--agent", "transfer.plan", "--source", "--kind", "file"}), Code::badRequest,
         "Unknown agent option: file."},
        {args({"--agent", "transfer.commit", "--confirm", "yes"}), Code::badRequest,
         "Unknown agent option: yes."},
        {args({"--agent", "files.list", "--limit=5"}), Code::badRequest, "Unknown agent option: --limit=5."},
        {args({"--agent", "files.list", "--socket", "run/x"}), Code::badRequest,
         "--socket requires an absolute path."},
        {args({"--agent", "files.list", "--id", "nope", "--limit", "x"}), Code::badRequest,
         "--limit requires an unsigned integer."},
        {args({"--agent", "files.list", "--path", "/a/", "--id", "{0a1b2c3d-4e5f-6789-abcd-ef0123456789}"}),
         Code::badRequest, "--id requires a UUID."},
        {args({"--agent", "operation.get", "--path", "a", "--id", "0a1b2c3d-4e5f-6789-abcd-ef0123456789"}),
         Code::badRequest, "--path is for directory reading or navigation; transfers require --destination."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const auto error = parseError(c.arguments);
        // Leaves the test at the first row that parses without an error, because the next lines
        // dereference the optional.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->message(), QString::fromUtf8(c.message));
    }
}

TEST(AgentCLIParse, UnsignedValues) {
    // An empty optional marks text that must be refused. A minus sign is accepted only in front of
    // zero, so "-000" is 0 while "-1" fails. Leading zeros stay decimal, 4294967295 is the last
    // value that fits and 4294967296 is refused instead of wrapping to 0. Spaces, a second sign
    // and digits outside ASCII are refused too.
    const std::pair<const char*, std::optional<quint32>> cases[] = {
        {"0", 0u},
        {"+5", 5u},
        {"-0", 0u},
        {"-000", 0u},
        {"4294967295", 4294967295u},
        {"007", 7u},
        {"-1", {}},
        {"4294967296", {}},
        {"", {}},
        {"+", {}},
        {"-", {}},
        {" 1", {}},
        {"1 ", {}},
        {"1.0", {}},
        {"0x10", {}},
        {"+-0", {}},
        {"١", {}},
        {"99999999999999999999999", {}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        try {
            // Also catches text that is wrongly accepted: a returned number never equals an empty
            // optional.
            EXPECT_EQ(AgentCLI::parseUInt32(QString::fromUtf8(text), QStringLiteral("--limit")), expected);
        } catch (const AgentIPCError& error) {
            // Reached only when parseUInt32() throws, so a row that expects a number fails here.
            // The option name passed as second argument reappears at the head of the message.
            EXPECT_FALSE(expected);
            EXPECT_EQ(error, AgentIPCError(Code::badRequest,
                                           QStringLiteral("--limit requires an unsigned integer.")));
        }
    }
}

TEST(AgentCLIRun, HelpAndVersionAreReadBeforeAnythingElse) {
    // Both functions scan the raw words without needing a valid command, so an unknown method or
    // option does not stop them, and words before --agent count, unlike in parse(). They still
    // skip option values: "-h" after --query is a search text, but after --confirm, which takes no
    // value, it asks for help. For the version the first occurrence wins, so "+2" followed by "1"
    // gives 2. Unreadable or overflowing text gives 0, while an absent option or a missing value
    // gives 1.
    const struct {
        QStringList arguments;
        bool help;
        qint64 version;
    } cases[] = {
        {args({"--agent", "bogus", "--api-version", "9", "-h"}), true, 9},
        {args({"--help", "--agent", "files.list"}), true, 1},
        {args({"--agent", "-h"}), true, 1},
        {args({"--agent", "files.list", "--bogus", "--help"}), true, 1},
        {args({"--agent", "files.list", "--confirm", "-h"}), true, 1},
        {args({"--agent", "files.list", "--query", "-h"}), false, 1},
        {args({"--agent", "files.list", "--id", "--help", "--query", "--limit"}), false, 1},
        {args({"--api-version", "2", "--agent", "files.list"}), false, 2},
        {args({"--agent", "files.list", "--api-version", "02"}), false, 2},
        {args({"--agent", "files.list", "--api-version", "+2", "--api-version", "1"}), false, 2},
        {args({"--agent", "files.list", "--api-version", "two"}), false, 0},
        {args({"--agent", "files.list", "--api-version", "99999999999999999999"}), false, 0},
        {args({"--agent", "files.list", "--api-version"}), false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        EXPECT_EQ(AgentCLI::asksForHelp(c.arguments), c.help);
        EXPECT_EQ(AgentCLI::requestedVersion(c.arguments), c.version);
    }
}

// One invocation with its output captured.
struct Captured {
    // Differs from the statuses the tests expect of run(), which are 0, 1 and 2, so a result that
    // was never filled in cannot pass for one of them.
    int status = -1;
    QByteArray out, err;
    // The output ends with a line feed, which is trimmed before parsing. Use it only where JSON is
    // expected; the help text is plain text.
    Json document() const { return json::parse(out.trimmed()); }
};

// The default path does not exist, so a test that passes no socket of its own exercises the
// offline answers and the failure to connect. The given path is only the fallback; a --socket
// among the arguments takes its place.
Captured invoke(const QStringList& arguments,
                const QString& socketPath = QStringLiteral("/nonexistent/agent.sock"),
                std::chrono::milliseconds timeout = kPatient) {
    Captured captured;
    AgentCLI::Setup setup;
    setup.installation.appVersion = QStringLiteral("1.2.3");
    setup.defaultSocketPath = socketPath;
    setup.timeout = timeout;
    // Appending keeps the output whole if run() writes it in several pieces. The writers refer to
    // the local variable, so they must not be called after this function has returned.
    setup.writeOutput = [&captured](const QByteArray& bytes) { captured.out += bytes; };
    setup.writeError = [&captured](const QByteArray& bytes) { captured.err += bytes; };
    captured.status = AgentCLI::run(arguments, setup);
    return captured;
}

TEST(AgentCLIRun, OfflineAnswersAndLocalFailures) {
    // Help comes first: version 3, which is an error for an ordinary method, does not prevent the
    // guide from being printed with status 0.
    const Captured help = invoke(args({"--agent", "files.search", "--api-version", "3", "--help"}));
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: Kestrune --agent METHOD"));
    EXPECT_TRUE(help.out.endsWith("CLI timeout.\n"));

    // Capabilities are answered without a server, and neither the unsupported version 9 nor the
    // unknown option turns the answer into a failure.
    const Captured capabilities = invoke(args({"--agent", "capabilities", "--api-version", "9", "--bogus"}));
    EXPECT_EQ(capabilities.status, 0);
    EXPECT_EQ(capabilities.document()["appVersion"], "1.2.3");
    EXPECT_EQ(capabilities.document()["methods"].size(), 11u);

    // These are compared byte for byte, so key order and wording matter to callers. Version 1
    // names the identifier "id" and version 2 "requestId"; it is empty because the failure comes
    // before a request exists. The unsupported version 3 is itself reported in the version 1 form,
    // and so is an --api-version without a value. The last row shows that a version placed before
    // --agent still selects the form of the error.
    const struct {
        QStringList arguments;
        const char* expected;
    } failures[] = {
        {args({"--agent", "device.status", "--api-version", "3"}),
         R"({"error":{"code":"BAD_REQUEST","message":"--api-version must be 1 or 2.","nextAction":"Read METHOD --help, )"
         R"(correct its parameters, and use identifiers returned by Kestrune."},"id":"","ok":false,"v":1})"},
        {args({"--agent", "device.status", "--api-version"}),
         R"({"error":{"code":"BAD_REQUEST","message":"Agent option is missing a value.","nextAction":"Read METHOD )"
         R"(--help, correct its parameters, and use identifiers returned by Kestrune."},"id":"","ok":false,"v":1})"},
        {args({"--api-version", "2", "--agent", "nope"}),
         R"({"error":{"code":"UNSUPPORTED","message":"Unknown agent method: nope.","nextAction":"Run Kestrune )"
         R"(--agent capabilities or METHOD --help; use a listed method."},"ok":false,"requestId":"","v":2})"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const Captured run = invoke(c.arguments);
        // Status 2 stands for a failure found on the client's side. The record goes to standard
        // output, so a caller reads one stream for success and failure alike, and the error stream
        // stays empty.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, QByteArray(c.expected) + '\n');
        EXPECT_TRUE(run.err.isEmpty());
    }
}

// "-h" as the value of an option is that value: the search for "-h" is sent (and finds no
// application here) instead of the guide being printed.
TEST(AgentCLIRun, AHelpWordGivenAsAnOptionsValueIsSentAsThatValue) {
    const Captured run =
        invoke(args({"--agent", "files.search", "--storage-id", "1", "--path", "/", "--query", "-h"}));
    EXPECT_EQ(run.status, 2);
    // This code can only come from trying to connect, so the words were accepted as a request and
    // were not taken for a call for help.
    EXPECT_EQ(run.document()["error"]["code"], "BRIDGE_UNAVAILABLE");
    EXPECT_FALSE(run.out.startsWith("Usage:"));
}

TEST(AgentCLIRun, TheDefaultSocketFollowsTheRuntimeFolder) {
    // The variables are passed in as a map, so the result does not depend on the environment of
    // the test run. The trailing slash of the folder must not produce a double slash in the path.
    EXPECT_EQ(
        agentDefaultSocketPath({{QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("/run/user/1000/")}}),
        QStringLiteral("/run/user/1000/Kestrune/agent-v1.sock"));
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    EXPECT_EQ(agentDefaultSocketPath({}), data + QStringLiteral("/Kestrune/agent-v1.sock"));
    // A relative runtime folder is treated as if it were unset; otherwise the socket's place would
    // depend on the current directory.
    EXPECT_EQ(agentDefaultSocketPath({{QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("relative")}}),
              data + QStringLiteral("/Kestrune/agent-v1.sock"));
}

// A client and a scripted server on a private temporary socket.
class AgentCLISocketTest : public ::testing::Test {
protected:
    QString socketPath() const { return folder_.filePath(QStringLiteral("agent.sock")); }

    // Replaces a server that is still there, since emplace() destroys the old one first. The
    // ASSERT leaves only this function: the calling test goes on after a failure to listen.
    void serve(AgentTestSocketServer::Script script) {
        server_.emplace(socketPath(), std::move(script));
        ASSERT_TRUE(server_->isListening());
    }

    // Builds an equal request on each call, which lets a test send one and later compare the
    // received line with the encoding of another.
    AgentBridgeRequest request() const {
        AgentBridgeRequest r;
        r.id = kId;
        r.method = AgentBridgeMethod::filesList;
        r.params.destination = QStringLiteral("/switch");
        return r;
    }

    // The error send() throws for the server's answer, as the local failure record reads it.
    std::pair<QString, QString> failureOf(std::chrono::milliseconds timeout = kPatient) {
        // Goes through run() and not send(), so the error is read from the printed version 1
        // record. The identifier is given explicitly so that replies built around kId match it.
        const Captured run = invoke(args({"--agent", "device.status", "--id", kId.toUtf8().constData()}),
                                    socketPath(), timeout);
        EXPECT_EQ(run.status, 2);
        const Json error = run.document()["error"];
        EXPECT_EQ(run.document()["id"], kId.toStdString()) << "failures while sending name the request";
        return {QString::fromStdString(error["code"]), QString::fromStdString(error["message"])};
    }

    // The extra text is inserted just before the closing brace of the outer object, so it has to
    // begin with a comma to keep the line valid JSON.
    static QByteArray reply(const QByteArray& id, const QByteArray& extra = {}) {
        return R"({"v":1,"id":")" + id + R"(","ok":true,"result":{"requestId":")" + id +
               R"(","state":"completed"})" + extra + "}\n";
    }

    // Declared before the server so that it is destroyed after it: the server is gone before the
    // folder that holds its socket is removed.
    QTemporaryDir folder_;
    std::optional<AgentTestSocketServer> server_;
};

TEST_F(AgentCLISocketTest, SendsOneCanonicalLineAndReadsOneReply) {
    // The reply carries an unknown key and is followed by more bytes after its line feed. Neither
    // may disturb the client, which reads the first line and ignores keys it does not know.
    serve([](const QByteArray&) {
        return std::optional(reply(kId.toUtf8(), R"(,"unknown":[1])") + "ignored");
    });
    const AgentIPCResponse response = AgentCLI::send(request(), socketPath(), kPatient);
    EXPECT_TRUE(response.ok);
    EXPECT_EQ(response.result->state, QStringLiteral("completed"));
    server_->stop();
    // Comparing the whole list also proves that just one request was sent.
    EXPECT_EQ(server_->requests(), QList<QByteArray>{request().canonicalEncoding()});
}

TEST_F(AgentCLISocketTest, RepliesArePrintedReEncodedWithTheirStatus) {
    // The invocations below give no --id, so the script has to take the generated one from the
    // request and echo it, or the reply would be refused as not matching.
    serve([](const QByteArray& line) {
        const Json request = json::parse(line);
        const QByteArray id = QByteArray::fromStdString(request["id"]);
        return std::optional(
            R"({"ok":false,"v":1,"id":")" + id +
            R"(","extra":true,"error":{"code":"NO_DEVICE","message":"No Switch is connected.","x":1}})"
            "\n");
    });
    // Status 1 means that the application answered with an error, in contrast to 2 for failures
    // found locally. The printed line is not the received one: its keys are in sorted order, and
    // "extra" and "x" are gone.
    const Captured v1 = invoke(args({"--agent", "device.status"}), socketPath());
    EXPECT_EQ(v1.status, 1);
    // The client made up this identifier, so the expected output can only be built from the
    // request the server recorded.
    const QByteArray id = QByteArray::fromStdString(json::parse(server_->requests().at(0))["id"]);
    EXPECT_EQ(v1.out, R"({"error":{"code":"NO_DEVICE","message":"No Switch is connected."},"id":")" + id +
                          R"(","ok":false,"v":1})"
                          "\n");

    // The server still replies with version 1, yet the output says 2: the version chosen on the
    // command line affects the printing, not the exchange. The default path leads nowhere here, so
    // the answer also proves that --socket was used.
    const Captured v2 = invoke(args({"--agent", "device.status", "--api-version", "2", "--socket",
                                     socketPath().toUtf8().constData()}),
                               QStringLiteral("/nonexistent"));
    EXPECT_EQ(v2.status, 1);
    EXPECT_EQ(v2.document()["v"], 2);
    EXPECT_EQ(v2.document()["error"]["code"], "NO_DEVICE");
}

TEST_F(AgentCLISocketTest, UncertainExchangesFailLocally) {
    const QByteArray otherId = "0A1B2C3D-4E5F-6789-ABCD-EF0123456789"; // same UUID, other case
    // The code is the same in each row, so the message tells the cases apart. An answer of no
    // bytes and a line cut off before its line feed are the same failure, because a reply counts
    // only once its line is complete. A reply must repeat the identifier exactly, including case,
    // and the version. The oversized answer has no line feed either, but is reported for its size.
    const struct {
        const char* name;
        std::optional<QByteArray> answer;
        const char* code;
        const char* message;
    } cases[] = {
        {"closed without a reply", QByteArray(), "INTERNAL",
         "Agent bridge closed without a response; the operation outcome is uncertain. Query operation.get "
         "with "
         "the same request ID."},
        {"a line never finished", QByteArray(R"({"v":1,)"), "INTERNAL",
         "Agent bridge closed without a response; the operation outcome is uncertain. Query operation.get "
         "with "
         "the same request ID."},
        {"another identifier", reply(otherId), "INTERNAL", "Agent response did not match the request."},
        {"another version", reply(kId.toUtf8()).replace(R"("v":1)", R"("v":2)"), "INTERNAL",
         "Agent response did not match the request."},
        {"oversized", QByteArray(kReplyLimitForTest + 1, ' '), "INTERNAL",
         "Agent response exceeded the size limit."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script keeps a reference to the row, so its server must not outlive this pass of the
        // loop; the reset at the end sees to that.
        serve([&c](const QByteArray&) { return c.answer; });
        const auto [code, message] = failureOf();
        EXPECT_EQ(code, QString::fromUtf8(c.code));
        EXPECT_EQ(message, QString::fromUtf8(c.message));
        server_.reset();
    }

    serve([](const QByteArray&) { return std::optional(QByteArray("not json\n")); });
    EXPECT_EQ(failureOf().first, QStringLiteral("INTERNAL")) << "a line that is no reply";
}

TEST_F(AgentCLISocketTest, TheSizeLimitCountsEveryByteRead) {
    // A reply line padded so that the line, its line feed and the tail make exactly `total` bytes.
    const auto padded = [](qsizetype total, const QByteArray& tail) {
        QByteArray line = reply(kId.toUtf8(), R"(,"pad":")");
        line.chop(2); // the closing brace and line feed come after the padding
        const QByteArray end = "\"}\n" + tail;
        line += QByteArray(total - line.size() - end.size(), 'x') + end;
        return line;
    };
    // Bytes after the line feed count when they arrive with it; at exactly the limit the reply is
    // still read, whether or not they did.
    serve([&padded](const QByteArray&) { return std::optional(padded(kReplyLimitForTest, "rest")); });
    EXPECT_TRUE(AgentCLI::send(request(), socketPath(), kPatient).ok);
    server_.reset();
    // Whether a tail arrives in the same read is up to the kernel, so the line alone goes one over.
    serve([&padded](const QByteArray&) { return std::optional(padded(kReplyLimitForTest + 1, {})); });
    EXPECT_EQ(failureOf().second, QStringLiteral("Agent response exceeded the size limit."));
}

TEST_F(AgentCLISocketTest, SilenceEndsWithTheTimeout) {
    // An empty optional makes the server stay silent, unlike an empty byte array, which ends the
    // connection without a reply. Only silence leads to the time-out.
    serve([](const QByteArray&) { return std::optional<QByteArray>(); });
    const auto [code, message] = failureOf(50ms);
    // BUSY, not INTERNAL, sets a time-out apart from a broken exchange: the operation may still be
    // running, and the message points to operation.get instead of a repeat.
    EXPECT_EQ(code, QStringLiteral("BUSY"));
    EXPECT_EQ(message,
              QStringLiteral("No response before the agent timeout; the operation may still be pending. "
                             "Query operation.get with the same request ID."));
}

TEST_F(AgentCLISocketTest, SocketPathsAreBoundedAndAbsentServersUnavailable) {
    // One slash and 102 letters make 103 characters, the longest path accepted. It fails only
    // because nothing listens there, while 104 characters give an internal error about the length,
    // so the two codes show on which side of the bound a path falls.
    const QString longest = QLatin1Char('/') + QString(102, QLatin1Char('s'));
    for (const auto& [path, code] : {std::pair{longest, Code::bridgeUnavailable},
                                     std::pair{longest + QLatin1Char('s'), Code::internalError}}) {
        try {
            AgentCLI::send(request(), path, kPatient);
            // Records a failure without throwing, so the loop still tries the other path.
            ADD_FAILURE() << "nothing listens there";
        } catch (const AgentIPCError& error) {
            EXPECT_EQ(error.code(), code);
            if (code == Code::internalError) {
                EXPECT_EQ(error.message(), QStringLiteral("Agent socket path is too long."));
            }
        }
    }
    // A generated identifier is printed with a failure while sending.
    const Captured run =
        invoke(args({"--agent", "device.status", "--socket", (longest + "s").toUtf8().constData()}));
    EXPECT_EQ(run.status, 2);
    // The 104-character path is absolute, so parsing accepts it and the request already has its
    // identifier when sending fails. Failures before that point print an empty one, as in the
    // offline cases above.
    EXPECT_TRUE(isUuidText(QString::fromStdString(run.document()["id"])));
}

} // namespace
} // namespace kestrune
