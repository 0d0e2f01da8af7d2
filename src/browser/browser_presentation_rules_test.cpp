/*
 * Checks how a device listing is filtered, sorted and split into sections, how clicks change a
 * selection, and how stored preferences are read. Small tests pin exact results on hand-written
 * listings. The large-folder test draws a seeded random listing and compares the rules with
 * plainOrder and with a day grouping built in the test, both of which handle one object at a time.
 * Object ids tie the two sides together there, because names repeat. The time zone test builds its
 * grouping the same way from moments around zone transitions.
 */
#include "base/name_collation.h"
#include "base/settings_store.h"
#include "browser/browser_preferences.h"
#include "browser/browser_presentation_rules.h"

#include <QRandomGenerator>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

using namespace BrowserPresentationRules;
using ::testing::ElementsAre;

// The association format is what makes isFolder() true for these objects; the size and dates keep
// their defaults, so folders tie on size and order by name.
MTPObject folder(quint32 id, const QString& name) {
    MTPObject object;
    object.id = id;
    object.format = MTPObjectFormat::association;
    object.name = name;
    return object;
}

// Leaving out modified gives a file without object dates, which is undated unless its name holds a
// capture time.
MTPObject file(quint32 id, const QString& name, quint64 size = 0,
               std::optional<QDateTime> modified = std::nullopt) {
    MTPObject object;
    object.id = id;
    object.format = 0x3000;
    object.name = name;
    object.size = size;
    object.modifiedAt = std::move(modified);
    return object;
}

QStringList names(const QList<MTPObject>& objects) {
    QStringList listed;
    for (const MTPObject& object : objects)
        listed.append(object.name);
    return listed;
}

// The default hour is noon, so tests that only care about the day stay well away from midnight in
// UTC.
QDateTime utc(int year, int month, int day, int hour = 12) {
    return QDateTime(QDate(year, month, day), QTime(hour, 0), QTimeZone::utc());
}

// Only the last extension counts: notes.jpg.txt is not a photo, while IMG_0001.JPG is one despite
// its capitals. Album passes both media filters because folders are kept whatever the filter.
TEST(BrowserPresentationRules, FilterKeepsFoldersAndComparesLowerCasedExtensions) {
    const QList<MTPObject> listing{file(1, "IMG_0001.JPG"),  folder(2, "Album"),   file(3, "clip.mp4"),
                                   file(4, "notes.jpg.txt"), file(5, "movie.m4v"), file(6, "film.mkv")};
    EXPECT_THAT(names(visibleObjects(listing, BrowserMediaFilter::photos, BrowserSortField::name,
                                     BrowserSortDirection::ascending)),
                ElementsAre("Album", "IMG_0001.JPG"));
    // The videos filter takes m4v but not mkv, so film.mkv is absent here. The icon table further
    // down treats the two the other way round, so the two extension sets must not be merged.
    EXPECT_THAT(names(visibleObjects(listing, BrowserMediaFilter::videos, BrowserSortField::name,
                                     BrowserSortDirection::ascending)),
                ElementsAre("Album", "clip.mp4", "movie.m4v"));
    EXPECT_EQ(visibleObjects(listing, BrowserMediaFilter::all, BrowserSortField::name,
                             BrowserSortDirection::ascending)
                  .size(),
              listing.size());
}

// Direction reverses the name tie-break as well as the field. With a.bin and b.bin both at size
// 10, descending lists b.bin first and ascending a.bin first. Folders reverse among themselves
// too, yet stay ahead of the files.
TEST(BrowserPresentationRules, SortKeepsFoldersFirstInBothDirectionsWithNameTieBreak) {
    const QList<MTPObject> listing{file(1, "b.bin", 10),    folder(2, "zeta"),  file(3, "a.bin", 10),
                                   file(4, "big.bin", 500), folder(5, "alpha"), file(6, "file10.txt", 1),
                                   file(7, "file9.txt", 1)};
    struct Case {
        BrowserSortField field;
        BrowserSortDirection direction;
        QStringList expected;
    };
    // The type case orders by extension, bin before txt, and then by name, which is why its
    // expected list matches the one for sorting by name.
    const QList<Case> cases{
        {BrowserSortField::size,
         BrowserSortDirection::descending,
         {"zeta", "alpha", "big.bin", "b.bin", "a.bin", "file10.txt", "file9.txt"}},
        {BrowserSortField::size,
         BrowserSortDirection::ascending,
         {"alpha", "zeta", "file9.txt", "file10.txt", "a.bin", "b.bin", "big.bin"}},
        // Runs of digits compare by value.
        {BrowserSortField::name,
         BrowserSortDirection::ascending,
         {"alpha", "zeta", "a.bin", "b.bin", "big.bin", "file9.txt", "file10.txt"}},
        {BrowserSortField::type,
         BrowserSortDirection::ascending,
         {"alpha", "zeta", "a.bin", "b.bin", "big.bin", "file9.txt", "file10.txt"}},
    };
    for (const Case& sortCase : cases) {
        // The raw values of field and direction are printed on failure, since the loop would
        // otherwise not show which case broke.
        EXPECT_EQ(names(visibleObjects(listing, BrowserMediaFilter::all, sortCase.field, sortCase.direction)),
                  sortCase.expected)
            << rawValue(sortCase.field).toStdString() << " " << rawValue(sortCase.direction).toStdString();
    }
}

