/*
 * Places cells row by row in a grid layout whose column count follows the width. A resize recounts
 * the columns and places the cells anew only when the count changes. The height for a width is
 * worked out with the same count, so a parent can ask for it before the grid has that size.
 */
#include "ui/adaptive_grid.h"

#include <QGridLayout>
#include <QResizeEvent>
#include <algorithm>

namespace kestrune {

AdaptiveGrid::AdaptiveGrid(int minimumColumnWidth, int spacing, QWidget* parent)
    : QWidget(parent)
    , minimumColumnWidth_(minimumColumnWidth)
    , spacing_(spacing)
    , layout_(new QGridLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(spacing);
    layout_->setAlignment(Qt::AlignTop);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int AdaptiveGrid::columnsFor(int width, int minimumColumnWidth, int spacing) {
    if (minimumColumnWidth <= 0)
        return 1;
    // One spacing is added because n columns have only n - 1 gaps: with 300 and 14, a width of 613
    // gives 627 / 314 = 1 and 614 gives 2.
    return std::max(1, (width + spacing) / (minimumColumnWidth + spacing));
}

void AdaptiveGrid::addWidget(QWidget* cell) {
    cell->setParent(this);
    cells_.append(cell);
    const auto index = int(cells_.size()) - 1;
    layout_->addWidget(cell, index / columns_, index % columns_);
    cell->show();
}

void AdaptiveGrid::reflow(int columns) {
    // Takes the cells out of the layout only; they remain children of the grid.
    for (QWidget* cell : cells_)
        layout_->removeWidget(cell);
    // Runs over the old columns too: going from 3 to 1, columns 1 and 2 fall back to stretch 0, or
    // they would keep taking width while empty.
    for (int column = 0; column < std::max(columns, columns_); ++column)
        layout_->setColumnStretch(column, column < columns ? 1 : 0);
    columns_ = columns;
    for (int index = 0; index < int(cells_.size()); ++index)
        layout_->addWidget(cells_[index], index / columns_, index % columns_);
}

void AdaptiveGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int columns = columnsFor(event->size().width(), minimumColumnWidth_, spacing_);
    if (columns != columns_) {
        reflow(columns);
        updateGeometry();
        // Places the cells within this resize instead of at a later layout pass.
        layout_->activate();
    }
}

int AdaptiveGrid::heightForWidth(int width) const {
    if (cells_.isEmpty())
        return 0;
    const int columns = columnsFor(width, minimumColumnWidth_, spacing_);
    // For 980 and three columns this is (980 - 28) / 3 = 317.
    const int cellWidth = (width - (columns - 1) * spacing_) / columns;
    int height = 0;
    for (int start = 0; start < int(cells_.size()); start += columns) {
        int row = 0;
        for (int index = start; index < std::min(int(cells_.size()), start + columns); ++index) {
            const QWidget* cell = cells_[index];
            const int cellHeight =
                cell->hasHeightForWidth() ? cell->heightForWidth(cellWidth) : cell->sizeHint().height();
            row = std::max({row, cellHeight, cell->minimumSizeHint().height(), cell->minimumHeight()});
        }
        height += row + (start > 0 ? spacing_ : 0);
    }
    return height;
}

QSize AdaptiveGrid::minimumSizeHint() const {
    // The height follows the width (heightForWidth); a minimum of one column stacked would make a
    // scroll view as tall as the narrowest layout.
    return {minimumColumnWidth_, 0};
}

QSize AdaptiveGrid::sizeHint() const {
    const int width = columns_ * minimumColumnWidth_ + (columns_ - 1) * spacing_;
    return {width, heightForWidth(width)};
}

} // namespace kestrune
