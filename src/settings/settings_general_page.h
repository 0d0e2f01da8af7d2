#pragma once

#include "base/localization.h"
#include "base/settings_store.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QComboBox;

namespace kestrune {

class SettingsSwitch;

// One item of the language pop-up: its flag and the language's own label.
struct LanguageMenuItem {
    AppLanguage language;
    // Empty where the flag cannot be drawn.
    QString flag;
    // What the pop-up shows: the flag, two spaces and the label; the label alone without a flag.
    QString text;
    // Read out instead of the text: the label alone.
    QString accessibleLabel;
};

// The languages in their order, each with its flag (a globe for the system's language) where
// canDraw says the machine's fonts draw it: without a colour emoji face the flags would be boxes.
QList<LanguageMenuItem> languageMenuItems(const std::function<bool(const QString&)>& canDraw);

// The General page: the interface language, automatic connection to discovered devices and the
// saved search index. Every control writes its setting at once.
class SettingsGeneralPage : public QWidget {
    Q_OBJECT
public:
    struct Services {
        // The launch's store, where the connection policy reads "connectAutomatically".
        std::shared_ptr<SettingsStore> launchStore;
        // Deletes the saved search catalogue; the next search runs live and saves a new one.
        std::function<void()> clearSearchIndex;
        std::function<void(const QString&)> showNotice;
    };

    explicit SettingsGeneralPage(Services services, QWidget* parent = nullptr);

    QComboBox* languagePicker() const { return language_; }
    SettingsSwitch* connectionSwitch() const { return connect_; }

private:
    void rebuildSearchIndex();

    Services services_;
    QComboBox* language_;
    SettingsSwitch* connect_;
};

} // namespace kestrune
