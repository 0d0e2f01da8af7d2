#pragma once

#include "base/settings_store.h"
#include "ui/themed_label.h"

#include <QList>
#include <memory>

class QWidget;

namespace kestrune {

// The first row of a settings card whose controls write to these stores: in the warning colour,
// it says that changes cannot be kept beyond this run and which file is at fault
// (settingsKeepingWarning), and is hidden while every store keeps its changes. A write refused
// while the page is shown brings it up at once.
// Made inside its card, so that it is never shown as a window of its own. `contradicted`, a text of
// the card the warning belies ("These settings apply immediately."), is hidden while it shows.
ThemedLabel* makeSettingsKeepingRow(QList<std::shared_ptr<SettingsStore>> stores, QWidget* card,
                                    QWidget* contradicted = nullptr);

} // namespace kestrune
