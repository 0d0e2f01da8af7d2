#pragma once

#include "ui/keyboard_place.h"

#include <QWidget>
#include <functional>

namespace kestrune {

class EnvironmentContent;
class ViewEnvironment;

// The settings window's frame: 680 wide at every height (wider only where the content's minimum
// width asks for it: long page names at large text), at least 500 tall; the content is built again
// on a text-size or language change. Escape and Ctrl+W close it, as any secondary window.
class SettingsWindowFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedWindowWidth = 680;
    static constexpr int minimumWindowHeight = 500;
    using ContentFactory = std::function<QWidget*()>;

    SettingsWindowFrame(ViewEnvironment* environment, ContentFactory content, QWidget* parent = nullptr);

    QWidget* content() const;
    // Places the window centred over `owner`, kept on the owner's screen.
    void centreOver(const QWidget& owner);
    // 680 wide, or as wide as the content's minimum width when that is more; as tall as the page
    // asks (at least 500, at most what the screen has room for), so a page that fits on the
    // screen is seen whole, at every text size.
    void fitContentWidth();

signals:
    // Put away: closed, or hidden with the window it belongs to.
    void hidden();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Fitted again once framed and activated: the frame the height kept room for is known then.
    void changeEvent(QEvent* event) override;

private:
    EnvironmentContent* content_ = nullptr;
    // Where the keyboard was when the content began to be built again.
    KeyboardPlace keyboardPlace_;
};

} // namespace kestrune
