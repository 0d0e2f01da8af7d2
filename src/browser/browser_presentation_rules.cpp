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
#include <thread>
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

// The date an object sorts and groups by: the capture time in its name, else its own dates.
// Made or pointed at, not copied: big folders ask for every object.
class SortDate {
public:
    SortDate(const MTPObject& object, const QTimeZone& localZone)
        : captured_(filenameDate(object.name, localZone)) {
        if (captured_)
            date_ = &*captured_;
        else if (object.modifiedAt)
            date_ = &*object.modifiedAt;
        else if (object.createdAt)
            date_ = &*object.createdAt;
    }
    SortDate(const SortDate&) = delete;
    SortDate& operator=(const SortDate&) = delete;

    explicit operator bool() const { return date_ != nullptr; }
    const QDateTime& operator*() const { return *date_; }
    const QDateTime* operator->() const { return date_; }

private:
    std::optional<QDateTime> captured_;
    const QDateTime* date_ = nullptr;
};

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
    // Most names start with something else than a digit: they are done with at once.
    if (name.size() < 14 || name[0] < QLatin1Char('0') || name[0] > QLatin1Char('9'))
        return std::nullopt;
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

// Big folders split their per-object work into consecutive parts, each on a thread of its own;
// below this size a thread costs more than it saves.
constexpr size_t parallelFrom = 4096;
constexpr size_t mostParts = 4;

// Runs task(0) to task(count - 1), each but the first on a thread of its own.
template <typename Task> void concurrently(size_t count, Task&& task) {
    std::vector<std::future<void>> others;
    for (size_t index = 1; index < count; ++index) {
        try {
            others.push_back(std::async(std::launch::async, [&task, index] { task(index); }));
        } catch (const std::system_error&) {
            // No thread to be had: this one does it.
            task(index);
        }
    }
    if (count > 0)
        task(size_t{0});
    for (std::future<void>& other : others)
        other.get();
}

// Runs work(part, from, to) over consecutive ranges that cover [0, count). Returns where each
// part starts, and count at the end.
template <typename Work> std::vector<size_t> inParts(size_t count, Work&& work) {
    size_t parts = 1;
    if (count >= parallelFrom)
        parts = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, mostParts);
    std::vector<size_t> bounds(parts + 1);
    for (size_t part = 0; part <= parts; ++part)
        bounds[part] = count * part / parts;
    concurrently(parts, [&](size_t part) { work(part, bounds[part], bounds[part + 1]); });
    return bounds;
}

// A zone of its own for one thread, the same zone when it cannot be made again from its id.
QTimeZone ownCopy(const QTimeZone& zone) {
    QTimeZone copy(zone.id());
    return copy == zone ? copy : zone;
}

// The calendar day of many moments in one zone. A zone keeps its offset from one transition to
// the next, months or years: each such span is looked up once and the days of its moments are
// plain arithmetic. Without transition data every moment is converted on its own.
class ZoneDays {
public:
    explicit ZoneDays(const QTimeZone& zone)
        : zone_(ownCopy(zone))
        , spansKnown_(zone_.isValid() && zone_.hasTransitions()) {}

    qint64 julianDay(const QDateTime& moment) {
        if (!spansKnown_ || !moment.isValid())
            return moment.toTimeZone(zone_).date().toJulianDay();
        const qint64 msecs = moment.toMSecsSinceEpoch();
        auto span = std::upper_bound(spans_.begin(), spans_.end(), msecs,
                                     [](qint64 at, const Span& known) { return at < known.from; });
        if (span == spans_.begin() || msecs >= std::prev(span)->to) {
            const std::optional<Span> found = spanAt(msecs);
            if (!found)
                return moment.toTimeZone(zone_).date().toJulianDay();
            span = spans_.insert(span, *found);
        } else {
            --span;
        }
        return floorDivided(msecs + qint64(span->offset) * 1000, dayMSecs) + julianDayOf1970;
    }

private:
    // Milliseconds from `from` up to `to`, excluded, all at one offset from UTC in seconds.
    struct Span {
        qint64 from = 0;
        qint64 to = 0;
        int offset = 0;
    };

    static constexpr qint64 dayMSecs = 24 * 60 * 60 * 1000;
    static constexpr qint64 julianDayOf1970 = 2440588;

