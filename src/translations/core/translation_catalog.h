#pragma once

#include "base/json_coding.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace kestrune {

// One known fan translation, as the catalogue that ships with the application lists it.
struct TranslationCatalogItem {
    QString title;
    QString version;
    QString titleID; // 16 upper-case hexadecimal digits
    // Present when this version was verified on real hardware; then it equals `version`.
    std::optional<QString> hardwareVerifiedVersion;
    QList<QUrl> screenshotURLs; // https only

    const QString& id() const { return titleID; }
    Json toJson() const;

    // The shipped catalogue (":/TranslationCatalog.json"), checked on first use from any thread
    // and kept for the life of the process. Any fault anywhere in it gives the empty list.
    static const QList<TranslationCatalogItem>& catalog();
    // The catalogue at a resource or file path, or the empty list when it is missing or faulty.
    static QList<TranslationCatalogItem> catalogAt(const QString& path);
    // Schema 1, unique title IDs, and every item's rules; throws JSONDecodingError otherwise.
    static QList<TranslationCatalogItem> decodeCatalog(const QByteArray& bytes);

    friend bool operator==(const TranslationCatalogItem&, const TranslationCatalogItem&) = default;
};

} // namespace kestrune
