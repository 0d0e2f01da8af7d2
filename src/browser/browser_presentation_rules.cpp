#include "browser/browser_presentation_rules.h"

#include "base/localization.h"
#include "base/name_collation.h"

#include <QCollatorSortKey>
#include <QHash>
#include <algorithm>
#include <charconv>
#include <limits>
#include <numeric>
#include <vector>

namespace kestrune {
namespace BrowserPresentationRules {
namespace {

const QStringList photoExtensions{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                  QStringLiteral("heic"), QStringLiteral("gif")};
const QStringList videoFilterExtensions{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v")};

// Seconds from 1970 to the reference date 2001-01-01 UTC that section ids count from.
constexpr qint64 referenceDateMSecs = 978307200000LL;

std::optional<QDateTime> sortDate(const MTPObject& object) {
    if (auto captured = filenameDate(object.name))
        return captured;
    if (object.modifiedAt)
        return object.modifiedAt;
    return object.createdAt;
}

// The shortest decimal that reads back as the same double, always with a fractional digit.
QString shortestDecimal(double value) {
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, int(written.ptr - buffer));
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

} // namespace

QString lowercasedExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {};
    return name.mid(dot + 1).toLower();
}

std::optional<QDateTime> filenameDate(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot <= 0 ? name : name.left(dot);
    if (stem.size() < 14 || stem.size() > 17)
        return std::nullopt;
    for (const QChar character : stem) {
        if (character < QLatin1Char('0') || character > QLatin1Char('9'))
            return std::nullopt;
    }
    QDateTime parsed = QDateTime::fromString(stem.left(14), QStringLiteral("yyyyMMddHHmmss"));
    if (!parsed.isValid())
        return std::nullopt;
    // fromString fills an invalid local time (a daylight-saving gap) forward; only exact reads count.
    if (parsed.toString(QStringLiteral("yyyyMMddHHmmss")) != stem.left(14))
        return std::nullopt;
    return parsed;
}

bool passesFilter(const MTPObject& object, BrowserMediaFilter filter) {
    if (object.isFolder())
        return true;
    switch (filter) {
    case BrowserMediaFilter::all:
        return true;
    case BrowserMediaFilter::photos:
        return photoExtensions.contains(lowercasedExtension(object.name));
    case BrowserMediaFilter::videos:
        return videoFilterExtensions.contains(lowercasedExtension(object.name));
    }
    return true;
}

QList<MTPObject> visibleObjects(const QList<MTPObject>& objects, BrowserMediaFilter filter,
                                BrowserSortField sort, BrowserSortDirection direction) {
    QList<MTPObject> passed;
    passed.reserve(objects.size());
    for (const MTPObject& object : objects) {
        if (passesFilter(object, filter))
            passed.append(object);
    }

    // Keys are made once per object: a collation per comparison costs too much for big folders.
    const QCollator collator = nameCollator();
    std::vector<QCollatorSortKey> nameKeys;
    std::vector<QCollatorSortKey> typeKeys;
    std::vector<qint64> dates;
    nameKeys.reserve(passed.size());
    for (const MTPObject& object : passed) {
        nameKeys.push_back(nameSortKey(collator, object.name));
        if (sort == BrowserSortField::type)
            typeKeys.push_back(nameSortKey(collator, lowercasedExtension(object.name)));
        if (sort == BrowserSortField::date) {
            const std::optional<QDateTime> date = sortDate(object);
            dates.push_back(date ? date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min());
        }
    }

    auto fieldOrder = [&](size_t left, size_t right) -> int {
        switch (sort) {
        case BrowserSortField::name:
            return 0;
        case BrowserSortField::date:
            return dates[left] < dates[right] ? -1 : (dates[left] > dates[right] ? 1 : 0);
        case BrowserSortField::size: {
            const quint64 a = passed[qsizetype(left)].size;
            const quint64 b = passed[qsizetype(right)].size;
            return a < b ? -1 : (a > b ? 1 : 0);
        }
        case BrowserSortField::type:
            return typeKeys[left].compare(typeKeys[right]);
        }
        return 0;
    };
    const bool ascending = direction == BrowserSortDirection::ascending;
    std::vector<size_t> order(size_t(passed.size()));
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t left, size_t right) {
        const bool leftFolder = passed[qsizetype(left)].isFolder();
        if (leftFolder != passed[qsizetype(right)].isFolder())
            return leftFolder;
        int result = fieldOrder(left, right);
        if (result == 0)
            result = nameKeys[left].compare(nameKeys[right]);
        return ascending ? result < 0 : result > 0;
    });

    QList<MTPObject> ordered;
    ordered.reserve(passed.size());
    for (const size_t index : order)
        ordered.append(passed[qsizetype(index)]);
    return ordered;
}

