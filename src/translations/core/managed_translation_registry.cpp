#include "translations/core/managed_translation_registry.h"

#include "base/file_system.h"
#include "base/localization.h"
#include "session/name_rules.h"
#include "translations/core/translation_package.h"

#include <QFile>
#include <QMetaObject>
#include <QSet>
#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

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

// The same paths in the same order; strings shared with the earlier list compare by pointer.
bool samePaths(const QList<ManagedTranslationOwnedFile>& a, const QList<ManagedTranslationOwnedFile>& b) {
    if (a.isSharedWith(b))
        return true;
    if (a.size() != b.size())
        return false;
    for (qsizetype index = 0; index < a.size(); ++index) {
        const QString& left = a[index].relativePath;
        const QString& right = b[index].relativePath;
        if (left.constData() != right.constData() && left != right)
            return false;
    }
    return true;
}

bool samePaths(const std::optional<QList<ManagedTranslationOwnedFile>>& a,
               const std::optional<QList<ManagedTranslationOwnedFile>>& b) {
    return a.has_value() == b.has_value() && (!a || samePaths(*a, *b));
}

bool baselineFits(const ManagedTranslationOwnedFile& file) {
    const bool anyPrevious = file.backupPath || file.previousBytes || file.previousSha256;
    const bool allPrevious = file.backupPath && file.previousBytes && file.previousSha256;
    if (file.baselineState == BaselineState::absent && anyPrevious)
        return false;
    return file.baselineState != BaselineState::present || allPrevious;
}

// How many leading entries two lists share.
qsizetype sharedPrefix(const QStringList& a, const QStringList& b) {
    const qsizetype size = std::min(a.size(), b.size());
    qsizetype index = 0;
    while (index < size && (a[index].constData() == b[index].constData() || a[index] == b[index]))
        ++index;
    return index;
}

using Shape = ManagedTranslationRegistryStore::PathShape;

Shape shapeFromPath(const QString& path) {
    Shape shape;
    shape.key = pathKeyIgnoringCase(path);
    // The package path rule in one pass over views of the pieces: not empty, no "\", and no piece
    // (a leading "/" makes an empty first one) empty, "." or ".." or holding a NUL.
    if (path.isEmpty() || path.contains(u'\\'))
        return shape;
    qsizetype count = 0;
    bool atmosphere = false;
    bool contents = false;
    QStringView title;
    for (const QStringView piece : QStringView(path).tokenize(u'/')) {
        if (piece.isEmpty() || piece == u"." || piece == u".." || piece.contains(QChar(u'\0')))
            return shape;
        if (count == 0)
            atmosphere = piece.compare(QLatin1String("atmosphere"), Qt::CaseInsensitive) == 0;
        else if (count == 1)
            contents = piece.compare(QLatin1String("contents"), Qt::CaseInsensitive) == 0;
        else if (count == 2)
            title = piece;
        ++count;
    }
    if (count < 4 || !atmosphere || !contents)
        return shape;
    shape.usable = true;
    shape.title = title.toString();
    return shape;
}

// `shapeOf(path)` answers something with usable, title and key. The keys of the files that pass
// are left in `keys`.
template <class ShapeOf>
bool validFiles(const QList<ManagedTranslationOwnedFile>& files, const QStringList& titleIDs,
                const ShapeOf& shapeOf, QSet<QString>& keys) {
    keys.reserve(files.size());
    for (const ManagedTranslationOwnedFile& file : files) {
        const auto& shape = shapeOf(file.relativePath);
        if (!shape.usable)
            return false;
        const bool ownTitle = std::any_of(titleIDs.begin(), titleIDs.end(), [&](const QString& title) {
            return title.compare(shape.title, Qt::CaseInsensitive) == 0;
        });
        if (!ownTitle)
            return false;
        const qsizetype before = keys.size();
        keys.insert(shape.key);
        if (keys.size() == before)
            return false; // seen before
        if (!baselineFits(file))
            return false;
    }
    return true;
}

