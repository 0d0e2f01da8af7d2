/*
 * Decides whether a stored catalogue may answer a search, turns its entries into hits, and
 * converts it to and from JSON. matches() is the gate and must pass before results() is used,
 * because results() checks only names and storages, not age, session or generation. encoded() and
 * decode() mirror each other field by field, so a key changed in one has to change in the other.
 * The helpers at the top report malformed input as JSONDecodingError with the path of the
 * offending value.
 */
#include "search/device_search_catalog.h"

#include "session/name_rules.h"

#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kestrune {

namespace {

// 2001-01-01 00:00:00 UTC in milliseconds since 1970.
constexpr qint64 referenceDateMSecs = 978307200000;

// Half past the first second of 2001 is 978307201500 ms since 1970; less the reference that is
// 1500 ms, written as 1.5.
double secondsSinceReferenceDate(const QDateTime& date) {
    return double(date.toMSecsSinceEpoch() - referenceDateMSecs) / 1000.0;
}

// Rounds instead of truncating because decimal fractions are inexact in binary: 1.005 * 1000 comes
// out just under 1005, and a plain cast would lose a millisecond. The limit of 1e17 also leaves
// room in a qint64 for adding the reference date.
QDateTime dateFromReferenceSeconds(double seconds, const QString& codingPath) {
    const double msecs = std::round(seconds * 1000.0);
    // QDateTime's range is far wider than any real date; this only keeps the cast defined.
    if (!std::isfinite(msecs) || std::abs(msecs) > 1e17)
        throw JSONDecodingError::dataCorrupted(codingPath, QStringLiteral("Date out of range"));
    return QDateTime::fromMSecsSinceEpoch(qint64(msecs) + referenceDateMSecs, QTimeZone::utc());
}

// A number can arrive in two forms: as a decimal kept as text, which is converted here, or as an
// ordinary JSON number.
double readNumber(const json::ObjectReader& reader, const char* key) {
    const Json& value = reader.required(key);
    if (json::isDecimal(value))
        return std::strtod(json::decimalText(value).c_str(), nullptr);
    if (value.is_number())
        return value.get<double>();
    throw JSONDecodingError::typeMismatch(reader.pathOf(key), QStringLiteral("a number"));
}

// Adds the index to the path, so a bad second element is reported at "[1]" of the list.
QStringList readStrings(const Json& value, const QString& codingPath) {
    if (!value.is_array())
        throw JSONDecodingError::typeMismatch(codingPath, QStringLiteral("an array"));
    QStringList strings;
    for (std::size_t index = 0; index < value.size(); ++index)
        strings.append(json::readString(value[index], codingPath + QStringLiteral("[%1]").arg(index)));
    return strings;
}

// Starts from an explicit array so that an empty list is written as [], which readStrings()
// requires; a folder at the storage root has such an empty path.
Json stringsJson(const QStringList& strings) {
    Json array = Json::array();
    for (const QString& text : strings)
        array.push_back(json::string(text));
    return array;
}

// Every field of an entry is required; there are no defaults for a missing one.
DeviceSearchCatalogEntry readEntry(const Json& value, const QString& codingPath) {
    const json::ObjectReader reader(value, codingPath);
    DeviceSearchCatalogEntry entry;
    entry.storageName = reader.string("storageName");
    entry.storageCapacity = reader.uint64("storageCapacity");
    entry.pathNames = readStrings(reader.required("pathNames"), reader.pathOf("pathNames"));
    entry.name = reader.string("name");
    entry.isFolder = reader.boolean("isFolder");
    entry.size = reader.uint64("size");
    return entry;
}

} // namespace

bool DeviceSearchCatalog::matches(MTPDeviceProfile currentProfile, DeviceSearchScope requestedScope,
                                  const QList<MTPStorage>& storages,
                                  const std::optional<QString>& currentSessionID,
                                  std::optional<quint64> generation, const QDateTime& now) const {
    // Refused first because two empty optionals compare equal: without this, a catalogue lacking a
    // session id would match a session that has none. Past this point an absent stored value is
    // unequal to the present one and fails its comparison.
    if (!currentSessionID || !generation)
        return false;
    if (sessionID != currentSessionID)
        return false;
    if (mutationRevision != generation)
        return false;
    if (profile != rawValue(currentProfile.value()))
        return false;
    if (scope != rawValue(requestedScope))
        return false;
    if (storageIdentities != identities(storages))
        return false;
    // A catalogue 299.999 seconds old still answers, one of exactly 300 does not. A negative age,
    // as after the clock was set back, is refused too.
    const double age = double(updatedAt.msecsTo(now)) / 1000.0;
    return age >= 0 && age < maximumAge;
}

