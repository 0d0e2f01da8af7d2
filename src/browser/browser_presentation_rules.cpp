#include "browser/browser_presentation_rules.h"

#include "base/localization.h"
#include "base/name_collation.h"

#include <QCollatorSortKey>
#include <QHash>
#include <algorithm>
#include <array>
#include <charconv>
#include <future>
#include <limits>
#include <numeric>
#include <system_error>
#include <tuple>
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

namespace {

// Big folders split their per-object work in two halves on two threads; below this size a second
// thread costs more than it saves.
constexpr size_t parallelFrom = 4096;

// Runs work(half, from, to) over [0, count): two halves on two threads for big counts, one
// otherwise (half 1 is then empty). Returns where the second half starts.
template <typename Work> size_t inTwoHalves(size_t count, Work&& work) {
    const size_t middle = count >= parallelFrom ? count / 2 : count;
    std::future<void> upper;
    if (middle < count) {
        try {
            upper = std::async(std::launch::async, [&] { work(1, middle, count); });
        } catch (const std::system_error&) {
            // No thread to be had: this one does both halves.
            work(1, middle, count);
        }
    }
    work(0, 0, middle);
    if (upper.valid())
        upper.get();
    return middle;
}

// A zone of its own for one thread, the same zone when it cannot be made again from its id.
QTimeZone ownCopy(const QTimeZone& zone) {
    QTimeZone copy(zone.id());
    return copy == zone ? copy : zone;
}

// The place of each name in collation order, equal names sharing a place: the sort then compares
// integers instead of collation keys. Each half makes and sorts its keys with a collator of its
// own (one collator is not safe to share between threads); the halves are merged here.
std::vector<quint32> collationRanks(const std::vector<const QString*>& names) {
    struct Half {
        std::vector<QCollatorSortKey> keys;
        std::vector<quint32> order;
    };
    std::array<Half, 2> halves;
    const size_t middle = inTwoHalves(names.size(), [&](int which, size_t from, size_t to) {
        const QCollator collator = nameCollator();
        Half& half = halves[size_t(which)];
        half.keys.reserve(to - from);
        for (size_t at = from; at < to; ++at)
            half.keys.push_back(nameSortKey(collator, *names[at]));
        half.order.resize(to - from);
        std::iota(half.order.begin(), half.order.end(), quint32{0});
        std::sort(half.order.begin(), half.order.end(),
                  [&](quint32 left, quint32 right) { return half.keys[left].compare(half.keys[right]) < 0; });
    });

    const Half& lower = halves[0];
    const Half& upper = halves[1];
    std::vector<quint32> ranks(names.size());
    quint32 rank = 0;
    const QCollatorSortKey* previous = nullptr;
    auto take = [&](const Half& half, size_t offset, size_t& at) {
        const QCollatorSortKey& key = half.keys[half.order[at]];
        if (previous && previous->compare(key) != 0)
            ++rank;
        previous = &key;
        ranks[offset + half.order[at]] = rank;
        ++at;
    };
    size_t lowerAt = 0;
    size_t upperAt = 0;
    while (lowerAt < lower.order.size() || upperAt < upper.order.size()) {
        const bool takeLower = upperAt == upper.order.size() ||
                               (lowerAt < lower.order.size() && lower.keys[lower.order[lowerAt]].compare(
                                                                    upper.keys[upper.order[upperAt]]) <= 0);
        if (takeLower)
            take(lower, 0, lowerAt);
        else
            take(upper, middle, upperAt);
    }
    return ranks;
}

// One visible object's place in the order, compared as plain numbers: folders first in both
// directions, then the field, then the name; the place in the listing keeps equal objects in order.
struct SortEntry {
    bool file = false;
    // The field and the name rank, already turned round for a descending order.
    quint64 field = 0;
    quint32 name = 0;
    quint32 at = 0;

    friend bool operator<(const SortEntry& left, const SortEntry& right) {
        return std::tie(left.file, left.field, left.name, left.at) <
               std::tie(right.file, right.field, right.name, right.at);
    }
};

} // namespace

