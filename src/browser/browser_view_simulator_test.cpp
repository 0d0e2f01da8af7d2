// The browser screen over the real navigation model, the device file service and the unpaced
// switch simulator: rows, a double click, a crumb and a grid thumbnail from a real session.
#include "base/settings_store.h"
#include "browser/browser_preferences.h"
#include "browser/browser_setting_keys.h"
#include "browser/browser_test_support.h"
#include "browser/browser_view.h"
#include "browser/browser_view_model.h"
#include "browser/file_grid_view.h"
#include "browser/file_list_view.h"
#include "browser/thumbnail_loader.h"
#include "connection/device_connectors.h"
#include "connection/device_file_service.h"
#include "connection/run_on_device.h"
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "session/mtp_device_session.h"
#include "testing/no_time_limit.h"
#include "ui/desktop_keys.h"
#include "ui/testing/render_capture.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

// The storage whose root shows the folders of the temporary directory.
constexpr quint32 sdCard = 1;

// Joins the view, the model, the file service and a device session over a temporary directory that
// plays the console's storage. Folders and files a test creates in that directory become the rows
// it clicks on. Work finishes through the event loop, so tests pump it and wait for a state.
class BrowserViewOnSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests change the view mode through this store, so it is kept in memory and set
        // before the view is built.
        setInterfaceSettingsStore(SettingsStore::inMemory());
        ASSERT_TRUE(console.isValid());
        // Saves gets a folder and a file, so its listing shows how the two are ordered. Album gets
        // a single picture, whose thumbnail the grid reads.
        ASSERT_TRUE(QDir(console.path()).mkpath(QStringLiteral("Saves/Zelda")));
        ASSERT_TRUE(QDir(console.path()).mkpath(QStringLiteral("Album")));
        QFile notes(console.filePath(QStringLiteral("Saves/notes.txt")));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        QImage picture(800, 450, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        ASSERT_TRUE(picture.save(console.filePath(QStringLiteral("Album/shot.png")), "PNG"));

        DeviceSessionController::Options options;
        // Copied into the connector, which the controller keeps and calls after this function's
        // locals are gone.
        const QString root = console.path();
        // The descriptor and the flag are ignored: each connection opens the same directory.
        options.connector = [root](USBMTPDeviceDescriptor, bool, std::stop_token token) {
            return open(root, token);
        };
        options.discovery = simulatorDiscovery();
        // Leaves the explicit connect() below as the one request for a connection.
        options.automaticConnectionPolicy = [] { return false; };
        controller = std::make_unique<DeviceSessionController>(std::move(options));
        service = std::make_unique<DeviceFileService>(*controller);
        browser = std::make_unique<BrowserViewModel>(*service);
        thumbnails = std::make_unique<ThumbnailLoader>(*controller, false);
        preferences = std::make_unique<BrowserPreferences>(SettingsStore::inMemory());
        controller->connect(simulatorDeviceDescriptor(), false);
        // connect() returns before the session is open. Waiting here lets the tests navigate at
        // once, as a service that is not ready would refuse them.
        ASSERT_TRUE(
            pumpUntil([&] { return controller->snapshot().phase.kind() == ConnectionPhase::Kind::ready; }));

        // These services hold plain pointers and lambdas over the fixture, so the model, the
        // preferences and the thumbnail loader must outlive the view.
        BrowserViewServices services;
        services.browser = browser.get();
        services.preferences = preferences.get();
        services.canAttemptWrite = [] { return true; };
        services.storages = [this] { return controller->snapshot().storages; };
        services.open = [this](const MTPObject& object) {
            // Noted before the navigation starts, so a test can tell which object the view picked
            // even after another folder is shown.
            opened.append(object.name);
            browser->open(object);
        };
        // Read on each call, so a test can change reduceMotion after the view has been built.
        services.reduceMotion = [this] { return reduceMotion; };
        services.thumbnailImage = [this](MTPObject object) {
            return thumbnails->thumbnailImage(std::move(object));
        };
        view = std::make_unique<BrowserView>(services);
        view->resize(900, 600);
        view->show();
    }

    void TearDown() override {
        // The view goes first because it points at the others, then the loader and the model. The
        // controller must still exist to be stopped, and the settings store is taken away last,
        // when no view can read it.
        view.reset();
        thumbnails.reset();
        browser.reset();
        FlowOutcome stopped;
        auto stop = collect(controller->stop(), &stopped);
        // stop() is a coroutine that finishes through the event loop, so the loop has to run until
        // it reports done. The captured outcome must live until then.
        EXPECT_TRUE(pumpUntil([&] { return stopped.done; }));
        setInterfaceSettingsStore(nullptr);
    }

    // The parameters are taken by value because a coroutine keeps its own copies; references could
    // dangle once it is suspended.
    static QCoro::Task<std::shared_ptr<DeviceSessionBoundary>> open(QString root, std::stop_token token) {
        auto work = runOnDevice([root, token]() -> std::shared_ptr<DeviceSessionBoundary> {
            LocalSwitchMTPTransport::Options options;
            // This pacer removes the simulated transfer times, so the tests do not wait for them.
            options.pacer = std::make_shared<UnpacedSimulatorPacer>();
            auto transport = std::make_shared<LocalSwitchMTPTransport>(
                root, false, LocalSwitchMTPTransport::Environment{}, options);
            return MTPDeviceSession::open(transport, QStringLiteral("Nintendo Switch"), token, {});
        });
        co_return co_await std::move(work);
    }

    // A failed phase does not count as settled. The phase is also idle before a click has started
    // its navigation, so after a click a test first needs a sign that the new folder was asked
    // for, such as its location.
    bool settled() {
        return pumpUntil([&] { return browser->state().phase.kind() == BrowserLoadPhase::Kind::idle; });
    }

    // Reads the list's own rows in the order shown, not the order of the model's state. Rows
    // without an object are skipped.
    QStringList rowNames() const {
        const FileListModel* rows = view->fileArea()->list()->model();
        QStringList names;
        for (int row = 0; row < rows->rowCount(); ++row)
            if (const MTPObject* object = rows->object(row))
                names.append(object->name);
        return names;
    }

    // Declared before the controller, so the directory is removed only after the objects that work
    // on it are gone.
    QTemporaryDir console;
    // What the browser was asked to open, in order.
    QStringList opened;
    // Scrolls land at once, so a test sees where one would have ended.
    bool reduceMotion = false;
    // Each of these is built on ones declared above it. Destruction runs the other way, so the
    // service is gone before the controller it refers to.
    std::unique_ptr<DeviceSessionController> controller;
    std::unique_ptr<DeviceFileService> service;
    std::unique_ptr<BrowserViewModel> browser;
    std::unique_ptr<ThumbnailLoader> thumbnails;
    std::unique_ptr<BrowserPreferences> preferences;
    std::unique_ptr<BrowserView> view;
};

