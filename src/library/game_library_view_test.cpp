#include "base/settings_store.h"
#include "library/game_library_grid.h"
#include "library/game_library_hero.h"
#include "library/game_library_tiles.h"
#include "library/game_library_view.h"
#include "library/testing/game_library_view_data.h"
#include "testing/no_time_limit.h"
#include "ui/testing/render_capture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using testing::GameLibraryViewData;

class GameLibraryViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto store = SettingsStore::inMemory();
        store->setValue(QStringLiteral("language"), QStringLiteral("en"));
        setInterfaceSettingsStore(store);
    }
    void TearDown() override { setInterfaceSettingsStore(nullptr); }

    static QStringList names(const QList<MTPObject>& games) {
        QStringList result;
        for (const MTPObject& game : games)
            result.append(game.name);
        return result;
    }
    static void settle(GameLibraryView& view) {
        QCoreApplication::processEvents();
        view.refresh();
        QCoreApplication::processEvents();
    }

    GameLibraryViewData data;
};

TEST_F(GameLibraryViewTest, ContentFollowsListingSnapshotAndSearch) {
    GameLibraryView view(data.services());
    EXPECT_EQ(view.contentState(), GameLibraryContent::noGames);
    EXPECT_TRUE(view.findChildren<LibraryEmptyState*>()[0]->isVisibleTo(&view));
    EXPECT_FALSE(view.findChildren<LibraryEmptyState*>()[1]->isVisibleTo(&view));

    // A snapshot without games explains DBI's empty listing instead of the companion app.
    data.setSnapshot(GameLibrarySnapshot{});
    settle(view);
    EXPECT_EQ(view.contentState(), GameLibraryContent::noGames);
    EXPECT_TRUE(view.findChildren<LibraryEmptyState*>()[1]->isVisibleTo(&view));

    data.setListed({GameLibraryViewData::folder(3, QStringLiteral("Zelda")),
                    GameLibraryViewData::folder(4, QStringLiteral("Mario Kart"))});
    settle(view);
    EXPECT_EQ(view.contentState(), GameLibraryContent::grid);
    EXPECT_EQ(names(view.grid()->games()), (QStringList{"Mario Kart", "Zelda"}));
    EXPECT_EQ(view.countText(), QStringLiteral("2 games"));

    // Spaces alone show everything, yet the clear button is there to take them away.
    view.setQuery(QStringLiteral("   "));
    EXPECT_EQ(view.grid()->games().size(), 2);
    EXPECT_TRUE(view.isClearButtonShown());
    view.setQuery(QStringLiteral("metroid"));
    EXPECT_EQ(view.contentState(), GameLibraryContent::noMatch);
    EXPECT_EQ(view.countText(), QStringLiteral("0 games"));
    EXPECT_EQ(view.hero()->metrics()[0]->value(), QStringLiteral("2")) << "the banner counts every game";
    view.findChild<QToolButton*>(QStringLiteral("clearSearch"))->click();
    EXPECT_EQ(view.query(), QString());
    EXPECT_FALSE(view.isClearButtonShown());

    // A listing under way hides the grid even with games listed before.
    data.setListed(data.listed, true);
    settle(view);
    EXPECT_EQ(view.contentState(), GameLibraryContent::loading);
}

