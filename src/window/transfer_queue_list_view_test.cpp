#include "backups/core/save_backup_folder.h"
#include "base/settings_store.h"
#include "connection/connection_test_support.h"
#include "transfer_engine/transfer_failure.h"
#include "transfers/transfer_history_store.h"
#include "transfers/transfer_queue_store.h"
#include "ui/testing/render_capture.h"
#include "window/transfer_card.h"
#include "window/transfer_panel_model.h"
#include "window/transfer_panel_rules.h"
#include "window/transfer_queue_list_view.h"
#include "window/transfer_queue_row.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using State = TransferQueueItem::State;

class PanelModel : public TransferPanelModel {
public:
    bool transferring = true;
    QSet<QUuid> carriedOver;

    bool isTransferring() const override { return transferring; }
    bool isTransferSummaryExpanded() const override { return false; }
    void expandTransferSummary() override {}
    bool hasStoredRequest(const QUuid&) const override { return true; }
    bool isCarriedOver(const QUuid& id) const override { return carriedOver.contains(id); }
    void cancelTransfer() override {}
    void retryTransfers(const QList<QUuid>&) override {}
    void dismissTransferQueue() override {}
    void setTransferring(bool running) {
        transferring = running;
        emit changed();
    }
};

TransferQueueItem queueItem(int index, State state = State::waiting, quint64 completed = 0) {
    TransferQueueItem item;
    item.id = QUuid::createUuid();
    item.name = QStringLiteral("file %1.bin").arg(index);
    item.state = state;
    item.completed = completed;
    item.total = 1000;
    return item;
}

QList<TransferQueueItem> queueOf(int count) {
    QList<TransferQueueItem> items;
    for (int index = 0; index < count; ++index)
        items.append(queueItem(index));
    return items;
}

// The items as a person compares them: one line each.
std::string described(const QList<TransferQueueItem>& items) {
    std::string text;
    for (const TransferQueueItem& item : items)
        text += QStringLiteral("%1 %2 %3 %4 %5\n")
                    .arg(item.name, TransferQueueItem::rawValue(item.state))
                    .arg(item.completed)
                    .arg(item.bytesPerSecond.value_or(-1))
                    .arg(item.id.toString(QUuid::WithoutBraces).left(8))
                    .toStdString();
    return text;
}

QList<TransferQueueRow*> rowsOf(const TransferQueueListView& list) {
    QList<TransferQueueRow*> rows;
    for (TransferQueueRow* row : list.findChildren<TransferQueueRow*>())
        if (row->isVisibleTo(&list))
            rows.append(row);
    return rows;
}

// Counts the paint events each watched widget receives: what was drawn again.
class PaintCounter : public QObject {
public:
    QHash<QObject*, int> counts;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++counts[watched];
        return false;
    }
};

