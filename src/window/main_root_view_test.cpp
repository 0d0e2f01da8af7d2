// The main window's content over real objects: the model core, the session controller on the
// switch simulator (or a scripted connector for failures), the navigation model, the browser and
// transfer commands and the engine. Renders land in KESTRUNE_RENDER_DIR when it is set.
#include "base/local_file_io.h"
#include "base/settings_store.h"
#include "browser/browser_commands.h"
#include "browser/browser_preferences.h"
#include "browser/browser_setting_keys.h"
#include "browser/browser_view.h"
#include "browser/browser_view_model.h"
#include "browser/favorite_store.h"
#include "browser/thumbnail_loader.h"
#include "browser/transfer_browser_adapter.h"
#include "connection/connection_test_support.h"
#include "connection/device_file_service.h"
#include "mtp/mtp_protocol_error.h"
#include "transfer_engine/file_dialogs.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/testing/engine_console.h"
#include "transfer_engine/transfer_browser.h"
#include "transfer_engine/transfer_commands.h"
#include "ui/contextual_symbol.h"
#include "ui/testing/render_capture.h"
#include "window/activity_indicator_view.h"
#include "window/connection_view.h"
#include "window/device_diagnostics_rules.h"
#include "window/device_doctor_sheet.h"
#include "window/main_root_view.h"
#include "window/reliability_warning_card.h"
#include "window/sidebar_favorites_view.h"
#include "window/sidebar_storage_tile.h"
#include "window/sidebar_view.h"
#include "window/transfer_card.h"
#include "window/transfer_panel_model.h"
#include "window/window_motion.h"

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QVariantAnimation>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using MainWindowRules::DetailRoute;
using MainWindowRules::ToolbarCommand;
using testing::EngineConsole;
using testing::pumpUntil;

constexpr quint32 sdCard = 1;

// What the transfer commands read of the browser, straight from the navigation model.
QList<QPushButton*> alertButtons(QMessageBox* box) {
    QList<QPushButton*> buttons;
    for (QAbstractButton* button : box->buttons())
        buttons.append(qobject_cast<QPushButton*>(button));
    return buttons;
}

QPushButton* alertButton(QMessageBox* box, const QString& title) {
    for (QPushButton* button : alertButtons(box))
        if (button->text() == title)
            return button;
    return nullptr;
}

// The window's comings and goings jump to their end, so what is drawn is what stays.
void finishMotion(QObject& root) {
    for (QVariantAnimation* animation :
         root.findChildren<QVariantAnimation*>(QLatin1String(WindowMotion::animationName)))
        if (animation->state() == QAbstractAnimation::Running)
            animation->setCurrentTime(animation->totalDuration());
    QCoreApplication::processEvents();
}

// Widgets a layout adds are shown on the next turn of the event loop; let it turn, then draw.
void renderNow(QWidget& widget, const QString& name, bool dark) {
    QCoreApplication::processEvents();
    finishMotion(widget);
    render::renderInAppearance(widget, name, dark);
}

class MainRootViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        interface = SettingsStore::inMemory();
        interface->setValue(QStringLiteral("language"), QStringLiteral("en"));
        setInterfaceSettingsStore(interface);
        console = std::make_unique<EngineConsole>();
        ASSERT_TRUE(QDir(console->consolePath({})).mkpath(QStringLiteral("Saves/Zelda")));
        QFile notes(console->consolePath(QStringLiteral("Saves/notes.txt")));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("a few words");
        notes.close();

        service = std::make_unique<DeviceFileService>(*console->controller);
        browser = std::make_unique<BrowserViewModel>(*service);
        console->model->setBrowser(browser.get(), browser.get());
        preferences = std::make_unique<BrowserPreferences>(defaults);
        favoriteStore = std::make_unique<FavoriteStore>(defaults);
        thumbnails = std::make_unique<ThumbnailLoader>(*console->controller, false);
        commands = std::make_unique<BrowserCommands>(BrowserCommands::Services{
            *console->model, *browser, *preferences, *favoriteStore, *thumbnails, {}});
        transferBrowser = std::make_unique<TransferBrowserAdapter>(*browser);
        executor = std::make_unique<ItemExecutor>(*console->engine, fileIO);
        TransferCommands::Options options;
        options.temporaryRoot = console->dataPath(QStringLiteral("tmp"));
        transferCommands = std::make_unique<TransferCommands>(*console->engine, *executor, *transferBrowser,
                                                              console->dialogs, fileDialogs, options);
        panel = std::make_unique<EngineTransferPanelModel>(
            *console->engine, [this] { transferCommands->retryFailedTransfers(); });
        MainWindowContext context{
            *console->model,
            *console->controller,
            *browser,
            *commands,
            *preferences,
            *console->engine,
            *transferCommands,
            *panel,
            BrowserViewServices::forModel(*console->model, *browser, *preferences, *commands),
            {},
            {},
            {},
            {}};
        context.browserServices.reduceMotion = [this] { return reduce; };
        context.openLogs = [this] { ++logsOpened; };
        context.copyDiagnostics = [this] { return copies; };
        view = std::make_unique<MainRootView>(std::move(context));
        view->resize(1200, 760);
        view->show();
    }

    void TearDown() override {
        view.reset();
        transferCommands.reset();
        if (console)
            console->stop();
        panel.reset();
        executor.reset();
        commands.reset();
        thumbnails.reset();
        browser.reset();
        service.reset();
        console.reset();
        setInterfaceSettingsStore(nullptr);
    }

    // Connected and showing the SD card's root.
    void connectAndOpen() {
        ASSERT_TRUE(console->connect());
        const QList<MTPStorage> storages = console->model->snapshot().storages;
        ASSERT_FALSE(storages.isEmpty());
        commands->selectStorage(storages.first());
        ASSERT_TRUE(pumpUntil([&] {
            return browser->state().location &&
                   browser->state().phase.kind() == BrowserLoadPhase::Kind::idle &&
                   !browser->state().objects.isEmpty();
        }));
    }

    bool enabled(ToolbarCommand command) const {
        QAction* action = view->toolbarAction(command);
        return action && action->isEnabled();
    }

    std::shared_ptr<SettingsStore> interface;
    std::shared_ptr<SettingsStore> defaults = SettingsStore::inMemory();
    std::unique_ptr<EngineConsole> console;
    std::unique_ptr<DeviceFileService> service;
    std::unique_ptr<BrowserViewModel> browser;
    std::unique_ptr<BrowserPreferences> preferences;
    std::unique_ptr<FavoriteStore> favoriteStore;
    std::unique_ptr<ThumbnailLoader> thumbnails;
    std::unique_ptr<BrowserCommands> commands;
    std::unique_ptr<TransferBrowserAdapter> transferBrowser;
    LocalFileIO fileIO;
    FileDialogs fileDialogs;
    std::unique_ptr<ItemExecutor> executor;
    std::unique_ptr<TransferCommands> transferCommands;
    std::unique_ptr<EngineTransferPanelModel> panel;
    std::unique_ptr<MainRootView> view;
    int logsOpened = 0;
    bool copies = true;
    bool reduce = false;
};

