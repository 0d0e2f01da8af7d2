/*
 * Reacts when a connection is lost, the computer sleeps, the application quits or a root listing
 * comes back empty. The handlers consult the session controller's snapshot where the connection
 * matters, and answer with signals or with warning cards. On sleep, transfers are told to stop
 * before the disconnect begins, so the order of those two steps matters. Both the zero-items card
 * and the recovery card end in presentReliabilityWarning.
 */
#include "base/kestrune_log.h"
#include "base/localization.h"
#include "base/log_line.h"
#include "connection/app_model.h"
#include "connection/device_session_controller.h"

#include <algorithm>

namespace kestrune {

void AppModel::invalidateConnectionFeatures(quint64 token, bool reconnect) {
    // The controller may have started the next connection before the old one's loss arrives.
    const std::optional<ConnectionToken> current = sessionController_.snapshot().token;
    // Only equality counts: with token 6 current, a loss reported for 5 is dropped, and so is one
    // for 7. No current token, or a current value of 0, lets the signal through.
    if (current && current->rawValue != token && current->rawValue != 0)
        return;
    emit connectionFeaturesInvalidated(token, reconnect);
}

void AppModel::handleSystemWillSleep() {
    if (!sessionController_.snapshot().token)
        return;
    // Interrupted before the disconnect, so the invalidation that follows finds nothing active and
    // the items keep the reason the user should read.
    emit activeTransfersInterruptionRequested(ReasonText::of([] {
        return localized(
            "Computer went to sleep. Retry starts from the beginning; byte-range resume is not available.");
    }));
    sessionController_.disconnect(true);
}

void AppModel::handleApplicationWillQuit() {
    if (!sessionController_.snapshot().token)
        return;
    // Unlike the sleep handler, this one requests no disconnect; it only gives the transfers their
    // reason.
    emit activeTransfersInterruptionRequested(ReasonText::of([] {
        return localized("You quit Kestrune before this transfer finished. Retry starts from the beginning; "
                         "byte-range resume is not available.");
    }));
}

void AppModel::handleZeroItemsRecovery(bool isEmpty, qsizetype listedObjects) {
    if (!isEmpty) {
        const qsizetype before = reliabilityWarnings_.size();
        reliabilityWarnings_.removeIf([](const ReliabilityWarning& shown) {
            return shown.kind == ReliabilityWarning::Kind::zeroItems;
        });
        // Comparing sizes keeps the signal silent when no zero-items card was up, so listeners are
        // not told of a change that did not happen.
        if (reliabilityWarnings_.size() != before)
            emit reliabilityWarningsChanged();
        KestruneLog::info(LogLine(QStringLiteral("connection.zero-items"))
                              .field("recovery", "success")
                              .field("items", listedObjects));
        return;
    }
    KestruneLog::warn(LogLine(QStringLiteral("connection.zero-items"))
                          .field("recovery", "exhausted")
                          .field("profile", sessionController_.snapshot().profile.rawValue()));
    showZeroItemsWarning();
}

void AppModel::showZeroItemsWarning() {
    ReliabilityWarning warning;
    warning.id = QUuid::createUuid();
    warning.kind = ReliabilityWarning::Kind::zeroItems;
    warning.title = localized("Device found, but no items were returned");
    warning.message =
        localized("Kestrune refreshed storage IDs and repeated the root listing once. The device "
                  "still returned an empty result.");
    switch (sessionController_.snapshot().profile.value()) {
    case MTPDeviceProfile::dbi:
        warning.solution = localized(
            "On the Switch, leave DBI MTP, start \u201CRun MTP responder\u201D again, then choose Retry.");
        break;
    case MTPDeviceProfile::switchMedia:
        warning.solution =
            localized("Reopen Settings \u2192 Data Management \u2192 Copy to a Computer via USB "
                      "Connection, then choose Retry.");
        break;
    // Both profiles share the phone advice. The switch has no default, so a profile without a case
    // would leave the solution unset.
    case MTPDeviceProfile::android:
    case MTPDeviceProfile::generic:
        warning.solution = localized(
            "Unlock the phone, choose USB \u2192 File transfer, keep the screen awake, then choose Retry.");
        break;
    }
    presentReliabilityWarning(std::move(warning));
}

void AppModel::presentRecoveryWarning(ReliabilityWarning warning) {
    if (!warning.recovery)
        return;
    // The signal must come first: it reads the warning, which the next line moves away, and
    // directly connected slots run before the card appears.
    emit transferRecoveryAbandoned(warning.recovery->transferID, warning.messageReason());
    presentReliabilityWarning(std::move(warning));
}

} // namespace kestrune