QList<MTPObject> visibleObjects(const QList<MTPObject>& objects, BrowserMediaFilter filter,
                                BrowserSortField sort, BrowserSortDirection direction) {
    std::vector<qsizetype> passed;
    passed.reserve(size_t(objects.size()));
    for (qsizetype at = 0; at < objects.size(); ++at) {
        if (passesFilter(objects[at], filter))
            passed.push_back(at);
    }

    const bool descending = direction == BrowserSortDirection::descending;
    auto turnedField = [descending](quint64 value) { return descending ? ~value : value; };
    auto turnedName = [descending](quint32 rank) { return descending ? ~rank : rank; };
    std::vector<SortEntry> entries(passed.size());
    for (size_t at = 0; at < passed.size(); ++at) {
        const MTPObject& object = objects[passed[at]];
        SortEntry& entry = entries[at];
        entry.file = !object.isFolder();
        entry.at = quint32(at);
        if (sort == BrowserSortField::size)
            entry.field = turnedField(object.size);
    }
    if (sort == BrowserSortField::date) {
        // Capture dates are the slow part: read in halves.
        inTwoHalves(passed.size(), [&](int, size_t from, size_t to) {
            const QTimeZone localZone = QTimeZone::systemTimeZone();
            for (size_t at = from; at < to; ++at) {
                // Undated objects come first ascending; the sign bit flipped keeps signed order
                // unsigned.
                const std::optional<QDateTime> date = sortDate(objects[passed[at]], localZone);
                entries[at].field =
                    turnedField(date ? quint64(date->toMSecsSinceEpoch()) ^ (quint64{1} << 63) : 0);
            }
        });
    } else if (sort == BrowserSortField::type) {
        // Each half numbers the extensions it meets; the few distinct ones are then ranked once.
        std::array<QHash<QString, quint32>, 2> extensionIndexes;
        const size_t middle = inTwoHalves(passed.size(), [&](int which, size_t from, size_t to) {
            QHash<QString, quint32>& extensionIndex = extensionIndexes[size_t(which)];
            // The last few extensions as written spare lower-casing and hashing: a folder holds
            // few kinds of file.
            std::array<std::pair<QStringView, quint32>, 8> recent{};
            size_t nextRecent = 0;
            for (size_t at = from; at < to; ++at) {
                const QString& name = objects[passed[at]].name;
                const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
                const QStringView written = dot <= 0 ? QStringView() : QStringView(name).mid(dot + 1);
                const auto seen = std::find_if(recent.begin(), recent.end(), [&](const auto& entry) {
                    return !entry.first.isNull() && entry.first == written;
                });
                if (seen != recent.end()) {
                    entries[at].field = seen->second;
                    continue;
                }
                const QString extension = lowercasedExtension(name);
                auto found = extensionIndex.constFind(extension);
                if (found == extensionIndex.constEnd())
                    found = extensionIndex.insert(extension, quint32(extensionIndex.size()));
                entries[at].field = *found;
                if (!written.isNull()) {
                    recent[nextRecent] = {written, *found};
                    nextRecent = (nextRecent + 1) % recent.size();
                }
            }
        });
        std::vector<const QString*> extensions;
        std::array<std::vector<size_t>, 2> rankAt;
        for (size_t which = 0; which < 2; ++which) {
            rankAt[which].resize(size_t(extensionIndexes[which].size()));
            for (auto it = extensionIndexes[which].constBegin(); it != extensionIndexes[which].constEnd();
                 ++it) {
                rankAt[which][it.value()] = extensions.size();
                extensions.push_back(&it.key());
            }
        }
        const std::vector<quint32> extensionRanks = collationRanks(extensions);
        for (size_t at = 0; at < entries.size(); ++at) {
            const size_t which = at < middle ? 0 : 1;
            entries[at].field = turnedField(extensionRanks[rankAt[which][size_t(entries[at].field)]]);
        }
    }

    auto nameOf = [&](const SortEntry& entry) { return &objects[passed[entry.at]].name; };
    if (sort == BrowserSortField::name || sort == BrowserSortField::type) {
        // Names decide most comparisons: all of them are ranked.
        std::vector<const QString*> names(entries.size());
        for (size_t at = 0; at < entries.size(); ++at)
            names[at] = nameOf(entries[at]);
        const std::vector<quint32> ranks = collationRanks(names);
        for (size_t at = 0; at < entries.size(); ++at)
            entries[at].name = turnedName(ranks[at]);
        std::sort(entries.begin(), entries.end());
    } else {
        // By date or size only ties need names: those are ranked after a first pass.
        std::sort(entries.begin(), entries.end());
        std::vector<std::pair<size_t, size_t>> runs;
        std::vector<const QString*> tiedNames;
        for (size_t from = 0; from < entries.size();) {
            size_t to = from + 1;
            while (to < entries.size() && entries[to].file == entries[from].file &&
                   entries[to].field == entries[from].field)
                ++to;
            if (to - from > 1) {
                runs.emplace_back(from, to);
                for (size_t at = from; at < to; ++at)
                    tiedNames.push_back(nameOf(entries[at]));
            }
            from = to;
        }
        const std::vector<quint32> ranks = collationRanks(tiedNames);
        size_t ranked = 0;
        for (const auto& [from, to] : runs) {
            for (size_t at = from; at < to; ++at)
                entries[at].name = turnedName(ranks[ranked++]);
            std::sort(entries.begin() + qsizetype(from), entries.begin() + qsizetype(to));
        }
    }

    // Copying objects reads the listing out of order: in halves too.
    QList<MTPObject> ordered(qsizetype(entries.size()));
    MTPObject* const target = ordered.data();
    inTwoHalves(entries.size(), [&](int, size_t from, size_t to) {
        for (size_t at = from; at < to; ++at)
            target[at] = objects[passed[entries[at].at]];
    });
    return ordered;
}

