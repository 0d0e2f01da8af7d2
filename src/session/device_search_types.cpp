/*
 * Builds the texts that label and identify a search hit, and decides whether a name matches a
 * query.
 */
#include "session/device_search_types.h"

#include "base/localization.h"

namespace kestrune {

QString deviceSearchScopeLabel(DeviceSearchScope scope) {
    return scope == DeviceSearchScope::folders ? localized("Folders") : localized("All");
}

QString DeviceSearchResult::location() const {
    QStringList parts{storageName};
    for (const RemotePathComponent& component : path)
        parts.append(component.name);
    return parts.join(QStringLiteral(" / "));
}

QString DeviceSearchResult::id() const {
    return QString::number(storageID) + QLatin1Char(':') + QString::number(object.id) + QLatin1Char(':') +
           location() + QLatin1Char(':') + object.name;
}

// QString::contains finds an empty text in any string, so the empty query is ruled out first;
// otherwise it would match every name.
bool deviceSearchNameMatches(const QString& name, const QString& query) {
    return !query.isEmpty() && name.contains(query, Qt::CaseInsensitive);
}

} // namespace kestrune
