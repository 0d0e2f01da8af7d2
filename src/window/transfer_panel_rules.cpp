#include "window/transfer_panel_rules.h"

#include "base/failure_reason.h"
#include "base/localization.h"
#include "base/transfer_estimate_text.h"
#include "mtp/dbi_storage_role.h"
#include "transfer_engine/transfer_failure.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrune {

using State = TransferQueueItem::State;
using Purpose = TransferQueueItem::Purpose;
using Direction = MTPTransferProgress::Direction;

const ThemeColor& panelColor(PanelTint tint) {
    switch (tint) {
    case PanelTint::accent:
        return MTPTheme::link();
    case PanelTint::success:
        return MTPTheme::success();
    case PanelTint::warning:
        return MTPTheme::warning();
    case PanelTint::blocker:
        return MTPTheme::blocker();
    }
    return MTPTheme::link();
}

QString decimalByteCount(quint64 bytes) {
    return TransferEstimateText::byteCount(bytes, AppLanguage::current().locale());
}

namespace TransferPanelRules {

Counts counts(const QList<TransferQueueItem>& items) {
    Counts result;
    for (const TransferQueueItem& item : items) {
        if (item.state == State::completed || item.state == State::skipped)
            ++result.completed;
        else if (item.state == State::failed)
            ++result.failed;
        else if (item.state == State::interrupted)
            ++result.interrupted;
        else if (item.state == State::cancelled)
            ++result.cancelled;
    }
    return result;
}

double itemFraction(const TransferQueueItem& item) {
    if (item.state == State::completed || item.state == State::skipped)
        return 1;
    if (item.total == 0)
        return 0;
    return std::min(1.0, double(item.completed) / double(item.total));
}

double overallFraction(const QList<TransferQueueItem>& items) {
    if (items.isEmpty())
        return 0;
    double sum = 0;
    for (const TransferQueueItem& item : items)
        sum += itemFraction(item);
    return sum / double(items.size());
}

int percent(double fraction) {
    return int(std::round(fraction * 100)); // std::round takes halves away from zero
}

bool isFinalizingDBI(const QList<TransferQueueItem>& items) {
    return std::any_of(items.begin(), items.end(), [](const TransferQueueItem& item) {
        return item.state == State::finalizing && item.purpose == Purpose::dbiInstall;
    });
}

QString summaryText(const QList<TransferQueueItem>& items) {
    const bool transferring = std::any_of(items.begin(), items.end(), [](const TransferQueueItem& item) {
        return item.state == State::transferring;
    });
    return summaryText(counts(items), items.size(), isFinalizingDBI(items), queueEstimate(items),
                       transferring);
}

QString summaryText(const Counts& counted, qsizetype size, bool finalizingDBI, std::optional<double> estimate,
                    bool transferring) {
    const QString progress = localizedFormat("%1 of %2 completed").arg(counted.completed).arg(size);
    if (finalizingDBI)
        return localizedFormat("%1 · Waiting for DBI response…").arg(progress);
    if (estimate)
        return localizedFormat("%1 · about %2 remaining")
            .arg(progress)
            .arg(TransferEstimateText::duration(*estimate));
    if (transferring)
        return localizedFormat("%1 · estimating time…").arg(progress);
    return progress;
}

std::optional<double> queueEstimate(const QList<TransferQueueItem>& items) {
    // The item the queue's rate is read from (TransferEstimateText::queueRate): its row shows
    // "Estimating…" until the item has an estimate of its own, a few seconds after its first rate.
    const auto rated = std::find_if(items.begin(), items.end(), [](const TransferQueueItem& item) {
        return item.state == State::transferring && item.bytesPerSecond;
    });
    if (rated == items.end() || !rated->estimatedSecondsRemaining)
        return std::nullopt;
    return TransferEstimateText::queueDuration(items);
}

int retryableCount(const QList<TransferQueueItem>& items,
                   const std::function<bool(const QUuid&)>& hasRequest) {
    return int(std::count_if(items.begin(), items.end(), [&](const TransferQueueItem& item) {
        return (item.state == State::failed || item.state == State::interrupted) && hasRequest(item.id);
    }));
}

QList<QUuid> retryableIDs(const QList<TransferQueueItem>& items,
                          const std::function<bool(const QUuid&)>& hasRequest) {
    QList<QUuid> ids;
    for (const TransferQueueItem& item : items)
        if ((item.state == State::failed || item.state == State::interrupted) && hasRequest(item.id))
            ids.append(item.id);
    return ids;
}

Groups groups(const QList<TransferQueueItem>& items, const std::function<bool(const QUuid&)>& isCarriedOver) {
    const auto firstEarlier = std::find_if(
        items.begin(), items.end(), [&](const TransferQueueItem& item) { return isCarriedOver(item.id); });
    // Nearly always: nothing was kept, and the queue is shared rather than copied.
    if (firstEarlier == items.end())
        return {items, {}};
    Groups result;
    for (const TransferQueueItem& item : items)
        (isCarriedOver(item.id) ? result.earlier : result.current).append(item);
    if (result.current.isEmpty())
        return {items, {}};
    return result;
}

Layout layout(const QList<TransferQueueItem>& items, const Situation& situation) {
    return layout(counts(items), isFinalizingDBI(items), situation);
}

Layout layout(const Counts& counted, bool finalizingDBI, const Situation& situation) {
    Layout result;
    // Items left from earlier keep the full card open, with their retry in view.
    result.compactSummary = !situation.isTransferring && counted.failed == 0 && counted.interrupted == 0 &&
                            !situation.isSummaryExpanded && situation.earlier == 0;
    if (counted.cancelled > 0) {
        result.compactTitle = localized("Transfer cancelled");
        result.compactSymbol = QStringLiteral("xmark.circle");
        result.compactTint = PanelTint::accent;
    } else {
        result.compactTitle = localized("Transfer complete");
        result.compactSymbol = QStringLiteral("checkmark.circle.fill");
        result.compactTint = PanelTint::success;
    }
    result.title = situation.isTransferring ? localized("Transfer queue") : localized("Transfer summary");
    if (situation.isTransferring)
        result.headerSymbol = QStringLiteral("arrow.up.arrow.down.circle.fill");
    else if (counted.failed + counted.interrupted < 1)
        result.headerSymbol = result.compactSymbol;
    else
        result.headerSymbol = QStringLiteral("exclamationmark.triangle.fill");
    result.cancelButton = situation.isTransferring;
    result.retryButton = !situation.isTransferring && situation.retryable > 0;
    result.history = !situation.isTransferring && situation.hasHistory;
    result.indeterminateProgress = finalizingDBI;
    result.dbiBanner = result.indeterminateProgress;
    result.earlierGroup = situation.earlier > 0;
    result.earlierRetryButton = !situation.isTransferring && situation.earlierRetryable > 0;
    return result;
}

} // namespace TransferPanelRules

