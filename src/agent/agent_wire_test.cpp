#include "agent/agent_bridge_request.h"
#include "agent/agent_ipc_error.h"
#include "agent/agent_ipc_response.h"
#include "agent/agent_operation_store.h"

#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

AgentBridgeRequest fullRequest() {
    AgentBridgeRequest request;
    request.id = QStringLiteral("0a1b2c3d-4e5f-6789-abcd-ef0123456789");
    request.method = AgentBridgeMethod::transferPlan;
    AgentBridgeParameters& p = request.params;
    p.source = QStringLiteral("/home/ana/Игры/\"quoted\"\\tab\t.nsp");
    p.kind = AgentTransferKind::file;
    p.destination = QStringLiteral("/switch/Игры/日本.nsp");
    p.confirm = false;
    p.planID = QStringLiteral("P");
    p.operationID = QStringLiteral("O");
    p.deviceID = QStringLiteral("dev");
    p.connectionID = QStringLiteral("7");
    p.storageID = 4294967295u;
    p.parentID = 0;
    p.parentPath = QStringList{QStringLiteral("switch"), QStringLiteral("Игры")};
    p.action = QStringLiteral("a/b");
    p.favoriteID = QStringLiteral("F");
    p.query = QStringLiteral("zelda 😀");
    p.limit = 200;
    p.offset = 100000;
    return request;
}

AgentIPCResponse fullResponse() {
    AgentIPCResponse response = AgentIPCResponse::success(QStringLiteral("ID"), QStringLiteral("planned"));
    AgentIPCResponse::Result& r = *response.result;
    r.operationId = QStringLiteral("ID");
    r.planId = QStringLiteral("ID");
    r.details = AgentDetails{{QStringLiteral("bytes"), QStringLiteral("18446744073709551615")},
                             {QStringLiteral("destination"), QStringLiteral("/switch/a")}};
    r.favorites = QList<AgentFavorite>{{QStringLiteral("F1"), QStringLiteral("Saves"), QStringLiteral("dbi"),
                                        QStringLiteral("SD"), std::nullopt,
                                        QStringList{QStringLiteral("Saves")}, false, false},
                                       {QStringLiteral("F2"),
                                        QStringLiteral("SD"),
                                        QStringLiteral("dbi"),
                                        QStringLiteral("SD"),
                                        65537u,
                                        {},
                                        true,
                                        true}};
    r.storages =
        QList<AgentStorage>{{65537u, QStringLiteral("SD Card"), true, QStringLiteral("18446744073709551615"),
                             QStringLiteral("0"), QStringLiteral("sdCard")}};
    r.files = QList<AgentFile>{{4294967295u, QStringLiteral("Ä.nsp"), 65537u,
                                QStringList{QStringLiteral("switch")}, false, QStringLiteral("12")}};
    r.operations =
        QList<AgentOperationSummary>{{QStringLiteral("O1"),
                                      QStringLiteral("running"),
                                      QStringLiteral("transfer.commit"),
                                      std::nullopt,
                                      {}},
                                     {QStringLiteral("O2"), QStringLiteral("failed"),
                                      QStringLiteral("transfer.commit"), QStringLiteral("Disk full."),
                                      AgentDetails{{QStringLiteral("completedBytes"), QStringLiteral("3")}}}};
    r.plan = AgentPlanSummary{QStringLiteral("/home/a/x"),
                              QStringLiteral("folder"),
                              QStringLiteral("dev"),
                              QStringLiteral("3"),
                              65537u,
                              QStringLiteral("/switch/x"),
                              9223372036854775807LL,
                              0,
                              18446744073709551615ULL,
                              QStringList{QStringLiteral("/switch/x/a")},
                              true,
                              AgentPlanSummary::nextActionText(true)};
    r.access = AgentAccessSummary{
        QStringList{QStringLiteral("device.status")}, {QStringLiteral("/home/a")}, {}, false, false};
    return response;
}

