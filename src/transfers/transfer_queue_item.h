#pragma once

#include "base/failure_reason.h"
#include "base/raw_value_enum.h"
#include "mtp/mtp_transfer_progress.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <optional>

namespace kestrune {

// One row of the transfer queue: a file or folder being, or already, copied between this computer
// and the device, with what the row shows and the samples behind its smoothed rate and estimate.
struct TransferQueueItem {
    // The order matters: the first five states are active, the rest final.
    enum class State {
        waiting,
        transferring,
        finalizing, // a DBI install sent its bytes and waits for the device's answer
        cancelRequested,
        draining, // cancellation waits for the running device transaction to end
        completed,
        skipped,
        failed,
        cancelled,
        interrupted, // the outcome on the far side is uncertain
    };
    enum class Purpose { fileTransfer, dbiInstall, captureImport, saveBackup };
    enum class Verification {
        pending,
        localBytesVerified,
        remoteListingVerified,
        identicalObjectSkipped,
        deviceAccepted,
        sentToDBIUnverified,
        notVerified,
        unknownOutcome,
    };

    QUuid id; // also the id of its journal record and the transferID of its history entry
    QString name;
    MTPTransferProgress::Direction direction = MTPTransferProgress::Direction::download;
    Purpose purpose = Purpose::fileTransfer;
    quint64 completed = 0;
    quint64 total = 0;
    State state = State::waiting;
    std::optional<QString> error;
    // The error in every interface language (see failure_reason.h), for the panel to show it in the
    // language of now; empty when only the text as written is known.
    TextInLanguages errorInLanguages;
    Verification verification = Verification::pending;
    std::optional<double> bytesPerSecond;
    std::optional<double> estimatedSecondsRemaining;
    std::optional<QDateTime> progressStartedAt;
    std::optional<QDateTime> rateSampleAt;
    quint64 rateSampleBytes = 0;

    // Takes one progress report (its completed, total and phase) made at `now`. Final items ignore
    // it; the rate is sampled at most every 0.75 s and smoothed, the estimate shown after 3 s.
    void updateProgress(const MTPTransferProgress& report, const QDateTime& now);

    bool isFinal() const { return isFinal(state); }
    static bool isFinal(State state) { return state >= State::completed; }
    static bool isActive(State state) { return !isFinal(state); }

    // Raw values are the case names; the readers accept exactly those texts (case-sensitive).
    static QString rawValue(State state);
    static QString rawValue(Purpose purpose);
    static QString rawValue(Verification verification);
    static std::optional<State> stateFromRawValue(const QString& text);
    static std::optional<Purpose> purposeFromRawValue(const QString& text);
    static std::optional<Verification> verificationFromRawValue(const QString& text);

    friend bool operator==(const TransferQueueItem&, const TransferQueueItem&) = default;
};

template <> struct RawTexts<TransferQueueItem::State> {
    static constexpr std::array cases{
        RawText<TransferQueueItem::State>{TransferQueueItem::State::waiting, "waiting"},
        RawText<TransferQueueItem::State>{TransferQueueItem::State::transferring, "transferring"},
        RawText<TransferQueueItem::State>{TransferQueueItem::State::finalizing, "finalizing"},
        RawText<TransferQueueItem::State>{TransferQueueItem::State::cancelRequested, "cancelRequested"},
        RawText<TransferQueueItem::State>{TransferQueueItem::State::draining, "draining"},
        RawText<TransferQueueItem::State>{TransferQueueItem::State::completed, "completed"},
        RawText<TransferQueueItem::State>{TransferQueueItem::State::skipped, "skipped"},
        RawText<TransferQueueItem::State>{TransferQueueItem::State::failed, "failed"},
        RawText<TransferQueueItem::State>{TransferQueueItem::State::cancelled, "cancelled"},
        RawText<TransferQueueItem::State>{TransferQueueItem::State::interrupted, "interrupted"},
    };
};

template <> struct RawTexts<TransferQueueItem::Purpose> {
    static constexpr std::array cases{
        RawText<TransferQueueItem::Purpose>{TransferQueueItem::Purpose::fileTransfer, "fileTransfer"},
        RawText<TransferQueueItem::Purpose>{TransferQueueItem::Purpose::dbiInstall, "dbiInstall"},
        RawText<TransferQueueItem::Purpose>{TransferQueueItem::Purpose::captureImport, "captureImport"},
        RawText<TransferQueueItem::Purpose>{TransferQueueItem::Purpose::saveBackup, "saveBackup"},
    };
};

template <> struct RawTexts<TransferQueueItem::Verification> {
    static constexpr std::array cases{
        RawText<TransferQueueItem::Verification>{TransferQueueItem::Verification::pending, "pending"},
        RawText<TransferQueueItem::Verification>{TransferQueueItem::Verification::localBytesVerified,
                                                 "localBytesVerified"},
        RawText<TransferQueueItem::Verification>{TransferQueueItem::Verification::remoteListingVerified,
                                                 "remoteListingVerified"},
        RawText<TransferQueueItem::Verification>{TransferQueueItem::Verification::identicalObjectSkipped,
                                                 "identicalObjectSkipped"},
        RawText<TransferQueueItem::Verification>{TransferQueueItem::Verification::deviceAccepted,
                                                 "deviceAccepted"},
        RawText<TransferQueueItem::Verification>{TransferQueueItem::Verification::sentToDBIUnverified,
                                                 "sentToDBIUnverified"},
        RawText<TransferQueueItem::Verification>{TransferQueueItem::Verification::notVerified, "notVerified"},
        RawText<TransferQueueItem::Verification>{TransferQueueItem::Verification::unknownOutcome,
                                                 "unknownOutcome"},
    };
};

template <> struct RawTexts<MTPTransferProgress::Direction> {
    static constexpr std::array cases{
        RawText<MTPTransferProgress::Direction>{MTPTransferProgress::Direction::upload, "upload"},
        RawText<MTPTransferProgress::Direction>{MTPTransferProgress::Direction::download, "download"},
    };
};

// "upload" or "download", as the journal and the history store them.
QString directionRawValue(MTPTransferProgress::Direction direction);
std::optional<MTPTransferProgress::Direction> directionFromRawValue(const QString& text);

} // namespace kestrune