namespace TransferQueueRowRules {

Look look(const TransferQueueItem& item) {
    switch (item.state) {
    case State::waiting:
        return {QStringLiteral("clock"), PanelTint::accent, localized("Waiting")};
    case State::transferring:
        return {QString(), PanelTint::accent,
                item.estimatedSecondsRemaining
                    ? QString(localizedFormat("about %1")
                                  .arg(TransferEstimateText::duration(*item.estimatedSecondsRemaining)))
                    : localized("Estimating…")};
    case State::finalizing:
        return {QStringLiteral("gearshape.2.fill"), PanelTint::warning,
                item.purpose == Purpose::dbiInstall ? localized("Awaiting DBI response…")
                                                    : localized("Finishing…")};
    case State::cancelRequested:
        return {QStringLiteral("xmark.circle.fill"), PanelTint::warning, localized("Cancel requested…")};
    case State::draining:
        return {QStringLiteral("hourglass.circle.fill"), PanelTint::warning, localized("Stopping safely…")};
    case State::completed: {
        QString status;
        switch (item.purpose) {
        case Purpose::fileTransfer:
            status = localized("Completed");
            break;
        case Purpose::dbiInstall:
            status = localized("Sent to DBI");
            break;
        case Purpose::captureImport:
            status = localized("Imported");
            break;
        case Purpose::saveBackup:
            status = localized("Backed Up");
            break;
        }
        return {QStringLiteral("checkmark.circle.fill"), PanelTint::success, status};
    }
    case State::skipped:
        return {QStringLiteral("forward.circle.fill"), PanelTint::success, localized("Verified · skipped")};
    case State::failed:
        return {QStringLiteral("exclamationmark.triangle.fill"), PanelTint::blocker, localized("Failed")};
    case State::cancelled:
        return {QStringLiteral("xmark.circle"), PanelTint::accent, localized("Cancelled")};
    case State::interrupted:
        return {QStringLiteral("bolt.slash.circle"), PanelTint::warning, localized("Interrupted")};
    }
    return {};
}

QString progressDetail(const TransferQueueItem& item) {
    const QString bytes =
        decimalByteCount(item.completed) + QStringLiteral(" / ") + decimalByteCount(item.total);
    if (item.state == State::transferring && item.bytesPerSecond)
        return localizedFormat("%1 · %2").arg(bytes).arg(TransferEstimateText::rate(*item.bytesPerSecond));
    return bytes;
}

std::optional<QString> detailLine(const TransferQueueItem& item) {
    if (item.error) {
        // A record of an earlier version keeps only the text as written.
        if (item.errorInLanguages.isEmpty())
            if (std::optional<QString> known = knownTextInCurrentLanguage(*item.error, fixedItemTexts()))
                return known;
        return textInCurrentLanguage(*item.error, item.errorInLanguages);
    }
    if (item.total == 0)
        return std::nullopt;
    return progressDetail(item);
}

bool detailIsError(const TransferQueueItem& item) {
    return item.error.has_value();
}

} // namespace TransferQueueRowRules

