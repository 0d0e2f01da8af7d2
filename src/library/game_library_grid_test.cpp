// The grid of games from the keyboard: typed letters move to the game whose title starts with them,
// as in the file list, and the keys that moved and opened before still do.
#include "base/settings_store.h"
#include "browser/testing/timed_keys.h"
#include "browser/testing/typed_keys.h"
#include "library/game_library_grid.h"
#include "library/game_library_view.h"
#include "library/testing/game_library_view_data.h"
#include "testing/no_time_limit.h"
#include "testing/test_waits.h"
#include "ui/theme_palette.h"

#include <QAction>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace kestrune {
namespace {

using testing::GameLibraryViewData;

class GameLibraryGridTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto store = SettingsStore::inMemory();
        store->setValue(QStringLiteral("language"), QStringLiteral("en"));
        setInterfaceSettingsStore(store);
        data.setListed({GameLibraryViewData::folder(1, QStringLiteral("Abc Quest")),
                        GameLibraryViewData::folder(2, QStringLiteral("Banana Kart")),
                        GameLibraryViewData::folder(3, QStringLiteral("Big Adventure")),
                        GameLibraryViewData::folder(4, QStringLiteral("Bingo Party")),
                        GameLibraryViewData::folder(5, QStringLiteral("Zelda")),
                        GameLibraryViewData::folder(6, QStringLiteral("Ёлка"))});
    }
    void TearDown() override { setInterfaceSettingsStore(nullptr); }

    // A library screen of its own, shown in the active window with the keyboard on its grid.
    GameLibraryGrid* showWithKeys() {
        view = std::make_unique<GameLibraryView>(data.services());
        view->resize(900, 700);
        view->show();
        view->activateWindow();
        if (!QTest::qWaitForWindowActive(view.get(), testing::noTimeLimit))
            return nullptr;
        view->refresh();
        QCoreApplication::processEvents();
        GameLibraryGrid* grid = view->grid();
        grid->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        return grid->games().size() == 6 && grid->hasFocus() ? grid : nullptr;
    }

    QString focusedTitle() const {
        const GameLibraryGrid* grid = view->grid();
        return grid->focusedIndex() ? grid->games().at(*grid->focusedIndex()).name : QString();
    }

    GameLibraryViewData data;
    std::unique_ptr<GameLibraryView> view;
};

// Typed letters move to the game whose title starts with them, by the file list's rules, and Return
// opens that game. Letters that match nothing leave the keyboard where it was.
TEST_F(GameLibraryGridTest, TypedLettersMoveToTheGameAndReturnOpensIt) {
    const testing::TypedTogether together;
    const struct {
        const char* typed;
        const char* focused;
    } cases[] = {
        {"big", "Big Adventure"}, {"BIN", "Bingo Party"}, {"bbb", "Bingo Party"}, {"bq", "Banana Kart"},
        {"q", "Abc Quest"},       {"ёл", "Ёлка"},         {"z", "Zelda"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.typed);
        GameLibraryGrid* grid = showWithKeys();
        ASSERT_TRUE(grid);
        ASSERT_EQ(focusedTitle(), QStringLiteral("Abc Quest")) << "the keyboard starts on the first card";
        testing::typeText(grid, QString::fromUtf8(each.typed));
        EXPECT_EQ(focusedTitle().toStdString(), each.focused);
        data.opened.clear();
        QTest::keyClick(grid, Qt::Key_Return);
        ASSERT_EQ(data.opened.size(), 1);
        EXPECT_EQ(data.opened.first().first.name.toStdString(), each.focused);
    }
}

// After a pause longer than the desktop's keyboard interval the letters start a new text, from the
// card focused; within it they go on with the text. The keys' own times decide, not when the grid
// gets to them: here every look at the clock finds the machine 1.9 s further on, as if it stalled
// before each key. The arrows act as before.
TEST_F(GameLibraryGridTest, TypedTextEndsAfterTheKeyboardIntervalByTheKeysOwnTimes) {
    GameLibraryGrid* grid = showWithKeys();
    ASSERT_TRUE(grid);
    qint64 handled = 0;
    grid->setTypingClock([&handled] { return handled += 1900; });
    testing::TimedKeyboard keys;
    const qint64 interval = QGuiApplication::styleHints()->keyboardInputInterval();
    const auto typedAfter = [&](qint64 pause, const char* text) {
        keys.pause(quint64(pause));
        keys.type(QString::fromUtf8(text), 0);
        return focusedTitle().toStdString();
    };
    EXPECT_EQ(typedAfter(0, "bi"), "Big Adventure");
    EXPECT_EQ(typedAfter(interval, "n"), "Bingo Party") << "\"bin\" typed within the interval";
    EXPECT_EQ(typedAfter(interval + 1, "b"), "Banana Kart") << "a new text looks past the card focused";
    EXPECT_EQ(typedAfter(interval + 1, "q"), "Banana Kart") << "nothing matches \"q\"";
    QTest::keyClick(grid, Qt::Key_Right);
    EXPECT_EQ(focusedTitle(), QStringLiteral("Big Adventure"));
    EXPECT_TRUE(data.opened.isEmpty());
}

