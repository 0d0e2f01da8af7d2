/*
 * Checks the favourites list against a real BrowserCommands and an in-memory settings store,
 * comparing the rows shown with the order saved. Input is made of Qt events sent straight to a
 * row, and a function put in place of QDrag::exec plays the pointer while a drag runs. The basic
 * fixture leaves the list off screen, where changes land at once. The motion fixture puts it in a
 * visible host window under a stopped animation clock, and its tests move time by hand to look at
 * slides and closing rooms midway.
 */
#include "base/settings_store.h"
#include "browser/browser_commands.h"
#include "browser/favorite_store.h"
#include "connection/app_model.h"
#include "connection/browser_file_service.h"
#include "connection/device_session_controller.h"
#include "connection/operation_admission_controller.h"
#include "mtp/mtp_protocol_error.h"
#include "transfers/transfer_journal_store.h"
#include "ui/contextual_symbol.h"
#include "ui/desktop_keys.h"
#include "ui/mtp_theme.h"
#include "ui/testing/clearly_changed_pixels.h"
#include "ui/testing/render_capture.h"
#include "window/sidebar_favorites_view.h"
#include "window/sidebar_view.h"
#include "window/window_motion.h"

#include <QAction>
#include <QAnimationDriver>
#include <QApplication>
#include <QCoreApplication>
#include <QDrag>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// The enter event alone makes the row report itself to the list. No leave follows, so the row
// stays hovered.
void hover(QWidget& widget) {
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QCoreApplication::sendEvent(&widget, &enter);
}

// The favourites never list a folder: a service that is never reached.
class IdleFileService final : public BrowserFileService {
public:
    std::optional<BrowserLease> currentLease() override { return std::nullopt; }
    QCoro::Task<BrowserListing> load(BrowserLocation, bool, BrowserLease, std::stop_token) override {
        throw MTPProtocolError::disconnected();
        // Never reached, but a co_return in the body is what makes this a coroutine. Without it
        // the exception would leave the call itself and not be carried in the task.
        co_return BrowserListing{};
    }
    QCoro::Task<BrowserListing> loadStaleFallback(BrowserLocation, BrowserLease, std::stop_token) override {
        throw MTPProtocolError::disconnected();
        co_return BrowserListing{};
    }
    bool isCurrent(const BrowserLease&) const override { return false; }
    QCoro::Task<void> disconnectIfUnhealthy(BrowserLease) override { co_return; }
};

// The favourites over a real browser-commands object and its store, as the sidebar holds them.
// A row's keyboard action by the title a user knows it by ("Move Favorite Up", ...).
QAction* rowAction(const QWidget* row, const QString& title) {
    for (QAction* action : row->actions())
        if (action->text() == title)
            return action;
    ADD_FAILURE() << "no action " << title.toStdString();
    static QAction none;
    return &none;
}

QAction* moveUp(const QWidget* row) {
    return rowAction(row, QStringLiteral("Move Favorite Up"));
}

QAction* moveDown(const QWidget* row) {
    return rowAction(row, QStringLiteral("Move Favorite Down"));
}

class SidebarFavoritesTest : public ::testing::Test {
protected:
    // The favourites are written and loaded before the view is built, so its first rebuild()
    // already finds all four. They are named A to D and are known to the tests by the indexes 0 to
    // 3.
    void SetUp() override {
        AppConfiguration configuration;
        configuration.mode = AppConfiguration::Mode::demo;
        model = std::make_unique<AppModel>(
            AppModel::Services{configuration, defaults, journal, controller, admission});
        model->setBrowser(&browser, &browser);
        preferences = std::make_unique<BrowserPreferences>(defaults);
        favoriteStore = std::make_unique<FavoriteStore>(defaults);
        commands = std::make_unique<BrowserCommands>(
            BrowserCommands::Services{*model, browser, *preferences, *favoriteStore, thumbnails, {}});
        for (const char* name : {"A", "B", "C", "D"})
            favorites.append(
                FavoriteLocation{QUuid::createUuid(), "DBI", "SD Card", {QString::fromLatin1(name)}});
        // Written through a second store object on the same settings, which the commands object
        // then reads with loadFavorites().
        ASSERT_TRUE(FavoriteStore(defaults).write(favorites));
        commands->loadFavorites();
        view = std::make_unique<SidebarFavoritesView>(*commands);
    }

