#pragma once

#include "base/raw_value_enum.h"
#include "mtp/mtp_object.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <optional>

namespace kestrune {

enum class BrowserMediaFilter { all, photos, videos };
enum class BrowserSortField { name, date, size, type };
enum class BrowserSortDirection { ascending, descending };
enum class BrowserSelectionIntent { single, toggle, range };

struct BrowserPresentationOptions {
    BrowserMediaFilter mediaFilter = BrowserMediaFilter::all;
    BrowserSortField sortField = BrowserSortField::name;
    BrowserSortDirection sortDirection = BrowserSortDirection::ascending;

    friend bool operator==(const BrowserPresentationOptions&, const BrowserPresentationOptions&) = default;
};

// One header group of the list or grid; views identify it by id.
struct BrowserObjectSection {
    QString id;
    // Absent: the section has no header.
    std::optional<QString> title;
    QList<MTPObject> objects;

    friend bool operator==(const BrowserObjectSection&, const BrowserObjectSection&) = default;
};

struct BrowserSelectionResult {
    QSet<quint32> selection;
    quint32 anchor = 0;

    friend bool operator==(const BrowserSelectionResult&, const BrowserSelectionResult&) = default;
};

// What the browser shows of one listing: the filter, the order, the sections, the selection that
// a click makes. Every view, select-all and the preview's candidates go through these, so they all
// agree on what is visible and where. Stateless; any thread. Sorting and grouping a big listing
// borrow up to three more threads for their duration.
namespace BrowserPresentationRules {

// The part of the name after its last dot, lower-cased; empty without one (a leading dot starts a
// hidden name, not an extension).
QString lowercasedExtension(const QString& name);
// The capture moment a camera or console writes into a name of 14 to 17 digits (before the
// extension): the first 14 read as yyyyMMddHHmmss in the local time zone. Nothing otherwise.
std::optional<QDateTime> filenameDate(const QString& name);
std::optional<QDateTime> filenameDate(const QString& name, const QTimeZone& timeZone);
bool passesFilter(const MTPObject& object, BrowserMediaFilter filter);

// The objects that pass the filter (folders always do), folders first, then by the field with the
// name as tie-break; the direction reverses both. Stable: equal objects keep the listing's order.
QList<MTPObject> visibleObjects(const QList<MTPObject>& objects, BrowserMediaFilter filter,
                                BrowserSortField sort, BrowserSortDirection direction);
QList<MTPObject> visibleObjects(const QList<MTPObject>& objects, const BrowserPresentationOptions& options);

// Objects already in display order, grouped: one untitled section "all" without grouping; with it
// the folders, then one section per day in order of first appearance, then the undated files.
QList<BrowserObjectSection> sections(const QList<MTPObject>& objects, bool groupedByDate,
                                     const QTimeZone& timeZone = QTimeZone::systemTimeZone(),
                                     const QLocale& locale = QLocale());

BrowserSelectionResult selection(const QSet<quint32>& current, quint32 clickedID,
                                 BrowserSelectionIntent intent, std::optional<quint32> anchorID,
                                 const QList<quint32>& visibleIDs);

// Game titles name the folders under .../atmosphere/contents.
bool showsGameTitleColumn(const QStringList& path);

// The byte total of the objects for the selection summary; stops at the largest value instead of
// wrapping.
quint64 totalSize(const QList<MTPObject>& objects);

} // namespace BrowserPresentationRules

namespace BrowserFilePresentation {
// The symbol name of a file (folders have their own).
QString icon(const QString& fileName);
// Image kinds a thumbnail is read for.
bool hasThumbnailKind(const QString& fileName);
} // namespace BrowserFilePresentation

template <> struct RawTexts<BrowserMediaFilter> {
    static constexpr std::array cases{
        RawText<BrowserMediaFilter>{BrowserMediaFilter::all, "all"},
        RawText<BrowserMediaFilter>{BrowserMediaFilter::photos, "photos"},
        RawText<BrowserMediaFilter>{BrowserMediaFilter::videos, "videos"},
    };
};
template <> struct RawTexts<BrowserSortField> {
    static constexpr std::array cases{
        RawText<BrowserSortField>{BrowserSortField::name, "name"},
        RawText<BrowserSortField>{BrowserSortField::date, "date"},
        RawText<BrowserSortField>{BrowserSortField::size, "size"},
        RawText<BrowserSortField>{BrowserSortField::type, "type"},
    };
};
template <> struct RawTexts<BrowserSortDirection> {
    static constexpr std::array cases{
        RawText<BrowserSortDirection>{BrowserSortDirection::ascending, "ascending"},
        RawText<BrowserSortDirection>{BrowserSortDirection::descending, "descending"},
    };
};

} // namespace kestrune
