/*
 * Turns connection state into the words, symbol names and choices for the connection screen and
 * the diagnostics sheet. The functions keep no state of their own, so callers ask again whenever
 * the connection changes. For the sheet, currentStage picks the stage reached, stageState judges a
 * row against it, and statusText and symbol turn that verdict into a label and an icon name.
 */
#include "window/device_diagnostics_rules.h"

#include "base/localization.h"
#include "base/transfer_estimate_text.h"

namespace kestrune {

namespace ConnectionScreenRules {

QList<InstructionCardText> instructionCards() {
    return {
        {QStringLiteral("1"), QStringLiteral("Switch + DBI"), localized("Open DBI → Run MTP responder")},
        {QStringLiteral("2"), localized("Switch Media"),
         localized("Settings → Data Management → Copy via USB")},
        {QStringLiteral("3"), QStringLiteral("Android"), localized("USB → File transfer")},
    };
}

StatusLine statusLine(ConnectionPhase::Kind phase, ConnectionDiagnosticStage stage, bool hasFailedDevice) {
    using Kind = ConnectionPhase::Kind;
    switch (phase) {
    case Kind::disconnected:
    case Kind::discovering:
        return {false, localized("Waiting for a device"), false};
    case Kind::ready:
        return {false, localized("Connected"), false};
    case Kind::failed:
        // Retry is offered only while a failed device is remembered, because the connection
        // screen's Retry handler reconnects to exactly that device and does nothing without one.
        return {true, localized("Needs attention"), hasFailedDevice};
    case Kind::connecting:
    case Kind::initializing:
    case Kind::recovering:
        break;
    }
    // The three phases of a running attempt share this exit and show the label of the stage
    // reached. The switch has no default, so a compiler that checks enum switches can point out a
    // newly added phase.
    return {false, stage.label(), false};
}

QString readingAwayText(const ConnectingActivity::ReadingAway& reading) {
    const bool measured = reading.bytesPerSecond > 0;
    LocalizedTemplate text = [&] {
        // This tests whether the remainder is known, not whether it is above zero: a known
        // remainder of 0 still reads as "left", not "so far".
        if (reading.bytesLeft && measured)
            return localizedFormat("The console is still sending an earlier transfer: %1 left (%2)");
        if (reading.bytesLeft)
            return localizedFormat("The console is still sending an earlier transfer: %1 left");
        if (measured)
            return localizedFormat("The console is still sending an earlier transfer: %1 so far (%2)");
        return localizedFormat("The console is still sending an earlier transfer: %1 so far");
    }();
    // The amount goes in before the rate because it is %1 in all four templates. A negative count
    // is raised to 0 first, since converting -1 to quint64 would give 18446744073709551615 bytes.
    text.arg(TransferEstimateText::byteCount(
        quint64(std::max<qint64>(0, reading.bytesLeft.value_or(reading.bytesRead))), text.locale()));
    // Only the measured templates contain %2, so this condition must match the one that chose the
    // template.
    if (measured)
        text.arg(TransferEstimateText::rate(reading.bytesPerSecond));
    return text;
}

} // namespace ConnectionScreenRules

namespace DeviceDoctorRules {

ConnectionDiagnosticStage currentStage(ConnectionState::Kind state, ConnectionDiagnosticStage modelStage) {
    return state == ConnectionState::Kind::connected
               ? ConnectionDiagnosticStage(ConnectionDiagnosticStage::ready)
               : modelStage;
}

// Compares stages by their numeric values, so the enum's order has to be the order of the attempt.
// With the current stage at 3 and a failed state, row 2 has passed, row 3 needs attention and row
// 4 is not reached; in an attempt still running, row 3 is in progress instead.
StageState stageState(ConnectionDiagnosticStage row, ConnectionDiagnosticStage current,
                      ConnectionState::Kind state) {
    const int s = static_cast<int>(row.operator ConnectionDiagnosticStage::Value());
    const int c = static_cast<int>(current.operator ConnectionDiagnosticStage::Value());
    // Once connected or ready, the current row itself counts as passed. Without this branch the
    // last row would stay in progress on a working connection.
    if (state == ConnectionState::Kind::connected || current == ConnectionDiagnosticStage::ready)
        return s <= c ? StageState::passed : StageState::notReached;
    if (s < c)
        return StageState::passed;
    if (s > c)
        return StageState::notReached;
    return state == ConnectionState::Kind::failed ? StageState::needsAttention : StageState::inProgress;
}

QString statusText(StageState state) {
    switch (state) {
    case StageState::passed:
        return localized("Passed");
    case StageState::inProgress:
        return localized("In progress");
    case StageState::needsAttention:
        return localized("Needs attention");
    case StageState::notReached:
        break;
    }
    return localized("Not reached");
}

QString symbol(StageState state) {
    switch (state) {
    case StageState::passed:
        return QStringLiteral("checkmark.circle.fill");
    case StageState::inProgress:
        return QStringLiteral("ellipsis.circle.fill");
    case StageState::needsAttention:
        return QStringLiteral("exclamationmark.triangle.fill");
    case StageState::notReached:
        break;
    }
    return QStringLiteral("circle");
}

Summary summary(bool connected, const std::optional<ConnectionIssue>& issue) {
    // Connected is tested first, so an issue left over from an earlier attempt cannot hide the
    // success summary.
    if (connected)
        return {localized("Device connection is ready"),
                localized("USB, MTP, storage enumeration, and the first folder all completed successfully."),
                QStringLiteral("checkmark.shield.fill"), Summary::Tone::success};
    if (issue)
        return {issue->title, issue->message, QStringLiteral("stethoscope"), Summary::Tone::warning};
    return {localized("Waiting for a compatible device"),
            localized("Connect with a data cable. On Android choose File transfer; on Switch start the "
                      "matching USB or DBI MTP mode."),
            QStringLiteral("stethoscope"), Summary::Tone::warning};
}

std::optional<QString> deviceLine(bool connected, MTPDeviceProfile profile, qsizetype storageCount) {
    if (!connected)
        return std::nullopt;
    return localizedCount("%1 profile · %Ln storages", storageCount).arg(profile.rawValue()).toString();
}

BridgeCard bridgeCard(const std::optional<QString>& absence, bool enabled) {
    // The absence text wins even when enabled is true, so the card never reads as enabled in such
    // a launch. It shares its symbol with the disabled card; only the description tells them
    // apart.
    if (absence)
        return {QStringLiteral("bolt.horizontal.circle"), false, *absence};
    if (enabled)
        return {QStringLiteral("bolt.horizontal.circle.fill"), true,
                localized("Enabled for this user account; source and device destination roots are enforced "
                          "at execution.")};
    return {QStringLiteral("bolt.horizontal.circle"), false,
            localized("Disabled. Enable it in Settings › Agent Access before using local automation.")};
}

PrimaryAction primaryAction(const std::optional<ConnectionIssue>& issue, bool failed, bool hasFailedDevice) {
    // Taking over comes first because an issue that allows it would often satisfy the plain retry
    // below as well. This branch does not look at failed: the issue and the remembered device are
    // enough.
    if (issue && issue->canRequestInterfaceRelease && hasFailedDevice)
        return PrimaryAction::takeOverAndRetry;
    if (failed && hasFailedDevice)
        return PrimaryAction::retry;
    return PrimaryAction::none;
}

QString primaryTitle(PrimaryAction action) {
    switch (action) {
    case PrimaryAction::takeOverAndRetry:
        return localized("Take Over USB and Retry");
    case PrimaryAction::retry:
        return localized("Retry");
    case PrimaryAction::none:
        break;
    }
    return {};
}

QString copyResultNotice(bool copied) {
    return copied ? localized("Diagnostics copied to the clipboard")
                  : localized("Could not copy the diagnostics; see the log");
}

} // namespace DeviceDoctorRules

} // namespace kestrune
