#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

class QKeyEvent;

namespace kestrune {

// Letters typed into a view choose the item whose name starts with them, by the rules of Qt's
// item views: keys typed within the desktop's keyboard input interval of each other
// make one text, a later key starts a new one; a new text starts after the current item; one
// letter typed again and again steps through the names starting with it; names compare without
// regard to letter case; the search wraps round. The file list (plain and with date headers), the
// grid of files and the grid of games all select by typing through it.
//
// The interval is measured between the keys' own times, when the user pressed them, not when the
// view gets to them: a machine that stalls between two keys of a name must not split it. Keys made
// up by the program carry no time of their own; those are timed as they are handled.
class TypeToSelect {
public:
    // Milliseconds on a clock that never goes back.
    using Clock = std::function<qint64()>;
    // The name of the item at a place in the view's order.
    using Name = std::function<QString(qsizetype)>;

    TypeToSelect();

    // A test's own clock for when keys are handled, instead of the time that passes.
    void setClock(Clock clock) { clock_ = std::move(clock); }

    // A key that types into the search among `count` names: printable text, without Ctrl, Alt or
    // Meta (Shift types capitals). Return, Escape, Tab and the arrows are no typing. A space types
    // only inside a name being typed (see continues) that some name goes on with ("big" and a
    // space for "big report"): elsewhere it stays the view's own key (open, Quick Look).
    bool types(const QKeyEvent& event, qsizetype count, const Name& name) const;
    // Whether the key comes within the interval of the last key typed, going on with its text.
    bool continues(const QKeyEvent& event) const;

    // Adds the key's text to what was typed and gives the place of the item to choose among
    // `count`, from the `current` one (none: from the first); nothing when no name matches: the
    // choice stays.
    std::optional<qsizetype> typed(const QKeyEvent& event, std::optional<qsizetype> current, qsizetype count,
                                   const Name& name);

private:
    // When a key was pressed: its own time (0: none) and when it was handled, in milliseconds.
    struct Moment {
        quint64 pressed = 0;
        qint64 handled = 0;
    };
    Moment momentOf(const QKeyEvent& event) const;

    Clock clock_;
    QElapsedTimer elapsed_;
    std::optional<Moment> lastKey_;
    QString text_;
};

} // namespace kestrune