template <class ShapeOf> bool validRecord(const ManagedTranslationRecord& record, const ShapeOf& shapeOf) {
    if (record.packageID.isEmpty() || record.deviceIdentity.isEmpty() || record.titleIDs.isEmpty() ||
        !std::all_of(record.titleIDs.begin(), record.titleIDs.end(), isTitleID))
        return false;
    QSet<QString> owned;
    if (!validFiles(record.files, record.titleIDs, shapeOf, owned))
        return false;
    QSet<QString> pending;
    if (record.pendingPreviousFiles &&
        !validFiles(*record.pendingPreviousFiles, record.titleIDs, shapeOf, pending))
        return false;
    return std::all_of(record.completedPaths.begin(), record.completedPaths.end(),
                       [&](const QString& path) { return owned.contains(shapeOf(path).key); });
}

QSet<QString> ownedKeys(const ManagedTranslationRecord& record) {
    QSet<QString> keys;
    for (const ManagedTranslationOwnedFile& file : record.files)
        keys.insert(pathKeyIgnoringCase(file.relativePath));
    return keys;
}

// Where the file stood when the store last read or wrote it: a change by anyone else shows as
// another inode, size or modification time.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    static FileStamp of(const QString& path) {
        FileStamp stamp;
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            return stamp;
        stamp.exists = true;
        stamp.device = info.st_dev;
        stamp.inode = info.st_ino;
        stamp.size = info.st_size;
        stamp.modified = info.st_mtim;
        return stamp;
    }
    friend bool operator==(const FileStamp& a, const FileStamp& b) {
        return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size &&
               a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
    }
};

// Every key of a record but "completedPaths", "files" and "pendingPreviousFiles", the lists that
// grow with the package.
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
    object["updatedAt"] =
        static_cast<double>(record.updatedAt.toMSecsSinceEpoch() - referenceDateMSecs) / 1000.0;
    return object;
}

// The file's layout is nlohmann's dump(2): a value dumped on its own with every line after the
// first moved right by its depth reads exactly as the same value dumped in place (strings never
// hold a raw line break), so the file can be put together from parts encoded at different times.
QByteArray dumpedAt(const Json& value, int depth) {
    const std::string text = value.dump(2);
    QByteArray out;
    out.reserve(qsizetype(text.size()) + 16 * depth);
    for (const char c : text) {
        out += c;
        if (c == '\n')
            out.append(depth, ' ');
    }
    return out;
}

// A pretty-printed array of parts already dumped at the depth of its elements.
qsizetype arraySize(const QList<QByteArray>& parts, int depth) {
    qsizetype size = depth + 4;
    for (const QByteArray& part : parts)
        size += part.size() + depth + 4;
    return size;
}

void appendArray(QByteArray& out, const QList<QByteArray>& parts, int depth) {
    if (parts.isEmpty()) {
        out += "[]";
        return;
    }
    out += "[\n";
    for (qsizetype index = 0; index < parts.size(); ++index) {
        if (index > 0)
            out += ",\n";
        out.append(depth + 2, ' ');
        out += parts[index];
    }
    out += '\n';
    out.append(depth, ' ');
    out += ']';
}

} // namespace

