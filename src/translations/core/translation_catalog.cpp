/*
 * Reads a JSON catalogue into a list of items and accepts it as a whole or not at all.
 * decodeCatalog parses the bytes, has decodeItem build each entry and check its screenshot
 * addresses, and then applies the rules that need the finished list. A fault travels up as an
 * exception until catalogAt, which turns it into an empty list. catalog holds the list loaded from
 * the built-in resource in a function-local static that its callers share.
 */
#include "translations/core/translation_catalog.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

namespace kestrune {

namespace {

// The refusal for values of the right type that break a catalogue rule. The message is fixed, so
// the coding path is what tells a caller where the fault lies.
[[noreturn]] void invalid(const QString& codingPath) {
    throw JSONDecodingError::dataCorrupted(codingPath,
                                           QStringLiteral("The data isn't in the correct format."));
}

QString indexed(const QString& path, std::size_t index) {
    return path + QStringLiteral("[%1]").arg(index);
}

// QUrl accepts nearly anything, so the scheme is checked on the literal text (lower case only)
// and the host must be there.
bool isSecureAddress(const QString& text, const QUrl& url) {
    return text.startsWith(QLatin1String("https://")) && !url.host().isEmpty();
}

TranslationCatalogItem decodeItem(const Json& value, const QString& codingPath) {
    const json::ObjectReader reader(value, codingPath);
    TranslationCatalogItem item;
    item.title = reader.string("title");
    item.version = reader.string("version");
    item.titleID = reader.string("titleID");
    item.hardwareVerifiedVersion = reader.optionalString("hardwareVerifiedVersion");
    const Json& screenshots = reader.required("screenshotURLs");
    const QString screenshotsPath = reader.pathOf("screenshotURLs");
    if (!screenshots.is_array())
        throw JSONDecodingError::typeMismatch(screenshotsPath, QStringLiteral("an array"));
    for (std::size_t index = 0; index < screenshots.size(); ++index) {
        const QString text = json::readString(screenshots[index], indexed(screenshotsPath, index));
        // Strict mode makes a malformed address invalid, where QUrl's default tolerant mode would
        // try to repair it.
        const QUrl url(text, QUrl::StrictMode);
        if (text.isEmpty() || !url.isValid())
            throw JSONDecodingError::dataCorrupted(indexed(screenshotsPath, index),
                                                   QStringLiteral("Invalid URL string."));
        if (!isSecureAddress(text, url))
            invalid(indexed(screenshotsPath, index));
        item.screenshotURLs.append(url);
    }
    return item;
}

} // namespace

Json TranslationCatalogItem::toJson() const {
    Json object = Json::object();
    object["title"] = json::string(title);
    object["version"] = json::string(version);
    object["titleID"] = json::string(titleID);
    if (hardwareVerifiedVersion)
        object["hardwareVerifiedVersion"] = json::string(*hardwareVerifiedVersion);
    Json screenshots = Json::array();
    for (const QUrl& url : screenshotURLs)
        screenshots.push_back(json::string(url.toString()));
    object["screenshotURLs"] = std::move(screenshots);
    return object;
}

QList<TranslationCatalogItem> TranslationCatalogItem::decodeCatalog(const QByteArray& bytes) {
    const Json document = json::parse(bytes);
    const json::ObjectReader reader(document, QString());
    const qint64 schema = reader.int64("schema");
    const Json& items = reader.required("items");
    if (!items.is_array())
        throw JSONDecodingError::typeMismatch(QStringLiteral("items"), QStringLiteral("an array"));
    QList<TranslationCatalogItem> decoded;
    for (std::size_t index = 0; index < items.size(); ++index)
        decoded.append(decodeItem(items[index], indexed(QStringLiteral("items"), index)));

    // The schema number is judged after the items are decoded, so in a schema 2 document with a
    // malformed item it is the item's error that is thrown.
    if (schema != 1)
        invalid(QStringLiteral("schema"));
    QSet<QString> titleIDs;
    for (const TranslationCatalogItem& item : decoded) {
        if (titleIDs.contains(item.titleID))
            invalid(QStringLiteral("items"));
        titleIDs.insert(item.titleID);
    }
    static const QRegularExpression titleID(QStringLiteral("^[0-9A-F]{16}$"));
    for (const TranslationCatalogItem& item : decoded) {
        // isEmpty does not trim, so a title of one space passes. With version "1.0", a verified
        // version of "1.0" or none at all passes, while "0.9" refuses the whole list.
        if (!titleID.match(item.titleID).hasMatch() || item.title.isEmpty() || item.version.isEmpty() ||
            (item.hardwareVerifiedVersion && *item.hardwareVerifiedVersion != item.version))
            invalid(QStringLiteral("items"));
    }
    return decoded;
}

// An empty result can mean an unreadable path, a faulty document or a valid catalogue without
// items; a caller that must know which has to call decodeCatalog itself.
QList<TranslationCatalogItem> TranslationCatalogItem::catalogAt(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    try {
        return decodeCatalog(file.readAll());
    } catch (const std::exception&) {
        return {};
    }
}

// Because catalogAt turns a decoding error into an empty list, a failed load still completes the
// initialisation, and later calls return that empty list without trying again.
const QList<TranslationCatalogItem>& TranslationCatalogItem::catalog() {
    // A function-local static: built once, and safely when several threads ask first.
    static const QList<TranslationCatalogItem> items = catalogAt(QStringLiteral(":/TranslationCatalog.json"));
    return items;
}

} // namespace kestrune