    QUuid id(int index) const { return favorites.at(index).id; }
    QList<QUuid> shownOrder() const {
        QList<QUuid> ids;
        for (const SidebarFavoriteRow* row : view->rows())
            ids.append(row->favoriteID());
        return ids;
    }
    // Reads through a fresh store object, so the answer comes from the settings and not from
    // anything the view or the commands object holds in memory.
    QList<QUuid> storedOrder() const {
        QList<QUuid> ids;
        for (const FavoriteLocation& favorite : FavoriteStore(defaults).read())
            ids.append(favorite.id);
        return ids;
    }
    // An index means the favourite's place when it was created, not where it stands now: {1, 2, 0,
    // 3} reads B, C, A, D.
    QList<QUuid> ids(std::initializer_list<int> indexes) const {
        QList<QUuid> made;
        for (int index : indexes)
            made.append(id(index));
        return made;
    }
    // A plain-text drag entering a row, as the window system delivers it; whether the row took it.
    static bool enter(SidebarFavoriteRow* row, const QString& text) {
        QMimeData data;
        data.setText(text);
        // Copying is offered next to moving, as another program might do, so the row has to choose
        // the move itself.
        QDragEnterEvent event(QPoint(5, 5), Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(row, &event);
        return event.isAccepted();
    }
    static bool drop(SidebarFavoriteRow* row, const QString& text) {
        QMimeData data;
        data.setText(text);
        QDropEvent event(QPointF(5, 5), Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(row, &event);
        return event.isAccepted();
    }
    // Qt hands a leave to the row that took the last enter, whichever row it is sent to.
    static void leave(SidebarFavoriteRow* row) {
        QDragLeaveEvent event;
        QCoreApplication::sendEvent(row, &event);
    }
    // Presses on the row and moves past the drag distance; the runner stands in for the pointer.
    void dragRow(const QUuid& favorite, SidebarFavoritesView::DragRunner runner) {
        view->setDragRunner(std::move(runner));
        SidebarFavoriteRow* row = view->row(favorite);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), row->mapToGlobal(QPointF(5, 5)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(row, &press);
        // A move event names no changed button, but the left one has to be among those held or the
        // row does not start a drag.
        QMouseEvent moved(QEvent::MouseMove, QPointF(5, 60), row->mapToGlobal(QPointF(5, 60)), Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier);
        // The runner is called inside this send, so its checks run while the drag is under way.
        // When the send returns, startDrag() has already cleared the drag state.
        QCoreApplication::sendEvent(row, &moved);
    }

    // Members are destroyed in reverse order, so each one is declared after those it refers to:
    // the view goes first, then the commands, and the directory last.
    QTemporaryDir dir;
    DeviceSessionController controller;
    OperationAdmissionController admission{readySessionPolicy(&controller)};
    TransferJournalStore journal{StoreLocation(dir.filePath(QStringLiteral("journal.json")))};
    IdleFileService service;
    BrowserViewModel browser{service};
    ThumbnailLoader thumbnails{controller, true};
    std::shared_ptr<SettingsStore> defaults = SettingsStore::inMemory();
    std::unique_ptr<AppModel> model;
    std::unique_ptr<BrowserPreferences> preferences;
    std::unique_ptr<FavoriteStore> favoriteStore;
    std::unique_ptr<BrowserCommands> commands;
    QList<FavoriteLocation> favorites;
    std::unique_ptr<SidebarFavoritesView> view;
};

// One drag of A goes over C and then back over B, and the store is read after each step to show
// that no drop is needed for saving.
TEST_F(SidebarFavoritesTest, ADragReordersLiveSavesEachStepAndLeavesNothingWhenCancelled) {
    const QUuid a = id(0);
    QString payload;
    dragRow(a, [&](QDrag& drag) {
        payload = drag.mimeData()->text();
        EXPECT_EQ(view->dragState().dragged(), a);
        EXPECT_TRUE(enter(view->row(a), payload)) << "its own row takes the drag";
        EXPECT_FALSE(view->row(a)->isDropTarget()) << "but neither marks nor moves";
        EXPECT_EQ(storedOrder(), ids({0, 1, 2, 3}));

        // A takes the place C had, and B and C move up: A, B, C, D becomes B, C, A, D.
        EXPECT_TRUE(enter(view->row(id(2)), payload));
        EXPECT_EQ(shownOrder(), ids({1, 2, 0, 3}));
        EXPECT_EQ(storedOrder(), ids({1, 2, 0, 3})) << "saved before any drop";
        EXPECT_TRUE(view->row(id(2))->isDropTarget());

        // The dragged row now sits under the pointer; leaving it keeps the other row's mark.
        EXPECT_TRUE(enter(view->row(a), payload));
        leave(view->row(a));
        EXPECT_TRUE(view->row(id(2))->isDropTarget());
        EXPECT_EQ(storedOrder(), ids({1, 2, 0, 3}));

        // B stands at the top by now, so entering it sends A back there and restores the first
        // order.
        EXPECT_TRUE(enter(view->row(id(1)), payload));
        EXPECT_EQ(storedOrder(), ids({0, 1, 2, 3})) << "step by step";
        EXPECT_FALSE(drop(view->row(id(1)), QStringLiteral("not a favourite")))
            << "a foreign text is refused";
        // A cancel does not undo the steps made. The order is the first one again only because the
        // last step led back to it.
        return Qt::IgnoreAction; // cancelled with Escape
    });
    // The payload is the favourite's id without braces, in upper case.
    EXPECT_EQ(payload, a.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_FALSE(view->dragState().dragged());
    EXPECT_FALSE(view->dragState().dropTarget());
    for (const SidebarFavoriteRow* row : view->rows())
        EXPECT_FALSE(row->isDropTarget());

    // A later plain-text drag from another program, even one carrying a favourite's id, moves nothing.
    EXPECT_FALSE(enter(view->row(id(3)), payload));
    // The text is a valid payload, but no drag of the list is running, so both the enter and the
    // drop are refused.
    EXPECT_FALSE(drop(view->row(id(3)), payload));
    EXPECT_EQ(storedOrder(), ids({0, 1, 2, 3}));
}

// D is dragged over B and let go over its own row, the usual end of a live reorder, since the
// dragged row has moved under the pointer.
TEST_F(SidebarFavoritesTest, ADropOnARowEndsTheGestureWithTheOrderAlreadyFinal) {
    dragRow(id(3), [&](QDrag& drag) {
        const QString payload = drag.mimeData()->text();
        EXPECT_TRUE(enter(view->row(id(1)), payload));
        // D takes B's place, and B and C move down: A, D, B, C.
        EXPECT_EQ(storedOrder(), ids({0, 3, 1, 2}));
        EXPECT_TRUE(drop(view->row(id(3)), payload));
        EXPECT_FALSE(view->dragState().dragged()) << "the drop clears the state, even without a move there";
        return Qt::MoveAction;
    });
    EXPECT_EQ(shownOrder(), ids({0, 3, 1, 2}));
    // The second row has index 1 and is read out as "2 of 4". Six characters are compared because
    // present() puts the drag hint after the position.
    EXPECT_EQ(view->rows().at(1)->accessibleDescription().left(6), QStringLiteral("2 of 4"));
}

TEST_F(SidebarFavoritesTest, KeyboardMovesGoOverTheNeighbourAndStopAtTheEnds) {
    // Both actions are disabled at these ends, and a disabled QAction ignores trigger(), so the
    // order must stay as it was.
    moveUp(view->rows().first())->trigger();
    moveDown(view->rows().last())->trigger();
    EXPECT_EQ(storedOrder(), ids({0, 1, 2, 3}));
    EXPECT_FALSE(moveUp(view->rows().first())->isEnabled());
    EXPECT_FALSE(moveDown(view->rows().last())->isEnabled());

    moveUp(view->row(id(1)))->trigger();
    EXPECT_EQ(storedOrder(), ids({1, 0, 2, 3}));
    // From B, A, C, D the first step down gives A, B, C, D and the second A, C, B, D.
    moveDown(view->row(id(1)))->trigger();
    moveDown(view->row(id(1)))->trigger();
    EXPECT_EQ(storedOrder(), ids({0, 2, 1, 3}));
    EXPECT_EQ(shownOrder(), storedOrder());
    EXPECT_EQ(view->row(id(1))->toolTip(), QStringLiteral("Drag to reorder favorites"));

    // From the keyboard the focused row claims Alt+Up and Alt+Down before the window's Back.
    QKeyEvent claim(QEvent::ShortcutOverride, Qt::Key_Up, Qt::AltModifier);
    QCoreApplication::sendEvent(view->row(id(2)), &claim);
    EXPECT_TRUE(claim.isAccepted());
    // Events sent directly to the widget bypass Qt's shortcut handling, so the claim above and the
    // press here are sent separately. C goes up from A, C, B, D to the top, and the next key
    // brings it back down.
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::AltModifier);
    QCoreApplication::sendEvent(view->row(id(2)), &up);
    EXPECT_EQ(storedOrder(), ids({2, 0, 1, 3}));
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::AltModifier);
    QCoreApplication::sendEvent(view->row(id(2)), &down);
    EXPECT_EQ(storedOrder(), ids({0, 2, 1, 3}));
}

// In the sidebar, Tab reaches the favourites where they are drawn: after the FAVORITES header
// and before STORAGES, each row then its "…" button, in the order shown, also after a row moved
// and after one was added (a row made later would otherwise be reached after the whole window).
TEST_F(SidebarFavoritesTest, TheSidebarsKeyboardStopsFollowTheRowsAsShown) {
    // Shown for the device without one connected.
    const QString profile = model->snapshot().profile.rawValue();
    QList<FavoriteLocation> saved;
    for (const char* name : {"A", "B", "C"})
        saved.append(FavoriteLocation{QUuid::createUuid(), profile, "SD Card", {QString::fromLatin1(name)}});
    ASSERT_TRUE(FavoriteStore(defaults).write(saved));
    commands->loadFavorites();
    SidebarView sidebar(*model, controller, browser, *commands);
    SidebarFavoritesView& list = *sidebar.favorites();
    ASSERT_EQ(list.rows().size(), 3);

    // Qt's focus chain is a ring that also holds widgets Tab does not stop at, so those are
    // filtered out. The walk ends at the storages header, or back where it began if that header is
    // never met.
    const auto stops = [&] {
        QList<QWidget*> reached;
        for (QWidget* next = sidebar.favoritesHeader()->nextInFocusChain();
             next != sidebar.storagesHeader() && next != sidebar.favoritesHeader();
             next = next->nextInFocusChain())
            if (next->focusPolicy() & Qt::TabFocus)
                reached.append(next);
        return reached;
    };
    const auto shown = [&] {
        QList<QWidget*> drawn;
        for (SidebarFavoriteRow* row : list.rows())
            drawn << row << row->menuButton();
        return drawn;
    };
    EXPECT_EQ(stops(), shown());

    // Moves the first row below the second. The rows are kept and only laid out again, so the
    // order in which they were created no longer matches what is shown.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::AltModifier);
    QCoreApplication::sendEvent(list.row(saved.at(0).id), &down);
    ASSERT_EQ(list.rows().at(1)->favoriteID(), saved.at(0).id);
    EXPECT_EQ(stops(), shown()) << "after a move";

    QList<FavoriteLocation> more = commands->favorites();
    // The new favourite goes to the front: its row is created last but shown first, so Tab has to
    // reach it before the three older rows.
    more.prepend(FavoriteLocation{QUuid::createUuid(), profile, "SD Card", {QStringLiteral("D")}});
    ASSERT_TRUE(FavoriteStore(defaults).write(more));
    commands->loadFavorites();
    ASSERT_EQ(list.rows().size(), 4);
    EXPECT_EQ(stops(), shown()) << "after an addition";
}

// A folder's name is shown as written: no markup in the tooltip, no Alt shortcut in the menu.
TEST_F(SidebarFavoritesTest, NamesAreShownAsWrittenAndTheStarTakesTheAccent) {
    // One name holds both risks: tags that a rich-text tooltip would swallow, and an ampersand
    // that a menu would turn into a mnemonic.
    favorites[0].pathNames = {QStringLiteral("<b>R&D</b>")};
    ASSERT_TRUE(FavoriteStore(defaults).write(favorites));
    commands->loadFavorites();
    SidebarFavoriteRow* row = view->row(id(0));
    ASSERT_TRUE(row);
    const QString path = QStringLiteral("SD Card \u203A <b>R&D</b>");
    auto* menuButton = row->findChild<QToolButton*>(QStringLiteral("favoriteMenuButton"));
    EXPECT_EQ(menuButton->toolTip(), Qt::convertFromPlainText(path, Qt::WhiteSpaceNoWrap));
    // The signal is emitted by hand because it is what fills the menu; opening a real popup is not
    // needed.
    emit menuButton->menu()->aboutToShow();
    QAction* first = menuButton->menu()->actions().first();
    EXPECT_EQ(first->text(), QStringLiteral("SD Card \u203A <b>R&&D</b>")) << "one & shown, no mnemonic";
    EXPECT_TRUE(first->shortcut().isEmpty());
    const QList<ContextualSymbol*> symbols = row->findChildren<ContextualSymbol*>();
    ASSERT_FALSE(symbols.isEmpty());
    EXPECT_EQ(symbols.first()->name(), QStringLiteral("star.fill"));
    EXPECT_TRUE(symbols.first()->colour() == MTPTheme::link()) << "the accent, not the warning red";
}

// B is hovered and D is the drop target while A is dragged, so one picture holds both fills. The
// order left by the light pass stays for the dark one, which makes no difference to the marks.
TEST_F(SidebarFavoritesTest, RendersHoverAndDropTargetInLightAndDark) {
    for (const bool dark : {false, true}) {
        hover(*view->row(id(1)));
        dragRow(id(0), [&](QDrag& drag) {
            enter(view->row(id(3)), drag.mimeData()->text());
            view->resize(240, view->sizeHint().height());
            // Drawn inside the runner, because the drop mark is cleared as soon as the drag ends.
            const QImage image = render::renderInAppearance(*view, QStringLiteral("sidebar-favorites"), dark);
            EXPECT_FALSE(image.isNull());
            return Qt::IgnoreAction;
        });
    }
}

// A row reached by Tab shows the ring, as the sidebar's other rows do, clearly, in light and dark;
// it takes the keyboard by Tab only (a click opens its folder and leaves the keyboard where it was).
TEST_F(SidebarFavoritesTest, ARowWithTheKeyboardShowsTheRing) {
    DesktopKeys::install();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* files = new QLineEdit;
    column->addWidget(files);
    column->addWidget(view.get());
    window.resize(240, 320);
    window.show();
    window.activateWindow();
    // However long a busy machine takes to activate it.
    while (QApplication::activeWindow() != &window)
        QCoreApplication::processEvents();
    SidebarFavoriteRow* row = view->row(id(1));
    EXPECT_EQ(row->focusPolicy(), Qt::TabFocus);
    EXPECT_TRUE(files->focusPolicy() & Qt::ClickFocus) << "only the row keeps clicks from the keyboard";

    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        window.setPalette(MTPTheme::palette(dark));
        // Takes the keyboard away from the row before the first picture. In the dark pass the row
        // still has it from the light one, and both pictures would show the ring.
        files->setFocus(Qt::OtherFocusReason);
        const QImage without = row->grab().toImage();
        DesktopKeys::showFocus(*row);
        ASSERT_EQ(QApplication::focusWidget(), row);
        ASSERT_TRUE(DesktopKeys::focusMark(*row)) << "no ring on the row";
        const QImage with = row->grab().toImage();
        ASSERT_EQ(with.size(), without.size());
        // Seen: half a ring's worth of pixels changes by a clear step.
        const qsizetype clear = testing::clearlyChangedPixels(with, without);
        // Width plus height is half the way round the row: a picture of 200 by 36 pixels needs at
        // least 236 changed ones.
        EXPECT_GE(clear, with.width() + with.height());
        render::renderInAppearance(*view, QStringLiteral("sidebar-favorite-focused"), dark);
    }
    // The layout made the window the view's parent. Left there, the view would be deleted with the
    // window and then a second time by the fixture's unique_ptr.
    view->setParent(nullptr);
}

