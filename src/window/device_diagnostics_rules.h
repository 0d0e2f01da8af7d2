#pragma once

#include "connection/connecting_activity.h"
#include "connection/connection_issue.h"
#include "connection/connection_state.h"
#include "connection/device_session_snapshot.h"
#include "mtp/mtp_device_profile.h"
#include "transfers/connection_diagnostic_stage.h"

#include <QList>
#include <QString>
#include <optional>

namespace kestrune {

// The connection screen's texts by phase.
namespace ConnectionScreenRules {

struct InstructionCardText {
    QString number;
    QString title;
    QString text;
    bool operator==(const InstructionCardText&) const = default;
};
// Always the same three cards; "Switch + DBI" and "Android" are names and stay as written.
QList<InstructionCardText> instructionCards();

struct StatusLine {
    // The warning symbol instead of the spinner.
    bool warning = false;
    QString text;
    bool retry = false;
    bool operator==(const StatusLine&) const = default;
};
StatusLine statusLine(ConnectionPhase::Kind phase, ConnectionDiagnosticStage stage, bool hasFailedDevice);
// The status while the attempt reads away a transfer the console still sends: what is left when
// that is known, else what came so far, and how fast it comes once that is measured.
QString readingAwayText(const ConnectingActivity::ReadingAway& reading);

} // namespace ConnectionScreenRules

// The diagnostics sheet: where the attempt stands, stage by stage, and what helps.
namespace DeviceDoctorRules {

enum class StageState { passed, inProgress, needsAttention, notReached };

// Ready while connected, else the stage the model last set.
ConnectionDiagnosticStage currentStage(ConnectionState::Kind state, ConnectionDiagnosticStage modelStage);
StageState stageState(ConnectionDiagnosticStage row, ConnectionDiagnosticStage current,
                      ConnectionState::Kind state);
QString statusText(StageState state);
QString symbol(StageState state);

struct Summary {
    enum class Tone { success, warning };
    QString title;
    QString message;
    QString symbol;
    Tone tone = Tone::warning;
    bool operator==(const Summary&) const = default;
};
Summary summary(bool connected, const std::optional<ConnectionIssue>& issue);

// "<profile> profile · <n> storages", only while connected.
std::optional<QString> deviceLine(bool connected, MTPDeviceProfile profile, qsizetype storageCount);

enum class PrimaryAction { none, takeOverAndRetry, retry };
// Taking the interface over needs an issue that allows it and the device that failed; a plain
// retry needs a failed attempt and its device.
PrimaryAction primaryAction(const std::optional<ConnectionIssue>& issue, bool failed, bool hasFailedDevice);
QString primaryTitle(PrimaryAction action);

// The notice after "Copy Diagnostics".
QString copyResultNotice(bool copied);

// The local automation bridge's card: in a launch that serves no agents (`absence`, the Agent
// Access page's own words for it) that, whatever the stored switch says; otherwise whether the
// agent-access switch is on. Only reads it.
struct BridgeCard {
    QString symbol;
    bool enabled = false;
    QString description;
    bool operator==(const BridgeCard&) const = default;
};
BridgeCard bridgeCard(const std::optional<QString>& absence, bool enabled);

} // namespace DeviceDoctorRules

} // namespace kestrune
