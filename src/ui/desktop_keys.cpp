#include "ui/desktop_keys.h"

#include "ui/button_styles.h"
#include "ui/mtp_theme.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHash>
#include <QKeyEvent>
#include <QList>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

namespace kestrune::DesktopKeys {

namespace {

constexpr char ownFocusMark[] = "kestrune.drawsOwnFocusMark";
constexpr char wantsFocusRing[] = "kestrune.showsFocusRing";
constexpr char markName[] = "focusMark";
constexpr char keptOff[] = "kestrune.keyboardKeptOff";
// On a control kept off: the user moved the keyboard there (Tab, a click, a shortcut), rather than
// its window putting it there for want of another control.
constexpr char reachedByUser[] = "kestrune.keyboardReachedByUser";
constexpr char tabOnly[] = "kestrune.keyboardByTabOnly";
constexpr char unfolderName[] = "unfolder";

// What opens a folding panel, kept with the panel.
class Unfolder final : public QObject {
public:
    Unfolder(QWidget* panel, std::function<void()> unfold)
        : QObject(panel)
        , unfold_(std::move(unfold)) {
        setObjectName(QString::fromLatin1(unfolderName));
    }
    void unfold() const {
        if (unfold_)
            unfold_();
    }

private:
    std::function<void()> unfold_;
};

Unfolder* unfolderOf(const QWidget& panel) {
    return panel.findChild<Unfolder*>(QString::fromLatin1(unfolderName), Qt::FindDirectChildrenOnly);
}

// The policy `widget` gets: where its area takes the keyboard by Tab only, a click takes no part.
Qt::FocusPolicy policyIn(const QWidget& widget, Qt::FocusPolicy policy) {
    if (!(policy & Qt::ClickFocus) || !takesKeyboardByTabOnly(widget))
        return policy;
    return (policy & Qt::TabFocus) ? Qt::TabFocus : Qt::NoFocus;
}

void keepClicksOff(QWidget& widget) {
    const Qt::FocusPolicy policy = policyIn(widget, widget.focusPolicy());
    if (policy != widget.focusPolicy())
        widget.setFocusPolicy(policy);
}

void keepClicksOffInside(QWidget& area) {
    keepClicksOff(area);
    for (QWidget* inside : area.findChildren<QWidget*>())
        if (!inside->isWindow())
            keepClicksOff(*inside);
}

// Follows the controls that join an area taking the keyboard by Tab only, whenever they come: a
// control is polished before it first shows, after its constructor chose its policy; one moved
// into the area (a panel's content) may bring its controls along.
class ClickKeeper final : public QObject {
public:
    explicit ClickKeeper(QObject* parent)
        : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Polish && type != QEvent::ParentChange)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->isWindow())
            return false;
        if (type == QEvent::Polish)
            keepClicksOff(*widget);
        else
            keepClicksOffInside(*widget);
        return false;
    }
};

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

bool isModifiedSpace(const QKeyEvent& event) {
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    return event.key() == Qt::Key_Space && modifiers != Qt::NoModifier;
}

bool isReturn(const QKeyEvent& event) {
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) && modifiers == Qt::NoModifier;
}

// Sees every mouse press of the application before the widget pressed does, and tells its owner.
class PressWatcher final : public QObject {
public:
    PressWatcher(QObject* owner, std::function<void(QWidget&)> pressed)
        : QObject(owner)
        , pressed_(std::move(pressed)) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress)
            if (auto* widget = qobject_cast<QWidget*>(watched))
                pressed_(*widget);
        return false;
    }

private:
    std::function<void(QWidget&)> pressed_;
};

class DesktopKeyFilter final : public QObject {
public:
    explicit DesktopKeyFilter(QObject* parent)
        : QObject(parent) {
        setObjectName(QStringLiteral("desktopKeys"));
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            refreshMark();
            if (!now)
                rescueLostFocus();
        });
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

    void keepWhereSent(QWidget& window) {
        opened_.removeIf(
            [&window](const Opened& each) { return each.focus && each.focus->window() == &window; });
        if (returning_.focus && returning_.focus->window() == &window)
            returning_ = {};
        // Gives back already on their way (their dialog has just closed) drop too.
        keptUntil_.insert(&window, givenBack_);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::ShortcutOverride:
            return keepSpaceForButton(watched, static_cast<QKeyEvent&>(*event));
        case QEvent::KeyPress:
            return pressReturn(watched, static_cast<QKeyEvent&>(*event)) ||
                   passOnModifiedSpace(watched, static_cast<QKeyEvent&>(*event));
        case QEvent::Show:
            if (!event->spontaneous()) {
                remember(watched);
                settleOnOpen(watched);
            }
            comeBack(watched);
            break;
        case QEvent::EnabledChange:
            comeBack(watched);
            break;
        case QEvent::Hide:
            if (!event->spontaneous())
                giveBack(watched);
            break;
        case QEvent::WindowActivate:
            activated(watched);
            passToModal(watched);
            break;
        case QEvent::FocusIn:
            noteHowReached(watched, static_cast<QFocusEvent&>(*event));
            movedByUser(watched, static_cast<QFocusEvent&>(*event));
            bringIntoView(watched, static_cast<QFocusEvent&>(*event));
            break;
        default:
            break;
        }
        return false;
    }

