#include "translations/core/managed_translation_registry_encoder.h"

#include "base/json_coding.h"
#include "translations/core/managed_translation_registry_format.h"

#include <map>
#include <string>
#include <vector>

namespace kestrune {

namespace {

// Depths of the parts: a record's keys, and the elements of its lists.
constexpr int recordDepth = 2;
constexpr int listDepth = 4;
constexpr int elementDepth = 6;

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

// A value of a record's key: its dumped text, or the parts of a list kept for the record.
struct Value {
    QByteArray text;
    QList<QByteArray> parts;
    bool isList = false;
};

// Keys in byte order, as nlohmann's objects keep them. The lists' parts are those kept for the
// record; `pending` counts only when the record has pending files.
std::map<std::string, Value> valuesOf(const ManagedTranslationRecord& record,
                                      const QList<QByteArray>& completed, const QList<QByteArray>& files,
                                      const QList<QByteArray>& pending) {
    std::map<std::string, Value> values;
    const Json fields = ManagedTranslationRegistryFormat::fieldsWithoutLists(record);
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        values.emplace(it.key(), Value{dumpedAt(it.value(), listDepth), {}, false});
    values.emplace("completedPaths", Value{{}, completed, true});
    values.emplace("files", Value{{}, files, true});
    if (record.pendingPreviousFiles)
        values.emplace("pendingPreviousFiles", Value{{}, pending, true});
    return values;
}

qsizetype recordSize(const std::map<std::string, Value>& values) {
    qsizetype size = recordDepth + 4;
    for (const auto& [key, value] : values)
        size += qsizetype(key.size()) + listDepth + 6 +
                (value.isList ? arraySize(value.parts, listDepth) : value.text.size());
    return size;
}

void appendRecord(QByteArray& out, const std::map<std::string, Value>& values) {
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

} // namespace

QByteArray ManagedTranslationRegistryEncoder::encode(const QList<ManagedTranslationRecord>& records) {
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
        values.push_back(valuesOf(record, mine.completed.parts, mine.files.parts, mine.pending.parts));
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

ManagedTranslationRegistryEncoder::Files
ManagedTranslationRegistryEncoder::files(const QList<ManagedTranslationOwnedFile>& list,
                                         const Files& earlier) {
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

ManagedTranslationRegistryEncoder::Paths ManagedTranslationRegistryEncoder::paths(const QStringList& list,
                                                                                  const Paths& earlier) {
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

} // namespace kestrune