// Animation time stands still unless a test moves it, so motions can be looked at midway.
class FrozenAnimationClock : public QAnimationDriver {
public:
    // Qt advances running animations by the driver's elapsed time. Held at 0, they stay wherever
    // setCurrentTime() puts them.
    qint64 elapsed() const override { return 0; }
};

// The favourites on screen, where the user's own changes move.
class SidebarFavoritesMotionTest : public SidebarFavoritesTest {
protected:
    void SetUp() override {
        // Installed before the view exists, so no animation of the list can start on the real
        // clock.
        clock.install();
        SidebarFavoritesTest::SetUp();
        view->setReduceMotionSource([this] { return reduce; });
        // Held at the top of a column, as in the sidebar: the list takes the height it asks for.
        auto* column = new QVBoxLayout(&host);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(view.get());
        column->addStretch(1);
        host.resize(240, 600);
        host.show();
        settle();
        // The resting heights belong to slots, not to favourites: places.at(2) is where the third
        // row stands, whichever favourite that is.
        for (const SidebarFavoriteRow* row : view->rows())
            places.append(row->y());
        rowHeight = view->rows().first()->height();
    }

    void TearDown() override {
        // The host belongs to the derived class and so is destroyed before the base's view. As its
        // parent it would delete the view, and the unique_ptr would delete it again, so the view
        // goes first.
        view.reset();
        host.hide();
        clock.uninstall();
    }

