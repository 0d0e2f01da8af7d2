/*
 * Checks the version-2 document from the number readers up to the printed bytes. Most tests build
 * a version-1 reply by hand, pass it with a matching request through from, and compare either the
 * typed fields or the serialized text. Byte comparisons pin key order, escaping and left-out keys;
 * struct comparisons pin the derived values. The last test hands the output to a Python
 * interpreter as an independent JSON reader.
 */
#include "agent/agent_cli_response_v2.h"

#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using V2 = AgentCLIResponseV2;

// Leaves the parameters untouched, so paging tests see the built-in defaults unless they set a
// limit themselves.
AgentBridgeRequest requestFor(AgentBridgeMethod method) {
    AgentBridgeRequest request;
    request.id = QStringLiteral("R");
    request.method = method;
    return request;
}

// Starts from a success reply because that already holds a result; the details can then be put
// straight into it.
AgentIPCResponse replyWith(const QString& state, const AgentDetails& details) {
    AgentIPCResponse reply = AgentIPCResponse::success(QStringLiteral("R"), state);
    reply.result->details = details;
    return reply;
}

// The printed bytes of the document, the form agents read.
QByteArray printed(const AgentIPCResponse& reply, const std::optional<AgentBridgeRequest>& request) {
    return json::serialize(V2::from(reply, request).toJson());
}

// The size is passed as text, as in a real reply, so a test can also give one that cannot be read.
// The fixed 7 and 1 play no part in the conversion.
AgentFile fileEntry(const char* name, QStringList pathNames, bool isFolder, const char* bytes) {
    return {7u, QString::fromUtf8(name), 1u, std::move(pathNames), isFolder, QString::fromUtf8(bytes)};
}

TEST(AgentCLIResponseV2, NumbersReadOnlyFromPlainDecimalText) {
    using namespace agent_numbers;
    // Covers both sides of the upper bound: 18446744073709551615 is read, and one more fails on
    // its last digit. "1e3" and "0x1" fail on their letters, although readDouble would take both.
    const std::pair<const char*, std::optional<quint64>> unsignedCases[] = {
        {"12", 12u},
        {"+12", 12u},
        {"-0", 0u},
        {"-1", {}},
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", {}},
        {"", {}},
        {" 1", {}},
        {"1e3", {}},
        {"0x1", {}}};
    for (const auto& [text, expected] : unsignedCases)
        EXPECT_EQ(readUInt64(QString::fromUtf8(text)), expected) << text;
    // The same magnitude, 9223372036854775808, is valid after a minus and too large without one.
    // One further down fails as well.
    const std::pair<const char*, std::optional<qint64>> signedCases[] = {
        {"-5", -5},
        {"+5", 5},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", {}},
        {"-9223372036854775809", {}},
        {"--1", {}}};
    for (const auto& [text, expected] : signedCases)
        EXPECT_EQ(readInt64(QString::fromUtf8(text)), expected) << text;
    // Unlike the integer readers, this one takes hexadecimal, so "0x10" is 16. The comma in "1,5"
    // must stop the reading whatever the locale of the process.
    const std::pair<const char*, std::optional<double>> doubleCases[] = {
        {"1.5", 1.5}, {"0x10", 16.0}, {"-2e3", -2000.0}, {"", {}}, {" 1", {}}, {"1 ", {}}, {"1,5", {}}};
    for (const auto& [text, expected] : doubleCases)
        EXPECT_EQ(readDouble(QString::fromUtf8(text)), expected) << text;
    // Infinity is a valid reading at this level; leaving it out is the job of the document, which
    // a later test covers.
    EXPECT_TRUE(std::isinf(*readDouble(QStringLiteral("inf"))));
}

TEST(AgentCLIResponseV2, FailureWithoutResultCarriesOnlyTheError) {
    const AgentIPCResponse reply = AgentIPCResponse::failure(
        QStringLiteral("R"), AgentIPCError(AgentIPCError::Code::busy, QStringLiteral("Busy.")));
    // The advice is fetched from AgentIPCError, so its wording can change without breaking this
    // test. The rest is compared byte for byte, which also proves that no "result" key is written.
    EXPECT_EQ(printed(reply, requestFor(AgentBridgeMethod::filesList)),
              QByteArray(R"({"error":{"code":"BUSY","message":"Busy.","nextAction":")") +
                  AgentIPCError::nextAction(AgentIPCError::Code::busy).toUtf8() +
                  R"("},"ok":false,"requestId":"R","v":2})");
}