private:
    // A dialog shown, and the control of the window below that had the keyboard.
    struct Opened {
        QPointer<QWidget> dialog;
        QPointer<QWidget> focus;
    };
    // The keyboard on its way back to `focus` after a dialog closed: held by `holder` (an
    // ancestor) while `focus` is hidden or disabled, and given again when its window is activated
    // (the window manager may do that well after the dialog went).
    struct Returning {
        QPointer<QWidget> focus;
        QPointer<QWidget> holder;
    };

    // Space presses the focused button, even where the window binds the bare key to a command of
    // its own (Quick Look in the main window): the button claims the key before the shortcut is
    // looked up. The Space that Return is turned into below takes the same way.
    static bool keepSpaceForButton(QObject* watched, QKeyEvent& event) {
        const auto* button = qobject_cast<QAbstractButton*>(watched);
        const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
        if (!button || !button->hasFocus() || !button->isEnabled() || event.key() != Qt::Key_Space ||
            modifiers != Qt::NoModifier)
            return false;
        event.accept();
        return true;
    }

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

    // Qt presses a focused button by Space whatever the modifiers; GTK, and the desktops built on
    // it, by the bare key only. Shift+Space or Ctrl+Space (an input method's switch, say) must not
    // set off the close or delete button that happens to have the keyboard: the key goes on to the
    // button's parent, as a key the button does not take.
    static bool passOnModifiedSpace(QObject* watched, QKeyEvent& event) {
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || !isModifiedSpace(event))
            return false;
        if (QWidget* parent = button->isWindow() ? nullptr : button->parentWidget())
            QCoreApplication::sendEvent(parent, &event);
        return true;
    }

    static bool isDialog(const QObject* watched) {
        const auto* dialog = qobject_cast<const QDialog*>(watched);
        return dialog && dialog->isWindow();
    }

    // The control that has the keyboard below a dialog being shown: the application's focus
    // widget, or, when that is in no window the user can be back in (a menu, a dialog closing as
    // this one opens), the focus widget of the window the dialog belongs to.
    static QWidget* focusBelow(const QWidget& dialog) {
        QWidget* focus = QApplication::focusWidget();
        if (focus && focus->window() != &dialog && focus->window()->isVisible() &&
            focus->window()->windowType() != Qt::Popup && !qobject_cast<QMenuBar*>(focus))
            return focus;
        QWidget* below = dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr;
        return below && below->focusWidget() != below ? below->focusWidget() : nullptr;
    }

    void remember(QObject* watched) {
        if (!isDialog(watched))
            return;
        auto* dialog = static_cast<QWidget*>(watched);
        opened_.removeIf([dialog](const Opened& each) { return !each.dialog || each.dialog == dialog; });
        if (QWidget* focus = focusBelow(*dialog))
            opened_.append(Opened{dialog, focus});
    }

    // Matched by address: a dialog deleted while shown is hidden from the base destructor, where
    // it is no longer a QDialog.
    void giveBack(QObject* watched) {
        QPointer<QWidget> focus;
        opened_.removeIf([watched, &focus](const Opened& each) {
            if (static_cast<QObject*>(each.dialog.data()) != watched)
                return !each.dialog;
            focus = each.focus;
            return true;
        });
        if (!focus)
            return;
        const quint64 serial = ++givenBack_;
        // After the window system has handed the keyboard back to the window below.
        QTimer::singleShot(0, focus, [this, focus, serial] {
            if (!focus || keptUntil_.value(focus->window(), 0) >= serial)
                return;
            // Not past another dialog that opened meanwhile (the next alert, say): that one gives
            // the keyboard back here when it goes, unless it knows better.
            if (const QWidget* modal = QApplication::activeModalWidget(); modal && modal != focus->window()) {
                const auto mine = std::find_if(opened_.begin(), opened_.end(),
                                               [modal](const Opened& each) { return each.dialog == modal; });
                if (mine == opened_.end())
                    opened_.append(Opened{const_cast<QWidget*>(modal), focus});
                else if (!mine->focus || mine->focus->window() == modal ||
                         !mine->focus->window()->isVisible())
                    mine->focus = focus;
                return;
            }
            // A window manager that gave the keyboard to no window (the pointer over the desktop,
            // say) is asked for the window below, so the keys go on where they were.
            if (!QApplication::activeWindow())
                focus->window()->activateWindow();
            returning_ = {focus, nullptr};
            restore();
        });
    }

    // The keyboard goes to the control that had it, or, while that is hidden or disabled (a list
    // loading again), to its nearest shown ancestor, never to whatever the window's Tab order
    // starts with; the control gets it back as soon as it is shown and enabled.
    void restore() {
        QWidget* focus = returning_.focus;
        if (!focus) {
            returning_ = {};
            return;
        }
        if (focus->isVisible() && focus->isEnabled()) {
            returning_.holder = nullptr;
            showFocus(*focus);
            if (focus->isActiveWindow())
                returning_ = {};
            return;
        }
        QWidget* holder = focus->parentWidget();
        while (holder && !holder->isWindow() && !(holder->isVisible() && holder->isEnabled()))
            holder = holder->parentWidget();
        if (!holder || !holder->isVisible() || !holder->isEnabled())
            return;
        returning_.holder = holder;
        holder->window()->setAttribute(Qt::WA_KeyboardFocusChange);
        holder->setFocus(Qt::OtherFocusReason);
    }

    // The control came back (shown or enabled) while its ancestor still holds the keyboard for it.
    void comeBack(QObject* watched) {
        if (!returning_.holder || watched != returning_.focus)
            return;
        const QWidget* window = returning_.holder->window();
        const QWidget* now = window->isActiveWindow() ? QApplication::focusWidget() : window->focusWidget();
        if (now != returning_.holder)
            return;
        // Once its own show or enabling is over.
        QTimer::singleShot(0, this, [this] { restore(); });
    }

    // Activated late by the window manager: whatever Qt chose there, the keyboard goes back.
    void activated(QObject* watched) {
        if (returning_.focus && watched == returning_.focus->window())
            QTimer::singleShot(0, this, [this] { restore(); });
    }

    // Tab, a click or a shortcut in the window moves the keyboard on: nothing is given back then.
    static bool isUsersMove(Qt::FocusReason reason) {
        return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
               reason == Qt::MouseFocusReason || reason == Qt::ShortcutFocusReason;
    }

    // Return presses a control kept off only where the user put the keyboard on it: where its
    // window did (the only control there, a sheet's Cancel beside a disabled Import), Return is
    // left to the window, which may have nothing to do.
    static void noteHowReached(QObject* watched, const QFocusEvent& event) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && isKeptOff(*widget))
            widget->setProperty(reachedByUser, isUsersMove(event.reason()));
    }

    void movedByUser(QObject* watched, const QFocusEvent& event) {
        const Qt::FocusReason reason = event.reason();
        if (!returning_.focus || watched == returning_.focus.data() || watched == returning_.holder.data())
            return;
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
            reason == Qt::MouseFocusReason || reason == Qt::ShortcutFocusReason)
            returning_ = {};
    }

    // A scroll area shows a control that Tab moves the keyboard to inside it, but only when the
    // move starts inside it too: a control reached by Tab from outside (the sidebar's last row,
    // from the actions below it) would have the keyboard out of sight.
    static void bringIntoView(QObject* watched, const QFocusEvent& event) {
        if (event.reason() != Qt::TabFocusReason && event.reason() != Qt::BacktabFocusReason)
            return;
        auto* focus = qobject_cast<QWidget*>(watched);
        if (!focus || focus->isWindow())
            return;
        for (QWidget* above = focus->parentWidget(); above && !above->isWindow();
             above = above->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(above))
                if (area->widget() && area->widget()->isAncestorOf(focus))
                    area->ensureWidgetVisible(focus);
    }

    static bool isFocusWindow(const QWidget& widget) {
        if (!widget.isWindow())
            return false;
        const Qt::WindowType type = widget.windowType();
        return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet;
    }

    // The window `window` belongs to: its parent's window, if it has a parent.
    static QWidget* windowAbove(const QWidget& window) {
        return window.parentWidget() ? window.parentWidget()->window() : nullptr;
    }

    // Whether Qt keeps input from `window` while `modal` is shown, by its rules: an application
    // modal dialog blocks every window but its own and those above it; a window modal one the
    // windows it belongs to and every window that belongs to one of them (its sibling sheets).
    static bool blocks(const QWidget& modal, const QWidget& window) {
        for (const QWidget* above = &window; above; above = windowAbove(*above))
            if (above == &modal)
                return false;
        if (modal.windowModality() == Qt::ApplicationModal)
            return true;
        if (modal.windowModality() != Qt::WindowModal)
            return false;
        for (const QWidget* mine = &window; mine; mine = windowAbove(*mine))
            for (const QWidget* its = windowAbove(modal); its; its = windowAbove(*its))
                if (its == mine)
                    return true;
        return false;
    }

    // Asks the window manager for the keyboard for `window` and puts it on top. Qt waits for the
    // window to be mapped before it asks.
    static void takeKeyboard(QWidget& window) {
        window.raise();
        window.activateWindow();
    }

    // The window manager gave the keyboard to a window a dialog blocks (the one below, which had
    // it when the dialog opened, before the dialog was on the screen to take it; or when it hands
    // it back after another window). Keys would go nowhere until a click: the dialog asks for the
    // keyboard again.
    static void passToModal(QObject* watched) {
        auto* window = qobject_cast<QWidget*>(watched);
        if (!window || !window->isWindow())
            return;
        QTimer::singleShot(0, window, [window = QPointer<QWidget>(window)] {
            QWidget* modal = QApplication::activeModalWidget();
            if (window && modal && modal->isVisible() && QApplication::activeWindow() == window &&
                blocks(*modal, *window))
                takeKeyboard(*modal);
        });
    }

    // A window or dialog just shown gets the keyboard on a control, with the mark showing, once
    // its own show has run (a view that picks its focus while showing has done so by then). It
    // asks for the keyboard itself while the application has it: a window manager that gives new
    // windows the keyboard may give it to the window below first, or not at all when it is busy.
    static void settleOnOpen(QObject* watched) {
        auto* window = qobject_cast<QWidget*>(watched);
        if (!window || !isFocusWindow(*window))
            return;
        if (QApplication::activeWindow() && QApplication::activeWindow() != window &&
            !window->testAttribute(Qt::WA_ShowWithoutActivating))
            takeKeyboard(*window);
        QTimer::singleShot(0, window, [window] {
            if (!window->isVisible())
                return;
            if (QWidget* target = focusTarget(*window))
                showFocus(*target);
        });
    }

    // The focused control of a dialog went away (hidden, disabled or deleted): once the change is
    // over, the dialog's keyboard goes to a control of its choice instead of nowhere.
    void rescueLostFocus() {
        if (rescuing_)
            return;
        rescuing_ = true;
        QTimer::singleShot(0, this, [this] {
            rescuing_ = false;
            if (QApplication::focusWidget() || QApplication::activePopupWidget())
                return;
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeWindow());
            if (!dialog || !dialog->isVisible())
                return;
            if (QWidget* target = focusTarget(*dialog))
                showFocus(*target);
        });
    }

    QList<Opened> opened_;
    Returning returning_;
    // Counts the gives back; a window whose keyboard was sent elsewhere drops those up to its count
    // (compared by address only, never used).
    quint64 givenBack_ = 0;
    QHash<const QWidget*, quint64> keptUntil_;
    QPointer<FocusMark> mark_;
    bool rescuing_ = false;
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
    if (isKeptOff(button) && !button.property(reachedByUser).toBool())
        return false;
    // In a dialog, Qt's rules stand for its check boxes, radio buttons and the push buttons that
    // may be the default one: Return presses the focused one of those, or else the default button.
    // A push button kept from being the default (a sheet's Cancel) would leave Return to another
    // button or to nothing, so Return presses it, as the focus mark on it says.
    const bool inDialog = qobject_cast<const QDialog*>(button.window()) != nullptr;
    if (!inDialog)
        return true;
    if (const auto* push = qobject_cast<const QPushButton*>(&button))
        return !push->autoDefault() && !push->isDefault();
    return !qobject_cast<const QCheckBox*>(&button) && !qobject_cast<const QRadioButton*>(&button);
}

