/*
 * Turns the transfer history into the bytes of its file and back. Encoding wraps one JSON object
 * per entry in an envelope with the schema number; decoding walks the same shape with readers that
 * know their coding path, so an error names the place it came from. Any fault throws before a list
 * is returned, so a caller gets the whole history or none of it. Enum values travel as their raw
 * texts.
 */
#include "transfers/transfer_history.h"

#include "base/json_coding.h"

namespace kestrune {

namespace {

// Reads a required text and maps it through the given reader. An unknown text throws with the
// key's path instead of falling back to a default, so "Failed" as an outcome is an error and does
// not become the field's default, completed.
template <class Enum>
Enum readCase(const json::ObjectReader& reader, const char* key,
              std::optional<Enum> (*fromRawValue)(const QString&)) {
    const QString text = reader.string(key);
    const auto value = fromRawValue(text);
    if (!value)
        throw JSONDecodingError::dataCorrupted(
            reader.pathOf(key), QStringLiteral("Cannot initialize from invalid String value %1").arg(text));
    return *value;
}

Json encodeEntry(const TransferHistoryEntry& entry) {
    Json object = Json::object();
    object["id"] = json::uuid(entry.id);
    object["transferID"] = json::uuid(entry.transferID);
    object["recordedAt"] = json::string(json::internetDateTimeText(entry.recordedAt));
    object["name"] = json::string(entry.name);
    object["direction"] = json::string(TransferHistoryEntry::rawValue(entry.direction));
    object["purpose"] = json::string(TransferHistoryEntry::rawValue(entry.purpose));
    object["completedBytes"] = entry.completedBytes;
    object["expectedBytes"] = entry.expectedBytes;
    object["outcome"] = json::string(TransferHistoryEntry::rawValue(entry.outcome));
    object["verification"] = json::string(TransferHistoryEntry::rawValue(entry.verification));
    // Without a detail the key is left out, not written as null.
    if (entry.detail)
        object["detail"] = json::string(*entry.detail);
    return object;
}

TransferHistoryEntry decodeEntry(const Json& value, const QString& codingPath) {
    const json::ObjectReader reader(value, codingPath);
    TransferHistoryEntry entry;
    entry.id = reader.uuid("id");
    entry.transferID = reader.uuid("transferID");
    const auto recordedAt = json::parseInternetDateTime(reader.string("recordedAt"), /*allowFraction=*/false);
    // Two ways to fail: the text does not parse, or it parses into something that makes no valid
    // QDateTime. A fraction of a second counts as the first, since entries are written with whole
    // seconds.
    if (!recordedAt || !recordedAt->toDateTime().isValid())
        throw JSONDecodingError::dataCorrupted(
            reader.pathOf("recordedAt"), QStringLiteral("Expected date string to be ISO8601-formatted."));
    entry.recordedAt = recordedAt->toDateTime();
    entry.name = reader.string("name");
    entry.direction = readCase(reader, "direction", &TransferHistoryEntry::directionFromRawValue);
    entry.purpose = readCase(reader, "purpose", &TransferHistoryEntry::purposeFromRawValue);
    entry.completedBytes = reader.uint64("completedBytes");
    entry.expectedBytes = reader.uint64("expectedBytes");
    entry.outcome = readCase(reader, "outcome", &TransferHistoryEntry::outcomeFromRawValue);
    entry.verification = readCase(reader, "verification", &TransferHistoryEntry::verificationFromRawValue);
    // The only field that may be missing; absent and null both give nullopt.
    entry.detail = reader.optionalString("detail");
    return entry;
}

} // namespace

QString TransferHistoryEntry::rawValue(Direction direction) {
    return kestrune::rawValue(direction);
}
QString TransferHistoryEntry::rawValue(Purpose purpose) {
    // Purpose is an alias of the queue item's enum, so its texts are kept there and this header
    // has no RawTexts for it. A purpose added to the queue item must get its text there.
    return TransferQueueItem::rawValue(purpose);
}
QString TransferHistoryEntry::rawValue(Outcome outcome) {
    return kestrune::rawValue(outcome);
}
QString TransferHistoryEntry::rawValue(Verification verification) {
    return kestrune::rawValue(verification);
}

std::optional<TransferHistoryEntry::Direction>
TransferHistoryEntry::directionFromRawValue(const QString& text) {
    return kestrune::fromRawValue<Direction>(text);
}

std::optional<TransferHistoryEntry::Purpose> TransferHistoryEntry::purposeFromRawValue(const QString& text) {
    return TransferQueueItem::purposeFromRawValue(text);
}

std::optional<TransferHistoryEntry::Outcome> TransferHistoryEntry::outcomeFromRawValue(const QString& text) {
    return kestrune::fromRawValue<Outcome>(text);
}

std::optional<TransferHistoryEntry::Verification>
TransferHistoryEntry::verificationFromRawValue(const QString& text) {
    return kestrune::fromRawValue<Verification>(text);
}

namespace TransferHistoryFormat {

// Keeps the order it is given and sets no limit on the count; the store does the trimming.
QByteArray encode(const QList<TransferHistoryEntry>& entries) {
    Json array = Json::array();
    for (const TransferHistoryEntry& entry : entries)
        array.push_back(encodeEntry(entry));
    Json envelope = Json::object();
    envelope["schema"] = schema;
    envelope["entries"] = std::move(array);
    return json::serialize(envelope);
}

QList<TransferHistoryEntry> decode(const QByteArray& bytes) {
    const Json document = json::parse(bytes);
    const json::ObjectReader envelope(document, {});
    const Json& array = envelope.required("entries");
    if (!array.is_array())
        throw JSONDecodingError::typeMismatch(QStringLiteral("entries"), QStringLiteral("an array"));
    QList<TransferHistoryEntry> entries;
    entries.reserve(static_cast<qsizetype>(array.size()));
    // The index goes into the path, so a fault in the second entry is reported under entries[1].
    for (std::size_t i = 0; i < array.size(); ++i)
        entries.append(decodeEntry(array[i], QStringLiteral("entries[%1]").arg(i)));
    // Checked after the entries, so a file of another schema whose entries also fail to decode
    // reports the entry's fault, not the schema. Both throw, so the caller gets no list either
    // way.
    if (envelope.int64("schema") != schema)
        throw JSONDecodingError::dataCorrupted(QStringLiteral("schema"),
                                               QStringLiteral("Unsupported transfer history schema."));
    return entries;
}

} // namespace TransferHistoryFormat
} // namespace kestrune
