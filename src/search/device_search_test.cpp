/*
 * Exercises the search feature without its sheet: when the stored catalogue may answer, when the
 * device must be read, and which results are thrown away. A search started through searchFor() has
 * settled when the call returns; tests that step in halfway call performSearch() themselves and
 * hold the worker at the gate. The device's command log and each hit's isCached tell where an
 * answer came from. Clock, catalogue store and device belong to the fixture, so clearCommands()
 * has to come right before the search whose traffic is counted.
 */
#include "search/testing/device_search_fixture.h"

#include <QFile>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

// A file that cannot be opened gives the same empty array as an empty file, so a caller that
// compares contents must first check that there are some.
QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(DeviceSearchTest, ARepeatedSearchIsAnsweredFromTheCatalogue) {
    ASSERT_TRUE(connect());
    searchFor(QStringLiteral("nsp"));
    EXPECT_EQ(hitNames(search->searchResults()), (QStringList{"a.nsp", "Game.NSP"}));
    EXPECT_FALSE(search->searchResults()[0].isCached);
    EXPECT_FALSE(search->isSearching());
    const QByteArray stored = contentsOf(catalogPath());
    ASSERT_FALSE(stored.isEmpty());

    // Any query, same scope, no change, younger than 300 s: no device traffic, the date stays.
    device.clearCommands();
    // One second short of the limit. The clock then stands still, so both of the next searches
    // fall at an age of 299 s.
    now = now.addSecs(299);
    searchFor(QStringLiteral("sav"));
    EXPECT_EQ(hitNames(search->searchResults()), (QStringList{"Saves"}));
    EXPECT_TRUE(search->searchResults()[0].isCached);
    // The location names the storage and the folders above the hit, not the hit itself.
    EXPECT_EQ(search->searchResults()[0].location(), QStringLiteral("SD Card / Games"));
    searchFor(QStringLiteral("nothing here"));
    EXPECT_TRUE(search->searchResults().isEmpty());
    EXPECT_TRUE(device.commands().isEmpty());
    // Identical bytes mean that answering from the catalogue does not renew its date, so repeated
    // searches cannot stretch its life past the limit.
    EXPECT_EQ(contentsOf(catalogPath()), stored);

    // Another scope searches the device again.
    searchFor(QStringLiteral("sav"), DeviceSearchScope::folders);
    EXPECT_FALSE(device.commands().isEmpty());
    EXPECT_FALSE(search->searchResults()[0].isCached);
}

// A change the session makes within the reuse window: the next search goes to the device, which
// is asked again only for the changed object, and the search after it answers from the new
// catalogue.
TEST_F(DeviceSearchTest, ARepeatQueryAfterAChangeOnTheDeviceSearchesItAgain) {
    device.manufacturer = QStringLiteral("DBI");
    ASSERT_TRUE(connect());
    searchFor(QStringLiteral("nsp"));
    EXPECT_EQ(hitNames(search->searchResults()), (QStringList{"a.nsp", "Game.NSP"}));

    // Ten seconds is well inside the reuse window, so it is the rename and not the age that sends
    // the next search to the device.
    now = now.addSecs(10);
    session()->rename(2, QStringLiteral("a.xci"));
    // After the rename, so that its own commands are not counted.
    device.clearCommands();
    searchFor(QStringLiteral("nsp"));
    EXPECT_EQ(hitNames(search->searchResults()), (QStringList{"Game.NSP"}));
    EXPECT_FALSE(search->searchResults()[0].isCached);
    // The listings are all asked for again, but details are fetched for the renamed object alone;
    // those of the others are reused.
    EXPECT_EQ(device.count(MTPOperation::getObjectInfo), 1);
    EXPECT_EQ(device.count(MTPOperation::getObjectHandles), 3);

    now = now.addSecs(10);
    device.clearCommands();
    // Finds the new name, regardless of case, with no device traffic: the search before stored a
    // catalogue that includes the rename, although its own query did not match it.
    searchFor(QStringLiteral("XCI"));
    EXPECT_EQ(hitNames(search->searchResults()), (QStringList{"a.xci"}));
    EXPECT_TRUE(search->searchResults()[0].isCached);
    EXPECT_TRUE(device.commands().isEmpty());
}

TEST_F(DeviceSearchTest, ABlankQueryOnlyEmptiesTheHitsAndStopsTheRunningSearch) {
    ASSERT_TRUE(connect());
    searchFor(QStringLiteral("nsp"));
    holdLiveSearch();
    // Drops the catalogue of the first search, so that this one has to read the device and stops
    // at the gate.
    store->clear();
    search->setSearchQuery(QStringLiteral("a"));
    search->performSearch();
    ASSERT_TRUE(pumpUntil([this] { return gate.isWaiting(); }));

    search->setSearchQuery(QStringLiteral(" \n\t "));
    EXPECT_FALSE(search->canPerformSearch());
    // Taken after the edit, so the single step counted below belongs to performSearch() alone.
    const quint64 before = store->revision();
    search->performSearch();
    EXPECT_EQ(store->revision(), before + 1);
    EXPECT_TRUE(search->searchResults().isEmpty());
    EXPECT_FALSE(search->isSearching());
    gate.open();
    ASSERT_TRUE(finish(search->searchSettled()));
    EXPECT_TRUE(search->searchResults().isEmpty());
    // The store was emptied above, so a file here would have been written by the stopped search.
    EXPECT_FALSE(QFile::exists(catalogPath()));
}