void showFocus(QWidget& widget) {
    // Fusion draws focus marks only in a window that has seen the keyboard move the focus.
    widget.window()->setAttribute(Qt::WA_KeyboardFocusChange);
    widget.setFocus(Qt::OtherFocusReason);
    widget.update();
    if (installed())
        installed()->refreshMark();
}

void watchMousePresses(QObject& owner, std::function<void(QWidget&)> pressed) {
    new PressWatcher(&owner, std::move(pressed));
}

void keepKeyboardWhereSent(QWidget& window) {
    if (installed())
        installed()->keepWhereSent(window);
}

void setDrawsOwnFocusMark(QWidget& widget) {
    widget.setProperty(ownFocusMark, true);
}

void setShowsFocusRing(QWidget& widget) {
    widget.setProperty(wantsFocusRing, true);
}

void takeKeyboardWhileScrolling(QAbstractScrollArea& area) {
    area.setFocusPolicy(Qt::NoFocus);
    setShowsFocusRing(area);
    QObject::connect(area.verticalScrollBar(), &QScrollBar::rangeChanged, &area, [&area](int, int most) {
        area.setFocusPolicy(most > 0 ? policyIn(area, Qt::StrongFocus) : Qt::NoFocus);
    });
}

void takeKeyboardByTabOnly(QWidget& area) {
    static QPointer<ClickKeeper> keeper;
    if (!keeper && qApp) {
        keeper = new ClickKeeper(qApp);
        qApp->installEventFilter(keeper);
    }
    area.setProperty(tabOnly, true);
    keepClicksOffInside(area);
}

