#pragma once

#include <QList>
#include <QString>
#include <QUuid>
#include <optional>
#include <utility>

namespace kestrune {

// The sidebar's favourite drag: which favourite is dragged and which row is marked as the drop
// target. The list reorders live as the pointer enters rows; the drop only ends the gesture.
//
// A drag that ends anywhere else, or is cancelled, clears the state, and only a payload naming
// the dragged favourite is taken: otherwise a later plain-text drag from another program would
// find the old state and reorder (and save) the favourites.
class FavoriteDragState {
public:
    using Move = std::pair<QUuid, QUuid>; // dragged, target

    // The plain-text form a favourite row offers when dragged: the upper-case UUID text.
    static QString payload(const QUuid& id);

    const std::optional<QUuid>& dragged() const { return dragged_; }
    const std::optional<QUuid>& dropTarget() const { return dropTarget_; }

    void dragStarted(const QUuid& id);
    // Whether a drag carrying this text may enter or drop on a favourite row.
    bool accepts(const QString& payload) const;
    // The pointer entered the target's row: the move to make now, if any. Marks the row.
    std::optional<Move> entered(const QUuid& target, const QString& payload);
    // Leaving a row clears the mark only when that row holds it.
    void exited(const QUuid& target);
    // A drop on a favourite row ends the gesture; whether the drop was ours to take.
    bool dropped(const QString& payload);
    // The drag ended, wherever and however: nothing of it stays.
    void dragEnded();

private:
    std::optional<QUuid> dragged_;
    std::optional<QUuid> dropTarget_;
};

namespace FavoriteReorderRules {

// The favourite a keyboard move goes over: the previous (up) or the next (down) one, none at the
// ends or for an unknown id.
std::optional<QUuid> moveUpTarget(const QList<QUuid>& order, const QUuid& id);
std::optional<QUuid> moveDownTarget(const QList<QUuid>& order, const QUuid& id);
// "2 of 5": the 1-based position and the count.
QString positionText(qsizetype index, qsizetype count);

} // namespace FavoriteReorderRules

} // namespace kestrune