TEST_F(MainRootViewTest, DisconnectedShowsTheConnectionScreenAndOnlyTheSidebarButton) {
    EXPECT_EQ(view->route(), DetailRoute::connection);
    EXPECT_EQ(view->detailPage(), view->connectionView());
    ASSERT_EQ(view->toolbarItems().size(), 1);
    EXPECT_EQ(view->toolbarItems().first().command, ToolbarCommand::toggleSidebar);
    ASSERT_TRUE(view->sidebar());
    EXPECT_TRUE(view->sidebar()->deviceCardText().startsWith("No device connected"));
    EXPECT_TRUE(view->sidebar()->storageTiles().isEmpty());
    EXPECT_FALSE(view->sidebar()->moreActionsButton()->isVisibleTo(view->sidebar()));
    EXPECT_EQ(view->connectionView()->statusLabel()->text(), "Waiting for a device");
    EXPECT_TRUE(view->connectionView()->doctorButton()->isVisibleTo(view->connectionView()));
    EXPECT_FALSE(view->connectionView()->retryButton()->isVisibleTo(view->connectionView()));
    renderNow(*view, QStringLiteral("root-connection-screen"), false);
    renderNow(*view, QStringLiteral("root-connection-screen"), true);
}

TEST_F(MainRootViewTest, ConnectedRoutesToTheBrowserWithStoragesAndEnablesTheToolbarByLocation) {
    connectAndOpen();
    EXPECT_EQ(view->route(), DetailRoute::browser);
    EXPECT_EQ(view->detailPage(), view->browserView());
    EXPECT_EQ(view->toolbarItems().size(), 6);
    EXPECT_FALSE(enabled(ToolbarCommand::back)) << "a storage root has no parent";
    EXPECT_TRUE(enabled(ToolbarCommand::refresh));
    EXPECT_TRUE(enabled(ToolbarCommand::favorite));

    SidebarView* sidebar = view->sidebar();
    ASSERT_TRUE(sidebar);
    EXPECT_TRUE(sidebar->deviceCardText().contains("Connected"));
    const QList<StorageButton*> tiles = sidebar->storageTiles();
    ASSERT_EQ(tiles.size(), console->model->snapshot().storages.size());
    EXPECT_TRUE(tiles.first()->isSelected());
    EXPECT_FALSE(sidebar->favoritesHeader()->isVisibleTo(sidebar)) << "no favourite of this profile yet";

    // Into a folder: Back works and brings the root back.
    const auto saves = std::find_if(browser->state().objects.cbegin(), browser->state().objects.cend(),
                                    [](const MTPObject& object) { return object.name == "Saves"; });
    ASSERT_NE(saves, browser->state().objects.cend());
    commands->open(*saves);
    ASSERT_TRUE(pumpUntil([&] { return enabled(ToolbarCommand::back); }));
    ASSERT_TRUE(pumpUntil([&] { return browser->state().phase.kind() == BrowserLoadPhase::Kind::idle; }));

    // Adding the folder as a favourite shows the section with its row.
    view->toolbarAction(ToolbarCommand::favorite)->trigger();
    EXPECT_EQ(view->toolbarAction(ToolbarCommand::favorite)->text(), "Remove Favorite");
    EXPECT_TRUE(sidebar->favoritesHeader()->isVisibleTo(sidebar));

    view->resize(1280, 800);
    renderNow(*view, QStringLiteral("root-browser-list"), false);
    renderNow(*view, QStringLiteral("root-browser-list"), true);
    interface->setValue(QStringLiteral("browser.viewMode"), QStringLiteral("grid"));
    view->browserView()->refresh();
    renderNow(*view, QStringLiteral("root-browser-grid"), false);
    renderNow(*view, QStringLiteral("root-browser-grid"), true);

    view->toolbarAction(ToolbarCommand::back)->trigger();
    ASSERT_TRUE(
        pumpUntil([&] { return browser->state().location && browser->state().location->isStorageRoot(); }));
}

TEST_F(MainRootViewTest, NarrowingHidesTheSidebarWideningBringsItBackOnlyWhenItWentByItself) {
    ASSERT_TRUE(console->model->isSidebarVisible());
    view->resize(979, 700);
    EXPECT_FALSE(console->model->isSidebarVisible());
    EXPECT_FALSE(view->sidebar());
    view->resize(1050, 700);
    EXPECT_FALSE(console->model->isSidebarVisible());
    view->resize(1101, 700);
    EXPECT_TRUE(console->model->isSidebarVisible());
    EXPECT_TRUE(view->sidebar());

    // Hidden with the toolbar button: no width brings it back.
    view->toolbarAction(ToolbarCommand::toggleSidebar)->trigger();
    EXPECT_FALSE(console->model->isSidebarVisible());
    view->resize(900, 700);
    view->resize(1300, 700);
    EXPECT_FALSE(console->model->isSidebarVisible());
    EXPECT_EQ(view->toolbarItems().first().title, "Show Sidebar");
}

