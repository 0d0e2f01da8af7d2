#include "app/settings_window_frame.h"

#include "base/localization.h"
#include "settings/settings_view.h"
#include "ui/desktop_keys.h"
#include "ui/environment_content.h"
#include "ui/keyboard_place.h"
#include "ui/sheet_room.h"
#include "ui/view_environment.h"

#include <QHideEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrune {

SettingsWindowFrame::SettingsWindowFrame(ViewEnvironment* environment, ContentFactory content,
                                         QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(localized("Settings"));
    setFixedWidth(fixedWindowWidth);
    setMinimumHeight(minimumWindowHeight);
    setMaximumHeight(QWIDGETSIZE_MAX);
    resize(fixedWindowWidth, 560);
    if (environment)
        environment->attach(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Connected before the content is: where the keyboard is, taken while the old content is
    // still whole, goes to the same control of the new one (the picker the user just changed).
    if (environment)
        connect(environment, &ViewEnvironment::contentRebuildNeeded, this, [this] {
            const QWidget* focus = focusWidget();
            keyboardPlace_ = focus && content_ && content_->isAncestorOf(focus)
                                 ? KeyboardPlace::of(*content_, *focus)
                                 : KeyboardPlace();
        });
    content_ = new EnvironmentContent(environment, std::move(content));
    layout->addWidget(content_);
    fitContentWidth();
    connect(content_, &EnvironmentContent::rebuilt, this, &SettingsWindowFrame::fitContentWidth);
    connect(content_, &EnvironmentContent::rebuilt, this, [this] {
        if (keyboardPlace_.isEmpty())
            return;
        QWidget* target = keyboardPlace_.in(*content_);
        keyboardPlace_ = {};
        // Never nowhere: a control the new content lacks leaves the keyboard on the window's first.
        if (!target || !target->isVisible() || !target->isEnabled())
            target = DesktopKeys::focusTarget(*this);
        if (target)
            DesktopKeys::showFocus(*target);
    });
    keepOnScreenWhenResized(*this);
}

void SettingsWindowFrame::keyPressEvent(QKeyEvent* event) {
    // Reaches here only when no control inside took the key (an open pop-up takes its Escape).
    if (event->matches(QKeySequence::Cancel) || event->matches(QKeySequence::Close)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsWindowFrame::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimised by the window manager it is still open.
    if (!event->spontaneous())
        emit hidden();
}

void SettingsWindowFrame::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        fitContentWidth();
}

QRect SettingsWindowFrame::fittedGeometry(const QRect& available, const QSize& frame, QPoint topLeft,
                                          int width, int wanted, int minimum) {
    const int height = std::clamp(wanted, minimum, std::max(minimum, available.height() - frame.height()));
    const int below = available.bottom() + 1 - topLeft.y() - frame.height();
    if (height <= below)
        return {topLeft, QSize(width, height)};
    // Down to the screen's bottom; the page scrolls.
    if (minimum <= below)
        return {topLeft, QSize(width, below)};
    // Not even the least height fits below: up as far as that needs.
    topLeft.setY(std::max(available.top(), available.bottom() + 1 - frame.height() - minimum));
    return {topLeft, QSize(width, minimum)};
}

void SettingsWindowFrame::fitContentWidth() {
    const QWidget* shown = content();
    setFixedWidth(std::max(fixedWindowWidth, shown ? shown->minimumSizeHint().width() : 0));
    const auto* view = qobject_cast<const SettingsView*>(shown);
    if (!view)
        return;
    const int wanted = std::max(minimumWindowHeight, view->wholePageHeight(width()));
    const QScreen* placed = screen();
    if (!placed) {
        resize(width(), wanted);
        return;
    }
    // The frame the window manager adds is not known before the window is shown: room is kept.
    const QRect available = placed->availableGeometry();
    // Not placed yet: as tall as the screen allows; the window is placed around that size.
    const QPoint topLeft = isVisible() ? pos() : available.topLeft();
    const QRect fitted =
        fittedGeometry(available, frameAround(*this), topLeft, width(), wanted, minimumWindowHeight);
    resize(fitted.size());
    if (isVisible() && fitted.topLeft() != pos())
        move(fitted.topLeft());
    fitOnScreen(*this);
}

void SettingsWindowFrame::centreOver(const QWidget& owner) {
    const QRect over = owner.window()->frameGeometry();
    // Placed by its frame, which the window manager adds: known once shown, else the room kept
    // for it when the height was fitted.
    const QSize frame = frameAround(*this);
    QRect placed(QPoint(0, 0), size() + frame);
    placed.moveCenter(over.center());
    if (const QScreen* screen = owner.window()->screen()) {
        const QRect available = screen->availableGeometry();
        placed.moveLeft(std::clamp(placed.left(), available.left(),
                                   std::max(available.left(), available.right() - placed.width() + 1)));
        placed.moveTop(std::clamp(placed.top(), available.top(),
                                  std::max(available.top(), available.bottom() - placed.height() + 1)));
    }
    move(placed.topLeft());
}

QWidget* SettingsWindowFrame::content() const {
    return content_->content();
}

} // namespace kestrune