QList<DeviceSearchResult> DeviceSearchCatalog::results(const QString& query,
                                                       const QList<MTPStorage>& storages) const {
    QList<DeviceSearchResult> hits;
    if (query.isEmpty() || storages.isEmpty())
        return hits;
    // Computed once, in the order of storages, so the inner loop can use one index for both lists.
    QList<QString> storageKeys;
    for (const MTPStorage& storage : storages)
        storageKeys.append(nameKeyIgnoringCase(storage.displayName()));
    for (const DeviceSearchCatalogEntry& entry : entries) {
        if (!deviceSearchNameMatches(entry.name, query))
            continue;
        const QString entryKey = nameKeyIgnoringCase(entry.storageName);
        const MTPStorage* resolved = nullptr;
        // The first storage that fits wins. A capacity of 0 on either side counts as unknown and
        // fits: an entry for "Card" with 64000 resolves to "card" with 64000 or 0, but not to one
        // with 32000.
        for (qsizetype index = 0; index < storages.size() && !resolved; ++index) {
            const MTPStorage& storage = storages[index];
            if (storageKeys[index] == entryKey && (storage.capacity == 0 || entry.storageCapacity == 0 ||
                                                   storage.capacity == entry.storageCapacity))
                resolved = &storage;
        }
        if (!resolved)
            continue;
        // Ids and display names come from the storage present now, not from the entry. Handles are
        // not stored, so the path components and the object get 0, and isCached tells
        // revealSearchResult() to open the folder by names instead.
        DeviceSearchResult hit;
        hit.storageID = resolved->id;
        hit.storageName = resolved->displayName();
        for (const QString& name : entry.pathNames)
            hit.path.append({0, name});
        hit.object.id = 0;
        hit.object.storageID = resolved->id;
        // The catalogue records only whether an entry is a folder, so a file's real format is not
        // available here.
        hit.object.format = entry.isFolder ? MTPObjectFormat::association : MTPObjectFormat::undefined;
        hit.object.size = entry.size;
        hit.object.associationType = entry.isFolder ? 1 : 0;
        hit.object.name = entry.name;
        hit.isCached = true;
        hits.append(std::move(hit));
    }
    return hits;
}

// Storage 65537 named "SD Card" with capacity 64000 gives "65537:sd card:64000". A change of name,
// id or capacity therefore makes matches() fail.
QString DeviceSearchCatalog::identity(const MTPStorage& storage) {
    return QString::number(storage.id) + QLatin1Char(':') + storage.displayName().toLower() +
           QLatin1Char(':') + QString::number(storage.capacity);
}

// Composes each text before sorting, so a name spelled with combining accents gives the same text
// and the same place. The order matters because matches() compares the lists element by element.
// For example, U+FF21 sorts before U+1F600, although the latter's first UTF-16 unit, D83D, is the
// smaller.
QStringList DeviceSearchCatalog::identities(const QList<MTPStorage>& storages) {
    QStringList texts;
    for (const MTPStorage& storage : storages)
        texts.append(identity(storage).normalized(QString::NormalizationForm_C));
    // Unicode scalar order: UTF-8 bytes compare in that order, UTF-16 units do not.
    std::sort(texts.begin(), texts.end(),
              [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
    return texts;
}

QByteArray DeviceSearchCatalog::encoded() const {
    Json object = Json::object();
    object["profile"] = json::string(profile);
    object["scope"] = json::string(scope);
    object["updatedAt"] = secondsSinceReferenceDate(updatedAt);
    Json array = Json::array();
    for (const DeviceSearchCatalogEntry& entry : entries) {
        Json item = Json::object();
        item["storageName"] = json::string(entry.storageName);
        item["storageCapacity"] = entry.storageCapacity;
        item["pathNames"] = stringsJson(entry.pathNames);
        item["name"] = json::string(entry.name);
        item["isFolder"] = entry.isFolder;
        item["size"] = entry.size;
        array.push_back(std::move(item));
    }
    object["entries"] = std::move(array);
    // An empty optional gets no key at all, which decode() reads back as empty, so the difference
    // between absent and blank survives the round trip.
    if (sessionID)
        object["sessionID"] = json::string(*sessionID);
    if (mutationRevision)
        object["mutationRevision"] = *mutationRevision;
    if (storageIdentities)
        object["storageIdentities"] = stringsJson(*storageIdentities);
    return json::serialize(object);
}

// All or nothing: one malformed entry throws and no partial catalogue is returned.
DeviceSearchCatalog DeviceSearchCatalog::decode(const QByteArray& bytes) {
    const Json document = json::parse(bytes);
    const json::ObjectReader reader(document, QString());
    DeviceSearchCatalog catalog;
    catalog.profile = reader.string("profile");
    catalog.scope = reader.string("scope");
    catalog.updatedAt = dateFromReferenceSeconds(readNumber(reader, "updatedAt"), reader.pathOf("updatedAt"));
    const Json& entries = reader.required("entries");
    if (!entries.is_array())
        throw JSONDecodingError::typeMismatch(reader.pathOf("entries"), QStringLiteral("an array"));
    catalog.entries.reserve(qsizetype(entries.size()));
    for (std::size_t index = 0; index < entries.size(); ++index)
        catalog.entries.append(
            readEntry(entries[index], reader.pathOf("entries") + QStringLiteral("[%1]").arg(index)));
    // These three may be missing without an error. The catalogue then decodes, but matches() turns
    // it down.
    catalog.sessionID = reader.optionalString("sessionID");
    catalog.mutationRevision = reader.optionalUInt64("mutationRevision");
    if (const Json* identities = reader.optional("storageIdentities"))
        catalog.storageIdentities = readStrings(*identities, reader.pathOf("storageIdentities"));
    return catalog;
}

} // namespace kestrune