TEST(BrowserPresentationRules, DateSortUsesTheCaptureTimeInTheNameThenTheObjectDates) {
    // A capture name holds no zone, so its digits are read as local time; the expected moment has
    // to be built with Qt::LocalTime as well.
    const QDateTime captured = QDateTime(QDate(2024, 1, 5), QTime(9, 30), Qt::LocalTime);
    EXPECT_EQ(filenameDate("20240105093000.jpg"), captured);
    // Seventeen digits are accepted, but the last three are dropped: the 123 leaves the moment
    // equal to the one from fourteen digits.
    EXPECT_EQ(filenameDate("20240105093000123.jpg"), captured);
    // Separators rule a name out, even when it reads as a date.
    EXPECT_FALSE(filenameDate("2024-01-05.jpg"));
    // Fourteen digits are not enough on their own: month 13 makes the date invalid.
    EXPECT_FALSE(filenameDate("20241305093000.jpg"));
    // Thirteen digits here and eighteen on the next line fall outside the two accepted lengths,
    // fourteen and seventeen.
    EXPECT_FALSE(filenameDate("2024010509300.jpg"));
    EXPECT_FALSE(filenameDate("202401050930001234.jpg"));

    // The first file is modified in June but named for 5 January, and the second has no capture
    // name, so its March date counts. January therefore sorts before March; going by the
    // modification dates alone would swap them.
    const QList<MTPObject> listing{file(1, "20240105093000.jpg", 0, utc(2024, 6, 1)),
                                   file(2, "2024-01-05.jpg", 0, utc(2024, 3, 1)), file(3, "undated.txt"),
                                   folder(4, "Folder")};
    EXPECT_THAT(names(visibleObjects(listing, BrowserMediaFilter::all, BrowserSortField::date,
                                     BrowserSortDirection::ascending)),
                ElementsAre("Folder", "undated.txt", "20240105093000.jpg", "2024-01-05.jpg"));
    // An undated file counts as older than any dated one, so it goes last here and first among the
    // files when ascending. The folder does not move.
    EXPECT_THAT(names(visibleObjects(listing, BrowserMediaFilter::all, BrowserSortField::date,
                                     BrowserSortDirection::descending)),
                ElementsAre("Folder", "2024-01-05.jpg", "20240105093000.jpg", "undated.txt"));
}

TEST(BrowserPresentationRules, SortIsStableForObjectsThatCompareEqual) {
    // Same name in different case: equal to the collator, so the listing's order stands.
    const QList<MTPObject> listing{file(1, "Same.txt", 3), file(2, "same.txt", 3), file(3, "SAME.txt", 3)};
    // All three sizes are 3, so the size comparison falls through to the names, which tie as well.
    const QList<MTPObject> sorted = visibleObjects(listing, BrowserMediaFilter::all, BrowserSortField::size,
                                                   BrowserSortDirection::ascending);
    // Whole objects are compared, so the ids must still run 1, 2, 3.
    EXPECT_EQ(sorted, listing);
}