// The first search is still held at the gate when the second starts. Once both may go on, only the
// second may publish hits, store its catalogue and clear the flag.
TEST_F(DeviceSearchTest, ASecondSearchSupersedesTheFirst) {
    ASSERT_TRUE(connect());
    holdLiveSearch();
    search->setSearchScope(DeviceSearchScope::all);
    search->setSearchQuery(QStringLiteral("nsp"));
    search->performSearch();
    ASSERT_TRUE(pumpUntil([this] { return gate.isWaiting(); }));
    search->setSearchQuery(QStringLiteral("games"));
    search->performSearch();
    gate.open();
    ASSERT_TRUE(finish(search->searchSettled()));
    EXPECT_EQ(hitNames(search->searchResults()), (QStringList{"Games"}));
    EXPECT_FALSE(search->isSearching());
    // The catalogue is the second search's: it answers another query without the device.
    device.clearCommands();
    searchFor(QStringLiteral("nsp"));
    EXPECT_TRUE(device.commands().isEmpty());
    EXPECT_EQ(hitNames(search->searchResults()), (QStringList{"a.nsp", "Game.NSP"}));
}

// Ends that publish nothing still clear the searching flag when no newer search took it over.
TEST_F(DeviceSearchTest, QuietEndsClearTheSearchingFlag) {
    // One way for a running search to end without hits. duringSearch is carried out while the
    // worker waits at the gate; catalogueRemains says whether a catalogue file is expected
    // afterwards.
    struct Case {
        const char* what;
        std::function<void(DeviceSearchTest&)> duringSearch;
        bool catalogueRemains;
    };
    // The lost connection has to stay last: connect() is called once, before the loop, and each
    // round begins with a search that needs the session.
    const Case cases[] = {
        {"the catalogue is cleared (Rebuild Search Index)", [](DeviceSearchTest& t) { t.store->clear(); },
         false},
        {"the query is edited",
         [](DeviceSearchTest& t) { t.search->setSearchQuery(QStringLiteral("other")); }, true},
        {"the connection is lost",
         [](DeviceSearchTest& t) {
             t.model->invalidateConnectionFeatures(t.controller->snapshot().token->rawValue, true);
         },
         false},
    };
    ASSERT_TRUE(connect());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives every round the same start: hits on show and a catalogue on disk, even when the
        // round before removed it.
        searchFor(QStringLiteral("saves"), DeviceSearchScope::folders);
        const QList<DeviceSearchResult> before = search->searchResults();
        ASSERT_TRUE(QFile::exists(catalogPath()));

        holdLiveSearch();
        search->setSearchQuery(QStringLiteral("nsp"));
        // The catalogue just stored is for folders only, so the wider scope makes the search go to
        // the device.
        search->setSearchScope(DeviceSearchScope::all);
        search->performSearch();
        ASSERT_TRUE(pumpUntil([this] { return gate.isWaiting(); }));
        EXPECT_TRUE(search->isSearching());
        c.duringSearch(*this);
        gate.open();
        ASSERT_TRUE(finish(search->searchSettled()));
        device.intercept = {};
        EXPECT_FALSE(search->isSearching());
        // A quiet end leaves the earlier hits as they were; it does not empty the list.
        EXPECT_EQ(search->searchResults(), before);
        EXPECT_EQ(QFile::exists(catalogPath()), c.catalogueRemains);
    }
}

// connect() is left out on purpose. The search must still settle, or finish() would not succeed.
TEST_F(DeviceSearchTest, NoSessionEndsAtOnceWithoutTheFlag) {
    search->setSearchQuery(QStringLiteral("nsp"));
    search->performSearch();
    ASSERT_TRUE(finish(search->searchSettled()));
    EXPECT_FALSE(search->isSearching());
    EXPECT_TRUE(search->searchResults().isEmpty());
}

TEST_F(DeviceSearchTest, AChangeWhileTheCatalogueIsReadSendsTheSearchToTheDevice) {
    ASSERT_TRUE(connect());
    searchFor(QStringLiteral("nsp"));
    // The change arrives after the search has begun, so a check made only at its start would miss
    // it and the outdated catalogue would answer.
    beforeRead = [this] { session()->channel().markContentsChanged(); };
    device.clearCommands();
    searchFor(QStringLiteral("saves"));
    EXPECT_FALSE(device.commands().isEmpty());
    ASSERT_EQ(search->searchResults().size(), 1);
    EXPECT_FALSE(search->searchResults()[0].isCached);
}