TEST_F(BrowserViewOnSimulator, BrowsesFoldersAndShowsAThumbnail) {
    browser->start(BrowserLocation{sdCard, {}}, BrowserState::Origin::storage, true);
    ASSERT_TRUE(settled());
    const QStringList atRoot = rowNames();
    // Only these two names are required, so the root may hold more. The summary is therefore
    // checked against the number of rows found.
    ASSERT_TRUE(atRoot.contains("Album") && atRoot.contains("Saves")) << atRoot.join(", ").toStdString();
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("selectionSummary"))->text(),
              QStringLiteral("%1 items").arg(atRoot.size()));

    QTreeView* tree = view->fileArea()->list()->tree();
    const FileListModel* rows = view->fileArea()->list()->model();
    // The position in rowNames() serves as the row number, which holds only while no row was
    // skipped.
    const QPoint saves = tree->visualRect(rows->index(int(atRoot.indexOf("Saves")))).center();
    // The single click comes first, as the first half of a double click does for a user.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, saves);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, saves);
    // The location is awaited before settled(), which could otherwise pass on the idle phase of
    // the root.
    ASSERT_TRUE(
        pumpUntil([&] { return browser->state().location && browser->state().location->path.size() == 1; }));
    ASSERT_TRUE(settled());
    // The folder comes before the file.
    EXPECT_EQ(rowNames(), (QStringList{"Zelda", "notes.txt"}));
    // One crumb for the root and one for Saves: a path of one component gives two.
    ASSERT_EQ(view->crumbs().size(), 2);

    // The first crumb stands for the root, so the path becomes empty again.
    view->crumbs()[0]->click();
    ASSERT_TRUE(
        pumpUntil([&] { return browser->state().location && browser->state().location->path.isEmpty(); }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(browser->state().origin, BrowserState::Origin::breadcrumb);

    // The existing view follows the setting; it is not built again for the grid.
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("grid"));
    MTPObject album;
    for (const MTPObject& object : browser->state().objects)
        if (object.name == QLatin1String("Album"))
            album = object;
    browser->open(album);
    ASSERT_TRUE(settled());
    FileGridView* grid = view->fileArea()->grid();
    // Album holds just shot.png, so first() below is the picture.
    ASSERT_EQ(browser->state().objects.size(), 1);
    const MTPObject shot = browser->state().objects.first();
    // repaint() paints at once, so the tile has been drawn before the wait for its image begins.
    grid->viewport()->repaint();
    ASSERT_TRUE(pumpUntil([&] { return grid->thumbnails()->image(shot) != nullptr; }))
        << "the tile in view read its thumbnail through the session";
    // The file itself is 800 pixels wide; the limit applies to the image the grid keeps.
    EXPECT_LE(grid->thumbnails()->image(shot)->width(), ThumbnailLoader::maximumPixelSize);
}