TEST_F(GameLibraryViewTest, CardsOpenWithTheSnapshotEntryOnlyWhereOneWasMatched) {
    GameLibrarySnapshot snapshot;
    GameLibraryEntry zelda;
    zelda.titleId = QStringLiteral("01007EF00011E000");
    zelda.name = QStringLiteral("Zelda");
    zelda.playtimeNanoseconds = 7'200'000'000'000;
    zelda.lastPlayedAt = 5'000;
    snapshot.games = {zelda};
    data.setSnapshot(snapshot);

    // Synthetic mode: no folder listed, the card stands for the entry and hands it on.
    GameLibraryView view(data.services());
    view.resize(900, 700);
    view.show();
    settle(view);
    ASSERT_EQ(view.grid()->games().size(), 1);
    view.grid()->activate(0);
    ASSERT_EQ(data.opened.size(), 1);
    EXPECT_EQ(data.opened[0].second->titleId, zelda.titleId);
    EXPECT_EQ(view.grid()->data(0).content.playTime, QStringLiteral("2 h 00 min"));

    // A folder of that name: the card shows the entry found by name, but opens without it.
    data.setListed({GameLibraryViewData::folder(9, QStringLiteral("ZELDA"), 100),
                    GameLibraryViewData::folder(8, QStringLiteral("Metroid"), 3'000)});
    settle(view);
    EXPECT_EQ(view.grid()->data(1).entry->titleId, zelda.titleId);
    view.grid()->activate(1);
    ASSERT_EQ(data.opened.size(), 2);
    EXPECT_EQ(data.opened[1].first.id, 9u);
    EXPECT_FALSE(data.opened[1].second.has_value());

    // The recent order: the entry's last play counts before the folder's date.
    view.setSortMode(GameLibrarySortMode::recent);
    EXPECT_EQ(names(view.grid()->games()), (QStringList{"ZELDA", "Metroid"}));

    // Keyboard: the focused card opens with Return.
    view.grid()->setFocus();
    QTest::keyClick(view.grid(), Qt::Key_End);
    QTest::keyClick(view.grid(), Qt::Key_Left);
    QTest::keyClick(view.grid(), Qt::Key_Return);
    ASSERT_EQ(data.opened.size(), 3);
    EXPECT_EQ(data.opened[2].first.name, QStringLiteral("ZELDA"));

    // Shown again later, the screen starts with an empty search and the title order.
    view.hide();
    EXPECT_EQ(view.sortMode(), GameLibrarySortMode::title);
    // What changed while another page showed is read when the screen comes back.
    data.setListed({GameLibraryViewData::folder(7, QStringLiteral("Kirby"))});
    QCoreApplication::processEvents();
    view.show();
    EXPECT_EQ(names(view.grid()->games()), (QStringList{"Kirby"}));
}

TEST_F(GameLibraryViewTest, OnlyCardsOnScreenAskForTheirIcons) {
    data.setSnapshot(GameLibraryViewData::snapshotOf(5000));
    GameLibraryView view(data.services());
    view.resize(1100, 800);
    view.show();
    settle(view);
    ASSERT_EQ(view.grid()->games().size(), 5000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return data.iconRequests > 0; }, testing::noTimeLimit));
    const GameGridLayout grid = view.grid()->layout();
    const int onScreen = grid.columns * (800 / (grid.cardHeight + GameGridLayout::rowSpacing) + 2);
    EXPECT_LE(data.iconRequests, onScreen);

    // Scrolling to the end asks for the cards there, not for the ones in between.
    const int before = data.iconRequests;
    view.scrollArea()->verticalScrollBar()->setValue(view.scrollArea()->verticalScrollBar()->maximum());
    ASSERT_TRUE(QTest::qWaitFor([&] { return data.iconRequests > before; }, testing::noTimeLimit));
    QTest::qWait(5);
    EXPECT_LE(data.iconRequests, before + onScreen);
    // The cards that left the screen no longer want their icons: reads still waiting are dropped.
    ASSERT_EQ(data.interests.size(), data.iconRequests);
    for (int at = 0; at < before; ++at)
        EXPECT_TRUE(data.interests[at].stop_requested()) << at;
    EXPECT_FALSE(data.interests.back().stop_requested());

    // A new library: the cards on screen ask again under the new generation.
    const int settled = data.iconRequests;
    data.setSnapshot(data.snapshot);
    settle(view);
    view.grid()->repaint();
    EXPECT_GT(data.iconRequests, settled);
}

// A card the scrolling column shows only in part at its bottom: a click, and each click of a double
// click, opens that card and leaves the column where it is; the keys still bring a card into view.
TEST_F(GameLibraryViewTest, APartlyShownCardOpensWhereItIsClicked) {
    data.setSnapshot(GameLibraryViewData::snapshotOf(80));
    GameLibraryView view(data.services());
    view.resize(1100, 800);
    view.show();
    settle(view);
    ASSERT_EQ(view.grid()->games().size(), 80);
    GameLibraryGrid* grid = view.grid();
    QScrollBar* bar = view.scrollArea()->verticalScrollBar();
    QWidget* viewport = view.scrollArea()->viewport();
    const qsizetype index = 4 * grid->layout().columns;
    const auto shown = [&] {
        return grid->layout().cardRect(index).translated(grid->mapTo(viewport, QPoint()));
    };
    bar->setValue(bar->value() + shown().bottom() - viewport->height() - shown().height() / 2);
    QCoreApplication::processEvents();
    const QRect partly = shown();
    ASSERT_LT(partly.top(), viewport->height());
    ASSERT_GT(partly.bottom(), viewport->height());
    const QPoint point =
        grid->mapFrom(viewport, QPoint(partly.center().x(), (partly.top() + viewport->height()) / 2));
    const int before = bar->value();

    QTest::mousePress(grid, Qt::LeftButton, {}, point);
    QTest::mouseRelease(grid, Qt::LeftButton, {}, point);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), before);
    QTest::mouseDClick(grid, Qt::LeftButton, {}, point);
    QTest::mouseRelease(grid, Qt::LeftButton, {}, point);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), before);
    ASSERT_FALSE(data.opened.isEmpty());
    for (const auto& [game, entry] : data.opened)
        EXPECT_EQ(game.name, grid->games()[index].name);

    QTest::keyClick(grid, Qt::Key_End);
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->focusedIndex(), grid->games().size() - 1);
    EXPECT_GT(bar->value(), before);
    EXPECT_TRUE(viewport->rect().contains(
        grid->layout().cardRect(grid->games().size() - 1).translated(grid->mapTo(viewport, QPoint()))));
}

