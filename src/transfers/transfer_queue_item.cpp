#include "transfers/transfer_queue_item.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

constexpr double minimumSampleInterval = 0.75;
constexpr double decayPerSecond = 0.25;
constexpr double minimumSmoothing = 0.12;
constexpr double maximumSmoothing = 0.45;
constexpr double secondsBeforeEstimate = 3.0;

double secondsBetween(const QDateTime& from, const QDateTime& to) {
    return from.msecsTo(to) / 1000.0;
}

} // namespace

void TransferQueueItem::updateProgress(const MTPTransferProgress& report, const QDateTime& now) {
    if (isFinal())
        return;
    completed = report.completed;
    total = report.total;
    if (state == State::cancelRequested || state == State::draining) {
        estimatedSecondsRemaining.reset();
        return;
    }
    if (report.phase == MTPTransferProgress::Phase::awaitingDeviceResponse) {
        estimatedSecondsRemaining.reset();
        state = purpose == Purpose::dbiInstall ? State::finalizing : State::transferring;
        return;
    }
    state = State::transferring;
    if (total <= completed) {
        estimatedSecondsRemaining.reset();
        return;
    }
    // A counter that went back means the transfer started over: measure afresh.
    if (!progressStartedAt || completed < rateSampleBytes) {
        bytesPerSecond.reset();
        estimatedSecondsRemaining.reset();
        progressStartedAt = now;
        rateSampleAt = now;
        rateSampleBytes = completed;
        return;
    }
    if (!rateSampleAt)
        return;
    const double dt = secondsBetween(*rateSampleAt, now);
    // A stall keeps the last rate on screen instead of dragging it towards zero.
    if (dt < minimumSampleInterval || completed == rateSampleBytes)
        return;
    const double sample = static_cast<double>(completed - rateSampleBytes) / dt;
    double rate = sample;
    if (bytesPerSecond) {
        const double alpha =
            std::clamp(1.0 - std::exp(-decayPerSecond * dt), minimumSmoothing, maximumSmoothing);
        rate = *bytesPerSecond + alpha * (sample - *bytesPerSecond);
    }
    bytesPerSecond = rate;
    rateSampleAt = now;
    rateSampleBytes = completed;
    if (secondsBetween(*progressStartedAt, now) >= secondsBeforeEstimate && rate > 0)
        estimatedSecondsRemaining = static_cast<double>(total - completed) / rate;
    else
        estimatedSecondsRemaining.reset();
}

QString TransferQueueItem::rawValue(State state) {
    return kestrune::rawValue(state);
}

QString TransferQueueItem::rawValue(Purpose purpose) {
    return kestrune::rawValue(purpose);
}

QString TransferQueueItem::rawValue(Verification verification) {
    return kestrune::rawValue(verification);
}

std::optional<TransferQueueItem::State> TransferQueueItem::stateFromRawValue(const QString& text) {
    return kestrune::fromRawValue<State>(text);
}

std::optional<TransferQueueItem::Purpose> TransferQueueItem::purposeFromRawValue(const QString& text) {
    return kestrune::fromRawValue<Purpose>(text);
}

std::optional<TransferQueueItem::Verification>
TransferQueueItem::verificationFromRawValue(const QString& text) {
    return kestrune::fromRawValue<Verification>(text);
}

QString directionRawValue(MTPTransferProgress::Direction direction) {
    return rawValue(direction);
}

std::optional<MTPTransferProgress::Direction> directionFromRawValue(const QString& text) {
    return fromRawValue<MTPTransferProgress::Direction>(text);
}

} // namespace kestrune
