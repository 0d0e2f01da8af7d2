#pragma once

// Keys pressed as the window system delivers them, each with its own time: the keyboard's clock
// is the test's, whatever the machine is doing meanwhile.

#include <QApplication>
#include <QKeyEvent>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWidget>

namespace kestrune::testing {

class TimedKeyboard {
public:
    // The time the next key is pressed at, in milliseconds; never 0, which means no time at all.
    explicit TimedKeyboard(quint64 start = 1'000'000)
        : now_(start) {}

    quint64 now() const { return now_; }
    // The user waits that long before the next key.
    void pause(quint64 milliseconds) { now_ += milliseconds; }

    // A key pressed and released at the keyboard's time, to the application's focus widget: first
    // offered to the window's shortcuts, which the focus widget may claim for itself, then pressed
    // there when no shortcut took it. True when a shortcut took it.
    bool press(int key, const QString& text = {}, Qt::KeyboardModifiers modifiers = {}) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus)
            return false;
        const bool shortcut = qt_sendShortcutOverrideEvent(focus, ulong(now_), key, modifiers, text);
        if (!shortcut) {
            deliver(focus, QEvent::KeyPress, key, text, modifiers);
            if (QWidget* still = QApplication::focusWidget())
                deliver(still, QEvent::KeyRelease, key, text, modifiers);
        }
        QCoreApplication::processEvents();
        return shortcut;
    }

    // Each letter of `text` as a keyboard types it (a capital with Shift held), `gap` milliseconds
    // after the key before.
    void type(const QString& text, quint64 gap = 90) {
        for (const QChar letter : text) {
            const int key = letter.isLetterOrNumber() ? letter.toUpper().unicode() : letter.unicode();
            press(key, QString(letter), letter.isUpper() ? Qt::ShiftModifier : Qt::NoModifier);
            pause(gap);
        }
    }

private:
    void deliver(QWidget* widget, QEvent::Type type, int key, const QString& text,
                 Qt::KeyboardModifiers modifiers) const {
        QKeyEvent event(type, key, modifiers, text);
        event.setTimestamp(now_);
        QSpontaneKeyEvent::setSpontaneous(&event);
        QApplication::sendEvent(widget, &event);
    }

    quint64 now_;
};

} // namespace kestrune::testing
