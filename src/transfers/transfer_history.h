#pragma once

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
