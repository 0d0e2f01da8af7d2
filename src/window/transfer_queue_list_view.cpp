#include "window/transfer_queue_list_view.h"

#include "ui/desktop_keys.h"
#include "window/transfer_panel_rules.h"
#include "window/transfer_queue_row.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>

namespace kestrune {

TransferQueueListView::TransferQueueListView(QWidget* parent)
    : QAbstractScrollArea(parent)
    , rowHeight_(TransferQueueRow::rowHeight(TransferPanelRules::cardWidth)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    verticalScrollBar()->setSingleStep(stride());
    // Its rows hold no control: a stop for the keyboard, marked, only while there is more to see.
    DesktopKeys::takeKeyboardWhileScrolling(*this);
}

int TransferQueueListView::stride() const {
    return rowHeight_ + TransferPanelRules::rowSpacing;
}

int TransferQueueListView::contentHeight() const {
    return items_.isEmpty() ? 0 : int(items_.size()) * stride() - TransferPanelRules::rowSpacing;
}

QSize TransferQueueListView::sizeHint() const {
    return {TransferPanelRules::cardWidth, std::min(contentHeight(), TransferPanelRules::maximumListHeight)};
}

void TransferQueueListView::setItems(const QList<TransferQueueItem>& items) {
    const bool sameSequence = items.size() == items_.size() &&
                              std::equal(items.cbegin(), items.cend(), items_.cbegin(),
                                         [](const auto& a, const auto& b) { return a.id == b.id; });
    const int before = sizeHint().height();
    items_ = items;
    // A list of its own: one shared with the queue's would make the queue copy the whole of it at its
    // next change of one item.
    items_.detach();
    tally_.reset(items_);
    if (sameSequence) {
        // Progress only: the rows in view take their items; the unchanged ones stay as drawn.
        for (auto it = rows_.begin(); it != rows_.end(); ++it)
            if (const auto found = indexes_.constFind(it.key()); found != indexes_.cend())
                it.value()->setItem(items_.at(*found));
        return;
    }
    indexes_.clear();
    repeatedIDs_.clear();
    indexes_.reserve(items_.size());
    for (qsizetype index = 0; index < items_.size(); ++index)
        if (!indexes_.contains(items_.at(index).id))
            indexes_.insert(items_.at(index).id, index);
        else
            repeatedIDs_.insert(items_.at(index).id);
    updateScrollRange();
    layoutRows();
    if (sizeHint().height() != before)
        updateGeometry();
}

bool TransferQueueListView::updateItem(const TransferQueueItem& item) {
    const auto found = indexes_.constFind(item.id);
    if (found == indexes_.cend() || repeatedIDs_.contains(item.id))
        return false;
    tally_.replace(*found, items_.at(*found), item);
    items_[*found] = item;
    if (TransferQueueRow* row = rows_.value(item.id))
        row->setItem(item);
    return true;
}

void TransferQueueListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The rows take a second line of detail where their width is too short for one.
    const int before = sizeHint().height();
    rowHeight_ = TransferQueueRow::rowHeight(viewport()->width());
    verticalScrollBar()->setSingleStep(stride());
    updateScrollRange();
    layoutRows();
    if (sizeHint().height() != before)
        updateGeometry();
}

void TransferQueueListView::scrollContentsBy(int, int) {
    layoutRows();
}

void TransferQueueListView::updateScrollRange() {
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
}

void TransferQueueListView::layoutRows() {
    const int offset = verticalScrollBar()->value();
    const int height = std::max(viewport()->height(), 1);
    const qsizetype first = std::clamp<qsizetype>(offset / stride(), 0, items_.size());
    const qsizetype last = std::clamp<qsizetype>((offset + height) / stride() + 1, 0, items_.size());
    QHash<QUuid, TransferQueueRow*> kept;
    for (qsizetype index = first; index < last; ++index) {
        const TransferQueueItem& item = items_.at(index);
        TransferQueueRow* row = rows_.take(item.id);
        if (!row) {
            row = new TransferQueueRow(item, viewport());
        } else {
            row->setItem(item);
        }
        row->setGeometry(0, int(index) * stride() - offset, viewport()->width(), rowHeight_);
        row->show();
        kept.insert(item.id, row);
    }
    // Rows scrolled out of view go; one coming back is built afresh (its symbol plays again).
    qDeleteAll(rows_);
    rows_ = std::move(kept);
}

} // namespace kestrune