// Python's json module with the agent encoder's conventions: the independent judge of the bytes.
std::optional<QByteArray> pythonCanonical(const QByteArray& anyJson) {
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        return std::nullopt;
    QProcess process;
    process.start(python,
                  {QStringLiteral("-c"),
                   QStringLiteral("import json,sys;d=json.loads(sys.stdin.buffer.read());"
                                  "sys.stdout.buffer.write(json.dumps(d,sort_keys=True,ensure_ascii=False,"
                                  "separators=(',',':')).replace('/','\\\\/').encode('utf-8'))")});
    process.write(anyJson);
    process.closeWriteChannel();
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

TEST(AgentWireEncoding, EveryRecordKindMatchesPythonsSortedUnescapedForm) {
    AgentOperationRecord record;
    record.requestID = record.operationID = QStringLiteral("0A1B2C3D-4E5F-6789-ABCD-EF0123456789");
    record.method = QStringLiteral("transfer.plan");
    record.payloadHash = QString(64, QLatin1Char('a'));
    record.state = AgentOperationState::failed;
    record.response = AgentIPCResponse::failure(
        record.requestID, AgentIPCError(AgentIPCError::Code::busy, QStringLiteral("Busy / later.")),
        AgentDetails{{QStringLiteral("k"), QStringLiteral("v")}});
    record.planID = QStringLiteral("P");
    record.createdAt = QDateTime::fromSecsSinceEpoch(1738324800, Qt::UTC);
    record.updatedAt = record.createdAt;
    const QList<std::pair<const char*, QByteArray>> cases{
        {"request", fullRequest().canonicalEncoding()},
        {"response", fullResponse().encoded()},
        {"failure", record.response->encoded()},
        {"journal record", json::serialize(record.toJson())},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(bytes.contains("null"));
        EXPECT_FALSE(bytes.contains("\":\"/")) << "every slash is escaped";
        const auto expected = pythonCanonical(QByteArray::fromStdString(json::parse(bytes).dump(2)));
        if (!expected)
            GTEST_SKIP() << "python3 is not available";
        EXPECT_EQ(bytes, *expected);
    }
}

TEST(AgentWireEncoding, RequestIsWrittenInSortedCompactForm) {
    AgentBridgeRequest request;
    request.id = QStringLiteral("a");
    request.method = AgentBridgeMethod::filesList;
    EXPECT_EQ(request.canonicalEncoding(),
              QByteArray(R"({"id":"a","method":"files.list","params":{},"v":1})"));
    request.params.destination = QStringLiteral("/switch/é");
    request.params.storageID = 4294967295u;
    EXPECT_EQ(request.canonicalEncoding(),
              QByteArray(R"({"id":"a","method":"files.list","params":{"destination":"\/switch\/é",)"
                         R"("storageID":4294967295},"v":1})"));
}

TEST(AgentWireEncoding, KeyOrderSpacingUnknownKeysAndNullsDoNotChangeThePayload) {
    const QByteArray canonical = fullRequest().canonicalEncoding();
    Json scrambled = json::parse(canonical);
    scrambled["extra"] = 5;
    scrambled["params"]["unknown"] = "x";
    scrambled["params"]["path"] = nullptr;
    const AgentBridgeRequest reread =
        AgentBridgeRequest::fromJson(json::parse(QByteArray::fromStdString(scrambled.dump(4))));
    EXPECT_EQ(reread, fullRequest());
    EXPECT_EQ(reread.canonicalEncoding(), canonical);
}

TEST(AgentWireReading, StrictReaderRefusesBadValues) {
    const auto line = [](const char* params) {
        return QByteArray(R"({"v":1,"id":"x","method":"files.list","params":)") + params + "}";
    };
    const QList<std::pair<const char*, QByteArray>> refused{
        {"no params", R"({"v":1,"id":"x","method":"files.list"})"},
        {"params null", line("null")},
        {"unknown method", R"({"v":1,"id":"x","method":"Files.List","params":{}})"},
        {"v as text", R"({"v":"1","id":"x","method":"files.list","params":{}})"},
        {"negative storage", line(R"({"storageID":-1})")},
        {"storage above 32 bits", line(R"({"storageID":4294967296})")},
        {"fractional limit", line(R"({"limit":1.5})")},
        {"kind in other case", line(R"({"kind":"Folder"})")},
        {"parentPath with a number", line(R"({"parentPath":["a",1]})")},
        {"parentPath as text", line(R"({"parentPath":"a"})")},
        {"confirm as text", line(R"({"confirm":"true"})")},
    };
    for (const auto& [name, bytes] : refused) {
        SCOPED_TRACE(name);
        EXPECT_THROW(AgentBridgeRequest::fromJson(json::parse(bytes)), JSONDecodingError);
    }
    const auto accepted =
        AgentBridgeRequest::fromJson(json::parse(line(R"({"storageID":4294967295,"kind":"folder"})")));
    EXPECT_EQ(accepted.params.storageID, 4294967295u);
    EXPECT_EQ(accepted.params.kind, AgentTransferKind::folder);
}

TEST(AgentResolvePath, CanonicalPathsFoldIntoDestinationAndParentPath) {
    struct Case {
        const char* path;
        std::optional<QString> destination;
        std::optional<QStringList> parentPath;
        bool accepted;
    };
    const QList<Case> cases{
        {"/", {}, {}, true},
        {"/switch/demo", {}, {}, true},
        {"/a", QStringLiteral("/a"), {}, true},
        {"/a", QStringLiteral("/b"), {}, false},
        {"/a", {}, QStringList{QStringLiteral("a")}, true},
        {"/a", {}, QStringList{}, false},
        {"/a", {}, QStringList{QStringLiteral("A")}, false},
        {"/caf\u00e9", QStringLiteral("/cafe\u0301"), {}, true},
        {"switch", {}, {}, false},
        {"//switch", {}, {}, false},
        {"/switch/", {}, {}, false},
        {"/a//b", {}, {}, false},
        {"/a/./b", {}, {}, false},
        {"/a/../b", {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        AgentBridgeParameters params;
        params.path = QString::fromUtf8(c.path);
        params.destination = c.destination;
        params.parentPath = c.parentPath;
        const AgentBridgeParameters before = params;
        if (!c.accepted) {
            try {
                params.resolvePath();
                ADD_FAILURE() << "accepted";
            } catch (const AgentIPCError& error) {
                EXPECT_EQ(error.code(), AgentIPCError::Code::badRequest);
                EXPECT_EQ(error.message(),
                          QStringLiteral("path must be canonical, relative to the storage root /, and "
                                         "must match any legacy destination/parentPath."));
            }
            EXPECT_EQ(params, before);
            continue;
        }
        params.resolvePath();
        EXPECT_FALSE(params.path);
        EXPECT_EQ(params.destination, QString::fromUtf8(c.path));
        EXPECT_EQ(params.parentPath, QString::fromUtf8(c.path).split(QLatin1Char('/'), Qt::SkipEmptyParts));
    }
    AgentBridgeParameters withNul;
    withNul.path = QStringLiteral("/a") + QChar(u'\0');
    EXPECT_THROW(withNul.resolvePath(), AgentIPCError);
    AgentBridgeParameters noPath;
    noPath.destination = QStringLiteral("/not//canonical/");
    const AgentBridgeParameters untouched = noPath;
    noPath.resolvePath();
    EXPECT_EQ(noPath, untouched);
}

TEST(AgentIPCErrorCodes, EachCodeHasItsWireTextAndNextAction) {
    const QList<std::tuple<AgentIPCError::Code, const char*, qsizetype>> table{
        {AgentIPCError::Code::badRequest, "BAD_REQUEST", 85},
        {AgentIPCError::Code::unsupported, "UNSUPPORTED", 72},
        {AgentIPCError::Code::bridgeUnavailable, "BRIDGE_UNAVAILABLE", 99},
        {AgentIPCError::Code::unauthorized, "UNAUTHORIZED", 158},
        {AgentIPCError::Code::sourceChanged, "SOURCE_CHANGED", 82},
        {AgentIPCError::Code::invalidPackage, "INVALID_PACKAGE", 85},
        {AgentIPCError::Code::noDevice, "NO_DEVICE", 127},
        {AgentIPCError::Code::busy, "BUSY", 128},
        {AgentIPCError::Code::cancelled, "CANCELLED", 102},
        {AgentIPCError::Code::internalError, "INTERNAL", 110},
    };
    for (const auto& [code, wire, length] : table) {
        SCOPED_TRACE(wire);
        EXPECT_EQ(rawValue(code), QString::fromLatin1(wire));
        EXPECT_EQ(fromRawValue<AgentIPCError::Code>(QString::fromLatin1(wire)), code);
        EXPECT_EQ(AgentIPCError::nextAction(code).size(), length);
    }
    EXPECT_TRUE(AgentIPCError::nextAction(AgentIPCError::Code::busy)
                    .startsWith(QStringLiteral("Wait and retry reads.")));
}

TEST(AgentIPCResponseCoding, BodiesAppearOnlyWhenSetAndReadBack) {
    const AgentIPCResponse success =
        AgentIPCResponse::success(QStringLiteral("I"), QStringLiteral("completed"));
    EXPECT_EQ(success.encoded(),
              QByteArray(R"({"id":"I","ok":true,"result":{"requestId":"I","state":"completed"},"v":1})"));
    AgentIPCResponse withEmptyList = success;
    withEmptyList.result->files = QList<AgentFile>{};
    EXPECT_TRUE(withEmptyList.encoded().contains(R"("files":[])"));

    const AgentIPCResponse failure = AgentIPCResponse::failure(
        QString(), AgentIPCError(AgentIPCError::Code::busy, QStringLiteral("Busy.")));
    EXPECT_FALSE(failure.encoded().contains("result"));
    EXPECT_FALSE(failure.encoded().contains("details"));
    EXPECT_EQ(failure.error->nextAction, AgentIPCError::nextAction(AgentIPCError::Code::busy));

    EXPECT_EQ(AgentIPCResponse::fromJson(json::parse(fullResponse().encoded())), fullResponse());
    const auto unknownCode = AgentIPCResponse::fromJson(
        json::parse(R"({"v":1,"id":"I","ok":false,"error":{"code":"LATER_CODE","message":"m"}})"));
    EXPECT_EQ(unknownCode.error->code, QStringLiteral("LATER_CODE"));
    EXPECT_FALSE(unknownCode.error->nextAction);

    const QList<QByteArray> refused{
        R"({"v":1,"id":"I","ok":true,"result":{"requestId":"I"}})",
        R"({"v":1,"id":"I","ok":true,"result":{"requestId":"I","state":"completed","files":[{"id":1,"name":"n","storageID":1,"pathNames":[],"isFolder":false}]}})",
        R"({"v":1,"id":"I","ok":true,"result":{"requestId":"I","state":"completed","files":[{"id":1,"name":"n","storageID":1,"pathNames":[],"isFolder":false,"bytes":12}]}})",
        R"({"v":1,"id":"I","ok":true,"result":{"requestId":"I","state":"s","details":{"a":1}}})",
    };
    for (const QByteArray& bytes : refused)
        EXPECT_THROW(AgentIPCResponse::fromJson(json::parse(bytes)), JSONDecodingError) << bytes.constData();

    const auto favorite = AgentFavorite::fromJson(
        json::parse(
            R"({"id":"F","title":"t","profile":"p","storageName":"s","storageID":null,"pathNames":[],"available":false,"writable":false})"),
        QString());
    EXPECT_FALSE(favorite.storageID);
    EXPECT_FALSE(json::serialize(favorite.toJson()).contains("storageID"));
}

} // namespace
} // namespace kestrune
