#include "browser/type_to_select.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QStyleHints>
#include <algorithm>

namespace kestrune {

TypeToSelect::TypeToSelect() {
    elapsed_.start();
}

qint64 TypeToSelect::now() const {
    return clock_ ? clock_() : elapsed_.elapsed();
}

bool TypeToSelect::types(const QKeyEvent& event) {
    const QString text = event.text();
    if (text.isEmpty() || (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    return std::all_of(text.cbegin(), text.cend(), [](QChar each) { return each.isPrint(); });
}

std::optional<qsizetype> TypeToSelect::typed(const QString& text, std::optional<qsizetype> current,
                                             qsizetype count, const Name& name) {
    if (count <= 0)
        return std::nullopt;
    if (current && (*current < 0 || *current >= count))
        current.reset();
    const qint64 at = now();
    const bool goesOn = !text.isEmpty() && lastKey_ &&
                        at - *lastKey_ <= QGuiApplication::styleHints()->keyboardInputInterval();
    lastKey_ = at;
    // A new text looks past the current item, so typing its first letter again moves on.
    bool skipCurrent = false;
    if (goesOn) {
        text_ += text;
    } else {
        text_ = text;
        skipCurrent = current.has_value();
    }
    // "aaa" steps through the names starting with "a" rather than looking for "aaa".
    const bool sameKey = text_.size() > 1 && text_.count(text_.back()) == text_.size();
    if (sameKey)
        skipCurrent = true;
    qsizetype start = current.value_or(0);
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
