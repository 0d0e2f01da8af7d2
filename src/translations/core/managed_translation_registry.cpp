#include "translations/core/managed_translation_registry.h"

#include "base/localization.h"
#include "session/name_rules.h"
#include "translations/core/translation_package.h"
#include "translations/core/translation_package_validator.h"

#include <QSet>
#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace kestrune {

namespace {

using BaselineState = ManagedTranslationOwnedFile::BaselineState;

// Milliseconds from 1970 to 2001-01-01 00:00:00 UTC, the registry's date origin.
constexpr qint64 referenceDateMSecs = 978307200000LL;

constexpr std::array statuses{std::pair{ManagedTranslationStatus::preparing, "preparing"},
                              std::pair{ManagedTranslationStatus::enabled, "enabled"},
                              std::pair{ManagedTranslationStatus::disabled, "disabled"},
                              std::pair{ManagedTranslationStatus::partial, "partial"},
                              std::pair{ManagedTranslationStatus::failed, "failed"}};
constexpr std::array baselineStates{
    std::pair{BaselineState::unknown, "unknown"}, std::pair{BaselineState::reserved, "reserved"},
    std::pair{BaselineState::absent, "absent"}, std::pair{BaselineState::present, "present"}};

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

template <typename Value, std::size_t N>
QString toText(const std::array<std::pair<Value, const char*>, N>& table, Value value) {
    for (const auto& [item, name] : table) {
        if (item == value)
            return QString::fromLatin1(name);
    }
    return {};
}

QString indexed(const QString& path, std::size_t index) {
    return path + QStringLiteral("[%1]").arg(index);
}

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

QDateTime readReferenceDate(const Json& value, const QString& path) {
    double seconds = 0;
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

bool isTitleID(const QString& text) {
    return text.size() == 16 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
           });
}

bool isSafeRelativePath(const QString& path) {
    try {
        TranslationPackageValidator::normalizedRelativePath(path);
        return true;
    } catch (const TranslationPackageError&) {
        return false;
    }
}

bool validFiles(const QList<ManagedTranslationOwnedFile>& files, const QStringList& titleIDs) {
    QSet<QString> seen;
    for (const ManagedTranslationOwnedFile& file : files) {
        if (!isSafeRelativePath(file.relativePath))
            return false;
        const QStringList pieces = file.relativePath.split(u'/');
        if (pieces.size() < 4 ||
            pieces.at(0).compare(QLatin1String("atmosphere"), Qt::CaseInsensitive) != 0 ||
            pieces.at(1).compare(QLatin1String("contents"), Qt::CaseInsensitive) != 0)
            return false;
        const bool ownTitle = std::any_of(titleIDs.begin(), titleIDs.end(), [&](const QString& title) {
            return title.compare(pieces.at(2), Qt::CaseInsensitive) == 0;
        });
        if (!ownTitle)
            return false;
        const QString key = pathKeyIgnoringCase(file.relativePath);
        if (seen.contains(key))
            return false;
        seen.insert(key);
        const bool anyPrevious = file.backupPath || file.previousBytes || file.previousSha256;
        const bool allPrevious = file.backupPath && file.previousBytes && file.previousSha256;
        if (file.baselineState == BaselineState::absent && anyPrevious)
            return false;
        if (file.baselineState == BaselineState::present && !allPrevious)
            return false;
    }
    return true;
}

QSet<QString> ownedKeys(const ManagedTranslationRecord& record) {
    QSet<QString> keys;
    for (const ManagedTranslationOwnedFile& file : record.files)
        keys.insert(pathKeyIgnoringCase(file.relativePath));
    return keys;
}

QList<ManagedTranslationRecord> decodeRecords(const QByteArray& bytes) {
    const Json document = json::parse(bytes);
    if (!document.is_array())
        throw JSONDecodingError::typeMismatch(QString(), QStringLiteral("an array"));
    QList<ManagedTranslationRecord> records;
    for (std::size_t index = 0; index < document.size(); ++index)
        records.append(ManagedTranslationRecord::fromJson(document[index], indexed(QString(), index)));
    return records;
}

} // namespace

