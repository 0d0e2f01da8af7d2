#include "app/app_container.h"
#include "app/app_test_support.h"
#include "app/search_wiring.h"
#include "connection/connection_test_support.h"
#include "search/device_search.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

// The container's search on a simulated console, its catalogue in the launch's storage root, and
// its sheet over a window.
TEST(SearchWiring, TheContainersSearchFindsTheConsoleAndItsSheetComesAndGoes) {
    ContainerOnSimulator simulator;
    ASSERT_TRUE(QDir().mkpath(simulator.consolePath(QStringLiteral("SD Card/Sought Folder"))));
    ASSERT_TRUE(simulator.startAndConnect());
    DeviceSearch& search = simulator.container->deviceSearch();
    search.setSearchQuery(QStringLiteral("sought"));
    search.performSearch();
    ASSERT_TRUE(finish(search.searchSettled()));
    ASSERT_EQ(search.searchResults().size(), 1);
    EXPECT_EQ(search.searchResults()[0].object.name, QStringLiteral("Sought Folder"));
    EXPECT_EQ(search.catalogStore().filePath(), QDir(*simulator.container->configuration().storageRoot)
                                                    .filePath(QStringLiteral("search-catalog.json")));
    EXPECT_TRUE(QFile::exists(search.catalogStore().filePath()));

    QWidget window;
    window.show();
    SearchSheetPresenter presenter(search, &window);
    EXPECT_EQ(presenter.sheet(), nullptr);
    search.setSearchPresented(true);
    ASSERT_NE(presenter.sheet(), nullptr);
    EXPECT_TRUE(presenter.sheet()->isVisible());
    // Escape (a reject) closes it and tells the search.
    presenter.sheet()->reject();
    EXPECT_FALSE(search.isSearchPresented());
    EXPECT_EQ(presenter.sheet(), nullptr);

    // Revealing a hit closes it from the search's side.
    search.setSearchPresented(true);
    QPointer<DeviceSearchSheet> sheet = presenter.sheet();
    search.revealSearchResult(search.searchResults()[0]);
    EXPECT_EQ(presenter.sheet(), nullptr);
    EXPECT_FALSE(sheet && sheet->isVisible());
    EXPECT_TRUE(simulator.stop());
}

} // namespace
} // namespace kestrune::testing