    QList<QVariantAnimation*> running() const {
        QList<QVariantAnimation*> found;
        for (QVariantAnimation* animation :
             view->findChildren<QVariantAnimation*>(QLatin1String(WindowMotion::animationName)))
            if (animation->state() == QAbstractAnimation::Running)
                found.append(animation);
        return found;
    }
    // The fraction is one of time and not of distance: with an ease-out curve, half the time is
    // more than half the way. running() returns a list of its own, so animations that end here do
    // not disturb the loop.
    void jumpAll(qreal fraction) {
        for (QVariantAnimation* animation : running())
            animation->setCurrentTime(qRound(animation->duration() * fraction));
        settle();
    }
    void finishAll() {
        jumpAll(1.0);
        // Objects given to deleteLater() wait for control to return to an event loop, which
        // processEvents() called from a test does not do. They are flushed here so that finished
        // pictures and removed rows are really gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
    }
    // Layouts follow a snapshot's room on the next turns of the event loop.
    static void settle() {
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
    }
    // Where a row is drawn: its place in the layout, shifted while it slides.
    qreal drawnY(const QUuid& favorite) const {
        // The same sum rebuild() uses to find where a row stands, so the tests compare what is
        // seen and not just what the layout says.
        const SidebarFavoriteRow* row = view->row(favorite);
        const EnteringMotion* motion = EnteringMotion::of(row);
        return row->y() + (motion ? motion->effect()->offset().y() : 0.0);
    }
    // The layout's widgets in order: a row by its favourite's index, a leaving picture as -1.
    QList<int> layoutOrder() const {
        QList<int> order;
        for (int at = 0; at < view->layout()->count(); ++at) {
            QWidget* widget = view->layout()->itemAt(at)->widget();
            if (auto* row = qobject_cast<SidebarFavoriteRow*>(widget))
                order.append(indexOf(row->favoriteID()));
            else if (qobject_cast<CollapsingSnapshot*>(widget))
                order.append(-1);
        }
        return order;
    }
    int indexOf(const QUuid& favorite) const {
        for (int at = 0; at < favorites.size(); ++at)
            if (favorites.at(at).id == favorite)
                return at;
        // Differs from the -1 that layoutOrder() uses for a picture, so an unknown row cannot pass
        // for one.
        return -2;
    }
    void removeFromMenu(const QUuid& favorite) {
        QMenu* menu =
            view->row(favorite)->findChild<QToolButton*>(QStringLiteral("favoriteMenuButton"))->menu();
        // Fills the menu without opening it. The removal hides the row but frees it only later, so
        // the menu is still there when the loop goes on to the next action.
        emit menu->aboutToShow();
        for (QAction* action : menu->actions())
            if (action->text() == QStringLiteral("Remove Favorite"))
                action->trigger();
    }
    // Every row at rest in its slot, in the shown order.
    void expectAtRest() const {
        // Works for as many rows as SetUp() measured, or fewer after a removal: places holds four
        // slots, and the rows left are checked against the first of them.
        EXPECT_TRUE(running().isEmpty());
        EXPECT_TRUE(view->findChildren<CollapsingSnapshot*>().isEmpty());
        const QList<SidebarFavoriteRow*> rows = view->rows();
        for (int at = 0; at < rows.size(); ++at) {
            SCOPED_TRACE(at);
            EXPECT_FALSE(EnteringMotion::of(rows.at(at)));
            EXPECT_FALSE(rows.at(at)->graphicsEffect());
            EXPECT_EQ(rows.at(at)->y(), places.at(at));
        }
    }