bool takesKeyboardByTabOnly(const QWidget& widget) {
    for (const QWidget* above = &widget; above; above = above->isWindow() ? nullptr : above->parentWidget())
        if (above->property(tabOnly).toBool())
            return true;
    return false;
}

void setUnfold(QWidget& panel, std::function<void()> unfold) {
    delete unfolderOf(panel);
    new Unfolder(&panel, std::move(unfold));
}

bool isFoldingPanel(const QWidget& widget) {
    return unfolderOf(widget) != nullptr;
}

bool unfold(QWidget& control) {
    for (QWidget* above = &control; above && !above->isWindow(); above = above->parentWidget())
        if (above->isHidden())
            if (const Unfolder* unfolder = unfolderOf(*above))
                unfolder->unfold();
    return control.isVisible();
}

bool needsFocusMark(const QWidget& widget) {
    if (widget.property(wantsFocusRing).toBool())
        return true;
    // The style draws no focus mark on a flat push button.
    if (const auto* push = qobject_cast<const QPushButton*>(&widget); push && push->isFlat())
        return true;
    // Nor more than a faint box on a tool button without a frame of its own (a bar's symbol button).
    if (const auto* tool = qobject_cast<const QToolButton*>(&widget); tool && tool->autoRaise())
        return !widget.property(ownFocusMark).toBool();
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

bool takesKeyboard(const QWidget& widget) {
    return widget.isVisible() && widget.isEnabled() && (widget.focusPolicy() & Qt::TabFocus);
}

void keepKeyboardOff(QWidget& control) {
    control.setProperty(keptOff, true);
}

bool isKeptOff(const QWidget& control) {
    return control.property(keptOff).toBool();
}

QWidget* firstControlIn(QWidget& area) {
    QWidget& window = *area.window();
    for (QWidget* next = window.nextInFocusChain(); next && next != &window;
         next = next->nextInFocusChain()) {
        QWidget* candidate = next->focusProxy() ? next->focusProxy() : next;
        if (area.isAncestorOf(candidate) && takesKeyboard(*candidate) && !isKeptOff(*candidate))
            return candidate;
    }
    return nullptr;
}

QWidget* focusTarget(QWidget& window) {
    // The window's own choice stands while it is shown, even a holder that takes no Tab (the file
    // area keeps the keyboard on its host while a folder loads); a dialog's own pick of its first
    // control (its close button, say) does not when that is kept off.
    QWidget* own = window.focusWidget();
    if (own && own != &window && own->window() == &window && own->isVisible() && own->isEnabled() &&
        !isKeptOff(*own))
        return own;
    for (QPushButton* button : window.findChildren<QPushButton*>())
        if (button->isDefault() && button->window() == &window && takesKeyboard(*button) &&
            !isKeptOff(*button))
            return button;
    for (QWidget* next = window.nextInFocusChain(); next && next != &window;
         next = next->nextInFocusChain()) {
        // A focus proxy stands for the widget it belongs to.
        QWidget* candidate = next->focusProxy() ? next->focusProxy() : next;
        if (candidate->window() == &window && takesKeyboard(*candidate) && !isKeptOff(*candidate))
            return candidate;
    }
    return nullptr;
}

} // namespace kestrune::DesktopKeys
