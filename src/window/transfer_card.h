#pragma once

#include "ui/surface_card.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QUuid>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;
class QVariantAnimation;
class QWidget;

namespace kestrune {

class ContextualSymbol;
class PrimaryButton;
class ThemedLabel;
class TransferHistoryStore;
class TransferPanelModel;
class TransferQueueListView;
class TransferQueueStore;

// The floating transfer panel: while a transfer runs, the queue with its overall progress; once it
// stopped, the one-line "Transfer complete" summary or the full card with the retry button and
// the recent history. Items an earlier batch left for a retry stand apart under their own heading
// with their own retry button: the card sums up the latest batch only. It follows the two stores
// and the model, and only asks the model to act.
class TransferCard : public SurfaceCard {
    Q_OBJECT
public:
    TransferCard(TransferQueueStore& queue, TransferHistoryStore& history, TransferPanelModel& model,
                 QWidget* parent = nullptr);

    // The queue's changes are shown at most this often: a refresh can read the whole queue, so a
    // batch of many small files must not redraw it once per file. The first change after a quiet
    // spell shows at once, the rest of a burst together at the end of the interval.
    static constexpr int queueRefreshMilliseconds = 50;

    // The most the card may be high, its shadow included: the room it has over the page. Its title
    // row with the close button always shows whole; what of the queue, the earlier items and the
    // history does not fit below it scrolls inside the card, never lower than two rows of the
    // queue. Unlimited by default.
    void setHeightLimit(int height);
    // How far down the card its title row with the close button reaches: what must stay in view.
    int titleRowBottom() const;
    // Scrolls the card's lower part to one of its controls (the keyboard went there).
    void ensureControlVisible(QWidget& control);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildCompact();
    void buildFull();
    void refresh();
    void queueChanged();
    // A refresh that waits is done now: what a button acts on is the queue as it stands.
    void refreshIfDue();
    void refreshHistory();
    // Brings the lists up to the queue: only the items that changed in place since they last took
    // theirs, or the whole queue grouped anew.
    void takeQueue();
    bool updateListsInPlace();
    void setFraction(double fraction);
    void fitContent();

    TransferQueueStore& queue_;
    TransferHistoryStore& historyStore_;
    TransferPanelModel& model_;

    QWidget* compact_ = nullptr;
    ContextualSymbol* compactSymbol_ = nullptr;
    QLabel* compactTitle_ = nullptr;
    QLabel* compactSummary_ = nullptr;
    QPushButton* details_ = nullptr;
    QToolButton* compactClose_ = nullptr;

    QWidget* full_ = nullptr;
    ContextualSymbol* headerSymbol_ = nullptr;
    QLabel* title_ = nullptr;
    ThemedLabel* summary_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QToolButton* close_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QVariantAnimation* progressAnimation_ = nullptr;
    // Everything below the title row and the bar, scrolling where the card's room ends.
    QScrollArea* body_ = nullptr;
    QWidget* banner_ = nullptr;
    TransferQueueListView* list_ = nullptr;
    QWidget* retryRow_ = nullptr;
    PrimaryButton* retry_ = nullptr;
    // Items an earlier batch left for a retry, apart from the batch the card sums up.
    QWidget* earlier_ = nullptr;
    TransferQueueListView* earlierList_ = nullptr;
    QWidget* earlierRetryRow_ = nullptr;
    PrimaryButton* earlierRetry_ = nullptr;
    // What each retry button runs again, as of the last refresh.
    QList<QUuid> retryIDs_;
    QList<QUuid> earlierRetryIDs_;
    QWidget* history_ = nullptr;
    QToolButton* disclosure_ = nullptr;
    QWidget* historyRows_ = nullptr;
    QPushButton* clearHistory_ = nullptr;
    QTimer* pendingRefresh_ = nullptr;
    QElapsedTimer sinceRefresh_;
    // The queue's items that changed in place since the lists last took theirs; while the lists are
    // not stale, a refresh hands them only these and reads the rest off their tallies, so a report
    // costs the same in a queue of any length.
    QList<qsizetype> changedPositions_;
    bool sawItemChange_ = false;
    bool listsStale_ = true;
    bool onlyEarlierItems_ = false;
    int heightLimit_ = QWIDGETSIZE_MAX;
};

} // namespace kestrune