namespace TransferHistoryRowRules {

using Outcome = TransferHistoryEntry::Outcome;
using Verification = TransferHistoryEntry::Verification;

namespace {

// The details the transfer engine writes into the history, in the language of their moment: each
// is shown in the language of now.
constexpr const char* historyDetails[] = {
    QT_TRID_NOOP("Transfer failed. Open diagnostics for technical details."),
    QT_TRID_NOOP("Outcome unknown. Inspect the device before retrying from the beginning."),
};

} // namespace

QString symbol(Outcome outcome) {
    switch (outcome) {
    case Outcome::completed:
        return QStringLiteral("checkmark.circle.fill");
    case Outcome::skipped:
        return QStringLiteral("forward.circle.fill");
    case Outcome::failed:
        return QStringLiteral("exclamationmark.triangle.fill");
    case Outcome::cancelledByUser:
        return QStringLiteral("xmark.circle");
    case Outcome::interrupted:
        return QStringLiteral("bolt.slash.circle");
    }
    return {};
}

PanelTint tint(Outcome outcome) {
    return outcome == Outcome::completed || outcome == Outcome::skipped ? PanelTint::success
                                                                        : PanelTint::warning;
}

QString sentence(const TransferHistoryEntry& entry) {
    switch (entry.verification) {
    case Verification::localBytesVerified:
        return localized("Saved and local byte count verified");
    case Verification::remoteListingVerified:
        return localized("Verified in the destination folder");
    case Verification::identicalObjectSkipped:
        return localized("Identical destination object verified · skipped");
    case Verification::deviceAccepted:
        // A folder saved here was read from the device, not accepted by it.
        if (entry.direction == TransferHistoryEntry::Direction::download)
            return localized("Saved to this computer");
        return localized("Accepted by the device");
    case Verification::sentToDBIUnverified:
        return localized("Sent to DBI · confirm installation on the console");
    case Verification::notVerified:
        if (!entry.detail)
            return localized("Not verified");
        return knownTextInCurrentLanguage(*entry.detail, historyDetails).value_or(*entry.detail);
    case Verification::unknownOutcome:
        return localized("Outcome unknown · inspect the device before retrying");
    }
    return {};
}

} // namespace TransferHistoryRowRules

