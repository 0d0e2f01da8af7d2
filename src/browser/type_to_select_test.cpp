// Letters typed to select, timed by the keys' own times: what makes one text, what starts a new
// one, and where a space types.
#include "browser/type_to_select.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QStyleHints>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// A typist on a list of names, with a clock of its own for when keys are handled.
class Typist {
public:
    Typist() {
        typing_.setClock([this] { return handled_; });
    }

    // Types `text` pressed at `pressed` (0: no time of its own) and handled at `handled`; the name
    // chosen then, or "(not typed)" when the key types nothing.
    QString type(const QString& text, quint64 pressed, qint64 handled,
                 Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        handled_ = handled;
        const int code =
            text == QStringLiteral(" ") ? int(Qt::Key_Space) : int(text.front().toUpper().unicode());
        QKeyEvent event(QEvent::KeyPress, code, modifiers, text);
        event.setTimestamp(pressed);
        const auto name = [this](qsizetype at) { return names_[at]; };
        if (!typing_.types(event, names_.size(), name))
            return QStringLiteral("(not typed)");
        if (const auto place = typing_.typed(event, current_, names_.size(), name))
            current_ = place;
        return current_ ? names_[*current_] : QString();
    }

private:
    const QStringList names_{QStringLiteral("abc"), QStringLiteral("big apple"), QStringLiteral("big report"),
                             QStringLiteral("bingo"), QStringLiteral("bob")};
    TypeToSelect typing_;
    qint64 handled_ = 0;
    std::optional<qsizetype> current_;
};

qint64 keyboardInterval() {
    return QGuiApplication::styleHints()->keyboardInputInterval();
}

// The keys' own times decide when both keys have one, however late each is handled; keys without
// one are timed as they are handled. "b" then "o": one text finds "bob"; a new text "o" finds no
// name and keeps "big apple".
TEST(TypeToSelectTest, TheKeysOwnTimesDecideWhetherAKeyGoesOnWithTheText) {
    const quint64 t = 5'000'000;
    const qint64 interval = keyboardInterval();
    const struct {
        const char* what;
        quint64 firstPressed;
        qint64 firstHandled;
        quint64 secondPressed;
        qint64 secondHandled;
        const char* chosen;
    } cases[] = {
        {"pressed together, handled after a stall", t, 100, t + 90, 100 + 1900, "bob"},
        {"pressed within the interval to the millisecond", t, 100, t + quint64(interval), 101, "bob"},
        {"pressed apart, handled together", t, 100, t + quint64(interval) + 1, 101, "big apple"},
        {"a time that goes back", t, 100, t - 10, 101, "big apple"},
        {"no own times, handled together", 0, 100, 0, 101, "bob"},
        {"no own times, handled apart", 0, 100, 0, 100 + interval + 1, "big apple"},
        {"one own time only, handled together", t, 100, 0, 101, "bob"},
        {"one own time only, handled apart", 0, 100, t, 100 + interval + 1, "big apple"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        Typist typist;
        ASSERT_EQ(typist.type(QStringLiteral("b"), each.firstPressed, each.firstHandled),
                  QStringLiteral("big apple"));
        EXPECT_EQ(typist.type(QStringLiteral("o"), each.secondPressed, each.secondHandled).toStdString(),
                  each.chosen);
    }
}

// A space types only inside a name being typed, within the interval, that some name goes on with;
// as the first key, after a pause, with Ctrl, or after a name no name goes on with a space ("bingo")
// it is no typing, and stays the view's own key.
TEST(TypeToSelectTest, ASpaceTypesOnlyInsideAName) {
    const quint64 t = 5'000'000;
    const qint64 interval = keyboardInterval();
    Typist typist;
    EXPECT_EQ(typist.type(QStringLiteral(" "), t, 0), QStringLiteral("(not typed)")) << "nothing typed yet";
    EXPECT_EQ(typist.type(QStringLiteral("b"), t + 100, 0), QStringLiteral("big apple"));
    EXPECT_EQ(typist.type(QStringLiteral("i"), t + 200, 0), QStringLiteral("big apple"));
    EXPECT_EQ(typist.type(QStringLiteral("g"), t + 300, 0), QStringLiteral("big apple"));
    EXPECT_EQ(typist.type(QStringLiteral(" "), t + 400, 0, Qt::ControlModifier),
              QStringLiteral("(not typed)"));
    EXPECT_EQ(typist.type(QStringLiteral(" "), t + 500, 0, Qt::ShiftModifier), QStringLiteral("big apple"));
    EXPECT_EQ(typist.type(QStringLiteral("r"), t + 600, 0), QStringLiteral("big report")) << "\"big r\"";
    EXPECT_EQ(typist.type(QStringLiteral(" "), t + 600 + quint64(interval) + 1, 0),
              QStringLiteral("(not typed)"))
        << "after a pause the name is over";
    EXPECT_EQ(typist.type(QStringLiteral("b"), t + 5000, 0), QStringLiteral("bingo")) << "a new text";
    EXPECT_EQ(typist.type(QStringLiteral("i"), t + 5100, 0), QStringLiteral("bingo"));
    EXPECT_EQ(typist.type(QStringLiteral("n"), t + 5200, 0), QStringLiteral("bingo"));
    EXPECT_EQ(typist.type(QStringLiteral(" "), t + 5300, 0), QStringLiteral("(not typed)"))
        << "no name goes on from \"bin\" with a space";
}

} // namespace
} // namespace kestrune
