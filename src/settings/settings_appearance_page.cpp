/*
 * Builds the Appearance page: one card with a toggle group for the theme and one for the text
 * size. Both groups come from one helper that shows the stored setting, writes the option the user
 * chooses and follows later changes of the setting. Stored text passes through a function that
 * maps unknown values to a default before it is shown, and that default is not written back. The
 * page gives both groups one width after they are built.
 */
#include "settings/settings_appearance_page.h"

#include "base/app_appearance.h"
#include "base/app_text_size.h"
#include "base/localization.h"
#include "base/settings_store.h"
#include "settings/settings_keeping_row.h"
#include "settings/settings_kit.h"
#include "settings/settings_toggle_group.h"
#include "ui/view_environment.h"

#include <QVBoxLayout>

namespace kestrune {

namespace {

QString symbolOf(AppAppearance appearance) {
    switch (appearance) {
    case AppAppearance::system:
        return QStringLiteral("circle.lefthalf.filled");
    case AppAppearance::light:
        return QStringLiteral("sun.max");
    case AppAppearance::dark:
        return QStringLiteral("moon");
    }
    // Reached for a value that none of the cases name; the option then gets an empty symbol.
    return {};
}

// A toggle group bound to one text setting: it shows the option the application follows for the
// stored text (`followed`: a text that names no option falls back, and that fallback is shown
// chosen) and writes the chosen option's identifier.
SettingsToggleGroup* boundGroup(QList<SettingsToggleGroup::Option> options, const SettingKey<QString>& key,
                                QString (*followed)(const QString& stored), const QString& accessibleName,
                                QWidget* context) {
    // Has no parent yet: the constructor below hands the returned group to a SettingsField.
    auto* group = new SettingsToggleGroup(std::move(options));
    // 240 wide, or as wide as large text needs to show every label whole.
    group->setFixedWidth(std::max(240, group->sizeHint().width()));
    group->setAccessibleName(accessibleName);
    // When there is no shared environment, the group keeps its own default for motion.
    if (const ViewEnvironment* environment = ViewEnvironment::shared())
        group->setReduceMotion(environment->reduceMotion());
    Setting<QString> setting(key);
    // Set before selectionChosen is connected, so showing the stored value cannot write to the
    // setting.
    group->setSelection(followed(setting.get()));
    // The lambda holds its own copy of the setting, because the local one is gone once this
    // function returns. The connection ends with `context`, which is the page.
    QObject::connect(group, &SettingsToggleGroup::selectionChosen, context,
                     [setting](const QString& identifier) mutable { setting.set(identifier); });
    // Changed text goes through `followed` again, so a value that names no option shows the
    // fallback here as it does at the start.
    setting.onChange(group,
                     [group, followed](const QString& value) { group->setSelection(followed(value)); });
    return group;
}

} // namespace

SettingsAppearancePage::SettingsAppearancePage(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("settingsAppearancePage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(settingsPageSpacing);
    layout->addWidget(new SettingsContentHeader(localized("Appearance"),
                                                localized("Choose how Kestrune looks on this computer.")));

    auto* card =
        new SettingsCard(localized("Theme"), localized("Use the system appearance or keep one theme."));
    layout->addWidget(card);
    card->addContent(makeSettingsKeepingRow({interfaceSettingsStore()}, card));

    QList<SettingsToggleGroup::Option> themes;
    for (AppAppearance appearance : AppAppearance::allCases())
        themes.append({appearance.rawValue(), appearance.label(), symbolOf(appearance)});
    // Captures nothing, which is what lets it convert to the plain function pointer boundGroup
    // takes. A stored text that matches no theme gives an empty optional, and so the identifier of
    // the system option.
    const auto followedAppearance = [](const QString& stored) {
        return AppAppearance::fromRawValue(stored).value_or(AppAppearance::system).rawValue();
    };
    theme_ = boundGroup(std::move(themes), SettingKeys::appearance, followedAppearance,
                        localized("Interface theme"), this);
    theme_->setObjectName(QStringLiteral("themeToggleGroup"));
    card->addContent(new SettingsField(
        localized("Interface theme"),
        localized("The system option follows your desktop's light or dark setting."), theme_));
    card->addContent(new SettingsSeparator);

    QList<SettingsToggleGroup::Option> sizes;
    for (AppTextSize size : AppTextSize::allCases())
        sizes.append({size.rawValue(), size.label()});
    const auto followedSize = [](const QString& stored) {
        return AppTextSize::fromRawValue(stored).value_or(AppTextSize::defaultSize).rawValue();
    };
    textSize_ =
        boundGroup(std::move(sizes), SettingKeys::textSize, followedSize, localized("Text size"), this);
    textSize_->setObjectName(QStringLiteral("textSizeToggleGroup"));
    // One column: both groups as wide as the wider one.
    const int width = std::max(theme_->width(), textSize_->width());
    // width() is reliable before any layout has run, because setFixedWidth in boundGroup resizes
    // the group at once. Groups of 240 and 310, for example, both end up 310 wide.
    theme_->setFixedWidth(width);
    textSize_->setFixedWidth(width);
    card->addContent(new SettingsField(
        localized("Text size"), localized("Make text and controls more comfortable to read."), textSize_));
    // Takes the spare height, so the card stays at the top of a tall window.
    layout->addStretch(1);
}

} // namespace kestrune
