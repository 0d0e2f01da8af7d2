/*
 * Checks the transfer card, and the smaller widgets around it, through what a user or an assistive
 * tool meets: shown texts, button names, geometry, drawn pixels. Most card tests put state into a
 * queue store, a history store and a fake model, build a card on them, and read the result through
 * the shown… helpers. State set before the card is built needs no waiting, while a queue change
 * made afterwards goes through publish(), or through a click that forces the refresh. Clicks come
 * back as counts and ID lists in the fake. The language tests at the end replace the fake with a
 * real engine on a simulated console. Tests that walk through languages set English again, because
 * the others compare English literals.
 */
#include "base/localization.h"
#include "base/settings_store.h"
#include "connection/connection_test_support.h"
#include "transfers/transfer_history_store.h"
#include "transfers/transfer_queue_store.h"
#include "ui/button_styles.h"
#include "ui/contextual_symbol.h"
#include "ui/desktop_keys.h"
#include "ui/testing/ink_contrast.h"
#include "ui/testing/render_capture.h"
#include "ui/testing/tab_stops.h"
#include "ui/testing/wrapped_lines.h"
#include "ui/themed_label.h"
#include "window/reliability_warning_card.h"
#include "window/status_column_layout.h"
#include "window/testing/main_root_view_fixture.h"
#include "window/transfer_card.h"
#include "window/transfer_history_row.h"
#include "window/transfer_motion_symbol_view.h"
#include "window/transfer_panel_model.h"
#include "window/transfer_panel_rules.h"
#include "window/transfer_queue_list_view.h"
#include "window/transfer_queue_row.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFontDatabase>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSequentialAnimationGroup>
#include <QSet>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QTimeZone>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using State = TransferQueueItem::State;
using Purpose = TransferQueueItem::Purpose;

// Stands in for the application's model with plain fields. Writing a field tells the card nothing:
// only set() and expandTransferSummary() emit changed(), so a test that edits fields after
// building a card must emit it by hand or follow with a queue change.
class FakePanelModel : public TransferPanelModel {
public:
    bool transferring = false;
    bool expanded = false;
    // The items this model claims it could run again. A failed or interrupted item whose ID is not
    // in here gets no retry button.
    QSet<QUuid> requests;
    // Items that count as left by an earlier batch. The card keeps them out of its totals and
    // lists them under their own heading, so an ID must be in here before the refresh that should
    // group it.
    QSet<QUuid> carriedOver;
    int cancels = 0;
    int retries = 0;
    // One inner list per retry click, in click order, so a test can tell which items a particular
    // button asked for and not just that something was retried.
    QList<QList<QUuid>> retried;
    int dismissals = 0;

    bool isTransferring() const override { return transferring; }
    bool isTransferSummaryExpanded() const override { return expanded; }
    // The signal goes out inside the click on "Details", after the flag is set, so the card has
    // already switched to its full form when click() returns and a test can read it on the next
    // line.
    void expandTransferSummary() override {
        expanded = true;
        emit changed();
    }
    bool hasStoredRequest(const QUuid& id) const override { return requests.contains(id); }
    bool isCarriedOver(const QUuid& id) const override { return carriedOver.contains(id); }
    void cancelTransfer() override { ++cancels; }
    // Only records the request. The queue is left as it was, so the retry buttons stay in place
    // and a test can click several of them one after another.
    void retryTransfers(const QList<QUuid>& ids) override {
        ++retries;
        retried.append(ids);
    }
    void dismissTransferQueue() override { ++dismissals; }
    // Both flags are written before the single signal, so the card does not refresh on a mix of
    // the old and the new state.
    void set(bool running, bool isExpanded) {
        transferring = running;
        expanded = isExpanded;
        emit changed();
    }
};

TransferQueueItem queueItem(const QString& name, State state, quint64 completed, quint64 total,
                            Purpose purpose = Purpose::fileTransfer) {
    TransferQueueItem item;
    // A new ID on each call: two items made with the same name are different items to the stores.
    // A test that wants to change an item in place has to keep the returned value and edit that.
    item.id = QUuid::createUuid();
    item.name = name;
    item.state = state;
    item.completed = completed;
    item.total = total;
    item.purpose = purpose;
    return item;
}

// What a user sees of a card: its widgets shown now, the hidden parts left out, in the order the
// card laid them out.
template <typename Widget> QList<Widget*> shown(const QWidget& card) {
    QList<Widget*> found;
    // isVisibleTo(&card) asks whether the widget would be visible if the card were, so this works
    // on a card that has not been shown. It also counts widgets scrolled out of view as shown,
    // which is why the scrolling tests check rectangles as well.
    for (Widget* widget : card.findChildren<Widget*>())
        if (widget->isVisibleTo(&card))
            found.append(widget);
    return found;
}

QStringList shownTexts(const QWidget& card) {
    // Takes in the labels nested in child widgets too. Tests that compare the whole list therefore
    // fail on one extra visible label, while those using contains() do not.
    QStringList texts;
    for (const QLabel* label : shown<QLabel>(card))
        texts.append(label->text());
    return texts;
}

// The shown button a user knows by that name: its text, or an icon button's accessible name.
QAbstractButton* shownButton(const QWidget& card, const QString& name) {
    // Returns the first match. Where two shown buttons share a name, as the two "Retry from
    // Beginning" buttons can, a test has to collect them itself.
    for (QAbstractButton* button : shown<QAbstractButton>(card))
        if (button->text() == name || button->accessibleName() == name)
            return button;
    return nullptr;
}

// The shown element assistive tools know by that name, of any kind.
QWidget* shownElement(const QWidget& card, const QString& name) {
    // Looks at the accessible name alone, not at a widget's text, so it finds things like the
    // banner and the progress bar that carry a name for assistive tools.
    for (QWidget* widget : shown<QWidget>(card))
        if (widget->accessibleName() == name)
            return widget;
    return nullptr;
}

QProgressBar* shownProgress(const QWidget& card) {
    // The cast passes a null through, so a hidden bar gives null here, and so does an element of
    // that name that is not a progress bar.
    return qobject_cast<QProgressBar*>(shownElement(card, QStringLiteral("Transfer progress")));
}

// The symbol drawn at the top of the card, as pixels.
QImage headerSymbolImage(const QWidget& card) {
    const QList<ContextualSymbol*> symbols = shown<ContextualSymbol>(card);
    // The symbols may sit in different nested widgets, so their own y() values cannot be compared.
    // Mapping each origin to the card puts them in one coordinate system. With no symbol shown the
    // result is a null image.
    const auto top = std::min_element(symbols.begin(), symbols.end(), [&](QWidget* a, QWidget* b) {
        return a->mapTo(&card, QPoint()).y() < b->mapTo(&card, QPoint()).y();
    });
    return top == symbols.end() ? QImage() : (*top)->grab().toImage();
}

// The header symbol of that name, drawn alone as the card draws it.
QImage symbolImage(const QString& name) {
    // Callers compare this image with the header pixel for pixel, so size, colour and widget size
    // must equal what the card uses. If the header's size or its link colour changes, this has to
    // change with it.
    ContextualSymbol symbol(name, 16);
    symbol.setColour(MTPTheme::link());
    symbol.resize(symbol.sizeHint());
    return symbol.grab().toImage();
}

// Counts the paint events each watched widget receives: what was drawn again.
class PaintCounter : public QObject {
public:
    QHash<QObject*, int> counts;

    bool eventFilter(QObject* watched, QEvent* event) override {
        // An event filter sees the event before the widget does. Returning false below lets the
        // paint go on as usual, so counting does not alter what is drawn. A widget that was not
        // painted has no entry and reads as 0 through value().
        if (event->type() == QEvent::Paint)
            ++counts[watched];
        return false;
    }
};

TransferHistoryEntry historyEntry(int index) {
    TransferHistoryEntry entry;
    entry.id = QUuid::createUuid();
    entry.name = QStringLiteral("Photo %1.jpg").arg(index);
    // The index doubles as the minute, so a higher index is a newer entry and the index has to
    // stay within 0 to 59: index 3 gives 10:03, while 60 would make an invalid time.
    entry.recordedAt = QDateTime(QDate(2025, 3, 1), QTime(10, index), Qt::UTC);
    entry.verification = TransferHistoryEntry::Verification::localBytesVerified;
    return entry;
}

// Holds the stores and the fake model a card refers to. The card keeps references to them, and the
// tests build their cards as locals or as children of a local widget, so the cards are gone before
// these members are destroyed.
class TransferCardTest : public ::testing::Test {
protected:
    // Publishes the queue and waits for the card to show it: changes close together are shown
    // together, a moment later.
    void publish(const TransferCard& card, const QList<TransferQueueItem>& items) {
        // If the card has been quiet long enough it shows this change at once and the timer stays
        // idle, so there is nothing to wait for. Otherwise the timer is running and the block
        // below brings its timeout forward.
        queue.setItems(items);
        auto* pending = card.findChild<QTimer*>(QStringLiteral("queueRefresh"));
        ASSERT_TRUE(pending);
        if (pending->isActive()) {
            // The moment passes at once rather than on the clock: the card shows them on the next
            // turn of the event loop.
            QEventLoop shown;
            // Queued on purpose: slots connected directly to the same timeout run during the
            // emission, and the quit is handled only afterwards. A direct quit would make the
            // outcome depend on the order in which the slots were connected.
            QObject::connect(pending, &QTimer::timeout, &shown, &QEventLoop::quit, Qt::QueuedConnection);
            pending->start(0);
            shown.exec();
        }
        // The timer has to be single-shot for this to hold. It also proves that no further refresh
        // is waiting, so what a test reads next is the queue it has just published. A failed
        // ASSERT here leaves publish() only, and the test itself goes on.
        ASSERT_FALSE(pending->isActive());
    }

    // Declared before the history store because that store's path is taken from this folder when
    // the members are initialised. Destruction runs the other way round, so the store goes before
    // the folder is removed.
    QTemporaryDir folder;
    TransferQueueStore queue;
    TransferHistoryStore history{StoreLocation(folder.filePath(QStringLiteral("history.json")))};
    FakePanelModel model;
};

