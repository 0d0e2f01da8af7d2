#pragma once

#include "session/mtp_device_session.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

// The approval an agent's plan was committed with: the user confirmed it, or the agent's access
// allows it to run unattended.
struct UploadApproval {
    enum class Kind { userConfirmed, unattended };

    Kind kind = Kind::userConfirmed;
    QString planID;

    friend bool operator==(const UploadApproval&, const UploadApproval&) = default;
};

// The final state an upload gives the agent operation it runs for.
enum class UploadAgentState { completed, cancelled, failed, interrupted };

// What the agent's check of an approved plan is shown, after the driver checked the source count
// and that the plan's replacement snapshot was handed in.
struct ApprovedUploadFacts {
    UploadApproval approval;
    std::shared_ptr<MTPDeviceSession> session;
    // Of the current connection; 0 without one.
    quint64 connectionGeneration = 0;
    UploadReplacementSnapshot replacementSnapshot;
};

// What the agent feature supplies; without it no agent upload passes, and an upload made
// outside agent commands touches nothing of the agent's.
struct UploadAgentSeam {
    // The agent command running now, if any.
    std::function<std::optional<QString>()> commandOperationID;
    std::function<void()> clearCommandOperationID;
    std::function<void(const QString& operationID, UploadAgentState state, std::optional<QString> message)>
        updateOperation;
    // The plan is known, journalled for the running command, and still matches these facts.
    std::function<bool(const ApprovedUploadFacts& facts)> checkApprovedPlan;
    // Throws the scope error when the agent may not write this source to this device path.
    std::function<void(const QString& source, const QString& destination)> checkItemScope;
};

} // namespace kestrune
