/*
 * Turns translation records into JSON values and back, for a registry stored as one array of
 * records. Reading runs from decode through a record's fromJson to that of its owned files, and
 * the coding path grows on the way, so that an error names the element it arose in. Writing runs
 * through toJson, which takes most fields from fieldsWithoutLists and adds the growing lists
 * itself. Both directions share the name tables and the date origin, so changing either affects
 * files already written. Type and shape are checked here, but not whether a title or path is
 * allowed.
 */
#include "translations/core/managed_translation_registry_format.h"

#include <QDateTime>
#include <QStringList>
#include <array>
#include <string>
#include <utility>

namespace kestrune {

namespace {

using BaselineState = ManagedTranslationOwnedFile::BaselineState;

// Milliseconds from 1970 to 2001-01-01 00:00:00 UTC, the registry's date origin.
constexpr qint64 referenceDateMSecs = 978307200000LL;

// These names are the stored form: renaming one makes existing files with the old name unreadable,
// and a new enumerator needs a row to be written and read back.
constexpr std::array statuses{std::pair{ManagedTranslationStatus::preparing, "preparing"},
                              std::pair{ManagedTranslationStatus::enabled, "enabled"},
                              std::pair{ManagedTranslationStatus::disabled, "disabled"},
                              std::pair{ManagedTranslationStatus::partial, "partial"},
                              std::pair{ManagedTranslationStatus::failed, "failed"}};
constexpr std::array baselineStates{
    std::pair{BaselineState::unknown, "unknown"}, std::pair{BaselineState::reserved, "reserved"},
    std::pair{BaselineState::absent, "absent"}, std::pair{BaselineState::present, "present"}};

// Scans the table for an exact, case-sensitive match, so "Enabled" is refused where "enabled" is
// accepted. An unknown name throws instead of falling back to a default, which makes decode refuse
// the whole file.
template <typename Value, std::size_t N>
Value fromText(const std::array<std::pair<Value, const char*>, N>& table, const Json& value,
               const QString& path) {
    const QString text = json::readString(value, path);
    for (const auto& [item, name] : table) {
        if (text == QLatin1String(name))
            return item;
    }
    throw JSONDecodingError::dataCorrupted(
        path, QStringLiteral("Cannot initialize from invalid value %1").arg(text));
}

// The inverse lookup, over the same table as fromText. A value without a row gives a null string,
// not an error.
template <typename Value, std::size_t N>
QString toText(const std::array<std::pair<Value, const char*>, N>& table, Value value) {
    for (const auto& [item, name] : table) {
        if (item == value)
            return QString::fromLatin1(name);
    }
    return {};
}

// Extends a coding path by an array position: "files" and 2 give "files[2]", and the empty root
// path gives "[2]".
QString indexed(const QString& path, std::size_t index) {
    return path + QStringLiteral("[%1]").arg(index);
}

// Keeps order and duplicates. An empty array gives an empty list, while one element that is not a
// string throws and discards those already read.
QStringList readStrings(const Json& value, const QString& path) {
    if (!value.is_array())
        throw JSONDecodingError::typeMismatch(path, QStringLiteral("an array"));
    QStringList texts;
    for (std::size_t index = 0; index < value.size(); ++index)
        texts.append(json::readString(value[index], indexed(path, index)));
    return texts;
}

QList<ManagedTranslationOwnedFile> readFiles(const Json& value, const QString& path) {
    if (!value.is_array())
        throw JSONDecodingError::typeMismatch(path, QStringLiteral("an array"));
    QList<ManagedTranslationOwnedFile> files;
    for (std::size_t index = 0; index < value.size(); ++index)
        files.append(ManagedTranslationOwnedFile::fromJson(value[index], indexed(path, index)));
    return files;
}

Json filesJson(const QList<ManagedTranslationOwnedFile>& files) {
    Json array = Json::array();
    for (const ManagedTranslationOwnedFile& file : files)
        array.push_back(file.toJson());
    return array;
}

Json stringsJson(const QStringList& texts) {
    Json array = Json::array();
    for (const QString& text : texts)
        array.push_back(json::string(text));
    return array;
}

// Reads seconds since 2001 and returns a UTC time in whole milliseconds. Rounding matters because
// a decimal fraction is rarely exact in binary: 786692800.123 times 1000 may land just below
// 786692800123, and truncation would then lose a millisecond, so the record would no longer equal
// the one written.
QDateTime readReferenceDate(const Json& value, const QString& path) {
    double seconds = 0;
    // A decimal is converted from its text; other numbers, such as the integer 0, take the branch
    // below.
    if (json::isDecimal(value))
        seconds = std::stod(json::decimalText(value));
    else if (value.is_number())
        seconds = value.get<double>();
    else
        throw JSONDecodingError::typeMismatch(path, QStringLiteral("a number"));
    const QDateTime date =
        QDateTime::fromMSecsSinceEpoch(referenceDateMSecs + qRound64(seconds * 1000.0), Qt::UTC);
    if (!date.isValid())
        throw JSONDecodingError::dataCorrupted(path, QStringLiteral("Invalid date"));
    return date;
}

} // namespace

QString statusText(ManagedTranslationStatus status) {
    return toText(statuses, status);
}

QString baselineStateText(BaselineState state) {
    return toText(baselineStates, state);
}

// Unset optionals leave their key out instead of writing null. The baseline state is always
// written, because fromJson would otherwise infer one that may differ.
Json ManagedTranslationOwnedFile::toJson() const {
    Json object = Json::object();
    object["relativePath"] = json::string(relativePath);
    object["sha256"] = json::string(sha256);
    object["bytes"] = bytes;
    if (backupPath)
        object["backupPath"] = json::string(*backupPath);
    if (previousBytes)
        object["previousBytes"] = *previousBytes;
    if (previousSha256)
        object["previousSha256"] = json::string(*previousSha256);
    object["baselineState"] = json::string(baselineStateText(baselineState));
    return object;
}

ManagedTranslationOwnedFile ManagedTranslationOwnedFile::fromJson(const Json& value,
                                                                  const QString& codingPath) {
    const json::ObjectReader reader(value, codingPath);
    ManagedTranslationOwnedFile file;
    file.relativePath = reader.string("relativePath");
    file.sha256 = reader.string("sha256");
    file.bytes = reader.uint64("bytes");
    file.backupPath = reader.optionalString("backupPath");
    file.previousBytes = reader.optionalUInt64("previousBytes");
    file.previousSha256 = reader.optionalString("previousSha256");
    // Records without a state get one from what they hold: a previous hash shows that a file was
    // there before, so the state is present. Without a hash nothing can be concluded, and the
    // state is unknown rather than absent.
    if (const Json* state = reader.optional("baselineState"))
        file.baselineState = fromText(baselineStates, *state, reader.pathOf("baselineState"));
    else
        file.baselineState = file.previousSha256 ? BaselineState::present : BaselineState::unknown;
    return file;
}

// The encoder's output must match what this gives, so a new list field has to be considered in
// both places.
Json ManagedTranslationRecord::toJson() const {
    Json object = ManagedTranslationRegistryFormat::fieldsWithoutLists(*this);
    object["completedPaths"] = stringsJson(completedPaths);
    // An empty list that is set is written as [], which keeps it distinct from no pending list at
    // all when read back.
    if (pendingPreviousFiles)
        object["pendingPreviousFiles"] = filesJson(*pendingPreviousFiles);
    object["files"] = filesJson(files);
    return object;
}

// Keys that are not asked for are ignored. The first required key that is missing or of the wrong
// type throws, so no half-filled record is returned.
ManagedTranslationRecord ManagedTranslationRecord::fromJson(const Json& value, const QString& codingPath) {
    const json::ObjectReader reader(value, codingPath);
    ManagedTranslationRecord record;
    record.id = reader.uuid("id");
    record.packageID = reader.string("packageID");
    record.titleIDs = readStrings(reader.required("titleIDs"), reader.pathOf("titleIDs"));
    record.version = reader.optionalString("version");
    record.deviceIdentity = reader.string("deviceIdentity");
    record.storageID = reader.uint32("storageID");
    record.storageName = reader.string("storageName");
    record.status = fromText(statuses, reader.required("status"), reader.pathOf("status"));
    record.operationID = reader.optionalUuid("operationID");
    record.operation = reader.optionalString("operation");
    // A record without this key reads as having completed nothing, although toJson always writes
    // it.
    if (const Json* paths = reader.optional("completedPaths"))
        record.completedPaths = readStrings(*paths, reader.pathOf("completedPaths"));
    if (const Json* pending = reader.optional("pendingPreviousFiles"))
        record.pendingPreviousFiles = readFiles(*pending, reader.pathOf("pendingPreviousFiles"));
    record.pendingPreviousVersion = reader.optionalString("pendingPreviousVersion");
    if (const Json* pending = reader.optional("pendingPreviousStatus"))
        record.pendingPreviousStatus = fromText(statuses, *pending, reader.pathOf("pendingPreviousStatus"));
    record.files = readFiles(reader.required("files"), reader.pathOf("files"));
    record.updatedAt = readReferenceDate(reader.required("updatedAt"), reader.pathOf("updatedAt"));
    return record;
}

namespace ManagedTranslationRegistryFormat {

// The title list is included here, despite the name, since it does not grow with the number of
// files.
Json fieldsWithoutLists(const ManagedTranslationRecord& record) {
    Json object = Json::object();
    object["id"] = json::uuid(record.id);
    object["packageID"] = json::string(record.packageID);
    object["titleIDs"] = stringsJson(record.titleIDs);
    if (record.version)
        object["version"] = json::string(*record.version);
    object["deviceIdentity"] = json::string(record.deviceIdentity);
    object["storageID"] = record.storageID;
    object["storageName"] = json::string(record.storageName);
    object["status"] = json::string(statusText(record.status));
    if (record.operationID)
        object["operationID"] = json::uuid(*record.operationID);
    if (record.operation)
        object["operation"] = json::string(*record.operation);
    if (record.pendingPreviousVersion)
        object["pendingPreviousVersion"] = json::string(*record.pendingPreviousVersion);
    if (record.pendingPreviousStatus)
        object["pendingPreviousStatus"] = json::string(statusText(*record.pendingPreviousStatus));
    // The inverse of readReferenceDate: 1765000000123 ms less the origin is 786692800123 ms,
    // written as 786692800.123. The subtraction is done in integers, so only the final division
    // can round.
    object["updatedAt"] =
        static_cast<double>(record.updatedAt.toMSecsSinceEpoch() - referenceDateMSecs) / 1000.0;
    return object;
}

// An object at the top is refused, even one that wraps a record list. An exception from any record
// leaves the caller with no list, so a damaged file cannot pass for a shorter registry.
QList<ManagedTranslationRecord> decode(const QByteArray& bytes) {
    const Json document = json::parse(bytes);
    if (!document.is_array())
        throw JSONDecodingError::typeMismatch(QString(), QStringLiteral("an array"));
    QList<ManagedTranslationRecord> records;
    for (std::size_t index = 0; index < document.size(); ++index)
        records.append(ManagedTranslationRecord::fromJson(document[index], indexed(QString(), index)));
    return records;
}

} // namespace ManagedTranslationRegistryFormat

} // namespace kestrune