// Follows the model's answer through both forms of the card: not expanded gives the compact line,
// the click on "Details" flips the flag and signals, and the same card then shows its full form.
// The card is not shown on screen at any point, as the helpers do not need it.
TEST_F(TransferCardTest, AnEmptyStoppedQueueShowsTheCompactSummaryAndDetailsOpensTheFullCard) {
    TransferCard card(queue, history, model);
    EXPECT_EQ(shownTexts(card), (QStringList{"Transfer complete", "0 of 0 completed"}));
    EXPECT_EQ(shownProgress(card), nullptr);
    ASSERT_NE(shownButton(card, QStringLiteral("Details")), nullptr);
    shownButton(card, QStringLiteral("Details"))->click();
    EXPECT_EQ(shownTexts(card), (QStringList{"Transfer summary", "0 of 0 completed"}))
        << "the full card's title and summary, the compact line gone";
    ASSERT_NE(shownProgress(card), nullptr);
    // An empty queue has no items to divide by, so this pins the fraction to 0 even though the
    // title speaks of a finished transfer.
    EXPECT_EQ(shownProgress(card)->value(), 0);
    EXPECT_EQ(shownProgress(card)->accessibleDescription(), QStringLiteral("0 percent"));
    ASSERT_NE(shownButton(card, QStringLiteral("Close")), nullptr);
    shownButton(card, QStringLiteral("Close"))->click();
    EXPECT_EQ(model.dismissals, 1);
}

TEST_F(TransferCardTest, ARunningQueueShowsProgressAndCancelsButNeverOffersRetryOrHistory) {
    history.setEntries({historyEntry(1)});
    // The failed item has a stored request and the history has an entry, so both the retry button
    // and the recent transfers would have a reason to appear. Their absence further down is then
    // due to the running transfer alone.
    const TransferQueueItem failed = queueItem(QStringLiteral("a.bin"), State::failed, 1, 8);
    model.requests.insert(failed.id);
    model.set(true, false);
    queue.setItems({failed, queueItem(QStringLiteral("b.bin"), State::transferring, 0, 8)});
    TransferCard card(queue, history, model);
    EXPECT_FALSE(shownTexts(card).contains(QStringLiteral("Transfer complete")));
    ASSERT_FALSE(shownTexts(card).isEmpty());
    EXPECT_EQ(shownTexts(card).first(), QStringLiteral("Transfer queue"));
    EXPECT_EQ(headerSymbolImage(card), symbolImage(QStringLiteral("arrow.up.arrow.down.circle.fill")));
    ASSERT_NE(shownProgress(card), nullptr);
    // The exact figure is 6.25, and the spoken value drops the fraction.
    EXPECT_EQ(shownProgress(card)->accessibleDescription(), QStringLiteral("6 percent")); // (1/8 + 0) / 2
    QAbstractButton* cancel = shownButton(card, QStringLiteral("Cancel"));
    ASSERT_NE(cancel, nullptr);
    // Escape belongs to "Cancel" while a transfer runs. "Close" must be hidden in that state, as
    // the next check confirms.
    EXPECT_EQ(cancel->shortcut(), QKeySequence(Qt::Key_Escape));
    EXPECT_EQ(shownButton(card, QStringLiteral("Close")), nullptr);
    EXPECT_EQ(shownButton(card, QStringLiteral("Retry from Beginning")), nullptr);
    EXPECT_EQ(shownButton(card, QStringLiteral("Recent transfers")), nullptr) << "no history while running";
    cancel->click();
    EXPECT_EQ(model.cancels, 1);
}

TEST_F(TransferCardTest, AStoppedQueueWithFailuresOffersRetryOnlyForItemsWithARequest) {
    const TransferQueueItem orphan = queueItem(QStringLiteral("lost.bin"), State::interrupted, 0, 8);
    queue.setItems({orphan});
    TransferCard card(queue, history, model);
    EXPECT_FALSE(shownTexts(card).contains(QStringLiteral("Transfer complete")))
        << "an interrupted item keeps the full card open";
    EXPECT_NE(shownProgress(card), nullptr);
    // A precondition. Were both names drawn alike, say by the same fallback picture, the header
    // comparison after this would pass whichever symbol the card chose.
    ASSERT_NE(symbolImage(QStringLiteral("exclamationmark.triangle.fill")),
              symbolImage(QStringLiteral("arrow.up.arrow.down.circle.fill")))
        << "the symbols must differ for the header check to mean anything";
    EXPECT_EQ(headerSymbolImage(card), symbolImage(QStringLiteral("exclamationmark.triangle.fill")));
    EXPECT_EQ(shownButton(card, QStringLiteral("Retry from Beginning")), nullptr);

    // The set is edited behind the card's back, so changed() is emitted by hand. The queue itself
    // stays the same, which means a refresh has to ask the model again about retries even when no
    // item changed.
    model.requests.insert(orphan.id);
    emit model.changed();
    QAbstractButton* retry = shownButton(card, QStringLiteral("Retry from Beginning"));
    ASSERT_NE(retry, nullptr);
    retry->click();
    EXPECT_EQ(model.retries, 1);
}

// A download the user stopped earlier is kept for a retry when a new batch of uploads starts: the
// card sums up the uploads alone, and each "Retry from Beginning" sits under the items it runs.
TEST_F(TransferCardTest, ANewBatchIsSummedUpApartFromWhatAnEarlierBatchLeftAndEachRetrySitsWithItsItems) {
    const TransferQueueItem download = queueItem(QStringLiteral("movie.mp4"), State::interrupted, 40, 100);
    const TransferQueueItem sent = queueItem(QStringLiteral("a.txt"), State::completed, 5, 5);
    TransferQueueItem sending = queueItem(QStringLiteral("b.txt"), State::transferring, 0, 5);
    // All three items have a request, so the absence of a retry for the completed upload comes
    // from its state and not from a missing request.
    model.requests = {download.id, sent.id, sending.id};
    model.carriedOver = {download.id};
    model.set(true, false);
    queue.setItems({download, sent, sending});
    TransferCard card(queue, history, model);
    card.show();
    // Only the two uploads are counted: one of them is completed, hence 1 of 2. Counting the
    // carried-over download as well would give 1 of 3.
    EXPECT_TRUE(shownTexts(card).contains(QStringLiteral("1 of 2 completed · estimating time…")))
        << shownTexts(card).join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(shownTexts(card).contains(QStringLiteral("From earlier transfers")));
    EXPECT_EQ(shownButton(card, QStringLiteral("Retry from Beginning")), nullptr)
        << "nothing is retried while running";

    // The uploads ended well: a clean summary of them, the earlier download still offered.
    sending.state = State::completed;
    sending.completed = 5;
    // Written without a signal. The refresh that publish() brings about reads it together with the
    // new items, so the stop and the last upload's completion reach the card as one change.
    model.transferring = false;
    publish(card, {download, sent, sending});
    EXPECT_TRUE(shownTexts(card).contains(QStringLiteral("2 of 2 completed")));
    // The symbol of the header, the topmost one: the new batch went well.
    const QList<ContextualSymbol*> symbols = shown<ContextualSymbol>(card);
    ASSERT_FALSE(symbols.isEmpty());
    const ContextualSymbol* header =
        *std::min_element(symbols.begin(), symbols.end(), [&](QWidget* a, QWidget* b) {
            return a->mapTo(&card, QPoint()).y() < b->mapTo(&card, QPoint()).y();
        });
    // Compared by name and not by pixels, so the tint the card gives a success does not matter
    // here.
    EXPECT_EQ(header->name(), QStringLiteral("checkmark.circle.fill"));
    const QList<TransferQueueListView*> lists = shown<TransferQueueListView>(card);
    ASSERT_EQ(lists.size(), 2);
    // Finds a list by the items it holds, so the test does not depend on the order in which the
    // card created its two lists.
    const auto listHolding = [&](const QUuid& id) -> TransferQueueListView* {
        for (TransferQueueListView* list : lists)
            for (const TransferQueueItem& item : list->items())
                if (item.id == id)
                    return list;
        return nullptr;
    };
    ASSERT_NE(listHolding(download.id), nullptr);
    EXPECT_NE(listHolding(download.id), listHolding(sent.id));
    const auto top = [&](const QWidget* widget) { return widget->mapTo(&card, QPoint()).y(); };
    // The nearest list above a button is the list of the items it retries.
    const auto listAbove = [&](const QWidget* button) {
        // Of the lists that start above the button, the lowest one wins. With lists at y 100 and
        // 300, a button at 250 belongs to the first and a button at 400 to the second.
        TransferQueueListView* nearest = nullptr;
        for (TransferQueueListView* list : lists)
            if (top(list) < top(button) && (!nearest || top(list) > top(nearest)))
                nearest = list;
        return nearest;
    };
    QList<QAbstractButton*> retries;
    for (QAbstractButton* button : shown<QAbstractButton>(card))
        if (button->text() == QStringLiteral("Retry from Beginning"))
            retries.append(button);
    ASSERT_EQ(retries.size(), 1) << "the uploads need no retry";
    EXPECT_EQ(listAbove(retries.first()), listHolding(download.id));
    retries.first()->click();
    ASSERT_EQ(model.retried.size(), 1);
    EXPECT_EQ(model.retried.first(), QList<QUuid>{download.id});

    // An upload failed as well: two retries, each under its own items.
    sending.state = State::failed;
    publish(card, {download, sent, sending});
    // The buttons found before are stale as a set: the failed upload has made a second one
    // visible, so they are collected again.
    retries.clear();
    for (QAbstractButton* button : shown<QAbstractButton>(card))
        if (button->text() == QStringLiteral("Retry from Beginning"))
            retries.append(button);
    ASSERT_EQ(retries.size(), 2);
    // Drops the record of the earlier click, so that last() in the loop speaks of the button just
    // clicked.
    model.retried.clear();
    for (QAbstractButton* retry : retries) {
        retry->click();
        ASSERT_FALSE(model.retried.isEmpty());
        ASSERT_EQ(model.retried.last().size(), 1);
        EXPECT_EQ(listAbove(retry), listHolding(model.retried.last().first()));
    }
    // A failed upload is not counted as completed but stays in the total, so the summary goes from
    // 2 of 2 back to 1 of 2.
    EXPECT_TRUE(shownTexts(card).contains(QStringLiteral("1 of 2 completed")));
}

