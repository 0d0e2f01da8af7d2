#pragma once

#include "connection/notice_kind.h"
#include "mtp/mtp_device_profile.h"
#include "mtp/mtp_storage.h"
#include "mtp/mtp_transfer_progress.h"
#include "transfers/reliability_warning.h"
#include "transfers/transfer_history.h"
#include "transfers/transfer_queue_item.h"
#include "ui/mtp_theme.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>
#include <utility>

namespace kestrune {

// The colours the panel, cards and tiles choose between; the accent is the palette's link colour.
enum class PanelTint { accent, success, warning, blocker };
const ThemeColor& panelColor(PanelTint tint);

// What the transfer card derives from the queue and the model's flags. The widgets only show it.
namespace TransferPanelRules {

inline constexpr int cardWidth = 350;
inline constexpr int maximumListHeight = 180;
inline constexpr int rowSpacing = 7;
inline constexpr int shownHistoryEntries = 5;

struct Counts {
    int completed = 0; // completed or skipped
    int failed = 0;
    int interrupted = 0;
    int cancelled = 0;
};
Counts counts(const QList<TransferQueueItem>& items);

// 1 for completed and skipped items, else completed / total capped at 1, 0 without a total.
double itemFraction(const TransferQueueItem& item);
// The mean of the items' fractions: every item weighs the same whatever its size.
double overallFraction(const QList<TransferQueueItem>& items);
// Rounded to the nearest whole percent, halves away from zero.
int percent(double fraction);
// A DBI install sent its bytes and waits for the console: the bar cannot say how long.
bool isFinalizingDBI(const QList<TransferQueueItem>& items);
// "2 of 3 completed" and what the run is doing. The time left is the queue's only once the item
// being transferred has its own estimate, as its row shows it: until then both say they are
// estimating.
QString summaryText(const QList<TransferQueueItem>& items);
// The same for items of these counts, that many, DBI finalizing or not, with this estimate and any
// of them transferring or not.
QString summaryText(const Counts& counted, qsizetype size, bool finalizingDBI, std::optional<double> estimate,
                    bool transferring);
// The seconds left of the queue when the item being transferred has its own estimate.
std::optional<double> queueEstimate(const QList<TransferQueueItem>& items);
// Failed and interrupted items that still have the request they were built from.
int retryableCount(const QList<TransferQueueItem>& items,
                   const std::function<bool(const QUuid&)>& hasRequest);
QList<QUuid> retryableIDs(const QList<TransferQueueItem>& items,
                          const std::function<bool(const QUuid&)>& hasRequest);

// The items the card sums up, and apart from them those an earlier batch left for a retry, each in
// queue order. Without a new batch (a retry, a restart) every item is summed up.
struct Groups {
    QList<TransferQueueItem> current;
    QList<TransferQueueItem> earlier;
};
Groups groups(const QList<TransferQueueItem>& items, const std::function<bool(const QUuid&)>& isCarriedOver);

// What the card shows for one situation.
struct Layout {
    bool compactSummary = false;
    // The one-line summary's title and symbol: what became of the batch. A batch the user
    // cancelled does not read "complete" beside a green tick.
    QString compactTitle;
    QString compactSymbol;
    PanelTint compactTint = PanelTint::success;
    QString title;        // of the full card
    QString headerSymbol; // of the full card
    bool cancelButton = false;
    bool retryButton = false;
    bool history = false;
    bool indeterminateProgress = false;
    bool dbiBanner = false;
    // The items an earlier batch left, under their own heading, with their own retry button.
    bool earlierGroup = false;
    bool earlierRetryButton = false;

