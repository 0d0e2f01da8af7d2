/*
 * Stacks its items from top to bottom against the right edge, giving each its hinted width, cut to
 * the room inside the margins, and the height that goes with that width. The size queries and
 * setGeometry share widthIn and heightAt, so the height reported for a width matches what is then
 * laid out. Empty items, such as hidden widgets, take neither height nor a gap. Changes to the
 * item list invalidate the layout so that its sizes are asked for again.
 */
#include "window/status_column_layout.h"

#include <QWidget>
#include <algorithm>

namespace kestrune {

StatusColumnLayout::StatusColumnLayout(QWidget* parent)
    : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
}

// Deletes the layout items only; the widgets belong to their parent widget.
StatusColumnLayout::~StatusColumnLayout() {
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void StatusColumnLayout::insertWidget(int index, QWidget* widget) {
    addChildWidget(widget);
    auto* item = new QWidgetItemV2(widget);
    // An index out of range appends, so -1 means the end.
    if (index < 0 || index > count())
        items_.append(item);
    else
        items_.insert(index, item);
    invalidate();
}

void StatusColumnLayout::addItem(QLayoutItem* item) {
    items_.append(item);
    invalidate();
}

QLayoutItem* StatusColumnLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_.at(index) : nullptr;
}

// The caller owns the returned item; null past the end is what stops the destructor's loop.
QLayoutItem* StatusColumnLayout::takeAt(int index) {
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

int StatusColumnLayout::widthIn(const QLayoutItem& item, int width) {
    return std::min(item.sizeHint().width(), width);
}

int StatusColumnLayout::heightAt(const QLayoutItem& item, int width) {
    return item.hasHeightForWidth() ? item.heightForWidth(width) : item.sizeHint().height();
}

int StatusColumnLayout::stackedHeight(int width) const {
    int height = 0;
    int shown = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        height += heightAt(*item, widthIn(*item, width));
        ++shown;
    }
    // Gaps lie only between shown items, and a negative spacing counts as none: heights 20 and 30
    // with spacing 8 give 58.
    return height + std::max(0, shown - 1) * std::max(0, spacing());
}

int StatusColumnLayout::heightBeside(const QWidget& widget, int width) const {
    const QMargins margins = contentsMargins();
    const int inside = width - margins.left() - margins.right();
    int height = margins.top() + margins.bottom();
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty() || item->widget() == &widget)
            continue;
        // One gap per other item, since the widget itself is the remaining neighbour: others of 20
        // and 30 with spacing 8 take 66.
        height += heightAt(*item, widthIn(*item, inside)) + std::max(0, spacing());
    }
    return height;
}

int StatusColumnLayout::widest(QSize (QLayoutItem::*size)() const) const {
    int width = 0;
    for (const QLayoutItem* item : items_)
        if (!item->isEmpty())
            width = std::max(width, (item->*size)().width());
    return width;
}

QSize StatusColumnLayout::sizeHint() const {
    const int width = widest(&QLayoutItem::sizeHint);
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(),
            stackedHeight(width) + margins.top() + margins.bottom()};
}

QSize StatusColumnLayout::minimumSize() const {
    const int width = widest(&QLayoutItem::minimumSize);
    const QMargins margins = contentsMargins();
    // The height leaves out the items, so the column can be made shorter than its content;
    // setGeometry then lets items run past the bottom.
    return {width + margins.left() + margins.right(), margins.top() + margins.bottom()};
}

int StatusColumnLayout::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    return stackedHeight(width - margins.left() - margins.right()) + margins.top() + margins.bottom();
}

void StatusColumnLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect inside = rect.marginsRemoved(contentsMargins());
    int top = inside.top();
    for (QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        const int width = widthIn(*item, inside.width());
        const int height = heightAt(*item, width);
        // QRect::right() is the last pixel inside, hence the 1: in a width of 200 from 0, an item
        // 120 wide starts at 80.
        item->setGeometry(QRect(inside.right() + 1 - width, top, width, height));
        top += height + std::max(0, spacing());
    }
}

} // namespace kestrune
