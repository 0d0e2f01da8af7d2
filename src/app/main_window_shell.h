#pragma once

#include "app/menu_commands.h"
#include "base/settings_store.h"

#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <functional>

namespace kestrune {

namespace MainWindowSettingKeys {
// The window's frame when it was last moved or resized (not while maximised). Kept by the launch
// mode: a demo or test launch never moves the user's own window.
inline const SettingKey<QRect> geometry{"mainWindow.geometry", SettingsScope::launch, QRect()};
} // namespace MainWindowSettingKeys

namespace MainWindowPlacement {
// Where a remembered frame goes on the screen of today: its size within the available area and at
// least the minimum, moved so that all of it shows. Nothing remembered: the default size, centred.
QRect restored(const QRect& remembered, const QRect& available, QSize minimum, QSize defaultSize);
} // namespace MainWindowPlacement

class EnvironmentContent;
class MainMenu;
class MenuBarKeyboard;
class ShortcutHelpSheet;
class ViewEnvironment;

// The main window's frame: titled "Kestrune", never smaller than 920 x 600, the menu bar of the
// command table, the root content (built again on a text-size or language change) and the
// shortcut help sheet. What the commands do is the owner's: the window reports them.
class MainWindowShell : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize minimumWindowSize{920, 600};
    static constexpr QSize defaultWindowSize{1100, 720};
    // Room kept below the window for the decorations a window manager adds above and around it.
    static constexpr int decorationAllowance = 40;
    using ContentFactory = std::function<QWidget*()>;

    MainWindowShell(ViewEnvironment* environment, ContentFactory rootContent, QWidget* parent = nullptr);

    // Where the frame is remembered: the launch mode's store (the standard one until this is
    // called). Before the first show, the window is placed again from there.
    void setPlacementStore(std::shared_ptr<SettingsStore> store);

    MainMenu* mainMenu() const { return menu_; }
    QWidget* rootContent() const;
    void setMenuState(const MenuCommandState& state);

    // The help sheet's presentation belongs to the window, not to the sheet: a rebuilt sheet
    // content stays presented.
    bool isShortcutHelpPresented() const { return helpSheet_ != nullptr; }
    void setShortcutHelpPresented(bool presented);
    ShortcutHelpSheet* shortcutHelpSheet() const { return helpSheet_; }

    // The launcher's rate and time texts, shown after the title while a transfer runs.
    void setTitleTail(const QString& tail);
    // Opens the menu bar's first menu with its first command highlighted (F10).
    void openFirstMenu();

signals:
    // Every command but "Keyboard Shortcuts", which the window handles itself.
    void commandTriggered(MenuCommand command);
    // The content appeared (first show, and every show after a hide): start the run-time.
    void contentAppeared();
    void shortcutHelpPresentedChanged(bool presented);

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildMenu();
    void restorePlacement();
    void rememberPlacement();

    ViewEnvironment* environment_;
    std::shared_ptr<SettingsStore> placementStore_;
    EnvironmentContent* content_ = nullptr;
    MainMenu* menu_ = nullptr;
    // The bar's keyboard after Escape; belongs to the bar.
    MenuBarKeyboard* menuKeyboard_ = nullptr;
    QPointer<ShortcutHelpSheet> helpSheet_;
    // Until the window is placed, moves and resizes are its own set-up, not the user's.
    bool placed_ = false;
};

} // namespace kestrune
