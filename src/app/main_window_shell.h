#pragma once

#include "app/menu_commands.h"

#include <QMainWindow>
#include <QPointer>
#include <functional>

namespace kestrune {

class EnvironmentContent;
class MainMenu;
class ShortcutHelpSheet;
class ViewEnvironment;

// The main window's frame: titled "Kestrune", never smaller than 920 x 600, the menu bar of the
// command table, the root content (built again on a text-size or language change) and the
// shortcut help sheet. What the commands do is the owner's: the window reports them.
class MainWindowShell : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize minimumWindowSize{920, 600};
    using ContentFactory = std::function<QWidget*()>;

    MainWindowShell(ViewEnvironment* environment, ContentFactory rootContent, QWidget* parent = nullptr);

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

signals:
    // Every command but "Keyboard Shortcuts", which the window handles itself.
    void commandTriggered(MenuCommand command);
    // The content appeared (first show, and every show after a hide): start the run-time.
    void contentAppeared();
    void shortcutHelpPresentedChanged(bool presented);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildMenu();

    ViewEnvironment* environment_;
    EnvironmentContent* content_ = nullptr;
    MainMenu* menu_ = nullptr;
    QPointer<ShortcutHelpSheet> helpSheet_;
};

} // namespace kestrune