namespace TransferMotionRules {

Frame pushStart(Direction direction) {
    return {direction == Direction::download ? -5.0 : 2.0, 1};
}

Frame pushEnd(Direction direction) {
    return {direction == Direction::download ? 2.0 : -5.0, 0.88};
}

Frame settled(Direction direction) {
    return {direction == Direction::download ? 0.0 : -3.0, 1};
}

QString arrowSymbol(Direction direction) {
    return direction == Direction::download ? QStringLiteral("arrow.down") : QStringLiteral("arrow.up");
}

} // namespace TransferMotionRules

namespace WarningCardRules {

QString symbol(ReliabilityWarning::Kind kind) {
    return kind == ReliabilityWarning::Kind::identicalSkipped
               ? QStringLiteral("checkmark.shield.fill")
               : QStringLiteral("exclamationmark.triangle.fill");
}

PanelTint tint(ReliabilityWarning::Kind kind) {
    return kind == ReliabilityWarning::Kind::identicalSkipped ? PanelTint::success : PanelTint::warning;
}

Buttons buttons(bool hasPrimaryTitle, bool hasPrimaryAction, bool hasSecondaryTitle,
                bool hasSecondaryAction) {
    Buttons result;
    result.row = hasPrimaryAction || hasSecondaryAction;
    result.secondary = result.row && hasSecondaryTitle && hasSecondaryAction;
    result.primary = result.row && hasPrimaryTitle && hasPrimaryAction;
    return result;
}

} // namespace WarningCardRules

namespace NoticeCardRules {

QString symbol(NoticeKind kind) {
    switch (kind) {
    case NoticeKind::success:
        return QStringLiteral("checkmark.circle.fill");
    case NoticeKind::failure:
        return QStringLiteral("exclamationmark.triangle.fill");
    case NoticeKind::information:
        break;
    }
    return QStringLiteral("info.circle.fill");
}

PanelTint tint(NoticeKind kind) {
    switch (kind) {
    case NoticeKind::success:
        return PanelTint::success;
    case NoticeKind::failure:
        return PanelTint::warning;
    case NoticeKind::information:
        break;
    }
    return PanelTint::accent;
}

} // namespace NoticeCardRules

namespace StorageTileRules {

QString symbol(const MTPStorage& storage, MTPDeviceProfile profile) {
    const QString name = storage.displayName().toLower();
    // The role is read as a DBI device would name it, whatever the device: an "album" storage
    // gets the photo icon on any console.
    const DBIStorageRole role = DBIStorageClassifier::role(storage, MTPDeviceProfile::dbi);
    const bool dbi = profile == MTPDeviceProfile::dbi;
    if (dbi && role == DBIStorageRole::installedGames)
        return QStringLiteral("square.grid.2x2.fill");
    if (dbi && name.contains(QLatin1String("install")))
        return QStringLiteral("shippingbox.fill");
    if (role == DBIStorageRole::album)
        return QStringLiteral("photo.on.rectangle.angled");
    if (name.contains(QLatin1String("save")))
        return QStringLiteral("archivebox.fill");
    if (name.contains(QLatin1String("nand")))
        return QStringLiteral("memorychip.fill");
    return QStringLiteral("externaldrive.fill");
}

bool isReadOnly(const MTPStorage& storage) {
    return storage.accessCapability != 0;
}

bool hasCapacity(const MTPStorage& storage) {
    return storage.capacity > 0;
}

double usedFraction(const MTPStorage& storage) {
    if (storage.capacity == 0 || storage.capacity < storage.freeSpace)
        return 0;
    return double(storage.capacity - storage.freeSpace) / double(storage.capacity);
}

QString freeSpaceText(const MTPStorage& storage) {
    LocalizedTemplate format = localizedFormat("%1 free");
    return format.arg(TransferEstimateText::byteCount(storage.freeSpace, format.locale()));
}

QString accessText(const MTPStorage& storage) {
    return isReadOnly(storage) ? localized("Read only") : localized("Writable");
}

QString accessibleLabel(const MTPStorage& storage) {
    return isReadOnly(storage) ? localizedFormat("%1, read only").arg(storage.displayName()).toString()
                               : localizedFormat("%1, writable").arg(storage.displayName()).toString();
}

QString accessibleValue(const MTPStorage& storage) {
    return hasCapacity(storage) ? freeSpaceText(storage) : QString();
}

} // namespace StorageTileRules

} // namespace kestrune
