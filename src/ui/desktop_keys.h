#pragma once

#include <functional>

class QAbstractButton;
class QAbstractScrollArea;
class QObject;
class QWidget;

namespace kestrune {

// The keyboard as Linux desktops handle it, where Qt's widgets differ, for every window of the
// application:
// - Return (or Enter) on a focused button presses it, as Space does. Qt leaves Return to a
//   dialog's default button and ignores it on a button elsewhere; a push button inside a dialog
//   that can be the default one keeps Qt's default-button rules.
// - Space presses a focused button only without modifiers; Shift+Space, Ctrl+Space and the like go
//   on to the button's parent (Qt would press the button).
// - When a dialog (a sheet, an alert, a file chooser) closes, the keyboard focus goes back to the
//   widget that had it before the dialog opened, and that window shows where the focus is (the
//   style draws focus marks only after keyboard use, which a closed dialog's keys do not count as).
//   While that widget is hidden or disabled (a list loading again) its nearest shown ancestor holds
//   the keyboard for it, and it gets the keyboard back once shown; a window the window manager
//   activates late gets it back then, whatever Qt chose there meanwhile.
// - A painted button that draws no focus mark of its own, and a flat push button (the style draws
//   none on it), gets one (a ring in the accent colour) while it has the focus in a window where
//   the keyboard moved the focus, as the style's own controls do.
// - A window or dialog shown while the application has the keyboard asks the window manager for
//   it, and a dialog asks again whenever the window manager gives the keyboard to a window the
//   dialog blocks: the manager may hand it to the window below first, where no key would act.
// - Every window and dialog opens with the keyboard focus on a control (the one it chose, else its
//   default button, else the first control in its Tab order), never on one kept off (a close or
//   destructive button that Return does not press there), and shows the focus mark from the
//   start. A dialog whose focused control goes away (hidden, disabled or deleted as its buttons
//   change) gets the focus back on a control the same way, never on nothing.
namespace DesktopKeys {

// Installs the application-wide handling once; later calls do nothing. Main thread.
void install();

// Whether Return on this button, focused, presses it here (rather than being left to Qt).
bool returnPresses(const QAbstractButton& button);

// Moves the focus to `widget` and lets its window show the focus mark.
void showFocus(QWidget& widget);

// Marks a painted button that draws its focus ring itself, so it gets no second one.
void setDrawsOwnFocusMark(QWidget& widget);
// Gives a focusable widget the style draws no focus mark for (a scroll area without a frame, say)
// the ring while it has the focus.
void setShowsFocusRing(QWidget& widget);
// Makes a frameless scroll area that holds no control of its own a stop for the keyboard (with the
// ring) only while it has something to scroll: otherwise Tab would rest on it with nothing shown,
// and a window would open with the keyboard there.
void takeKeyboardWhileScrolling(QAbstractScrollArea& area);
// Calls `pressed` with the widget of every mouse press of the application, before that widget sees
// it, for as long as `owner` lives: a click can move the keyboard before it acts.
void watchMousePresses(QObject& owner, std::function<void(QWidget&)> pressed);
// The keyboard of `window` was sent to a place by a choice made in a dialog over it (a hit in a
// search sheet opening its folder): the dialogs open or closing over it now give nothing back
// there, to the control that had the keyboard before they opened.
void keepKeyboardWhereSent(QWidget& window);
// Controls inside `area` (cards floating over a window's content, the sidebar's rows) take the
// keyboard by Tab only, never by a click: a click on one acts and leaves the keyboard where the
// user works, where a bare Space goes on opening Quick Look rather than pressing that control
// again. Holds for controls added to the area later too.
void takeKeyboardByTabOnly(QWidget& area);
bool takesKeyboardByTabOnly(const QWidget& widget);
// Whether the focused widget gets the ring: a painted button that draws none itself, a flat push
// button, or a widget that asked for it.
bool needsFocusMark(const QWidget& widget);
// The ring shown on `widget` now, if any.
QWidget* focusMark(const QWidget& widget);

// A control that closes its window or destroys something, and is not what Return does there (a
// sheet's Done or Close bound to Escape, a Stop): the keyboard never lands on it by itself, when
// the window opens or when its focused control goes away. Tab and a click still reach it, and
// Return then presses it; where the window put the keyboard on it (the only control that takes
// it), Return is the window's, not the control's.
void keepKeyboardOff(QWidget& control);
bool isKeptOff(const QWidget& control);

// A panel that folds the controls inside it away (a section that opens and closes) and that
// `unfold` opens again. Folded, it is hidden, yet it still counts as a place for the keyboard: a
// control found folded inside it (its counterpart in a window built again) is unfolded before it
// gets the keyboard.
void setUnfold(QWidget& panel, std::function<void()> unfold);
bool isFoldingPanel(const QWidget& widget);
// Opens every folded panel around `control`; whether the control shows now.
bool unfold(QWidget& control);

// The control of `window` that should have the keyboard: its own focus widget while that is shown
// and enabled, else its default push button, else the first control in its Tab order, none of
// them kept off; none when it has no control that can take the keyboard.
QWidget* focusTarget(QWidget& window);
// The first control inside `area`, in its window's Tab order, that takes the keyboard and is not
// kept off; none when there is none.
QWidget* firstControlIn(QWidget& area);
// Whether `widget` can have the keyboard now: shown, enabled and taking the focus by Tab.
bool takesKeyboard(const QWidget& widget);

} // namespace DesktopKeys
} // namespace kestrune
