#pragma once

#include "app/menu_commands.h"
#include "window/main_window_context.h"

#include <QObject>
#include <QPointer>

namespace kestrune {

class AppContainer;
class GameDetailSheetPresenter;
class MainWindowShell;
class SettingsWindowPresenter;

// Puts the application into its main window: the root content built from the container's
// services, the menu bar's commands run against them, and the menu's enabling kept in step with
// the model, the browser and the transfers. Main thread.
class MainWindowAssembly : public QObject {
    Q_OBJECT
public:
    MainWindowAssembly(AppContainer& container, MainWindowShell& shell, QObject* parent = nullptr);

    // Everything the root view reads and calls, from the container's services.
    static MainWindowContext context(AppContainer& container);
    // What the menu's enabling reads, from the container's services as they are now.
    static MenuCommandState menuState(const AppContainer& container);
    // The commands whose features this build has; the others stay out of the menu bar.
    static bool isAvailable(MenuCommand command);

    void run(MenuCommand command);
    // The settings window's presenter: one window at a time.
    SettingsWindowPresenter& settingsWindow() const { return *settings_; }
    // Shows a game's detail sheet over the window (the library screen's cards open it).
    GameDetailSheetPresenter* gameDetails() const { return gameDetails_; }

private:
    void scheduleMenuRefresh();
    void refreshMenu();

    AppContainer& container_;
    QPointer<MainWindowShell> shell_;
    SettingsWindowPresenter* settings_;
    bool refreshScheduled_ = false;
    GameDetailSheetPresenter* gameDetails_ = nullptr;
};

} // namespace kestrune