// A folder opened by a double click or by Return on a real session comes with nothing selected, in
// list and grid alike, though the files show the keyboard: the bar counts the files, as it does
// when no command on the selection has anything to take. Clicks then select as ever: alone, with
// Ctrl one more, with Shift the range from the last one clicked.
TEST_F(BrowserViewOnSimulator, AFolderOpenedByADoubleClickOrByReturnComesWithNothingSelected) {
    // Created after the session was opened. Each pass below lists the root again and finds it.
    ASSERT_TRUE(QDir(console.path()).mkpath(QStringLiteral("Docs")));
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        QFile file(console.filePath(QStringLiteral("Docs/") + QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Two bytes per file, so all three selected add up to the 6 bytes in the summary at the
        // end.
        file.write("xx");
    }
    view->activateWindow();
    // Key presses and the check of focusWidget() need an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), testing::noTimeLimit));
    const auto* summary = view->findChild<QLabel*>(QStringLiteral("selectionSummary"));
    for (const char* mode : {"list", "grid"}) {
        Setting<QString>(BrowserSettingKeys::viewMode).set(QString::fromLatin1(mode));
        const bool grid = QLatin1String(mode) == QLatin1String("grid");
        // Keys are sent to the widget itself, while mouse events go to its viewport, because the
        // points returned by at() are in viewport coordinates.
        QWidget* content = grid ? static_cast<QWidget*>(view->fileArea()->grid())
                                : static_cast<QWidget*>(view->fileArea()->list()->tree());
        QWidget* surface =
            grid ? view->fileArea()->grid()->viewport() : view->fileArea()->list()->tree()->viewport();
        // Where the pointer finds the object of that name in the folder shown.
        const auto at = [&](const QString& name) {
            quint32 handle = 0;
            for (const MTPObject& object : browser->state().objects)
                if (object.name == name)
                    handle = object.id;
            if (grid) {
                const FileGridView* tiles = view->fileArea()->grid();
                // tileRect() counts from the top of the whole content, so the scroll position is
                // taken off. The tree's visualRect() is already relative to its viewport.
                return tiles->tileRect(handle).translated(0, -tiles->verticalScrollBar()->value()).center();
            }
            const FileListModel* rows = view->fileArea()->list()->model();
            return view->fileArea()->list()->tree()->visualRect(rows->index(rows->rowOf(handle))).center();
        };
        const auto selectedNames = [&] {
            QStringList names;
            for (const MTPObject& object : browser->state().objects)
                if (browser->state().selection.contains(object.id))
                    names.append(object.name);
            // Sorted, so the comparisons do not depend on the order in which the folder was
            // listed.
            names.sort();
            return names;
        };
        for (const char* way : {"double click", "Return"}) {
            SCOPED_TRACE(std::string(mode) + ", " + way);
            // Each way of opening starts from the root again, since the previous pass ended inside
            // Docs.
            browser->start(BrowserLocation{sdCard, {}}, BrowserState::Origin::storage, true);
            ASSERT_TRUE(settled());
            DesktopKeys::showFocus(*content);
            if (QLatin1String(way) == QLatin1String("Return")) {
                QTest::keyClick(content, Qt::Key_Home);
                // Walks from the first item until Docs alone is selected, to the right in the grid
                // and down in the list. The limit of 20 steps ends the loop if Docs is never
                // reached, and the assertion then fails.
                for (int step = 0; step < 20 && selectedNames() != QStringList{"Docs"}; ++step)
                    QTest::keyClick(content, grid ? Qt::Key_Right : Qt::Key_Down);
                ASSERT_EQ(selectedNames(), QStringList{"Docs"});
                QTest::keyClick(content, Qt::Key_Return);
            } else {
                QTest::mouseClick(surface, Qt::LeftButton, {}, at(QStringLiteral("Docs")));
                QTest::mouseDClick(surface, Qt::LeftButton, {}, at(QStringLiteral("Docs")));
            }
            ASSERT_TRUE(pumpUntil(
                [&] { return browser->state().location && browser->state().location->path.size() == 1; }));
            ASSERT_TRUE(settled());
            // Lets updates the view has put off run first, so a selection made late would still be
            // seen.
            QCoreApplication::processEvents();
            EXPECT_EQ(QApplication::focusWidget(), content);
            EXPECT_EQ(selectedNames(), QStringList());
            // With nothing selected the bar counts the folder's files, not a selection.
            EXPECT_EQ(summary->text(), QStringLiteral("3 items"));
            // Gives each picture its own name, such as browser-folder-opened-list-by-double-click.
            const QString name = QStringLiteral("browser-folder-opened-%1-by-%2")
                                     .arg(QLatin1String(mode), QString::fromLatin1(way).replace(' ', '-'));
            for (const bool dark : {false, true})
                EXPECT_FALSE(render::renderInAppearance(*view, name, dark).isNull());

            QTest::mouseClick(surface, Qt::LeftButton, {}, at(QStringLiteral("b.txt")));
            EXPECT_EQ(selectedNames(), QStringList{"b.txt"});
            QTest::mouseClick(surface, Qt::LeftButton, Qt::ControlModifier, at(QStringLiteral("c.txt")));
            EXPECT_EQ(selectedNames(), (QStringList{"b.txt", "c.txt"}));
            // The range runs from c.txt, the last one clicked, up to a.txt, so it takes in b.txt
            // as well.
            QTest::mouseClick(surface, Qt::LeftButton, Qt::ShiftModifier, at(QStringLiteral("a.txt")));
            EXPECT_EQ(selectedNames(), (QStringList{"a.txt", "b.txt", "c.txt"}));
            EXPECT_EQ(summary->text(), QStringLiteral("3 selected \u00B7 6 bytes"));
        }
    }
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("list"));
}