// A batch of small files changes the queue many times a second: the card reads the whole queue
// once for a burst, not once per change, and Retry acts on the queue as it stands.
TEST_F(TransferCardTest, ABurstOfChangesIsShownTogetherAndRetryActsOnTheQueueAsItStands) {
    QList<TransferQueueItem> items;
    for (int index = 0; index < 200; ++index)
        items.append(queueItem(QStringLiteral("file %1.bin").arg(index), State::waiting, 0, 10));
    items[0].state = State::failed;
    model.requests.insert(items[0].id);
    queue.setItems(items);
    TransferCard card(queue, history, model);
    ASSERT_NE(shownButton(card, QStringLiteral("Retry from Beginning")), nullptr);

    // The event loop does not turn during these 199 calls, so the card's timer cannot fire between
    // them and changes are left waiting when the loop ends.
    for (qsizetype index = 1; index < items.size(); ++index) {
        items[index].state = State::completed;
        items[index].completed = 10;
        queue.setItems(items);
    }
    // A failure the card has not shown yet is retried with the rest.
    items[199].state = State::failed;
    model.requests.insert(items[199].id);
    queue.setItems(items);
    // The click has to bring the waiting refresh forward before it reads which items to retry.
    // With the IDs of the last refresh it would ask for item 0 alone and leave out item 199, which
    // failed just now.
    shownButton(card, QStringLiteral("Retry from Beginning"))->click();
    ASSERT_EQ(model.retried.size(), 1);
    // Compared as sets, because which items are retried matters here and not their order.
    EXPECT_EQ(QSet<QUuid>(model.retried[0].begin(), model.retried[0].end()),
              (QSet<QUuid>{items[0].id, items[199].id}));
    // Items 1 to 198 are completed, and items 0 and 199 failed: 198 of 200. Seeing it right after
    // the click shows that the card itself was refreshed too, not just the list of IDs.
    EXPECT_TRUE(shownTexts(card).contains(QStringLiteral("198 of 200 completed")))
        << shownTexts(card).join(QStringLiteral(" | ")).toStdString();
}

TEST_F(TransferCardTest, DBIFinalizingMakesTheBarIndeterminateAndShowsTheBanner) {
    model.set(true, false);
    // All 8 bytes are sent, yet the item is still being finalized, so a bar that went by bytes
    // alone would stand at its end.
    queue.setItems({queueItem(QStringLiteral("game.nsp"), State::finalizing, 8, 8, Purpose::dbiInstall)});
    const QString banner =
        QStringLiteral("DBI is processing the transferred data. Do not disconnect your Switch.");
    TransferCard card(queue, history, model);
    ASSERT_NE(shownProgress(card), nullptr);
    // QProgressBar shows a busy indicator when its minimum and maximum are both 0, so a maximum of
    // 0 is how the test recognises the bar without a value.
    EXPECT_EQ(shownProgress(card)->maximum(), 0) << "a bar without an end moves without a value";
    EXPECT_NE(shownElement(card, banner), nullptr);
    // The model still says a transfer is running. The banner has to go because no item is being
    // finalized any more, not because the batch stopped.
    publish(card, {queueItem(QStringLiteral("game.nsp"), State::completed, 8, 8, Purpose::dbiInstall)});
    EXPECT_EQ(shownElement(card, banner), nullptr);
}

// The summary under the title is drawn whole: a summary too long to stand beside "Cancel" on one
// line takes a second, and the label is as high as its lines.
void expectWholeSummary(const ThemedLabel& summary) {
    const std::string text = summary.text().toStdString();
    // Three separate conditions: the label may wrap, its text was not shortened, and the layout
    // gave it the height its lines need at its present width. The height is meaningful only after
    // the layout has run, so callers activate it or process events first.
    EXPECT_TRUE(summary.wordWrap()) << text;
    EXPECT_EQ(summary.shownText(), summary.text()) << "cut: " << summary.shownText().toStdString();
    EXPECT_GE(summary.height(), summary.heightForWidth(summary.width())) << "lower than its lines: " << text;
}

TEST_F(TransferCardTest, ALongSummaryTakesASecondLineLeftOfCancel) {
    model.set(true, false);
    QList<TransferQueueItem> items;
    // The number of items is there to lengthen the count in the summary: four digits, together
    // with the text about waiting for DBI, make it too wide for the space beside "Cancel".
    for (int index = 0; index < 1200; ++index)
        items.append(queueItem(QStringLiteral("game %1.nsp").arg(index), State::finalizing, 8, 8,
                               Purpose::dbiInstall));
    queue.setItems(items);
    TransferCard card(queue, history, model);
    card.show();
    // Applies the layout now, so the positions and heights read below are final without a turn of
    // the event loop.
    card.layout()->activate();
    const ThemedLabel* summary = nullptr;
    for (const ThemedLabel* label : shown<ThemedLabel>(card))
        if (label->text().endsWith(QStringLiteral("completed · Waiting for DBI response…")))
            summary = label;
    ASSERT_NE(summary, nullptr);
    const QAbstractButton* cancel = shownButton(card, QStringLiteral("Cancel"));
    ASSERT_NE(cancel, nullptr);
    // The label and the button can have different parents, so the right edge of one and the left
    // edge of the other are both mapped to the card before they are compared.
    const QPoint summaryRight = summary->mapTo(&card, QPoint(summary->width(), 0));
    const QPoint cancelLeft = cancel->mapTo(&card, QPoint(0, 0));
    EXPECT_LE(summaryRight.x(), cancelLeft.x()) << "the summary stays left of Cancel";
    ASSERT_GT(summary->fontMetrics().horizontalAdvance(summary->text()), summary->contentsRect().width())
        << "the fixture must not fit on one line";
    expectWholeSummary(*summary);
    EXPECT_GE(summary->height(), 2 * summary->fontMetrics().height()) << "on two lines";
}

