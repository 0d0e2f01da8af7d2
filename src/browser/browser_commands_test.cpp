/*
 * Drives the browser commands in demo mode against a real AppModel and checks what reaches the
 * browser state, the favourites and the notices. The fixture's build() wires the parts in a fixed
 * order around one settings store, and a test may call it again with another store. Folder
 * listings come from a callback that records the parent and storage asked for, while a scripted
 * file service shows whether the device path was used. Favourites are checked both through the
 * commands and by reading the shared settings store again.
 */
#include "base/settings_store.h"
#include "browser/browser_commands.h"
#include "browser/browser_test_support.h"
#include "connection/app_model.h"
#include "connection/device_connectors.h"
#include "connection/device_session_controller.h"
#include "connection/operation_admission_controller.h"
#include "transfers/transfer_journal_store.h"

#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

// Both ids are also the ones injected with the device snapshot, so a storage used in a test is one
// the model knows.
constexpr quint32 sdCard = 1;
constexpr quint32 album = 2;

// Only the format tells a folder from a file here. The other fields keep their defaults, so two
// calls with the same arguments build matching objects, which the listing checks rely on.
MTPObject object(quint32 id, const QString& name, bool isFolder = false, quint32 storageID = sdCard) {
    MTPObject made;
    made.id = id;
    made.storageID = storageID;
    made.name = name;
    made.format = isFolder ? MTPObjectFormat::association : 0x3000;
    return made;
}

MTPStorage storage(quint32 id, const QString& description) {
    MTPStorage made;
    made.id = id;
    made.description = description;
    return made;
}

// A settings store that takes no writes, as a full disk or a read-only file would.
class RefusingStore final : public SettingsStore {
public:
    // Hands back the caller's fallback, so a reader sees the same result as if nothing had been
    // saved.
    QVariant value(const QString&, const QVariant& fallback) const override { return fallback; }
    void setValue(const QString&, const QVariant&) override {}
    void remove(const QString&) override {}
    bool contains(const QString&) const override { return false; }
    // Claims to be persistent although writes are dropped, so a refused write shows only when the
    // value is read back.
    bool isPersistent() const override { return true; }
    void sync() override {}
};

// The commands in demo mode over a real model core, with a presentation snapshot of a DBI console.
class BrowserCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { build(SettingsStore::inMemory()); }

    // Can run twice in one test. The model, preferences, favourites and commands are made anew,
    // while the browser, controller and journal carry over.
    void build(std::shared_ptr<SettingsStore> store) {
        // The commands hold a reference to the model, so they go first.
        commands.reset();
        model.reset();
        defaults = std::move(store);
        AppConfiguration configuration;
        configuration.mode = AppConfiguration::Mode::demo;
        model = std::make_unique<AppModel>(
            AppModel::Services{configuration, defaults, journal, controller, admission});
        // Comes before the snapshot is injected, so the model is already following the controller
        // when the snapshot arrives.
        model->followSessionController();
        model->setBrowser(&browser, &browser);
        // The favourites tests depend on these values: a favourite is matched by the DBI profile
        // and by the storage's description.
        controller.injectPresentationSnapshot(simulatorDeviceDescriptor(), std::nullopt,
                                              MTPDeviceProfile::dbi,
                                              {storage(sdCard, "SD Card"), storage(album, "Album")});
        // Preferences and favourites share one settings store, which lets a test read back what
        // the commands wrote through a second FavoriteStore.
        preferences = std::make_unique<BrowserPreferences>(defaults);
        favoriteStore = std::make_unique<FavoriteStore>(defaults);
        commands = std::make_unique<BrowserCommands>(BrowserCommands::Services{
            *model, browser, *preferences, *favoriteStore, thumbnails,
            [this](quint32 parentID, quint32 storageID) {
                // Recorded before answering, so a test can tell which folder was asked for last.
                demoRequests.append({parentID, storageID});
                // A root holds one folder, one photo and one video, enough for the media filter to
                // make a difference.
                if (parentID == BrowserLocation::storageRootParent)
                    return QList<MTPObject>{object(10, "Saves", true, storageID),
                                            object(11, "shot.jpg", false, storageID),
                                            object(12, "clip.mp4", false, storageID)};
                // Any other parent yields the same single file, whatever its id.
                return QList<MTPObject>{object(20, "slot.bin", false, storageID)};
            }});
    }

    // Declaration order matters: the journal takes its path from the directory, the admission
    // policy takes the controller and the browser takes the service. Destruction runs in reverse,
    // so the commands go before all they refer to.
    QTemporaryDir dir;
    DeviceSessionController controller;
    OperationAdmissionController admission{readySessionPolicy(&controller)};
    TransferJournalStore journal{StoreLocation(dir.filePath(QStringLiteral("journal.json")))};
    ScriptedFileService service;
    BrowserViewModel browser{service};
    ThumbnailLoader thumbnails{controller, true};
    std::shared_ptr<SettingsStore> defaults;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<BrowserPreferences> preferences;
    std::unique_ptr<FavoriteStore> favoriteStore;
    std::unique_ptr<BrowserCommands> commands;
    // Pairs of parent id and storage id, in the order asked.
    QList<std::pair<quint32, quint32>> demoRequests;
};

