/*
 * Runs the adapter over a real BrowserViewModel whose file service answers when the test tells it
 * to. Requests land in `service.calls` in order and are resolved by index, so a test can let a
 * reload finish normally or have a navigation overtake it and answer it late.
 */
#include "base/errors.h"
#include "browser/browser_test_support.h"
#include "browser/browser_view_model.h"
#include "browser/transfer_browser_adapter.h"

#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

constexpr quint32 sdCard = 1;

MTPObject object(quint32 id, const QString& name) {
    MTPObject made;
    made.id = id;
    made.storageID = sdCard;
    made.name = name;
    made.format = 0x3000;
    return made;
}

QStringList names(const QList<MTPObject>& objects) {
    QStringList result;
    for (const MTPObject& listed : objects)
        result.append(listed.name);
    return result;
}

class TransferBrowserAdapterTest : public ::testing::Test {
protected:
    // Opens a folder and answers that request at once. start() adds a call, so the newest index is
    // the one to resolve.
    void show(const BrowserLocation& location, QList<MTPObject> objects) {
        model.start(location, BrowserState::Origin::storage, false);
        service.resolve(int(service.calls.size()) - 1,
                        BrowserListing{location, std::nullopt, std::move(objects)});
    }

    // Declared in order of dependence: the model uses the service and the adapter the model, and
    // destruction runs the other way.
    ScriptedFileService service;
    BrowserViewModel model{service};
    TransferBrowserAdapter adapter{model};
};

TEST_F(TransferBrowserAdapterTest, ShowsTheListingAndTheSelectionInListingOrder) {
    EXPECT_FALSE(adapter.location().has_value());
    const BrowserLocation folder{sdCard, {{9, QStringLiteral("Music")}}};
    show(folder,
         {object(3, QStringLiteral("c")), object(1, QStringLiteral("a")), object(2, QStringLiteral("b"))});
    EXPECT_EQ(adapter.location(), std::optional(folder));
    EXPECT_EQ(adapter.requestID(), model.state().requestID.rawValue);
    model.select({2, 3});
    // The listing runs 3, 1, 2, so selecting 2 and 3 yields "c" before "b", neither handle nor
    // name order.
    EXPECT_EQ(names(adapter.selectedObjects()), (QStringList{QStringLiteral("c"), QStringLiteral("b")}));
    EXPECT_EQ(names(adapter.listedObjects()).size(), 3);
    adapter.clearSelection();
    EXPECT_TRUE(adapter.selectedObjects().isEmpty());
}

TEST_F(TransferBrowserAdapterTest, AReloadEndsWithItsListingOrAsCancelledWhenANavigationReplacedIt) {
    const BrowserLocation folder{sdCard, {}};
    show(folder, {object(1, QStringLiteral("a"))});

    FlowOutcome reloaded;
    auto reloading = collect(adapter.reloadCurrentFolder(), &reloaded);
    // Call 0 came from show(); the reload has issued call 1 without pumping.
    ASSERT_EQ(service.calls.size(), 2);
    EXPECT_FALSE(service.calls.last()->refreshStorages);
    service.resolve(1, BrowserListing{folder,
                                      std::nullopt,
                                      {object(1, QStringLiteral("a")), object(2, QStringLiteral("b"))}});
    ASSERT_TRUE(pumpUntil([&] { return reloaded.done; }));
    EXPECT_FALSE(reloaded.error);
    EXPECT_EQ(adapter.listedObjects().size(), 2);

    // The user opens another folder while the reload runs: the reload does not finish normally.
    FlowOutcome superseded;
    auto replaced = collect(adapter.reloadCurrentFolder(), &superseded);
    // Taken after the reload has started, so the change checked below comes from the navigation.
    // The reload is call 2 and the navigation call 3.
    const quint64 before = adapter.requestID();
    show(BrowserLocation{sdCard, {{9, QStringLiteral("Music")}}}, {});
    EXPECT_NE(adapter.requestID(), before);
    // Its own listing arrives late and is not shown.
    service.resolve(2, BrowserListing{folder, std::nullopt, {object(1, QStringLiteral("a"))}});
    ASSERT_TRUE(pumpUntil([&] { return superseded.done; }));
    ASSERT_TRUE(superseded.error);
    // The error is kept as an exception pointer, so rethrowing it is how its type is checked.
    EXPECT_THROW(std::rethrow_exception(superseded.error), CancellationError);
}

} // namespace
} // namespace kestrune::testing
