#include "transfers/reliability_warning.h"

namespace kestrune {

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