TEST(TransferQueueListView, AnItemChangedInPlaceReachesItsRowAloneAndAnUnknownOrRepeatedIdIsRefused) {
    QList<TransferQueueItem> items = queueOf(50);
    items.append(items.at(3)); // a hand-edited journal can bring an id back twice
    TransferQueueListView list;
    list.resize(TransferPanelRules::cardWidth, TransferPanelRules::maximumListHeight);
    list.setItems(items);
    list.show();
    testing::settle();
    const QList<TransferQueueRow*> rows = rowsOf(list);
    ASSERT_GE(rows.size(), 3);
    ASSERT_LT(rows.size(), 10) << "rows exist only for what is in view";
    PaintCounter painted;
    for (TransferQueueRow* row : rows)
        row->installEventFilter(&painted);

    struct Case {
        const char* what;
        TransferQueueItem item;
        bool taken;
    };
    TransferQueueItem inView = items.at(1);
    inView.completed = 400;
    TransferQueueItem outOfView = items.at(40);
    outOfView.completed = 900;
    TransferQueueItem repeated = items.at(3);
    repeated.completed = 10;
    TransferQueueItem unknown = queueItem(99, State::completed, 1000);
    const Case cases[] = {
        {"an item in view", inView, true},
        {"an item out of view", outOfView, true},
        {"an id held twice", repeated, false},
        {"an id not held", unknown, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        painted.counts.clear();
        const QList<TransferQueueItem> before = list.items();
        EXPECT_EQ(list.updateItem(each.item), each.taken);
        testing::settle();
        EXPECT_EQ(rowsOf(list), rows) << "no row was built again";
        for (qsizetype index = 0; index < before.size(); ++index)
            EXPECT_TRUE(list.items().at(index) ==
                        (each.taken && before.at(index).id == each.item.id ? each.item : before.at(index)))
                << index;
        for (TransferQueueRow* row : rows) {
            const bool changed = each.taken && row->item().id == each.item.id;
            EXPECT_EQ(painted.counts.value(row) > 0, changed) << row->item().name.toStdString();
            if (changed) {
                EXPECT_TRUE(row->item() == each.item);
            }
        }
    }
}

class TransferCardInPlaceTest : public ::testing::Test {
protected:
    // Waits for the card to show what the queue holds now: a change close to the last one is
    // shown a moment later, which passes at once here rather than on the clock.
    void showQueue(const TransferCard& card) {
        auto* pending = card.findChild<QTimer*>(QStringLiteral("queueRefresh"));
        ASSERT_TRUE(pending);
        if (pending->isActive()) {
            QEventLoop shown;
            QObject::connect(pending, &QTimer::timeout, &shown, &QEventLoop::quit, Qt::QueuedConnection);
            pending->start(0);
            shown.exec();
        }
        ASSERT_FALSE(pending->isActive());
    }

    // The list of the batch the card sums up and the list of what earlier batches left.
    static std::pair<TransferQueueListView*, TransferQueueListView*> lists(const TransferCard& card) {
        TransferQueueListView* earlier =
            card.findChild<QWidget*>(QStringLiteral("earlierTransfers"))->findChild<TransferQueueListView*>();
        for (TransferQueueListView* list : card.findChildren<TransferQueueListView*>())
            if (list != earlier)
                return {list, earlier};
        return {nullptr, earlier};
    }

    // The card's lists and their rows in view hold what the queue holds now, grouped as the card
    // groups it, as when the lists are given the whole queue.
    void expectListsShowTheQueue(const TransferCard& card) {
        const TransferPanelRules::Groups groups = TransferPanelRules::groups(
            queue.items(), [this](const QUuid& id) { return model.isCarriedOver(id); });
        const auto [current, earlier] = lists(card);
        ASSERT_TRUE(current && earlier);
        EXPECT_EQ(described(current->items()), described(groups.current));
        EXPECT_EQ(described(earlier->items()), described(groups.earlier));
        EXPECT_TRUE(current->items() == groups.current);
        EXPECT_TRUE(earlier->items() == groups.earlier);
        // And the summary and bar read what the rules read of the whole batch.
        const auto* summary = card.findChild<QLabel*>(QStringLiteral("cardSummary"));
        ASSERT_NE(summary, nullptr);
        EXPECT_EQ(summary->text(), TransferPanelRules::summaryText(groups.current));
        const auto* bar = card.findChild<QProgressBar*>();
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->accessibleDescription(),
                  QStringLiteral("%1 percent")
                      .arg(TransferPanelRules::percent(TransferPanelRules::overallFraction(groups.current))));
        for (const TransferQueueListView* list : {current, earlier})
            for (const TransferQueueRow* row : rowsOf(*list))
                EXPECT_TRUE(list->items().contains(row->item())) << row->item().name.toStdString();
    }

    QTemporaryDir folder;
    TransferQueueStore queue;
    TransferHistoryStore history{StoreLocation(folder.filePath(QStringLiteral("history.json")))};
    PanelModel model;
};

