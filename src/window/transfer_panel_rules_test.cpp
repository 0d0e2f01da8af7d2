#include "window/favorite_reorder.h"
#include "window/transfer_panel_rules.h"

#include <QSet>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using State = TransferQueueItem::State;
using Purpose = TransferQueueItem::Purpose;
using Direction = MTPTransferProgress::Direction;

TransferQueueItem item(State state, quint64 completed = 0, quint64 total = 0,
                       Purpose purpose = Purpose::fileTransfer) {
    TransferQueueItem result;
    result.id = QUuid::createUuid();
    result.name = QStringLiteral("file.bin");
    result.state = state;
    result.completed = completed;
    result.total = total;
    result.purpose = purpose;
    return result;
}

TEST(TransferPanelRulesTest, OverallFractionWeighsEveryItemTheSameAndCapsEachAtOne) {
    struct Case {
        const char* label;
        QList<TransferQueueItem> items;
        double fraction;
    };
    const Case cases[] = {
        {"empty queue", {}, 0},
        {"completed and a waiting item without a total", {item(State::completed), item(State::waiting)}, 0.5},
        {"more done than the total counts as one", {item(State::transferring, 150, 100)}, 1},
        {"skipped counts as done whatever its bytes", {item(State::skipped, 0, 100)}, 1},
        {"failed and interrupted keep their part",
         {item(State::failed, 25, 100), item(State::interrupted, 75, 100)},
         0.5},
        {"a large item weighs as much as a small one",
         {item(State::transferring, 1, 1'000'000), item(State::completed, 10, 10)},
         (0.000001 + 1) / 2},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(TransferPanelRules::overallFraction(c.items), c.fraction) << c.label;
}

TEST(TransferPanelRulesTest, PercentRoundsHalvesAwayFromZero) {
    EXPECT_EQ(TransferPanelRules::percent(0), 0);
    EXPECT_EQ(TransferPanelRules::percent(0.125), 13);
    EXPECT_EQ(TransferPanelRules::percent(0.124), 12);
    EXPECT_EQ(TransferPanelRules::percent(1), 100);
}

TEST(TransferPanelRulesTest, SummaryTextTakesTheFirstFormThatApplies) {
    TransferQueueItem rated = item(State::transferring, 0, 120'000'000);
    rated.bytesPerSecond = 1'000'000; // 120 s left
    rated.estimatedSecondsRemaining = 120;
    TransferQueueItem warmingUp = rated;
    warmingUp.estimatedSecondsRemaining.reset();
    TransferQueueItem unrated = item(State::transferring, 0, 1000);
    struct Case {
        const char* label;
        QList<TransferQueueItem> items;
        QString text;
    };
    const Case cases[] = {
        {"empty", {}, QStringLiteral("0 of 0 completed")},
        {"stopped with waiting items only",
         {item(State::waiting, 0, 10), item(State::completed)},
         QStringLiteral("1 of 2 completed")},
        {"a rate gives the remaining time",
         {rated},
         QStringLiteral("0 of 1 completed · about 2 min remaining")},
        {"no rate sample yet", {unrated}, QStringLiteral("0 of 1 completed · estimating time…")},
        {"a rate before the item's own estimate",
         {warmingUp, item(State::waiting, 0, 60'000'000)},
         QStringLiteral("0 of 2 completed · estimating time…")},
        {"the queue's time counts the waiting items",
         {rated, item(State::waiting, 0, 60'000'000)},
         QStringLiteral("0 of 2 completed · about 3 min remaining")},
        {"DBI waiting wins over a rate",
         {rated, item(State::finalizing, 5, 5, Purpose::dbiInstall)},
         QStringLiteral("0 of 2 completed · Waiting for DBI response…")},
        {"finalizing another purpose is no DBI wait",
         {item(State::finalizing, 5, 5, Purpose::saveBackup)},
         QStringLiteral("0 of 1 completed")},
        {"skipped counts as completed",
         {item(State::skipped), item(State::failed)},
         QStringLiteral("1 of 2 completed")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TransferPanelRules::summaryText(c.items), c.text) << c.label;
}

// The title and the row of the item being transferred read the same estimate: both say they are
// estimating until the item has its own estimate, then both give a time.
TEST(TransferPanelRulesTest, TheTitleGivesATimeOnlyWhenTheRowDoes) {
    TransferQueueItem running = item(State::transferring, 1'000'000, 61'000'000);
    const TransferQueueItem waiting = item(State::waiting, 0, 30'000'000);
    struct Stage {
        const char* label;
        std::optional<double> rate;
        std::optional<double> estimate;
    };
    const Stage stages[] = {
        {"first bytes", std::nullopt, std::nullopt},
        {"first rate sample", 1'000'000, std::nullopt},
        {"three seconds in", 1'000'000, 60},
    };
    for (const Stage& stage : stages) {
        running.bytesPerSecond = stage.rate;
        running.estimatedSecondsRemaining = stage.estimate;
        const QString row = TransferQueueRowRules::look(running).status;
        const QString title = TransferPanelRules::summaryText({running, waiting});
        const bool rowEstimates = row == QStringLiteral("Estimating…");
        EXPECT_EQ(title.endsWith(QStringLiteral("estimating time…")), rowEstimates)
            << stage.label << ": " << title.toStdString() << " / " << row.toStdString();
        EXPECT_EQ(title.endsWith(QStringLiteral("remaining")), !rowEstimates) << stage.label;
    }

    // The last seconds still read the coarse "about 1 min" in the row and the card alike.
    TransferQueueItem ending = item(State::transferring, 3'000'000, 6'000'000);
    ending.bytesPerSecond = 1'000'000;
    ending.estimatedSecondsRemaining = 3;
    EXPECT_EQ(TransferQueueRowRules::look(ending).status, QStringLiteral("about 1 min"));
    EXPECT_EQ(TransferPanelRules::summaryText({ending}),
              QStringLiteral("0 of 1 completed · about 1 min remaining"));
}

// What an earlier batch left for a retry stands apart; the card sums up the rest.
TEST(TransferPanelRulesTest, GroupsKeepWhatAnEarlierBatchLeftApart) {
    const TransferQueueItem left = item(State::interrupted, 1, 8);
    const TransferQueueItem done = item(State::completed, 8, 8);
    const TransferQueueItem failed = item(State::failed, 2, 8);
    const QSet<QUuid> carried{left.id};
    const auto isCarriedOver = [&](const QUuid& id) { return carried.contains(id); };
    const TransferPanelRules::Groups split = TransferPanelRules::groups({left, done, failed}, isCarriedOver);
    ASSERT_EQ(split.current.size(), 2);
    EXPECT_EQ(split.current.first().id, done.id);
    ASSERT_EQ(split.earlier.size(), 1);
    EXPECT_EQ(split.earlier.first().id, left.id);
    EXPECT_EQ(TransferPanelRules::summaryText(split.current), QStringLiteral("1 of 2 completed"));
    // Nothing new beside it (a retry of it alone): it is what the card sums up.
    const TransferPanelRules::Groups alone = TransferPanelRules::groups({left}, isCarriedOver);
    EXPECT_EQ(alone.current.size(), 1);
    EXPECT_TRUE(alone.earlier.isEmpty());

    // A clean new batch keeps the full card open while earlier items wait for their retry, and the
    // header speaks of the new batch alone.
    TransferPanelRules::Situation situation;
    situation.earlier = 1;
    situation.earlierRetryable = 1;
    const TransferPanelRules::Layout clean = TransferPanelRules::layout({done}, situation);
    EXPECT_FALSE(clean.compactSummary);
    EXPECT_EQ(clean.headerSymbol, QStringLiteral("checkmark.circle.fill"));
    EXPECT_TRUE(clean.earlierGroup);
    EXPECT_TRUE(clean.earlierRetryButton);
    EXPECT_FALSE(clean.retryButton);
    situation.isTransferring = true;
    const TransferPanelRules::Layout running = TransferPanelRules::layout({done}, situation);
    EXPECT_TRUE(running.earlierGroup);
    EXPECT_FALSE(running.earlierRetryButton);
}

TEST(TransferPanelRulesTest, LayoutFollowsTheSituationTable) {
    using TransferPanelRules::Situation;
    const QList<TransferQueueItem> clean{item(State::completed), item(State::skipped)};
    const QList<TransferQueueItem> failing{item(State::completed), item(State::failed)};
    const QList<TransferQueueItem> interrupted{item(State::interrupted)};

    const auto running = TransferPanelRules::layout(failing, Situation{true, false, 1, true});
    EXPECT_FALSE(running.compactSummary);
    EXPECT_EQ(running.title, QStringLiteral("Transfer queue"));
    EXPECT_EQ(running.headerSymbol, QStringLiteral("arrow.up.arrow.down.circle.fill"));
    EXPECT_TRUE(running.cancelButton);
    EXPECT_FALSE(running.retryButton) << "no retry while running, even with failed items";
    EXPECT_FALSE(running.history);

    const auto compact = TransferPanelRules::layout(clean, Situation{false, false, 0, true});
    EXPECT_TRUE(compact.compactSummary);
    EXPECT_TRUE(TransferPanelRules::layout({}, Situation{}).compactSummary);

    const auto expanded = TransferPanelRules::layout(clean, Situation{false, true, 0, true});
    EXPECT_FALSE(expanded.compactSummary);
    EXPECT_EQ(expanded.title, QStringLiteral("Transfer summary"));
    EXPECT_EQ(expanded.headerSymbol, QStringLiteral("checkmark.circle.fill"));
    EXPECT_FALSE(expanded.cancelButton);
    EXPECT_TRUE(expanded.history);

    const auto failed = TransferPanelRules::layout(failing, Situation{false, false, 1, false});
    EXPECT_FALSE(failed.compactSummary) << "a failure keeps the full card open";
    EXPECT_EQ(failed.headerSymbol, QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_TRUE(failed.retryButton);
    EXPECT_FALSE(failed.history);

    const auto unretryable = TransferPanelRules::layout(interrupted, Situation{false, false, 0, false});
    EXPECT_FALSE(unretryable.compactSummary);
    EXPECT_EQ(unretryable.headerSymbol, QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_FALSE(unretryable.retryButton);

    // The one-line summary says what became of the batch: a cancelled item is not "complete".
    struct Look {
        QList<TransferQueueItem> items;
        const char* title;
        const char* symbol;
        PanelTint tint;
    };
    const Look looks[] = {
        {clean, "Transfer complete", "checkmark.circle.fill", PanelTint::success},
        {{}, "Transfer complete", "checkmark.circle.fill", PanelTint::success},
        {{item(State::cancelled)}, "Transfer cancelled", "xmark.circle", PanelTint::accent},
        {{item(State::completed), item(State::cancelled)},
         "Transfer cancelled",
         "xmark.circle",
         PanelTint::accent},
    };
    for (const Look& look : looks) {
        const auto shown = TransferPanelRules::layout(look.items, Situation{false, false, 0, true});
        EXPECT_TRUE(shown.compactSummary) << look.title;
        EXPECT_EQ(shown.compactTitle, QString::fromUtf8(look.title));
        EXPECT_EQ(shown.compactSymbol, QString::fromUtf8(look.symbol)) << look.title;
        EXPECT_EQ(shown.compactTint, look.tint) << look.title;
        EXPECT_EQ(TransferPanelRules::layout(look.items, Situation{false, true, 0, true}).headerSymbol,
                  QString::fromUtf8(look.symbol))
            << "the open card's header agrees";
    }

    const auto dbi =
        TransferPanelRules::layout({item(State::finalizing, 1, 1, Purpose::dbiInstall)}, Situation{true});
    EXPECT_TRUE(dbi.indeterminateProgress);
    EXPECT_TRUE(dbi.dbiBanner);
}

TEST(TransferPanelRulesTest, RetryableItemsAreFailedOrInterruptedWithAStoredRequest) {
    const TransferQueueItem failed = item(State::failed);
    const TransferQueueItem interrupted = item(State::interrupted);
    const TransferQueueItem orphan = item(State::interrupted);
    const TransferQueueItem cancelled = item(State::cancelled);
    const QList<QUuid> stored{failed.id, interrupted.id, cancelled.id};
    const auto hasRequest = [&](const QUuid& id) { return stored.contains(id); };
    EXPECT_EQ(TransferPanelRules::retryableCount({failed, interrupted, orphan, cancelled}, hasRequest), 2);
    EXPECT_EQ(TransferPanelRules::retryableCount({orphan}, hasRequest), 0);
}

TEST(TransferQueueRowRulesTest, LookByStateAndPurpose) {
    struct Case {
        State state;
        Purpose purpose;
        const char* symbol;
        PanelTint tint;
        const char* status;
    };
    const Case cases[] = {
        {State::waiting, Purpose::dbiInstall, "clock", PanelTint::accent, "Waiting"},
        {State::transferring, Purpose::fileTransfer, "", PanelTint::accent, "Estimating…"},
        {State::finalizing, Purpose::dbiInstall, "gearshape.2.fill", PanelTint::warning,
         "Awaiting DBI response…"},
        {State::finalizing, Purpose::saveBackup, "gearshape.2.fill", PanelTint::warning, "Finishing…"},
        {State::cancelRequested, Purpose::fileTransfer, "xmark.circle.fill", PanelTint::warning,
         "Cancel requested…"},
        {State::draining, Purpose::fileTransfer, "hourglass.circle.fill", PanelTint::warning,
         "Stopping safely…"},
        {State::completed, Purpose::fileTransfer, "checkmark.circle.fill", PanelTint::success, "Completed"},
        {State::completed, Purpose::dbiInstall, "checkmark.circle.fill", PanelTint::success, "Sent to DBI"},
        {State::completed, Purpose::captureImport, "checkmark.circle.fill", PanelTint::success, "Imported"},
        {State::completed, Purpose::saveBackup, "checkmark.circle.fill", PanelTint::success, "Backed Up"},
        {State::skipped, Purpose::fileTransfer, "forward.circle.fill", PanelTint::success,
         "Verified · skipped"},
        {State::failed, Purpose::fileTransfer, "exclamationmark.triangle.fill", PanelTint::blocker, "Failed"},
        {State::cancelled, Purpose::fileTransfer, "xmark.circle", PanelTint::accent, "Cancelled"},
        {State::interrupted, Purpose::fileTransfer, "bolt.slash.circle", PanelTint::warning, "Interrupted"},
    };
    for (const Case& c : cases) {
        const auto look = TransferQueueRowRules::look(item(c.state, 0, 0, c.purpose));
        EXPECT_EQ(look, (TransferQueueRowRules::Look{QString::fromUtf8(c.symbol), c.tint,
                                                     QString::fromUtf8(c.status)}))
            << TransferQueueItem::rawValue(c.state).toStdString();
    }
    TransferQueueItem estimated = item(State::transferring, 0, 100);
    estimated.estimatedSecondsRemaining = 3 * 3600 + 5 * 60;
    EXPECT_EQ(TransferQueueRowRules::look(estimated).status, QStringLiteral("about 3 h 05 min"));
}

TEST(TransferQueueRowRulesTest, DetailLineShowsTheErrorOrTheBytesAndTheRate) {
    TransferQueueItem running = item(State::transferring, 1'500'000, 3'000'000);
    EXPECT_EQ(TransferQueueRowRules::detailLine(running), QStringLiteral("1.5 MB / 3.0 MB"));
    running.bytesPerSecond = 2'000;
    EXPECT_EQ(TransferQueueRowRules::detailLine(running), QStringLiteral("1.5 MB / 3.0 MB · 2 kB/s"));
    TransferQueueItem waiting = item(State::waiting, 0, 999);
    waiting.bytesPerSecond = 2'000; // a rate only counts while transferring
    EXPECT_EQ(TransferQueueRowRules::detailLine(waiting), QStringLiteral("0 bytes / 999 bytes"));

    EXPECT_EQ(TransferQueueRowRules::detailLine(item(State::transferring, 0, 0)), std::nullopt);

    TransferQueueItem failed = item(State::failed, 10, 100);
    failed.error = QStringLiteral("The device stopped answering.");
    EXPECT_EQ(TransferQueueRowRules::detailLine(failed), failed.error);
    EXPECT_TRUE(TransferQueueRowRules::detailIsError(failed));
    failed.total = 0;
    EXPECT_EQ(TransferQueueRowRules::detailLine(failed), failed.error)
        << "the error shows even without a total";

    TransferQueueItem huge = item(State::waiting, 0, std::numeric_limits<quint64>::max());
    EXPECT_EQ(TransferQueueRowRules::progressDetail(huge),
              QStringLiteral("0 bytes / ") + decimalByteCount(quint64(std::numeric_limits<qint64>::max())));
}

TEST(TransferHistoryRowRulesTest, SymbolFollowsTheOutcomeAndTheSentenceTheVerification) {
    using Outcome = TransferHistoryEntry::Outcome;
    using Verification = TransferHistoryEntry::Verification;
    struct Case {
        Outcome outcome;
        Verification verification;
        std::optional<QString> detail;
        const char* symbol;
        PanelTint tint;
        QString sentence;
        TransferHistoryEntry::Direction direction = TransferHistoryEntry::Direction::upload;
    };
    const Case cases[] = {
        {Outcome::completed,
         Verification::localBytesVerified,
         {},
         "checkmark.circle.fill",
         PanelTint::success,
         QStringLiteral("Saved and local byte count verified")},
        {Outcome::completed,
         Verification::sentToDBIUnverified,
         {},
         "checkmark.circle.fill",
         PanelTint::success,
         QStringLiteral("Sent to DBI · confirm installation on the console")},
        {Outcome::completed,
         Verification::remoteListingVerified,
         {},
         "checkmark.circle.fill",
         PanelTint::success,
         QStringLiteral("Verified in the destination folder")},
        {Outcome::completed,
         Verification::deviceAccepted,
         {},
         "checkmark.circle.fill",
         PanelTint::success,
         QStringLiteral("Accepted by the device")},
        // A folder downloaded: read from the device, not accepted by it.
        {Outcome::completed,
         Verification::deviceAccepted,
         {},
         "checkmark.circle.fill",
         PanelTint::success,
         QStringLiteral("Saved to this computer"),
         TransferHistoryEntry::Direction::download},
        {Outcome::skipped,
         Verification::identicalObjectSkipped,
         {},
         "forward.circle.fill",
         PanelTint::success,
         QStringLiteral("Identical destination object verified · skipped")},
        {Outcome::failed, Verification::notVerified, QStringLiteral("Disk full"),
         "exclamationmark.triangle.fill", PanelTint::warning, QStringLiteral("Disk full")},
        {Outcome::failed,
         Verification::notVerified,
         {},
         "exclamationmark.triangle.fill",
         PanelTint::warning,
         QStringLiteral("Not verified")},
        {Outcome::cancelledByUser,
         Verification::notVerified,
         {},
         "xmark.circle",
         PanelTint::warning,
         QStringLiteral("Not verified")},
        {Outcome::interrupted, Verification::unknownOutcome, QStringLiteral("ignored"), "bolt.slash.circle",
         PanelTint::warning, QStringLiteral("Outcome unknown · inspect the device before retrying")},
    };
    for (const Case& c : cases) {
        TransferHistoryEntry entry;
        entry.outcome = c.outcome;
        entry.verification = c.verification;
        entry.detail = c.detail;
        entry.direction = c.direction;
        EXPECT_EQ(TransferHistoryRowRules::symbol(c.outcome), QString::fromUtf8(c.symbol));
        EXPECT_EQ(TransferHistoryRowRules::tint(c.outcome), c.tint);
        EXPECT_EQ(TransferHistoryRowRules::sentence(entry), c.sentence);
    }
}

TEST(TransferMotionRulesTest, KeyFramesPerDirection) {
    using namespace TransferMotionRules;
    using F = Frame;
    EXPECT_EQ(rest, (F{0, 1}));
    EXPECT_EQ(pushStart(Direction::download), (F{-5, 1}));
    EXPECT_EQ(pushEnd(Direction::download), (F{2, 0.88}));
    EXPECT_EQ(settled(Direction::download), (F{0, 1}));
    EXPECT_EQ(pushStart(Direction::upload), (F{2, 1}));
    EXPECT_EQ(pushEnd(Direction::upload), (F{-5, 0.88}));
    EXPECT_EQ(settled(Direction::upload), (F{-3, 1}));
    EXPECT_EQ(arrowSymbol(Direction::download), QStringLiteral("arrow.down"));
    EXPECT_EQ(arrowSymbol(Direction::upload), QStringLiteral("arrow.up"));
}

TEST(WarningCardRulesTest, KindChoosesSymbolAndTintAndActionsChooseButtons) {
    for (const ReliabilityWarning::Kind kind : allCases<ReliabilityWarning::Kind>()) {
        const bool skipped = kind == ReliabilityWarning::Kind::identicalSkipped;
        EXPECT_EQ(WarningCardRules::symbol(kind), skipped ? QStringLiteral("checkmark.shield.fill")
                                                          : QStringLiteral("exclamationmark.triangle.fill"));
        EXPECT_EQ(WarningCardRules::tint(kind), skipped ? PanelTint::success : PanelTint::warning);
    }
    using B = WarningCardRules::Buttons;
    EXPECT_EQ(WarningCardRules::buttons(true, true, true, true), (B{true, true, true}));
    EXPECT_EQ(WarningCardRules::buttons(false, true, false, false), (B{true, false, false}))
        << "an action without a title keeps the row but shows no button";
    EXPECT_EQ(WarningCardRules::buttons(true, false, true, false), (B{false, false, false}))
        << "titles without actions show no row";
    EXPECT_EQ(WarningCardRules::buttons(false, false, true, true), (B{true, true, false}));
}

MTPStorage storage(const QString& description, quint16 access = 0, quint64 capacity = 0,
                   quint64 freeSpace = 0) {
    MTPStorage result;
    result.id = 0x00010001;
    result.description = description;
    result.accessCapability = access;
    result.capacity = capacity;
    result.freeSpace = freeSpace;
    return result;
}

TEST(StorageTileRulesTest, IconRuleTakesTheFirstTestThatHolds) {
    struct Case {
        MTPDeviceProfile profile;
        const char* description;
        const char* symbol;
    };
    const Case cases[] = {
        {MTPDeviceProfile::dbi, "Installed Games", "square.grid.2x2.fill"},
        {MTPDeviceProfile::dbi, "1: installed games", "square.grid.2x2.fill"},
        {MTPDeviceProfile::dbi, "SD Card install", "shippingbox.fill"},
        {MTPDeviceProfile::dbi, "NAND install", "shippingbox.fill"},
        {MTPDeviceProfile::dbi, "Album", "photo.on.rectangle.angled"},
        {MTPDeviceProfile::dbi, "Saves", "archivebox.fill"},
        {MTPDeviceProfile::dbi, "SD Card", "externaldrive.fill"},
        {MTPDeviceProfile::android, "Internal shared storage", "externaldrive.fill"},
        {MTPDeviceProfile::android, "NAND user", "memorychip.fill"},
        {MTPDeviceProfile::android, "installer", "externaldrive.fill"},
        {MTPDeviceProfile::android, "album", "photo.on.rectangle.angled"},
        {MTPDeviceProfile::generic, "Installed games", "externaldrive.fill"},
        {MTPDeviceProfile::switchMedia, "Save data", "archivebox.fill"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StorageTileRules::symbol(storage(QString::fromUtf8(c.description)), c.profile),
                  QString::fromUtf8(c.symbol))
            << c.description << " on " << c.profile.rawValue().toStdString();
}

TEST(StorageTileRulesTest, CapacityAccessAndFreeSpace) {
    const MTPStorage empty = storage(QStringLiteral("SD Card"), 0, 0, 0);
    EXPECT_FALSE(StorageTileRules::hasCapacity(empty));
    EXPECT_EQ(StorageTileRules::accessText(empty), QStringLiteral("Writable"));
    EXPECT_EQ(StorageTileRules::accessibleLabel(empty), QStringLiteral("SD Card, writable"));
    EXPECT_EQ(StorageTileRules::accessibleValue(empty), QString());

    for (const quint16 access : {quint16(1), quint16(2)}) {
        const MTPStorage locked = storage(QStringLiteral("Album"), access);
        EXPECT_TRUE(StorageTileRules::isReadOnly(locked));
        EXPECT_EQ(StorageTileRules::accessText(locked), QStringLiteral("Read only"));
        EXPECT_EQ(StorageTileRules::accessibleLabel(locked), QStringLiteral("Album, read only"));
    }

    const MTPStorage half = storage(QStringLiteral("SD Card"), 0, 64'000'000'000, 16'000'000'000);
    EXPECT_DOUBLE_EQ(StorageTileRules::usedFraction(half), 0.75);
    EXPECT_EQ(StorageTileRules::freeSpaceText(half), QStringLiteral("16.00 GB free"));
    EXPECT_EQ(StorageTileRules::accessibleValue(half), QStringLiteral("16.00 GB free"));

    EXPECT_DOUBLE_EQ(StorageTileRules::usedFraction(storage(QStringLiteral("x"), 0, 10, 20)), 0)
        << "free space above the capacity is an empty bar, never a negative one";
    const MTPStorage huge = storage(QStringLiteral("x"), 0, 10, std::numeric_limits<quint64>::max());
    EXPECT_EQ(StorageTileRules::freeSpaceText(huge),
              decimalByteCount(quint64(std::numeric_limits<qint64>::max())) + QStringLiteral(" free"));
}

TEST(FavoriteReorderRulesTest, KeyboardMovesGoOverTheNeighbour) {
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
    const QList<QUuid> order{a, b, c};
    EXPECT_EQ(FavoriteReorderRules::moveUpTarget(order, a), std::nullopt);
    EXPECT_EQ(FavoriteReorderRules::moveUpTarget(order, c), b);
    EXPECT_EQ(FavoriteReorderRules::moveDownTarget(order, a), b);
    EXPECT_EQ(FavoriteReorderRules::moveDownTarget(order, c), std::nullopt);
    EXPECT_EQ(FavoriteReorderRules::moveDownTarget(order, QUuid::createUuid()), std::nullopt);
    EXPECT_EQ(FavoriteReorderRules::positionText(1, 3), QStringLiteral("2 of 3"));
}

class FavoriteDragStateTest : public ::testing::Test {
protected:
    QUuid a = QUuid::createUuid();
    QUuid b = QUuid::createUuid();
    QUuid c = QUuid::createUuid();
    FavoriteDragState drag;
};

TEST_F(FavoriteDragStateTest, EnteringRowsMovesStepByStepAndTheDropOnlyEndsTheGesture) {
    drag.dragStarted(a);
    const QString payload = FavoriteDragState::payload(a);
    EXPECT_EQ(payload, a.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(drag.entered(a, payload), std::nullopt) << "its own row neither marks nor moves";
    EXPECT_EQ(drag.dropTarget(), std::nullopt);
    EXPECT_EQ(drag.entered(b, payload), (FavoriteDragState::Move{a, b}));
    EXPECT_EQ(drag.dropTarget(), b);
    EXPECT_EQ(drag.entered(c, payload), (FavoriteDragState::Move{a, c}));
    drag.exited(b);
    EXPECT_EQ(drag.dropTarget(), c) << "leaving another row keeps the mark";
    drag.exited(c);
    EXPECT_EQ(drag.dropTarget(), std::nullopt);
    EXPECT_TRUE(drag.dropped(payload));
    EXPECT_EQ(drag.dragged(), std::nullopt);
}

TEST_F(FavoriteDragStateTest, AForeignPayloadOrAnEndedDragReordersNothing) {
    drag.dragStarted(a);
    EXPECT_FALSE(drag.accepts(QStringLiteral("hello from another program")));
    EXPECT_EQ(drag.entered(b, QStringLiteral("hello from another program")), std::nullopt);
    EXPECT_EQ(drag.entered(b, FavoriteDragState::payload(c)), std::nullopt)
        << "another favourite's id is not ours";
    EXPECT_FALSE(drag.dropped(QStringLiteral("text")));
    EXPECT_EQ(drag.dragged(), std::nullopt) << "even a refused drop ends the gesture";

    // A drag that ended outside every row (or was cancelled) leaves nothing a later drag could use.
    drag.dragStarted(a);
    drag.entered(b, FavoriteDragState::payload(a));
    drag.dragEnded();
    EXPECT_EQ(drag.dragged(), std::nullopt);
    EXPECT_EQ(drag.dropTarget(), std::nullopt);
    EXPECT_FALSE(drag.accepts(FavoriteDragState::payload(a)));
    EXPECT_EQ(drag.entered(c, FavoriteDragState::payload(a)), std::nullopt);
}

} // namespace
} // namespace kestrune
