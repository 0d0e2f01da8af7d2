/*
 * Runs the real sheet against the fixture's search object and checks what its widgets show and
 * what keys and clicks set off. A query, scope or hit list put into the search object shows up in
 * the sheet, and input to the sheet comes back as changes of that object. Each test connects
 * before it builds the sheet. A search held at a gate has to be let go with open() before finish()
 * can see it settle, so cancelling is checked between the two, while the worker still waits.
 */
#include "search/device_search_sheet.h"
#include "search/testing/device_search_fixture.h"
#include "testing/no_time_limit.h"
#include "ui/button_styles.h"
#include "ui/testing/render_capture.h"
#include "ui/testing/symbol_button_contrast.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

namespace kestrune::testing {
namespace {

class DeviceSearchSheetTest : public DeviceSearchTest {};

// What the sheet shows at one moment. emptyTitle is the label's text even while the list is the
// page on top, so it is compared in the states with hits too.
struct Shown {
    bool progress;
    bool clear;
    bool searchEnabled;
    bool scopeEnabled;
    bool list;
    QString emptyTitle;
};

// The object names must match those the sheet sets, as findChild() returns null for a name it does
// not find. isVisibleTo() tells whether a widget would show if the sheet did; isVisible() is false
// for the children of a sheet that was not shown, as in the test of the states.
Shown shownBy(DeviceSearchSheet& sheet) {
    const auto* stack = sheet.findChild<QStackedWidget*>();
    // The values fill Shown in the order of its fields; five of them are bool, so a swapped pair
    // would still compile.
    return {sheet.findChild<QWidget*>(QStringLiteral("searchProgress"))->isVisibleTo(&sheet),
            sheet.findChild<QToolButton*>(QStringLiteral("clearSearch"))->isVisibleTo(&sheet),
            sheet.findChild<PrimaryButton*>(QStringLiteral("searchButton"))->isEnabled(),
            sheet.findChild<QWidget*>(QStringLiteral("scopePicker"))->isEnabled(),
            stack->currentWidget() == sheet.hitList(),
            sheet.findChild<QLabel*>(QStringLiteral("emptyTitle"))->text()};
}

// Each state the sheet can be in, light and dark.
TEST_F(DeviceSearchSheetTest, StatesFollowTheSearch) {
    ASSERT_TRUE(connect());
    DeviceSearchSheet sheet(*search);
    sheet.resize(DeviceSearchSheet::minimumSheetSize);
    // Takes the expected values in the order of Shown's fields. The state is then rendered in both
    // appearances, where the only demand is that a picture comes out.
    const auto check = [&](const char* name, bool progress, bool clear, bool searchEnabled, bool scopeEnabled,
                           bool list, const char* title) {
        SCOPED_TRACE(name);
        const Shown shown = shownBy(sheet);
        EXPECT_EQ(shown.progress, progress);
        EXPECT_EQ(shown.clear, clear);
        EXPECT_EQ(shown.searchEnabled, searchEnabled);
        EXPECT_EQ(shown.scopeEnabled, scopeEnabled);
        EXPECT_EQ(shown.list, list);
        EXPECT_EQ(shown.emptyTitle, QString::fromUtf8(title));
        for (const bool dark : {false, true})
            EXPECT_FALSE(
                render::renderInAppearance(sheet, QStringLiteral("device-search-") + name, dark).isNull());
    };
    check("empty", false, false, false, true, false, "Search every storage");
    // Two blanks are text to clear but not a query to run: the clear button shows while the search
    // button stays disabled. The title already changes, though no search has run.
    search->setSearchQuery(QStringLiteral("  "));
    check("blanks", false, true, false, true, false, "No matching items");

    searchFor(QStringLiteral("a"), DeviceSearchScope::all);
    ASSERT_FALSE(search->searchResults().isEmpty());
    check("hits", false, true, true, true, true, "No matching items");

    holdLiveSearch();
    // The search before this one left a catalogue for the scope "all", which would answer without
    // the device and never reach the gate. Another scope forces a live search.
    search->setSearchScope(DeviceSearchScope::folders);
    search->performSearch();
    ASSERT_TRUE(pumpUntil([this] { return gate.isWaiting(); }));
    // While a search runs, the progress takes the place of the clear button and the scope is
    // locked, but the search button stays enabled and the earlier hits stay listed.
    check("searching", true, false, true, false, true, "No matching items");
    gate.open();
    ASSERT_TRUE(finish(search->searchSettled()));
    // Cleared only once the held search has settled, so that the hook is not replaced under a
    // running search.
    device.intercept = {};

    searchFor(QStringLiteral("zzz"), DeviceSearchScope::all);
    check("nothing-found", false, true, true, true, false, "No matching items");
}

// The button that clears the field is only its symbol: it reads on the search bar at 3:1 or more in
// both appearances (the icon theme's symbolic grey reads at about 1.4:1 on dark).
TEST_F(DeviceSearchSheetTest, TheClearButtonReadsInBothAppearances) {
    ASSERT_TRUE(connect());
    DeviceSearchSheet sheet(*search);
    sheet.resize(DeviceSearchSheet::minimumSheetSize);
    // With an empty query the clear button is hidden, and there would be no symbol to measure.
    search->setSearchQuery(QStringLiteral("nsp"));
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QList<SymbolButtonContrast> buttons =
            symbolButtonContrasts(sheet, QStringLiteral("device-search-clear"), dark);
        // Has to stop the test on a mismatch, because first() must not be called on an empty list.
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons.first().name, QStringLiteral("Clear Search"));
        EXPECT_GE(buttons.first().contrast, 3.0);
    }
}

