#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

class QKeyEvent;

namespace kestrune {

// Letters typed into a view choose the item whose name starts with them, by the rules of the file
// list (Qt's item views): keys typed within the desktop's keyboard input interval of each other
// make one text, a later key starts a new one; a new text starts after the current item; one
// letter typed again and again steps through the names starting with it; names compare without
// regard to letter case; the search wraps round. Views painted by hand (the grid of files, the
// grid of games) use it to select by typing as the list does.
class TypeToSelect {
public:
    // Milliseconds on a clock that never goes back.
    using Clock = std::function<qint64()>;
    // The name of the item at a place in the view's order.
    using Name = std::function<QString(qsizetype)>;

    TypeToSelect();

    // A test's own clock instead of the time that passes.
    void setClock(Clock clock) { clock_ = std::move(clock); }

    // A key that types into the search: printable text, without Ctrl, Alt or Meta (Shift types
    // capitals). Return, Escape, Tab and the arrows are no typing.
    static bool types(const QKeyEvent& event);

    // Adds `text` to what was typed and gives the place of the item to choose among `count`, from
    // the `current` one (none: from the first); nothing when no name matches: the choice stays.
    std::optional<qsizetype> typed(const QString& text, std::optional<qsizetype> current, qsizetype count,
                                   const Name& name);

private:
    qint64 now() const;

    Clock clock_;
    QElapsedTimer elapsed_;
    std::optional<qint64> lastKey_;
    QString text_;
};

} // namespace kestrune
