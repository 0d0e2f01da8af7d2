#pragma once

#include <QObject>

class QMenu;
class QMenuBar;

namespace kestrune {

// Where the keyboard goes when Escape closes a menu of the menu bar. Qt always leaves it on the
// bar then, with the menu's title current (the application's style highlights it), so the next
// Return opens the menu again. That is right for a menu opened by keys (F10, a mnemonic): the user
// walks the bar, and a second Escape or a click anywhere else in the window gives the keyboard back
// to the control that had it. A menu opened by a click closes with Escape back to that control (the
// files) at once, as in GNOME and KDE programs, and the window's keys act at once.
class MenuBarKeyboard : public QObject {
    Q_OBJECT
public:
    // Watches `bar` and its menus, the ones added later too; lives as long as the bar.
    explicit MenuBarKeyboard(QMenuBar& bar);

    // The menu about to open is opened by keys (F10): Escape leaves the keyboard on the bar.
    void openingByKeys();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QMenu* menu);
    // A press of the mouse somewhere in the window while the bar holds the keyboard.
    void pressedElsewhere(QWidget& pressed);

    QMenuBar& bar_;
    // The menus shown now were opened by a click on the bar (hovering on to the next title keeps
    // that); keys given to the bar itself open them by keys.
    bool openedByMouse_ = false;
};

} // namespace kestrune
