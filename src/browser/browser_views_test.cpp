// The derivations of the browser views: texts, enabling and layout rules, as tables.
#include "base/date_text.h"
#include "browser/browser_file_area_view.h"
#include "browser/browser_grid_tile.h"
#include "browser/browser_view.h"
#include "browser/empty_folder_view.h"
#include "browser/file_list_view.h"
#include "browser/file_row.h"
#include "ui/theme_palette.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QTreeView>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

using Action = BrowserContextMenuEntry::Action;

// Builds an object in storage 1 with every date left unset, so a test that needs a date sets one
// on the result. Only the association format marks a folder; a size passed along with a folder is
// kept, which lets tests show that it is ignored.
MTPObject object(quint32 id, const QString& name, bool folder = false, quint64 size = 0) {
    MTPObject made;
    made.id = id;
    made.storageID = 1;
    made.name = name;
    made.size = size;
    made.format = folder ? MTPObjectFormat::association : 0x3000;
    return made;
}

// Units step by 1000, and each larger unit shows more decimals: none for bytes and kB, one for MB,
// two from GB on. The values sit near rounding edges: 999'499 is 999.499 kB and rounds down to
// 999, while 1'750'000 is 1.75 MB and becomes 1.8. The C locale keeps the decimal point the same
// on any machine.
TEST(BrowserByteCount, DecimalUnitsWithTheirPrecision) {
    const QLocale c = QLocale::c();
    const struct {
        quint64 bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {999, "999 bytes"},
        {1000, "1 kB"},
        {999'499, "999 kB"},
        {1'500'000, "1.5 MB"},
        {1'750'000, "1.8 MB"},
        {1'000'000'000, "1.00 GB"},
        {64'000'000'000, "64.00 GB"},
        {std::numeric_limits<quint64>::max(), "9.22 EB"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(BrowserByteCount::text(row.bytes, c), QString::fromUtf8(row.text)) << row.bytes;
    // A count beyond the signed range shows as the largest signed count.
    EXPECT_EQ(BrowserByteCount::text(std::numeric_limits<quint64>::max(), c),
              BrowserByteCount::text(quint64(std::numeric_limits<qint64>::max()), c));
}

// The folder carries 4096 bytes and must still show a dash. The text file's 1500 bytes round up to
// 2 kB. The picture has both a date in its name and a modification time of 2025, so it shows which
// of the two is preferred.
TEST(FileRowPresentation, SizeDateAndSymbolOfFoldersAndFiles) {
    const QLocale c = QLocale::c();
    MTPObject folder = object(1, "Saves", true, 4096);
    MTPObject undated = object(2, "notes.txt", false, 1500);
    MTPObject capture = object(3, "20240102030405.jpg", false, 10);
    capture.modifiedAt = QDateTime(QDate(2025, 6, 1), QTime(12, 0), QTimeZone::utc());
    EXPECT_EQ(FileRowPresentation::sizeText(folder, c), QStringLiteral("\u2014"));
    EXPECT_EQ(FileRowPresentation::sizeText(undated, c), QStringLiteral("2 kB"));
    EXPECT_EQ(FileRowPresentation::dateText(undated), QString()) << "an empty cell, not a dash";
    EXPECT_EQ(FileRowPresentation::displayDate(capture), BrowserPresentationRules::filenameDate(capture.name))
        << "the capture time wins over a later mtime";
    // The cell has to format the date chosen by displayDate, not the raw modification time, so the
    // expectation goes through the same two functions.
    EXPECT_EQ(FileRowPresentation::dateText(capture),
              DateText::string(FileRowPresentation::displayDate(capture)));
    EXPECT_EQ(FileRowPresentation::symbol(folder), QStringLiteral("folder.fill"));
    EXPECT_EQ(FileRowPresentation::symbol(undated), BrowserFilePresentation::icon(undated.name));
    // The first flag adds the game title between name and size, the second adds the date at the
    // end; name and size are there in both cases.
    EXPECT_EQ(FileRowPresentation::headerTitles(true, false), (QStringList{"NAME", "GAME TITLE", "SIZE"}));
    EXPECT_EQ(FileRowPresentation::headerTitles(false, true), (QStringList{"NAME", "SIZE", "DATE"}));
}

// Each title ends where its column's values end, also once a scroll bar narrows the rows.
TEST(FileListHeader, TitlesLineUpWithTheValuesBelowWithAndWithoutAScrollBar) {
    // Three rows fit into the 400 pixels of height given below and sixty do not, which yields one
    // run without a scroll bar and one with it.
    for (const int count : {3, 60}) {
        SCOPED_TRACE(count);
        FileListView list({});
        QList<MTPObject> objects;
        for (int index = 0; index < count; ++index) {
            MTPObject made =
                object(quint32(index + 1), QStringLiteral("file-%1.txt").arg(index), false, 1200);
            made.modifiedAt = QDateTime(QDate(2025, 6, 1), QTime(12, 0), QTimeZone::utc());
            objects.append(made);
        }
        // A single section without a title gives plain rows with no header between them, so row 0
        // of the model is a file whose rectangle can stand for the value columns. The callback
        // gives each object a game title, which fills that column too.
        list.setContent({BrowserObjectSection{QStringLiteral("all"), std::nullopt, objects}}, false, true,
                        true,
                        [](const MTPObject&) { return std::optional<QString>(QStringLiteral("A game")); });
        list.resize(1000, 400);
        list.show();
        // Showing and resizing only queue part of the layout work. Until those events are handled,
        // the scroll bar's visibility and the rectangles read below may still be those of an
        // unlaid widget.
        QCoreApplication::processEvents();
        // Guards the premise of the two runs: if the bar did not appear for sixty rows, or
        // appeared for three, both runs would measure the same situation.
        ASSERT_EQ(list.tree()->verticalScrollBar()->isVisible(), count > 3);

        const QWidget* header = list.findChild<QWidget*>(QStringLiteral("columnHeader"));
        ASSERT_TRUE(header);
        const QWidget* rows = list.tree()->viewport();
        // Titles and values are derived by the same function from two different rectangles, the
        // header's and the first row's. What is really compared is therefore whether both
        // rectangles span the same horizontal range once the scroll bar has taken its share.
        const FileRowPresentation::Columns titles =
            FileRowPresentation::columns(list.columnHeaderRect(), true, true);
        const FileRowPresentation::Columns values = FileRowPresentation::columns(
            list.tree()->visualRect(list.tree()->model()->index(0, 0)), true, true);
        // The header and the tree's viewport each have their own coordinates, so both sides are
        // mapped into the list before comparing. mapTo needs the list to be an ancestor of the
        // widget it maps from.
        const auto x = [&](const QWidget* from, QPoint point) { return from->mapTo(&list, point).x(); };
        // Name and game title are compared by their left edges, size and date by their right
        // edges, since those are the edges the texts of each column line up on.
        EXPECT_EQ(x(header, titles.name.topLeft()), x(rows, values.name.topLeft()));
        EXPECT_EQ(x(header, titles.gameTitle.topLeft()), x(rows, values.gameTitle.topLeft()));
        EXPECT_EQ(x(header, titles.size.topRight()), x(rows, values.size.topRight()));
        EXPECT_EQ(x(header, titles.date.topRight()), x(rows, values.date.topRight()));
    }
}

// With date headers the list places its rows itself rather than let the tree add up the heights
// above each one; the tree still draws them. Both must agree: each row's rectangle, the row under
// each point (on the edges between rows, beside the column, past the last row) and where each scroll
// to a row ends, at the top, in the middle and at the end of the list, with headers between runs of
// files of different lengths.
TEST(FileListGeometry, RowsStandWhereTheTreeDrawsThem) {
    FileListView list({});
    // The list starts with three folders under a header of their own, with ids 1 to 3, followed by
    // the dated runs of files.
    QList<BrowserObjectSection> sections{{QStringLiteral("folders"), QStringLiteral("Folders"), {}}};
    for (quint32 id = 1; id <= 3; ++id)
        sections[0].objects.append(object(id, QStringLiteral("folder %1").arg(id), true));
    // The run lengths cycle through 1, 2, 3, 4, 5, so the distance between headers keeps changing,
    // and an error in adding up heights cannot hide behind a regular pattern. Twelve days make 33
    // files.
    for (int day = 0; day < 12; ++day) {
        BrowserObjectSection section{
            QStringLiteral("date-%1").arg(day), QStringLiteral("Day %1").arg(day), {}};
        for (int index = 0; index < 1 + day % 5; ++index) {
            // Ids stay unique because a run has at most five files: day 0 starts at 100, day 1 at
            // 200, and day 11 holds 1200 and 1201, all clear of the folders' 1 to 3.
            const quint32 id = quint32(100 * (day + 1) + index);
            section.objects.append(object(id, QStringLiteral("file %1").arg(id)));
        }
        sections.append(section);
    }
    list.setContent(sections, true, false, true, {});
    list.resize(700, 300);
    list.show();
    QCoreApplication::processEvents();
    QTreeView* tree = list.tree();
    QAbstractItemModel* rows = tree->model();
    QScrollBar* bar = tree->verticalScrollBar();
    // Without a scroll range the positions below would all collapse to 0, and the comparisons
    // would say nothing about a scrolled list.
    ASSERT_GT(bar->maximum(), 0);
    for (const int scrolled : {0, 37, bar->maximum() / 2, bar->maximum()}) {
        SCOPED_TRACE(scrolled);
        bar->setValue(scrolled);
        // The qualified call QTreeView::visualRect bypasses virtual dispatch and returns Qt's own
        // answer, while the plain call reaches the override of the list's tree. Qt's result is the
        // reference here, as it is for indexAt and scrollTo below.
        for (int row = 0; row < rows->rowCount(); ++row)
            EXPECT_EQ(tree->visualRect(rows->index(row, 0)), tree->QTreeView::visualRect(rows->index(row, 0)))
                << "row " << row;
        const int width = tree->viewport()->width();
        // Goes down pixel by pixel, so both sides of each edge between visible rows are hit, and
        // two pixels beyond the viewport at either end. The x values cover the left edge, the
        // middle, the last column of pixels and points just outside on both sides.
        for (int y = -2; y < tree->viewport()->height() + 2; ++y)
            for (const int x : {-1, 0, width / 2, width - 1, width + 4})
                EXPECT_EQ(tree->indexAt(QPoint(x, y)), tree->QTreeView::indexAt(QPoint(x, y)))
                    << "at " << x << ", " << y;
    }
    // A scroll bar bounds any value it is given to its range, so asking for 10000 more than the
    // end leaves it at the end. The lowest pixel of the viewport must then still give the same
    // index by both ways.
    bar->setValue(bar->maximum());
    const int past = bar->value();
    bar->setValue(past + 10000);
    EXPECT_EQ(tree->indexAt(QPoint(1, tree->viewport()->height() - 1)),
              tree->QTreeView::indexAt(QPoint(1, tree->viewport()->height() - 1)));
    // Tries each row with each hint from three starting positions, because a scroll can depend on
    // where it begins: EnsureVisible leaves the bar alone when the row is already in view.
    for (const int start : {0, bar->maximum() / 2, bar->maximum()})
        for (int row = 0; row < rows->rowCount(); ++row)
            for (const auto hint :
                 {QAbstractItemView::EnsureVisible, QAbstractItemView::PositionAtTop,
                  QAbstractItemView::PositionAtBottom, QAbstractItemView::PositionAtCenter}) {
                bar->setValue(start);
                tree->QTreeView::scrollTo(rows->index(row, 0), hint);
                const int expected = bar->value();
                // The reference scroll has moved the bar, so it goes back to the same start before
                // the override runs; otherwise the second scroll would begin at the first one's
                // result.
                bar->setValue(start);
                tree->scrollTo(rows->index(row, 0), hint);
                EXPECT_EQ(bar->value(), expected)
                    << "row " << row << " from " << start << " by hint " << hint;
            }
}

TEST(BrowserGridTilePresentation, SymbolSizeDetailsAndAccessibility) {
    // The symbol takes a quarter of the thumbnail size but no less than 24: 132 gives 33 and 192
    // gives 48, while 92 would give 23 and is raised to 24. The first pair is spelled out so that
    // the type of the list can be deduced.
    for (const auto& [size, symbol] : {std::pair{92.0, 24}, {112.0, 28}, {132.0, 33}, {192.0, 48}})
        EXPECT_EQ(BrowserGridTilePresentation::placeholderSymbolSize(size), symbol) << size;
    const QLocale c = QLocale::c();
    // A folder has the single line "Folder" and neither size nor date; a file with a modification
    // time has its size first and the date below.
    EXPECT_EQ(BrowserGridTilePresentation::detailLines(object(1, "Saves", true), c), QStringList{"Folder"});
    MTPObject dated = object(2, "clip.mp4", false, 2'000'000);
    dated.modifiedAt = QDateTime(QDate(2025, 6, 1), QTime(12, 0), QTimeZone::utc());
    EXPECT_EQ(BrowserGridTilePresentation::detailLines(dated, c),
              (QStringList{"2.0 MB", DateText::string(dated.modifiedAt)}));
    EXPECT_EQ(BrowserGridTilePresentation::accessibleName(dated, std::nullopt), QStringLiteral("clip.mp4"));
    EXPECT_EQ(BrowserGridTilePresentation::accessibleName(dated, QStringLiteral("Zelda")),
              QStringLiteral("clip.mp4, Zelda"));
    // An unselected tile has an empty value rather than a text such as "Not selected".
    EXPECT_EQ(BrowserGridTilePresentation::accessibleValue(true), QStringLiteral("Selected"));
    EXPECT_EQ(BrowserGridTilePresentation::accessibleValue(false), QString());
}

// Where a line breaks depends on the font metrics of the machine, so the test measures the lines
// it gets instead of expecting fixed texts. The names cover one long run without spaces, one with
// words to break at, and one of 25 equal letters.
TEST(BrowserGridTilePresentation, ANameRunsOnToASecondLineWithOrWithoutSpaces) {
    const QFont font = interfaceFont(10, QFont::Medium);
    const int width = 118;
    struct Row {
        const char* what;
        QString name;
    };
    const std::vector<Row> rows = {
        {"clip", QStringLiteral("2024061512345600-57B4628D2267231D57E0FC1078C0596D.mp4")},
        {"words", QStringLiteral("The Legend of Zelda Tears of the Kingdom save.bin")},
        {"two lines whole", QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaa")},
    };
    for (const Row& row : rows) {
        const QStringList lines = BrowserGridTilePresentation::nameLines(row.name, font, width);
        // Has to be an assertion that ends the test, since lines[0] is read further down.
        ASSERT_EQ(lines.size(), 2) << row.what;
        const QFontMetrics metrics(font);
        for (const QString& line : lines) {
            EXPECT_FALSE(line.isEmpty()) << row.what;
            EXPECT_LE(metrics.horizontalAdvance(line), width) << row.what << ": " << line.toStdString();
        }
        // The first line must be an unchanged beginning of the name. The second is only required
        // to be filled and to fit the width.
        EXPECT_TRUE(row.name.startsWith(lines[0])) << row.what;
    }
    // A name that fits on one line yields just that line, with no empty second one.
    EXPECT_EQ(BrowserGridTilePresentation::nameLines(QStringLiteral("a.mp4"), font, width),
              QStringList{QStringLiteral("a.mp4")});
}

// With gaps of 16, the count is the largest n for which n × thumbnail + (n − 1) × 16 fits, and at
// least 1. The columns then share the rest, rounded down: (1000 − 80) / 6 gives 153. The share is
// capped at thumbnail + 36: four columns of 192 would get 238 and stay at 228. At 400 two columns
// of 192 fit exactly; one pixel less leaves a single column.
TEST(BrowserGridColumns, AsManyAsFitBetweenTheSizeAndThirtySixMore) {
    const struct {
        int width, thumbnail, count, columnWidth;
    } cases[] = {
        {1000, 132, 6, 153}, // 6 × 132 + 5 × 16 = 872 fits, 7 would not
        {100, 132, 1, 132},  // narrower than one column: one column at its minimum
        {92, 92, 1, 92},     {1000, 92, 9, 96}, {1000, 192, 4, 228}, {400, 192, 2, 192}, {399, 192, 1, 228},
    };
    for (const auto& row : cases) {
        const BrowserGridColumns fit = BrowserGridColumns::fit(row.width, row.thumbnail);
        EXPECT_EQ(fit.count, row.count) << row.width << " " << row.thumbnail;
        EXPECT_EQ(fit.width, row.columnWidth) << row.width << " " << row.thumbnail;
        // The lower bound holds even when the area is narrower than one column, so a column may be
        // wider than the area: 132 in a width of 100.
        EXPECT_GE(fit.width, row.thumbnail);
        EXPECT_LE(fit.width, row.thumbnail + 36);
    }
}

// Symbol and title stay the same for a read-only folder; only the hint changes, and the last text,
// the action, is empty when there is nothing to offer.
TEST(EmptyFolderTexts, UploadOfferedOnlyWhileWritable) {
    EXPECT_EQ(EmptyFolderTexts::empty(true),
              (EmptyFolderTexts{"folder", "This folder is empty", "Drag files here from your file manager",
                                "Choose Files\u2026"}));
    EXPECT_EQ(EmptyFolderTexts::empty(false),
              (EmptyFolderTexts{"folder", "This folder is empty", "There are no items in this section",
                                QString()}));
    EXPECT_EQ(
        EmptyFolderTexts::filtered(),
        (EmptyFolderTexts{"line.3.horizontal.decrease.circle", "No matching items",
                          "This folder has items, but the current filter hides them.", "Clear Filter"}));
}

// The phase decides first: a failure blanks the area even with an object visible, and loading
// keeps the chosen view although it has no rows yet. Only when idle does an empty view count as a
// finding, and then the objects in the state tell a truly empty folder from one whose objects are
// all filtered out.
TEST(BrowserFileAreaContent, FollowsThePhaseAndWhatIsVisible) {
    using Content = BrowserFileAreaContent;
    BrowserState withObjects;
    withObjects.objects = {object(1, "clip.mp4")};
    const struct {
        BrowserLoadPhase phase;
        bool hasObjects;
        qsizetype visible;
        BrowserViewMode mode;
        Content content;
    } cases[] = {
        {BrowserLoadPhase::failed("gone"), true, 1, BrowserViewMode::list, Content::blank},
        {BrowserLoadPhase::loading(), false, 0, BrowserViewMode::list, Content::list},
        {BrowserLoadPhase::loading(), false, 0, BrowserViewMode::grid, Content::grid},
        {BrowserLoadPhase::idle(), true, 1, BrowserViewMode::grid, Content::grid},
        {BrowserLoadPhase::idle(), false, 0, BrowserViewMode::list, Content::emptyFolder},
        {BrowserLoadPhase::idle(), true, 0, BrowserViewMode::list, Content::filteredEmptyFolder},
    };
    for (const auto& row : cases) {
        // The visible count is passed beside the state, not derived from it, which is how a state
        // with one object and a count of 0 can stand for a filter that hides it.
        BrowserState state = row.hasObjects ? withObjects : BrowserState{};
        state.phase = row.phase;
        EXPECT_EQ(fileAreaContent(state, row.visible, row.mode), row.content) << int(row.content);
    }
    EXPECT_EQ(BrowserDisplaySettings::parseViewMode("grid"), BrowserViewMode::grid);
    // A text that is not recognized falls back to the list view, as the empty text does.
    EXPECT_EQ(BrowserDisplaySettings::parseViewMode("Grid"), BrowserViewMode::list) << "exact match only";
    EXPECT_EQ(BrowserDisplaySettings::parseViewMode(""), BrowserViewMode::list);
}

// Flattens the entries to comparable tuples and drops the dividers, so positions in the result
// count real entries only and differ from those in the original list.
QList<std::tuple<Action, QString, bool>> described(const QList<BrowserContextMenuEntry>& entries) {
    QList<std::tuple<Action, QString, bool>> out;
    for (const BrowserContextMenuEntry& entry : entries)
        if (entry.action != Action::divider)
            out.append({entry.action, entry.text, entry.enabled});
    return out;
}

TEST(BrowserContextMenu, EntriesAndTheirEnabling) {
    const MTPObject folder = object(1, "Saves", true);
    const MTPObject file = object(2, "a.jpg");
    // Contains the file's own id 2, so the file belongs to a selection of two; that is what turns
    // the label into "Download Selected".
    const QSet<quint32> two{2, 3};
    using Row = std::tuple<Action, QString, bool>;

    EXPECT_EQ(described(contextMenuEntries(folder, {}, true, false)),
              (QList<Row>{{Action::open, "Open", true},
                          {Action::download, "Download\u2026", false},
                          {Action::rename, "Rename\u2026", false},
                          {Action::remove, "Delete", false}}))
        << "demo mode: open stays enabled, download does not";
    EXPECT_EQ(described(contextMenuEntries(file, two, false, true)),
              (QList<Row>{{Action::quickLook, "Quick Look", true},
                          {Action::download, "Download Selected\u2026", true},
                          {Action::rename, "Rename\u2026", true},
                          {Action::remove, "Delete", true}}));
    // Position 1 is the download entry, as Quick Look comes first for a file. The label depends on
    // two conditions: the object must be part of the selection, and the selection must hold more
    // than one. Here {3, 4} fails the first, and {2} below fails the second.
    EXPECT_EQ(std::get<1>(described(contextMenuEntries(file, {3, 4}, false, true))[1]), "Download\u2026")
        << "an unselected object downloads alone";
    EXPECT_EQ(std::get<1>(described(contextMenuEntries(file, {2}, false, true))[1]), "Download\u2026")
        << "one selected object is no multiple selection";
    // Without a preview to show, a file offers no Quick Look; a folder's entries are the same.
    EXPECT_EQ(described(contextMenuEntries(file, {}, false, true, false)),
              (QList<Row>{{Action::download, "Download…", true},
                          {Action::rename, "Rename…", true},
                          {Action::remove, "Delete", true}}));
    EXPECT_EQ(described(contextMenuEntries(folder, {}, false, true, false)),
              described(contextMenuEntries(folder, {}, false, true, true)));
    // Uses the raw list, because described() would drop the divider. It stands at position 2,
    // after Quick Look and Download and before the entries that change the file.
    const QList<BrowserContextMenuEntry> entries = contextMenuEntries(file, {}, false, true);
    EXPECT_EQ(entries[2].action, Action::divider);
    EXPECT_TRUE(entries.last().destructive);
}

TEST(BrowserGameTitle, OnlyFoldersUnderAtmosphereContents) {
    // Both ids are equal apart from case, and the folder looked up is spelled exactly like the
    // second. Expecting "Zelda" shows that the order of the list decides, not the closer spelling.
    const QList<BrowserGameTitle> games{{"0100ABCD00000000", "Zelda"}, {"0100abcd00000000", "Second"}};
    const QStringList contents{"atmosphere", "contents"};
    EXPECT_EQ(gameTitle(object(1, "0100abcd00000000", true), contents, games), QStringLiteral("Zelda"))
        << "any case, first match";
    EXPECT_EQ(gameTitle(object(2, "0100abcd00000000", false), contents, games), std::nullopt) << "a file";
    // The parent path is compared as a whole: a folder named contents that is not inside
    // atmosphere does not count.
    EXPECT_EQ(gameTitle(object(3, "0100abcd00000000", true), {"contents"}, games), std::nullopt)
        << "elsewhere";
    EXPECT_EQ(gameTitle(object(4, "0100FFFF00000000", true), contents, games), std::nullopt) << "no match";
    EXPECT_EQ(gameTitle(object(5, "0100abcd00000000", true), contents, {}), std::nullopt) << "no snapshot";
}

TEST(BrowserScreenPresentation, StorageSubtitle) {
    const QLocale c = QLocale::c();
    MTPStorage sd;
    sd.id = 1;
    sd.description = "SD Card";
    sd.freeSpace = 1'500'000;
    sd.capacity = 64'000'000'000;
    // The copies differ from the card only in the description and, for the second, in the access
    // capability, so a different subtitle can come only from those fields or from the profile.
    MTPStorage installer = sd;
    installer.description = "5: SD Card install";
    MTPStorage readOnlyInstaller = installer;
    readOnlyInstaller.accessCapability = 1;
    const struct {
        std::optional<MTPStorage> storage;
        MTPDeviceProfile profile;
        const char* text;
    } cases[] = {
        {std::nullopt, MTPDeviceProfile::dbi, "No storage available"},
        {readOnlyInstaller, MTPDeviceProfile::dbi, "Read only"},
        {installer, MTPDeviceProfile::dbi, "DBI will process uploaded packages on the console"},
        {installer, MTPDeviceProfile::switchMedia, "1.5 MB free of 64.00 GB"},
        {sd, MTPDeviceProfile::dbi, "1.5 MB free of 64.00 GB"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(BrowserScreenPresentation::storageSubtitle(row.storage, row.profile, c),
                  QString::fromUtf8(row.text));
}

TEST(BrowserScreenPresentation, SelectionSummaryCountsVisibleObjectsAndFileBytes) {
    const QLocale c = QLocale::c();
    // The folder's 999'999 bytes would show if they were counted: the two pictures add up to
    // 1'750'000, shown as 1.8 MB, while with the folder it would be 2'749'999, or 2.7 MB.
    const QList<MTPObject> visible{object(1, "Saves", true, 999'999), object(2, "a.jpg", false, 1'500'000),
                                   object(3, "b.jpg", false, 250'000), object(4, "c.jpg", false, 7)};
    EXPECT_EQ(BrowserScreenPresentation::selectionSummary({}, {}, c), QStringLiteral("0 items"));
    EXPECT_EQ(BrowserScreenPresentation::selectionSummary(visible, {}, c), QStringLiteral("4 items"));
    EXPECT_EQ(BrowserScreenPresentation::selectionSummary(visible.mid(0, 1), {}, c), QStringLiteral("1 item"))
        << "one object is not counted in the plural";
    EXPECT_EQ(BrowserScreenPresentation::selectionSummary(visible, {1, 2, 3}, c),
              QStringLiteral("3 selected \u00B7 1.8 MB"));
    // A selection that is not empty keeps the "selected" wording even when none of it is visible;
    // it does not fall back to the count of items.
    EXPECT_EQ(BrowserScreenPresentation::selectionSummary(visible, {99}, c), QStringLiteral("0 selected"))
        << "hidden selected objects count for nothing";
    // Folders add no bytes: their size is not known. Folders alone tell no byte count at all.
    EXPECT_EQ(BrowserScreenPresentation::selectionSummary(visible, {1}, c), QStringLiteral("1 selected"));
    EXPECT_EQ(BrowserScreenPresentation::selectionSummary(visible, {1, 4}, c),
              QStringLiteral("2 selected \u00B7 7 bytes"));
    // Two objects of the largest size cannot be added within 64 bits, so the sum has to be bounded
    // before it is turned into text.
    const QList<MTPObject> huge{object(5, "x", false, std::numeric_limits<quint64>::max()),
                                object(6, "y", false, std::numeric_limits<quint64>::max())};
    EXPECT_EQ(BrowserScreenPresentation::selectionSummary(huge, {5, 6}, c),
              QStringLiteral("2 selected \u00B7 ") +
                  BrowserByteCount::text(std::numeric_limits<quint64>::max(), c))
        << "a sum past the range stops at the largest count";
}

TEST(BrowserScreenPresentation, IndicatorCrumbsDatesAndOverlay) {
    using namespace BrowserScreenPresentation;
    // No indicator means that nothing is filtered. The texts are matched by exact case, so
    // "Photos" counts as unknown while "photos" has an indicator.
    EXPECT_EQ(filterIndicator("all"), std::nullopt);
    EXPECT_EQ(filterIndicator("Photos"), std::nullopt) << "an unknown text is all";
    EXPECT_EQ(filterIndicator("photos"), (FilterIndicator{"photo", "Photos"}));
    EXPECT_EQ(filterIndicator("videos"), (FilterIndicator{"film", "Videos"}));

    const BrowserLocation deep{7, {{10, "a"}, {11, "b"}, {12, "c"}}};
    // The index names the last crumb to keep, so index i leaves i + 1 folders, and −1 leaves none,
    // which is the root of storage 7.
    EXPECT_EQ(breadcrumbTarget(deep, -1), (BrowserLocation{7, {}}));
    EXPECT_EQ(breadcrumbTarget(deep, 0), (BrowserLocation{7, {{10, "a"}}}));
    EXPECT_EQ(breadcrumbTarget(deep, 2), deep) << "the shown folder's crumb lists it again";

    MTPObject dated = object(1, "a.txt");
    // One object with a date to show is enough for the column. The first list has none, as neither
    // object has a modification time or a date in its name; in the second the picture's name
    // supplies one.
    EXPECT_FALSE(showsModifiedDate({dated, object(2, "Saves", true)}));
    EXPECT_TRUE(showsModifiedDate({dated, object(3, "20240102030405.jpg")}));
    dated.createdAt = QDateTime::currentDateTimeUtc();
    EXPECT_FALSE(showsModifiedDate({dated})) << "the creation date is not looked at";

    EXPECT_EQ(dropOverlay(true), (DropOverlayLook{true, "arrow.down.doc.fill", "Release files to upload"}));
    EXPECT_EQ(dropOverlay(false), (DropOverlayLook{false, "lock.fill", "Read only"}));

    MTPStorage one;
    one.id = 3;
    // The storage is looked up by the location's storage id, so an id missing from the list and a
    // missing location both give no storage, rather than the first one available.
    EXPECT_EQ(currentStorage(BrowserLocation{3, {}}, {one}), one);
    EXPECT_EQ(currentStorage(BrowserLocation{4, {}}, {one}), std::nullopt);
    EXPECT_EQ(currentStorage(std::nullopt, {one}), std::nullopt);
}

} // namespace
} // namespace kestrune