// Encodes registry lists for one writer, keeping the encoded owned files and completed paths of
// each record: an operation changes a record a path at a time, so a write encodes the few parts
// that changed and copies the rest into one buffer. A part is reused only for an equal value, so
// the bytes are always those of encoding the list anew. One thread at a time.
class ManagedTranslationRegistryStore::Encoder {
public:
    QByteArray encode(const QList<ManagedTranslationRecord>& records) {
        QHash<QUuid, Kept> kept;
        kept.reserve(records.size());
        std::vector<std::map<std::string, Value>> values;
        values.reserve(std::size_t(records.size()));
        qsizetype size = 4;
        for (const ManagedTranslationRecord& record : records) {
            Kept& mine = kept[record.id];
            const Kept earlier = kept_.value(record.id);
            mine.files = files(record.files, earlier.files);
            if (record.pendingPreviousFiles)
                mine.pending = files(*record.pendingPreviousFiles, earlier.pending);
            mine.completed = paths(record.completedPaths, earlier.completed);
            values.push_back(valuesOf(record, mine));
            size += recordSize(values.back()) + recordDepth + 2;
        }
        QByteArray out;
        out.reserve(size);
        if (records.isEmpty()) {
            out += "[]";
        } else {
            out += "[\n";
            for (std::size_t index = 0; index < values.size(); ++index) {
                if (index > 0)
                    out += ",\n";
                out.append(recordDepth, ' ');
                appendRecord(out, values[index]);
            }
            out += "\n]";
        }
        kept_ = std::move(kept);
        return out;
    }

private:
    // Depths of the parts: a record's keys, and the elements of its lists.
    static constexpr int recordDepth = 2;
    static constexpr int listDepth = 4;
    static constexpr int elementDepth = 6;

    struct Files {
        QList<ManagedTranslationOwnedFile> files;
        QList<QByteArray> parts;
    };
    struct Paths {
        QStringList paths;
        QList<QByteArray> parts;
    };
    struct Kept {
        Files files;
        Files pending;
        Paths completed;
    };
    // A value of a record's key: its dumped text, or the parts of a list kept for the record.
    struct Value {
        QByteArray text;
        QList<QByteArray> parts;
        bool isList = false;
    };

    static Files files(const QList<ManagedTranslationOwnedFile>& list, const Files& earlier) {
        if (list.isSharedWith(earlier.files))
            return earlier;
        Files encoded{list, {}};
        encoded.parts.reserve(list.size());
        for (qsizetype index = 0; index < list.size(); ++index) {
            const bool same = index < earlier.files.size() && earlier.files[index] == list[index];
            encoded.parts.append(same ? earlier.parts[index] : dumpedAt(list[index].toJson(), elementDepth));
        }
        return encoded;
    }

    static Paths paths(const QStringList& list, const Paths& earlier) {
        if (list.isSharedWith(earlier.paths))
            return earlier;
        Paths encoded{list, {}};
        encoded.parts.reserve(list.size());
        for (qsizetype index = 0; index < list.size(); ++index) {
            const bool same = index < earlier.paths.size() && earlier.paths[index] == list[index];
            encoded.parts.append(same ? earlier.parts[index]
                                      : QByteArray::fromStdString(json::string(list[index]).dump()));
        }
        return encoded;
    }

    // Keys in byte order, as nlohmann's objects keep them.
    static std::map<std::string, Value> valuesOf(const ManagedTranslationRecord& record, const Kept& kept) {
        std::map<std::string, Value> values;
        const Json fields = fieldsWithoutLists(record);
        for (auto it = fields.cbegin(); it != fields.cend(); ++it)
            values.emplace(it.key(), Value{dumpedAt(it.value(), listDepth), {}, false});
        values.emplace("completedPaths", Value{{}, kept.completed.parts, true});
        values.emplace("files", Value{{}, kept.files.parts, true});
        if (record.pendingPreviousFiles)
            values.emplace("pendingPreviousFiles", Value{{}, kept.pending.parts, true});
        return values;
    }

    static qsizetype recordSize(const std::map<std::string, Value>& values) {
        qsizetype size = recordDepth + 4;
        for (const auto& [key, value] : values)
            size += qsizetype(key.size()) + listDepth + 6 +
                    (value.isList ? arraySize(value.parts, listDepth) : value.text.size());
        return size;
    }

    static void appendRecord(QByteArray& out, const std::map<std::string, Value>& values) {
        out += "{\n";
        bool first = true;
        for (const auto& [key, value] : values) {
            if (!first)
                out += ",\n";
            first = false;
            out.append(listDepth, ' ');
            out += QByteArray::fromStdString(Json(key).dump());
            out += ": ";
            if (value.isList)
                appendArray(out, value.parts, listDepth);
            else
                out += value.text;
        }
        out += '\n';
        out.append(recordDepth, ' ');
        out += '}';
    }