    FrozenAnimationClock clock;
    QWidget host;
    bool reduce = false;
    QList<int> places;
    int rowHeight = 0;
};

// Checks that a change of direction midway makes no row jump. Time is stopped, so the places
// compared before and after a step are exactly those of one moment.
TEST_F(SidebarFavoritesMotionTest, ADragStepSlidesTheRowsAndASecondStepMidwayGoesOnFromWhereTheyStand) {
    const QUuid a = id(0);
    dragRow(a, [&](QDrag& drag) {
        const QString payload = drag.mimeData()->text();
        enter(view->row(id(2)), payload);
        EXPECT_EQ(shownOrder(), ids({1, 2, 0, 3}));
        EXPECT_EQ(storedOrder(), ids({1, 2, 0, 3})) << "saved at once, whatever the motion";
        // Each row starts where it stood; the one that did not move has nothing to do.
        for (const int favorite : {0, 1, 2}) {
            SCOPED_TRACE(favorite);
            const EnteringMotion* motion = EnteringMotion::of(view->row(id(favorite)));
            EXPECT_TRUE(motion);
            if (!motion)
                continue;
            EXPECT_EQ(motion->animation()->duration(), WindowMotion::sidebarFavoriteMilliseconds);
            EXPECT_DOUBLE_EQ(motion->effect()->opacity(), 1.0) << "a moving row never fades";
            // The favourite's index is also its first slot here, because nothing had moved before
            // this step.
            EXPECT_EQ(drawnY(id(favorite)), places.at(favorite));
        }
        EXPECT_FALSE(EnteringMotion::of(view->row(id(3))));

        jumpAll(0.5);
        // A travels from the first slot to the third, so the distance covered is measured against
        // the gap between these two.
        const qreal travelled = drawnY(a) - places.at(0);
        EXPECT_GT(travelled, 0.5 * (places.at(2) - places.at(0))) << "ease-out: past half the way";
        EXPECT_LT(travelled, places.at(2) - places.at(0));

        // The pointer goes on up over B: every row turns from where it is drawn, without a jump.
        QHash<QUuid, qreal> drawn;
        for (const SidebarFavoriteRow* row : view->rows())
            drawn.insert(row->favoriteID(), drawnY(row->favoriteID()));
        // A goes from B, C, A, D back to the top while its first slide is half done. The slides
        // are started anew from the places noted above.
        enter(view->row(id(1)), payload);
        EXPECT_EQ(storedOrder(), ids({0, 1, 2, 3}));
        for (const SidebarFavoriteRow* row : view->rows())
            EXPECT_DOUBLE_EQ(drawnY(row->favoriteID()), drawn.value(row->favoriteID()));

        finishAll();
        expectAtRest();
        EXPECT_EQ(shownOrder(), ids({0, 1, 2, 3}));

        // A keyboard step while rows still slide puts them in place at once.
        enter(view->row(id(3)), payload);
        // Makes sure that rows are sliding at this point; otherwise the check for rest further
        // down would prove nothing.
        EXPECT_FALSE(running().isEmpty());
        // A over D has given B, C, D, A, and one step up makes it B, C, A, D. A keyboard move is
        // not made in motion, so rebuild() ends the slides and starts no new ones.
        moveUp(view->row(a))->trigger();
        QCoreApplication::processEvents();
        EXPECT_EQ(shownOrder(), ids({1, 2, 0, 3}));
        expectAtRest();
        return Qt::IgnoreAction;
    });
}

