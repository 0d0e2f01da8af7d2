/*
 * Converts the records of an agent reply to JSON and back. Each toJson has a fromJson that reads
 * the same keys, so a key has to change in both or the two sides stop agreeing. Reading goes
 * through a json::ObjectReader that carries the coding path, and the agent_json helpers extend
 * that path for lists and maps, so an error can name the exact element. The records hold plain
 * values and share no state.
 */
#include "agent/agent_reply_records.h"

namespace kestrune {

namespace agent_json {

// Starting from Json::array() makes an empty list come out as [], which readStrings accepts as an
// array.
Json strings(const QStringList& list) {
    Json array = Json::array();
    for (const QString& text : list)
        array.push_back(text.toStdString());
    return array;
}

// Elements are read in order with their index added to the path: the third entry of "pathNames" is
// read as "pathNames[2]". Anything but an array is refused, so a single string is not taken for a
// list of one.
QStringList readStrings(const Json& value, const QString& codingPath) {
    if (!value.is_array())
        throw JSONDecodingError::typeMismatch(codingPath, QStringLiteral("an array"));
    QStringList list;
    for (std::size_t i = 0; i < value.size(); ++i)
        list.append(json::readString(value[i], codingPath + QStringLiteral("[%1]").arg(i)));
    return list;
}

// QMap iterates in key order, so the entries are added sorted by key. An empty map gives {}, which
// readDetails accepts.
Json details(const AgentDetails& map) {
    Json object = Json::object();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object[it.key().toStdString()] = it.value().toStdString();
    return object;
}

// The values must be text too; each is read under the path of its own key, for example
// "details.source" for the key "source".
AgentDetails readDetails(const Json& value, const QString& codingPath) {
    if (!value.is_object())
        throw JSONDecodingError::typeMismatch(codingPath, QStringLiteral("an object"));
    AgentDetails map;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        map.insert(key, json::readString(it.value(), codingPath + QLatin1Char('.') + key));
    }
    return map;
}

} // namespace agent_json

namespace {

// Only an absent value becomes nullopt. One that is there still goes through the strict uint32
// read, so a wrong type is not mistaken for absence.
std::optional<quint32> optionalUInt32(const json::ObjectReader& reader, const char* key) {
    if (!reader.optional(key))
        return std::nullopt;
    return reader.uint32(key);
}

} // namespace

Json AgentFavorite::toJson() const {
    Json object = {{"id", id.toStdString()},
                   {"title", title.toStdString()},
                   {"profile", profile.toStdString()},
                   {"storageName", storageName.toStdString()},
                   {"pathNames", agent_json::strings(pathNames)},
                   {"available", available},
                   {"writable", writable}};
    // Tests whether a value is set, not whether it is zero, so a storage ID of 0 is still written.
    if (storageID)
        object["storageID"] = *storageID;
    return object;
}

// The braces fill the fields by position, so the reads must follow the declaration order of the
// struct. Several neighbours are strings, and swapping two of those would still compile. The same
// holds for the other fromJson methods here.
AgentFavorite AgentFavorite::fromJson(const Json& value, const QString& codingPath) {
    const json::ObjectReader reader(value, codingPath);
    return AgentFavorite{reader.string("id"),
                         reader.string("title"),
                         reader.string("profile"),
                         reader.string("storageName"),
                         optionalUInt32(reader, "storageID"),
                         agent_json::readStrings(reader.required("pathNames"), reader.pathOf("pathNames")),
                         reader.boolean("available"),
                         reader.boolean("writable")};
}

// The ID is a JSON number, while capacity and freeSpace are already decimal text in the record and
// pass through without being parsed.
Json AgentStorage::toJson() const {
    return {{"id", id},
            {"name", name.toStdString()},
            {"writable", writable},
            {"capacity", capacity.toStdString()},
            {"freeSpace", freeSpace.toStdString()},
            {"role", role.toStdString()}};
}

// capacity and freeSpace are read as strings only; a caller that needs numbers has to parse them
// and handle text that is not a number.
AgentStorage AgentStorage::fromJson(const Json& value, const QString& codingPath) {
    const json::ObjectReader reader(value, codingPath);
    return AgentStorage{reader.uint32("id"),       reader.string("name"),      reader.boolean("writable"),
                        reader.string("capacity"), reader.string("freeSpace"), reader.string("role")};
}

// The size goes out as text, unlike sizeBytes of a plan, which is a JSON number.
Json AgentFile::toJson() const {
    return {{"id", id},
            {"name", name.toStdString()},
            {"storageID", storageID},
            {"pathNames", agent_json::strings(pathNames)},
            {"isFolder", isFolder},
            {"bytes", bytes.toStdString()}};
}

