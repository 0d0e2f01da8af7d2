#pragma once

#include "app/menu_commands.h"

#include <QHash>
#include <QObject>
#include <functional>

class QAction;
class QMenuBar;

namespace kestrune {

// The menu bar's actions, built once from the command table. refresh() recomputes titles and
// enabling from a state; a triggered action reports its command and does nothing else.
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

private:
    QHash<MenuCommand, QAction*> actions_;
    MenuCommandState state_;
};

} // namespace kestrune
