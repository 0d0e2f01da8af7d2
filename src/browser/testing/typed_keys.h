#pragma once

// Letters typed into a widget as a keyboard types them, for the tests of typing to select.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStyleHints>
#include <QTest>
#include <QWidget>

namespace kestrune::testing {

// Typed as a keyboard types it, letter by letter to the widget with the keyboard: a capital with
// Shift held, any letter of any script.
inline void typeText(QWidget* widget, const QString& text) {
    for (const QChar letter : text) {
        const bool capital = letter.isUpper();
        const auto key = Qt::Key(letter.isLetterOrNumber() ? letter.toUpper().unicode() : letter.unicode());
        QTest::sendKeyEvent(QTest::Click, widget, key, QString(letter),
                            capital ? Qt::ShiftModifier : Qt::NoModifier);
    }
    QCoreApplication::processEvents();
}

// Keys typed by a busy machine's test still count as typed together: the desktop's interval
// between them lasts an hour while it lives.
class TypedTogether {
public:
    TypedTogether()
        : interval_(QGuiApplication::styleHints()->keyboardInputInterval()) {
        QGuiApplication::styleHints()->setKeyboardInputInterval(3'600'000);
    }
    ~TypedTogether() { QGuiApplication::styleHints()->setKeyboardInputInterval(interval_); }
    TypedTogether(const TypedTogether&) = delete;
    TypedTogether& operator=(const TypedTogether&) = delete;

private:
    int interval_;
};

} // namespace kestrune::testing
