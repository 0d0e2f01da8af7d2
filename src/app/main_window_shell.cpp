#include "app/main_window_shell.h"

#include "app/main_menu.h"
#include "app/menu_bar_keyboard.h"
#include "app/shortcut_help_sheet.h"
#include "ui/desktop_keys.h"
#include "ui/double_click_guard.h"
#include "ui/environment_content.h"
#include "ui/launcher_progress.h"
#include "ui/view_environment.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShowEvent>

namespace kestrune {

namespace MainWindowPlacement {

QRect restored(const QRect& remembered, const QRect& available, QSize minimum, QSize defaultSize) {
    if (available.isEmpty())
        return remembered.isValid() ? remembered : QRect(QPoint(), defaultSize);
    QRect placed = remembered;
    if (!remembered.isValid()) {
        placed.setSize(defaultSize.boundedTo(available.size()));
        placed.moveCenter(available.center());
    }
    placed.setSize(placed.size().boundedTo(available.size()).expandedTo(minimum));
    // All of it on the screen; a window larger than the screen keeps its top-left corner there.
    const int x = std::max(available.left(), std::min(placed.x(), available.right() + 1 - placed.width()));
    const int y = std::max(available.top(), std::min(placed.y(), available.bottom() + 1 - placed.height()));
    return {QPoint(x, y), placed.size()};
}

} // namespace MainWindowPlacement

MainWindowShell::MainWindowShell(ViewEnvironment* environment, ContentFactory rootContent, QWidget* parent)
    : QMainWindow(parent)
    , environment_(environment) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Kestrune"));
    setMinimumSize(minimumWindowSize);
    resize(defaultWindowSize);
    restorePlacement();
    if (environment_)
        environment_->attach(this);
    content_ = new EnvironmentContent(environment_, std::move(rootContent), this);
    setCentralWidget(content_);
    DesktopKeys::install();
    DoubleClickGuard::install();
    // F10 opens the menu bar's first menu, as on every Linux desktop.
    auto* openMenuBar = new QAction(this);
    openMenuBar->setObjectName(QStringLiteral("openMenuBar"));
    openMenuBar->setShortcut(QKeySequence(Qt::Key_F10));
    openMenuBar->setShortcutContext(Qt::WindowShortcut);
    addAction(openMenuBar);
    connect(openMenuBar, &QAction::triggered, this, &MainWindowShell::openFirstMenu);
    buildMenu();
    // Menu titles are texts like any other: a new language relabels them.
    if (environment_)
        connect(environment_, &ViewEnvironment::contentRebuildNeeded, this, &MainWindowShell::buildMenu);
}

void MainWindowShell::buildMenu() {
    const MenuCommandState state = menu_ ? menu_->state() : MenuCommandState{};
    if (menu_)
        menu_->deleteLater();
    auto* bar = new QMenuBar(this);
    bar->setObjectName(QStringLiteral("mainMenuBar"));
    setMenuBar(bar);
    menu_ = new MainMenu(bar, this);
    menuKeyboard_ = new MenuBarKeyboard(*bar);
    menu_->refresh(state);
    connect(menu_, &MainMenu::triggered, this, [this](MenuCommand command) {
        if (command == MenuCommand::keyboardShortcuts)
            setShortcutHelpPresented(true);
        else
            emit commandTriggered(command);
    });
    connect(menu_, &MainMenu::quitRequested, this, &QMainWindow::close);
}

void MainWindowShell::openFirstMenu() {
    QMenuBar* bar = menuBar();
    const QList<QAction*> menus = bar->actions();
    const auto first = std::find_if(menus.begin(), menus.end(),
                                    [](const QAction* menu) { return menu->isVisible() && menu->menu(); });
    if (first == menus.end())
        return;
    menuKeyboard_->openingByKeys();
    bar->setActiveAction(*first);
    // Its first command highlighted, as when the menu opens with its mnemonic.
    QMenu* menu = (*first)->menu();
    for (QAction* command : menu->actions())
        if (command->isVisible() && command->isEnabled() && !command->isSeparator()) {
            menu->setActiveAction(command);
            break;
        }
}

QWidget* MainWindowShell::rootContent() const {
    return content_->content();
}

void MainWindowShell::setMenuState(const MenuCommandState& state) {
    menu_->refresh(state);
}

void MainWindowShell::setShortcutHelpPresented(bool presented) {
    if (presented == isShortcutHelpPresented())
        return;
    if (!presented) {
        ShortcutHelpSheet* sheet = helpSheet_;
        helpSheet_ = nullptr;
        sheet->hide();
        sheet->deleteLater();
        emit shortcutHelpPresentedChanged(false);
        return;
    }
    helpSheet_ = new ShortcutHelpSheet(environment_, this);
    helpSheet_->setWindowModality(Qt::WindowModal);
    connect(helpSheet_, &QDialog::finished, this, [this] { setShortcutHelpPresented(false); });
    helpSheet_->open();
    emit shortcutHelpPresentedChanged(true);
}

void MainWindowShell::setTitleTail(const QString& tail) {
    setWindowTitle(LauncherProgress::titleWithTail(QStringLiteral("Kestrune"), tail));
}

void MainWindowShell::restorePlacement() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect remembered = Setting<QRect>(MainWindowSettingKeys::geometry, placementStore_).get();
    // The size is the window's inside; the window manager's title bar and borders come on top and
    // are not known before the window is shown: keep room for them, so the window's bottom (the
    // sidebar's action bar) is on the screen of a small display too.
    const QRect available = screen->availableGeometry().adjusted(0, 0, 0, -decorationAllowance);
    const QRect placed =
        MainWindowPlacement::restored(remembered, available, minimumWindowSize, defaultWindowSize);
    resize(placed.size());
    move(placed.topLeft());
    placed_ = true;
}

void MainWindowShell::rememberPlacement() {
    if (!placed_ || isMaximized() || isMinimized() || isFullScreen())
        return;
    Setting<QRect>(MainWindowSettingKeys::geometry, placementStore_).set(QRect(pos(), size()));
}

void MainWindowShell::setPlacementStore(std::shared_ptr<SettingsStore> store) {
    placementStore_ = std::move(store);
    if (!isVisible())
        restorePlacement();
}

void MainWindowShell::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    rememberPlacement();
}

void MainWindowShell::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    rememberPlacement();
}

void MainWindowShell::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        emit contentAppeared();
}

} // namespace kestrune