// A progress report changes one item of a long queue: neither the queue nor the card's list copies
// itself for it, and only that item's row is drawn again.
TEST_F(TransferCardInPlaceTest, AProgressReportCopiesNeitherTheQueueNorTheList) {
    QList<TransferQueueItem> items = queueOf(2000);
    items[1].state = State::transferring;
    const QUuid running = items.at(1).id;
    queue.setItems(std::move(items));
    TransferCard card(queue, history, model);
    card.show();
    testing::settle();
    TransferQueueListView* list = lists(card).first;
    ASSERT_NE(list, nullptr);
    const QList<TransferQueueRow*> rows = rowsOf(*list);
    ASSERT_FALSE(rows.isEmpty());
    PaintCounter painted;
    for (TransferQueueRow* row : rows)
        row->installEventFilter(&painted);
    testing::settle();
    painted.counts.clear();

    for (const quint64 completed : {400, 500, 600}) {
        SCOPED_TRACE(completed);
        const TransferQueueItem* queueData = queue.items().constData();
        const TransferQueueItem* listData = list->items().constData();
        ASSERT_TRUE(queue.changeItem(running, [&](TransferQueueItem& item) {
            item.completed = completed;
            return true;
        }));
        showQueue(card);
        testing::settle();
        EXPECT_EQ(queue.items().constData(), queueData) << "the queue copied itself";
        EXPECT_EQ(list->items().constData(), listData) << "the list copied itself";
        EXPECT_EQ(list->items().at(1).completed, completed);
        EXPECT_EQ(rowsOf(*list), rows) << "no row was built again";
        for (TransferQueueRow* row : rows) {
            EXPECT_EQ(painted.counts.value(row) > 0, row->item().id == running)
                << row->item().name.toStdString();
            if (row->item().id == running) {
                EXPECT_EQ(row->item().completed, completed);
            }
        }
        painted.counts.clear();
    }
}

// Every way the queue and the model change, in place or not, each shown at once or together with
// others: the lists end up as they would given the whole queue each time.
TEST_F(TransferCardInPlaceTest, ChangesInPlaceLeaveTheListsAsTheWholeQueueWould) {
    QList<TransferQueueItem> items = queueOf(30);
    items.append(items.at(5)); // an id twice, as a hand-edited journal brings it back
    for (const int index : {2, 7, 12}) {
        items[index].state = State::failed;
        model.carriedOver.insert(items.at(index).id);
    }
    queue.setItems(items);
    TransferCard card(queue, history, model);
    card.show();
    expectListsShowTheQueue(card);

    QRandomGenerator random(11);
    const auto anyID = [&] { return queue.items().at(random.bounded(int(queue.items().size()))).id; };
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        switch (random.bounded(8)) {
        case 0:
        case 1:
        case 2: // a progress report
            queue.changeItem(anyID(), [&](TransferQueueItem& item) {
                item.state = State::transferring;
                item.completed = random.bounded(1000);
                return true;
            });
            break;
        case 3: // items marked together
            queue.changeItems({anyID(), anyID(), anyID()}, [&](TransferQueueItem& item) {
                // Some are left as they were, and say so.
                if (random.bounded(4) == 0)
                    return false;
                item.state = State(random.bounded(10));
                return true;
            });
            break;
        case 4: { // an earlier item run again: it joins the batch the card sums up
            const QUuid id = anyID();
            model.carriedOver.remove(id);
            queue.changeItems({id}, [](TransferQueueItem& item) {
                item.state = State::waiting;
                item.completed = 0;
                return true;
            });
            break;
        }
        case 5: // the run starts or stops: the card folds to one line while nothing needs a look
            model.setTransferring(!model.transferring);
            break;
        case 6: { // items added or taken away
            QList<TransferQueueItem> next = queue.items();
            if (next.size() > 5 && random.bounded(2))
                next.removeAt(random.bounded(int(next.size())));
            else
                next.insert(random.bounded(int(next.size()) + 1), queueItem(100 + step));
            queue.setItems(next);
            break;
        }
        default: // two items trade places through the whole list
            queue.changeItems([&](QList<TransferQueueItem>& all) {
                all.swapItemsAt(random.bounded(int(all.size())), random.bounded(int(all.size())));
                return true;
            });
            break;
        }
        // Several changes at a time are shown together.
        if (random.bounded(3) == 0)
            continue;
        showQueue(card);
        if (lists(card).first->isVisibleTo(&card))
            expectListsShowTheQueue(card);
        if (HasFailure())
            return;
    }
}