// Cards at rest copy a stored drawing of their artwork: it must follow the picture as it arrives
// and as a new library takes it away again, never showing what the card held before.
TEST_F(GameLibraryViewTest, StoredArtworkFollowsTheCardsPicture) {
    data.setSnapshot(GameLibraryViewData::snapshotOf(4));
    data.iconsAnswer = false;
    GameLibraryView view(data.services());
    view.resize(1000, 800);
    view.show();
    settle(view);
    GameLibraryGrid& grid = *view.grid();
    ASSERT_EQ(grid.games().size(), 4);
    ASSERT_TRUE(grid.data(0).entry);
    // Away from the badge and the placeholder's symbol; the test icon is one flat colour.
    const QPoint probe = grid.layout().cardRect(0).topLeft() + QPoint(24, GameGridLayout::artworkHeight - 12);
    const QColor icon = QColor::fromHsv(int(uint(qHash(grid.data(0).entry->titleId)) % 360), 150, 210);
    auto shown = [&] { return grid.grab().toImage().pixelColor(probe); };
    auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2;
    };
    // Waits for the card to show that colour (the icon answers through the event loop), however
    // long a busy machine takes.
    auto showsSoon = [&](const QColor& expected) {
        while (!near(shown(), expected))
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        return shown();
    };
    const QColor placeholder = shown();
    ASSERT_FALSE(near(placeholder, icon));

    data.iconsAnswer = true;
    data.setSnapshot(data.snapshot);
    settle(view);
    EXPECT_PRED2(near, showsSoon(icon), icon);

    data.iconsAnswer = false;
    data.setSnapshot(data.snapshot);
    settle(view);
    EXPECT_PRED2(near, showsSoon(placeholder), placeholder);
}

TEST_F(GameLibraryViewTest, GridPlacesCardsBetweenTheirWidths) {
    struct Case {
        int width;
        int columns;
        int cardWidth;
    };
    const Case cases[] = {
        {150, 1, 190}, {190, 1, 190}, {395, 1, 250}, {396, 2, 190}, {800, 3, 250}, {1000, 4, 238},
    };
    for (const Case& c : cases) {
        const GameGridLayout layout = GameGridLayout::forWidth(c.width, 224);
        EXPECT_EQ(layout.columns, c.columns) << c.width;
        EXPECT_EQ(layout.cardWidth, c.cardWidth) << c.width;
        EXPECT_GE(layout.leading, 0);
    }
}