TEST(AgentCLIResponseV2, DeviceStatusSaysWhetherToConnectOrChooseAStorage) {
    AgentIPCResponse connected =
        replyWith(QStringLiteral("completed"), {{QStringLiteral("connected"), QStringLiteral("true")},
                                                {QStringLiteral("device"), QStringLiteral("D")},
                                                {QStringLiteral("connection"), QStringLiteral("C")}});
    // The first storage reports a capacity with all 64 bits set, which is dropped, while its free
    // space of 4294967295 is kept: the 32-bit marker applies to file sizes, not to storages. The
    // second has an unreadable capacity, also dropped, and "+0", which must print as 0.
    connected.result->storages =
        QList<AgentStorage>{{65537u, QStringLiteral("SD"), true, QStringLiteral("18446744073709551615"),
                             QStringLiteral("4294967295"), QStringLiteral("sdCard")},
                            {2u, QStringLiteral("NAND"), false, QStringLiteral("12x"), QStringLiteral("+0"),
                             QStringLiteral("nand")}};
    // Compares the full text, so it also fixes the alphabetical key order and the slash written as
    // \/.
    EXPECT_EQ(
        printed(connected, requestFor(AgentBridgeMethod::deviceStatus)),
        QByteArray(
            R"({"ok":true,"requestId":"R","result":{"device":{"connected":true,"connectionId":"C",)"
            R"("deviceId":"D"},"nextAction":"Choose a storageId from storages; files.list --storage-id )"
            R"(ID --path \/.","state":"completed","storages":[{"freeBytes":4294967295,"name":"SD",)"
            R"("role":"sdCard","storageId":65537,"writable":true},{"freeBytes":0,"name":"NAND",)"
            R"("role":"nand","storageId":2,"writable":false}]},"v":2})"));

    const QString connect =
        QStringLiteral("Connect Switch by USB, start DBI > Run MTP responder, and connect it "
                       "in Kestrune; repeat device.status.");
    // Three ways of not being connected: an explicit "false" with a device name left over, the
    // wrong letter case, and no details at all.
    for (const AgentDetails& details :
         {AgentDetails{{QStringLiteral("connected"), QStringLiteral("false")},
                       {QStringLiteral("storages"), QStringLiteral("0")},
                       {QStringLiteral("device"), QStringLiteral("D")}},
          AgentDetails{{QStringLiteral("connected"), QStringLiteral("TRUE")}}, AgentDetails{}}) {
        const V2 document = V2::from(replyWith(QStringLiteral("completed"), details),
                                     requestFor(AgentBridgeMethod::deviceStatus));
        // Equality with a default Device shows that the left-over name "D" was not copied.
        EXPECT_EQ(document.result->device, V2::Device{});
        EXPECT_EQ(document.result->nextAction, connect);
    }
    // The same details give no device without a request, because nothing then says that the reply
    // answers device.status.
    EXPECT_FALSE(V2::from(connected, std::nullopt).result->device) << "only for device.status";
}

TEST(AgentCLIResponseV2, FilesGetPathsTypesAndSizes) {
    AgentIPCResponse reply = replyWith(QStringLiteral("completed"), {});
    // One entry for each size rule: a plain file, a folder whose "12" must be ignored, the 32-bit
    // and 64-bit markers for unknown, and an empty text. The first also has parents, to test the
    // joined path.
    reply.result->files = QList<AgentFile>{
        fileEntry("a.txt", {QStringLiteral("switch"), QStringLiteral("x")}, false, "12"),
        fileEntry("mods", {}, true, "12"), fileEntry("big", {}, false, "4294967295"),
        fileEntry("huge", {}, false, "18446744073709551615"), fileEntry("odd", {}, false, "")};
    const V2 document = V2::from(reply, requestFor(AgentBridgeMethod::filesList));
    const QList<V2::File> expected{
        {QStringLiteral("a.txt"), QStringLiteral("file"), QStringLiteral("/switch/x/a.txt"), 12u},
        {QStringLiteral("mods"), QStringLiteral("directory"), QStringLiteral("/mods"), std::nullopt},
        {QStringLiteral("big"), QStringLiteral("file"), QStringLiteral("/big"), std::nullopt},
        {QStringLiteral("huge"), QStringLiteral("file"), QStringLiteral("/huge"), std::nullopt},
        {QStringLiteral("odd"), QStringLiteral("file"), QStringLiteral("/odd"), std::nullopt}};
    EXPECT_EQ(document.result->files, expected);
    // The struct comparison cannot tell a missing key from a null one, so the text is searched as
    // well.
    EXPECT_TRUE(
        json::serialize(document.toJson()).contains(R"("name":"mods","path":"\/mods","sizeBytes":null)"));
}