QString statusText(ManagedTranslationStatus status) {
    return toText(statuses, status);
}

QString baselineStateText(BaselineState state) {
    return toText(baselineStates, state);
}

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
    if (const Json* state = reader.optional("baselineState"))
        file.baselineState = fromText(baselineStates, *state, reader.pathOf("baselineState"));
    else
        file.baselineState = file.previousSha256 ? BaselineState::present : BaselineState::unknown;
    return file;
}

Json ManagedTranslationRecord::toJson() const {
    Json object = Json::object();
    object["id"] = json::uuid(id);
    object["packageID"] = json::string(packageID);
    object["titleIDs"] = stringsJson(titleIDs);
    if (version)
        object["version"] = json::string(*version);
    object["deviceIdentity"] = json::string(deviceIdentity);
    object["storageID"] = storageID;
    object["storageName"] = json::string(storageName);
    object["status"] = json::string(statusText(status));
    if (operationID)
        object["operationID"] = json::uuid(*operationID);
    if (operation)
        object["operation"] = json::string(*operation);
    object["completedPaths"] = stringsJson(completedPaths);
    if (pendingPreviousFiles)
        object["pendingPreviousFiles"] = filesJson(*pendingPreviousFiles);
    if (pendingPreviousVersion)
        object["pendingPreviousVersion"] = json::string(*pendingPreviousVersion);
    if (pendingPreviousStatus)
        object["pendingPreviousStatus"] = json::string(statusText(*pendingPreviousStatus));
    object["files"] = filesJson(files);
    object["updatedAt"] = static_cast<double>(updatedAt.toMSecsSinceEpoch() - referenceDateMSecs) / 1000.0;
    return object;
}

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

QString ManagedTranslationRegistryError::englishDescription() const {
    return QStringLiteral(
        QT_TRID_NOOP("The managed translation recovery record is invalid and was left untouched."));
}

namespace ManagedTranslationRegistryRules {

bool isValid(const ManagedTranslationRecord& record) {
    if (record.packageID.isEmpty() || record.deviceIdentity.isEmpty() || record.titleIDs.isEmpty() ||
        !std::all_of(record.titleIDs.begin(), record.titleIDs.end(), isTitleID))
        return false;
    if (!validFiles(record.files, record.titleIDs))
        return false;
    if (record.pendingPreviousFiles && !validFiles(*record.pendingPreviousFiles, record.titleIDs))
        return false;
    const QSet<QString> owned = ownedKeys(record);
    return std::all_of(record.completedPaths.begin(), record.completedPaths.end(),
                       [&](const QString& path) { return owned.contains(pathKeyIgnoringCase(path)); });
}

bool areValid(const QList<ManagedTranslationRecord>& records) {
    if (!std::all_of(records.begin(), records.end(), isValid))
        return false;
    for (qsizetype first = 0; first < records.size(); ++first) {
        const QSet<QString> keys = ownedKeys(records.at(first));
        for (qsizetype second = first + 1; second < records.size(); ++second) {
            if (records.at(second).deviceIdentity == records.at(first).deviceIdentity &&
                keys.intersects(ownedKeys(records.at(second))))
                return false;
        }
    }
    return true;
}

} // namespace ManagedTranslationRegistryRules

ManagedTranslationRegistryStore::ManagedTranslationRegistryStore(StoreLocation location, QObject* parent,
                                                                 WriteFile writeFile)
    : QObject(parent) {
    PrivateJsonStore::Options options;
    options.logName = QStringLiteral("managedTranslations");
    options.unreadableFile = PrivateJsonStore::UnreadableFile::protect;
    options.writeFile = std::move(writeFile);
    file_ = std::make_unique<PrivateJsonStore>(std::move(location), std::move(options));
    load();
}