// A space inside a title being typed goes on with the title, even where the window binds the bare
// Space to a command of its own; after a pause, or before any letter, Space opens the focused game
// as Return does.
TEST_F(GameLibraryGridTest, ASpaceInsideATypedTitleGoesOnWithIt) {
    GameLibraryGrid* grid = showWithKeys();
    ASSERT_TRUE(grid);
    const qint64 interval = QGuiApplication::styleHints()->keyboardInputInterval();
    testing::TimedKeyboard keys;
    {
        QAction command(view.get());
        command.setShortcut(QKeySequence(Qt::Key_Space));
        view->addAction(&command);
        int commanded = 0;
        QObject::connect(&command, &QAction::triggered, [&commanded] { ++commanded; });
        keys.type(QStringLiteral("bingo p"));
        EXPECT_EQ(focusedTitle(), QStringLiteral("Bingo Party"));
        EXPECT_TRUE(data.opened.isEmpty());
        EXPECT_EQ(commanded, 0);
    }
    keys.pause(quint64(interval) + 1);
    keys.press(Qt::Key_Space, QStringLiteral(" "));
    ASSERT_EQ(data.opened.size(), 1);
    EXPECT_EQ(data.opened.first().first.name, QStringLiteral("Bingo Party"));

    view.reset();
    grid = showWithKeys();
    ASSERT_TRUE(grid);
    data.opened.clear();
    keys.press(Qt::Key_Space, QStringLiteral(" "));
    ASSERT_EQ(data.opened.size(), 1) << "before any letter";
    EXPECT_EQ(data.opened.first().first.name, QStringLiteral("Abc Quest"));
}

// Moving the keyboard repaints only the cards that gain or lose its ring: after typed titles and
// arrows, what the window shows is what a whole new frame draws.
TEST_F(GameLibraryGridTest, TheGridShowsWhatAWholeNewFrameDraws) {
    GameLibraryGrid* grid = showWithKeys();
    ASSERT_TRUE(grid);
    const auto shown = [&] {
        QCoreApplication::processEvents();
        return view->screen()->grabWindow(view->winId()).toImage();
    };
    const auto same = [&](const char* what) {
        SCOPED_TRACE(what);
        const QImage now = shown();
        EXPECT_EQ(now, view->grab().toImage().convertToFormat(now.format()));
    };
    same("the first card ringed");
    testing::TimedKeyboard keys;
    for (const char* typed : {"big", "z", "a"}) {
        keys.pause(5000);
        keys.type(QString::fromUtf8(typed));
        same(typed);
    }
    keys.press(Qt::Key_Right);
    same("Right");
    keys.press(Qt::Key_End);
    same("End");
}

// Counts a grid's paints, and which paint was under way or last when an icon arrived.
class GridPaints : public QObject {
public:
    explicit GridPaints(GameLibraryGrid* grid) {
        grid->installEventFilter(this);
        connect(grid->images(), &GameArtworkImages::loaded, this, [this] { atLastIcon = count; });
    }
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::Paint;
        return false;
    }
    int count = 0;
    int atLastIcon = -1;
};

