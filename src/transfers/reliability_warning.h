#pragma once

#include "base/failure_reason.h"
#include "base/raw_value_enum.h"

#include <QString>
#include <QUuid>
#include <functional>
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
    // Localised by whoever builds the warning, in the language of its moment.
    QString title;
    QString message;
    QString solution;
    // The same in every interface language (see failure_reason.h), so that a card shown after the
    // user chose another language reads in it; empty when only the texts as written are known.
    TextInLanguages titleInLanguages = {};
    TextInLanguages messageInLanguages = {};
    TextInLanguages solutionInLanguages = {};

    // A new warning with a fresh id; the texts already localised.
    static ReliabilityWarning make(Kind kind, QString title, QString message, QString solution,
                                   std::optional<Recovery> recovery = std::nullopt);
    // The warning `make` builds in the language of now, with its texts written by `make` in each
    // interface language too.
    static ReliabilityWarning inEveryLanguage(const std::function<ReliabilityWarning()>& make);

    // The texts to show now: in the current language where the warning has its forms.
    QString shownTitle() const { return textInCurrentLanguage(title, titleInLanguages); }
    QString shownMessage() const { return textInCurrentLanguage(message, messageInLanguages); }
    QString shownSolution() const { return textInCurrentLanguage(solution, solutionInLanguages); }
    // The title in English where it is known, else as written: the same warning in any language.
    QString titleKey() const { return titleInLanguages.value(QStringLiteral("en"), title); }
    // The message with its forms, for an item that carries it as its error.
    ReasonText messageReason() const { return {message, messageInLanguages}; }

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