// A running transfer at every text size and in both languages: the summary with its estimate is
// whole; each row's bytes with the rate are whole, on two lines where one is too short, and
// the rows are as high as their lines.
TEST_F(TransferCardTest, ARunningTransferShowsItsSummaryAndItsRowsWholeInEveryTextSizeAndLanguage) {
    TransferQueueItem running = queueItem(QStringLiteral("Xenoblade Chronicles 3 [010074F013262000].nsp"),
                                          State::transferring, 83'900'000, 314'600'000);
    // With a rate and a time left the summary and the row carry their longest kind of text, which
    // is what this test wants to see uncut.
    running.bytesPerSecond = 31'600'000;
    running.estimatedSecondsRemaining = 300;
    const TransferQueueItem waiting =
        queueItem(QStringLiteral("update.nsp"), State::waiting, 0, 1'200'000'000);
    render::forEachLanguageAndTextSize([&](const QString& variant) {
        SCOPED_TRACE(variant.toStdString());
        model.set(true, false);
        queue.setItems({running, waiting});
        TransferCard card(queue, history, model);
        card.show();
        QCoreApplication::processEvents();
        for (const bool dark : {false, true})
            render::renderInAppearance(card, QStringLiteral("transfer-card-running-") + variant, dark);
        auto* summary = card.findChild<ThemedLabel*>(QStringLiteral("cardSummary"));
        ASSERT_NE(summary, nullptr);
        // The expected text comes from the same rules the panel uses, so the test need not repeat
        // it per language. What is checked is that the whole of it, including the time left,
        // reached the label.
        ASSERT_EQ(summary->text(), TransferPanelRules::summaryText(queue.items())) << "with the time left";
        expectWholeSummary(*summary);
        QList<TransferQueueRow*> rows = shown<TransferQueueRow>(card);
        ASSERT_EQ(rows.size(), 2);
        for (const TransferQueueRow* row : rows) {
            const QStringList lines = row->shownDetail();
            ASSERT_FALSE(lines.isEmpty());
            // Rows are matched to items by the name their accessible text starts with, so their
            // order does not matter. The optional is dereferenced without a check, so both items
            // must be of a kind that has a detail line.
            const QString whole = *TransferQueueRowRules::detailLine(
                row->accessibleName().startsWith(running.name) ? running : waiting);
            // The lines break at spaces, so joining them with one space restores the text exactly.
            // A shortened line would leave an ellipsis or a gap and the comparison would fail.
            EXPECT_EQ(lines.join(QLatin1Char(' ')), whole)
                << "cut: " << lines.join(QLatin1Char('|')).toStdString();
            const QFontMetrics name(interfaceFont(11, QFont::Medium));
            const QFontMetrics detail(interfaceFont(9, QFont::Medium));
            // The least a row needs: one line of the name, a gap of 3, and one detail line for
            // each line shown. With two detail lines that is the name's height plus 3 plus twice
            // the detail's height.
            EXPECT_GE(row->height(), name.height() + 3 + int(lines.size()) * detail.height())
                << "lower than its lines: " << lines.join(QLatin1Char('|')).toStdString();
        }
    });
    // The loop leaves the interface in the last language it tried. Other tests compare English
    // literals, so English is set again before this one ends.
    auto english = SettingsStore::inMemory();
    english->setValue(QStringLiteral("language"), QStringLiteral("en"));
    setInterfaceSettingsStore(english);
}

// A save backup's rows in every language and text size: the save's name whole, its size never
// broken inside a quantity ("12,3 КБ") and never cut, and the status whole, on two lines where it is
// long ("Backed Up" in Russian takes more than half the row on one).
// A save backup's completed rows in the application's own face, for short and long names of the
// saves in every language and text size, in a list long enough to scroll: the bytes are whole beside
// the status, also where the status takes its one line to the last pixel the bytes leave it (in
// Russian, "24 кБ / 24 кБ" beside "Сохранено в резервной копии" was cut to "24 кБ / 24 …" by the
// fraction of a pixel a rounded width left out).
TEST_F(TransferCardTest, ABackupsCompletedRowsKeepTheirBytesWholeInTheApplicationsFace) {
    // addApplicationFont returns -1 when a file cannot be loaded, so 0 or more means the face is
    // there. Without these files the widths would be those of some other font and the fraction of
    // a pixel at stake might not occur. The faces stay registered for the rest of the process.
    for (const char* face : {"Regular", "Medium", "SemiBold", "Bold"})
        ASSERT_GE(QFontDatabase::addApplicationFont(
                      QStringLiteral(KESTRUNE_FONTS_DIR "/VictorMono-%1.ttf").arg(QLatin1String(face))),
                  0)
            << "Victor Mono is missing: scripts/setup fetches it";
    render::forEveryLanguageAndTextSize([&](const QString& variant) {
        // Whether a text is cut can hang on a fraction of a pixel, so one name length proves
        // little. Lengths 3 to 40 give 38 cards for each language and text size.
        for (int length = 3; length <= 40; ++length) {
            QList<TransferQueueItem> items;
            for (int index = 0; index < 30; ++index)
                items.append(queueItem(QString(length, QLatin1Char('s')), State::completed, 24'000, 24'000,
                                       Purpose::saveBackup));
            model.set(true, false);
            queue.setItems(items);
            TransferCard card(queue, history, model);
            card.show();
            QCoreApplication::processEvents();
            const QList<TransferQueueRow*> rows = shown<TransferQueueRow>(card);
            ASSERT_FALSE(rows.isEmpty());
            // The 30 items differ only in their IDs, so one row speaks for the rest. They are
            // there to make the list long enough to scroll.
            const TransferQueueRow& row = *rows.first();
            const QString whole = *TransferQueueRowRules::detailLine(row.item());
            EXPECT_EQ(row.shownDetail().join(QLatin1Char(' ')), whole)
                << variant.toStdString() << ", a name of " << length
                << " letters: " << row.shownDetail().join(QLatin1Char('|')).toStdString() << " beside "
                << row.shownStatus().join(QLatin1Char('|')).toStdString();
            // Checked along with the bytes because the two share the row's width: bytes kept whole
            // at the cost of a cut status would be no better.
            EXPECT_EQ(row.shownStatus().join(QLatin1Char(' ')),
                      TransferQueueRowRules::look(row.item()).status);
        }
    });
    auto english = SettingsStore::inMemory();
    english->setValue(QStringLiteral("language"), QStringLiteral("en"));
    setInterfaceSettingsStore(english);
}

TEST_F(TransferCardTest, ABackupsRowsShowTheSavesNameSizeAndStatusWholeInEveryLanguage) {
    QList<TransferQueueItem> items{
        queueItem(QStringLiteral("slot_0.sav"), State::completed, 12'345, 12'345, Purpose::saveBackup),
        queueItem(QStringLiteral("slot_1.sav"), State::completed, 1'048'576, 1'048'576, Purpose::saveBackup),
        queueItem(QStringLiteral("system.sav"), State::waiting, 0, 524'288, Purpose::saveBackup),
    };
    render::forEveryLanguageAndTextSize([&](const QString& variant) {
        SCOPED_TRACE(variant.toStdString());
        // Not running but expanded, so the full card with its rows is shown and not the one-line
        // summary.
        model.set(false, true);
        queue.setItems(items);
        TransferCard card(queue, history, model);
        card.show();
        QCoreApplication::processEvents();
        for (const bool dark : {false, true})
            render::renderInAppearance(card, QStringLiteral("transfer-card-backup-") + variant, dark);
        const QList<TransferQueueRow*> rows = shown<TransferQueueRow>(card);
        ASSERT_EQ(rows.size(), items.size());
        for (const TransferQueueRow* row : rows) {
            const TransferQueueItem& item = row->item();
            SCOPED_TRACE(item.name.toStdString());
            EXPECT_EQ(row->shownName(), item.name);
            const QString whole = *TransferQueueRowRules::detailLine(item);
            const QStringList lines = row->shownDetail();
            EXPECT_EQ(lines.join(QLatin1Char(' ')), whole) << lines.join(QLatin1Char('|')).toStdString();
            // Looks at the lines that have a successor, so a detail on one line is not checked
            // here. A break is allowed after "/" or after the middle dot (U+00B7): "12,3 КБ /"
            // then "12,3 КБ" passes, while "12,3" then "КБ" fails.
            for (qsizetype index = 0; index + 1 < lines.size(); ++index)
                EXPECT_TRUE(lines.at(index).endsWith(QLatin1Char('/')) ||
                            lines.at(index).endsWith(QChar(0x00B7)))
                    << "broken inside a quantity: " << lines.join(QLatin1Char('|')).toStdString();
            const QString status = TransferQueueRowRules::look(item).status;
            EXPECT_EQ(row->shownStatus().join(QLatin1Char(' ')), status);
            const QFontMetrics statusMetrics(interfaceFont(9, QFont::Medium));
            // The status stands beside the name and the detail, so a status on two lines can be
            // what sets the row's height.
            EXPECT_GE(row->height(), int(row->shownStatus().size()) * statusMetrics.height());
        }
    });
    auto english = SettingsStore::inMemory();
    english->setValue(QStringLiteral("language"), QStringLiteral("en"));
    setInterfaceSettingsStore(english);
}

TEST(ThemedLabelTest, ATextTooWideShrinksToItsMinimumScaleBeforeItIsCut) {
    const QString text = QStringLiteral("No device connected");
    ThemedLabel label(MTPTheme::primaryText(), QFont(QStringLiteral("Monospace"), 12));
    label.setText(text);
    label.setElideMode(Qt::ElideRight);
    label.setMinimumScale(0.8);
    // Measured in the label's own font at full size, so the widths in the table are shares of what
    // the text really needs. At 0.9 a slightly smaller font is enough. At 0.6 even the smallest
    // allowed font, 0.8 of the size, is too wide, so the text is cut.
    const int whole = label.fontMetrics().horizontalAdvance(text);
    // The label's width as a share of the whole text's, and whether the text is cut there.
    const struct {
        double width;
        bool cut;
    } cases[] = {{1.1, false}, {0.9, false}, {0.6, true}};
    for (const auto& c : cases) {
        // The margins are added on top, so that the contents rectangle, and not the whole label,
        // has the share of the text's width given in the table.
        label.resize(int(whole * c.width) + label.contentsMargins().left() + label.contentsMargins().right(),
                     30);
        const QFont shown = label.shownFont();
        // The small allowance absorbs rounding in the scaled point size. The two checks together
        // say that the font stays at or above its minimum and that whatever is shown fits.
        EXPECT_GE(shown.pointSizeF(), label.font().pointSizeF() * 0.8 - 0.01) << c.width;
        EXPECT_LE(QFontMetrics(shown).horizontalAdvance(label.shownText()), label.contentsRect().width())
            << c.width;
        EXPECT_EQ(label.shownText() != text, c.cut) << c.width;
    }
}

TEST_F(TransferCardTest, HistoryShowsTheFiveNewestAndClearHistoryEmptiesTheFile) {
    QList<TransferHistoryEntry> entries;
    for (int index = 0; index < 7; ++index)
        entries.append(historyEntry(index));
    history.setEntries(entries);
    // Puts the seven entries on disk first. Without that, an empty file at the end could simply
    // mean nothing was ever written, not that "Clear History" wrote the empty list.
    history.persist();
    // Set directly, because no card exists yet that would need the signal. An empty queue that is
    // not expanded would show the compact summary, which has no history.
    model.expanded = true;
    TransferCard card(queue, history, model);
    QAbstractButton* disclosure = shownButton(card, QStringLiteral("Recent transfers"));
    ASSERT_NE(disclosure, nullptr);
    EXPECT_TRUE(shown<TransferHistoryRow>(card).isEmpty()) << "the group starts collapsed";
    EXPECT_EQ(shownButton(card, QStringLiteral("Clear History")), nullptr);
    disclosure->click();
    EXPECT_EQ(shown<TransferHistoryRow>(card).size(), 5);
    QAbstractButton* clear = shownButton(card, QStringLiteral("Clear History"));
    ASSERT_NE(clear, nullptr);
    clear->click();
    EXPECT_TRUE(history.entries().isEmpty());
    // The second store reads the same file, so the write has to be finished before it is opened.
    history.flush();
    TransferHistoryStore reread{StoreLocation(folder.filePath(QStringLiteral("history.json")))};
    EXPECT_TRUE(reread.entries().isEmpty()) << "the empty history was written";
    // With nothing left to list the whole group goes, its heading included, not just the rows.
    EXPECT_EQ(shownButton(card, QStringLiteral("Recent transfers")), nullptr);
    EXPECT_TRUE(shown<TransferHistoryRow>(card).isEmpty());
}

TEST_F(TransferCardTest, AProgressReportRepaintsOnlyTheRowWhoseItemChanged) {
    QList<TransferQueueItem> items;
    for (int index = 0; index < 2000; ++index)
        items.append(queueItem(QStringLiteral("file %1.bin").arg(index), State::waiting, 0, 1000));
    // Under way already: the report moves its bytes on, and the summary above keeps its lines.
    items[1].state = State::transferring;
    model.set(true, false);
    queue.setItems(items);
    TransferCard card(queue, history, model);
    card.show();
    auto* list = card.findChild<TransferQueueListView*>();
    ASSERT_NE(list, nullptr);
    EXPECT_LE(list->sizeHint().height(), 180);
    // The list is capped at 180 pixels, so 2000 items scroll inside it and do not stretch the
    // card.
    EXPECT_EQ(list->height(), 180);
    // The rows in view by the name they read out first, their item's.
    const auto rowsByName = [&] {
        // The accessible name has parts joined by ", " and the first is the item's name. This
        // works as long as the names in the test contain no comma followed by a space.
        QHash<QString, TransferQueueRow*> rows;
        for (TransferQueueRow* row : shown<TransferQueueRow>(*list))
            rows.insert(row->accessibleName().section(QStringLiteral(", "), 0, 0), row);
        return rows;
    };
    const QHash<QString, TransferQueueRow*> rows = rowsByName();
    ASSERT_FALSE(rows.isEmpty());
    // Row widgets are made for what is in view, not one per item. That keeps a queue of thousands
    // affordable, and it is why a test cannot expect to find a row for each item.
    EXPECT_LT(rows.size(), 10) << "rows exist only for what is in view";
    const QString changed = QStringLiteral("file 1.bin");
    ASSERT_TRUE(rows.contains(changed));
    const QString shownBefore = rows.value(changed)->accessibleName();
    PaintCounter painted;
    for (TransferQueueRow* row : rows)
        row->installEventFilter(&painted);
    QCoreApplication::processEvents();
    // Showing the card paints each visible row once. Those events are handled and forgotten here,
    // so the counts that follow belong to the progress report alone.
    painted.counts.clear(); // the first showing

    items[1].completed = 400;
    // The item keeps its ID, its place and its state, and only its byte count moves, so the card
    // can hand the lists this one change without grouping the queue anew.
    publish(card, items);
    QCoreApplication::processEvents();
    // The hash holds pointers, so equality means the very same row widgets stand under the same
    // names: the row was updated and not replaced.
    EXPECT_EQ(rowsByName(), rows) << "no row was rebuilt";
    for (auto it = rows.begin(); it != rows.end(); ++it)
        EXPECT_EQ(painted.counts.value(it.value()) > 0, it.key() == changed) << it.key().toStdString();
    EXPECT_NE(rows.value(changed)->accessibleName(), shownBefore) << "the row reads its new progress";
    EXPECT_EQ(shown<TransferMotionSymbol>(*rows.value(changed)).size(), 1);
}

// Rows cut the name and the error to fit; the tooltip holds both whole, as plain text.
TEST(TransferRowTooltipTest, RowsShowTheWholeNameAndErrorAsPlainText) {
    const QString error =
        QStringLiteral("The upload operation failed with 0x2002. The device gave no reason; a "
                       "name that is too long or that uses the characters \\ : * ? \" < > | "
                       "often causes this. Use a shorter, simpler name, then try again.");
    // The name contains markup and an ampersand. A tooltip that passed it on as it is would draw
    // "R&D" in bold and lose the tags.
    TransferQueueItem failedItem = queueItem(QStringLiteral("<b>R&D</b> notes.txt"), State::failed, 0, 10);
    failedItem.error = error;
    TransferQueueRow failedRow(failedItem);
    // Reads the tooltip as Qt would, as rich text, and takes the plain text back out. An escaped
    // name returns complete with its tags, while an unescaped one would come back without them.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(failedRow.toolTip()).toPlainText(),
              failedItem.name + QLatin1Char('\n') + error);
    EXPECT_FALSE(failedRow.toolTip().contains(QStringLiteral("<b>R")));

    // Without an error the tooltip is the whole name; a new error reaches it.
    TransferQueueItem running = queueItem(QStringLiteral("clip.mp4"), State::transferring, 5, 10);
    TransferQueueRow row(running);
    EXPECT_EQ(QTextDocumentFragment::fromHtml(row.toolTip()).toPlainText(), QStringLiteral("clip.mp4"));
    running.state = State::failed;
    running.error = QStringLiteral("No space.");
    // The tooltip has to be built again with each new item. A row that set it once when it was
    // created would go on showing the name alone after the transfer failed.
    row.setItem(running);
    EXPECT_EQ(QTextDocumentFragment::fromHtml(row.toolTip()).toPlainText(),
              QStringLiteral("clip.mp4") + QLatin1Char('\n') + QStringLiteral("No space."));

    TransferHistoryEntry entry = historyEntry(1);
    entry.outcome = TransferHistoryEntry::Outcome::failed;
    entry.detail = error;
    const TransferHistoryRow historyRow(entry);
    EXPECT_TRUE(QTextDocumentFragment::fromHtml(historyRow.toolTip()).toPlainText().startsWith(entry.name))
        << historyRow.toolTip().toStdString();
    // The second line is the sentence the history rules make of the entry, so the test follows
    // those rules instead of expecting the stored detail word for word.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(historyRow.toolTip()).toPlainText(),
              entry.name + QLatin1Char('\n') + TransferHistoryRowRules::sentence(entry));
}