// Follows one removal from the full room to none, with a second removal midway. The rows below are
// carried by the shrinking picture in the layout, so they have no slide of their own.
TEST_F(SidebarFavoritesMotionTest, ARemovedRowFadesWhileItsRoomClosesAndTheRowsBelowFollow) {
    removeFromMenu(id(1));
    EXPECT_EQ(storedOrder(), ids({0, 2, 3}));
    EXPECT_EQ(shownOrder(), ids({0, 2, 3})) << "gone from the rows at once";
    // The -1 is B's picture, which stands in the layout where B's row stood, between A and C.
    EXPECT_EQ(layoutOrder(), QList<int>({0, -1, 2, 3}));
    auto* snapshot = view->findChild<CollapsingSnapshot*>();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->animation()->duration(), WindowMotion::sidebarFavoriteMilliseconds);
    EXPECT_TRUE(snapshot->testAttribute(Qt::WA_TransparentForMouseEvents));
    settle();
    EXPECT_EQ(snapshot->height(), rowHeight);
    EXPECT_EQ(view->row(id(2))->y(), places.at(2)) << "the room is still taken";

    jumpAll(0.5);
    EXPECT_LT(snapshot->openness(), 0.5) << "ease-out";
    EXPECT_GT(snapshot->openness(), 0.0);
    EXPECT_GT(snapshot->opacity(), 0.0);
    EXPECT_LT(snapshot->opacity(), 1.0);
    // The room shrinks with the openness: at 0.25 a row 36 pixels high would leave 9.
    EXPECT_EQ(snapshot->height(), qRound(snapshot->openness() * rowHeight));
    EXPECT_LT(view->row(id(2))->y(), places.at(2)) << "the rows below follow the room up";
    EXPECT_GT(view->row(id(2))->y(), places.at(1));
    EXPECT_FALSE(EnteringMotion::of(view->row(id(2)))) << "they stay in the layout, not slide by themselves";

    // Another removal midway: both pictures keep their places between the rows left.
    removeFromMenu(id(2));
    // C's picture looks for what stood before it and finds B's, so the two stay in order between A
    // and D.
    EXPECT_EQ(layoutOrder(), QList<int>({0, -1, -1, 3}));
    finishAll();
    expectAtRest();
    EXPECT_EQ(layoutOrder(), QList<int>({0, 3}));
    // Two rows are left, so the list ends at the bottom of the second slot: with rows 36 high and
    // 2 apart that is 38 + 36 = 74.
    EXPECT_EQ(view->sizeHint().height(), places.at(1) + rowHeight) << "the list took back all the room";
}