TEST(AgentCLIResponseV2, PaginationFromDetailsThenTheRequest) {
    // Runs one reply through from and returns its paging. The files are copies of a single entry,
    // since only their number matters. Without requestLimit the request has no limit of its own.
    const auto page = [](AgentBridgeMethod method, const AgentDetails& details, int fileCount,
                         std::optional<quint32> requestLimit = std::nullopt) {
        AgentIPCResponse reply = replyWith(QStringLiteral("completed"), details);
        reply.result->files = QList<AgentFile>(fileCount, fileEntry("f", {}, false, "1"));
        AgentBridgeRequest request = requestFor(method);
        request.params.limit = requestLimit;
        return *V2::from(reply, request).result->pagination;
    };
    // Describes the first 100 of 250 entries; listing and search both use it below to show how
    // they differ.
    const AgentDetails truncated{{QStringLiteral("offset"), QStringLiteral("0")},
                                 {QStringLiteral("limit"), QStringLiteral("100")},
                                 {QStringLiteral("count"), QStringLiteral("250")},
                                 {QStringLiteral("truncated"), QStringLiteral("yes")}};
    // The next offset is 0 + 100 = 100, and the same number appears in the advice.
    EXPECT_EQ(
        page(AgentBridgeMethod::filesList, truncated, 100),
        (V2::Pagination{250, 0, 100, true, 100, 0,
                        QStringLiteral("Repeat files.list with the same storage/path and --offset 100.")}));
    // Same details, but a search: no next offset, and the advice is to narrow it. The 3 files do
    // not lead to an offset of 3.
    EXPECT_EQ(page(AgentBridgeMethod::filesSearch, truncated, 3),
              (V2::Pagination{250, 0, 100, true, std::nullopt, 0,
                              QStringLiteral("Search was incomplete; narrow --path or --query and repeat "
                                             "files.search.")}));
    // "many" is not a number, so the total is left out instead of becoming 0, while the readable
    // "2" beside it is kept.
    EXPECT_EQ(page(AgentBridgeMethod::filesList,
                   {{QStringLiteral("truncated"), QStringLiteral("no")},
                    {QStringLiteral("count"), QStringLiteral("many")},
                    {QStringLiteral("omittedInvalidNames"), QStringLiteral("2")}},
                   0),
              (V2::Pagination{std::nullopt, 0, 100, false, std::nullopt, 2, std::nullopt}))
        << "an empty listing still pages; defaults 0 and 100";
    // The limit in the details is unreadable, so the 20 from the request takes its place before
    // the default of 100 is considered.
    EXPECT_EQ(
        page(AgentBridgeMethod::filesList, {{QStringLiteral("limit"), QStringLiteral("x")}}, 1, 20).limit,
        20);
    // Shows that a negative offset is carried through the sum and not raised to zero: -5 + 2 = -3.
    EXPECT_EQ(page(AgentBridgeMethod::filesList,
                   {{QStringLiteral("offset"), QStringLiteral("-5")},
                    {QStringLiteral("truncated"), QStringLiteral("yes")}},
                   2)
                  .nextOffset,
              -3);
}

