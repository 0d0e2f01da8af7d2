#include "app/menu_bar_keyboard.h"

#include "ui/desktop_keys.h"

#include <QAction>
#include <QActionEvent>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>

namespace kestrune {

MenuBarKeyboard::MenuBarKeyboard(QMenuBar& bar)
    : QObject(&bar)
    , bar_(bar) {
    setObjectName(QStringLiteral("menuBarKeyboard"));
    bar_.installEventFilter(this);
    for (QAction* action : bar_.actions())
        watch(action->menu());
    DesktopKeys::watchMousePresses(*this, [this](QWidget& pressed) { pressedElsewhere(pressed); });
}

void MenuBarKeyboard::pressedElsewhere(QWidget& pressed) {
    // Only while the bar holds the keyboard with no menu open (a press outside an open menu is
    // the menu's own to handle), and not for the bar's own titles.
    if (!bar_.hasFocus() || QApplication::activePopupWidget() || &pressed == &bar_ ||
        bar_.isAncestorOf(&pressed) || pressed.window() != bar_.window())
        return;
    // As a second Escape does: the bar lets go and the keyboard goes back to the control that had
    // it, before the press acts (a control that takes the keyboard by a click takes it from there).
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&bar_, &escape);
}

void MenuBarKeyboard::openingByKeys() {
    openedByMouse_ = false;
}

void MenuBarKeyboard::watch(QMenu* menu) {
    if (!menu)
        return;
    // Once only, however often its action is added.
    menu->removeEventFilter(this);
    menu->installEventFilter(this);
}

bool MenuBarKeyboard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &bar_) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            openedByMouse_ = true;
            break;
        // Alt with a title's letter, or a key given to the bar while it has the keyboard.
        case QEvent::Shortcut:
        case QEvent::KeyPress:
            openedByMouse_ = false;
            break;
        case QEvent::ActionAdded:
            watch(static_cast<QActionEvent*>(event)->action()->menu());
            break;
        default:
            break;
        }
        return false;
    }
    auto* menu = qobject_cast<QMenu*>(watched);
    if (!menu || !openedByMouse_ || event->type() != QEvent::KeyPress ||
        !bar_.actions().contains(menu->menuAction()))
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    // Closed as a click outside would close it: the bar lets go, and the keyboard goes back to
    // the control of the window that had it before the menu opened.
    menu->close();
    return true;
}

} // namespace kestrune
