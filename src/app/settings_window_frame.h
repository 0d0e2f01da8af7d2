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
    // asks (at least 500), so a page that fits on the screen is seen whole, at every text size.
    // Once placed, the window keeps its top left (the page buttons stay under the pointer) and grows
    // or shrinks at its bottom, down to the screen's bottom at most: a longer page scrolls.
    void fitContentWidth();

    // Where a window whose frame's top left is at `topLeft` goes when its page asks for `wanted`
    // height: the same top left, as tall as wanted but no lower than the available area's bottom;
    // moved up only as far as the least height needs, and to the top when not even that fits.
    // `frame` is what the window manager's frame adds; the result is the frame's top left with the
    // content's size.
    static QRect fittedGeometry(const QRect& available, const QSize& frame, QPoint topLeft, int width,
                                int wanted, int minimum);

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
