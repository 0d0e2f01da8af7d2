/*
 * Builds the warnings that cards show and maps their two enums to text and back through the
 * RawTexts tables in the header. A warning's texts are either written once, or gathered in each
 * interface language by running its builder again.
 */
#include "transfers/reliability_warning.h"

namespace kestrune {

ReliabilityWarning ReliabilityWarning::make(Kind kind, QString title, QString message, QString solution,
                                            std::optional<Recovery> recovery) {
    ReliabilityWarning warning;
    warning.recovery = std::move(recovery);
    warning.id = QUuid::createUuid();
    warning.kind = kind;
    warning.title = std::move(title);
    warning.message = std::move(message);
    warning.solution = std::move(solution);
    return warning;
}

// The first call supplies the id, kind and recovery; the later ones give up one text each and
// their fresh ids are dropped. So `make` must be repeatable and free of side effects.
ReliabilityWarning ReliabilityWarning::inEveryLanguage(const std::function<ReliabilityWarning()>& make) {
    ReliabilityWarning warning = make();
    const ReasonText title = ReasonText::of([&] { return make().title; });
    const ReasonText message = ReasonText::of([&] { return make().message; });
    const ReasonText solution = ReasonText::of([&] { return make().solution; });
    warning.titleInLanguages = title.languages;
    warning.messageInLanguages = message.languages;
    warning.solutionInLanguages = solution.languages;
    return warning;
}

QString ReliabilityWarning::rawValue(Kind kind) {
    // Unqualified, the name would find this member and recurse forever.
    return kestrune::rawValue(kind);
}

QString ReliabilityWarning::rawValue(RecoveryReason reason) {
    return kestrune::rawValue(reason);
}

std::optional<ReliabilityWarning::Kind> ReliabilityWarning::kindFromRawValue(const QString& text) {
    return kestrune::fromRawValue<Kind>(text);
}

std::optional<ReliabilityWarning::RecoveryReason>
ReliabilityWarning::recoveryReasonFromRawValue(const QString& text) {
    return kestrune::fromRawValue<RecoveryReason>(text);
}

} // namespace kestrune
