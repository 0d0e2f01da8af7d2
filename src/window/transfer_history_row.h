#pragma once

#include "transfers/transfer_history.h"

#include <QWidget>

namespace kestrune {

// One finished transfer under "Recent transfers": the outcome's symbol, the name, how the result
// was verified and when it was recorded. Only presents.
class TransferHistoryRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumHeight = 40;

    explicit TransferHistoryRow(TransferHistoryEntry entry, QWidget* parent = nullptr);

    const TransferHistoryEntry& entry() const { return entry_; }
    QString timeText() const { return time_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList sentenceLines(int width) const;

    TransferHistoryEntry entry_;
    QString time_;
    QFont nameFont_;
    QFont sentenceFont_;
    QFont timeFont_;
};

} // namespace kestrune
