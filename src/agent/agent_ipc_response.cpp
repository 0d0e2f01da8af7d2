/*
 * Builds the bridge's replies and converts them to and from JSON. success() and failure() fill the
 * envelope, toJson() nests the result or error inside it, and encoded() turns that into bytes;
 * fromJson() takes the same keys back. Optional members are written only when set and read back as
 * unset when their key is absent. Each reader hands its coding path down, so a decoding error can
 * name the place where it arose.
 */
#include "agent/agent_ipc_response.h"

namespace kestrune {

namespace {

// An empty list becomes an empty array, which the reader can tell from a list that was never set.
template <class Record> Json list(const QList<Record>& records) {
    Json array = Json::array();
    for (const Record& record : records)
        array.push_back(record.toJson());
    return array;
}

// An absent key gives nullopt and an empty array gives an empty list. Elements are decoded in
// order, and the first one that throws ends the whole read.
template <class Record>
std::optional<QList<Record>> readList(const json::ObjectReader& reader, const char* key) {
    const Json* value = reader.optional(key);
    if (!value)
        return std::nullopt;
    const QString path = reader.pathOf(key);
    // Checked before the loop, so that only a real array is indexed by position.
    if (!value->is_array())
        throw JSONDecodingError::typeMismatch(path, QStringLiteral("an array"));
    QList<Record> records;
    // The index joins the path, so a fault in the third file is reported under the key's path
    // followed by "[2]".
    for (std::size_t i = 0; i < value->size(); ++i)
        records.append(Record::fromJson((*value)[i], path + QStringLiteral("[%1]").arg(i)));
    return records;
}

std::optional<AgentDetails> readOptionalDetails(const json::ObjectReader& reader, const char* key) {
    const Json* value = reader.optional(key);
    if (!value)
        return std::nullopt;
    return agent_json::readDetails(*value, reader.pathOf(key));
}

} // namespace

// requestId and state are always written. The rest depends on what the method filled in: a
// files.list reply carries details and files, for example.
Json AgentIPCResponse::Result::toJson() const {
    Json object = {{"requestId", requestId.toStdString()}, {"state", state.toStdString()}};
    if (operationId)
        object["operationId"] = operationId->toStdString();
    if (planId)
        object["planId"] = planId->toStdString();
    if (details)
        object["details"] = agent_json::details(*details);
    if (favorites)
        object["favorites"] = list(*favorites);
    if (storages)
        object["storages"] = list(*storages);
    if (files)
        object["files"] = list(*files);
    if (operations)
        object["operations"] = list(*operations);
    if (plan)
        object["plan"] = plan->toJson();
    if (access)
        object["access"] = access->toJson();
    return object;
}

// Has to use the same keys as toJson(); a member added to one and not the other would be lost on
// the way.
AgentIPCResponse::Result AgentIPCResponse::Result::fromJson(const Json& value, const QString& codingPath) {
    const json::ObjectReader reader(value, codingPath);
    Result result;
    result.requestId = reader.string("requestId");
    result.state = reader.string("state");
    result.operationId = reader.optionalString("operationId");
    result.planId = reader.optionalString("planId");
    result.details = readOptionalDetails(reader, "details");
    result.favorites = readList<AgentFavorite>(reader, "favorites");
    result.storages = readList<AgentStorage>(reader, "storages");
    result.files = readList<AgentFile>(reader, "files");
    result.operations = readList<AgentOperationSummary>(reader, "operations");
    if (const Json* plan = reader.optional("plan"))
        result.plan = AgentPlanSummary::fromJson(*plan, reader.pathOf("plan"));
    if (const Json* access = reader.optional("access"))
        result.access = AgentAccessSummary::fromJson(*access, reader.pathOf("access"));
    return result;
}

Json AgentIPCResponse::Failure::toJson() const {
    Json object = {{"code", code.toStdString()}, {"message", message.toStdString()}};
    if (details)
        object["details"] = agent_json::details(*details);
    if (nextAction)
        object["nextAction"] = nextAction->toStdString();
    return object;
}

AgentIPCResponse::Failure AgentIPCResponse::Failure::fromJson(const Json& value, const QString& codingPath) {
    const json::ObjectReader reader(value, codingPath);
    // The values are given by position, and code and message are both text, so swapping them would
    // still compile. Keep the order the same here and in failure().
    return Failure{reader.string("code"), reader.string("message"), readOptionalDetails(reader, "details"),
                   reader.optionalString("nextAction")};
}

// The request's ID goes into both the envelope and the result. The caller adds its payload to the
// result afterwards; error stays unset.
AgentIPCResponse AgentIPCResponse::success(const QString& requestID, const QString& state) {
    AgentIPCResponse response;
    response.id = requestID;
    response.ok = true;
    // The optional needs a value before the next two lines write through it.
    response.result = Result{};
    response.result->requestId = requestID;
    response.result->state = state;
    return response;
}

// The code travels as its raw text, so Code::busy is sent as "BUSY" together with the advice for
// that code. result stays unset.
AgentIPCResponse AgentIPCResponse::failure(const QString& requestID, const AgentIPCError& error,
                                           std::optional<AgentDetails> details) {
    AgentIPCResponse response;
    response.id = requestID;
    response.ok = false;
    response.error = Failure{rawValue(error.code()), error.message(), std::move(details),
                             AgentIPCError::nextAction(error.code())};
    return response;
}

// Presence decides which parts are written; ok is copied as it stands and selects neither.
Json AgentIPCResponse::toJson() const {
    Json object = {{"v", v}, {"id", id.toStdString()}, {"ok", ok}};
    if (result)
        object["result"] = result->toJson();
    if (error)
        object["error"] = error->toJson();
    return object;
}

// result and error are read independently of ok, so test the optional itself before using it.
AgentIPCResponse AgentIPCResponse::fromJson(const Json& value, const QString& codingPath) {
    const json::ObjectReader reader(value, codingPath);
    AgentIPCResponse response;
    response.v = reader.int64("v");
    response.id = reader.string("id");
    response.ok = reader.boolean("ok");
    if (const Json* result = reader.optional("result"))
        response.result = Result::fromJson(*result, reader.pathOf("result"));
    if (const Json* error = reader.optional("error"))
        response.error = Failure::fromJson(*error, reader.pathOf("error"));
    return response;
}

QByteArray AgentIPCResponse::encoded() const {
    return json::serialize(toJson());
}

} // namespace kestrune
