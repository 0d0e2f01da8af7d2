#include "transfers/reliability_warning.h"

#include <array>

namespace kestrune {

namespace {

constexpr std::array kindNames{"identicalSkipped", "ambiguousConflict", "zeroItems",
                               "stalePath",        "cancelRecovery",    "dbiPackageSet"};
constexpr std::array reasonNames{"unknownParentPath", "unconfirmedDevice", "unverifiedSource",
                                 "changedDestination", "missingParentPath"};

template <class Enum, std::size_t N>
std::optional<Enum> fromName(const std::array<const char*, N>& names, const QString& text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (text == QLatin1String(names[i]))
            return static_cast<Enum>(i);
    }
    return std::nullopt;
}

} // namespace

QString ReliabilityWarning::rawValue(Kind kind) {
    return QString::fromLatin1(kindNames[static_cast<std::size_t>(kind)]);
}

QString ReliabilityWarning::rawValue(RecoveryReason reason) {
    return QString::fromLatin1(reasonNames[static_cast<std::size_t>(reason)]);
}

std::optional<ReliabilityWarning::Kind> ReliabilityWarning::kindFromRawValue(const QString& text) {
    return fromName<Kind>(kindNames, text);
}

std::optional<ReliabilityWarning::RecoveryReason>
ReliabilityWarning::recoveryReasonFromRawValue(const QString& text) {
    return fromName<RecoveryReason>(reasonNames, text);
}

} // namespace kestrune
