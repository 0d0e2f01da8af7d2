#include "transfers/transfer_queue_item.h"
#include "transfers/transfer_queue_store.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace kestrune;
using State = TransferQueueItem::State;
using Phase = MTPTransferProgress::Phase;

namespace {

const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, QTimeZone::utc());

QDateTime at(double seconds) {
    return start.addMSecs(static_cast<qint64>(seconds * 1000));
}

TransferQueueItem item(State state = State::waiting,
                       TransferQueueItem::Purpose purpose = TransferQueueItem::Purpose::fileTransfer) {
    TransferQueueItem result;
    result.id = QUuid::createUuid();
    result.name = QStringLiteral("game.nsp");
    result.purpose = purpose;
    result.total = 10'000'000;
    result.state = state;
    return result;
}

MTPTransferProgress report(quint64 completed, quint64 total = 10'000'000, Phase phase = Phase::transferring) {
    MTPTransferProgress progress;
    progress.name = QStringLiteral("ignored");
    progress.completed = completed;
    progress.total = total;
    progress.phase = phase;
    return progress;
}

} // namespace

TEST(TransferQueueItem, FinalItemsIgnoreReportsAndCancellingItemsOnlyTakeTheCounts) {
    for (State state :
         {State::completed, State::skipped, State::failed, State::cancelled, State::interrupted}) {
        TransferQueueItem final = item(state);
        final.completed = 7;
        const TransferQueueItem before = final;
        final.updateProgress(report(9'000'000), at(5));
        EXPECT_EQ(final, before) << TransferQueueItem::rawValue(state).toStdString();
    }
    for (State state : {State::cancelRequested, State::draining}) {
        TransferQueueItem cancelling = item(state);
        cancelling.bytesPerSecond = 500;
        cancelling.estimatedSecondsRemaining = 12;
        cancelling.updateProgress(report(4, 9), at(1));
        EXPECT_EQ(cancelling.completed, 4u);
        EXPECT_EQ(cancelling.total, 9u);
        EXPECT_EQ(cancelling.state, state);
        EXPECT_EQ(cancelling.bytesPerSecond, 500);
        EXPECT_FALSE(cancelling.estimatedSecondsRemaining.has_value());
    }
}

TEST(TransferQueueItem, AwaitingTheDeviceFinalizesOnlyDbiInstalls) {
    TransferQueueItem install = item(State::waiting, TransferQueueItem::Purpose::dbiInstall);
    install.estimatedSecondsRemaining = 3;
    install.updateProgress(report(10'000'000, 10'000'000, Phase::awaitingDeviceResponse), at(0));
    EXPECT_EQ(install.state, State::finalizing);
    EXPECT_FALSE(install.estimatedSecondsRemaining.has_value());
    EXPECT_FALSE(install.progressStartedAt.has_value());

    TransferQueueItem copy = item(State::waiting);
    copy.updateProgress(report(10'000'000, 10'000'000, Phase::awaitingDeviceResponse), at(0));
    EXPECT_EQ(copy.state, State::transferring);

    // A finalizing item that moves bytes again is transferring.
    install.updateProgress(report(1), at(1));
    EXPECT_EQ(install.state, State::transferring);
}