QList<MTPObject> visibleObjects(const QList<MTPObject>& objects, const BrowserPresentationOptions& options) {
    return visibleObjects(objects, options.mediaFilter, options.sortField, options.sortDirection);
}

QList<BrowserObjectSection> sections(const QList<MTPObject>& objects, bool groupedByDate,
                                     const QTimeZone& timeZone, const QLocale& locale) {
    if (!groupedByDate)
        return {BrowserObjectSection{QStringLiteral("all"), std::nullopt, objects}};

    // Each half groups its objects by day in order of first appearance; the upper half's groups
    // then join the lower's. Capture dates, time zones and copies are the slow part.
    struct Grouping {
        QList<MTPObject> folders;
        QList<MTPObject> undated;
        QList<std::pair<qint64, QList<MTPObject>>> days;
    };
    std::array<Grouping, 2> halves;
    inTwoHalves(size_t(objects.size()), [&](int which, size_t from, size_t to) {
        Grouping& grouping = halves[size_t(which)];
        // Zones of this thread: every date made copies its zone, and two threads counting
        // references on one shared zone slow each other down.
        const QTimeZone localZone = QTimeZone::systemTimeZone();
        const QTimeZone zone = ownCopy(timeZone);
        QHash<qint64, qsizetype> dayIndex;
        // Neighbours mostly share a day: the last one found spares the hash.
        qint64 lastDay = 0;
        qsizetype lastIndex = -1;
        for (size_t at = from; at < to; ++at) {
            const MTPObject& object = objects[qsizetype(at)];
            if (object.isFolder()) {
                grouping.folders.append(object);
                continue;
            }
            const std::optional<QDateTime> date = sortDate(object, localZone);
            if (!date) {
                grouping.undated.append(object);
                continue;
            }
            const qint64 day = date->toTimeZone(zone).date().toJulianDay();
            if (lastIndex < 0 || day != lastDay) {
                auto found = dayIndex.constFind(day);
                if (found == dayIndex.constEnd()) {
                    grouping.days.append(std::pair{day, QList<MTPObject>{}});
                    found = dayIndex.insert(day, grouping.days.size() - 1);
                }
                lastDay = day;
                lastIndex = *found;
            }
            grouping.days[lastIndex].second.append(object);
        }
    });

    Grouping& lower = halves[0];
    Grouping& upper = halves[1];
    lower.folders.append(std::move(upper.folders));
    lower.undated.append(std::move(upper.undated));
    QHash<qint64, qsizetype> dayIndex;
    for (qsizetype index = 0; index < lower.days.size(); ++index)
        dayIndex.insert(lower.days[index].first, index);
    for (auto& [day, dayObjects] : upper.days) {
        const auto found = dayIndex.constFind(day);
        if (found == dayIndex.constEnd())
            lower.days.append(std::pair{day, std::move(dayObjects)});
        else
            lower.days[*found].second.append(std::move(dayObjects));
    }

    QList<BrowserObjectSection> result;
    result.reserve(lower.days.size() + 2);
    if (!lower.folders.isEmpty())
        result.append(
            BrowserObjectSection{QStringLiteral("folders"), localized("Folders"), std::move(lower.folders)});
    for (auto& [julianDay, dayObjects] : lower.days) {
        const QDate day = QDate::fromJulianDay(julianDay);
        const QDateTime start = day.startOfDay(timeZone);
        const double seconds = double(start.toMSecsSinceEpoch() - referenceDateMSecs) / 1000.0;
        result.append(BrowserObjectSection{QStringLiteral("date-") + shortestDecimal(seconds),
                                           locale.toString(day, QLocale::LongFormat), std::move(dayObjects)});
    }
    if (!lower.undated.isEmpty())
        result.append(
            BrowserObjectSection{QStringLiteral("undated"), localized("No date"), std::move(lower.undated)});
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
