#include "settings/settings_general_page.h"

#include "settings/settings_keeping_row.h"
#include "settings/settings_kit.h"
#include "settings/settings_rules.h"
#include "ui/glyph_coverage.h"

#include <QComboBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrune {

namespace {

QString flagOf(AppLanguage language) {
    // Two regional indicators make a flag; the globe with meridians stands for the system.
    const auto flag = [](char first, char second) {
        const char32_t letters[] = {char32_t(0x1F1E6 + (first - 'A')), char32_t(0x1F1E6 + (second - 'A'))};
        return QString::fromUcs4(letters, 2);
    };
    switch (language) {
    case AppLanguage::system: {
        const char32_t globe = 0x1F310;
        return QString::fromUcs4(&globe, 1);
    }
    case AppLanguage::russian:
        return flag('R', 'U');
    case AppLanguage::english:
        return flag('G', 'B');
    case AppLanguage::spanish:
        return flag('E', 'S');
    case AppLanguage::portugueseBrazil:
        return flag('B', 'R');
    }
    return {};
}

} // namespace

QList<LanguageMenuItem> languageMenuItems(const std::function<bool(const QString&)>& canDraw) {
    QList<LanguageMenuItem> items;
    for (AppLanguage language : AppLanguage::allCases()) {
        const QString label = language.label();
        const QString flag = flagOf(language);
        if (canDraw(flag))
            items.append({language, flag, flag + QStringLiteral("  ") + label, label});
        else
            items.append({language, QString(), label, label});
    }
    return items;
}

SettingsGeneralPage::SettingsGeneralPage(Services services, QWidget* parent)
    : QWidget(parent)
    , services_(std::move(services)) {
    setObjectName(QStringLiteral("settingsGeneralPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(settingsPageSpacing);
    layout->addWidget(new SettingsContentHeader(
        localized("General"), localized("Set the language and device discovery behavior.")));

    auto* card = new SettingsCard(localized("Preferences"), localized("These settings apply immediately."));
    layout->addWidget(card);
    // They apply, but a settings file that cannot be used keeps none of them.
    card->addContent(makeSettingsKeepingRow({interfaceSettingsStore(), services_.launchStore}, card));

    language_ = new QComboBox;
    language_->setObjectName(QStringLiteral("languagePicker"));
    language_->setAccessibleName(localized("Language"));
    language_->setFixedWidth(240);
    language_->setMinimumHeight(40);
    const QFont shown = language_->font();
    const auto canDraw = [shown](const QString& symbol) { return canDrawText(symbol, shown); };
    for (const LanguageMenuItem& item : languageMenuItems(canDraw)) {
        language_->addItem(item.text, item.language.rawValue());
        language_->setItemData(language_->count() - 1, item.accessibleLabel, Qt::AccessibleTextRole);
    }
    const Setting<QString> language(SettingKeys::language);
    // A stored text that names no language falls back to the system's: that item is shown chosen.
    language_->setCurrentIndex(language_->findData(
        AppLanguage::fromRawValue(language.get()).value_or(AppLanguage::system).rawValue()));
    connect(language_, &QComboBox::activated, this, [this](int index) {
        Setting<QString>(SettingKeys::language).set(language_->itemData(index).toString());
    });
    card->addContent(new SettingsField(localized("Language"),
                                       localized("Choose the app language or follow the system setting."),
                                       language_));
    card->addContent(new SettingsSeparator);

    connect_ = new SettingsSwitch;
    connect_->setObjectName(QStringLiteral("automaticConnectionSwitch"));
    connect_->setAccessibleName(localized("Connect to discovered devices automatically"));
    connect_->setChecked(AppPreference::connectAutomatically(services_.launchStore));
    connect(connect_, &QAbstractButton::toggled, this, [this](bool on) {
        if (services_.launchStore)
            AppPreference::setConnectAutomatically(*services_.launchStore, on);
    });
    card->addContent(new SettingsField(localized("Automatic connection"),
                                       localized("Connect when a compatible MTP device is discovered."),
                                       connect_));
    card->addContent(new SettingsSeparator);

    auto* rebuild = new QPushButton(localized("Rebuild Search Index"));
    rebuild->setObjectName(QStringLiteral("rebuildSearchIndexButton"));
    rebuild->setMinimumHeight(40);
    connect(rebuild, &QPushButton::clicked, this, &SettingsGeneralPage::rebuildSearchIndex);
    card->addContent(new SettingsField(
        localized("Search index"),
        localized("Delete the saved index. Kestrune will rebuild it during the next search."), rebuild));
    layout->addStretch(1);
}

void SettingsGeneralPage::rebuildSearchIndex() {
    // No confirmation and no device needed: the index is only a cache of the last search.
    if (services_.clearSearchIndex)
        services_.clearSearchIndex();
    if (services_.showNotice)
        services_.showNotice(localized("The search index will be rebuilt during the next search."));
}

} // namespace kestrune
