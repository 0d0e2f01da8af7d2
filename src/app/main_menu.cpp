#include "app/main_menu.h"

#include "base/localization.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>

namespace kestrune {

namespace {

const char closeWindowName[] = "closeWindow";

// A window of its own that the user works in: not a menu (which holds these very actions), a
// tooltip or a splash.
bool isWorkingWindow(const QWidget& window) {
    const Qt::WindowType type = window.windowType();
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet;
}

void offer(QWidget& window, QAction* action, bool offered) {
    if (!action)
        return;
    const bool added = window.actions().contains(action);
    if (offered && !added)
        window.addAction(action);
    else if (!offered && added)
        window.removeAction(action);
}

} // namespace

MainMenu::MainMenu(QMenuBar* menuBar, QObject* parent)
    : QObject(parent)
    , mainWindow_(menuBar->window()) {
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
    quit_ = quit;
    refresh(state_);
    // The windows open now (Settings, where the language that rebuilds the menu was chosen), and
    // every one shown later.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible())
            reach(*window);
    qApp->installEventFilter(this);
}

bool MainMenu::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow())
            reach(*widget);
    }
    return QObject::eventFilter(watched, event);
}

void MainMenu::reach(QWidget& window) {
    // The main window has them in its menu bar.
    if (&window == mainWindow_ || !isWorkingWindow(window))
        return;
    // An alert or a chooser holding the whole application waits for its answer: its caller goes on
    // with it.
    const bool offered = window.windowModality() != Qt::ApplicationModal;
    offer(window, quit_, offered);
    // A window that blocks another (a sheet) would hold the settings it opened too.
    offer(window, actions_.value(MenuCommand::settings), offered && window.windowModality() == Qt::NonModal);
    if (!offered || window.findChild<QAction*>(QLatin1String(closeWindowName), Qt::FindDirectChildrenOnly))
        return;
    // As the window manager's close button: a sheet is dismissed, Settings put away.
    auto* close = new QAction(&window);
    close->setObjectName(QLatin1String(closeWindowName));
    close->setShortcuts(QKeySequence::Close);
    connect(close, &QAction::triggered, &window, &QWidget::close);
    window.addAction(close);
}

void MainMenu::refresh(const MenuCommandState& state) {
    state_ = state;
    for (auto it = actions_.cbegin(); it != actions_.cend(); ++it) {
        it.value()->setText(MenuCommands::title(it.key(), state));
        it.value()->setEnabled(MenuCommands::isEnabled(it.key(), state));
    }
}

} // namespace kestrune