    static qint64 floorDivided(qint64 value, qint64 divisor) {
        return value / divisor - (value % divisor < 0 ? 1 : 0);
    }
    static QDateTime utcMoment(qint64 msecs) { return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC); }

    // The span around msecs between the transitions before and after it; nothing when its ends
    // disagree with it, so that no moment is ever placed by a guess.
    std::optional<Span> spanAt(qint64 msecs) const {
        Span span{std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(),
                  zone_.offsetFromUtc(utcMoment(msecs))};
        const QTimeZone::OffsetData previous = zone_.previousTransition(utcMoment(msecs + 1));
        if (previous.atUtc.isValid())
            span.from = previous.atUtc.toMSecsSinceEpoch();
        const QTimeZone::OffsetData next = zone_.nextTransition(utcMoment(msecs));
        if (next.atUtc.isValid())
            span.to = next.atUtc.toMSecsSinceEpoch();
        if (span.from > msecs || span.to <= msecs)
            return std::nullopt;
        if (previous.atUtc.isValid() && zone_.offsetFromUtc(utcMoment(span.from)) != span.offset)
            return std::nullopt;
        if (next.atUtc.isValid() && zone_.offsetFromUtc(utcMoment(span.to - 1)) != span.offset)
            return std::nullopt;
        return span;
    }

    QTimeZone zone_;
    bool spansKnown_ = false;
    // Sorted, apart from one another.
    std::vector<Span> spans_;
};

