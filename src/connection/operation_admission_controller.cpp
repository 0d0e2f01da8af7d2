/*
 * Guards device work with one optional token: acquire fills it, release empties it, and both emit
 * the signal afterwards, so a directly connected slot sees the new state. The policy is asked
 * afresh on each acquire and plays no part in release. Replacing it therefore leaves a held token
 * in place.
 */
#include "connection/operation_admission_controller.h"

#include "connection/device_session_controller.h"

namespace kestrune {

OperationAdmissionController::OperationAdmissionController(Policy policy, QObject* parent)
    : QObject(parent)
    , policy_(std::move(policy)) {}

void OperationAdmissionController::setPolicy(Policy policy) {
    policy_ = std::move(policy);
}

std::variant<OperationAdmissionController::Token, OperationAdmissionController::Reject>
OperationAdmissionController::acquire(Kind kind) {
    if (policy_) {
        if (const std::optional<Reject> rejection = policy_(kind))
            return *rejection;
    }
    if (current_)
        return Reject::busy;
    current_ = Token{QUuid::createUuid()};
    emit currentChanged();
    return *current_;
}

void OperationAdmissionController::release(const Token& token) {
    // The empty check comes first because dereferencing an empty optional is undefined; it also
    // keeps a repeated release silent.
    if (!current_ || *current_ != token)
        return;
    current_.reset();
    emit currentChanged();
}

OperationAdmissionController::Policy readySessionPolicy(QPointer<DeviceSessionController> sessionController) {
    return [sessionController](
               OperationAdmissionController::Kind) -> std::optional<OperationAdmissionController::Reject> {
        // QPointer turns null once the controller is destroyed, so it is tested before snapshot()
        // is called.
        if (!sessionController || sessionController->snapshot().phase.kind() != ConnectionPhase::Kind::ready)
            return OperationAdmissionController::Reject::notReady;
        return std::nullopt;
    };
}

} // namespace kestrune