// A drag step and a removal are the two changes that move, so both are tried with motion reduced.
// The keyboard move and the removal through the commands object are tried with motion on.
TEST_F(SidebarFavoritesMotionTest, ChangesThatAreNotTheUsersDragOrRemovalHereLandAtOnce) {
    struct Case {
        const char* name;
        bool reduce;
        std::function<void()> change;
    };
    // The cases run one after another on the same list, so they pick rows by position. From A, B,
    // C, D they lead to B, C, A, D, then B, A, D, then A, B, D and at last B, D.
    const Case cases[] = {
        {"a drag step with reduced motion", true,
         [&] {
             dragRow(view->rows().first()->favoriteID(), [&](QDrag& drag) {
                 enter(view->rows().at(2), drag.mimeData()->text());
                 return Qt::IgnoreAction;
             });
         }},
        {"a removal with reduced motion", true, [&] { removeFromMenu(view->rows().at(1)->favoriteID()); }},
        {"a keyboard move", false, [&] { moveUp(view->rows().at(1))->trigger(); }},
        {"a removal made elsewhere", false,
         [&] { commands->removeFavorite(view->rows().first()->favoriteID()); }},
    };
    for (const Case& change : cases) {
        SCOPED_TRACE(change.name);
        reduce = change.reduce;
        const QList<QUuid> before = shownOrder();
        change.change();
        // A case that changed nothing would pass the checks for rest, so the order has to differ
        // first.
        EXPECT_NE(shownOrder(), before);
        EXPECT_EQ(shownOrder(), storedOrder());
        // Looked for before any event is processed, so that even a picture that would vanish
        // quickly is caught.
        EXPECT_FALSE(view->findChild<CollapsingSnapshot*>());
        QCoreApplication::processEvents();
        expectAtRest();
    }
}

