/*
 * Tracks a favourite drag from start to drop, checking the dragged text against the remembered id,
 * and finds the neighbours for keyboard moves.
 */
#include "window/favorite_reorder.h"

#include "base/localization.h"

namespace kestrune {

QString FavoriteDragState::payload(const QUuid& id) {
    // QUuid writes lower-case hex, and accepts() compares case-sensitively, so both sides need
    // this form.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

void FavoriteDragState::dragStarted(const QUuid& id) {
    dragged_ = id;
    dropTarget_.reset();
}

bool FavoriteDragState::accepts(const QString& text) const {
    return dragged_ && text.trimmed() == payload(*dragged_);
}

std::optional<FavoriteDragState::Move> FavoriteDragState::entered(const QUuid& target, const QString& text) {
    // accepts() comes first because it proves dragged_ holds a value before it is dereferenced.
    if (!accepts(text) || *dragged_ == target)
        return std::nullopt;
    dropTarget_ = target;
    return Move{*dragged_, target};
}

void FavoriteDragState::exited(const QUuid& target) {
    if (dropTarget_ == target)
        dropTarget_.reset();
}

bool FavoriteDragState::dropped(const QString& text) {
    // Asked before dragEnded(), which clears the id that accepts() compares with.
    const bool ours = accepts(text);
    dragEnded();
    return ours;
}

void FavoriteDragState::dragEnded() {
    dragged_.reset();
    dropTarget_.reset();
}

namespace FavoriteReorderRules {

std::optional<QUuid> moveUpTarget(const QList<QUuid>& order, const QUuid& id) {
    const qsizetype index = order.indexOf(id);
    // Covers both an unknown id (-1) and the first entry (0).
    if (index <= 0)
        return std::nullopt;
    return order.at(index - 1);
}

std::optional<QUuid> moveDownTarget(const QList<QUuid>& order, const QUuid& id) {
    const qsizetype index = order.indexOf(id);
    if (index < 0 || index + 1 >= order.size())
        return std::nullopt;
    return order.at(index + 1);
}

QString positionText(qsizetype index, qsizetype count) {
    return localizedFormat("%1 of %2").arg(index + 1).arg(count);
}

} // namespace FavoriteReorderRules

} // namespace kestrune