    QHash<QUuid, Kept> kept_;
};

namespace {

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
    Json object = fieldsWithoutLists(*this);
    object["completedPaths"] = stringsJson(completedPaths);
    if (pendingPreviousFiles)
        object["pendingPreviousFiles"] = filesJson(*pendingPreviousFiles);
    object["files"] = filesJson(files);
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
    return validRecord(record, shapeFromPath);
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

// The stamp of the file as the store last read or wrote it; written by the writer thread.
struct ManagedTranslationRegistryStore::FileState {
    std::mutex mutex;
    FileStamp stamp;
};

ManagedTranslationRegistryStore::ManagedTranslationRegistryStore(StoreLocation location, QObject* parent,
                                                                 WriteFile writeFile)
    : QObject(parent)
    , fileState_(std::make_shared<FileState>())
    , encoder_(std::make_shared<Encoder>()) {
    PrivateJsonStore::Options options;
    options.logName = QStringLiteral("managedTranslations");
    options.unreadableFile = PrivateJsonStore::UnreadableFile::protect;
    WriteFile write = writeFile ? std::move(writeFile) : [](const QString& path, const QByteArray& bytes) {
        fs::writeFileAtomically(path, bytes, 0600);
    };
    // Our own writes are not somebody else's change.
    options.writeFile = [write = std::move(write), state = fileState_](const QString& path,
                                                                       const QByteArray& bytes) {
        write(path, bytes);
        const FileStamp stamp = FileStamp::of(path);
        const std::lock_guard lock(state->mutex);
        state->stamp = stamp;
    };
    file_ = std::make_unique<PrivateJsonStore>(std::move(location), std::move(options));
    writer_ = std::make_unique<PrivateJsonWriter>(*file_);
    writer_->setMinimumInterval(writeInterval, true);
    load();
}

ManagedTranslationRegistryStore::~ManagedTranslationRegistryStore() {
    // The writer drains into the file before the file goes.
    writer_.reset();
}

StoreLocation ManagedTranslationRegistryStore::location(const AppConfiguration& configuration) {
    return StoreLocation::forLaunch(configuration, QStringLiteral("managed-translations.json"),
                                    QStringLiteral("managed-translations.json"));
}

QByteArray ManagedTranslationRegistryStore::encode(const QList<ManagedTranslationRecord>& records) {
    return Encoder().encode(records);
}

const QString& ManagedTranslationRegistryStore::filePath() const {
    return file_->filePath();
}

std::exception_ptr ManagedTranslationRegistryStore::persistenceError() const {
    return file_->persistenceError();
}

ManagedTranslationRegistryStore::PathShape
ManagedTranslationRegistryStore::shapeOf(const QString& path) const {
    auto found = shapes_.constFind(path);
    if (found == shapes_.cend())
        found = shapes_.insert(path, shapeFromPath(path));
    return *found;
}

ManagedTranslationRegistryStore::PathJudgements
ManagedTranslationRegistryStore::judge(const QStringList& paths) {
    PathJudgements judgements;
    judgements.reserve(paths.size());
    for (const QString& path : paths)
        if (!judgements.contains(path))
            judgements.insert(path, shapeFromPath(path));
    return judgements;
}

void ManagedTranslationRegistryStore::remember(const PathJudgements& judgements) {
    if (shapes_.isEmpty()) {
        shapes_ = judgements;
        return;
    }
    for (auto it = judgements.cbegin(); it != judgements.cend(); ++it)
        shapes_.insert(it.key(), it.value());
}

bool ManagedTranslationRegistryStore::isValid(const ManagedTranslationRecord& record) const {
    return validRecord(record, [this](const QString& path) { return shapeOf(path); });
}

std::optional<ManagedTranslationRecord>
ManagedTranslationRegistryStore::owner(const QString& path, const QString& deviceIdentity) const {
    const auto found = owners_.constFind({deviceIdentity, shapeOf(path).key});
    if (found == owners_.cend())
        return std::nullopt;
    return records_.at(*found);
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
    const FileStamp stamp = FileStamp::of(file_->filePath());
    bool read = false;
    file_->load([&](const QByteArray& bytes) {
        QList<ManagedTranslationRecord> records = decodeRecords(bytes);
        if (!ManagedTranslationRegistryRules::areValid(records))
            throw ManagedTranslationRegistryError{};
        read = true;
        publish(std::move(records));
    });
    {
        const std::lock_guard lock(fileState_->mutex);
        fileState_->stamp = stamp;
    }
    // No file and no new failure: the registry is empty.
    if (!read && file_->persistenceError() == before)
        publish({});
}

void ManagedTranslationRegistryStore::reloadIfChangedElsewhere() {
    if (!writer_->outcome(writer_->lastSubmitted()))
        return; // our own write is on its way; the file is ours until it lands
    FileStamp known;
    {
        const std::lock_guard lock(fileState_->mutex);
        known = fileState_->stamp;
    }
    if (!(FileStamp::of(file_->filePath()) == known))
        load();
}

void ManagedTranslationRegistryStore::rebuildOwners() {
    owners_.clear();
    for (qsizetype index = 0; index < records_.size(); ++index) {
        const ManagedTranslationRecord& record = records_.at(index);
        for (const ManagedTranslationOwnedFile& file : record.files)
            owners_.insert({record.deviceIdentity, shapeOf(file.relativePath).key}, index);
    }
}

void ManagedTranslationRegistryStore::publish(QList<ManagedTranslationRecord> records) {
    if (records == records_)
        return;
    records_ = std::move(records);
    rebuildOwners();
    ownersStale_ = false;
    changePending_ = false;
    emit recordsChanged();
}

void ManagedTranslationRegistryStore::publishSoon(QList<ManagedTranslationRecord> records) {
    records_ = std::move(records);
    if (ownersStale_)
        rebuildOwners();
    ownersStale_ = false;
    // A burst of staged changes is one change for the views.
    if (changePending_)
        return;
    changePending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!changePending_)
                return;
            changePending_ = false;
            emit recordsChanged();
        },
        Qt::QueuedConnection);
}

