#pragma once

#include "transfers/transfer_queue_item.h"

#include <QWidget>

namespace kestrune {

class ContextualSymbol;
class TransferMotionSymbol;

// One queue item in the transfer card's list: the state's symbol (the moving symbol while it
// transfers), the name, the bytes with the rate or the error, and the status. Only presents.
class TransferQueueRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumHeight = 42;

    explicit TransferQueueRow(const TransferQueueItem& item, QWidget* parent = nullptr);

    // Repaints only when something the row shows changed.
    void setItem(const TransferQueueItem& item);

    QSize sizeHint() const override;
    static int rowHeight();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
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
