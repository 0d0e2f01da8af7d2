#pragma once

#include "base/localization.h"
#include "base/settings_store.h"
#include "connection/notice_kind.h"

#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QComboBox;

namespace kestrune {

class SettingsSwitch;

// One item of the language pop-up: its symbol and the language's own label.
struct LanguageMenuItem {
    AppLanguage language;
    // The flag's characters; empty for the system's language (a drawn globe stands for it, in the
    // colour of the row's text: the globe character is a blue picture, lost on the blue highlight)
    // and where the flag cannot be drawn.
    QString flag;
    // What the pop-up shows beside the symbol, and what is read out: the label.
    QString text;
    QString accessibleLabel;
};

// The languages in their order, each with its flag where canDraw says the machine's fonts draw it:
// without a colour emoji face the flags would be boxes.
QList<LanguageMenuItem> languageMenuItems(const std::function<bool(const QString&)>& canDraw);

// The symbol shown before a language's label, `side` pixels square: the flag drawn from its
// characters, the globe (for the system's language) in `ink` (the row's text colour), else nothing
// (kept as room, so every label starts at the same place).
QPixmap languageSymbol(const LanguageMenuItem& item, int side, const QColor& ink, const QFont& font,
                       qreal devicePixelRatio);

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
        std::function<void(const QString&, NoticeKind)> showNotice;
    };

    explicit SettingsGeneralPage(Services services, QWidget* parent = nullptr);

    QComboBox* languagePicker() const { return language_; }
    SettingsSwitch* connectionSwitch() const { return connect_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildSearchIndex();
    // The symbols of the language items, drawn for the picker's font and palette: the globe in the
    // text colour of a row, and of a highlighted one.
    void drawLanguageSymbols();
    // 240 wide, or as wide as the longest language's name needs beside its symbol in the present
    // font ("Português (Brasil)").
    void fitLanguagePicker();

    Services services_;
    QComboBox* language_;
    SettingsSwitch* connect_;
};

} // namespace kestrune