// The last row a long folder shows only in part, in list and grid: a double click opens that row.
// The first click selects it and leaves the list where it is, so the second lands on the same row;
// the keys still bring the current row into view afterwards.
TEST_F(BrowserViewOnSimulator, ADoubleClickOnAPartlyShownLastRowOpensThatRow) {
    // The number is padded to two digits, so sorting by name keeps the folders in numeric order:
    // Folder 02 comes before Folder 10.
    for (int index = 1; index <= 80; ++index)
        ASSERT_TRUE(
            QDir(console.path()).mkpath(QStringLiteral("Folder %1").arg(index, 2, 10, QLatin1Char('0'))));
    reduceMotion = true;
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), testing::noTimeLimit));
    for (const char* mode : {"list", "grid"}) {
        SCOPED_TRACE(mode);
        Setting<QString>(BrowserSettingKeys::viewMode).set(QString::fromLatin1(mode));
        browser->start(BrowserLocation{sdCard, {}}, BrowserState::Origin::storage, true);
        ASSERT_TRUE(settled());
        // SetUp made two folders besides these 80, so the root holds more than 80 objects.
        ASSERT_GT(browser->state().objects.size(), 80);
        QCoreApplication::processEvents();
        const bool grid = QLatin1String(mode) == QLatin1String("grid");
        FileGridView* tiles = view->fileArea()->grid();
        QTreeView* tree = view->fileArea()->list()->tree();
        // The common base class gives the scroll bar and the viewport for both modes, so the steps
        // below are written once.
        QAbstractScrollArea* area = grid ? static_cast<QAbstractScrollArea*>(tiles) : tree;
        QScrollBar* bar = area->verticalScrollBar();
        const int height = area->viewport()->height();
        // The object's rectangle in the viewport now.
        const auto rectOf = [&](const MTPObject& object) {
            if (grid)
                return tiles->tileRect(object.id).translated(0, -bar->value());
            const FileListModel* rows = view->fileArea()->list()->model();
            return tree->visualRect(rows->index(rows->rowOf(object.id)));
        };
        // Half of the 30th folder shows at the bottom, as the last row in view.
        const auto named = std::find_if(browser->state().objects.begin(), browser->state().objects.end(),
                                        [](const MTPObject& object) { return object.name == "Folder 30"; });
        ASSERT_NE(named, browser->state().objects.end());
        // A copy, because the navigations below replace the list that the iterator points into.
        const MTPObject target = *named;
        // Moves the row so that its bottom lies half a row below the viewport. With a viewport of
        // 500 and a row 40 high whose bottom is at 1239, the bar moves by 719 and the row then
        // spans 481 to 520. This relies on the bar counting pixels.
        bar->setValue(bar->value() + rectOf(target).bottom() - height - rectOf(target).height() / 2);
        QCoreApplication::processEvents();
        const QRect partly = rectOf(target);
        // Confirms that the row really crosses the lower edge; without that the test would prove
        // nothing about a partly shown row.
        ASSERT_LT(partly.top(), height);
        ASSERT_GT(partly.bottom(), height);
        // Halfway between the row's top and the viewport's edge, at 490 in the numbers above. The
        // centre of the whole row would be at 500, just outside the viewport.
        const QPoint point(partly.center().x(), (partly.top() + height) / 2);
        const int before = bar->value();
        opened.clear();

        QTest::mousePress(area->viewport(), Qt::LeftButton, {}, point);
        QTest::mouseRelease(area->viewport(), Qt::LeftButton, {}, point);
        // Runs the events between the two clicks, so a scroll put off until later would show here,
        // before the second click lands.
        QCoreApplication::processEvents();
        EXPECT_EQ(bar->value(), before) << "the first click moved the list under the pointer";
        EXPECT_EQ(browser->state().selection, QSet<quint32>{target.id});
        QTest::mouseDClick(area->viewport(), Qt::LeftButton, {}, point);
        QCoreApplication::processEvents();
        // Joining the names also catches a second opening, which would read "Folder 30, Folder
        // 30".
        EXPECT_EQ(opened.join(", ").toStdString(), target.name.toStdString())
            << "the folder under the first click";
        ASSERT_TRUE(settled());

        // Back in the long folder, a click on that row holds the list still; a key then moves the
        // selection to the last row and the view follows it.
        browser->start(BrowserLocation{sdCard, {}}, BrowserState::Origin::storage, true);
        ASSERT_TRUE(settled());
        // The folder just left is brought into view first.
        QCoreApplication::processEvents();
        bar->setValue(before);
        QCoreApplication::processEvents();
        // The point was worked out for this exact position, so the row must be back where it was
        // before the click.
        ASSERT_EQ(rectOf(target), partly);
        QTest::mouseClick(area->viewport(), Qt::LeftButton, {}, point);
        QCoreApplication::processEvents();
        ASSERT_EQ(bar->value(), before);
        // The click made the target the current row, so End starts from there and has to scroll to
        // reach the last one.
        QTest::keyClick(area, Qt::Key_End);
        QCoreApplication::processEvents();
        ASSERT_EQ(browser->state().selection.size(), 1);
        // The selection was just found to hold exactly one handle, so begin() can be read. The row
        // is looked up by that handle, which spares the test from assuming which name sorts last.
        const quint32 selected = *browser->state().selection.begin();
        const auto last = std::find_if(browser->state().objects.begin(), browser->state().objects.end(),
                                       [&](const MTPObject& object) { return object.id == selected; });
        ASSERT_NE(last, browser->state().objects.end());
        EXPECT_NE(last->id, target.id);
        EXPECT_GT(bar->value(), before);
        // The whole rectangle must fit, not just a part: the view holds still for a click but
        // scrolls fully for a key.
        EXPECT_TRUE(area->viewport()->rect().contains(rectOf(*last))) << "the last row came into view";
    }
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("list"));
}

} // namespace
} // namespace kestrune::testing
