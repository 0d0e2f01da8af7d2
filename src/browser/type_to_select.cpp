#include "browser/type_to_select.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QStyleHints>
#include <algorithm>

namespace kestrune {

TypeToSelect::TypeToSelect() {
    elapsed_.start();
}

TypeToSelect::Moment TypeToSelect::momentOf(const QKeyEvent& event) const {
    return {event.timestamp(), clock_ ? clock_() : elapsed_.elapsed()};
}

bool TypeToSelect::continues(const QKeyEvent& event) const {
    if (!lastKey_ || text_.isEmpty())
        return false;
    const Moment now = momentOf(event);
    // Both keys' own times when both have one; a key made up by the program has none.
    const qint64 pause = now.pressed != 0 && lastKey_->pressed != 0 ? qint64(now.pressed - lastKey_->pressed)
                                                                    : now.handled - lastKey_->handled;
    // A time that goes back belongs to another clock: a new text.
    return pause >= 0 && pause <= QGuiApplication::styleHints()->keyboardInputInterval();
}

bool TypeToSelect::types(const QKeyEvent& event, qsizetype count, const Name& name) const {
    const QString text = event.text();
    if (text.isEmpty() || (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    if (!std::all_of(text.cbegin(), text.cend(), [](QChar each) { return each.isPrint(); }))
        return false;
    if (!text.front().isSpace())
        return true;
    if (!continues(event))
        return false;
    // A space no name goes on with is meant for the view ("qu" and Space: Quick Look of "quick").
    const QString wanted = text_ + text;
    for (qsizetype place = 0; place < count; ++place)
        if (name(place).startsWith(wanted, Qt::CaseInsensitive))
            return true;
    return false;
}

std::optional<qsizetype> TypeToSelect::typed(const QKeyEvent& event, std::optional<qsizetype> current,
                                             qsizetype count, const Name& name) {
    if (count <= 0)
        return std::nullopt;
    // The current item's place; -1 for none (or one out of range).
    const qsizetype from = current && *current >= 0 && *current < count ? *current : -1;
    const QString text = event.text();
    const bool goesOn = !text.isEmpty() && continues(event);
    lastKey_ = momentOf(event);
    // A new text looks past the current item, so typing its first letter again moves on.
    bool skipCurrent = false;
    if (goesOn) {
        text_ += text;
    } else {
        text_ = text;
        skipCurrent = from >= 0;
    }
    // "aaa" steps through the names starting with "a" rather than looking for "aaa".
    const bool sameKey = text_.size() > 1 && text_.count(text_.back()) == text_.size();
    if (sameKey)
        skipCurrent = true;
    qsizetype start = std::max<qsizetype>(from, 0);
    if (skipCurrent)
        start = start + 1 < count ? start + 1 : 0;
    const QString wanted = sameKey ? QString(text_.front()) : text_;
    for (qsizetype step = 0; step < count; ++step) {
        const qsizetype place = (start + step) % count;
        if (name(place).startsWith(wanted, Qt::CaseInsensitive))
            return place;
    }
    return std::nullopt;
}

} // namespace kestrune
