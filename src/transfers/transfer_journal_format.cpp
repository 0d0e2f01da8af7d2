#include "transfers/transfer_journal_format.h"

#include "base/localization.h"

#include <QStringList>
#include <algorithm>

namespace kestrune {

TransferJournalError TransferJournalError::unsupportedSchema() {
    return TransferJournalError(Case::unsupportedSchema, {});
}

TransferJournalError TransferJournalError::unrepresentableLocalPath(QString path) {
    return TransferJournalError(Case::unrepresentableLocalPath, std::move(path));
}

QString TransferJournalError::englishDescription() const {
    if (case_ == Case::unsupportedSchema)
        return QStringLiteral("Unsupported transfer journal schema.");
    return QStringLiteral(
               "“%1” cannot be recorded for transfer recovery because its name is not valid UTF-8. "
               "Rename it, then try again.")
        .arg(path_);
}

QString TransferJournalError::errorDescription() const {
    // The schema text is fixed, like the file format it names.
    if (case_ == Case::unsupportedSchema)
        return englishDescription();
    return localizedFormat(
               "“%1” cannot be recorded for transfer recovery because its name is not valid UTF-8. "
               "Rename it, then try again.")
        .arg(path_);
}

namespace {

// Qt decodes file-name bytes that are not UTF-8 to U+FFFD, and a lone surrogate has no UTF-8
// form at all: either way the stored text would name a different item.
bool isRepresentableLocalPath(const QString& path) {
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QChar c = path.at(i);
        if (c == QChar::ReplacementCharacter)
            return false;
        if (c.isHighSurrogate()) {
            if (i + 1 >= path.size() || !path.at(i + 1).isLowSurrogate())
                return false;
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

template <class T, class Encode>
void put(Json& object, const char* key, const std::optional<T>& value, Encode encode) {
    if (value)
        object[key] = encode(*value);
}

auto same = [](const auto& value) { return value; };

} // namespace

void TransferJournalRequest::setLocal(const QString& path, const LocalFileFingerprint& fingerprint) {
    localPath = LocalFileFingerprint::standardizedPath(path);
    localFingerprint = fingerprint;
    localExistenceKnown = true;
}

TransferJournalRequest TransferJournalRequest::replacingLocalDestination(const QString& path) const {
    TransferJournalRequest copy = *this;
    copy.setLocal(path, LocalFileFingerprint::read(path));
    return copy;
}

bool isSaveBackupRun(const TransferJournalRequest& request) {
    return request.kind == TransferJournalRequest::Kind::download && request.remoteIsFolder == true &&
           request.backupManifestPath && request.backupManifestID && request.backupManifestDigest &&
           !request.backupManifestEntryID;
}

void TransferJournalRequest::checkRepresentable() const {
    if (!isRepresentableLocalPath(localPath))
        throw TransferJournalError::unrepresentableLocalPath(localPath);
    if (backupManifestPath && !isRepresentableLocalPath(*backupManifestPath))
        throw TransferJournalError::unrepresentableLocalPath(*backupManifestPath);
    if (expectedSourceTree) {
        for (auto it = expectedSourceTree->cbegin(); it != expectedSourceTree->cend(); ++it) {
            if (!isRepresentableLocalPath(it.key()))
                throw TransferJournalError::unrepresentableLocalPath(localPath + QLatin1Char('/') + it.key());
        }
    }
}

QString TransferJournalRequest::rawValue(Kind kind) {
    return kestrune::rawValue(kind);
}

std::optional<TransferJournalRequest::Kind> TransferJournalRequest::kindFromRawValue(const QString& text) {
    return kestrune::fromRawValue<Kind>(text);
}

namespace json {

Json fingerprint(const LocalFileFingerprint& fingerprint) {
    Json object = Json::object();
    object["exists"] = fingerprint.exists;
    put(object, "isDirectory", fingerprint.isDirectory, same);
    put(object, "size", fingerprint.size, same);
    put(object, "modifiedAt", fingerprint.modifiedAt,
        [](const PreciseDate& date) { return secondsSince1970(date); });
    put(object, "fileSystemFileNumber", fingerprint.fileSystemFileNumber, same);
    put(object, "changedAt", fingerprint.changedAt,
        [](const PreciseDate& date) { return secondsSince1970(date); });
    return object;
}

Json fingerprintTree(const LocalFileFingerprintTree& tree) {
    Json object = Json::object();
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        object[it.key().toStdString()] = fingerprint(it.value());
    return object;
}

LocalFileFingerprint readFingerprint(const Json& value, const QString& codingPath) {
    const ObjectReader reader(value, codingPath);
    LocalFileFingerprint result;
    result.exists = reader.boolean("exists");
    result.isDirectory = reader.optionalBoolean("isDirectory");
    result.size = reader.optionalUInt64("size");
    result.modifiedAt = reader.optionalJournalDate("modifiedAt");
    result.fileSystemFileNumber = reader.optionalUInt64("fileSystemFileNumber");
    result.changedAt = reader.optionalJournalDate("changedAt");
    return result;
}

LocalFileFingerprintTree readFingerprintTree(const Json& value, const QString& codingPath) {
    if (!value.is_object())
        throw JSONDecodingError::typeMismatch(codingPath, QStringLiteral("an object"));
    LocalFileFingerprintTree tree;
    for (const auto& [key, element] : value.items()) {
        const QString name = QString::fromStdString(key);
        tree.insert(name, readFingerprint(element,
                                          codingPath + QStringLiteral("[\"") + name + QStringLiteral("\"]")));
    }
    return tree;
}

Json journalRequest(const TransferJournalRequest& request) {
    const auto text = [](const QString& value) { return string(value); };
    const auto date = [](const QDateTime& value) { return secondsSince1970(value); };
    Json object = Json::object();
    object["kind"] = string(TransferJournalRequest::rawValue(request.kind));
    object["localPath"] = string(request.localPath);
    // The fingerprint's fields under the request's own keys, as the file has always held them.
    const LocalFileFingerprint& local = request.localFingerprint;
    put(object, "localSize", local.size, same);
    put(object, "localModifiedAt", local.modifiedAt,
        [](const PreciseDate& value) { return secondsSince1970(value); });
    put(object, "localExisted",
        request.localExistenceKnown ? std::optional<bool>(local.exists) : std::nullopt, same);
    put(object, "localIsDirectory", local.isDirectory, same);
    put(object, "localFileSystemFileNumber", local.fileSystemFileNumber, same);
    put(object, "localChangedAt", local.changedAt,
        [](const PreciseDate& value) { return secondsSince1970(value); });
    object["storageName"] = string(request.storageName);
    object["storageCapacity"] = request.storageCapacity;
    Json names = Json::array();
    for (const QString& name : request.parentPathNames)
        names.push_back(string(name));
    object["parentPathNames"] = std::move(names);
    put(object, "parentPathKnown", request.parentPathKnown, same);
    put(object, "backupManifestPath", request.backupManifestPath, text);
    put(object, "backupManifestID", request.backupManifestID, [](const QUuid& value) { return uuid(value); });
    put(object, "backupManifestDigest", request.backupManifestDigest, text);
    put(object, "backupManifestEntryID", request.backupManifestEntryID,
        [](const QUuid& value) { return uuid(value); });
    put(object, "agentOperationID", request.agentOperationID, text);
    put(object, "expectedSourceTree", request.expectedSourceTree,
        [](const auto& tree) { return fingerprintTree(tree); });
    put(object, "remoteName", request.remoteName, text);
    put(object, "remoteSize", request.remoteSize, same);
    put(object, "remoteCreatedAt", request.remoteCreatedAt, date);
    put(object, "remoteModifiedAt", request.remoteModifiedAt, date);
    put(object, "remoteIsFolder", request.remoteIsFolder, same);
    object["replaceExisting"] = request.replaceExisting;
    return object;
}

TransferJournalRequest readJournalRequest(const Json& value, const QString& codingPath) {
    const ObjectReader reader(value, codingPath);
    TransferJournalRequest request;
    const QString kind = reader.string("kind");
    const auto parsedKind = TransferJournalRequest::kindFromRawValue(kind);
    if (!parsedKind)
        throw JSONDecodingError::dataCorrupted(
            reader.pathOf("kind"),
            QStringLiteral("Cannot initialize Kind from invalid String value %1").arg(kind));
    request.kind = *parsedKind;
    request.localPath = reader.string("localPath");
    LocalFileFingerprint& local = request.localFingerprint;
    local.size = reader.optionalUInt64("localSize");
    local.modifiedAt = reader.optionalJournalDate("localModifiedAt");
    const std::optional<bool> localExisted = reader.optionalBoolean("localExisted");
    local.exists = localExisted.value_or(false);
    request.localExistenceKnown = localExisted.has_value();
    local.isDirectory = reader.optionalBoolean("localIsDirectory");
    local.fileSystemFileNumber = reader.optionalUInt64("localFileSystemFileNumber");
    local.changedAt = reader.optionalJournalDate("localChangedAt");
    request.storageName = reader.string("storageName");
    request.storageCapacity = reader.uint64("storageCapacity");
    const Json& names = reader.required("parentPathNames");
    if (!names.is_array())
        throw JSONDecodingError::typeMismatch(reader.pathOf("parentPathNames"), QStringLiteral("an array"));
    for (std::size_t i = 0; i < names.size(); ++i)
        request.parentPathNames.append(
            readString(names[i], reader.pathOf("parentPathNames") + QStringLiteral("[%1]").arg(i)));
    request.parentPathKnown = reader.optionalBoolean("parentPathKnown");
    request.backupManifestPath = reader.optionalString("backupManifestPath");
    request.backupManifestID = reader.optionalUuid("backupManifestID");
    request.backupManifestDigest = reader.optionalString("backupManifestDigest");
    request.backupManifestEntryID = reader.optionalUuid("backupManifestEntryID");
    request.agentOperationID = reader.optionalString("agentOperationID");
    if (const Json* tree = reader.optional("expectedSourceTree"))
        request.expectedSourceTree = readFingerprintTree(*tree, reader.pathOf("expectedSourceTree"));
    request.remoteName = reader.optionalString("remoteName");
    request.remoteSize = reader.optionalUInt64("remoteSize");
    request.remoteCreatedAt = reader.optionalJournalDateTime("remoteCreatedAt");
    request.remoteModifiedAt = reader.optionalJournalDateTime("remoteModifiedAt");
    request.remoteIsFolder = reader.optionalBoolean("remoteIsFolder");
    request.replaceExisting = reader.boolean("replaceExisting");
    return request;
}

Json journalRecord(const TransferJournalRecord& record) {
    Json object = Json::object();
    object["id"] = uuid(record.id);
    object["batchID"] = uuid(record.batchID);
    object["deviceIdentity"] = string(record.deviceIdentity);
    object["profile"] = string(record.profile);
    object["request"] = journalRequest(record.request);
    object["name"] = string(record.name);
    object["direction"] = string(record.direction);
    object["purpose"] = string(record.purpose);
    object["completed"] = record.completed;
    object["total"] = record.total;
    object["state"] = string(record.state);
    put(object, "error", record.error, [](const QString& value) { return string(value); });
    if (!record.errorInLanguages.isEmpty()) {
        Json languages = Json::object();
        for (auto text = record.errorInLanguages.cbegin(); text != record.errorInLanguages.cend(); ++text)
            languages[text.key().toStdString()] = string(text.value());
        object["errorInLanguages"] = std::move(languages);
    }
    object["verification"] = string(record.verification);
    object["updatedAt"] = secondsSince1970(record.updatedAt);
    put(object, "dismissedRecoveryReasons", record.dismissedRecoveryReasons,
        [](const QSet<QString>& reasons) {
            // The set has no order; sorting keeps the bytes stable between writes.
            QStringList sorted(reasons.cbegin(), reasons.cend());
            sorted.sort();
            Json array = Json::array();
            for (const QString& reason : sorted)
                array.push_back(string(reason));
            return array;
        });
    put(object, "recoveryDismissedAt", record.recoveryDismissedAt,
        [](const QDateTime& value) { return secondsSince1970(value); });
    return object;
}

TransferJournalRecord readJournalRecord(const Json& value, const QString& codingPath) {
    const ObjectReader reader(value, codingPath);
    TransferJournalRecord record;
    record.id = reader.uuid("id");
    record.batchID = reader.uuid("batchID");
    record.deviceIdentity = reader.string("deviceIdentity");
    record.profile = reader.string("profile");
    record.request = readJournalRequest(reader.required("request"), reader.pathOf("request"));
    record.name = reader.string("name");
    record.direction = reader.string("direction");
    record.purpose = reader.string("purpose");
    record.completed = reader.uint64("completed");
    record.total = reader.uint64("total");
    record.state = reader.string("state");
    record.error = reader.optionalString("error");
    if (const Json* languages = reader.optional("errorInLanguages")) {
        const QString path = reader.pathOf("errorInLanguages");
        if (!languages->is_object())
            throw JSONDecodingError::typeMismatch(path, QStringLiteral("an object"));
        for (auto text = languages->cbegin(); text != languages->cend(); ++text)
            record.errorInLanguages.insert(
                QString::fromStdString(text.key()),
                readString(*text, path + QLatin1Char('.') + QString::fromStdString(text.key())));
    }
    record.verification = reader.string("verification");
    record.updatedAt = reader.journalDateTime("updatedAt");
    if (const Json* reasons = reader.optional("dismissedRecoveryReasons")) {
        const QString path = reader.pathOf("dismissedRecoveryReasons");
        if (!reasons->is_array())
            throw JSONDecodingError::typeMismatch(path, QStringLiteral("an array"));
        QSet<QString> set;
        for (std::size_t i = 0; i < reasons->size(); ++i)
            set.insert(readString((*reasons)[i], path + QStringLiteral("[%1]").arg(i)));
        record.dismissedRecoveryReasons = std::move(set);
    }
    record.recoveryDismissedAt = reader.optionalJournalDateTime("recoveryDismissedAt");
    return record;
}

} // namespace json

namespace TransferJournalFormat {

QByteArray encode(const QList<TransferJournalRecord>& records) {
    Json array = Json::array();
    for (const TransferJournalRecord& record : records)
        array.push_back(json::journalRecord(record));
    Json envelope = Json::object();
    envelope["schema"] = schema;
    envelope["records"] = std::move(array);
    return json::serialize(envelope);
}

SharedJournalRecords::SharedJournalRecords(const std::shared_ptr<const QList<TransferJournalRecord>>& whole)
    : size_(whole->size()) {
    chunks_.reserve((size_ + chunkSize - 1) / chunkSize);
    for (qsizetype start = 0; start < size_; start += chunkSize) {
        QList<Record>& chunk = chunks_.emplaceBack();
        const qsizetype end = std::min(size_, start + chunkSize);
        chunk.reserve(end - start);
        for (qsizetype index = start; index < end; ++index)
            chunk.append(Record(whole, &whole->at(index)));
    }
}

void SharedJournalRecords::replace(qsizetype index, Record record) {
    chunks_[index / chunkSize][index % chunkSize] = std::move(record);
}

QByteArray EncodeCache::encode(const SharedJournalRecords& records) {
    // A record object never changes once shared: the same object has the same bytes.
    QHash<const TransferJournalRecord*, std::pair<std::shared_ptr<const TransferJournalRecord>, QByteArray>>
        kept;
    kept.reserve(records.size());
    QList<QByteArray> parts;
    parts.reserve(records.size());
    qsizetype size = 32;
    records.forEach([&](const std::shared_ptr<const TransferJournalRecord>& record) {
        const auto found = encoded_.constFind(record.get());
        QByteArray bytes =
            found != encoded_.cend() ? found->second : json::serialize(json::journalRecord(*record));
        size += bytes.size() + 1;
        kept.insert(record.get(), {record, bytes});
        parts.append(std::move(bytes));
    });
    encoded_ = std::move(kept);
    // The envelope as the compact writer orders it: "records" before "schema".
    QByteArray out;
    out.reserve(size);
    out += "{\"records\":[";
    for (qsizetype index = 0; index < parts.size(); ++index) {
        if (index > 0)
            out += ',';
        out += parts.at(index);
    }
    out += "],\"schema\":";
    out += QByteArray::number(schema);
    out += '}';
    return out;
}

QList<TransferJournalRecord> decode(const QByteArray& bytes) {
    const Json document = json::parse(bytes);
    const json::ObjectReader envelope(document, {});
    // The schema first: a future format's records need not decode as ours.
    if (envelope.int64("schema") != schema)
        throw TransferJournalError::unsupportedSchema();
    const Json& array = envelope.required("records");
    if (!array.is_array())
        throw JSONDecodingError::typeMismatch(QStringLiteral("records"), QStringLiteral("an array"));
    QList<TransferJournalRecord> records;
    records.reserve(static_cast<qsizetype>(array.size()));
    for (std::size_t i = 0; i < array.size(); ++i)
        records.append(json::readJournalRecord(array[i], QStringLiteral("records[%1]").arg(i)));
    return records;
}

} // namespace TransferJournalFormat
} // namespace kestrune