AgentFile AgentFile::fromJson(const Json& value, const QString& codingPath) {
    const json::ObjectReader reader(value, codingPath);
    return AgentFile{reader.uint32("id"),
                     reader.string("name"),
                     reader.uint32("storageID"),
                     agent_json::readStrings(reader.required("pathNames"), reader.pathOf("pathNames")),
                     reader.boolean("isFolder"),
                     reader.string("bytes")};
}

Json AgentOperationSummary::toJson() const {
    Json object = {{"id", id.toStdString()},
                   {"state", state.toStdString()},
                   {"method", method.toStdString()},
                   {"details", agent_json::details(details)}};
    // An empty message that is set is still written as "", so the reader can tell it from no
    // message.
    if (message)
        object["message"] = message->toStdString();
    return object;
}

// Only the message may be missing. The details object is required even when it has no entries.
AgentOperationSummary AgentOperationSummary::fromJson(const Json& value, const QString& codingPath) {
    const json::ObjectReader reader(value, codingPath);
    return AgentOperationSummary{
        reader.string("id"), reader.string("state"), reader.string("method"),
        reader.optionalString("message"),
        agent_json::readDetails(reader.required("details"), reader.pathOf("details"))};
}

Json AgentAccessSummary::toJson() const {
    return {{"allowedActions", agent_json::strings(allowedActions)},
            {"sourceRoots", agent_json::strings(sourceRoots)},
            {"destinationRoots", agent_json::strings(destinationRoots)},
            {"unattendedTransfers", unattendedTransfers},
            {"unattendedReplacements", unattendedReplacements}};
}

// All three lists must be present; an empty one has to arrive as [] and not be left out.
AgentAccessSummary AgentAccessSummary::fromJson(const Json& value, const QString& codingPath) {
    const json::ObjectReader reader(value, codingPath);
    return AgentAccessSummary{
        agent_json::readStrings(reader.required("allowedActions"), reader.pathOf("allowedActions")),
        agent_json::readStrings(reader.required("sourceRoots"), reader.pathOf("sourceRoots")),
        agent_json::readStrings(reader.required("destinationRoots"), reader.pathOf("destinationRoots")),
        reader.boolean("unattendedTransfers"), reader.boolean("unattendedReplacements")};
}

// Depends only on its argument. toJson writes the stored nextAction and does not call this, so
// whoever fills a plan must set nextAction from the same value as requiresConfirmation.
QString AgentPlanSummary::nextActionText(bool requiresConfirmation) {
    if (requiresConfirmation)
        return QStringLiteral(
            "Show the plan to the user; transfer.commit --plan-id PLAN_ID --confirm requests "
            "approval in Kestrune. Poll operation.get using the commit UUID.");
    return QStringLiteral(
        "Agent Access preauthorizes this transfer. Use transfer.commit --plan-id PLAN_ID --confirm "
        "with a saved UUID, then poll operation.get. Permissions and the immutable plan are "
        "rechecked before writing.");
}

// The keys here end in "Id", while favorites and files use "storageID". The spelling is part of
// the wire format, so the two must not be unified on one side alone.
Json AgentPlanSummary::toJson() const {
    return {{"source", source.toStdString()},
            {"kind", kind.toStdString()},
            {"deviceId", deviceId.toStdString()},
            {"connectionId", connectionId.toStdString()},
            {"storageId", storageId},
            {"destination", destination.toStdString()},
            {"fileCount", fileCount},
            {"folderCount", folderCount},
            {"sizeBytes", sizeBytes},
            {"conflicts", agent_json::strings(conflicts)},
            {"requiresConfirmation", requiresConfirmation},
            {"nextAction", nextAction.toStdString()}};
}

// Counts are read as signed 64-bit numbers and sizeBytes as unsigned, matching the field types, so
// a negative size is out of range.
AgentPlanSummary AgentPlanSummary::fromJson(const Json& value, const QString& codingPath) {
    const json::ObjectReader reader(value, codingPath);
    return AgentPlanSummary{reader.string("source"),
                            reader.string("kind"),
                            reader.string("deviceId"),
                            reader.string("connectionId"),
                            reader.uint32("storageId"),
                            reader.string("destination"),
                            reader.int64("fileCount"),
                            reader.int64("folderCount"),
                            reader.uint64("sizeBytes"),
                            agent_json::readStrings(reader.required("conflicts"), reader.pathOf("conflicts")),
                            reader.boolean("requiresConfirmation"),
                            reader.string("nextAction")};
}

} // namespace kestrune
