#include "app/main_window_shell.h"

#include "app/main_menu.h"
#include "app/shortcut_help_sheet.h"
#include "ui/environment_content.h"
#include "ui/launcher_progress.h"
#include "ui/view_environment.h"

#include <QMenuBar>
#include <QShowEvent>

namespace kestrune {

MainWindowShell::MainWindowShell(ViewEnvironment* environment, ContentFactory rootContent, QWidget* parent)
    : QMainWindow(parent)
    , environment_(environment) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Kestrune"));
    setMinimumSize(minimumWindowSize);
    resize(1100, 720);
    if (environment_)
        environment_->attach(this);
    content_ = new EnvironmentContent(environment_, std::move(rootContent), this);
    setCentralWidget(content_);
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
    menu_->refresh(state);
    connect(menu_, &MainMenu::triggered, this, [this](MenuCommand command) {
        if (command == MenuCommand::keyboardShortcuts)
            setShortcutHelpPresented(true);
        else
            emit commandTriggered(command);
    });
    connect(menu_, &MainMenu::quitRequested, this, &QMainWindow::close);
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

void MainWindowShell::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        emit contentAppeared();
}

} // namespace kestrune