TEST_F(MainRootViewTest, TheNewestTwoWarningsShowAndDismissingOneBringsTheOlderBack) {
    const auto warning = [](const char* title) {
        ReliabilityWarning made;
        made.id = QUuid::createUuid();
        made.kind = ReliabilityWarning::Kind::identicalSkipped;
        made.title = QString::fromLatin1(title);
        made.message = QStringLiteral("Details.");
        return made;
    };
    console->model->appendReliabilityWarning(warning("First"));
    console->model->appendReliabilityWarning(warning("Second"));
    ReliabilityWarning zero = warning("Third");
    zero.kind = ReliabilityWarning::Kind::zeroItems;
    console->model->appendReliabilityWarning(zero);
    QList<ReliabilityWarningCard*> cards = view->warningCards();
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards.at(0)->warning().title, "Second");
    EXPECT_EQ(cards.at(1)->warning().title, "Third");
    ASSERT_TRUE(cards.at(1)->primaryButton());
    ASSERT_TRUE(cards.at(1)->secondaryButton());
    cards.at(1)->secondaryButton()->click();
    EXPECT_EQ(logsOpened, 1);
    EXPECT_FALSE(cards.at(0)->primaryButton()) << "an identical-skip warning has only its close button";

    cards.at(1)->closeButton()->click();
    cards = view->warningCards();
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards.at(0)->warning().title, "First");
    EXPECT_EQ(cards.at(1)->warning().title, "Second");
    EXPECT_TRUE(view->statusArea()->isVisible());
}

TEST_F(MainRootViewTest, ANoticeShowsAsACardAndIsAnnounced) {
    console->model->showNotice(QStringLiteral("Folder created"));
    ASSERT_TRUE(view->noticeCard());
    EXPECT_FALSE(view->operationProgressCard());
    EXPECT_EQ(view->announcementLabel()->text(), "Folder created");
    console->model->cancelNoticeTask();
}

TEST_F(MainRootViewTest, ClosingTheConnectionAlertShowsTheErrorThatCameWithIt) {
    ConnectionIssue issue{QUuid::createUuid(), QStringLiteral("The USB interface is busy"),
                          QStringLiteral("Another program holds it."), false};
    console->model->setErrorMessage(QStringLiteral("The listing failed."));
    console->model->applyConnectionSnapshot(console->model->snapshot(), issue);
    QMessageBox* box = view->alertBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), issue.title);
    ASSERT_EQ(alertButtons(box).size(), 1) << "no failed device to retry";
    alertButtons(box).first()->click();

    ASSERT_TRUE(pumpUntil([&] { return view->alertBox() && view->alertBox() != box; }));
    box = view->alertBox();
    EXPECT_EQ(box->text(), "Kestrune");
    EXPECT_EQ(box->informativeText(), "The listing failed.");
    EXPECT_EQ(console->model->connectionIssue(), issue) << "the model's issue stays for Device Doctor";

    // The controller publishing the same issue again does not bring its alert back.
    console->model->applyConnectionSnapshot(console->model->snapshot(), issue);
    EXPECT_EQ(view->alertBox(), box);
    alertButton(box, "Open Logs")->click();
    EXPECT_EQ(logsOpened, 1);
    ASSERT_TRUE(pumpUntil([&] { return !view->alertBox(); }));
    EXPECT_EQ(console->model->errorMessage(), std::nullopt);

    // A new issue is a new alert.
    ConnectionIssue next = issue;
    next.id = QUuid::createUuid();
    console->model->applyConnectionSnapshot(console->model->snapshot(), next);
    ASSERT_TRUE(view->alertBox());
    EXPECT_EQ(view->presentedAlert()->issue.id, next.id);
}

TEST_F(MainRootViewTest, DeviceDoctorOpensFromTheToolbarAndDoneClearsTheFlag) {
    connectAndOpen();
    view->toolbarAction(ToolbarCommand::deviceDoctor)->trigger();
    DeviceDoctorSheet* doctor = view->deviceDoctor();
    ASSERT_TRUE(doctor);
    EXPECT_EQ(doctor->stageStatuses(), QStringList(6, "Passed"));
    EXPECT_EQ(doctor->summaryTitle()->text(), "Device connection is ready");
    EXPECT_FALSE(doctor->primaryButton()->isVisibleTo(doctor));
    renderNow(*doctor, QStringLiteral("doctor-connected"), false);
    renderNow(*doctor, QStringLiteral("doctor-connected"), true);

    copies = false;
    doctor->copyButton()->click();
    ASSERT_TRUE(console->model->noticeMessage());
    EXPECT_EQ(*console->model->noticeMessage(), DeviceDoctorRules::copyResultNotice(false));
    copies = true;
    doctor->copyButton()->click();
    EXPECT_EQ(*console->model->noticeMessage(), DeviceDoctorRules::copyResultNotice(true));
    console->model->cancelNoticeTask();

    doctor->doneButton()->click();
    EXPECT_FALSE(console->model->isDeviceDoctorPresented());
    ASSERT_TRUE(pumpUntil([&] { return !view->deviceDoctor(); }));
}

TEST_F(MainRootViewTest, TheTransferPanelShowsMidTransfer) {
    connectAndOpen();
    TransferEngine& engine = *console->engine;
    const MTPObject notes =
        console->object(QStringLiteral("notes.txt"), console->object(QStringLiteral("Saves")).id);
    const QList<QUuid> ids = engine.prepareTransferQueue(
        {testing::downloadRequest(*console, notes, console->dataPath(QStringLiteral("notes.txt"))),
         testing::downloadRequest(*console, notes, console->dataPath(QStringLiteral("notes-2.txt")))},
        TransferQueueItem::Purpose::fileTransfer);
    ASSERT_EQ(ids.size(), 2);
    const std::optional<quint64> generation = engine.beginTransfer(AppModel::OperationKind::exportFiles);
    ASSERT_TRUE(generation);
    QList<TransferQueueItem> items = engine.transferQueue();
    items[0].state = TransferQueueItem::State::transferring;
    items[0].completed = items[0].total / 2;
    console->model->setTransferQueue(items);
    ASSERT_TRUE(engine.isTransferQueuePresented());
    EXPECT_TRUE(view->transferCard()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->transferCard()->showsCompactSummary());
    renderNow(*view, QStringLiteral("root-transfer-panel"), false);
    renderNow(*view, QStringLiteral("root-transfer-panel"), true);

    engine.cancelPendingQueueItems();
    engine.finishTransfer(generation, nullptr, console->model->operationToken());
    console->model->finishOperation(*console->model->operationToken(), std::nullopt);
}