TEST_F(BrowserCommandsTest, DemoNavigationPublishesWithoutTheDevice) {
    int leaves = 0;
    QObject::connect(commands.get(), &BrowserCommands::leftOtherScreens, [&] { ++leaves; });
    commands->selectStorage(storage(sdCard, "SD Card"));
    EXPECT_EQ(leaves, 1);
    EXPECT_EQ(browser.state().location, (BrowserLocation{sdCard, {}}));
    EXPECT_EQ(browser.state().requestID.rawValue, 1u);
    EXPECT_EQ(browser.state().objects.size(), 3);

    // Object 11 has a file format, so neither the leave signal nor the location may change.
    commands->open(object(11, "shot.jpg"));
    EXPECT_EQ(leaves, 1) << "a file opens nothing, not even leaving the library";
    commands->open(object(10, "Saves", true));
    EXPECT_EQ(leaves, 2);
    EXPECT_EQ(browser.state().location, (BrowserLocation{sdCard, {{10, "Saves"}}}));
    // The folder's listing replaces the three root objects instead of adding to them.
    EXPECT_EQ(browser.state().objects, QList<MTPObject>{object(20, "slot.bin")});

    // Selects the storage that is already open, from inside its folder 10.
    commands->selectStorage(storage(sdCard, "SD Card"));
    EXPECT_EQ(leaves, 3) << "leaves the other screens";
    EXPECT_EQ(browser.state().location->path.size(), 1) << "but keeps the folder of that storage";

    commands->goBack();
    EXPECT_EQ(browser.state().location, (BrowserLocation{sdCard, {}}));
    // Kept so that the second goBack() can be shown to publish nothing: a new listing would carry
    // another request id.
    const quint64 atRoot = browser.state().requestID.rawValue;
    commands->goBack();
    EXPECT_EQ(browser.state().requestID.rawValue, atRoot) << "nothing at a root";
    EXPECT_TRUE(service.calls.isEmpty()) << "demo mode never reaches the device";
}

TEST_F(BrowserCommandsTest, SelectAllTakesWhatTheFilterShows) {
    commands->selectStorage(storage(sdCard, "SD Card"));
    // The photo filter drops clip.mp4 (12) but keeps the folder (10) along with shot.jpg (11).
    preferences->setMediaFilterRaw(QStringLiteral("photos"));
    commands->selectAllVisibleBrowserObjects();
    EXPECT_EQ(browser.state().selection, (QSet<quint32>{10, 11}));
}

TEST_F(BrowserCommandsTest, FavouritesToggleMoveAndOpen) {
    commands->selectStorage(storage(sdCard, "SD Card"));
    commands->open(object(10, "Saves", true));
    EXPECT_FALSE(commands->currentFavorite());
    commands->toggleCurrentFavorite();
    // An assertion that stops the test, because the next lines index the first favourite.
    ASSERT_EQ(commands->favorites().size(), 1);
    EXPECT_EQ(commands->favorites()[0].profile, "DBI");
    EXPECT_EQ(commands->favorites()[0].pathNames, QStringList{"Saves"});
    EXPECT_EQ(commands->currentFavorite(), commands->favorites()[0]);
    // A fresh store on the same settings proves that the change was written and not just held in
    // memory.
    EXPECT_EQ(FavoriteStore(defaults).read(), commands->favorites());

    commands->toggleCurrentFavorite();
    EXPECT_TRUE(commands->favorites().isEmpty());
    EXPECT_TRUE(FavoriteStore(defaults).read().isEmpty()) << "written both times";

    const FavoriteLocation first{QUuid::createUuid(), "DBI", "SD Card", {"Saves"}};
    const FavoriteLocation second{QUuid::createUuid(), "DBI", "Album", {}};
    // Differs from the connected console by its profile, which is what makes opening it fail
    // below.
    const FavoriteLocation third{QUuid::createUuid(), "Android", "SD Card", {}};
    ASSERT_TRUE(FavoriteStore(defaults).write({first, second, third}));
    // The list was written past the commands, so they have to load it before they can move
    // anything.
    commands->loadFavorites();
    // Moving down lands after the target: first, second, third becomes second, third, first.
    commands->moveFavorite(first.id, third.id);
    EXPECT_EQ(commands->favorites(), (QList<FavoriteLocation>{second, third, first}));
    // Moving up lands before the target, which restores the starting order.
    commands->moveFavorite(first.id, second.id);
    EXPECT_EQ(commands->favorites(), (QList<FavoriteLocation>{first, second, third}));
    // Ids that match no favourite leave the list as it is.
    commands->moveFavorite(first.id, QUuid::createUuid());
    commands->removeFavorite(QUuid::createUuid());
    EXPECT_EQ(commands->favorites(), (QList<FavoriteLocation>{first, second, third}));

    commands->openFavorite(third, false);
    EXPECT_EQ(model->noticeMessage(), QStringLiteral("Connect the matching device to open this favorite"));

    // The parent of a folder right under the root is the root.
    commands->openFavorite(first, true);
    EXPECT_EQ(browser.state().location, (BrowserLocation{sdCard, {}}));
    EXPECT_EQ(demoRequests.last(), std::make_pair(BrowserLocation::storageRootParent, sdCard));
}

TEST_F(BrowserCommandsTest, AFavouritesWriteThatDoesNotLandIsTold) {
    // Replaces the in-memory setup made by SetUp().
    build(std::make_shared<RefusingStore>());
    commands->selectStorage(storage(album, "Album"));
    commands->toggleCurrentFavorite();
    // The list in memory and the saved one differ from here on, and the notice is what tells the
    // user.
    EXPECT_EQ(commands->favorites().size(), 1) << "the list on screen keeps the change";
    EXPECT_EQ(model->noticeMessage(), QStringLiteral("Favorites could not be saved."));
}

} // namespace
} // namespace kestrune::testing
