#pragma once

#include "app/menu_commands.h"

#include <QHash>
#include <QObject>
#include <functional>

class QAction;
class QMenuBar;
class QWidget;

namespace kestrune {

// The menu bar's actions, built once from the command table. refresh() recomputes titles and
// enabling from a state; a triggered action reports its command and does nothing else.
//
// The application's own commands reach their actions from each of its other windows too, as users
// of desktop programs expect: Quit from every one, Settings from those that block no window (a
// sheet holds the main window, so the settings it opens could not be used), and Ctrl+W closes the
// window that has the keyboard, never the main window. An alert or a chooser waiting for its answer
// (modal to the whole application) keeps its keys. A key a focused field takes stays the field's.
class MainMenu : public QObject {
    Q_OBJECT
public:
    explicit MainMenu(QMenuBar* menuBar, QObject* parent = nullptr);

    void refresh(const MenuCommandState& state);
    QAction* action(MenuCommand command) const { return actions_.value(command); }
    const MenuCommandState& state() const { return state_; }

signals:
    void triggered(MenuCommand command);
    // The platform's own quit command.
    void quitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Gives a window shown beside the main one the application's commands it takes.
    void reach(QWidget& window);

    QWidget* mainWindow_;
    QAction* quit_ = nullptr;
    QHash<MenuCommand, QAction*> actions_;
    MenuCommandState state_;
};

} // namespace kestrune