bool ManagedTranslationRegistryStore::isValidChangeOf(const ManagedTranslationRecord& record,
                                                      const ManagedTranslationRecord& stored) const {
    // An operation changes a record a path at a time: its paths and titles stay as they were
    // checked when it was stored, so only baselines and progress are judged again.
    if (record.packageID.isEmpty() || record.deviceIdentity.isEmpty() || record.titleIDs != stored.titleIDs ||
        !samePaths(record.files, stored.files) ||
        !samePaths(record.pendingPreviousFiles, stored.pendingPreviousFiles))
        return isValid(record);
    if (!record.files.isSharedWith(stored.files) &&
        !std::all_of(record.files.cbegin(), record.files.cend(), baselineFits))
        return false;
    if (record.pendingPreviousFiles &&
        !record.pendingPreviousFiles->isSharedWith(*stored.pendingPreviousFiles) &&
        !std::all_of(record.pendingPreviousFiles->cbegin(), record.pendingPreviousFiles->cend(),
                     baselineFits))
        return false;
    const QSet<QString>& owned = ownedKeysOf(stored);
    for (qsizetype index = sharedPrefix(record.completedPaths, stored.completedPaths);
         index < record.completedPaths.size(); ++index)
        if (!owned.contains(shapeOf(record.completedPaths[index]).key))
            return false;
    return true;
}

const QSet<QString>&
ManagedTranslationRegistryStore::ownedKeysOf(const ManagedTranslationRecord& record) const {
    auto found = ownedKeys_.find(record.id);
    // A baseline changed in a copy of the list leaves its paths, and so its keys, as they were.
    if (found != ownedKeys_.end() && !found->first.isSharedWith(record.files) &&
        samePaths(found->first, record.files))
        found->first = record.files;
    if (found == ownedKeys_.end() || !found->first.isSharedWith(record.files)) {
        QSet<QString> keys;
        keys.reserve(record.files.size());
        for (const ManagedTranslationOwnedFile& file : record.files)
            keys.insert(shapeOf(file.relativePath).key);
        found = ownedKeys_.insert(record.id, {record.files, std::move(keys)});
    }
    return found->second;
}

