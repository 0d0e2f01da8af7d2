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

QString ReliabilityWarning::rawValue(Kind kind) {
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