QList<MTPObject> visibleObjects(const QList<MTPObject>& objects, const BrowserPresentationOptions& options) {
    return visibleObjects(objects, options.mediaFilter, options.sortField, options.sortDirection);
}

QList<BrowserObjectSection> sections(const QList<MTPObject>& objects, bool groupedByDate,
                                     const QTimeZone& timeZone, const QLocale& locale) {
    if (!groupedByDate)
        return {BrowserObjectSection{QStringLiteral("all"), std::nullopt, objects}};

    BrowserObjectSection folders{QStringLiteral("folders"), localized("Folders"), {}};
    QList<BrowserObjectSection> days;
    QHash<QDate, qsizetype> dayIndex;
    BrowserObjectSection undated{QStringLiteral("undated"), localized("No date"), {}};
    for (const MTPObject& object : objects) {
        if (object.isFolder()) {
            folders.objects.append(object);
            continue;
        }
        const std::optional<QDateTime> date = sortDate(object);
        if (!date) {
            undated.objects.append(object);
            continue;
        }
        const QDate day = date->toTimeZone(timeZone).date();
        auto found = dayIndex.constFind(day);
        if (found == dayIndex.constEnd()) {
            const QDateTime start = day.startOfDay(timeZone);
            const double seconds = double(start.toMSecsSinceEpoch() - referenceDateMSecs) / 1000.0;
            days.append(BrowserObjectSection{QStringLiteral("date-") + shortestDecimal(seconds),
                                             locale.toString(day, QLocale::LongFormat),
                                             {}});
            found = dayIndex.insert(day, days.size() - 1);
        }
        days[*found].objects.append(object);
    }

    QList<BrowserObjectSection> result;
    if (!folders.objects.isEmpty())
        result.append(std::move(folders));
    result.append(std::move(days));
    if (!undated.objects.isEmpty())
        result.append(std::move(undated));
    return result;
}

BrowserSelectionResult selection(const QSet<quint32>& current, quint32 clickedID,
                                 BrowserSelectionIntent intent, std::optional<quint32> anchorID,
                                 const QList<quint32>& visibleIDs) {
    switch (intent) {
    case BrowserSelectionIntent::single:
        break;
    case BrowserSelectionIntent::toggle: {
        QSet<quint32> toggled = current;
        if (!toggled.remove(clickedID))
            toggled.insert(clickedID);
        return {toggled, clickedID};
    }
    case BrowserSelectionIntent::range: {
        const qsizetype anchorAt = anchorID ? visibleIDs.indexOf(*anchorID) : -1;
        const qsizetype clickedAt = visibleIDs.indexOf(clickedID);
        if (anchorAt < 0 || clickedAt < 0)
            break;
        QSet<quint32> range;
        for (qsizetype at = std::min(anchorAt, clickedAt); at <= std::max(anchorAt, clickedAt); ++at)
            range.insert(visibleIDs[at]);
        return {range, *anchorID};
    }
    }
    return {QSet<quint32>{clickedID}, clickedID};
}

bool showsGameTitleColumn(const QStringList& path) {
    if (path.size() < 2)
        return false;
    return path[path.size() - 2].toLower() == QStringLiteral("atmosphere") &&
           path.last().toLower() == QStringLiteral("contents");
}

quint64 totalSize(const QList<MTPObject>& objects) {
    quint64 total = 0;
    for (const MTPObject& object : objects) {
        if (object.size > std::numeric_limits<quint64>::max() - total)
            return std::numeric_limits<quint64>::max();
        total += object.size;
    }
    return total;
}

} // namespace BrowserPresentationRules

namespace BrowserFilePresentation {

QString icon(const QString& fileName) {
    static const QStringList packages{QStringLiteral("nsp"), QStringLiteral("nsz"), QStringLiteral("xci"),
                                      QStringLiteral("xcz")};
    static const QStringList films{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("mkv")};
    static const QStringList archives{QStringLiteral("zip"), QStringLiteral("7z"), QStringLiteral("rar")};
    const QString extension = BrowserPresentationRules::lowercasedExtension(fileName);
    if (packages.contains(extension))
        return QStringLiteral("shippingbox.fill");
    if (hasThumbnailKind(fileName))
        return QStringLiteral("photo.fill");
    if (films.contains(extension))
        return QStringLiteral("film.fill");
    if (archives.contains(extension))
        return QStringLiteral("doc.zipper");
    return QStringLiteral("doc.fill");
}

bool hasThumbnailKind(const QString& fileName) {
    return BrowserPresentationRules::photoExtensions.contains(
        BrowserPresentationRules::lowercasedExtension(fileName));
}

} // namespace BrowserFilePresentation
} // namespace kestrune