// Folders come first and undated files last, wherever they stand in the listing. The days between
// follow their first appearance in the listing rather than the calendar, so a caller that wants
// days in order must sort by date beforehand.
TEST(BrowserPresentationRules, SectionsGroupFoldersDaysAndUndatedFiles) {
    const QTimeZone zone = QTimeZone::utc();
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    const QList<MTPObject> listing{folder(1, "Folder"), file(2, "a.jpg", 0, utc(2024, 1, 5, 8)),
                                   file(3, "none.txt"), file(4, "b.jpg", 0, utc(2024, 1, 5, 20)),
                                   file(5, "c.jpg", 0, utc(2023, 12, 31))};
    const QList<BrowserObjectSection> grouped = sections(listing, true, zone, locale);
    // Asserted rather than expected, because the indexing below needs all four sections.
    ASSERT_EQ(grouped.size(), 4);
    EXPECT_EQ(grouped[0].id, "folders");
    EXPECT_EQ(grouped[0].title, QStringLiteral("Folders"));
    // 2024-01-05 00:00 UTC is 726105600 seconds after 2001-01-01 UTC.
    EXPECT_EQ(grouped[1].id, "date-726105600.0");
    // 08:00 and 20:00 on the same day share a section and keep their listing order, although
    // none.txt stands between them.
    EXPECT_THAT(names(grouped[1].objects), ElementsAre("a.jpg", "b.jpg"));
    EXPECT_EQ(grouped[1].title, locale.toString(QDate(2024, 1, 5), QLocale::LongFormat));
    // 31 December is five days before 5 January: 726105600 - 5 * 86400 = 725673600. The id marks
    // the start of the day, not the noon time of the file.
    EXPECT_EQ(grouped[2].id, "date-725673600.0");
    EXPECT_EQ(grouped[3].id, "undated");
    EXPECT_EQ(grouped[3].title, QStringLiteral("No date"));
    EXPECT_THAT(names(grouped[3].objects), ElementsAre("none.txt"));

    // Grouping an empty listing yields no sections, whereas the ungrouped form below yields one
    // section even when it holds nothing.
    EXPECT_TRUE(sections({}, true, zone, locale).isEmpty());
    for (const QList<MTPObject>& objects : {QList<MTPObject>{}, listing}) {
        const QList<BrowserObjectSection> flat = sections(objects, false, zone, locale);
        ASSERT_EQ(flat.size(), 1);
        // The single ungrouped section has no title and keeps the objects in the order given.
        EXPECT_EQ(flat[0], (BrowserObjectSection{"all", std::nullopt, objects}));
    }
}

// A big folder with many ties: names alike but for case or composition, repeated sizes and
// dates, capture names, undated files and folders.
QList<MTPObject> randomListing(int count) {
    // The fixed seed repeats the same draws on every run, so a failure can be reproduced.
    QRandomGenerator random(7);
    const QStringList stems{"Clip 7",
                            "clip 7",
                            "Clip 10",
                            "notes",
                            QStringLiteral("Caf\u00e9"),
                            QStringLiteral("Cafe\u0301"),
                            "a",
                            "A",
                            "20240105093000",
                            "20231231235959123",
                            "game",
                            ".hidden",
                            "x 2 y 10",
                            "x 10 y 2"};
    const QStringList extensions{"", ".jpg", ".JPG", ".mp4", ".Mp4", ".nsp", ".txt", ".tar.gz", ".m4v"};
    QList<MTPObject> objects;
    for (int index = 0; index < count; ++index) {
        const QString name =
            stems[random.bounded(stems.size())] + extensions[random.bounded(extensions.size())];
        // About one object in ten is a folder. It takes its name from the same lists, so folders
        // can also carry extensions or capture times, which must not move them out of the folder
        // group.
        if (random.bounded(10) == 0) {
            objects.append(folder(quint32(index + 1), name));
            continue;
        }
        // About a quarter of the files get no modification date; the others fall on a random hour
        // of 30 or 31 March 2024.
        std::optional<QDateTime> modified;
        if (random.bounded(4) != 0)
            modified = utc(2024, 3, 30 + random.bounded(2), random.bounded(24));
        // Only four sizes are possible, 0 to 3000 in steps of 1000, so sorting by size has to fall
        // back on names very often.
        objects.append(file(quint32(index + 1), name, quint64(random.bounded(4)) * 1000, modified));
        // Drawn independently of the modification date, so some files have both dates, some only
        // this one and some neither. It decides the order only where the name and modifiedAt give
        // no date.
        if (random.bounded(8) == 0)
            objects.last().createdAt = utc(2023, 10, 28, random.bounded(24));
    }
    return objects;
}

