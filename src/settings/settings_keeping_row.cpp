/*
 * Builds a warning label that asks settingsKeepingWarning again whenever one of the given stores
 * reports a failed write, and shows either itself or the text it contradicts, not both.
 */
#include "settings/settings_keeping_row.h"

#include "settings/settings_page_parts.h"
#include "settings/settings_rules.h"
#include "ui/mtp_theme.h"
#include "ui/themed_label.h"

#include <QPointer>

namespace kestrune {

ThemedLabel* makeSettingsKeepingRow(QList<std::shared_ptr<SettingsStore>> stores, QWidget* card,
                                    QWidget* contradicted) {
    ThemedLabel* row = settingsWrappingLabel(QString(), MTPTheme::warning(),
                                             settingsKitBaseSize(SettingsKitText::fieldDescription));
    row->setParent(card);
    row->setObjectName(QStringLiteral("settingsKeepingWarning"));
    // This widget may be destroyed before the row; the pointer then turns null and the refresh
    // skips it.
    const QPointer<QWidget> belied(contradicted);
    const auto refresh = [row, stores, belied] {
        const std::optional<QString> warning = settingsKeepingWarning(stores);
        row->setText(warning.value_or(QString()));
        row->setAccessibleName(warning.value_or(QString()));
        row->setVisible(warning.has_value());
        if (belied)
            belied->setVisible(!warning.has_value());
    };
    refresh();
    // With the row as context, Qt drops these connections when the row is destroyed, so refresh
    // cannot touch a dead label.
    for (const std::shared_ptr<SettingsStore>& store : std::as_const(stores))
        if (store)
            QObject::connect(store.get(), &SettingsStore::keepingFailed, row, refresh);
    return row;
}

} // namespace kestrune
