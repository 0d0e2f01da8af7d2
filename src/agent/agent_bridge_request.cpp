/*
 * Converts agent requests to and from JSON and checks their path argument. Decoding runs from the
 * request down to its parameters and passes the coding path along, so that an error can name the
 * nested field; encoding mirrors it and leaves out absent fields. resolvePath() is a separate step
 * that neither decoder calls, so whoever needs destination and parentPath filled from path must
 * call it. The canonical bytes come from the same toJson() tree.
 */
#include "agent/agent_bridge_request.h"

#include "agent/agent_ipc_error.h"

namespace kestrune {

namespace {

const QString kPathMessage = QStringLiteral("path must be canonical, relative to the storage root /, and "
                                            "must match any legacy destination/parentPath.");

// Canonically equivalent spellings of the same characters are the same text.
bool sameText(const QString& a, const QString& b) {
    // The plain comparison settles the usual case without normalising. The second one makes "é" as
    // one code point equal to "e" followed by a combining accent.
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool sameTexts(const QStringList& a, const QStringList& b) {
    // Besides deciding unequal lists early, this keeps b.at(i) in range below.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!sameText(a.at(i), b.at(i)))
            return false;
    }
    return true;
}

std::optional<quint32> optionalUInt32(const json::ObjectReader& reader, const char* key) {
    // Absent or null gives no value; anything else must pass uint32(), so a bad number is an error
    // and not an absent field.
    if (!reader.optional(key))
        return std::nullopt;
    return reader.uint32(key);
}

} // namespace

bool isUuidText(const QString& text) {
    // 32 digits and 4 hyphens make 36 characters.
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Groups of 8, 4, 4, 4 and 12 put the hyphens at 8, 13, 18 and 23. The digit ranges are
        // spelled out because QChar::isDigit() would also accept digits of other scripts.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

// All checks come before the first assignment, which is what leaves the fields untouched when one
// fails. For example "/a/b" gives destination "/a/b" and parentPath ["a", "b"].
void AgentBridgeParameters::resolvePath() {
    if (!path)
        return;
    const QString& text = *path;
    const QStringList components = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const auto refuse = [] { throw AgentIPCError(AgentIPCError::Code::badRequest, kPathMessage); };
    if (!text.startsWith(QLatin1Char('/')))
        refuse();
    // Rebuilding the text from its components exposes repeated and trailing slashes: "/a//b" and
    // "/a/" differ from their rebuilt forms and are refused. The root "/" has no components and
    // passes.
    if (text != QLatin1Char('/') + components.join(QLatin1Char('/')))
        refuse();
    if (text.contains(QChar(u'\0')))
        refuse();
    for (const QString& component : components) {
        // Dot components are refused rather than resolved, so the accepted path is exactly the
        // text that was sent.
        if (component == QLatin1String(".") || component == QLatin1String(".."))
            refuse();
    }
    // A destination given alongside may differ in Unicode form only; the spelling in path then
    // replaces it.
    if (destination && !sameText(*destination, text))
        refuse();
    if (parentPath && !sameTexts(*parentPath, components))
        refuse();
    destination = text;
    parentPath = components;
    // This must come last, because text refers to the string inside path. It also makes a second
    // call do nothing and keeps "path" out of the encoded request.
    path.reset();
}

Json AgentBridgeParameters::toJson() const {
    Json object = Json::object();
    const auto put = [&object](const char* key, const std::optional<QString>& value) {
        if (value)
            object[key] = value->toStdString();
    };
    put("source", source);
    if (kind)
        object["kind"] = rawValue(*kind).toStdString();
    put("destination", destination);
    if (confirm)
        object["confirm"] = *confirm;
    put("planID", planID);
    put("operationID", operationID);
    put("deviceID", deviceID);
    put("connectionID", connectionID);
    if (storageID)
        object["storageID"] = *storageID;
    if (parentID)
        object["parentID"] = *parentID;
    // An empty list, which stands for the root, is written as an empty array and so stays distinct
    // from an absent one.
    if (parentPath) {
        Json names = Json::array();
        for (const QString& name : *parentPath)
            names.push_back(name.toStdString());
        object["parentPath"] = std::move(names);
    }
    put("action", action);
    put("favoriteID", favoriteID);
    put("query", query);
    if (limit)
        object["limit"] = *limit;
    if (offset)
        object["offset"] = *offset;
    put("path", path);
    return object;
}

AgentBridgeParameters AgentBridgeParameters::fromJson(const Json& value, const QString& codingPath) {
    const json::ObjectReader reader(value, codingPath);
    AgentBridgeParameters params;
    params.source = reader.optionalString("source");
    if (const auto kindText = reader.optionalString("kind")) {
        params.kind = fromRawValue<AgentTransferKind>(*kindText);
        // Without this check an unknown kind would look the same as no kind at all.
        if (!params.kind)
            throw JSONDecodingError::dataCorrupted(
                reader.pathOf("kind"), QStringLiteral("Cannot initialize Kind from invalid String value"));
    }
    params.destination = reader.optionalString("destination");
    params.confirm = reader.optionalBoolean("confirm");
    params.planID = reader.optionalString("planID");
    params.operationID = reader.optionalString("operationID");
    params.deviceID = reader.optionalString("deviceID");
    params.connectionID = reader.optionalString("connectionID");
    params.storageID = optionalUInt32(reader, "storageID");
    params.parentID = optionalUInt32(reader, "parentID");
    // Elements are read one by one so that an error carries the index, as in "parentPath[1]".
    if (const Json* names = reader.optional("parentPath")) {
        if (!names->is_array())
            throw JSONDecodingError::typeMismatch(reader.pathOf("parentPath"), QStringLiteral("an array"));
        QStringList list;
        for (std::size_t i = 0; i < names->size(); ++i)
            list.append(
                json::readString((*names)[i], reader.pathOf("parentPath") + QStringLiteral("[%1]").arg(i)));
        params.parentPath = list;
    }
    params.action = reader.optionalString("action");
    params.favoriteID = reader.optionalString("favoriteID");
    params.query = reader.optionalString("query");
    params.limit = optionalUInt32(reader, "limit");
    params.offset = optionalUInt32(reader, "offset");
    params.path = reader.optionalString("path");
    return params;
}

Json AgentBridgeRequest::toJson() const {
    Json object = Json::object();
    object["v"] = v;
    object["id"] = id.toStdString();
    object["method"] = rawValue(method).toStdString();
    object["params"] = params.toJson();
    return object;
}

AgentBridgeRequest AgentBridgeRequest::fromJson(const Json& value) {
    const json::ObjectReader reader(value, QString());
    AgentBridgeRequest request;
    request.v = reader.int64("v");
    request.id = reader.string("id");
    const QString methodText = reader.string("method");
    const auto method = fromRawValue<AgentBridgeMethod>(methodText);
    // The method has no fallback: the struct's default must not stand in for an unknown text.
    if (!method)
        throw JSONDecodingError::dataCorrupted(
            reader.pathOf("method"),
            QStringLiteral("Cannot initialize AgentBridgeMethod from invalid String value"));
    request.method = *method;
    request.params = AgentBridgeParameters::fromJson(reader.required("params"), reader.pathOf("params"));
    return request;
}

QByteArray AgentBridgeRequest::canonicalEncoding() const {
    // The bytes depend on every field toJson() writes, so a change there also changes the digest
    // of a request.
    return json::serialize(toJson());
}

} // namespace kestrune