TEST_F(GameLibraryViewTest, RenderScreenStates) {
    for (const bool dark : {false, true}) {
        {
            GameLibraryViewData empty;
            GameLibraryView view(empty.services());
            view.resize(1000, 760);
            render::renderInAppearance(view, QStringLiteral("game-library-no-companion"), dark);
            empty.setSnapshot(GameLibrarySnapshot{});
            settle(view);
            render::renderInAppearance(view, QStringLiteral("game-library-empty-listing"), dark);
            empty.setListed({GameLibraryViewData::folder(1, QStringLiteral("Zelda"))}, true);
            settle(view);
            render::renderInAppearance(view, QStringLiteral("game-library-loading"), dark);
        }
        GameLibraryViewData demo;
        demo.setSnapshot(GameLibraryViewData::snapshotOf(40));
        demo.iconsAnswer = false;
        GameLibraryView view(demo.services());
        view.resize(1000, 900);
        view.show();
        settle(view);
        render::renderInAppearance(view, QStringLiteral("game-library-grid"), dark);
        // Cards with icons, scrolled down to the grid.
        demo.iconsAnswer = true;
        demo.setSnapshot(demo.snapshot);
        settle(view);
        view.scrollArea()->verticalScrollBar()->setValue(360);
        QTest::qWait(20);
        const QImage image =
            render::renderInAppearance(view, QStringLiteral("game-library-grid-icons"), dark);
        EXPECT_EQ(image.size(), QSize(1000, 900));
        view.setQuery(QStringLiteral("no such game"));
        view.scrollArea()->verticalScrollBar()->setValue(0);
        render::renderInAppearance(view, QStringLiteral("game-library-no-match"), dark);
    }
}

// Each card's play time and launches whole in every text size and language, at the widths the
// library has in the window and at a narrow one: the launches go under the play time where both do
// not fit beside each other, and every card has room for that line.
TEST_F(GameLibraryViewTest, CardStatisticsShowWholeInEveryTextSizeAndLanguage) {
    render::forEachLanguageAndTextSize([&](const QString& variant) {
        SCOPED_TRACE(variant.toStdString());
        GameLibraryViewData demo;
        GameLibrarySnapshot snapshot = GameLibraryViewData::snapshotOf(24);
        // A long-played game launched hundreds of times.
        snapshot.games[4].playtimeNanoseconds = (312ull * 3600 + 7 * 60) * 1'000'000'000ull;
        snapshot.games[4].launchCount = 640;
        demo.setSnapshot(snapshot);
        demo.iconsAnswer = false;
        GameLibraryView view(demo.services());
        for (const int width : {1100, 980, 430}) {
            SCOPED_TRACE(width);
            view.resize(width, 800);
            view.show();
            settle(view);
            auto* grid = view.findChild<GameLibraryGrid*>();
            ASSERT_NE(grid, nullptr);
            ASSERT_EQ(grid->games().size(), 24);
            int under = 0;
            for (qsizetype index = 0; index < grid->games().size(); ++index) {
                const GameCardContent& content = grid->data(index).content;
                if (!content.playTime)
                    continue; // "Installed" instead
                const GameLibraryGrid::ShownStatistics shown = grid->shownStatistics(index);
                EXPECT_EQ(shown.playTime, *content.playTime);
                EXPECT_EQ(shown.launches, content.launches.value_or(QString()))
                    << content.title.toStdString();
                EXPECT_GE(shown.roomBelow, 6) << content.title.toStdString();
                under += shown.launchesUnder;
            }
            if (width == 1100) {
                view.scrollArea()->verticalScrollBar()->setValue(360);
                QTest::qWait(20);
                for (const bool dark : {false, true})
                    render::renderInAppearance(view, QStringLiteral("game-library-cards-") + variant, dark);
                view.scrollArea()->verticalScrollBar()->setValue(0);
            }
            if (variant == QLatin1String("ru-large")) {
                EXPECT_GT(under, 0) << "the fixture must need the second line";
            }
        }
    });
}

} // namespace
} // namespace kestrune