TEST(TransferMotionSymbolTest, HidingDuringThePushReturnsToRestAndReducedMotionNeverMoves) {
    QWidget host;
    auto* symbol = new TransferMotionSymbol(MTPTransferProgress::Direction::upload, &host);
    // Set explicitly before the widget is shown, so the outcome does not depend on whether the
    // desktop running the test asks for reduced motion.
    symbol->setReduceMotion(false);
    host.show();
    EXPECT_TRUE(symbol->isInPush());
    // On being shown the symbol takes the starting pose of the push at once, before the animation
    // itself runs: the arrow is 2 below rest, as a positive offset points down.
    EXPECT_DOUBLE_EQ(symbol->arrowOffset(), 2);
    symbol->hide();
    // Hiding in the middle of the movement must put the pose back to offset 0 and scale 1. A
    // leftover offset would make the symbol look displaced the next time it is drawn.
    EXPECT_DOUBLE_EQ(symbol->arrowOffset(), 0);
    EXPECT_DOUBLE_EQ(symbol->trayScale(), 1);
    EXPECT_FALSE(symbol->isPlaying());

    symbol->show();
    ASSERT_NE(symbol->motion(), nullptr);
    QCoreApplication::processEvents(); // the one turn before the push starts
    // Jumps to the end of the animation, so the final pose can be checked without waiting for the
    // clock.
    symbol->motion()->setCurrentTime(symbol->motion()->totalDuration());
    EXPECT_DOUBLE_EQ(symbol->arrowOffset(), -3) << "an upload settles above rest";
    EXPECT_DOUBLE_EQ(symbol->trayScale(), 1);

    QWidget other;
    auto* still = new TransferMotionSymbol(MTPTransferProgress::Direction::download, &other);
    // With reduced motion the symbol stands at rest from the moment it is shown: no animation, and
    // not even the starting offset of 2 that the other symbol has.
    still->setReduceMotion(true);
    other.show();
    EXPECT_FALSE(still->isPlaying());
    EXPECT_DOUBLE_EQ(still->arrowOffset(), 0);
    EXPECT_DOUBLE_EQ(still->trayScale(), 1);
}

TEST(TransferMotionSymbolTest, AStopBeforeThePushStartsDropsThatPush) {
    QWidget host;
    auto* symbol = new TransferMotionSymbol(MTPTransferProgress::Direction::download, &host);
    symbol->setReduceMotion(false);
    host.show();
    ASSERT_TRUE(symbol->isInPush());
    // Hidden and shown again within the same turn: the first push's start is still pending.
    symbol->hide();
    // Ends on a hide, so nothing may play afterwards. The events processed next deliver the starts
    // still waiting from the two shows, and each of them has to notice that it is out of date.
    symbol->show();
    symbol->hide();
    QCoreApplication::processEvents();
    // Outside a running event loop, processEvents() alone does not destroy objects given to
    // deleteLater(). They are deleted here explicitly, so that an animation already dropped is
    // really gone when motion() is read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(symbol->isPlaying());
    EXPECT_EQ(symbol->motion(), nullptr);
    EXPECT_DOUBLE_EQ(symbol->arrowOffset(), 0);
}

TEST(ReliabilityWarningCardTest, ButtonsRunTheirOwnActions) {
    ReliabilityWarning warning;
    warning.id = QUuid::createUuid();
    warning.kind = ReliabilityWarning::Kind::stalePath;
    warning.title = QStringLiteral("<b>Folder moved</b>");
    warning.message = QStringLiteral("The folder changed on the console.");
    warning.solution = QString();
    QStringList calls;
    // Each callback appends its own word, so the list shows which callbacks ran and in which
    // order. A button wired to the wrong action, or firing twice, changes the list.
    ReliabilityWarningCard card(
        warning, QStringLiteral("Reload"), [&] { calls << QStringLiteral("primary"); },
        QStringLiteral("Later"), [&] { calls << QStringLiteral("secondary"); },
        [&] { calls << QStringLiteral("dismiss"); });
    for (const char* name : {"Reload", "Later", "Close"}) {
        QAbstractButton* button = shownButton(card, QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }
    EXPECT_EQ(calls, (QStringList{QStringLiteral("primary"), QStringLiteral("secondary"),
                                  QStringLiteral("dismiss")}));
    // Plain text format is demanded because a warning's text can hold characters that look like
    // markup, as the title here does, and they should be shown as written.
    const auto labels = card.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
        return label->text() == QStringLiteral("Solution: ") && label->textFormat() == Qt::PlainText;
    })) << "an empty solution keeps its prefix";

    ReliabilityWarningCard bare(warning, QStringLiteral("Reload"));
    EXPECT_TRUE(shown<QAbstractButton>(bare).isEmpty()) << "no close button, no action";
    // A card given a button title but no callback must ask for the same size as one given neither,
    // so no empty button row is left at its foot.
    const ReliabilityWarningCard plain(warning);
    EXPECT_EQ(bare.sizeHint(), plain.sizeHint()) << "a title without an action shows no row";
}