// Animation time stands still unless a test moves it, so motions can be looked at midway.
class FrozenAnimationClock : public QAnimationDriver {
public:
    qint64 elapsed() const override { return 0; }
};

class MainRootMotionTest : public MainRootViewTest {
protected:
    void SetUp() override {
        clock.install();
        MainRootViewTest::SetUp();
    }

    void TearDown() override {
        MainRootViewTest::TearDown();
        clock.uninstall();
    }

    // Pictures of views that left, still on screen, under `host`.
    QList<LeavingSnapshot*> snapshotsIn(const QWidget* host) const {
        QList<LeavingSnapshot*> shown;
        for (LeavingSnapshot* snapshot : view->findChildren<LeavingSnapshot*>())
            if (snapshot->isVisible() && snapshot->parentWidget() == host)
                shown.append(snapshot);
        return shown;
    }

    static void jump(QVariantAnimation* animation, qreal fraction) {
        animation->setCurrentTime(qRound(animation->duration() * fraction));
    }

    static ReliabilityWarning warning(const char* title) {
        ReliabilityWarning made;
        made.id = QUuid::createUuid();
        made.kind = ReliabilityWarning::Kind::identicalSkipped;
        made.title = QString::fromLatin1(title);
        made.message = QStringLiteral("Details.");
        return made;
    }

    FrozenAnimationClock clock;
};

TEST_F(MainRootMotionTest, TheDetailPageRisesIntoPlaceWhileTheOldOneLeavesUpwardsOrBothOnlyFade) {
    struct Step {
        const char* name;
        bool reduce;
        std::function<void()> change;
        std::function<QWidget*()> arriving;
        QPointF entersFrom;
        QPointF leavesTo;
    };
    const Step steps[] = {
        {"connected: the browser arrives", false, [&] { connectAndOpen(); },
         [&] { return view->browserView(); }, QPointF(0, 6), QPointF(0, -4)},
        {"disconnected with reduced motion: a plain fade", true,
         [&] {
             console->controller->disconnect(false);
             ASSERT_TRUE(pumpUntil([&] { return view->route() == DetailRoute::connection; }));
         },
         [&] { return view->connectionView(); }, QPointF(), QPointF()},
    };
    QWidget* const detail = view->connectionView()->parentWidget();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        reduce = step.reduce;
        step.change();
        QWidget* page = step.arriving();
        ASSERT_EQ(view->detailPage(), page);
        EnteringMotion* entering = EnteringMotion::of(page);
        ASSERT_TRUE(entering);
        EXPECT_EQ(page->graphicsEffect(), entering->effect());
        EXPECT_EQ(entering->effect()->offset(), step.entersFrom);
        EXPECT_DOUBLE_EQ(entering->effect()->opacity(), 0.0);
        const QList<LeavingSnapshot*> leaving = snapshotsIn(detail);
        ASSERT_EQ(leaving.size(), 1);
        EXPECT_DOUBLE_EQ(leaving.first()->opacity(), 1.0);

        jump(entering->animation(), 0.5);
        jump(leaving.first()->animation(), 0.5);
        EXPECT_GT(entering->effect()->opacity(), 0.0);
        EXPECT_LT(entering->effect()->opacity(), 1.0);
        EXPECT_GT(leaving.first()->opacity(), 0.0);
        EXPECT_LT(leaving.first()->opacity(), 1.0);
        if (step.reduce) {
            EXPECT_EQ(entering->effect()->offset(), QPointF()) << "nothing slides";
            EXPECT_EQ(leaving.first()->offset(), QPointF());
        } else {
            EXPECT_GT(entering->effect()->offset().y(), 0.0);
            EXPECT_LT(entering->effect()->offset().y(), step.entersFrom.y());
            EXPECT_LT(leaving.first()->offset().y(), 0.0);
            EXPECT_GT(leaving.first()->offset().y(), step.leavesTo.y());
        }

        jump(leaving.first()->animation(), 1.0);
        EXPECT_EQ(leaving.first()->offset(), step.leavesTo);
        finishMotion(*view);
        EXPECT_FALSE(page->graphicsEffect()) << "a page in place is drawn plainly";
        EXPECT_FALSE(EnteringMotion::of(page));
        EXPECT_TRUE(snapshotsIn(detail).isEmpty());
    }
}

TEST_F(MainRootMotionTest, APageThatLeavesMidwayGoesFromWhereItStoodAndEndsPlain) {
    connectAndOpen();
    BrowserView* browserPage = view->browserView();
    EnteringMotion* entering = EnteringMotion::of(browserPage);
    ASSERT_TRUE(entering);
    jump(entering->animation(), 0.3);
    const qreal opacity = entering->effect()->opacity();
    const QPointF offset = entering->effect()->offset();
    ASSERT_GT(opacity, 0.0);
    ASSERT_LT(opacity, 1.0);

    console->controller->disconnect(false);
    ASSERT_TRUE(pumpUntil([&] { return view->route() == DetailRoute::connection; }));
    EXPECT_FALSE(browserPage->graphicsEffect()) << "the page that left keeps no half-drawn look";
    QWidget* const detail = view->connectionView()->parentWidget();
    const QList<LeavingSnapshot*> leaving = snapshotsIn(detail);
    const auto fromBrowser = std::find_if(leaving.cbegin(), leaving.cend(), [&](LeavingSnapshot* snapshot) {
        return qFuzzyCompare(snapshot->opacity(), opacity) && snapshot->offset() == offset;
    });
    EXPECT_NE(fromBrowser, leaving.cend()) << "the browser leaves from its own opacity and place";
    ASSERT_TRUE(EnteringMotion::of(view->connectionView()));
    EXPECT_DOUBLE_EQ(EnteringMotion::of(view->connectionView())->effect()->opacity(), 0.0);

    finishMotion(*view);
    EXPECT_EQ(view->detailPage(), view->connectionView());
    EXPECT_FALSE(view->connectionView()->graphicsEffect());
    EXPECT_TRUE(snapshotsIn(detail).isEmpty());
}

