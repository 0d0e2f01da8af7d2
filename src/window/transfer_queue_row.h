#pragma once

#include "transfers/transfer_queue_item.h"

#include <QWidget>

namespace kestrune {

class ContextualSymbol;
class TransferMotionSymbol;

// One queue item in the transfer card's list: the state's symbol (the moving symbol while it
// transfers), the name, the bytes with the rate or the error, and the status. Only presents.
//
// Where a running transfer's bytes and rate do not fit beside its status on one line, every row of
// the list is high enough for them on two, broken after the " · " between them: the list's rows
// keep one height, and the rate is never cut.
class TransferQueueRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumHeight = 42;

    explicit TransferQueueRow(const TransferQueueItem& item, QWidget* parent = nullptr);

    // Repaints only when something the row shows changed.
    void setItem(const TransferQueueItem& item);
    const TransferQueueItem& item() const { return item_; }

    QSize sizeHint() const override;
    // The height of each row `width` wide.
    static int rowHeight(int width);
    // Whether rows `width` wide give the bytes and the rate two lines.
    static bool detailTakesTwoLines(int width);
    // The detail as drawn at the row's present size, a line each.
    QStringList shownDetail() const;
    // The name and the status as drawn at the row's present size (the status a line each).
    QString shownName() const;
    QStringList shownStatus() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int statusWidth() const;
    void applyItem();
    void placeSymbols();

    TransferQueueItem item_;
    ContextualSymbol* symbol_;
    TransferMotionSymbol* motion_ = nullptr;
    QFont nameFont_;
    QFont detailFont_;
    QFont errorFont_;
    QFont statusFont_;
};

} // namespace kestrune