// The place of each name in collation order, equal names sharing a place: the sort then compares
// integers instead of collation keys. Each part makes its keys once and sorts them with a
// collator of its own (one collator is not safe to share between threads); the sorted parts are
// then merged.
std::vector<quint32> collationRanks(const std::vector<const QString*>& names) {
    std::vector<std::vector<QCollatorSortKey>> keys(mostParts);
    std::vector<std::vector<quint32>> runs(mostParts);
    const std::vector<size_t> bounds = inParts(names.size(), [&](size_t part, size_t from, size_t to) {
        const QCollator collator = nameCollator();
        std::vector<QCollatorSortKey>& partKeys = keys[part];
        partKeys.reserve(to - from);
        for (size_t at = from; at < to; ++at)
            partKeys.push_back(nameSortKey(collator, *names[at]));
        std::vector<quint32>& run = runs[part];
        run.resize(to - from);
        std::iota(run.begin(), run.end(), quint32(from));
        // A merge sort: fewer comparisons of long keys than a quicksort makes.
        std::stable_sort(run.begin(), run.end(), [&](quint32 left, quint32 right) {
            return partKeys[left - from].compare(partKeys[right - from]) < 0;
        });
    });
    runs.resize(bounds.size() - 1);

    std::vector<const QCollatorSortKey*> keyOf(names.size());
    for (size_t part = 0; part + 1 < bounds.size(); ++part)
        for (size_t at = bounds[part]; at < bounds[part + 1]; ++at)
            keyOf[at] = &keys[part][at - bounds[part]];
    const auto before = [&](quint32 left, quint32 right) { return keyOf[left]->compare(*keyOf[right]) < 0; };
    // Pairs of runs merge side by side until one is left.
    while (runs.size() > 1) {
        std::vector<std::vector<quint32>> merged((runs.size() + 1) / 2);
        concurrently(merged.size(), [&](size_t pair) {
            if (2 * pair + 1 == runs.size()) {
                merged[pair] = std::move(runs[2 * pair]);
                return;
            }
            const std::vector<quint32>& first = runs[2 * pair];
            const std::vector<quint32>& second = runs[2 * pair + 1];
            merged[pair].resize(first.size() + second.size());
            std::merge(first.begin(), first.end(), second.begin(), second.end(), merged[pair].begin(),
                       before);
        });
        runs = std::move(merged);
    }

    std::vector<quint32> ranks(names.size());
    quint32 rank = 0;
    const std::vector<quint32>& order = runs.front();
    for (size_t at = 0; at < order.size(); ++at) {
        if (at > 0 && keyOf[order[at - 1]]->compare(*keyOf[order[at]]) != 0)
            ++rank;
        ranks[order[at]] = rank;
    }
    // Each key is two blocks to free: the parts let go of their own.
    concurrently(bounds.size() - 1, [&](size_t part) { std::vector<QCollatorSortKey>().swap(keys[part]); });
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
        // Capture dates are the slow part: read in parts.
        inParts(passed.size(), [&](size_t, size_t from, size_t to) {
            const QTimeZone localZone = QTimeZone::systemTimeZone();
            for (size_t at = from; at < to; ++at) {
                // Undated objects come first ascending; the sign bit flipped keeps signed order
                // unsigned.
                const SortDate date(objects[passed[at]], localZone);
                entries[at].field =
                    turnedField(date ? quint64(date->toMSecsSinceEpoch()) ^ (quint64{1} << 63) : 0);
            }
        });
    } else if (sort == BrowserSortField::type) {
        // Each part numbers the extensions it meets; the few distinct ones are then ranked once.
        std::vector<QHash<QString, quint32>> extensionIndexes(mostParts);
        const std::vector<size_t> bounds = inParts(passed.size(), [&](size_t part, size_t from, size_t to) {
            QHash<QString, quint32>& extensionIndex = extensionIndexes[part];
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
        std::vector<std::vector<size_t>> rankAt(bounds.size() - 1);
        for (size_t part = 0; part < rankAt.size(); ++part) {
            rankAt[part].resize(size_t(extensionIndexes[part].size()));
            for (auto it = extensionIndexes[part].constBegin(); it != extensionIndexes[part].constEnd();
                 ++it) {
                rankAt[part][it.value()] = extensions.size();
                extensions.push_back(&it.key());
            }
        }
        const std::vector<quint32> extensionRanks = collationRanks(extensions);
        for (size_t part = 0; part < rankAt.size(); ++part)
            for (size_t at = bounds[part]; at < bounds[part + 1]; ++at)
                entries[at].field = turnedField(extensionRanks[rankAt[part][size_t(entries[at].field)]]);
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

    // Copying objects reads the listing out of order: in parts too.
    QList<MTPObject> ordered(qsizetype(entries.size()));
    MTPObject* const target = ordered.data();
    inParts(entries.size(), [&](size_t, size_t from, size_t to) {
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

    // Each object's group: 0 the folders, 1 the undated files, then the days. The days are read
    // in parts; capture dates and zones are the slow part.
    const size_t count = size_t(objects.size());
    constexpr quint32 folderGroup = 0;
    constexpr quint32 undatedGroup = 1;
    constexpr quint32 firstDayGroup = 2;
    std::vector<quint32> groupOf(count);
    std::vector<qint64> dayOf(count);
    inParts(count, [&](size_t, size_t from, size_t to) {
        // Zones of this thread: every date made copies its zone, and threads counting references
        // on one shared zone slow each other down.
        const QTimeZone localZone = QTimeZone::systemTimeZone();
        ZoneDays days(timeZone);
        for (size_t at = from; at < to; ++at) {
            const MTPObject& object = objects[qsizetype(at)];
            if (object.isFolder()) {
                groupOf[at] = folderGroup;
                continue;
            }
            const SortDate date(object, localZone);
            groupOf[at] = date ? firstDayGroup : undatedGroup;
            if (date)
                dayOf[at] = days.julianDay(*date);
        }
    });

    // Days numbered in order of first appearance; neighbours mostly share a day, so the last one
    // found spares the hash.
    std::vector<qint64> days;
    QHash<qint64, quint32> dayGroup;
    std::vector<qsizetype> sizes(firstDayGroup);
    std::vector<qsizetype> slotOf(count);
    quint32 lastGroup = undatedGroup;
    for (size_t at = 0; at < count; ++at) {
        if (groupOf[at] == firstDayGroup) {
            if (lastGroup < firstDayGroup || days[lastGroup - firstDayGroup] != dayOf[at]) {
                auto found = dayGroup.constFind(dayOf[at]);
                if (found == dayGroup.constEnd()) {
                    found = dayGroup.insert(dayOf[at], quint32(sizes.size()));
                    days.push_back(dayOf[at]);
                    sizes.push_back(0);
                }
                lastGroup = *found;
            }
            groupOf[at] = lastGroup;
        }
        slotOf[at] = sizes[groupOf[at]]++;
    }
    std::vector<QList<MTPObject>> grouped(sizes.size());
    std::vector<MTPObject*> targets(sizes.size());
    for (size_t group = 0; group < sizes.size(); ++group) {
        grouped[group].resize(sizes[group]);
        targets[group] = grouped[group].data();
    }
    inParts(count, [&](size_t, size_t from, size_t to) {
        for (size_t at = from; at < to; ++at)
            targets[groupOf[at]][slotOf[at]] = objects[qsizetype(at)];
    });

    QList<BrowserObjectSection> result;
    result.reserve(qsizetype(sizes.size()));
    if (!grouped[folderGroup].isEmpty())
        result.append(BrowserObjectSection{QStringLiteral("folders"), localized("Folders"),
                                           std::move(grouped[folderGroup])});
    for (size_t index = 0; index < days.size(); ++index) {
        const QDate day = QDate::fromJulianDay(days[index]);
        const QDateTime start = day.startOfDay(timeZone);
        const double seconds = double(start.toMSecsSinceEpoch() - referenceDateMSecs) / 1000.0;
        result.append(BrowserObjectSection{QStringLiteral("date-") + shortestDecimal(seconds),
                                           locale.toString(day, QLocale::LongFormat),
                                           std::move(grouped[firstDayGroup + index])});
    }
    if (!grouped[undatedGroup].isEmpty())
        result.append(BrowserObjectSection{QStringLiteral("undated"), localized("No date"),
                                           std::move(grouped[undatedGroup])});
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