TEST_F(MainRootMotionTest, StatusCardsRiseInAndSinkOutOrOnlyFade) {
    ReliabilityWarning shown = warning("Skipped");
    struct Card {
        const char* name;
        std::function<void()> show;
        std::function<void()> hide;
        std::function<QWidget*()> card;
        qreal offset;
    };
    TransferEngine& engine = *console->engine;
    const Card cards[] = {
        {"warning", [&] { console->model->appendReliabilityWarning(shown); },
         [&] { console->model->dismissReliabilityWarning(shown.id); },
         [&]() -> QWidget* { return view->warningCards().value(0); }, 8},
        {"transfer panel", [&] { engine.setTransferQueuePresented(true); },
         [&] { engine.setTransferQueuePresented(false); }, [&]() -> QWidget* { return view->transferCard(); },
         12},
    };
    for (const Card& c : cards) {
        for (const bool reduced : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reduced ? ", reduced" : ""));
            reduce = reduced;
            const QPointF travel = reduced ? QPointF() : QPointF(0, c.offset);
            c.show();
            QWidget* card = c.card();
            ASSERT_TRUE(card);
            EnteringMotion* entering = EnteringMotion::of(card);
            ASSERT_TRUE(entering);
            EXPECT_EQ(entering->effect()->offset(), travel);
            EXPECT_DOUBLE_EQ(entering->effect()->opacity(), 0.0);

            // Gone before it stood in place: the picture leaves from where the card was.
            jump(entering->animation(), 0.5);
            const qreal opacity = entering->effect()->opacity();
            const QPointF offset = entering->effect()->offset();
            c.hide();
            const QList<LeavingSnapshot*> leaving = snapshotsIn(view.get());
            ASSERT_EQ(leaving.size(), 1);
            EXPECT_DOUBLE_EQ(leaving.first()->opacity(), opacity);
            EXPECT_EQ(leaving.first()->offset(), offset);
            EXPECT_FALSE(card->isVisibleTo(view.get()));
            jump(leaving.first()->animation(), 1.0);
            EXPECT_EQ(leaving.first()->offset(), travel);
            EXPECT_DOUBLE_EQ(leaving.first()->opacity(), 0.0);
            finishMotion(*view);
            EXPECT_TRUE(snapshotsIn(view.get()).isEmpty());

            // Shown and left to stand: drawn plainly at the end.
            c.show();
            finishMotion(*view);
            EXPECT_FALSE(c.card()->graphicsEffect());
            EXPECT_TRUE(c.card()->isVisibleTo(view.get()));
            c.hide();
            finishMotion(*view);
        }
    }
}

TEST_F(MainRootMotionTest, OnlyTheWarningThatJoinsOrLeavesTheShownTwoMoves) {
    const ReliabilityWarning first = warning("First");
    const ReliabilityWarning second = warning("Second");
    const ReliabilityWarning third = warning("Third");
    for (const ReliabilityWarning& each : {first, second, third})
        console->model->appendReliabilityWarning(each);
    finishMotion(*view);
    QList<ReliabilityWarningCard*> cards = view->warningCards();
    ASSERT_EQ(cards.size(), 2);
    ReliabilityWarningCard* secondCard = cards.at(0);

    console->model->dismissReliabilityWarning(third.id);
    cards = view->warningCards();
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards.at(0)->warning().id, first.id);
    EXPECT_TRUE(EnteringMotion::of(cards.at(0))) << "the older warning comes back into view";
    EXPECT_EQ(cards.at(1), secondCard) << "the one that stays is the same card";
    EXPECT_FALSE(EnteringMotion::of(cards.at(1)));
    EXPECT_EQ(snapshotsIn(view.get()).size(), 1) << "the dismissed one leaves";
    finishMotion(*view);
    EXPECT_FALSE(cards.at(0)->graphicsEffect());
}

TEST_F(MainRootMotionTest, TheSidebarSlidesAwayAndBackOrChangesAtOnce) {
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced" : "moving");
        reduce = reduced;
        ASSERT_TRUE(view->sidebar());
        const int width = view->sidebar()->width();
        view->toolbarAction(ToolbarCommand::toggleSidebar)->trigger();
        EXPECT_FALSE(view->sidebar());
        QList<LeavingSnapshot*> leaving = snapshotsIn(view.get());
        if (reduced) {
            EXPECT_TRUE(leaving.isEmpty());
        } else {
            ASSERT_EQ(leaving.size(), 1);
            jump(leaving.first()->animation(), 0.5);
            EXPECT_DOUBLE_EQ(leaving.first()->opacity(), 1.0) << "it slides, it does not fade";
            EXPECT_LT(leaving.first()->offset().x(), 0.0);
            jump(leaving.first()->animation(), 1.0);
            EXPECT_EQ(leaving.first()->offset(), QPointF(-width, 0));
        }
        finishMotion(*view);

        view->toolbarAction(ToolbarCommand::toggleSidebar)->trigger();
        ASSERT_TRUE(view->sidebar());
        EnteringMotion* entering = EnteringMotion::of(view->sidebar());
        if (reduced) {
            EXPECT_FALSE(entering);
            EXPECT_FALSE(view->sidebar()->graphicsEffect());
            continue;
        }
        ASSERT_TRUE(entering);
        EXPECT_EQ(entering->effect()->offset(), QPointF(-MainWindowRules::sidebarIdealWidth, 0));
        EXPECT_DOUBLE_EQ(entering->effect()->opacity(), 1.0);

        // Hidden again midway, then shown: it ends in place, drawn plainly.
        jump(entering->animation(), 0.5);
        const QPointF halfway = entering->effect()->offset();
        view->toolbarAction(ToolbarCommand::toggleSidebar)->trigger();
        leaving = snapshotsIn(view.get());
        ASSERT_EQ(leaving.size(), 1);
        EXPECT_EQ(leaving.first()->offset(), halfway);
        view->toolbarAction(ToolbarCommand::toggleSidebar)->trigger();
        finishMotion(*view);
        ASSERT_TRUE(view->sidebar());
        EXPECT_FALSE(view->sidebar()->graphicsEffect());
        EXPECT_TRUE(snapshotsIn(view.get()).isEmpty());
    }
}

