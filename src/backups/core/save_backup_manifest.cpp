/*
 * Converts a save backup manifest to and from its JSON file form. Reading goes from decode through
 * fromJson to Entry::fromJson for each element, handing the JSON path down so that an error names
 * the exact value. Writing encodes the entries one by one and then splices their bytes into the
 * manifest object, so a caller that kept those bytes can rebuild the file without encoding them
 * again. That works only while the splice and writePretty agree on indentation and separators. The
 * rules for a valid manifest are not applied here: an unknown schema number, for instance, is read
 * as it stands.
 */
#include "backups/core/save_backup_manifest.h"

#include <QTimeZone>
#include <string>

namespace kestrune {

namespace {

using Status = SaveBackupManifest::Status;
using State = SaveBackupManifest::Entry::State;

QDateTime readDate(const json::ObjectReader& reader, const char* key) {
    const QString text = reader.string(key);
    // Whole seconds only, as the writer leaves them.
    if (const auto date = json::parseInternetDateTime(text, false)) {
        const QDateTime result = date->toDateTime();
        // Text that parses can still yield an invalid QDateTime; it falls through to the same
        // error as text that does not parse.
        if (result.isValid())
            return result;
    }
    throw JSONDecodingError::dataCorrupted(reader.pathOf(key),
                                           QStringLiteral("Expected date string to be ISO8601-formatted."));
}

std::optional<QDateTime> readOptionalDate(const json::ObjectReader& reader, const char* key) {
    if (!reader.optional(key))
        return std::nullopt;
    return readDate(reader, key);
}

// The fallback stands in for a missing key only. A state of "done", which is not in the table,
// fails the read instead of becoming pending.
template <class E> E readRawValue(const json::ObjectReader& reader, const char* key, E missing) {
    if (!reader.optional(key))
        return missing;
    const QString text = reader.string(key);
    if (const auto value = fromRawValue<E>(text))
        return *value;
    throw JSONDecodingError::dataCorrupted(
        reader.pathOf(key), QStringLiteral("Cannot initialize from invalid value %1").arg(text));
}

std::optional<QStringList> readOptionalTexts(const json::ObjectReader& reader, const char* key) {
    // A missing list and an empty one stay distinct: [] gives an engaged, empty list, which toJson
    // writes back as [].
    const Json* value = reader.optional(key);
    if (!value)
        return std::nullopt;
    const QString path = reader.pathOf(key);
    if (!value->is_array())
        throw JSONDecodingError::typeMismatch(path, QStringLiteral("an array"));
    QStringList texts;
    int index = 0;
    // The index goes into the error path, so a bad third element is reported with [2] after the
    // array's path.
    for (const Json& element : *value)
        texts.append(json::readString(element, QStringLiteral("%1[%2]").arg(path).arg(index++)));
    return texts;
}

QUuid readId(const json::ObjectReader& reader) {
    // A manifest without identities still needs them: each read makes new random ones.
    if (!reader.optional("id"))
        return QUuid::createUuid();
    return reader.uuid("id");
}

// The text has no fraction, so a date holding milliseconds does not compare equal after a round
// trip.
Json dateJson(const QDateTime& date) {
    return json::string(json::internetDateTimeText(date));
}

// Pretty form of the project's compact writer: the same escaping and key order (nlohmann keeps
// object members sorted by their bytes), one member or element per line, two spaces per level.
void writePretty(std::string& out, const Json& value, int depth) {
    const bool object = value.is_object();
    // Empty containers take the compact form too; the loop below would spread them over several
    // lines with a blank one between the brackets.
    if ((!object && !value.is_array()) || value.empty()) {
        out += json::serialize(value).toStdString();
        return;
    }
    out += object ? "{\n" : "[\n";
    // The opening bracket gets no indent because the caller has already placed it. At depth 2,
    // members get 6 spaces and the closing bracket 4.
    const std::string indent(static_cast<std::size_t>(depth + 1) * 2, ' ');
    bool first = true;
    // For an array, items() gives the index as the key, which is why the key is written for
    // objects only.
    for (const auto& member : value.items()) {
        if (!first)
            out += ",\n";
        first = false;
        out += indent;
        if (object) {
            out += json::serialize(Json(member.key())).toStdString();
            out += " : ";
        }
        writePretty(out, member.value(), depth + 1);
    }
    out += '\n';
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ');
    out += object ? '}' : ']';
}

} // namespace

SaveBackupManifest::Entry SaveBackupManifest::Entry::fromJson(const Json& value, const QString& codingPath) {
    const json::ObjectReader reader(value, codingPath);
    Entry entry;
    entry.id = readId(reader);
    entry.queueID = reader.optionalUuid("queueID");
    entry.path = reader.string("path");
    entry.remoteParentPath = readOptionalTexts(reader, "remoteParentPath");
    entry.remoteName = reader.optionalString("remoteName");
    entry.localPath = reader.optionalString("localPath");
    // Since toJson always writes the size, an entry read without one gains "size" : 0 when
    // written.
    entry.size = reader.optionalUInt64("size").value_or(0);
    entry.modifiedAt = readOptionalDate(reader, "modifiedAt");
    entry.state = readRawValue(reader, "state", State::pending);
    entry.actualBytes = reader.optionalUInt64("actualBytes");
    entry.sha256 = reader.optionalString("sha256");
    return entry;
}

// Optional fields without a value leave their key out, which fromJson reads back as no value. The
// order of assignments does not affect the output, as the keys are sorted.
Json SaveBackupManifest::Entry::toJson() const {
    Json object = Json::object();
    object["id"] = json::uuid(id);
    if (queueID)
        object["queueID"] = json::uuid(*queueID);
    object["path"] = json::string(path);
    if (remoteParentPath) {
        Json names = Json::array();
        for (const QString& name : *remoteParentPath)
            names.push_back(json::string(name));
        object["remoteParentPath"] = std::move(names);
    }
    if (remoteName)
        object["remoteName"] = json::string(*remoteName);
    if (localPath)
        object["localPath"] = json::string(*localPath);
    object["size"] = size;
    if (modifiedAt)
        object["modifiedAt"] = dateJson(*modifiedAt);
    object["state"] = rawValue(state).toStdString();
    if (actualBytes)
        object["actualBytes"] = *actualBytes;
    if (sha256)
        object["sha256"] = json::string(*sha256);
    return object;
}

bool SaveBackupManifest::isCompleted() const {
    // Without the emptiness test, a completed manifest listing no files would pass the loop and
    // count as complete.
    if (status != Status::completed || files.isEmpty())
        return false;
    for (const Entry& entry : files) {
        // Tests that both receipt fields are present, not what they hold: an actualBytes of 0
        // passes, and it is not compared with size.
        if (entry.state != State::completed || !entry.actualBytes || !entry.sha256)
            return false;
    }
    return true;
}

Json SaveBackupManifest::toJson() const {
    return toJson(true);
}

// Without files this gives just the manifest's own members, so encoded() need not build JSON for
// entries it already has as bytes.
Json SaveBackupManifest::toJson(bool withFiles) const {
    Json object = Json::object();
    object["schemaVersion"] = schemaVersion;
    object["id"] = json::uuid(id);
    object["createdAt"] = dateJson(createdAt);
    object["device"] = json::string(device);
    if (deviceIdentity)
        object["deviceIdentity"] = json::string(*deviceIdentity);
    object["profile"] = json::string(profile);
    object["storage"] = json::string(storage);
    object["status"] = rawValue(status).toStdString();
    if (!withFiles)
        return object;
    Json entries = Json::array();
    for (const Entry& entry : files)
        entries.push_back(entry.toJson());
    object["files"] = std::move(entries);
    return object;
}

QByteArray SaveBackupManifest::encoded() const {
    QList<QByteArray> entries;
    entries.reserve(files.size());
    for (const Entry& entry : files)
        entries.append(encodedEntry(entry));
    return encoded(entries);
}

// The result starts at the brace without indent and ends without a newline; encoded() adds the 4
// leading spaces and the separators.
QByteArray SaveBackupManifest::encodedEntry(const Entry& entry) {
    std::string out;
    // An entry sits two levels down: in "files", in the manifest object.
    writePretty(out, entry.toJson(), 2);
    return QByteArray::fromStdString(out);
}

// The file list comes from the argument alone; the files member is not consulted.
QByteArray SaveBackupManifest::encoded(const QList<QByteArray>& entries) const {
    Json object = toJson(false);
    // A placeholder keeps "files" in its sorted place among the members.
    object["files"] = Json::array();
    // Written by hand to match writePretty at depth 0, which could not take in entries that are
    // already text.
    std::string out = "{\n";
    bool first = true;
    for (const auto& member : object.items()) {
        if (!first)
            out += ",\n";
        first = false;
        out += "  ";
        out += json::serialize(Json(member.key())).toStdString();
        out += " : ";
        if (member.key() != "files") {
            writePretty(out, member.value(), 1);
            continue;
        }
        if (entries.isEmpty()) {
            out += "[]";
            continue;
        }
        // Each entry costs its bytes plus 4 spaces and a two-character separator, so two entries
        // of 300 bytes add 612. The 16 covers the brackets; members sorted after "files" may still
        // make the string grow.
        std::size_t size = out.size() + 16;
        for (const QByteArray& entry : entries)
            size += std::size_t(entry.size()) + 6;
        out.reserve(size);
        out += "[\n";
        for (qsizetype index = 0; index < entries.size(); ++index) {
            if (index > 0)
                out += ",\n";
            out += "    ";
            out.append(entries.at(index).constData(), std::size_t(entries.at(index).size()));
        }
        out += "\n  ]";
    }
    out += "\n}\n";
    return QByteArray::fromStdString(out);
}

SaveBackupManifest SaveBackupManifest::fromJson(const Json& value) {
    const json::ObjectReader reader(value, {});
    SaveBackupManifest manifest;
    // A missing version means 1, the legacy schema, not the struct's default of 2, so an old file
    // is not taken for a new one.
    manifest.schemaVersion = reader.optional("schemaVersion") ? reader.int64("schemaVersion") : 1;
    manifest.id = readId(reader);
    // The fallback is a fixed date, not the current time, so repeated reads agree on it.
    manifest.createdAt = reader.optional("createdAt")
                             ? readDate(reader, "createdAt")
                             : QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
    manifest.device = reader.optionalString("device").value_or(QStringLiteral("Unknown device"));
    manifest.deviceIdentity = reader.optionalString("deviceIdentity");
    manifest.profile = reader.optionalString("profile").value_or(QStringLiteral("Unknown profile"));
    manifest.storage = reader.optionalString("storage").value_or(QStringLiteral("Unknown storage"));
    // A missing status becomes unverified, not the planned that a new struct starts with.
    manifest.status = readRawValue(reader, "status", Status::unverified);
    if (const Json* files = reader.optional("files")) {
        const QString path = reader.pathOf("files");
        if (!files->is_array())
            throw JSONDecodingError::typeMismatch(path, QStringLiteral("an array"));
        int index = 0;
        // An exception from one entry discards the whole manifest; no partial list is returned.
        for (const Json& element : *files)
            manifest.files.append(Entry::fromJson(element, QStringLiteral("%1[%2]").arg(path).arg(index++)));
    }
    return manifest;
}

// Nothing is caught here. The store's decodedAndValid turns parse and decoding failures into
// malformedManifest and then validates the result.
SaveBackupManifest SaveBackupManifest::decode(const QByteArray& bytes) {
    return fromJson(json::parse(bytes));
}

} // namespace kestrune