// The order the rules describe, one collator comparison at a time.
QList<MTPObject> plainOrder(const QList<MTPObject>& objects, BrowserMediaFilter filter, BrowserSortField sort,
                            BrowserSortDirection direction) {
    const QCollator collator = nameCollator();
    QList<MTPObject> kept;
    for (const MTPObject& object : objects) {
        if (passesFilter(object, filter))
            kept.append(object);
    }
    // The capture time in the name wins, then modifiedAt, then createdAt. Undated objects get the
    // smallest value, which puts them before every dated one when ascending.
    auto dateOf = [](const MTPObject& object) {
        if (const auto captured = filenameDate(object.name))
            return captured->toMSecsSinceEpoch();
        if (const auto date = object.modifiedAt ? object.modifiedAt : object.createdAt)
            return date->toMSecsSinceEpoch();
        return std::numeric_limits<qint64>::min();
    };
    // Negative, zero or positive, as from a collator. Sorting by name returns 0 so that the name
    // comparison in the sort below does all the work.
    auto fieldOrder = [&](const MTPObject& left, const MTPObject& right) -> int {
        switch (sort) {
        case BrowserSortField::name:
            return 0;
        case BrowserSortField::size:
            return left.size < right.size ? -1 : (left.size > right.size ? 1 : 0);
        case BrowserSortField::date:
            return dateOf(left) < dateOf(right) ? -1 : (dateOf(left) > dateOf(right) ? 1 : 0);
        case BrowserSortField::type:
            return compareNames(collator, lowercasedExtension(left.name), lowercasedExtension(right.name));
        }
        // Reached only by a value outside the enumerators; it then sorts by name.
        return 0;
    };
    // The sort must be stable: names that differ only in case compare equal, and such objects have
    // to keep their listing order.
    std::stable_sort(kept.begin(), kept.end(), [&](const MTPObject& left, const MTPObject& right) {
        // Decided before direction is looked at, so descending order cannot move folders behind
        // files.
        if (left.isFolder() != right.isFolder())
            return left.isFolder();
        int result = fieldOrder(left, right);
        if (result == 0)
            result = compareNames(collator, left.name, right.name);
        // Descending tests for result > 0 instead of negating the ascending answer. Negation would
        // return true for equal objects, which breaks the strict ordering std::stable_sort
        // requires.
        return direction == BrowserSortDirection::ascending ? result < 0 : result > 0;
    });
    return kept;
}

// Ids are unique within a listing while names repeat, so comparing ids also reveals two equal
// names in the wrong order.
QList<quint32> ids(const QList<MTPObject>& objects) {
    QList<quint32> listed;
    for (const MTPObject& object : objects)
        listed.append(object.id);
    return listed;
}

// Runs each sort field in both directions, unfiltered and with the videos filter, against
// plainOrder, then checks the day sections against a grouping made in one pass.
TEST(BrowserPresentationRules, BigFoldersSortAndGroupAsOneComparisonAtATimeWould) {
    // Big enough for the work to be split between threads.
    const QList<MTPObject> listing = randomListing(6000);
    for (const BrowserSortField field : allCases<BrowserSortField>()) {
        for (const BrowserSortDirection direction : allCases<BrowserSortDirection>()) {
            for (const BrowserMediaFilter filter : {BrowserMediaFilter::all, BrowserMediaFilter::videos}) {
                EXPECT_EQ(ids(visibleObjects(listing, filter, field, direction)),
                          ids(plainOrder(listing, filter, field, direction)))
                    << rawValue(field).toStdString() << " " << rawValue(direction).toStdString() << " "
                    << rawValue(filter).toStdString();
            }
        }
    }

    // Days of a zone with a daylight-saving change among the dates (30 and 31 March 2024).
    const QTimeZone zone("Europe/Berlin");
    // Stops here if the machine has no data for this zone, since the days below would mean
    // nothing.
    ASSERT_TRUE(zone.isValid());
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    QList<std::pair<QString, QList<quint32>>> expected;
    QList<quint32> folders;
    QList<quint32> undated;
    // Maps a day to its index in expected. The indices hold only while entries are appended, so
    // the folders entry is put in front after the loop.
    QHash<QDate, qsizetype> dayAt;
    for (const MTPObject& object : listing) {
        std::optional<QDateTime> date = filenameDate(object.name);
        if (!date)
            date = object.modifiedAt ? object.modifiedAt : object.createdAt;
        // Tested before the date, because a folder may have a capture name or no date and belongs
        // with the folders either way.
        if (object.isFolder()) {
            folders.append(object.id);
        } else if (!date) {
            undated.append(object.id);
        } else {
            // The day is taken in the zone, not in UTC: 23:00 UTC on 30 March is already 31 March
            // in Berlin, at one hour ahead. After the change the offset is two hours, so 22:00 UTC
            // on 31 March is 1 April.
            const QDate day = date->toTimeZone(zone).date();
            if (!dayAt.contains(day)) {
                dayAt.insert(day, expected.size());
                expected.append({locale.toString(day, QLocale::LongFormat), {}});
            }
            expected[dayAt[day]].second.append(object.id);
        }
    }
    // Both outer entries are added without checking for emptiness, which relies on the random
    // listing holding folders and undated files.
    expected.prepend({"Folders", folders});
    expected.append({"No date", undated});
    QList<std::pair<QString, QList<quint32>>> grouped;
    for (const BrowserObjectSection& section : sections(listing, true, zone, locale))
        grouped.append({section.title.value_or(QString()), ids(section.objects)});
    EXPECT_EQ(grouped, expected);
}