TEST(TransferQueueItem, RateIsSampledSmoothedAndEstimatedAfterThreeSeconds) {
    TransferQueueItem running = item();
    running.updateProgress(report(0), at(0));
    EXPECT_EQ(running.state, State::transferring);
    EXPECT_EQ(running.progressStartedAt, at(0));
    EXPECT_EQ(running.rateSampleAt, at(0));
    EXPECT_FALSE(running.bytesPerSecond.has_value());

    // Too soon for a sample: only the counters move.
    running.updateProgress(report(400'000), at(0.5));
    EXPECT_EQ(running.completed, 400'000u);
    EXPECT_EQ(running.rateSampleAt, at(0));
    EXPECT_FALSE(running.bytesPerSecond.has_value());

    running.updateProgress(report(1'000'000), at(1.0));
    EXPECT_DOUBLE_EQ(*running.bytesPerSecond, 1'000'000);
    EXPECT_FALSE(running.estimatedSecondsRemaining.has_value());
    EXPECT_EQ(running.rateSampleBytes, 1'000'000u);

    // 2,000,000 bytes per second over 1.0 s: factor 1 - e^-0.25, about 0.2212.
    running.updateProgress(report(3'000'000), at(2.0));
    EXPECT_NEAR(*running.bytesPerSecond, 1'221'199.2, 0.1);
    EXPECT_FALSE(running.estimatedSecondsRemaining.has_value());

    running.updateProgress(report(4'000'000), at(3.0));
    ASSERT_TRUE(running.estimatedSecondsRemaining.has_value());
    EXPECT_NEAR(*running.estimatedSecondsRemaining, 6'000'000 / *running.bytesPerSecond, 1e-9);

    // A stall leaves rate, estimate and sample point alone.
    const TransferQueueItem stalled = running;
    running.updateProgress(report(4'000'000), at(9.0));
    EXPECT_EQ(running, stalled);

    // A long gap uses the largest factor, 0.45.
    const double previous = *running.bytesPerSecond;
    running.updateProgress(report(5'000'000), at(13.0));
    EXPECT_NEAR(*running.bytesPerSecond, previous + 0.45 * (1'000'000 / 10.0 - previous), 1e-6);
}

TEST(TransferQueueItem, RestartsAndFullCountsClearTheEstimate) {
    TransferQueueItem running = item();
    running.updateProgress(report(0), at(0));
    running.updateProgress(report(2'000'000), at(1));
    running.updateProgress(report(4'000'000), at(4));
    ASSERT_TRUE(running.estimatedSecondsRemaining.has_value());

    TransferQueueItem full = running;
    full.updateProgress(report(10'000'000), at(5));
    EXPECT_FALSE(full.estimatedSecondsRemaining.has_value());
    EXPECT_EQ(full.bytesPerSecond, running.bytesPerSecond);

    TransferQueueItem over = running;
    over.updateProgress(report(12, 10), at(5));
    EXPECT_FALSE(over.estimatedSecondsRemaining.has_value());
    EXPECT_EQ(over.completed, 12u);

    // The counter went back: a new measurement starts.
    running.updateProgress(report(100), at(6));
    EXPECT_FALSE(running.bytesPerSecond.has_value());
    EXPECT_FALSE(running.estimatedSecondsRemaining.has_value());
    EXPECT_EQ(running.progressStartedAt, at(6));
    EXPECT_EQ(running.rateSampleBytes, 100u);
}

TEST(TransferQueueItem, RawValuesAreExactCaseNames) {
    const QStringList states{"waiting",   "transferring", "finalizing", "cancelRequested", "draining",
                             "completed", "skipped",      "failed",     "cancelled",       "interrupted"};
    for (int i = 0; i < states.size(); ++i) {
        EXPECT_EQ(TransferQueueItem::rawValue(static_cast<State>(i)), states[i]);
        EXPECT_EQ(TransferQueueItem::stateFromRawValue(states[i]), static_cast<State>(i));
        EXPECT_EQ(TransferQueueItem::isFinal(static_cast<State>(i)), i >= 5);
    }
    const QStringList purposes{"fileTransfer", "dbiInstall", "captureImport", "saveBackup"};
    for (int i = 0; i < purposes.size(); ++i)
        EXPECT_EQ(TransferQueueItem::purposeFromRawValue(purposes[i]),
                  static_cast<TransferQueueItem::Purpose>(i));
    const QStringList verifications{
        "pending",        "localBytesVerified",  "remoteListingVerified", "identicalObjectSkipped",
        "deviceAccepted", "sentToDBIUnverified", "notVerified",           "unknownOutcome"};
    for (int i = 0; i < verifications.size(); ++i)
        EXPECT_EQ(TransferQueueItem::rawValue(static_cast<TransferQueueItem::Verification>(i)),
                  verifications[i]);
    for (const char* unknown : {"Completed", "", "paused", "dbiinstall", "Pending"}) {
        EXPECT_FALSE(TransferQueueItem::stateFromRawValue(QString::fromLatin1(unknown)).has_value());
        EXPECT_FALSE(TransferQueueItem::purposeFromRawValue(QString::fromLatin1(unknown)).has_value());
        EXPECT_FALSE(TransferQueueItem::verificationFromRawValue(QString::fromLatin1(unknown)).has_value());
    }
    EXPECT_EQ(directionFromRawValue(QStringLiteral("upload")), MTPTransferProgress::Direction::upload);
    EXPECT_FALSE(directionFromRawValue(QStringLiteral("Upload")).has_value());
}

TEST(TransferQueueStore, EveryWriteReplacesTheQueueAndNotifiesOnce) {
    TransferQueueStore store;
    int changes = 0;
    QObject::connect(&store, &TransferQueueStore::itemsChanged, [&] { ++changes; });
    EXPECT_TRUE(store.items().isEmpty());
    store.setItems({item(), item()});
    EXPECT_EQ(store.items().size(), 2);
    store.setItems({item()});
    EXPECT_EQ(store.items().size(), 1);
    EXPECT_EQ(changes, 2);
}