TEST_F(DeviceSearchSheetTest, FieldClearButtonAndEscape) {
    ASSERT_TRUE(connect());
    DeviceSearchSheet sheet(*search);
    sheet.show();
    // Focus and key events need a window that is really on screen, so the test waits for it before
    // it types.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet, testing::noTimeLimit));
    EXPECT_TRUE(sheet.field()->hasFocus());

    // Typing writes the query and starts nothing; Return starts the search.
    search->setSearchScope(DeviceSearchScope::all);
    QTest::keyClicks(sheet.field(), QStringLiteral("nsp"));
    EXPECT_EQ(search->searchQuery(), QStringLiteral("nsp"));
    EXPECT_FALSE(search->isSearching());
    QTest::keyClick(sheet.field(), Qt::Key_Return);
    ASSERT_TRUE(finish(search->searchSettled()));
    EXPECT_EQ(hitNames(search->searchResults()), (QStringList{"a.nsp", "Game.NSP"}));
    EXPECT_EQ(sheet.hitList()->model()->rowCount(), 2);

    // One click empties the query, the hits and the field together.
    sheet.findChild<QToolButton*>(QStringLiteral("clearSearch"))->click();
    EXPECT_TRUE(search->searchQuery().isEmpty());
    EXPECT_TRUE(search->searchResults().isEmpty());
    EXPECT_TRUE(sheet.field()->text().isEmpty());

    // Escape closes the sheet, and its going cancels the running search; the query stays.
    holdLiveSearch();
    // Without this the catalogue of the "nsp" search, which has the same scope, would answer
    // "games" and nothing would wait at the gate.
    store->clear();
    search->setSearchQuery(QStringLiteral("games"));
    search->performSearch();
    ASSERT_TRUE(pumpUntil([this] { return gate.isWaiting(); }));
    QTest::keyClick(&sheet, Qt::Key_Escape);
    // Checked with the gate still shut: the flag can have fallen only through the cancel, not
    // because the search came to its end.
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_FALSE(search->isSearching());
    EXPECT_EQ(search->searchQuery(), QStringLiteral("games"));
    gate.open();
    ASSERT_TRUE(finish(search->searchSettled()));
    // "games" does match a folder on the device, so an empty list shows that the late result was
    // dropped.
    EXPECT_TRUE(search->searchResults().isEmpty());
}

// A worker reading a large catalogue file holds the file for seconds; Escape still closes the sheet
// at once, and the search it cancelled publishes and stores nothing.
TEST_F(DeviceSearchSheetTest, EscapeWhileTheCatalogueFileIsReadClosesAtOnce) {
    ASSERT_TRUE(connect());
    DeviceSearchSheet sheet(*search);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet, testing::noTimeLimit));
    // Shut before Return is pressed, so that the worker stops in the catalogue read. The read is
    // tried even on a first search, when no catalogue has been stored yet.
    fileGate.shut();
    QTest::keyClicks(sheet.field(), QStringLiteral("nsp"));
    QTest::keyClick(sheet.field(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([this] { return fileGate.isWaiting(); }));

    // Waits forever if closing takes the lock the read holds.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_FALSE(search->isSearching());
    fileGate.open();
    ASSERT_TRUE(finish(search->searchSettled()));
    EXPECT_TRUE(search->searchResults().isEmpty());
    // No earlier search ran in this test, so a file here could only come from the cancelled one.
    EXPECT_FALSE(QFile::exists(catalogPath()));
}

