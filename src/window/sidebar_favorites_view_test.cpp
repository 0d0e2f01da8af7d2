#include "base/settings_store.h"
#include "browser/browser_commands.h"
#include "browser/favorite_store.h"
#include "connection/app_model.h"
#include "connection/browser_file_service.h"
#include "connection/device_session_controller.h"
#include "connection/operation_admission_controller.h"
#include "mtp/mtp_protocol_error.h"
#include "transfers/transfer_history_store.h"
#include "transfers/transfer_journal_store.h"
#include "transfers/transfer_queue_store.h"
#include "ui/testing/render_capture.h"
#include "window/sidebar_favorites_view.h"

#include <QAction>
#include <QCoreApplication>
#include <QDrag>
#include <QEnterEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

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
class SidebarFavoritesTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppConfiguration configuration;
        configuration.mode = AppConfiguration::Mode::demo;
        model = std::make_unique<AppModel>(
            AppModel::Services{configuration, defaults, queue, history, journal, controller, admission});
        model->setBrowser(&browser, &browser);
        preferences = std::make_unique<BrowserPreferences>(defaults);
        favoriteStore = std::make_unique<FavoriteStore>(defaults);
        commands = std::make_unique<BrowserCommands>(
            BrowserCommands::Services{*model, browser, *preferences, *favoriteStore, thumbnails, {}});
        for (const char* name : {"A", "B", "C", "D"})
            favorites.append(
                FavoriteLocation{QUuid::createUuid(), "DBI", "SD Card", {QString::fromLatin1(name)}});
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
    QList<QUuid> storedOrder() const {
        QList<QUuid> ids;
        for (const FavoriteLocation& favorite : FavoriteStore(defaults).read())
            ids.append(favorite.id);
        return ids;
    }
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
        QMouseEvent moved(QEvent::MouseMove, QPointF(5, 60), row->mapToGlobal(QPointF(5, 60)), Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(row, &moved);
    }

    QTemporaryDir dir;
    DeviceSessionController controller;
    OperationAdmissionController admission{readySessionPolicy(&controller)};
    TransferQueueStore queue;
    TransferHistoryStore history{StoreLocation(dir.filePath(QStringLiteral("history.json")))};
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

TEST_F(SidebarFavoritesTest, ADragReordersLiveSavesEachStepAndLeavesNothingWhenCancelled) {
    const QUuid a = id(0);
    QString payload;
    dragRow(a, [&](QDrag& drag) {
        payload = drag.mimeData()->text();
        EXPECT_EQ(view->dragState().dragged(), a);
        EXPECT_TRUE(enter(view->row(a), payload)) << "its own row takes the drag";
        EXPECT_FALSE(view->row(a)->isDropTarget()) << "but neither marks nor moves";
        EXPECT_EQ(storedOrder(), ids({0, 1, 2, 3}));

        EXPECT_TRUE(enter(view->row(id(2)), payload));
        EXPECT_EQ(shownOrder(), ids({1, 2, 0, 3}));
        EXPECT_EQ(storedOrder(), ids({1, 2, 0, 3})) << "saved before any drop";
        EXPECT_TRUE(view->row(id(2))->isDropTarget());

        // The dragged row now sits under the pointer; leaving it keeps the other row's mark.
        EXPECT_TRUE(enter(view->row(a), payload));
        leave(view->row(a));
        EXPECT_TRUE(view->row(id(2))->isDropTarget());
        EXPECT_EQ(storedOrder(), ids({1, 2, 0, 3}));

        EXPECT_TRUE(enter(view->row(id(1)), payload));
        EXPECT_EQ(storedOrder(), ids({0, 1, 2, 3})) << "step by step";
        EXPECT_FALSE(drop(view->row(id(1)), QStringLiteral("not a favourite")))
            << "a foreign text is refused";
        return Qt::IgnoreAction; // cancelled with Escape
    });
    EXPECT_EQ(payload, a.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_FALSE(view->dragState().dragged());
    EXPECT_FALSE(view->dragState().dropTarget());
    for (const SidebarFavoriteRow* row : view->rows())
        EXPECT_FALSE(row->isDropTarget());

    // A later plain-text drag from another program, even one carrying a favourite's id, moves nothing.
    EXPECT_FALSE(enter(view->row(id(3)), payload));
    EXPECT_FALSE(drop(view->row(id(3)), payload));
    EXPECT_EQ(storedOrder(), ids({0, 1, 2, 3}));
}

TEST_F(SidebarFavoritesTest, ADropOnARowEndsTheGestureWithTheOrderAlreadyFinal) {
    dragRow(id(3), [&](QDrag& drag) {
        const QString payload = drag.mimeData()->text();
        EXPECT_TRUE(enter(view->row(id(1)), payload));
        EXPECT_EQ(storedOrder(), ids({0, 3, 1, 2}));
        EXPECT_TRUE(drop(view->row(id(3)), payload));
        EXPECT_FALSE(view->dragState().dragged()) << "the drop clears the state, even without a move there";
        return Qt::MoveAction;
    });
    EXPECT_EQ(shownOrder(), ids({0, 3, 1, 2}));
    EXPECT_EQ(view->rows().at(1)->accessibleDescription().left(6), QStringLiteral("2 of 4"));
}

TEST_F(SidebarFavoritesTest, KeyboardMovesGoOverTheNeighbourAndStopAtTheEnds) {
    view->rows().first()->moveUpAction()->trigger();
    view->rows().last()->moveDownAction()->trigger();
    EXPECT_EQ(storedOrder(), ids({0, 1, 2, 3}));
    EXPECT_FALSE(view->rows().first()->moveUpAction()->isEnabled());
    EXPECT_FALSE(view->rows().last()->moveDownAction()->isEnabled());

    view->row(id(1))->moveUpAction()->trigger();
    EXPECT_EQ(storedOrder(), ids({1, 0, 2, 3}));
    view->row(id(1))->moveDownAction()->trigger();
    view->row(id(1))->moveDownAction()->trigger();
    EXPECT_EQ(storedOrder(), ids({0, 2, 1, 3}));
    EXPECT_EQ(shownOrder(), storedOrder());
    EXPECT_EQ(view->row(id(1))->moveUpAction()->text(), QStringLiteral("Move Favorite Up"));
    EXPECT_EQ(view->row(id(1))->toolTip(), QStringLiteral("Drag to reorder favorites"));
}

TEST_F(SidebarFavoritesTest, RendersHoverAndDropTargetInLightAndDark) {
    for (const bool dark : {false, true}) {
        hover(*view->row(id(1)));
        dragRow(id(0), [&](QDrag& drag) {
            enter(view->row(id(3)), drag.mimeData()->text());
            view->resize(240, view->sizeHint().height());
            const QImage image = render::renderInAppearance(*view, QStringLiteral("sidebar-favorites"), dark);
            EXPECT_FALSE(image.isNull());
            return Qt::IgnoreAction;
        });
    }
}

} // namespace
} // namespace kestrune