// The sidebar's own motion: sections and the action area opening and closing in place.
class SidebarMotionTest : public MainRootMotionTest {
protected:
    // Connected on the SD card with its root as a favourite, so both sections are shown.
    SidebarView& connectedSidebar() {
        connectAndOpen();
        commands->toggleCurrentFavorite();
        finishMotion(*view);
        settleLayout();
        SidebarView* sidebar = view->sidebar();
        EXPECT_TRUE(sidebar);
        EXPECT_TRUE(sidebar->favoritesHeader()->isVisibleTo(sidebar));
        return *sidebar;
    }

    // Layouts follow a panel's height over the next turns of the event loop, one level a turn.
    static void settleLayout() {
        for (int turn = 0; turn < 4; ++turn)
            QCoreApplication::processEvents();
    }
};

TEST_F(SidebarMotionTest, ASectionFoldsInPlaceTurnsBackMidwayAndEndsPlain) {
    SidebarView& sidebar = connectedSidebar();
    struct Section {
        const char* name;
        SidebarSectionHeader* header;
        RevealPanel* panel;
    };
    const Section sections[] = {
        {"favorites", sidebar.favoritesHeader(), sidebar.favoritesPanel()},
        {"storages", sidebar.storagesHeader(), sidebar.storagesPanel()},
    };
    for (const Section& section : sections) {
        SCOPED_TRACE(section.name);
        RevealPanel& panel = *section.panel;
        const int fullHeight = panel.height();
        ASSERT_GT(fullHeight, 0);
        section.header->click();
        EXPECT_FALSE(section.header->isExpanded());
        EXPECT_EQ(section.header->accessibleDescription(), "Collapsed") << "told at once, not at the end";
        ASSERT_TRUE(panel.animation());
        EXPECT_EQ(panel.animation()->duration(), WindowMotion::sidebarSectionMilliseconds);

        jump(panel.animation(), 0.5);
        settleLayout();
        const qreal midway = panel.openness();
        EXPECT_GT(midway, 0.0);
        EXPECT_LT(midway, 0.5) << "ease-out: past half the way at half the time";
        EXPECT_GT(panel.height(), 0);
        EXPECT_LT(panel.height(), fullHeight);
        EXPECT_EQ(panel.content()->y(), 0) << "the rows stand where they are and fade";
        EXPECT_EQ(panel.contentOffset(), QPointF());
        EXPECT_GT(panel.contentOpacity(), 0.0);
        EXPECT_LT(panel.contentOpacity(), 1.0);
        EXPECT_DOUBLE_EQ(section.header->chevronTurn(), midway);
        EXPECT_TRUE(panel.content()->testAttribute(Qt::WA_TransparentForMouseEvents))
            << "rows on their way out take no clicks";

        // Opened again midway: on from where it stood, to a plain open section.
        const qreal opacity = panel.contentOpacity();
        section.header->click();
        EXPECT_DOUBLE_EQ(panel.openness(), midway);
        EXPECT_DOUBLE_EQ(panel.contentOpacity(), opacity);
        finishMotion(*view);
        settleLayout();
        EXPECT_TRUE(panel.isVisibleTo(&sidebar));
        EXPECT_DOUBLE_EQ(panel.openness(), 1.0);
        EXPECT_EQ(panel.height(), fullHeight);
        EXPECT_FALSE(panel.content()->graphicsEffect());
        EXPECT_FALSE(panel.content()->testAttribute(Qt::WA_TransparentForMouseEvents));
        EXPECT_DOUBLE_EQ(section.header->chevronTurn(), 1.0);
        EXPECT_EQ(section.header->accessibleDescription(), "Expanded");

        // Closed to the end: out of the layout, the chevron pointing right.
        section.header->click();
        finishMotion(*view);
        EXPECT_FALSE(panel.isVisibleTo(&sidebar));
        EXPECT_FALSE(panel.animation());
        EXPECT_DOUBLE_EQ(section.header->chevronTurn(), 0.0);
        section.header->click();
        finishMotion(*view);
        EXPECT_TRUE(panel.isVisibleTo(&sidebar));
    }
}

TEST_F(SidebarMotionTest, TheActionAreaRisesOnTheEaseOutAndSinksOnTheEaseIn) {
    SidebarView& sidebar = connectedSidebar();
    RevealPanel& panel = *sidebar.actionsPanel();
    ASSERT_FALSE(panel.isVisibleTo(&sidebar)) << "closed when the sidebar appears";

    sidebar.moreActionsButton()->click();
    EXPECT_TRUE(sidebar.isActionsExpanded());
    EXPECT_EQ(sidebar.moreActionsButton()->accessibleDescription(), "Expanded");
    ASSERT_TRUE(panel.animation());
    EXPECT_EQ(panel.animation()->duration(), WindowMotion::sidebarActionsOpeningMilliseconds);
    EXPECT_DOUBLE_EQ(panel.contentOpacity(), 0.0);
    jump(panel.animation(), 0.5);
    settleLayout();
    EXPECT_GT(panel.openness(), 0.5) << "ease-out";
    EXPECT_GT(panel.height(), 0);
    EXPECT_EQ(panel.content()->geometry().bottom(), panel.height() - 1)
        << "held at the bottom edge, it rises from behind its button";
    EXPECT_LT(panel.content()->y(), 0);
    EXPECT_GT(panel.contentOpacity(), 0.0);
    EXPECT_LT(panel.contentOpacity(), 1.0);
    finishMotion(*view);
    settleLayout();
    EXPECT_TRUE(sidebar.disconnectButton()->isVisibleTo(&sidebar));
    EXPECT_EQ(panel.content()->y(), 0);
    EXPECT_EQ(panel.height(), panel.content()->height());
    EXPECT_FALSE(panel.content()->graphicsEffect());

    sidebar.moreActionsButton()->click();
    EXPECT_EQ(sidebar.moreActionsButton()->accessibleDescription(), "Collapsed");
    ASSERT_TRUE(panel.animation());
    EXPECT_EQ(panel.animation()->duration(), WindowMotion::sidebarActionsClosingMilliseconds);
    jump(panel.animation(), 0.5);
    EXPECT_GT(panel.openness(), 0.5) << "ease-in: slow to start";
    EXPECT_GT(panel.contentOffset().y(), 0.0);
    EXPECT_LT(panel.contentOffset().y(), 8.0);
    jump(panel.animation(), 0.99);
    EXPECT_NEAR(panel.contentOffset().y(), 8.0, 0.5) << "it sinks 8 pt";
    EXPECT_LT(panel.contentOpacity(), 0.1);

    // Opened again just before it was gone: it rises from where it stood.
    const QPointF sunk = panel.contentOffset();
    sidebar.moreActionsButton()->click();
    EXPECT_EQ(panel.animation()->duration(), WindowMotion::sidebarActionsOpeningMilliseconds);
    EXPECT_EQ(panel.contentOffset(), sunk);
    jump(panel.animation(), 0.5);
    EXPECT_GT(panel.contentOffset().y(), 0.0);
    EXPECT_LT(panel.contentOffset().y(), sunk.y());
    finishMotion(*view);
    EXPECT_DOUBLE_EQ(panel.openness(), 1.0);
    EXPECT_EQ(panel.contentOffset(), QPointF());
    EXPECT_TRUE(sidebar.disconnectButton()->isVisibleTo(&sidebar));
}