TEST_F(DeviceSearchTest, AChangeDuringTheLiveSearchDiscardsItsHits) {
    ASSERT_TRUE(connect());
    searchFor(QStringLiteral("games"));
    // Keeps the hit for "games" on show but removes the catalogue, so that the next search reads
    // the device.
    store->clear();
    // A transfer deletes a file while the search reads the device.
    device.intercept = [this](ScriptedDevice&, const DeviceCommand& command) {
        if (command.operation == rawValue(MTPOperation::getObjectInfo))
            session()->channel().markContentsChanged();
        return false;
    };
    searchFor(QStringLiteral("nsp"));
    // Still the hit of the earlier search: what was read from a device that changed meanwhile is
    // neither shown nor stored.
    EXPECT_EQ(hitNames(search->searchResults()), (QStringList{"Games"}));
    EXPECT_FALSE(search->isSearching());
    EXPECT_FALSE(QFile::exists(catalogPath()));
}

TEST_F(DeviceSearchTest, AFailedSearchLogsTheQueryLengthOnly) {
    device.manufacturer = QStringLiteral("DBI");
    ASSERT_TRUE(connect());
    device.failUpcoming(MTPOperation::getObjectHandles, 1);
    // The query has nine characters with its blanks, and the log must say 5: the length is that of
    // the trimmed text. The text itself stays out of the log, as it may be private.
    searchFor(QStringLiteral("  saves  "));
    ASSERT_EQ(errorLines.size(), 1);
    EXPECT_TRUE(errorLines[0].startsWith(QStringLiteral("search.failed query-length=5 description=")));
    EXPECT_FALSE(errorLines[0].contains(QStringLiteral("saves")));
    EXPECT_TRUE(model->errorMessage().has_value());
    EXPECT_FALSE(search->isSearching());
    EXPECT_TRUE(search->searchResults().isEmpty());
}

TEST_F(DeviceSearchTest, RevealingAHitClosesTheSheetAndOpensItsFolder) {
    ASSERT_TRUE(connect());
    searchFor(QStringLiteral("a.nsp"));
    search->setSearchPresented(true);
    search->revealSearchResult(search->searchResults()[0]);
    EXPECT_FALSE(search->isSearchPresented());
    ASSERT_EQ(files.calls.size(), 1);
    // The reveal opens the folder that holds the hit, here Games with handle 1, and not the file.
    EXPECT_EQ(files.calls[0]->location, (BrowserLocation{0x10001, {{1, QStringLiteral("Games")}}}));
    EXPECT_EQ(browser->state().origin, BrowserState::Origin::liveSearch);

    // The same query again, with no change in between, is answered from the catalogue. That gives
    // a cached hit, whose reveal must be marked with a different origin.
    searchFor(QStringLiteral("a.nsp"));
    ASSERT_TRUE(search->searchResults()[0].isCached);
    search->revealSearchResult(search->searchResults()[0]);
    ASSERT_EQ(files.calls.size(), 2);
    EXPECT_EQ(files.calls[1]->location.pathNames(), QStringList{QStringLiteral("Games")});
    EXPECT_EQ(browser->state().origin, BrowserState::Origin::cachedSearch);
}

// Starts the fixture in demo mode. Its test does not connect, as the search works on the listing
// the browser already has.
class DemoSearchTest : public DeviceSearchTest {
public:
    DemoSearchTest()
        : DeviceSearchTest(AppConfiguration::Mode::demo) {}
};

TEST_F(DemoSearchTest, FiltersTheFolderOnShowAndRevealsOneObject) {
    const BrowserLocation location{7, {{5, QStringLiteral("Album")}}};
    browser->publishListingDirectly(location, BrowserState::Origin::storage,
                                    {testFile(11, QStringLiteral("Caf\u00E9.jpg"), 1, 5, 7),
                                     testFile(12, QStringLiteral("cafe.JPG"), 2, 5, 7),
                                     testFile(13, QStringLiteral("other.png"), 3, 5, 7)});
    // Trimmed and compared without case, this matches "cafe.JPG" but not the name with the
    // accented letter, so accents do count.
    search->setSearchQuery(QStringLiteral(" CAFE "));
    search->performSearch();
    // Checked without waiting: in demo mode the hits are there when performSearch() returns.
    EXPECT_FALSE(search->isSearching());
    ASSERT_EQ(hitNames(search->searchResults()), (QStringList{"cafe.JPG"}));
    const DeviceSearchResult hit = search->searchResults()[0];
    EXPECT_EQ(hit.storageName, QStringLiteral("Files"));
    EXPECT_EQ(hit.path, location.path);

    search->revealSearchResult(hit);
    // The listing shrinks to the one hit, selected by its handle 12, while the location stays. No
    // folder is loaded for it, which is why the list of calls stays empty.
    EXPECT_EQ(browser->state().objects, (QList<MTPObject>{hit.object}));
    EXPECT_EQ(browser->state().selection, (QSet<quint32>{12}));
    EXPECT_EQ(browser->state().location, location);
    EXPECT_TRUE(files.calls.isEmpty());
}

} // namespace
} // namespace kestrune::testing