StoreLocation ManagedTranslationRegistryStore::location(const AppConfiguration& configuration) {
    return StoreLocation::forLaunch(configuration, QStringLiteral("managed-translations.json"),
                                    QStringLiteral("managed-translations.json"));
}

QByteArray ManagedTranslationRegistryStore::encode(const QList<ManagedTranslationRecord>& records) {
    Json array = Json::array();
    for (const ManagedTranslationRecord& record : records)
        array.push_back(record.toJson());
    // nlohmann's objects are ordered maps: the keys come out in byte order.
    return QByteArray::fromStdString(array.dump(2));
}

const QString& ManagedTranslationRegistryStore::filePath() const {
    return file_->filePath();
}

std::exception_ptr ManagedTranslationRegistryStore::persistenceError() const {
    return file_->persistenceError();
}

std::optional<ManagedTranslationRecord>
ManagedTranslationRegistryStore::owner(const QString& path, const QString& deviceIdentity) const {
    const QString key = pathKeyIgnoringCase(path);
    for (const ManagedTranslationRecord& record : records_) {
        if (record.deviceIdentity != deviceIdentity)
            continue;
        for (const ManagedTranslationOwnedFile& file : record.files) {
            if (pathKeyIgnoringCase(file.relativePath) == key)
                return record;
        }
    }
    return std::nullopt;
}

std::optional<ManagedTranslationRecord>
ManagedTranslationRegistryStore::record(const QString& packageID, const QString& deviceIdentity) const {
    for (const ManagedTranslationRecord& record : records_) {
        if (record.packageID == packageID && record.deviceIdentity == deviceIdentity)
            return record;
    }
    return std::nullopt;
}

void ManagedTranslationRegistryStore::load() {
    const std::exception_ptr before = file_->persistenceError();
    bool read = false;
    file_->load([&](const QByteArray& bytes) {
        QList<ManagedTranslationRecord> records = decodeRecords(bytes);
        if (!ManagedTranslationRegistryRules::areValid(records))
            throw ManagedTranslationRegistryError{};
        read = true;
        publish(std::move(records));
    });
    // No file and no new failure: the registry is empty.
    if (!read && file_->persistenceError() == before)
        publish({});
}

bool ManagedTranslationRegistryStore::save(const QList<ManagedTranslationRecord>& records) {
    return file_->persist(encode(records));
}

void ManagedTranslationRegistryStore::publish(QList<ManagedTranslationRecord> records) {
    if (records == records_)
        return;
    records_ = std::move(records);
    emit recordsChanged();
}

bool ManagedTranslationRegistryStore::upsert(const ManagedTranslationRecord& record) {
    load();
    if (file_->isDegraded() || !ManagedTranslationRegistryRules::isValid(record))
        return false;
    const QSet<QString> keys = ownedKeys(record);
    for (const ManagedTranslationRecord& other : records_) {
        if (other.id != record.id && other.deviceIdentity == record.deviceIdentity &&
            keys.intersects(ownedKeys(other)))
            return false;
    }
    QList<ManagedTranslationRecord> updated = records_;
    const auto same =
        std::find_if(updated.begin(), updated.end(),
                     [&](const ManagedTranslationRecord& other) { return other.id == record.id; });
    if (same != updated.end())
        *same = record;
    else
        updated.append(record);
    if (!save(updated))
        return false;
    publish(std::move(updated));
    return true;
}

bool ManagedTranslationRegistryStore::remove(const ManagedTranslationRecord& record) {
    load();
    if (file_->isDegraded())
        return false;
    QList<ManagedTranslationRecord> updated = records_;
    updated.removeIf([&](const ManagedTranslationRecord& other) { return other.id == record.id; });
    if (!save(updated))
        return false;
    publish(std::move(updated));
    return true;
}

} // namespace kestrune
