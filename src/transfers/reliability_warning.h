#pragma once

#include "base/raw_value_enum.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace kestrune {

// A lasting problem the user should see and act on, shown as a card until dismissed. Warnings are
// never stored; only the acknowledgement of a recovery is remembered, in the transfer journal.
struct ReliabilityWarning {
    // Decides the card's icon and colour.
    enum class Kind {
        identicalSkipped,
        ambiguousConflict, // the journal recovery refused to rebuild an interrupted transfer
        zeroItems,
        stalePath,
        cancelRecovery, // transfer safety: restored transfers, journal failures, watchdog closes
        dbiPackageSet,
    };
    // Why a journalled transfer is not retried automatically. The raw values are journalled.
    enum class RecoveryReason {
        unknownParentPath,
        unconfirmedDevice,
        unverifiedSource,
        changedDestination,
        missingParentPath,
    };
    struct Recovery {
        QUuid transferID; // the queue item and its journal record
        RecoveryReason reason = RecoveryReason::unknownParentPath;

        friend bool operator==(const Recovery&, const Recovery&) = default;
    };

    std::optional<Recovery> recovery;
    QUuid id; // fresh for every warning
    Kind kind = Kind::cancelRecovery;
    // Localised by whoever builds the warning.
    QString title;
    QString message;
    QString solution;

    // A new warning with a fresh id; the texts already localised.
    static ReliabilityWarning make(Kind kind, QString title, QString message, QString solution,
                                   std::optional<Recovery> recovery = std::nullopt);

    // Raw values are the case names; the readers accept exactly those texts (case-sensitive).
    static QString rawValue(Kind kind);
    static QString rawValue(RecoveryReason reason);
    static std::optional<Kind> kindFromRawValue(const QString& text);
    static std::optional<RecoveryReason> recoveryReasonFromRawValue(const QString& text);

    friend bool operator==(const ReliabilityWarning&, const ReliabilityWarning&) = default;
};

template <> struct RawTexts<ReliabilityWarning::Kind> {
    static constexpr std::array cases{
        RawText<ReliabilityWarning::Kind>{ReliabilityWarning::Kind::identicalSkipped, "identicalSkipped"},
        RawText<ReliabilityWarning::Kind>{ReliabilityWarning::Kind::ambiguousConflict, "ambiguousConflict"},
        RawText<ReliabilityWarning::Kind>{ReliabilityWarning::Kind::zeroItems, "zeroItems"},
        RawText<ReliabilityWarning::Kind>{ReliabilityWarning::Kind::stalePath, "stalePath"},
        RawText<ReliabilityWarning::Kind>{ReliabilityWarning::Kind::cancelRecovery, "cancelRecovery"},
        RawText<ReliabilityWarning::Kind>{ReliabilityWarning::Kind::dbiPackageSet, "dbiPackageSet"},
    };
};

template <> struct RawTexts<ReliabilityWarning::RecoveryReason> {
    static constexpr std::array cases{
        RawText<ReliabilityWarning::RecoveryReason>{ReliabilityWarning::RecoveryReason::unknownParentPath,
                                                    "unknownParentPath"},
        RawText<ReliabilityWarning::RecoveryReason>{ReliabilityWarning::RecoveryReason::unconfirmedDevice,
                                                    "unconfirmedDevice"},
        RawText<ReliabilityWarning::RecoveryReason>{ReliabilityWarning::RecoveryReason::unverifiedSource,
                                                    "unverifiedSource"},
        RawText<ReliabilityWarning::RecoveryReason>{ReliabilityWarning::RecoveryReason::changedDestination,
                                                    "changedDestination"},
        RawText<ReliabilityWarning::RecoveryReason>{ReliabilityWarning::RecoveryReason::missingParentPath,
                                                    "missingParentPath"},
    };
};

} // namespace kestrune