TEST_F(DeviceSearchSheetTest, ClickingAHitRevealsIt) {
    ASSERT_TRUE(connect());
    searchFor(QStringLiteral("a.nsp"));
    // Set by hand, since the test shows the sheet itself; otherwise the check that the reveal
    // resets it would prove nothing.
    search->setSearchPresented(true);
    DeviceSearchSheet sheet(*search);
    sheet.resize(DeviceSearchSheet::minimumSheetSize);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet, testing::noTimeLimit));
    const QRect first = sheet.hitList()->visualRect(sheet.hitList()->model()->index(0, 0));
    EXPECT_GE(first.height(), DeviceSearchSheet::minimumRowHeight);
    // visualRect() gives viewport coordinates, and an item view takes its mouse events there, so
    // the click goes to the viewport and not to the list.
    QTest::mouseClick(sheet.hitList()->viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_FALSE(search->isSearchPresented());
    ASSERT_EQ(files.calls.size(), 1);
    EXPECT_EQ(browser->state().origin, BrowserState::Origin::liveSearch);
}

// A hit the list shows only in part at its bottom: a click, and each click of a double click,
// reveals that hit and leaves the list where it is.
TEST_F(DeviceSearchSheetTest, APartlyShownHitIsRevealedWhereItIsClicked) {
    ASSERT_TRUE(connect());
    QList<DeviceSearchResult> hits;
    // Eighty rows of at least 48 pixels need 3840, far more than the sheet's 520, so the list has
    // to scroll. Each hit has a folder of its own, which lets the opened path tell which row was
    // hit.
    for (int index = 0; index < 80; ++index) {
        DeviceSearchResult hit;
        hit.storageID = 0x10001;
        hit.storageName = QStringLiteral("SD Card");
        hit.path = {RemotePathComponent{quint32(100 + index), QStringLiteral("Folder %1").arg(index)}};
        hit.object = testFile(quint32(1000 + index), QStringLiteral("game %1.nsp").arg(index), 10,
                              quint32(100 + index));
        hits.append(hit);
    }
    search->setSearchQuery(QStringLiteral("game"));
    search->setSearchResults(hits);
    search->setSearchPresented(true);
    DeviceSearchSheet sheet(*search);
    sheet.resize(DeviceSearchSheet::minimumSheetSize);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet, testing::noTimeLimit));
    QListView* list = sheet.hitList();
    QScrollBar* bar = list->verticalScrollBar();
    const int height = list->viewport()->height();
    const QModelIndex target = list->model()->index(30, 0);
    const QRect row = list->visualRect(target);
    // Scrolls until the viewport's lower edge cuts the row in half. With rows of 48, a viewport of
    // 400 and the bar at 0, row 30 spans 1440 to 1487; the bar moves to 1487 - 400 - 24 = 1063,
    // and the row then spans 377 to 424.
    bar->setValue(bar->value() + row.bottom() - height - row.height() / 2);
    QCoreApplication::processEvents();
    const QRect partly = list->visualRect(target);
    ASSERT_LT(partly.top(), height);
    ASSERT_GT(partly.bottom(), height);
    // Halfway between the row's top and the viewport's edge, so inside the visible part: (377 +
    // 400) / 2 = 388 in the example above. The row's own centre could lie at or beyond the edge.
    const QPoint point(partly.center().x(), (partly.top() + height) / 2);
    const int before = bar->value();

    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, point);
    // Nor does the list scroll to the pressed hit later on, as an item view does once the
    // double-click interval is over.
    EXPECT_FALSE(list->hasAutoScroll());
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, point);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), before);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, point);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, point);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), before);
    // The number of calls is left open, but without at least one the loop below would pass
    // unchecked. Had the list moved between clicks, another folder would turn up here.
    ASSERT_FALSE(files.calls.empty());
    for (const auto& call : files.calls)
        EXPECT_EQ(call->location.pathNames(), QStringList{QStringLiteral("Folder 30")});
}

} // namespace
} // namespace kestrune::testing