// A backup's failed saves in the card, in every language and text size, in the application's face.
// The row once showed the first forty characters of the error, the start of the backup folder's
// absolute path ("The save “/home/…"), and which save it was and what to do only in its tooltip.
// Now the error names the save by its place in the backup, first thing, and the row gives it the
// two lines it has: the place on the first, what to do (its last sentence) on the second.
TEST_F(TransferCardInPlaceTest, AFailedSavesRowShowsItsPlaceInTheBackupAndWhatToDo) {
    render::registerInterfaceFonts();
    const QString folder = QStringLiteral("/home/someone/Backups/Kestrune Saves 2026-05-06 07-08-09 "
                                          "1F0C5E3A-2B4D-4E6F-8A9B-0C1D2E3F4A5B");
    const QString save = folder + QStringLiteral("/Lantern Drift [0100A3D008C5C000]/Player 1/save.dat");
    const auto failedSave = [&](std::exception_ptr error) {
        TransferQueueItem item = queueItem(0, State::failed);
        item.name = QStringLiteral("save.dat");
        item.purpose = TransferQueueItem::Purpose::saveBackup;
        const ReasonText reason = failureReason(error);
        item.error = reason.text;
        item.errorInLanguages = reason.languages;
        return item;
    };
    const QList<TransferQueueItem> items{
        failedSave(std::make_exception_ptr(SaveBackupSaveKept(save, folder))),
        failedSave(std::make_exception_ptr(SaveBackupSaveChanged(save, folder))),
    };
    model.transferring = false;
    render::forEveryLanguageAndTextSize([&](const QString& variant) {
        SCOPED_TRACE(variant.toStdString());
        queue.setItems(items);
        TransferCard card(queue, history, model);
        card.show();
        testing::settle();
        for (const bool dark : {false, true})
            render::renderInAppearance(card, QStringLiteral("transfer-card-failed-saves-") + variant, dark);
        const QList<TransferQueueRow*> rows = rowsOf(*lists(card).first);
        ASSERT_EQ(rows.size(), items.size());
        for (const TransferQueueRow* row : rows) {
            const QString error = *TransferQueueRowRules::detailLine(row->item());
            ASSERT_TRUE(error.contains(QStringLiteral("Lantern Drift [0100A3D008C5C000]/Player 1/save.dat")))
                << error.toStdString();
            EXPECT_FALSE(error.contains(QStringLiteral("/home/"))) << error.toStdString();
            const QStringList lines = row->shownDetail();
            ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('|')).toStdString();
            EXPECT_TRUE(lines.first().contains(QStringLiteral("Lantern Drift")))
                << lines.join(QLatin1Char('|')).toStdString();
            const QString whatToDo = error.mid(error.lastIndexOf(QStringLiteral(". ")) + 2);
            QString second = lines.last();
            if (second.endsWith(QChar(0x2026)))
                second.chop(1);
            EXPECT_GE(second.size(), 15) << lines.join(QLatin1Char('|')).toStdString();
            EXPECT_TRUE(whatToDo.startsWith(second)) << lines.join(QLatin1Char('|')).toStdString();
        }
    });
    setInterfaceSettingsStore(nullptr);
}

} // namespace
} // namespace kestrune
