/*
 * Loads and saves the favourites as one JSON array held in a byte-array setting. Reading decodes
 * entry by entry and passes a value it cannot fully read to keepUnreadable, which copies it under
 * a second key before a later write replaces the list. Decoding and encoding errors are logged,
 * not thrown on: read returns what it could decode, and write returns false.
 */
#include "browser/favorite_store.h"

#include "base/kestrune_log.h"
#include "base/log_line.h"
#include "base/settings_store.h"
#include "browser/browser_setting_keys.h"

namespace kestrune {
namespace {

QString key(const SettingKey<QByteArray>& setting) {
    return QString::fromLatin1(setting.name);
}

} // namespace

FavoriteStore::FavoriteStore(std::shared_ptr<SettingsStore> defaults)
    : defaults_(std::move(defaults)) {}

QList<FavoriteLocation> FavoriteStore::read() {
    const QVariant stored = defaults_->value(key(BrowserSettingKeys::favoriteLocations));
    // A key that was never written is not damage, so nothing is set aside.
    if (!stored.isValid())
        return {};
    // Refused even where Qt could convert it, such as a string containing valid JSON.
    if (stored.typeId() != QMetaType::QByteArray) {
        keepUnreadable(stored.toByteArray(), QStringLiteral("not-data"));
        return {};
    }
    const QByteArray data = stored.toByteArray();
    Json document;
    try {
        document = json::parse(data);
    } catch (const std::exception& error) {
        keepUnreadable(data, QStringLiteral("not-json"));
        return {};
    }
    if (!document.is_array()) {
        keepUnreadable(data, QStringLiteral("not-array"));
        return {};
    }
    // Entry by entry: one bad favourite must not take the others with it.
    QList<FavoriteLocation> favorites;
    int dropped = 0;
    for (size_t index = 0; index < document.size(); ++index) {
        try {
            favorites.append(
                readFavoriteLocation(document[index], QStringLiteral("[%1]").arg(qulonglong(index))));
        } catch (const std::exception& error) {
            KestruneLog::error(error,
                               LogLine(QStringLiteral("favorites.entry.unreadable")).field("index", index));
            ++dropped;
        }
    }
    // With two bad entries out of three, the reason is `entries=2`, one favourite is returned and
    // the whole array is kept.
    if (dropped > 0)
        keepUnreadable(data, QStringLiteral("entries=%1").arg(dropped));
    return favorites;
}

bool FavoriteStore::write(const QList<FavoriteLocation>& favorites) {
    QByteArray data;
    try {
        // Encoding finishes before setValue, so a failure here leaves the stored list as it was.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const FavoriteLocation& favorite : favorites)
            list.push_back(favoriteLocationJson(favorite));
        data = QByteArray::fromStdString(list.dump());
    } catch (const std::exception& error) {
        KestruneLog::error(error, QStringLiteral("favorites.write.failed"));
        return false;
    }
    const QString favoritesKey = key(BrowserSettingKeys::favoriteLocations);
    defaults_->setValue(favoritesKey, data);
    defaults_->sync();
    // Success is judged by reading the value back and comparing it byte for byte.
    if (defaults_->value(favoritesKey).toByteArray() != data) {
        KestruneLog::warn(LogLine(QStringLiteral("favorites.write.failed")).field("count", favorites.size()));
        return false;
    }
    return true;
}

// There is one slot, so a later unreadable value replaces the earlier one. The list key itself is
// not touched.
void FavoriteStore::keepUnreadable(const QByteArray& stored, const QString& reason) {
    defaults_->setValue(key(BrowserSettingKeys::unreadableFavoriteLocations), stored);
    KestruneLog::warn(
        LogLine(QStringLiteral("favorites.unreadable"))
            .field("reason", reason)
            .field("bytes", stored.size())
            .field("kept", QString::fromLatin1(BrowserSettingKeys::unreadableFavoriteLocations.name)));
}

} // namespace kestrune
