#include "transfers/reliability_warning.h"

#include "base/enum_names.h"

#include <array>

namespace kestrune {

namespace {

constexpr std::array kindNames{"identicalSkipped", "ambiguousConflict", "zeroItems",
                               "stalePath",        "cancelRecovery",    "dbiPackageSet"};
constexpr std::array reasonNames{"unknownParentPath", "unconfirmedDevice", "unverifiedSource",
                                 "changedDestination", "missingParentPath"};

} // namespace

QString ReliabilityWarning::rawValue(Kind kind) {
    return enumName(kindNames, kind);
}

QString ReliabilityWarning::rawValue(RecoveryReason reason) {
    return enumName(reasonNames, reason);
}

std::optional<ReliabilityWarning::Kind> ReliabilityWarning::kindFromRawValue(const QString& text) {
    return enumFromName<Kind>(kindNames, text);
}

std::optional<ReliabilityWarning::RecoveryReason>
ReliabilityWarning::recoveryReasonFromRawValue(const QString& text) {
    return enumFromName<RecoveryReason>(reasonNames, text);
}

} // namespace kestrune