TEST(BrowserPresentationRules, DaysFollowEachZoneAcrossItsTransitions) {
    // Moments on both sides of every transition and of local midnight around it, in zones with
    // half- and quarter-hour offsets, a half-hour daylight-saving shift and a historic offset
    // that changed off the quarter hour (Amsterdam, 1937); UTC has no transitions at all.
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    // Each zone gets its own listing and its own expected grouping, and the zone id is printed
    // when one fails.
    for (const char* id : {"Europe/Berlin", "America/St_Johns", "Australia/Lord_Howe", "Pacific/Chatham",
                           "Asia/Kolkata", "Europe/Amsterdam", "UTC"}) {
        const QTimeZone zone(id);
        ASSERT_TRUE(zone.isValid()) << id;
        QList<MTPObject> listing;
        // Adds three files, one millisecond before the moment, at it and one after, so that a day
        // boundary off by a single millisecond shows up.
        const auto add = [&](const QDateTime& moment) {
            for (const qint64 shift : {-1, 0, 1})
                listing.append(file(quint32(listing.size() + 1), "f.txt", 0, moment.addMSecs(shift)));
        };
        const QDateTime from(QDate(1937, 1, 1), QTime(0, 0), QTimeZone::utc());
        const QDateTime to(QDate(2025, 1, 1), QTime(0, 0), QTimeZone::utc());
        for (const QTimeZone::OffsetData& transition : zone.transitions(from, to)) {
            add(transition.atUtc);
            // The local date on which the transition falls; the two midnights added next are the
            // start and the end of that day.
            const QDateTime local = transition.atUtc.toTimeZone(zone);
            add(QDateTime(local.date(), QTime(0, 0), zone));
            add(QDateTime(local.date().addDays(1), QTime(0, 0), zone));
        }
        // Gives every zone at least one midnight to test. For UTC these three files are the whole
        // listing: the first belongs to 31 May, the other two to 1 June.
        add(QDateTime(QDate(2024, 6, 1), QTime(0, 0), zone));
        // Out of order, so that neighbours seldom share a day.
        std::reverse(listing.begin() + listing.size() / 2, listing.end());

        QList<std::pair<QString, QList<quint32>>> expected;
        QHash<QDate, qsizetype> dayAt;
        for (const MTPObject& object : listing) {
            // Every file here has a modification date and the name f.txt holds no capture time, so
            // modifiedAt alone sets the day and no folder or undated section is expected.
            const QDate day = object.modifiedAt->toTimeZone(zone).date();
            if (!dayAt.contains(day)) {
                dayAt.insert(day, expected.size());
                expected.append({locale.toString(day, QLocale::LongFormat), {}});
            }
            expected[dayAt[day]].second.append(object.id);
        }
        QList<std::pair<QString, QList<quint32>>> grouped;
        for (const BrowserObjectSection& section : sections(listing, true, zone, locale))
            grouped.append({section.title.value_or(QString()), ids(section.objects)});
        EXPECT_EQ(grouped, expected) << id;
    }
}