// Cards are drawn once and then copied until what they show changes. After each change the
// window shows what a new screen over the same library draws: the icons arriving, the appearance
// turning dark, the keyboard's ring moving, the pointer coming and going, and a play time changing
// or a game renamed with the icons kept each draw the cards again.
TEST(GameLibraryGridCopies, ACardIsDrawnAgainWhenWhatItShowsChanges) {
    auto store = SettingsStore::inMemory();
    store->setValue(QStringLiteral("language"), QStringLiteral("en"));
    setInterfaceSettingsStore(store);
    GameLibraryViewData data;
    data.iconsAnswer = false;
    data.setSnapshot(GameLibraryViewData::snapshotOf(12));
    GameLibraryView view(data.services());
    GridPaints paints(view.grid());
    view.resize(1000, 900);
    view.show();

    // Waits until the grid has painted since `before` paints, with every card on screen holding
    // its icon (where icons come) and painted since the last one arrived.
    const auto settled = [&](GameLibraryView& screen, const GridPaints& painted, int before) {
        GameLibraryGrid* grid = screen.grid();
        const testing::WaitingFor waiting("the library's cards are painted with their icons");
        return QTest::qWaitFor(
            [&] {
                QCoreApplication::processEvents();
                const auto [first, last] =
                    grid->layout().range(grid->visibleRegion().boundingRect(), grid->games().size());
                for (qsizetype index = first; index < last; ++index)
                    if (data.iconsAnswer && !grid->images()->shownImage(grid->games()[index].id))
                        return false;
                return first < last && painted.count > before && painted.count > painted.atLastIcon;
            },
            testing::noTimeLimit);
    };
    // The screen's window active with the keyboard's ring on that card.
    const auto keysOnGrid = [](GameLibraryView& screen, qsizetype card) {
        screen.activateWindow();
        const testing::WaitingFor waiting("the library's window has the keyboard");
        if (!QTest::qWaitForWindowActive(&screen, testing::noTimeLimit))
            return false;
        screen.grid()->setFocus(Qt::TabFocusReason);
        screen.grid()->setFocusedIndex(card);
        return screen.grid()->hasFocus();
    };
    // Where the pointer is: over that card (hovered at once: motion is reduced), or between the
    // first two.
    std::optional<qsizetype> pointed;
    const auto pointFor = [](const GameLibraryView& screen, std::optional<qsizetype> card) {
        const GameGridLayout layout = screen.grid()->layout();
        const QRect first = layout.cardRect(0);
        return card ? layout.cardRect(*card).center()
                    : QPoint(first.right() + GameGridLayout::columnSpacing / 2, first.center().y());
    };
    // The cards as the window shows them, or as a new screen in the same appearance draws them.
    const auto cards = [](const QImage& window, const GameLibraryView& screen) {
        const GameLibraryGrid* grid = screen.grid();
        const QRect shown = grid->visibleRegion().boundingRect();
        return window.copy(shown.translated(grid->mapTo(&screen, QPoint(0, 0))))
            .convertToFormat(QImage::Format_RGB32);
    };
    // Texts that change while the icons stay: the cards keep their pictures.
    GameLibrarySnapshot played = *data.snapshot;
    const auto republish = [&data, &played] {
        const quint64 icons = data.iconGeneration;
        data.setSnapshot(played);
        data.iconGeneration = icons;
    };

    const struct {
        const char* change;
        std::function<void()> make;
    } changes[] = {
        {"placeholders", [] {}},
        {"the icons arrive",
         [&] {
             data.iconsAnswer = true;
             data.setSnapshot(data.snapshot);
         }},
        {"the appearance turns dark", [&] { view.setPalette(MTPTheme::palette(true)); }},
        {"the keyboard's ring on the first card", [&] { ASSERT_TRUE(keysOnGrid(view, 0)); }},
        {"the ring moves on", [&] { view.grid()->setFocusedIndex(3); }},
        {"the pointer rests on a card", [&] { QTest::mouseMove(view.grid(), pointFor(view, pointed = 2)); }},
        {"the pointer moves on", [&] { QTest::mouseMove(view.grid(), pointFor(view, pointed = 1)); }},
        {"the pointer leaves the cards",
         [&] { QTest::mouseMove(view.grid(), pointFor(view, pointed = std::nullopt)); }},
        {"a play time changes",
         [&] {
             played.games[5].playtimeNanoseconds = (41ull * 3600 + 3 * 60) * 1'000'000'000ull;
             republish();
         }},
        {"a game is renamed",
         [&] {
             played.games[8].name = QStringLiteral("Café Legend Renamed");
             republish();
         }},
    };
    for (const auto& each : changes) {
        SCOPED_TRACE(each.change);
        const int before = paints.count;
        each.make();
        ASSERT_TRUE(settled(view, paints, before));
        const QImage shown = cards(view.screen()->grabWindow(view.winId()).toImage(), view);

        GameLibraryView fresh(data.services());
        GridPaints freshPaints(fresh.grid());
        fresh.setPalette(view.palette());
        fresh.resize(view.size());
        fresh.show();
        if (view.grid()->hasFocus()) {
            ASSERT_TRUE(keysOnGrid(fresh, *view.grid()->focusedIndex()));
        }
        ASSERT_TRUE(settled(fresh, freshPaints, 0));
        // The pointer where it is over the window, handed to the new screen's grid.
        const QPoint pointer = pointFor(fresh, pointed);
        QMouseEvent moved(QEvent::MouseMove, pointer, fresh.grid()->mapToGlobal(pointer), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(fresh.grid(), &moved);
        // Every card of the new screen drawn now, in the state it has now.
        QEvent restyled(QEvent::StyleChange);
        QCoreApplication::sendEvent(fresh.grid(), &restyled);
        EXPECT_TRUE(shown == cards(fresh.grab().toImage(), fresh)) << "a card shows what it showed before";
    }
    setInterfaceSettingsStore(nullptr);
}

} // namespace
} // namespace kestrune
