#include "ui/desktop_keys.h"

#include "ui/button_styles.h"
#include "ui/mtp_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QList>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>

namespace kestrune::DesktopKeys {

namespace {

constexpr char ownFocusMark[] = "kestrune.drawsOwnFocusMark";
constexpr char markName[] = "focusMark";

// The ring over a focused button, a child of the button that follows its size and lets the mouse
// through.
class FocusMark final : public QWidget {
public:
    explicit FocusMark(QWidget* target)
        : QWidget(target) {
        setObjectName(QString::fromLatin1(markName));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        target->installEventFilter(this);
        setGeometry(target->rect());
        show();
        raise();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(MTPTheme::link().resolved(this), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), MTPTheme::innerRadius - 2,
                                MTPTheme::innerRadius - 2);
    }
};

bool isReturn(const QKeyEvent& event) {
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) && modifiers == Qt::NoModifier;
}

class DesktopKeyFilter final : public QObject {
public:
    explicit DesktopKeyFilter(QObject* parent)
        : QObject(parent) {
        setObjectName(QStringLiteral("desktopKeys"));
        connect(qApp, &QApplication::focusChanged, this, [this] { refreshMark(); });
    }

    // The ring goes with the focus, and shows only where the keyboard moved it.
    void refreshMark() {
        QWidget* focus = QApplication::focusWidget();
        const bool wanted =
            focus && needsFocusMark(*focus) && focus->window()->testAttribute(Qt::WA_KeyboardFocusChange);
        if (mark_ && (!wanted || mark_->parentWidget() != focus))
            delete mark_.data();
        if (wanted && !mark_)
            mark_ = new FocusMark(focus);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
            return pressReturn(watched, static_cast<QKeyEvent&>(*event));
        case QEvent::Show:
            if (!event->spontaneous())
                remember(watched);
            break;
        case QEvent::Hide:
            if (!event->spontaneous())
                giveBack(watched);
            break;
        default:
            break;
        }
        return false;
    }

private:
    struct Opened {
        QPointer<QDialog> dialog;
        QPointer<QWidget> focus;
    };

    static bool pressReturn(QObject* watched, const QKeyEvent& event) {
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || !button->hasFocus() || event.isAutoRepeat() || !isReturn(event) ||
            !returnPresses(*button))
            return false;
        // The button's own keyboard press and release, so it behaves exactly as with Space
        // (a checkable button toggles, a menu button opens its menu).
        const QPointer<QAbstractButton> alive(button);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(button, &press);
        // A menu button's menu ran during the press, and may have taken the button with it.
        if (alive) {
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
            QCoreApplication::sendEvent(button, &release);
        }
        return true;
    }

    void remember(QObject* watched) {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (!dialog || !dialog->isWindow())
            return;
        opened_.removeIf([dialog](const Opened& each) { return !each.dialog || each.dialog == dialog; });
        QWidget* focus = QApplication::focusWidget();
        if (focus && focus->window() != dialog)
            opened_.append({dialog, focus});
    }

    void giveBack(QObject* watched) {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (!dialog)
            return;
        QPointer<QWidget> focus;
        opened_.removeIf([dialog, &focus](const Opened& each) {
            if (each.dialog != dialog)
                return !each.dialog;
            focus = each.focus;
            return true;
        });
        if (!focus)
            return;
        // After the window system has handed the keyboard back to the window below.
        QTimer::singleShot(0, focus, [focus] {
            if (!focus || !focus->isVisible() || !focus->isEnabled())
                return;
            // Not past another dialog that opened meanwhile (the next alert, say).
            const QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal != focus->window())
                return;
            // A window manager that gave the keyboard to no window (the pointer over the desktop,
            // say) is asked for the window below, so the keys go on where they were.
            if (!QApplication::activeWindow())
                focus->window()->activateWindow();
            showFocus(*focus);
        });
    }

    QList<Opened> opened_;
    QPointer<FocusMark> mark_;
};

QPointer<DesktopKeyFilter>& installed() {
    static QPointer<DesktopKeyFilter> filter;
    return filter;
}

} // namespace

void install() {
    if (installed() || !qApp)
        return;
    installed() = new DesktopKeyFilter(qApp);
    qApp->installEventFilter(installed());
}

bool returnPresses(const QAbstractButton& button) {
    if (!button.isEnabled())
        return false;
    // In a dialog, Qt's rules stand for its push buttons, check boxes and radio buttons: Return
    // presses the focused push button that may be the default one, or else the default button.
    const bool inDialog = qobject_cast<const QDialog*>(button.window()) != nullptr;
    if (inDialog && (qobject_cast<const QPushButton*>(&button) || qobject_cast<const QCheckBox*>(&button) ||
                     qobject_cast<const QRadioButton*>(&button)))
        return false;
    return true;
}

void showFocus(QWidget& widget) {
    // Fusion draws focus marks only in a window that has seen the keyboard move the focus.
    widget.window()->setAttribute(Qt::WA_KeyboardFocusChange);
    widget.setFocus(Qt::OtherFocusReason);
    widget.update();
    if (installed())
        installed()->refreshMark();
}

void setDrawsOwnFocusMark(QWidget& widget) {
    widget.setProperty(ownFocusMark, true);
}

bool needsFocusMark(const QWidget& widget) {
    // Qt's own buttons are drawn by the style, with its focus mark; the animated buttons of the
    // interface kit draw their ring.
    if (!qobject_cast<const QAbstractButton*>(&widget) || qobject_cast<const QPushButton*>(&widget) ||
        qobject_cast<const QToolButton*>(&widget) || qobject_cast<const QCheckBox*>(&widget) ||
        qobject_cast<const QRadioButton*>(&widget) || qobject_cast<const AnimatedPressButton*>(&widget))
        return false;
    return !widget.property(ownFocusMark).toBool();
}

QWidget* focusMark(const QWidget& widget) {
    return widget.findChild<QWidget*>(QString::fromLatin1(markName), Qt::FindDirectChildrenOnly);
}

} // namespace kestrune::DesktopKeys