// The card of a refused journal names the file: at whatever width the card has, its path wraps only
// after a "/" inside it, never after the one it begins with nor at a hyphen, in English and
// Russian, and is read out as written.
TEST(ReliabilityWarningCardTest, TheJournalsPathWrapsOnlyAfterASlashInsideIt) {
    const QString path = QStringLiteral("/home/someone-else/.local/share/Kestrune/transfer-journal.json");
    const struct {
        const char* name;
        QString opening;
        QString message;
    } cases[] = {
        {"en", QStringLiteral("“"),
         QStringLiteral("Kestrune cannot read the transfer journal “") + path +
             QStringLiteral("”: it is not a regular file.")},
        {"ru", QStringLiteral("«"),
         QStringLiteral("Kestrune не может прочитать журнал передач «") + path +
             QStringLiteral("»: это не обычный файл.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReliabilityWarning warning;
        warning.kind = ReliabilityWarning::Kind::cancelRecovery;
        warning.title = QStringLiteral("Transfer journal unavailable");
        warning.message = c.message;
        warning.solution = QStringLiteral("Move it elsewhere (or delete it), then restart Kestrune.");
        ReliabilityWarningCard card(
            warning, QStringLiteral("Retry"), [] {}, QStringLiteral("Later"), [] {}, [] {});
        card.show();
        QCoreApplication::processEvents();
        for (const bool dark : {false, true})
            render::renderInAppearance(
                card, QStringLiteral("warning-card-journal-%1").arg(QLatin1String(c.name)), dark);
        const QLabel* message = nullptr;
        // The card may insert characters without width to steer the wrapping: U+200B allows a
        // break and U+2060 forbids one. They are taken out before comparing, otherwise the label
        // could not be recognised by its message.
        for (const QLabel* label : shown<QLabel>(card))
            if (QString(label->text()).remove(QChar(0x200B)).remove(QChar(0x2060)) == c.message)
                message = label;
        ASSERT_NE(message, nullptr);
        // Where the label has an accessible name of its own, that is what a screen reader gets. It
        // must be the message without the invisible characters, and where there is none the text
        // itself must already be that.
        EXPECT_EQ(message->accessibleName().isEmpty() ? message->text() : message->accessibleName(),
                  c.message)
            << "read out as written";
        // Wherever the card's width puts the line's end.
        for (int width = message->width(); width >= message->width() / 2; width -= 3) {
            // Asks how the label would wrap at this width without resizing the card. The widths
            // run from the present one down to half of it in steps of 3, which moves the line's
            // end through many positions in the path.
            const QStringList lines = testing::wrappedLines(*message, width);
            const std::string seen =
                std::to_string(width) + ": " + lines.join(QLatin1Char('|')).toStdString();
            // On a single line there is no break to judge, and the loop below would pass without
            // checking anything.
            ASSERT_GE(lines.size(), 2) << seen;
            EXPECT_EQ(lines.join(QString()), c.message);
            const qsizetype start = c.message.indexOf(path);
            qsizetype end = 0;
            for (qsizetype index = 0; index + 1 < lines.size(); ++index) {
                // Adds up the lengths to get the position of each break in the message. The
                // English path starts at 43 and is 62 long, so breaks between 43 and 105 lie
                // inside it. One after "/home/someone-else/" is at 62 and passes. One after
                // "/home/someone-" is at 57 and fails, as that line ends in a hyphen.
                end += lines[index].size();
                const QString line = lines[index].trimmed();
                // The path's first "/" is a separator too, so the check below would accept a break
                // after it. This one rules it out, as a lone "“/" at the end of a line reads
                // badly.
                EXPECT_FALSE(line.endsWith(c.opening + QLatin1Char('/'))) << seen;
                // A line that ends inside the path ends at a separator.
                if (end > start && end < start + path.size()) {
                    EXPECT_TRUE(line.endsWith(u'/')) << seen;
                }
            }
        }
    }
}

// At Large text and in Russian the titles keep every letter (they wrap instead), and rows of
// "Recent transfers" whose line takes two lines stay inside their own row.
TEST_F(TransferCardTest, TitlesAndRecentTransfersFitInEveryTextSizeAndLanguage) {
    QList<TransferHistoryEntry> entries;
    for (int index = 0; index < 3; ++index) {
        TransferHistoryEntry entry = historyEntry(index);
        entry.verification = TransferHistoryEntry::Verification::sentToDBIUnverified;
        entry.name = QStringLiteral("Super Mario Odyssey [0100000000010000][v0].nsp");
        entries.append(entry);
    }
    history.setEntries(entries);
    render::forEachLanguageAndTextSize([&](const QString& variant) {
        SCOPED_TRACE(variant.toStdString());
        const QString name = QStringLiteral("transfer-card-") + variant;
        // The compact summary: its title whole.
        queue.setItems({queueItem(QStringLiteral("done.jpg"), State::completed, 10, 10)});
        model.set(false, false);
        {
            // In a block of its own, so this card is destroyed before the model is switched to
            // expanded. It would otherwise follow the model and turn into a full card as well.
            TransferCard card(queue, history, model);
            card.show();
            render::renderInAppearance(card, name + QStringLiteral("-compact"), false);
            render::renderInAppearance(card, name + QStringLiteral("-compact"), true);
            auto* title = card.findChild<QLabel*>(QStringLiteral("compactTitle"));
            ASSERT_NE(title, nullptr);
            // The height the title needs at the width it was given. A title that wraps to two
            // lines in a label of one line's height would be caught here.
            const int needed = title->heightForWidth(title->width());
            EXPECT_GE(title->height(), needed) << title->text().toStdString();
        }
        // The full card with its recent transfers open.
        model.set(false, true);
        TransferCard card(queue, history, model);
        // Looked up in the current language, since the loop changes it. The English literal used
        // in other tests would find nothing in Russian.
        if (QAbstractButton* disclosure = shownButton(card, localized("Recent transfers")))
            disclosure->click();
        card.show();
        render::renderInAppearance(card, name + QStringLiteral("-history"), false);
        render::renderInAppearance(card, name + QStringLiteral("-history"), true);
        auto* title = card.findChild<QLabel*>(QStringLiteral("cardTitle"));
        ASSERT_NE(title, nullptr);
        EXPECT_GE(title->height(), title->heightForWidth(title->width())) << title->text().toStdString();
        QList<TransferHistoryRow*> rows = shown<TransferHistoryRow>(card);
        ASSERT_EQ(rows.size(), 3);
        // findChildren() follows the object tree, which need not be the order on screen, so the
        // rows are sorted from top to bottom before neighbours are compared.
        std::sort(rows.begin(), rows.end(), [&](QWidget* a, QWidget* b) {
            return a->mapTo(&card, QPoint()).y() < b->mapTo(&card, QPoint()).y();
        });
        // The bottom of each row may touch the top of the next but not pass it. Two lines of text
        // in a row laid out for one would spill over that edge.
        for (qsizetype index = 0; index + 1 < rows.size(); ++index)
            EXPECT_LE(rows.at(index)->mapTo(&card, QPoint()).y() + rows.at(index)->height(),
                      rows.at(index + 1)->mapTo(&card, QPoint()).y());
        for (const TransferHistoryRow* row : rows)
            EXPECT_GE(row->height(), row->sizeHint().height());

        // A new batch beside a download an earlier one left for a retry.
        TransferQueueItem left = queueItem(QStringLiteral("movie.mp4"), State::interrupted, 40'000, 100'000);
        left.error = localized("The device disconnected. Reconnect the cable and start MTP again.");
        const TransferQueueItem sent = queueItem(QStringLiteral("notes.txt"), State::completed, 1, 1);
        model.requests.insert(left.id);
        // Replaces the set, as each pass makes a new item with a new ID. Both this and the request
        // have to be in place before the queue is set and the next card is built.
        model.carriedOver = {left.id};
        queue.setItems({left, sent});
        model.set(false, false);
        TransferCard grouped(queue, history, model);
        grouped.show();
        render::renderInAppearance(grouped, name + QStringLiteral("-earlier"), false);
        render::renderInAppearance(grouped, name + QStringLiteral("-earlier"), true);
        model.carriedOver.clear();
    });
    auto english = SettingsStore::inMemory();
    english->setValue(QStringLiteral("language"), QStringLiteral("en"));
    setInterfaceSettingsStore(english);
}

// A card given less room than its queue, its earlier items and its recent transfers need: the title
// row keeps its place and its lines, the part below it scrolls to its end within the room, and
// however low the room, that part keeps two rows of the queue.
TEST_F(TransferCardTest, AHeightLimitKeepsTheTitleRowAndScrollsTheRestWithinIt) {
    QList<TransferHistoryEntry> entries;
    for (int index = 0; index < 5; ++index)
        entries.append(historyEntry(index));
    history.setEntries(entries);
    QList<TransferQueueItem> items;
    for (int index = 0; index < 24; ++index) {
        TransferQueueItem item = queueItem(QStringLiteral("save %1.bin").arg(index), State::failed, 1, 8);
        model.requests.insert(item.id);
        // Indexes 0 to 11 belong to an earlier batch and 12 to 23 to the latest. The card
        // therefore carries two lists, two retry buttons and the history, which makes it high.
        if (index < 12)
            model.carriedOver.insert(item.id);
        items.append(item);
    }
    queue.setItems(items);
    model.set(false, false);
    // In a column of status cards, as over the window, which gives it the height it asks at its width.
    QWidget column;
    auto* layout = new StatusColumnLayout(&column);
    // Adding it to the layout makes it a child of the column, which deletes it. The column is a
    // local of this test, so the card is gone before the stores it refers to.
    auto* placed = new TransferCard(queue, history, model);
    layout->addWidget(placed);
    TransferCard& card = *placed;
    ASSERT_NE(shownButton(card, QStringLiteral("Recent transfers")), nullptr);
    shownButton(card, QStringLiteral("Recent transfers"))->click();
    // Wide enough for the card's full width and far higher than it needs, so the limit under test
    // is the one thing that can make the card lower.
    column.resize(2 * TransferPanelRules::cardWidth, 3000);
    column.show();
    QCoreApplication::processEvents();
    // The height without a limit, taken with the recent transfers open. The cases below are
    // measured against it, so it has to be read after the click and after the layout has settled.
    const int natural = card.height();
    ASSERT_GT(natural, 600) << "the fixture must be high for the limits to mean anything";
    auto* body = card.findChild<QScrollArea*>(QStringLiteral("transferCardBody"));
    ASSERT_NE(body, nullptr);
    auto* title = card.findChild<QLabel*>(QStringLiteral("cardTitle"));
    ASSERT_NE(title, nullptr);
    const QPoint titleAt = title->mapTo(&card, QPoint());
    const int titleHeight = title->height();
    // Two rows have one gap between them, hence a single spacing. This is the least height the
    // scrolling part may shrink to.
    const int twoRows =
        2 * TransferQueueRow::rowHeight(TransferPanelRules::cardWidth) + TransferPanelRules::rowSpacing;

    // How high the card stands under each limit: as high as its content, as high as the limit, or
    // its title row over two rows of the queue.
    enum class Stands { whole, atTheLimit, atItsFloor };
    // A limit at or above the natural height changes nothing. Below that the card takes exactly
    // the limit. At 1 there is no room even for the title row, so the floor wins and the card
    // stands higher than its limit.
    const struct {
        int limit;
        Stands stands;
    } cases[] = {{natural + 40, Stands::whole},
                 {natural, Stands::whole},
                 {natural - 200, Stands::atTheLimit},
                 {420, Stands::atTheLimit},
                 {1, Stands::atItsFloor}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        card.setHeightLimit(c.limit);
        QCoreApplication::processEvents();
        switch (c.stands) {
        case Stands::whole:
            EXPECT_EQ(card.height(), natural);
            // A scroll range of 0 means everything fits. With the limit equal to the natural
            // height there must be no scrolling by a pixel or two either.
            EXPECT_EQ(body->verticalScrollBar()->maximum(), 0);
            break;
        case Stands::atTheLimit:
            EXPECT_EQ(card.height(), c.limit);
            break;
        case Stands::atItsFloor:
            EXPECT_EQ(body->height(), twoRows);
            break;
        }
        // The title row lies outside the scrolling part, so neither its place nor its height may
        // change with the limit. Squeezing the title to save room would show up here.
        EXPECT_EQ(title->mapTo(&card, QPoint()), titleAt);
        EXPECT_EQ(title->height(), titleHeight);
        const QAbstractButton* close = shownButton(card, QStringLiteral("Close"));
        ASSERT_NE(close, nullptr);
        EXPECT_TRUE(card.rect().contains(QRect(close->mapTo(&card, QPoint()), close->size())));
        // Scrolled to its end, the last control shows whole.
        body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
        // The name lookup also finds a button that is scrolled out of sight, so the rectangle
        // check against the viewport is what proves it can be seen and reached.
        QAbstractButton* clear = shownButton(card, QStringLiteral("Clear History"));
        ASSERT_NE(clear, nullptr);
        EXPECT_TRUE(body->viewport()->rect().contains(
            QRect(clear->mapTo(body->viewport(), QPoint()), clear->size())));
        if (c.limit == 420)
            for (const bool dark : {false, true})
                render::renderInAppearance(card, QStringLiteral("transfer-card-limited"), dark);
        body->verticalScrollBar()->setValue(0);
    }
    // Lifting the limit must bring the natural height back: the card may not hold on to the
    // smaller size it was given before.
    card.setHeightLimit(QWIDGETSIZE_MAX);
    QCoreApplication::processEvents();
    EXPECT_EQ(card.height(), natural);
}

// Every stop Tab makes in the card shows where the keyboard is, on the way from × to Retry: the
// queue's rows hold no control, so their list is a stop, ringed, only while it has rows to scroll
// to.
TEST_F(TransferCardTest, EveryTabStopShowsWhereTheKeyboardIs) {
    DesktopKeys::install();
    history.setEntries({historyEntry(1)});
    // Two failed items fit in the list and twelve do not, so the two passes cover a list without a
    // scroll range and one with it.
    for (const int count : {2, 12}) {
        SCOPED_TRACE(count);
        QList<TransferQueueItem> items;
        for (int index = 0; index < count; ++index) {
            TransferQueueItem failed =
                queueItem(QStringLiteral("save %1.bin").arg(index), State::failed, 1, 8);
            model.requests.insert(failed.id);
            items.append(failed);
        }
        model.set(false, false);
        queue.setItems(items);
        TransferCard card(queue, history, model);
        card.show();
        card.activateWindow();
        // The window becomes active some time after the request, and keyboard focus is tied to the
        // active window, so the test waits for it before it walks through the stops.
        ASSERT_TRUE(testing::pumpUntil([&] { return QApplication::activeWindow() == &card; }));
        const QList<QWidget*> stops = testing::tabStops(card);
        QAbstractButton* close = shownButton(card, QStringLiteral("Close"));
        QAbstractButton* retry = shownButton(card, QStringLiteral("Retry from Beginning"));
        ASSERT_TRUE(close && retry);
        ASSERT_TRUE(stops.contains(close) && stops.contains(retry));
        const QList<TransferQueueListView*> lists = shown<TransferQueueListView>(card);
        ASSERT_EQ(lists.size(), 1);
        // The rows contain nothing to focus, so the list is useful to the keyboard just for
        // scrolling. With 2 items it must be passed over, with 12 it must be a stop.
        EXPECT_EQ(stops.contains(lists.first()), count == 12) << "a stop only while it scrolls";
        const QStringList unmarked = testing::unmarkedTabStops(card);
        EXPECT_TRUE(unmarked.isEmpty()) << unmarked.join(QLatin1Char('\n')).toStdString();
        if (count == 12) {
            DesktopKeys::showFocus(*lists.first());
            for (const bool dark : {false, true})
                render::renderInAppearance(card, QStringLiteral("transfer-card-list-focused"), dark);
        }
    }
}

// Not a check: writes the card in its states for a person to look at (KESTRUNE_RENDER_DIR).
TEST_F(TransferCardTest, RendersItsStatesInLightAndDark) {
    TransferQueueItem running = queueItem(QStringLiteral("Photo archive 2024 with a long name.zip"),
                                          State::transferring, 1'200'000, 3'400'000);
    running.bytesPerSecond = 800'000;
    running.estimatedSecondsRemaining = 180;
    TransferQueueItem failed = queueItem(QStringLiteral("save.bin"), State::failed, 10, 100);
    failed.error = QStringLiteral("The console stopped answering.");
    const QList<QList<TransferQueueItem>> queues{
        {running, queueItem(QStringLiteral("clip.mp4"), State::waiting, 0, 5'000'000),
         queueItem(QStringLiteral("done.jpg"), State::completed, 10, 10)},
        {queueItem(QStringLiteral("done.jpg"), State::completed, 10, 10),
         queueItem(QStringLiteral("same.jpg"), State::skipped, 10, 10)},
        {failed, queueItem(QStringLiteral("done.jpg"), State::completed, 10, 10)},
    };
    history.setEntries({historyEntry(1), historyEntry(2)});
    model.requests.insert(failed.id);
    const char* names[] = {"transfer-card-running", "transfer-card-finished", "transfer-card-failed"};
    for (int index = 0; index < 3; ++index) {
        model.set(index == 0, false);
        queue.setItems(queues[index]);
        for (const bool dark : {false, true}) {
            // Built anew for each appearance, so that opening the history or drawing the card in
            // light leaves no trace in the dark picture.
            TransferCard card(queue, history, model);
            // The button may be missing, since a running card shows no recent transfers. Then
            // there is nothing to open and the card is drawn as it is.
            if (QAbstractButton* disclosure = shownButton(card, QStringLiteral("Recent transfers")))
                disclosure->click();
            card.show();
            // Asserts no more than that a picture was made. What it looks like is left to the
            // person viewing it.
            EXPECT_FALSE(render::renderInAppearance(card, QString::fromLatin1(names[index]), dark).isNull());
        }
    }
    ReliabilityWarning warning;
    warning.kind = ReliabilityWarning::Kind::cancelRecovery;
    warning.title = QStringLiteral("Transfer recovery degraded");
    warning.message = QStringLiteral("The transfer journal could not be written.");
    warning.solution = QStringLiteral("Free some disk space and try again.");
    for (const bool dark : {false, true}) {
        ReliabilityWarningCard card(
            warning, QStringLiteral("Retry"), [] {}, QStringLiteral("Later"), [] {}, [] {});
        EXPECT_FALSE(render::renderInAppearance(card, QStringLiteral("warning-card"), dark).isNull());
        NoticeCard notice(QStringLiteral("3 files copied"), NoticeKind::success);
        EXPECT_FALSE(render::renderInAppearance(notice, QStringLiteral("notice-card"), dark).isNull());
    }
}

// Every button of the cards that is only its symbol (the close buttons) reads on the card at 3:1 or
// more in both appearances: the icon theme's symbolic grey reads at about 1.4:1 on the dark card.
TEST_F(TransferCardTest, TheCloseButtonsReadOnTheCardInBothAppearances) {
    queue.setItems({queueItem(QStringLiteral("done.jpg"), State::completed, 10, 10)});
    ReliabilityWarning warning;
    warning.kind = ReliabilityWarning::Kind::stalePath;
    warning.title = QStringLiteral("Folder location was refreshed");
    warning.message = QStringLiteral("The folder you were viewing was moved.");
    warning.solution = QStringLiteral("Check the folder shown.");
    const auto expectReadable = [](QWidget& card, const QString& name, bool dark) {
        SCOPED_TRACE((name + (dark ? QStringLiteral(" dark") : QStringLiteral(" light"))).toStdString());
        card.show();
        QCoreApplication::processEvents();
        const QImage image = render::renderInAppearance(card, name, dark);
        const qreal ratio = image.devicePixelRatio();
        int checked = 0;
        for (QToolButton* button : shown<QToolButton>(card)) {
            // The card has other tool buttons, such as the one that opens the recent transfers.
            // They have text beside their symbol, so the contrast rule for a lone symbol is
            // applied to "Close" alone.
            if (button->accessibleName() != localized("Close"))
                continue;
            // Widget positions are in logical pixels and the image in device pixels. At a ratio of
            // 2 a button at x 300, 16 wide, covers the image from 600 for 32 pixels. Without the
            // factor the wrong part of the picture would be measured.
            const QRect area(QPoint(button->mapTo(&card, QPoint()) * ratio), button->size() * ratio);
            // The card's own fill around the symbol: a flat button draws none of its own at rest.
            const QColor fill = image.pixelColor(area.topLeft() + QPoint(1, 1));
            // Confirms that the sampled corner really is the card's colour. If the button drew a
            // background of its own, the contrast would be measured against that and say nothing
            // about the symbol on the card.
            EXPECT_EQ(fill, MTPTheme::card().resolved(dark)) << "not on the card's fill";
            EXPECT_GE(testing::inkContrast(image, area, fill), 3.0);
            ++checked;
        }
        // Guards against an empty pass: if the button were hidden or renamed, the loop would skip
        // everything and no contrast would have been checked.
        EXPECT_EQ(checked, 1);
    };
    for (const bool dark : {false, true}) {
        model.set(false, false);
        TransferCard compact(queue, history, model);
        expectReadable(compact, QStringLiteral("transfer-card-close-compact"), dark);
        // The compact card is still alive and follows this change too, but its picture has already
        // been measured.
        model.set(false, true);
        TransferCard full(queue, history, model);
        expectReadable(full, QStringLiteral("transfer-card-close-full"), dark);
        // With no titles and no actions but a dismiss callback, the close button is the one button
        // this card has.
        ReliabilityWarningCard card(warning, std::nullopt, {}, std::nullopt, {}, [] {});
        expectReadable(card, QStringLiteral("warning-card-close"), dark);
    }
}

// The card wears the mark of what its notice reports, whichever interface language is shown: the
// check mark only for a success, the warning sign for what could not be done, the sign of
// information for the rest (a cancellation, nothing found).
TEST(NoticeCardTest, TheMarkIsTheOneOfWhatTheNoticeReports) {
    const AppLanguage languages[] = {AppLanguage::english, AppLanguage::russian, AppLanguage::spanish,
                                     AppLanguage::portugueseBrazil};
    const struct {
        const char* english;
        NoticeKind kind;
        const char* symbol;
        // Kept as the theme's colour itself and not as a fixed value, so it can be resolved for
        // light and dark separately when it is compared with the mark.
        const ThemeColor& tint;
    } cases[] = {
        {"Save backup could not be prepared", NoticeKind::failure, "exclamationmark.triangle.fill",
         MTPTheme::warning()},
        {"Diagnostics copied to the clipboard", NoticeKind::success, "checkmark.circle.fill",
         MTPTheme::success()},
        {"No saves found", NoticeKind::information, "info.circle.fill", MTPTheme::link()},
        {"Transfer cancelled", NoticeKind::information, "info.circle.fill", MTPTheme::link()},
    };
    for (const auto& c : cases) {
        for (const AppLanguage shown : languages) {
            SCOPED_TRACE(std::string(c.english) + ", shown in " + shown.id().toStdString());
            // Has to stand before localized() below, so that the card's text is in the language
            // being tried. The mark must come from the kind alone: the same kind has to give the
            // same symbol whatever the text reads.
            const AppLanguageOverride now(shown);
            EXPECT_EQ(NoticeCardRules::symbol(c.kind), QString::fromLatin1(c.symbol));
            const NoticeCard card(localized(c.english), c.kind);
            EXPECT_EQ(card.kind(), c.kind);
            const auto* symbol = card.findChild<ContextualSymbol*>(QStringLiteral("noticeMark"));
            ASSERT_NE(symbol, nullptr);
            EXPECT_EQ(symbol->name(), QString::fromLatin1(c.symbol));
            for (const bool dark : {false, true})
                EXPECT_EQ(symbol->colour().resolved(dark), c.tint.resolved(dark));
        }
    }
    for (const bool dark : {false, true}) {
        NoticeCard failure(localized("Save backup could not be prepared"), NoticeKind::failure);
        EXPECT_FALSE(
            render::renderInAppearance(failure, QStringLiteral("notice-card-failure"), dark).isNull());
        NoticeCard information(localized("No saves found"), NoticeKind::information);
        EXPECT_FALSE(render::renderInAppearance(information, QStringLiteral("notice-card-information"), dark)
                         .isNull());
    }
}

// The card over the real engine on the simulated console: what a failed item's row says after the
// user chose another language. The window builds its content anew on such a change, so each look
// is a card built anew.
class TransferCardLanguageTest : public window_testing::MainRootViewTest {
protected:
    // Only changes the setting. A card that already exists is not rebuilt by this, which is why
    // the two readers below build their own card on each call.
    void setLanguage(const char* language) {
        interface->setValue(QStringLiteral("language"), QString::fromLatin1(language));
    }

    // The reason the row of this item shows in a card built now, drawn as `drawnAs` when given.
    QString shownReason(const QUuid& id, const QString& drawnAs = {}) {
        // Built on the engine's own stores, so it shows what the engine recorded. Being new, it
        // takes its texts in the language set at this moment.
        TransferCard card(console->engine->transferQueueStore(), console->engine->transferHistoryStore(),
                          *panel);
        card.resize(TransferPanelRules::cardWidth, 600);
        card.show();
        QCoreApplication::processEvents();
        if (!drawnAs.isEmpty()) {
            for (const bool dark : {false, true})
                EXPECT_FALSE(render::renderInAppearance(card, drawnAs, dark).isNull());
        }
        // The item's name is needed to recognise its row, so the ID must still be in the queue:
        // the pointer is used without a check.
        const TransferQueueItem* item = console->engine->queueItem(id);
        // Matches on the name followed by ", ", so an item whose name merely begins the same way
        // is not taken for it. The tooltip holds the name on its first line and the error after
        // it, and section(…, 1) drops that first line.
        for (const TransferQueueRow* row : card.findChildren<TransferQueueRow*>())
            if (row->isVisibleTo(&card) &&
                row->accessibleName().startsWith(item->name + QStringLiteral(", ")))
                return QTextDocumentFragment::fromHtml(row->toolTip())
                    .toPlainText()
                    .section(QLatin1Char('\n'), 1);
        // Records the failure here, where the item's name is known. The empty result then makes
        // the caller's comparison fail as well.
        ADD_FAILURE() << "no row for " << item->name.toStdString();
        return {};
    }

    // What the recent transfers of a card built now say of this item.
    QString historySentence(const QUuid& id) {
        TransferCard card(console->engine->transferQueueStore(), console->engine->transferHistoryStore(),
                          *panel);
        // Hidden rows are searched on purpose: the group starts collapsed and this card is not
        // shown. The accessible name is cut at ", " and its first and last parts are dropped.
        // Commas inside the sentence survive, as section() keeps the separators between the parts
        // it returns.
        for (const TransferHistoryRow* row : card.findChildren<TransferHistoryRow*>())
            if (row->entry().transferID == id)
                return row->accessibleName().section(QStringLiteral(", "), 1, -2);
        ADD_FAILURE() << "no history row";
        return {};
    }

    // An item whose download fails at once: what it saves into is a file, not a folder.
    QUuid failedDownload(const QString& notAFolder) {
        // Puts an ordinary file where the download expects a folder, so creating the folder must
        // fail. The caller passes the path because it appears in the error text it will compare.
        QFile blocker(notAFolder);
        EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        TransferEngine& engine = *console->engine;
        const MTPObject notes =
            console->object(QStringLiteral("notes.txt"), console->object(QStringLiteral("Saves")).id);
        const QList<QUuid> ids = engine.prepareTransferQueue(
            {testing::downloadRequest(*console, notes, notAFolder + QStringLiteral("/notes.txt"))},
            TransferQueueItem::Purpose::fileTransfer);
        EXPECT_EQ(ids.size(), 1);
        // The item is marked failed by hand and then sent through the retry command, so the
        // failure the tests read is one the engine met while running it, not the mark set here.
        engine.markQueueItem(ids.value(0), State::failed);
        transferCommands->retryTransfers(ids);
        // Waits for both the engine and the model. The engine may have stopped while the model's
        // task is still finishing, and the queue should be at rest before it is read.
        EXPECT_TRUE(testing::pumpUntil(
            [&] { return !engine.isTransferring() && !console->model->hasOperationTask(); }));
        // value(0) gives a null ID when nothing was prepared, where an index would be out of
        // range. The size check above has reported that case already.
        return ids.value(0);
    }
};

TEST_F(TransferCardLanguageTest, AFailuresReasonIsShownInTheLanguageOfNowAndAnUnknownTextAsStored) {
    connectAndOpen();
    // The history keeps a fixed text of its own, in the language of its moment too.
    const QHash<QString, QString> historyDetails{
        {QStringLiteral("en"), QStringLiteral("Transfer failed. Open diagnostics for technical details.")},
        {QStringLiteral("ru"),
         QStringLiteral("Передача не удалась. Технические подробности — в диагностике.")},
    };
    // Templates with a place for the folder. The reason has to be translated as a sentence with
    // its argument, so the folder's path must come through unchanged in both languages.
    const QHash<QString, QString> reasons{
        {QStringLiteral("en"),
         QStringLiteral("Could not create the folder “%1”. A part of the path is not a folder.")},
        {QStringLiteral("ru"),
         QStringLiteral("Не удалось создать папку «%1». Часть пути не является папкой.")},
    };
    // Both directions, since a text written in Russian must be recognised and turned into English
    // just as well as the other way round.
    const struct {
        const char* written;
        const char* shown;
    } rows[] = {{"en", "ru"}, {"ru", "en"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.written) + " then " + row.shown);
        setLanguage(row.written);
        // The folder's name carries the language, so the second pass does not run into the file
        // the first one left behind.
        const QString folder = console->dataPath(QStringLiteral("gone-") + QLatin1String(row.written));
        const QUuid id = failedDownload(folder);
        const TransferQueueItem* item = console->engine->queueItem(id);
        ASSERT_TRUE(item);
        ASSERT_EQ(item->state, State::failed) << item->error.value_or(QString()).toStdString();
        const QString written = reasons.value(QLatin1String(row.written)).arg(folder);
        // The stored text is in the language of the moment of failure. Only with that established
        // does showing it in another language later prove that it was translated for display.
        ASSERT_EQ(item->error.value_or(QString()).toStdString(), written.toStdString());
        EXPECT_EQ(shownReason(id).toStdString(), written.toStdString());
        EXPECT_EQ(historySentence(id).toStdString(),
                  historyDetails.value(QLatin1String(row.written)).toStdString());

        setLanguage(row.shown);
        // Nothing has run in between and just the setting changed, so the new wording must come
        // from the card translating the stored reason as it builds its row.
        EXPECT_EQ(shownReason(id, QStringLiteral("transfer-card-reason-in-") + QLatin1String(row.shown))
                      .toStdString(),
                  reasons.value(QLatin1String(row.shown)).arg(folder).toStdString());
        EXPECT_EQ(historySentence(id).toStdString(),
                  historyDetails.value(QLatin1String(row.shown)).toStdString());
        // Back to the first language: the reason must read exactly as it did when written, so
        // going through the other language has lost nothing of it.
        setLanguage(row.written);
        EXPECT_EQ(shownReason(id).toStdString(), written.toStdString());
        // Empties the queue, so the next pass starts without this failed item.
        console->engine->dismissTransferQueue();
    }

    // A text the application cannot put in another language (a record of an earlier version, a
    // device's own words) stays as it was stored.
    setLanguage("en");
    const QUuid id = failedDownload(console->dataPath(QStringLiteral("gone-again")));
    const QString stored = QStringLiteral("Ошибка устройства 0x2019: занято");
    // Replaces the reason of a real failure with a text the application has no template for. It
    // must come out unchanged in both languages, although it happens to be written in Russian.
    console->engine->markQueueItem(id, State::failed, stored);
    for (const char* language : {"en", "ru"}) {
        setLanguage(language);
        EXPECT_EQ(shownReason(id).toStdString(), stored.toStdString()) << language;
    }
    console->engine->dismissTransferQueue();
    // The last loop ends in Russian, so English is set again before the test is left.
    setLanguage("en");
}

} // namespace
} // namespace kestrune
