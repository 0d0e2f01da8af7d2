#include "app/main_menu.h"

#include "base/localization.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace kestrune {

MainMenu::MainMenu(QMenuBar* menuBar, QObject* parent)
    : QObject(parent) {
    QHash<MenuPlacement, QMenu*> menus;
    for (const MenuPlacement placement : {MenuPlacement::file, MenuPlacement::edit, MenuPlacement::device,
                                          MenuPlacement::view, MenuPlacement::help}) {
        QMenu* menu = menuBar->addMenu(MenuCommands::menuTitle(placement));
        menu->setObjectName(QStringLiteral("menu.%1").arg(int(placement)));
        menus.insert(placement, menu);
    }
    for (const MenuCommandEntry& entry : MenuCommands::table()) {
        QMenu* menu = menus.value(entry.placement);
        if (entry.separatorBefore)
            menu->addSeparator();
        QAction* action = menu->addAction(MenuCommands::title(entry.command, state_));
        action->setObjectName(QStringLiteral("command.") + MenuCommands::identifier(entry.command));
        action->setShortcuts(MenuCommands::shortcuts(entry.command));
        connect(action, &QAction::triggered, this,
                [this, command = entry.command] { emit triggered(command); });
        actions_.insert(entry.command, action);
    }
    // Linux programs end the File menu with Quit; the Mac has it in the application menu.
    QMenu* file = menus.value(MenuPlacement::file);
    file->addSeparator();
    QAction* quit = file->addAction(localized("Quit"));
    quit->setObjectName(QStringLiteral("command.quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, &MainMenu::quitRequested);
    refresh(state_);
}

void MainMenu::refresh(const MenuCommandState& state) {
    state_ = state;
    for (auto it = actions_.cbegin(); it != actions_.cend(); ++it) {
        it.value()->setText(MenuCommands::title(it.key(), state));
        it.value()->setEnabled(MenuCommands::isEnabled(it.key(), state));
    }
}

} // namespace kestrune
