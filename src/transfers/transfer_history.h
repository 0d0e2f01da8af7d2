#pragma once

#include "base/raw_value_enum.h"
#include "transfers/transfer_queue_item.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace kestrune {

// One transfer that reached a final state, as the transfer panel's history lists it.
struct TransferHistoryEntry {
    enum class Direction { upload, download };
    // Recorded as the queue item had it.
    using Purpose = TransferQueueItem::Purpose;
    enum class Outcome { completed, skipped, failed, cancelledByUser, interrupted };
    // The queue item's verifications without "pending".
    enum class Verification {
        localBytesVerified,
        remoteListingVerified,
        identicalObjectSkipped,
        deviceAccepted,
        sentToDBIUnverified,
        notVerified,
        unknownOutcome,
    };

    QUuid id;             // fresh for every entry
    QUuid transferID;     // the queue item and its journal record
    QDateTime recordedAt; // stored with whole seconds
    QString name;
    Direction direction = Direction::download;
    Purpose purpose = Purpose::fileTransfer;
    quint64 completedBytes = 0;
    quint64 expectedBytes = 0;
    Outcome outcome = Outcome::completed;
    Verification verification = Verification::notVerified;
    std::optional<QString> detail;

    // Raw values are the case names; the readers accept exactly those texts (case-sensitive).
    static QString rawValue(Direction direction);
    static QString rawValue(Purpose purpose);
    static QString rawValue(Outcome outcome);
    static QString rawValue(Verification verification);
    static std::optional<Direction> directionFromRawValue(const QString& text);
    static std::optional<Purpose> purposeFromRawValue(const QString& text);
    static std::optional<Outcome> outcomeFromRawValue(const QString& text);
    static std::optional<Verification> verificationFromRawValue(const QString& text);

    friend bool operator==(const TransferHistoryEntry&, const TransferHistoryEntry&) = default;
};

template <> struct RawTexts<TransferHistoryEntry::Direction> {
    static constexpr std::array cases{
        RawText<TransferHistoryEntry::Direction>{TransferHistoryEntry::Direction::upload, "upload"},
        RawText<TransferHistoryEntry::Direction>{TransferHistoryEntry::Direction::download, "download"},
    };
};

template <> struct RawTexts<TransferHistoryEntry::Outcome> {
    static constexpr std::array cases{
        RawText<TransferHistoryEntry::Outcome>{TransferHistoryEntry::Outcome::completed, "completed"},
        RawText<TransferHistoryEntry::Outcome>{TransferHistoryEntry::Outcome::skipped, "skipped"},
        RawText<TransferHistoryEntry::Outcome>{TransferHistoryEntry::Outcome::failed, "failed"},
        RawText<TransferHistoryEntry::Outcome>{TransferHistoryEntry::Outcome::cancelledByUser,
                                               "cancelledByUser"},
        RawText<TransferHistoryEntry::Outcome>{TransferHistoryEntry::Outcome::interrupted, "interrupted"},
    };
};

template <> struct RawTexts<TransferHistoryEntry::Verification> {
    static constexpr std::array cases{
        RawText<TransferHistoryEntry::Verification>{TransferHistoryEntry::Verification::localBytesVerified,
                                                    "localBytesVerified"},
        RawText<TransferHistoryEntry::Verification>{TransferHistoryEntry::Verification::remoteListingVerified,
                                                    "remoteListingVerified"},
        RawText<TransferHistoryEntry::Verification>{
            TransferHistoryEntry::Verification::identicalObjectSkipped, "identicalObjectSkipped"},
        RawText<TransferHistoryEntry::Verification>{TransferHistoryEntry::Verification::deviceAccepted,
                                                    "deviceAccepted"},
        RawText<TransferHistoryEntry::Verification>{TransferHistoryEntry::Verification::sentToDBIUnverified,
                                                    "sentToDBIUnverified"},
        RawText<TransferHistoryEntry::Verification>{TransferHistoryEntry::Verification::notVerified,
                                                    "notVerified"},
        RawText<TransferHistoryEntry::Verification>{TransferHistoryEntry::Verification::unknownOutcome,
                                                    "unknownOutcome"},
    };
};

// The history file: {"entries":[...],"schema":1}, newest first.
namespace TransferHistoryFormat {

constexpr qint64 schema = 1;

// Compact with sorted keys; dates as "yyyy-MM-ddTHH:mm:ssZ".
QByteArray encode(const QList<TransferHistoryEntry>& entries);
// All or nothing: anything wrong (not JSON, a missing key, an unknown text, a date with a
// fraction of a second, a schema other than 1) throws JSONDecodingError.
QList<TransferHistoryEntry> decode(const QByteArray& bytes);

} // namespace TransferHistoryFormat
} // namespace kestrune
