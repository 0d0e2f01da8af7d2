/*
 * Holds the browser's three display choices as texts, in step with the settings store. The
 * constructor loads them once; later reads use these copies, so a change made directly in the
 * store goes unnoticed here.
 */
#include "browser/browser_preferences.h"

#include "base/settings_store.h"
#include "browser/browser_setting_keys.h"

namespace kestrune {
namespace {

QString storedText(const SettingsStore& store, const SettingKey<QString>& key) {
    const QVariant stored = store.value(QString::fromLatin1(key.name));
    // Tests the type instead of converting: a stored number 5 gives the default, not "5", while an
    // empty string is kept.
    return stored.typeId() == QMetaType::QString ? stored.toString() : key.defaultValue;
}

} // namespace

BrowserPreferences::BrowserPreferences(std::shared_ptr<SettingsStore> defaults, QObject* parent)
    : QObject(parent)
    , defaults_(std::move(defaults))
    , mediaFilterRaw_(storedText(*defaults_, BrowserSettingKeys::mediaFilter))
    , sortFieldRaw_(storedText(*defaults_, BrowserSettingKeys::sortField))
    , sortDirectionRaw_(storedText(*defaults_, BrowserSettingKeys::sortDirection)) {}

void BrowserPreferences::setMediaFilterRaw(const QString& raw) {
    mediaFilterRaw_ = raw;
    defaults_->setValue(QString::fromLatin1(BrowserSettingKeys::mediaFilter.name), raw);
    // Last, so that a directly connected slot calling options() gets the new filter.
    emit preferencesChanged();
}

void BrowserPreferences::setSortFieldRaw(const QString& raw) {
    sortFieldRaw_ = raw;
    defaults_->setValue(QString::fromLatin1(BrowserSettingKeys::sortField.name), raw);
    emit preferencesChanged();
}

// Accepts unknown text too; options() then gives ascending.
void BrowserPreferences::setSortDirectionRaw(const QString& raw) {
    sortDirectionRaw_ = raw;
    defaults_->setValue(QString::fromLatin1(BrowserSettingKeys::sortDirection.name), raw);
    emit preferencesChanged();
}

BrowserPresentationOptions BrowserPreferences::options() const {
    BrowserPresentationOptions options;
    // Each text falls back alone: an unknown filter leaves the sort intact.
    options.mediaFilter = fromRawValue<BrowserMediaFilter>(mediaFilterRaw_).value_or(BrowserMediaFilter::all);
    options.sortField = fromRawValue<BrowserSortField>(sortFieldRaw_).value_or(BrowserSortField::name);
    options.sortDirection =
        fromRawValue<BrowserSortDirection>(sortDirectionRaw_).value_or(BrowserSortDirection::ascending);
    return options;
}

} // namespace kestrune