TEST_F(SidebarMotionTest, UnderReducedMotionNothingInTheSidebarMoves) {
    reduce = true;
    SidebarView& sidebar = connectedSidebar();
    struct Toggle {
        const char* name;
        QAbstractButton* button;
        RevealPanel* panel;
        bool startsOpen;
    };
    const Toggle toggles[] = {
        {"favorites", sidebar.favoritesHeader(), sidebar.favoritesPanel(), true},
        {"storages", sidebar.storagesHeader(), sidebar.storagesPanel(), true},
        {"actions", sidebar.moreActionsButton(), sidebar.actionsPanel(), false},
    };
    for (const Toggle& toggle : toggles) {
        SCOPED_TRACE(toggle.name);
        for (const bool open : {!toggle.startsOpen, toggle.startsOpen}) {
            toggle.button->click();
            EXPECT_FALSE(toggle.panel->animation());
            EXPECT_FALSE(toggle.panel->content()->graphicsEffect());
            EXPECT_EQ(toggle.panel->isVisibleTo(&sidebar), open);
            EXPECT_DOUBLE_EQ(toggle.panel->openness(), open ? 1.0 : 0.0);
        }
    }
    EXPECT_DOUBLE_EQ(sidebar.favoritesHeader()->chevronTurn(), 1.0);

    // The header's hover highlight comes and goes at once.
    SidebarSectionHeader& header = *sidebar.storagesHeader();
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QCoreApplication::sendEvent(&header, &enter);
    EXPECT_DOUBLE_EQ(header.hoverStrength(), 1.0);
    EXPECT_TRUE(header.findChildren<QVariantAnimation*>().isEmpty());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&header, &leave);
    EXPECT_DOUBLE_EQ(header.hoverStrength(), 0.0);
}

TEST_F(SidebarMotionTest, AHeadersHoverFadesInAndLeavesFromWhereItStood) {
    SidebarView& sidebar = connectedSidebar();
    SidebarSectionHeader& header = *sidebar.storagesHeader();
    const auto running = [&] {
        QVariantAnimation* found = nullptr;
        for (QVariantAnimation* animation : header.findChildren<QVariantAnimation*>())
            if (animation->state() == QAbstractAnimation::Running)
                found = animation;
        return found;
    };
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QCoreApplication::sendEvent(&header, &enter);
    QVariantAnimation* in = running();
    ASSERT_TRUE(in);
    EXPECT_EQ(in->duration(), WindowMotion::sidebarSectionMilliseconds);
    jump(in, 0.5);
    const qreal halfway = header.hoverStrength();
    EXPECT_GT(halfway, 0.5);
    EXPECT_LT(halfway, 1.0);

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&header, &leave);
    QVariantAnimation* out = running();
    ASSERT_TRUE(out);
    EXPECT_DOUBLE_EQ(header.hoverStrength(), halfway) << "no jump to full before fading out";
    jump(out, 1.0);
    EXPECT_DOUBLE_EQ(header.hoverStrength(), 0.0);
}

TEST_F(SidebarMotionTest, ARemovedFavoritesRoomClosesAndTheSectionFollowsItUnlessMotionIsReduced) {
    SidebarView& sidebar = connectedSidebar();
    const auto saves = std::find_if(browser->state().objects.cbegin(), browser->state().objects.cend(),
                                    [](const MTPObject& object) { return object.name == "Saves"; });
    ASSERT_NE(saves, browser->state().objects.cend());
    commands->open(*saves);
    ASSERT_TRUE(pumpUntil([&] { return browser->state().phase.kind() == BrowserLoadPhase::Kind::idle; }));
    commands->toggleCurrentFavorite();
    finishMotion(*view);
    settleLayout();
    SidebarFavoritesView& list = *sidebar.favorites();
    RevealPanel& panel = *sidebar.favoritesPanel();
    ASSERT_EQ(list.rows().size(), 2);
    const int twoRows = panel.height();
    const int storagesAt = sidebar.storagesHeader()->y();
    const auto removeFirst = [&] {
        QMenu* menu = list.rows().first()->menu();
        emit menu->aboutToShow();
        for (QAction* action : menu->actions())
            if (action->text() == "Remove Favorite")
                action->trigger();
    };

    removeFirst();
    auto* snapshot = list.findChild<CollapsingSnapshot*>();
    ASSERT_TRUE(snapshot);
    jump(snapshot->animation(), 0.5);
    settleLayout();
    const int oneRow = list.rows().first()->height();
    EXPECT_LT(panel.height(), twoRows) << "the section closes the room with the row";
    EXPECT_GT(panel.height(), oneRow);
    EXPECT_LT(sidebar.storagesHeader()->y(), storagesAt) << "and what lies below comes up with it";
    finishMotion(*view);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settleLayout();
    EXPECT_EQ(panel.height(), oneRow);
    const int restingAt = sidebar.storagesHeader()->y();

    // The card's root again, then out once more with motion reduced: at once.
    commands->goBack();
    ASSERT_TRUE(pumpUntil([&] { return browser->state().phase.kind() == BrowserLoadPhase::Kind::idle; }));
    commands->toggleCurrentFavorite();
    settleLayout();
    ASSERT_EQ(list.rows().size(), 2);
    reduce = true;
    removeFirst();
    EXPECT_FALSE(list.findChild<CollapsingSnapshot*>());
    // From the list up to the sidebar's column the layouts nest deeper than a section's.
    settleLayout();
    settleLayout();
    EXPECT_EQ(panel.height(), oneRow);
    EXPECT_EQ(sidebar.storagesHeader()->y(), restingAt);
}