TEST(AgentCLIResponseV2, OperationsGetFlagsProgressAndTheNextStep) {
    // Each row gives a reported state, the details beside it, the two expected flags and the start
    // of the expected advice. The "running" row is the one whose state changes on the way.
    // "sideways" stands for a word the code does not know, which must count as terminal but not as
    // a success.
    const struct {
        const char* state;
        AgentDetails details;
        bool terminal, succeeded;
        const char* nextActionStart;
    } cases[] = {
        {"queued",
         {{QStringLiteral("awaitingUserConfirmation"), QStringLiteral("true")}},
         false,
         false,
         "Ask the user to approve the shown plan in Kestrune. Poll operation.get --operation-id OP; do not "
         "submit"},
        {"running",
         {{QStringLiteral("targetState"), QStringLiteral("cancelling")}},
         false,
         false,
         "Poll operation.get --operation-id OP until terminal is true"},
        {"pending", {}, false, false, "Poll operation.get"},
        {"planned", {}, false, false, "Poll operation.get"},
        {"completed", {}, true, true, "Finished. Inspect succeeded, message and verification."},
        {"failed", {}, true, false, "Finished."},
        {"interrupted", {}, true, false, "Finished."},
        {"sideways", {}, true, false, "Finished."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        AgentIPCResponse reply = replyWith(QString::fromUtf8(c.state), c.details);
        reply.result->operationId = QStringLiteral("OP");
        const V2::Result result = *V2::from(reply, requestFor(AgentBridgeMethod::operationGet)).result;
        // Looking for the key is enough here, because the one row that has it also sets it to
        // "cancelling".
        const bool cancelling = c.details.contains(QStringLiteral("targetState"));
        const QString state = cancelling ? QStringLiteral("cancelling") : QString::fromUtf8(c.state);
        // Stops this test when the operation is missing; the lines below would otherwise read an
        // empty optional.
        ASSERT_TRUE(result.operation);
        // The state is held twice, in the result and in the operation, and a cancellation must
        // change both.
        EXPECT_EQ(result.state, state);
        EXPECT_EQ(result.operation->state, state);
        EXPECT_EQ(result.operation->terminal, c.terminal);
        EXPECT_EQ(result.operation->succeeded, c.succeeded);
        // Compares just the beginning, so the rows can stay short; the ones that name "OP" also
        // prove that the identifier was filled in.
        EXPECT_TRUE(result.nextAction->startsWith(QString::fromUtf8(c.nextActionStart)))
            << result.nextAction->toStdString();
    }
}

TEST(AgentCLIResponseV2, TheMatchingSummaryGivesDetailsAndMessage) {
    // Begins as a failure and then receives a result, since the case needs both an error message
    // and an operation.
    AgentIPCResponse reply = AgentIPCResponse::failure(
        QStringLiteral("R"), AgentIPCError(AgentIPCError::Code::internalError, QStringLiteral("Disk full.")));
    reply.result = AgentIPCResponse::Result{};
    reply.result->state = QStringLiteral("failed");
    reply.result->operationId = QStringLiteral("B");
    // This 1 must lose against the 5 in the matching summary; finding it in the operation would
    // mean that the wrong details were used.
    reply.result->details = AgentDetails{{QStringLiteral("completedBytes"), QStringLiteral("1")}};
    // "A" comes first and has its own message, so taking the first summary instead of the matching
    // one would show. "B" has no message, which brings in the text of the error.
    reply.result->operations =
        QList<AgentOperationSummary>{{QStringLiteral("A"),
                                      QStringLiteral("running"),
                                      QStringLiteral("transfer.commit"),
                                      QStringLiteral("Own."),
                                      {}},
                                     {QStringLiteral("B"),
                                      QStringLiteral("failed"),
                                      QStringLiteral("transfer.commit"),
                                      std::nullopt,
                                      {{QStringLiteral("completedBytes"), QStringLiteral("5")},
                                       {QStringLiteral("totalBytes"), QStringLiteral("9")},
                                       {QStringLiteral("bytesPerSecond"), QStringLiteral("2.5")},
                                       {QStringLiteral("etaSeconds"), QStringLiteral("1.6")},
                                       {QStringLiteral("verification"), QStringLiteral("Size matched.")}}}};
    const V2::Result result = *V2::from(reply, requestFor(AgentBridgeMethod::operationGet)).result;
    // The progress comes from summary "B" and the message from the error of the reply.
    EXPECT_EQ(result.operation,
              (V2::Operation{QStringLiteral("B"), QStringLiteral("failed"), true, false, false, 5u, 9u, 2.5,
                             1.6, QStringLiteral("Size matched."), QStringLiteral("Disk full.")}));
    ASSERT_EQ(result.operations->size(), 2);
    // Entries in the list keep their own message and state and take nothing from the error or from
    // the named operation.
    EXPECT_EQ(result.operations->at(0).message, QStringLiteral("Own."));
    EXPECT_FALSE(result.operations->at(0).terminal);
}

TEST(AgentCLIResponseV2, NonFiniteRatesAndTimesAreLeftOut) {
    // Three texts without a usable number: two that read as non-finite doubles, and an exponent
    // where plain digits are required.
    AgentIPCResponse reply =
        replyWith(QStringLiteral("running"), {{QStringLiteral("bytesPerSecond"), QStringLiteral("inf")},
                                              {QStringLiteral("etaSeconds"), QStringLiteral("nan")},
                                              {QStringLiteral("completedBytes"), QStringLiteral("1e400")}});
    reply.result->operationId = QStringLiteral("OP");
    const QByteArray bytes = printed(reply, requestFor(AgentBridgeMethod::operationGet));
    EXPECT_FALSE(bytes.contains("bytesPerSecond"));
    EXPECT_FALSE(bytes.contains("etaSeconds"));
    // The fields must be gone altogether; writing them as null would pass the two checks above.
    EXPECT_FALSE(bytes.contains("null"));
    // Here the text looks like an ordinary number and becomes infinite only when read, so checking
    // for the word "inf" would not be enough.
    AgentIPCResponse huge =
        replyWith(QStringLiteral("running"), {{QStringLiteral("etaSeconds"), QStringLiteral("1e400")}});
    huge.result->operationId = QStringLiteral("OP");
    EXPECT_FALSE(V2::from(huge, std::nullopt).result->operation->etaSeconds);
}

TEST(AgentCLIResponseV2, PlansKeepTheirOwnNextActionAndNoOperation) {
    AgentIPCResponse reply = replyWith(QStringLiteral("planned"), {});
    // The operation and the plan share the identifier "P", as in a real plan reply; the method of
    // the request decides whether an operation is built from it.
    reply.result->operationId = QStringLiteral("P");
    reply.result->planId = QStringLiteral("P");
    reply.result->plan = AgentPlanSummary{};
    reply.result->plan->nextAction = AgentPlanSummary::nextActionText(true);
    const V2::Result plan = *V2::from(reply, requestFor(AgentBridgeMethod::transferPlan)).result;
    EXPECT_FALSE(plan.operation);
    EXPECT_EQ(plan.planId, QStringLiteral("P"));
    // This text can only come from the plan, as the operation's advice would ask for polling.
    EXPECT_EQ(plan.nextAction, AgentPlanSummary::nextActionText(true));
    EXPECT_TRUE(V2::from(reply, std::nullopt).result->operation)
        << "without a request the operation is built";

    // An empty list must print as [], so a reader can tell "no operations" from a reply that has
    // no such list.
    AgentIPCResponse list = replyWith(QStringLiteral("completed"), {});
    list.result->operations = QList<AgentOperationSummary>{};
    EXPECT_TRUE(printed(list, requestFor(AgentBridgeMethod::operationsList)).contains(R"("operations":[])"));
}

TEST(AgentCLIResponseV2, PrintedDocumentParsesWithPython) {
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not available";
    // 1e-320 is finite but below the normal range of a double, so it must be kept and printed in a
    // form that another parser accepts.
    AgentIPCResponse reply =
        replyWith(QStringLiteral("running"), {{QStringLiteral("bytesPerSecond"), QStringLiteral("1e-320")},
                                              {QStringLiteral("etaSeconds"), QStringLiteral("12345678.9")}});
    // The identifier and the file below bring in accented and Cyrillic letters, quotes, a
    // backslash and slashes, to test escaping and UTF-8 together.
    reply.result->operationId = QStringLiteral("OP/é");
    reply.result->files = QList<AgentFile>{fileEntry("\"q\"\\/", {QStringLiteral("Игры")}, false, "3")};
    QProcess process;
    process.start(
        python,
        {QStringLiteral("-c"),
         QStringLiteral("import json,sys;d=json.loads(sys.stdin.buffer.read());"
                        "print(d['result']['operation']['operationId'],d['result']['files'][0]['path'])")});
    process.write(printed(reply, requestFor(AgentBridgeMethod::operationGet)));
    // The script reads to the end of its input, so without this it would go on waiting, and the
    // wait below has no time limit.
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(-1));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // Trimming removes the line end added by print. The expected path is the parent folder
    // followed by the unescaped name.
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
              QStringLiteral("OP/é /Игры/\"q\"\\/"));
}

} // namespace
} // namespace kestrune