// Each expected result pairs the new selection with the new anchor. A plain click or a toggle
// moves the anchor to the clicked id, even when the toggle deselects it; a range keeps the anchor,
// so the next range starts from the same place.
TEST(BrowserPresentationRules, ClickSelection) {
    const QList<quint32> visible{10, 20, 30, 40, 50, 60, 70};
    struct Case {
        const char* what;
        QSet<quint32> current;
        quint32 clicked;
        BrowserSelectionIntent intent;
        std::optional<quint32> anchor;
        BrowserSelectionResult expected;
    };
    // A range covers the visible ids between anchor and click, both included, in either direction:
    // from 70 up to 30 selects 30 to 70. What was selected before is dropped. With no anchor, or
    // with one that is not visible such as 99, it acts like a plain click.
    const QList<Case> cases{
        {"plain click", {10, 20}, 30, BrowserSelectionIntent::single, 10, {{30}, 30}},
        {"toggle adds", {10}, 30, BrowserSelectionIntent::toggle, 10, {{10, 30}, 30}},
        {"toggle removes the only one", {30}, 30, BrowserSelectionIntent::toggle, 30, {{}, 30}},
        {"range upwards keeps the anchor",
         {70},
         30,
         BrowserSelectionIntent::range,
         70,
         {{30, 40, 50, 60, 70}, 70}},
        {"range replaces", {10, 20}, 50, BrowserSelectionIntent::range, 40, {{40, 50}, 40}},
        {"range without anchor", {10}, 30, BrowserSelectionIntent::range, std::nullopt, {{30}, 30}},
        {"range from a hidden anchor", {10}, 30, BrowserSelectionIntent::range, 99, {{30}, 30}},
    };
    for (const Case& click : cases)
        EXPECT_EQ(selection(click.current, click.clicked, click.intent, click.anchor, visible),
                  click.expected)
            << click.what;
}

// The column needs a path that ends in atmosphere and contents, in any case. A parent such as sd
// in front is fine, but a further folder below turns it off, and contents alone is not enough.
TEST(BrowserPresentationRules, GameTitleColumnAndFileSymbols) {
    EXPECT_TRUE(showsGameTitleColumn({"Atmosphere", "Contents"}));
    EXPECT_TRUE(showsGameTitleColumn({"sd", "atmosphere", "contents"}));
    EXPECT_FALSE(showsGameTitleColumn({"contents"}));
    EXPECT_FALSE(showsGameTitleColumn({"atmosphere", "contents", "titles"}));
    EXPECT_FALSE(showsGameTitleColumn({}));

    // Extensions match in any case, as game.NSZ shows. A name without an extension gets the plain
    // document symbol, and so does .jpg, whose leading dot starts a hidden name rather than an
    // extension.
    const QList<std::pair<QString, QString>> symbols{
        {"game.NSZ", "shippingbox.fill"},
        {"photo.HEIC", "photo.fill"},
        {"movie.mkv", "film.fill"},
        {"movie.m4v", "doc.fill"},
        {"archive.7z", "doc.zipper"},
        {"README", "doc.fill"},
        {".jpg", "doc.fill"},
    };
    for (const auto& [name, symbol] : symbols)
        EXPECT_EQ(BrowserFilePresentation::icon(name), symbol) << name.toStdString();
}

TEST(BrowserPresentationRules, SizeTotalSaturates) {
    constexpr quint64 largest = std::numeric_limits<quint64>::max();
    EXPECT_EQ(totalSize({file(1, "a", 5), file(2, "b", 7)}), 12u);
    // Plain unsigned addition would wrap: largest - 1 plus 7 gives 5. The third file checks that
    // the total stays at the limit once it is reached.
    EXPECT_EQ(totalSize({file(1, "a", largest - 1), file(2, "b", 7), file(3, "c", 1)}), largest);
}

// Covers the defaults of an empty store, loading of texts already stored, and writing through the
// setter.
TEST(BrowserPreferences, StoredTextsReadAsTheyAreAndParseExactly) {
    const auto store = SettingsStore::inMemory();
    {
        BrowserPreferences fresh(store);
        EXPECT_EQ(fresh.options(), BrowserPresentationOptions{});
        EXPECT_FALSE(store->contains("browser.sortField")) << "loading writes nothing";
    }
    store->setValue("browser.sortField", QStringLiteral("Name"));
    store->setValue("browser.mediaFilter", QStringLiteral("videos"));
    store->setValue("browser.sortDirection", QStringLiteral("descending"));
    // Built after the values are stored, so it has to pick them up while loading. The text Name is
    // handed back unchanged as the raw value, while the options fall back to a usable sort field.
    BrowserPreferences preferences(store);
    EXPECT_EQ(preferences.sortFieldRaw(), "Name");
    EXPECT_EQ(preferences.options(),
              (BrowserPresentationOptions{BrowserMediaFilter::videos, BrowserSortField::name,
                                          BrowserSortDirection::descending}));
    EXPECT_EQ(store->value("browser.sortField").toString(), "Name") << "an unknown text stays stored";

    // Setting the raw text updates both the store and the parsed options at once, with no reload.
    preferences.setSortFieldRaw(QStringLiteral("size"));
    EXPECT_EQ(store->value("browser.sortField").toString(), "size");
    EXPECT_EQ(preferences.options().sortField, BrowserSortField::size);
}

} // namespace
} // namespace kestrune