TEST_F(SidebarFavoritesMotionTest, RendersMidwayAndAtRestInLightAndDark) {
    // Two more folders whose last name is A join the first one, so the pictures can include rows
    // with a subtitle.
    favorites.append(FavoriteLocation{QUuid::createUuid(), "DBI", "SD Card", {"Saves", "A"}});
    favorites.append(FavoriteLocation{QUuid::createUuid(), "DBI", "SD Card", {"Album", "A"}});
    ASSERT_TRUE(FavoriteStore(defaults).write(favorites));
    commands->loadFavorites();
    finishAll();

    removeFromMenu(id(1));
    dragRow(id(3), [&](QDrag& drag) {
        // Without B the order is A, C, D and the two new ones. D over A then gives D, A, C and the
        // two, which is the order checked at the end.
        enter(view->row(id(0)), drag.mimeData()->text());
        // An early moment, when B's picture is still fading and the rows are still sliding, so one
        // image shows both motions.
        jumpAll(0.2);
        for (const bool dark : {false, true})
            EXPECT_FALSE(
                render::renderInAppearance(*view, QStringLiteral("sidebar-favorites-midway"), dark).isNull());
        return Qt::IgnoreAction;
    });
    finishAll();
    EXPECT_EQ(shownOrder(), ids({3, 0, 2, 4, 5}));
    for (const bool dark : {false, true})
        EXPECT_FALSE(
            render::renderInAppearance(*view, QStringLiteral("sidebar-favorites-at-rest"), dark).isNull());
}

} // namespace
} // namespace kestrune