    bool operator==(const Layout&) const = default;
};
struct Situation {
    bool isTransferring = false;
    bool isSummaryExpanded = false;
    int retryable = 0;
    bool hasHistory = false;
    // Items an earlier batch left (always failed or interrupted), and how many of them can run again.
    int earlier = 0;
    int earlierRetryable = 0;
};
// For the items the card sums up (Groups::current).
Layout layout(const QList<TransferQueueItem>& items, const Situation& situation);
// The same for items of these counts, DBI finalizing or not.
Layout layout(const Counts& counted, bool finalizingDBI, const Situation& situation);

} // namespace TransferPanelRules

// The look of one queue row by state and purpose.
namespace TransferQueueRowRules {

struct Look {
    QString symbol; // empty while transferring: the row shows the moving symbol instead
    PanelTint tint = PanelTint::accent;
    QString status;

    bool operator==(const Look&) const = default;
};
Look look(const TransferQueueItem& item);
// "1.2 MB / 3.4 MB", with " · " and the rate while transferring with a rate sample.
QString progressDetail(const TransferQueueItem& item);
// The line under the name: the error when there is one, nothing without a total, else the bytes.
std::optional<QString> detailLine(const TransferQueueItem& item);
bool detailIsError(const TransferQueueItem& item);

} // namespace TransferQueueRowRules

namespace TransferHistoryRowRules {

QString symbol(TransferHistoryEntry::Outcome outcome);
PanelTint tint(TransferHistoryEntry::Outcome outcome);
// How the result was verified; the entry's own detail stands for "not verified" when it has one.
QString sentence(const TransferHistoryEntry& entry);

} // namespace TransferHistoryRowRules

// The one-shot motion of the transfer symbol: the arrow's vertical offset (points, positive is
// down) and the tray's vertical scale at each key frame.
namespace TransferMotionRules {

struct Frame {
    double arrowOffset = 0;
    double trayScale = 1;
    bool operator==(const Frame&) const = default;
};
inline constexpr int pushMilliseconds = 180;
inline constexpr int springMilliseconds = 220;

inline constexpr Frame rest{0, 1};
Frame pushStart(MTPTransferProgress::Direction direction);
Frame pushEnd(MTPTransferProgress::Direction direction);
Frame settled(MTPTransferProgress::Direction direction);
QString arrowSymbol(MTPTransferProgress::Direction direction);
inline const char* const traySymbol = "tray";

} // namespace TransferMotionRules

namespace WarningCardRules {

QString symbol(ReliabilityWarning::Kind kind);
PanelTint tint(ReliabilityWarning::Kind kind);
// The button row shows when either action is given; a button only with its title and action.
struct Buttons {
    bool row = false;
    bool secondary = false;
    bool primary = false;
    bool operator==(const Buttons&) const = default;
};
Buttons buttons(bool hasPrimaryTitle, bool hasPrimaryAction, bool hasSecondaryTitle, bool hasSecondaryAction);

} // namespace WarningCardRules

// The mark beside a notice, by what the notice reports: the check mark of a success, the warning
// sign of what could not be done, and for the rest (a cancellation, nothing found) the sign of
// information, which claims neither.
namespace NoticeCardRules {

QString symbol(NoticeKind kind);
PanelTint tint(NoticeKind kind);

} // namespace NoticeCardRules

namespace StorageTileRules {

QString symbol(const MTPStorage& storage, MTPDeviceProfile profile);
bool isReadOnly(const MTPStorage& storage);
bool hasCapacity(const MTPStorage& storage);
// 0 when the free space exceeds the capacity.
double usedFraction(const MTPStorage& storage);
// "12.3 GB free" in decimal units; beyond the largest signed 64-bit count, that count.
QString freeSpaceText(const MTPStorage& storage);
// "Read only" or "Writable", shown in place of the bar without a capacity.
QString accessText(const MTPStorage& storage);
QString accessibleLabel(const MTPStorage& storage);
QString accessibleValue(const MTPStorage& storage);

} // namespace StorageTileRules

// Decimal byte counts as the panel writes them; counts beyond the largest signed 64-bit value are
// written as that value.
QString decimalByteCount(quint64 bytes);

} // namespace kestrune
