#include "app/app_container.h"
#include "app/app_test_support.h"
#include "app/backup_wiring.h"
#include "app/game_detail_wiring.h"
#include "browser/browser_commands.h"
#include "browser/browser_view_model.h"
#include "connection/app_model.h"
#include "connection/demo_data.h"
#include "library/game_library.h"

#include <QAbstractButton>
#include <QWidget>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

// The demo console with its library on screen (the browser at the installed games' root) and the
// presenter over a window, wired as the application wires it.
class GameDetailWiring : public ::testing::Test {
protected:
    void SetUp() override {
        ContainerOnSimulator::Setup setup;
        setup.mode = AppConfiguration::Mode::demo;
        fixture = std::make_unique<ContainerOnSimulator>(setup);
        container().runtime().start();
        backups = std::make_unique<BackupSheetPresenter>(container().backupOps(), container().dialogs(),
                                                         container().fileDialogs(), window);
        presenter = makeGameDetailSheetPresenter(container(), *backups, window, &window);
        showInstalledGames();
    }
    void TearDown() override { ASSERT_TRUE(fixture->stop()); }

    AppContainer& container() { return *fixture->container; }
    void showInstalledGames() {
        for (const MTPStorage& storage : container().model().snapshot().storages)
            if (storage.id == 2)
                container().browserCommands().selectStorage(storage);
        ASSERT_TRUE(container().gameLibrary().isShowingGameLibrary());
    }
    MTPObject firstGame() { return container().browser().state().objects.value(0); }
    void showFirstGame() {
        presenter->show(firstGame(), container().gameLibrary().gameLibraryEntry(firstGame().name));
        ASSERT_NE(presenter->sheet(), nullptr);
    }

    std::unique_ptr<ContainerOnSimulator> fixture;
    QWidget window;
    std::unique_ptr<BackupSheetPresenter> backups;
    GameDetailSheetPresenter* presenter = nullptr;
};

TEST_F(GameDetailWiring, TheSheetGoesWhenTheLibraryLeavesTheScreen) {
    struct Case {
        const char* what;
        std::function<void(AppContainer&)> leave;
    };
    const Case cases[] = {
        {"a hub page",
         [](AppContainer& c) { c.model().setSelectedSwitchHubSection(SwitchHubSection::translations); }},
        {"another storage",
         [](AppContainer& c) { c.browserCommands().selectStorage(c.model().snapshot().storages[0]); }},
    };
    for (const Case& c : cases) {
        showFirstGame();
        QPointer<GameDetailSheet> shown = presenter->sheet();
        // A second game replaces the first: one sheet at a time.
        presenter->show(firstGame(), std::nullopt);
        EXPECT_FALSE(shown && shown->isVisible()) << c.what;
        ASSERT_NE(presenter->sheet(), nullptr);
        shown = presenter->sheet();

        c.leave(container());
        EXPECT_EQ(presenter->sheet(), nullptr) << c.what;
        EXPECT_FALSE(shown && shown->isVisible()) << c.what;
        container().model().setSelectedSwitchHubSection(std::nullopt);
        showInstalledGames();
    }

    // A game made from the snapshot alone is gone with its snapshot.
    MTPObject synthetic = firstGame();
    synthetic.storageID = 0;
    presenter->show(synthetic, std::nullopt);
    ASSERT_NE(presenter->sheet(), nullptr);
    container().gameLibrary().clearGameLibrarySnapshot();
    EXPECT_EQ(presenter->sheet(), nullptr);
}

TEST_F(GameDetailWiring, OpenPackageContentsShowsTheFolderInTheBrowser) {
    const MTPObject game = firstGame();
    ASSERT_TRUE(game.isFolder());
    showFirstGame();
    QAbstractButton* open = presenter->sheet()->openContentsButton();
    ASSERT_NE(open, nullptr);
    open->click();
    EXPECT_EQ(presenter->sheet(), nullptr);
    const std::optional<BrowserLocation>& location = container().browser().state().location;
    ASSERT_TRUE(location);
    ASSERT_FALSE(location->path.isEmpty());
    EXPECT_EQ(location->path.last().id, game.id);
    EXPECT_FALSE(container().gameLibrary().isShowingGameLibrary());
}

TEST_F(GameDetailWiring, ActionsReachTheBackupFeature) {
    showFirstGame();
    GameActionsView* actions = presenter->sheet()->actionsView();
    // The demo has no device to back up from; a backup on disk can still be inspected.
    EXPECT_FALSE(actions->backupButton()->isEnabled());
    EXPECT_FALSE(actions->importButton()->isEnabled());
    ASSERT_TRUE(actions->inspectButton()->isEnabled());
    actions->inspectButton()->click();
    EXPECT_NE(backups->inspectorSheet(), nullptr);
    EXPECT_NE(presenter->sheet(), nullptr) << "the detail sheet stays under the inspector";
    backups->inspectorSheet()->close();

    // The demo's games carry verified title ids; the translation sheet opens once wired.
    ASSERT_TRUE(presenter->sheet()->titleID());
    ASSERT_NE(actions->translationButton(), nullptr);
    EXPECT_FALSE(actions->translationButton()->isEnabled());
    QStringList opened;
    presenter->setOpenTranslationSheet([&opened](const QString& id) { opened.append(id); });
    showFirstGame();
    presenter->sheet()->actionsView()->translationButton()->click();
    EXPECT_EQ(opened, QStringList{*presenter->sheet()->titleID()});
}

} // namespace
} // namespace kestrune::testing