TEST_F(SidebarMotionTest, RendersMidwayAndAtRest) {
    SidebarView& sidebar = connectedSidebar();
    sidebar.storagesHeader()->click();
    sidebar.moreActionsButton()->click();
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QCoreApplication::sendEvent(sidebar.favoritesHeader(), &enter);
    for (QVariantAnimation* animation :
         sidebar.findChildren<QVariantAnimation*>(QLatin1String(WindowMotion::animationName)))
        jump(animation, 0.5);
    settleLayout();
    for (const bool dark : {false, true})
        render::renderInAppearance(sidebar, QStringLiteral("sidebar-midway"), dark);
    finishMotion(*view);
    settleLayout();
    EXPECT_FALSE(sidebar.storagesPanel()->isVisibleTo(&sidebar));
    EXPECT_TRUE(sidebar.actionsPanel()->isVisibleTo(&sidebar));
    for (const bool dark : {false, true})
        render::renderInAppearance(sidebar, QStringLiteral("sidebar-at-rest"), dark);
}

// The connection screen and the sheet after a failed attempt, over a scripted connector.
class FailedConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        DeviceSessionController::Options options;
        options.connector = connector.connector();
        options.discovery = discovery.discovery();
        options.automaticConnectionPolicy = [] { return false; };
        controller = std::make_unique<DeviceSessionController>(std::move(options));
        admission = std::make_unique<OperationAdmissionController>(readySessionPolicy(controller.get()));
        history =
            std::make_unique<TransferHistoryStore>(StoreLocation(dir.filePath(QStringLiteral("h.json"))));
        journal =
            std::make_unique<TransferJournalStore>(StoreLocation(dir.filePath(QStringLiteral("j.json"))));
        model = std::make_unique<AppModel>(
            AppModel::Services{{}, defaults, queue, *history, *journal, *controller, *admission});
        model->followSessionController();
    }

    void fail(std::exception_ptr error) {
        connector.failure = std::move(error);
        controller->connect(testing::usbDevice(7, QStringLiteral("Nintendo Switch")), false);
        ASSERT_TRUE(
            pumpUntil([&] { return controller->snapshot().phase.kind() == ConnectionPhase::Kind::failed; }));
    }

    QTemporaryDir dir;
    testing::FakeConnector connector;
    testing::FakeDiscovery discovery;
    std::unique_ptr<DeviceSessionController> controller;
    std::unique_ptr<OperationAdmissionController> admission;
    TransferQueueStore queue;
    std::unique_ptr<TransferHistoryStore> history;
    std::unique_ptr<TransferJournalStore> journal;
    std::shared_ptr<SettingsStore> defaults = SettingsStore::inMemory();
    std::unique_ptr<AppModel> model;
};

TEST_F(FailedConnectionTest, TheDoctorOffersTakingTheInterfaceOverAndClosesBeforeItRetries) {
    fail(std::make_exception_ptr(MTPProtocolError::interfaceBusy(QStringLiteral("usbfs"))));
    ASSERT_TRUE(model->connectionIssue());
    ASSERT_TRUE(model->connectionIssue()->canRequestInterfaceRelease);
    int takeOvers = 0;
    DeviceDoctorSheet doctor(*model, *controller, {{}, {}, [&] { ++takeOvers; }});
    doctor.show();
    const QStringList expected{"Passed",      "Needs attention", "Not reached",
                               "Not reached", "Not reached",     "Not reached"};
    EXPECT_EQ(doctor.stageStatuses(), expected);
    EXPECT_EQ(doctor.summaryTitle()->text(), model->connectionIssue()->title);
    EXPECT_FALSE(doctor.deviceLine()->isVisibleTo(&doctor));
    EXPECT_FALSE(doctor.copyButton()->isVisibleTo(&doctor)) << "no copy without its command";
    ASSERT_TRUE(doctor.primaryButton()->isVisibleTo(&doctor));
    EXPECT_EQ(doctor.primaryButton()->text(), "Take Over USB and Retry");
    renderNow(doctor, QStringLiteral("doctor-failed"), false);
    renderNow(doctor, QStringLiteral("doctor-failed"), true);
    doctor.primaryButton()->click();
    EXPECT_FALSE(doctor.isVisible());
    EXPECT_EQ(takeOvers, 1);
}

TEST_F(FailedConnectionTest, AFailureWithoutReleaseRetriesPlainlyFromTheScreenAndTheSheet) {
    fail(std::make_exception_ptr(MTPProtocolError::transport(QStringLiteral("pipe stalled"))));
    ASSERT_FALSE(model->connectionIssue()->canRequestInterfaceRelease);
    ConnectionView screen(*model, *controller);
    screen.resize(900, 600);
    screen.show();
    EXPECT_EQ(screen.statusLabel()->text(), "Needs attention");
    EXPECT_TRUE(screen.warningSymbol()->isVisibleTo(&screen));
    ASSERT_TRUE(screen.retryButton()->isVisibleTo(&screen));
    renderNow(screen, QStringLiteral("connection-failed"), false);
    renderNow(screen, QStringLiteral("connection-failed"), true);

    DeviceDoctorSheet doctor(*model, *controller, {});
    EXPECT_EQ(doctor.primaryButton()->text(), "Retry");
    model->setErrorMessage(QStringLiteral("old"));
    connector.failure = nullptr;
    connector.holdAttempts = true;
    doctor.primaryButton()->click();
    EXPECT_EQ(model->errorMessage(), std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return connector.attempts.size() == 2; }));
    EXPECT_FALSE(connector.attempts.last().requestingRelease);
    EXPECT_EQ(screen.statusLabel()->text(), "Taking control of the USB interface");
    EXPECT_TRUE(screen.spinner()->isVisibleTo(&screen));
    // The screen's Retry while an attempt runs changes nothing.
    screen.retryButton()->click();
    testing::settle();
    EXPECT_EQ(connector.attempts.size(), 2);
    connector.gate.open();
    testing::settle();
    controller->disconnect(false);
    testing::settle();
}

} // namespace
} // namespace kestrune
