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

std::optional<QDateTime> sortDate(const MTPObject& object, const QTimeZone& localZone) {
    if (auto captured = filenameDate(object.name, localZone))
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
    return filenameDate(name, QTimeZone::systemTimeZone());
}

std::optional<QDateTime> filenameDate(const QString& name, const QTimeZone& timeZone) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const qsizetype stemLength = dot <= 0 ? name.size() : dot;
    if (stemLength < 14 || stemLength > 17)
        return std::nullopt;
    for (qsizetype at = 0; at < stemLength; ++at) {
        const QChar character = name[at];
        if (character < QLatin1Char('0') || character > QLatin1Char('9'))
            return std::nullopt;
    }
    // Read by hand: the parser and the C library's local time are far too slow for big folders.
    auto number = [&](qsizetype from, qsizetype length) {
        int value = 0;
        for (qsizetype at = from; at < from + length; ++at)
            value = value * 10 + (name[at].unicode() - '0');
        return value;
    };
    const QDate date(number(0, 4), number(4, 2), number(6, 2));
    const QTime time(number(8, 2), number(10, 2), number(12, 2));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QDateTime moment(date, time, timeZone);
    // A time that does not exist on that day (a daylight-saving gap) is no capture date.
    if (!moment.isValid() || moment.time() != time || moment.date() != date)
        return std::nullopt;
    return moment;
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

// The place of each key in collation order, equal keys sharing a place: the sort then compares
// integers instead of collation keys.
std::vector<int> collationRanks(const std::vector<QCollatorSortKey>& keys) {
    std::vector<size_t> order(keys.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(),
              [&](size_t left, size_t right) { return keys[left].compare(keys[right]) < 0; });
    std::vector<int> ranks(keys.size());
    int rank = 0;
    for (size_t at = 0; at < order.size(); ++at) {
        if (at > 0 && keys[order[at - 1]].compare(keys[order[at]]) != 0)
            ++rank;
        ranks[order[at]] = rank;
    }
    return ranks;
}

QList<MTPObject> visibleObjects(const QList<MTPObject>& objects, BrowserMediaFilter filter,
                                BrowserSortField sort, BrowserSortDirection direction) {
    std::vector<qsizetype> passed;
    passed.reserve(size_t(objects.size()));
    for (qsizetype at = 0; at < objects.size(); ++at) {
        if (passesFilter(objects[at], filter))
            passed.push_back(at);
    }

    // Keys are made once per object: a collation per comparison costs too much for big folders.
    const QCollator collator = nameCollator();
    const QTimeZone localZone = QTimeZone::systemTimeZone();
    // Names decide most comparisons when sorting by name or type; by date or size only ties need
    // them, so their keys are made on demand there.
    const bool namesDecide = sort == BrowserSortField::name || sort == BrowserSortField::type;
    std::vector<QCollatorSortKey> nameKeys;
    std::vector<std::optional<QCollatorSortKey>> tieKeys(namesDecide ? 0 : passed.size());
    std::vector<qint64> fieldKeys(passed.size(), 0);
    nameKeys.reserve(namesDecide ? passed.size() : 0);
    QHash<QString, int> extensionIndex;
    std::vector<QCollatorSortKey> extensionKeys;
    for (size_t at = 0; at < passed.size(); ++at) {
        const MTPObject& object = objects[passed[at]];
        if (namesDecide)
            nameKeys.push_back(nameSortKey(collator, object.name));
        if (sort == BrowserSortField::type) {
            const QString extension = lowercasedExtension(object.name);
            auto found = extensionIndex.constFind(extension);
            if (found == extensionIndex.constEnd()) {
                found = extensionIndex.insert(extension, int(extensionKeys.size()));
                extensionKeys.push_back(nameSortKey(collator, extension));
            }
            fieldKeys[at] = *found;
        } else if (sort == BrowserSortField::date) {
            const std::optional<QDateTime> date = sortDate(object, localZone);
            fieldKeys[at] = date ? date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
        }
    }
    const std::vector<int> nameRanks = collationRanks(nameKeys);
    auto nameOrder = [&](size_t left, size_t right) -> int {
        if (namesDecide)
            return nameRanks[left] < nameRanks[right] ? -1 : (nameRanks[left] > nameRanks[right] ? 1 : 0);
        for (const size_t at : {left, right}) {
            if (!tieKeys[at])
                tieKeys[at].emplace(nameSortKey(collator, objects[passed[at]].name));
        }
        return tieKeys[left]->compare(*tieKeys[right]);
    };
    if (sort == BrowserSortField::type) {
        const std::vector<int> extensionRanks = collationRanks(extensionKeys);
        for (qint64& key : fieldKeys)
            key = extensionRanks[size_t(key)];
    }

    auto fieldOrder = [&](size_t left, size_t right) -> int {
        if (sort == BrowserSortField::name)
            return 0;
        if (sort == BrowserSortField::size) {
            const quint64 a = objects[passed[left]].size;
            const quint64 b = objects[passed[right]].size;
            return a < b ? -1 : (a > b ? 1 : 0);
        }
        return fieldKeys[left] < fieldKeys[right] ? -1 : (fieldKeys[left] > fieldKeys[right] ? 1 : 0);
    };
    const bool ascending = direction == BrowserSortDirection::ascending;
    std::vector<size_t> order(passed.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t left, size_t right) {
        const bool leftFolder = objects[passed[left]].isFolder();
        if (leftFolder != objects[passed[right]].isFolder())
            return leftFolder;
        int result = fieldOrder(left, right);
        if (result == 0)
            result = nameOrder(left, right);
        return ascending ? result < 0 : result > 0;
    });

    QList<MTPObject> ordered;
    ordered.reserve(qsizetype(order.size()));
    for (const size_t index : order)
        ordered.append(objects[passed[index]]);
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
    const QTimeZone localZone = QTimeZone::systemTimeZone();
    for (const MTPObject& object : objects) {
        if (object.isFolder()) {
            folders.objects.append(object);
            continue;
        }
        const std::optional<QDateTime> date = sortDate(object, localZone);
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