std::optional<QList<ManagedTranslationRecord>>
ManagedTranslationRegistryStore::withRecord(const ManagedTranslationRecord& record) {
    reloadIfChangedElsewhere();
    if (file_->isDegraded())
        return std::nullopt;
    const auto same =
        std::find_if(records_.cbegin(), records_.cend(),
                     [&](const ManagedTranslationRecord& other) { return other.id == record.id; });
    const bool samePlaces = same != records_.cend() && same->deviceIdentity == record.deviceIdentity &&
                            samePaths(same->files, record.files);
    if (!(same != records_.cend() ? isValidChangeOf(record, *same) : isValid(record)))
        return std::nullopt;
    // The same paths of the same device are owned by this record already.
    if (!samePlaces) {
        for (const ManagedTranslationOwnedFile& file : record.files) {
            const auto found = owners_.constFind({record.deviceIdentity, shapeOf(file.relativePath).key});
            if (found != owners_.cend() && records_.at(*found).id != record.id)
                return std::nullopt;
        }
    }
    QList<ManagedTranslationRecord> updated = records_;
    if (same != records_.cend())
        updated[same - records_.cbegin()] = record;
    else
        updated.append(record);
    ownersStale_ = ownersStale_ || !samePlaces;
    return updated;
}

quint64 ManagedTranslationRegistryStore::submit(const QList<ManagedTranslationRecord>& records) {
    // The list is shared, not copied; the writer encodes it on its own thread, where the encoder
    // lives.
    return writer_->submit([records, encoder = encoder_] { return encoder->encode(records); });
}

bool ManagedTranslationRegistryStore::upsert(const ManagedTranslationRecord& record) {
    std::optional<QList<ManagedTranslationRecord>> updated = withRecord(record);
    if (!updated)
        return false;
    const quint64 sequence = submit(*updated);
    writer_->flush();
    if (!writer_->outcome(sequence).value_or(false))
        return false;
    publish(std::move(*updated));
    return true;
}

bool ManagedTranslationRegistryStore::remove(const ManagedTranslationRecord& record) {
    reloadIfChangedElsewhere();
    if (file_->isDegraded())
        return false;
    QList<ManagedTranslationRecord> updated = records_;
    updated.removeIf([&](const ManagedTranslationRecord& other) { return other.id == record.id; });
    const quint64 sequence = submit(updated);
    writer_->flush();
    if (!writer_->outcome(sequence).value_or(false))
        return false;
    publish(std::move(updated));
    return true;
}

quint64 ManagedTranslationRegistryStore::stage(const ManagedTranslationRecord& record) {
    std::optional<QList<ManagedTranslationRecord>> updated = withRecord(record);
    if (!updated)
        return 0;
    const quint64 sequence = submit(*updated);
    publishSoon(std::move(*updated));
    return sequence;
}

quint64 ManagedTranslationRegistryStore::stageRemoval(const ManagedTranslationRecord& record) {
    reloadIfChangedElsewhere();
    if (file_->isDegraded())
        return 0;
    QList<ManagedTranslationRecord> updated = records_;
    updated.removeIf([&](const ManagedTranslationRecord& other) { return other.id == record.id; });
    const quint64 sequence = submit(updated);
    ownersStale_ = true;
    publishSoon(std::move(updated));
    return sequence;
}

void ManagedTranslationRegistryStore::whenWritten(quint64 sequence, std::function<void(bool)> done) {
    writer_->whenWritten(sequence, std::move(done));
}

void ManagedTranslationRegistryStore::flush() {
    writer_->flush();
}

} // namespace kestrune
