// The browser from the keyboard: arrows in the list and the grid, Return, the menu keys, letters
// typed to select, and the focus kept in the file area across loading and crumbs.
#include "browser/testing/browser_view_fixture.h"
#include "browser/testing/timed_keys.h"
#include "browser/testing/typed_keys.h"
#include "ui/desktop_keys.h"

namespace kestrune::testing {
namespace {

// A folder to type in. In the view's order "abc.txt" comes first: where the keyboard's frame
// stands before any key.
QList<MTPObject> typingFolder() {
    return {object(11, "abc.txt"),   object(12, "banana.txt"), object(13, "big report.txt"),
            object(14, "Bingo.txt"), object(15, "bob.txt"),    object(16, "zed.txt"),
            object(17, "ёж.txt"),    object(18, "Ёлка.txt")};
}

QString selectedName(const BrowserState& state) {
    QStringList names;
    for (const MTPObject& each : state.objects)
        if (state.selection.contains(each.id))
            names.append(each.name);
    return names.join(QStringLiteral(", "));
}

TEST_F(BrowserViewTest, GridArrowKeysMoveTheFocusAndSelectLikeClicks) {
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("grid"));
    show(manyObjects(0, 200)); // shot 000 .. shot 199, handles 1000 .. 1199, in name order
    FileGridView* grid = screen().fileArea()->grid();
    grid->setFocus();
    const int columns = tilesInFirstRow(grid);
    ASSERT_GE(columns, 3);
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(grid, key, modifiers);
        QCoreApplication::processEvents();
    };
    const auto range = [](quint32 from, quint32 to) {
        QSet<quint32> handles;
        for (quint32 handle = from; handle <= to; ++handle)
            handles.insert(handle);
        return handles;
    };

    press(Qt::Key_Down);
    EXPECT_EQ(grid->focusedHandle(), 1000u) << "without a focused tile an arrow lands on the first";
    EXPECT_EQ(browser.state().selection, QSet<quint32>{1000});
    press(Qt::Key_Right);
    press(Qt::Key_Down);
    const quint32 below = 1001 + quint32(columns);
    EXPECT_EQ(grid->focusedHandle(), below) << "down moves by one row of the column rule";
    EXPECT_EQ(browser.state().selection, QSet<quint32>{below});
    EXPECT_EQ(screen().fileArea()->selectionAnchor(), below);
    EXPECT_EQ(grid->accessibleName(), QStringLiteral("shot %1.jpg").arg(below - 1000, 3, 10, QChar('0')));

    press(Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(browser.state().selection, range(1001, below)) << "shift extends from the anchor";
    press(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(browser.state().selection, range(1000, below));
    EXPECT_EQ(screen().fileArea()->selectionAnchor(), below) << "extending keeps the anchor";
    press(Qt::Key_Left);
    EXPECT_EQ(grid->focusedHandle(), 1000u) << "at the first tile the focus stays";
    EXPECT_EQ(browser.state().selection, QSet<quint32>{1000});

    press(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(grid->focusedHandle(), 1001u);
    EXPECT_EQ(browser.state().selection, QSet<quint32>{1000}) << "Ctrl moves the focus alone";

    press(Qt::Key_End);
    EXPECT_EQ(grid->focusedHandle(), 1199u);
    EXPECT_EQ(browser.state().selection, QSet<quint32>{1199});
    const QRect last = grid->tileRect(1199).translated(0, -grid->verticalScrollBar()->value());
    EXPECT_TRUE(grid->viewport()->rect().contains(last)) << "the focused tile is scrolled into view";
    press(Qt::Key_Down);
    EXPECT_EQ(grid->focusedHandle(), 1199u) << "nothing lies below the last row";
    press(Qt::Key_Home, Qt::ShiftModifier);
    EXPECT_EQ(browser.state().selection, range(1000, 1199));
    EXPECT_EQ(grid->focusedHandle(), 1000u);
    const QRect first = grid->tileRect(1000).translated(0, -grid->verticalScrollBar()->value());
    EXPECT_TRUE(grid->viewport()->rect().contains(first));
}

TEST_F(BrowserViewTest, GridArrowKeysCrossDateSectionsByColumn) {
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("grid"));
    Setting<bool>(BrowserSettingKeys::groupByDate).set(true);
    // Two sections: b, c and d of one day (in that order), and a alone on another.
    show({object(1, "a.jpg", false, 1, day(1)), object(2, "b.jpg", false, 1, day(2)),
          object(3, "c.jpg", false, 1, day(2)), object(4, "d.jpg", false, 1, day(2))});
    FileGridView* grid = screen().fileArea()->grid();
    const auto top = [&](const char* name) {
        QAccessibleInterface* tile = tileElement(grid, QString::fromLatin1(name));
        return tile ? std::optional(tile->rect().top()) : std::nullopt;
    };
    ASSERT_TRUE(top("b.jpg") && top("a.jpg"));
    ASSERT_TRUE(top("b.jpg") == top("c.jpg") && top("c.jpg") == top("d.jpg")) << "b, c and d share one row";
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->tileRect(3).center());
    ASSERT_EQ(grid->focusedHandle(), 3u);
    const bool threeOnTop = grid->tileRect(3).top() < grid->tileRect(1).top();
    const Qt::Key towardsAlone = threeOnTop ? Qt::Key_Down : Qt::Key_Up;
    const Qt::Key back = threeOnTop ? Qt::Key_Up : Qt::Key_Down;

    QTest::keyClick(grid, towardsAlone);
    EXPECT_EQ(grid->focusedHandle(), 1u) << "the column is clamped to the shorter section";
    QTest::keyClick(grid, back);
    EXPECT_EQ(grid->focusedHandle(), 2u) << "back in the same column as the tile left";
    QTest::keyClick(grid, threeOnTop ? Qt::Key_End : Qt::Key_Home);
    QTest::keyClick(grid, threeOnTop ? Qt::Key_Left : Qt::Key_Right);
    // From a alone, left and right run on across the section boundary to its nearest tile.
    const quint32 nearest = threeOnTop ? 4 : 2;
    EXPECT_EQ(grid->focusedHandle(), nearest);
    EXPECT_EQ(browser.state().selection, QSet<quint32>{nearest});
}

// The list from the keyboard: arrows pass over the date headers and always leave one row selected,
// Return opens, the menu key and Shift+F10 open the menu of the current row.
TEST_F(BrowserViewTest, ListKeysStepOverHeadersOpenAndShowTheRowsMenu) {
    Setting<bool>(BrowserSettingKeys::groupByDate).set(true);
    show(mixedFolder());
    QTreeView* tree = screen().fileArea()->list()->tree();
    const FileListModel* rows = screen().fileArea()->list()->model();
    QList<quint32> order;
    for (int row = 0; row < rows->rowCount(); ++row)
        if (const MTPObject* object = rows->object(row))
            order.append(object->id);
    ASSERT_EQ(order.size(), mixedFolder().size());
    ASSERT_FALSE(rows->object(0)) << "the first line is a header";

    const auto currentHandle = [&]() -> std::optional<quint32> {
        const MTPObject* object = rows->object(tree->currentIndex().row());
        return object ? std::optional(object->id) : std::nullopt;
    };
    QTest::keyClick(tree, Qt::Key_Home);
    EXPECT_EQ(currentHandle(), order.first()) << "Home lands on the first row, not its header";
    EXPECT_EQ(browser.state().selection, QSet<quint32>{order.first()});
    for (qsizetype step = 1; step < order.size(); ++step) {
        QTest::keyClick(tree, Qt::Key_Down);
        EXPECT_EQ(currentHandle(), order.at(step)) << step;
        EXPECT_EQ(browser.state().selection, QSet<quint32>{order.at(step)}) << step;
    }
    QTest::keyClick(tree, Qt::Key_Down);
    EXPECT_EQ(currentHandle(), order.last()) << "nothing below the last row";
    for (qsizetype step = order.size() - 2; step >= 0; --step)
        QTest::keyClick(tree, Qt::Key_Up);
    EXPECT_EQ(currentHandle(), order.first());
    QTest::keyClick(tree, Qt::Key_Up);
    EXPECT_EQ(currentHandle(), order.first()) << "the header above the first row is not a stop";
    EXPECT_EQ(browser.state().selection, QSet<quint32>{order.first()});

    // Return (and the keypad's Enter) opens the current row, as a double click does.
    const int folderRow = rows->rowOf(1);
    tree->setCurrentIndex(rows->index(folderRow));
    QTest::keyClick(tree, Qt::Key_Return);
    QTest::keyClick(tree, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(calls, (QStringList{"open Saves", "open Saves"}));

    // Both menu keys open the current row's menu beside that row.
    for (const bool menuKey : {true, false}) {
        SCOPED_TRACE(menuKey ? "menu key" : "Shift+F10");
        if (menuKey) {
            QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(0, 0),
                                    tree->mapToGlobal(QPoint(0, 0)));
            QCoreApplication::sendEvent(tree, &event);
        } else {
            QTest::keyClick(tree, Qt::Key_F10, Qt::ShiftModifier);
        }
        QMenu* menu = screen().fileArea()->findChild<QMenu*>(QStringLiteral("objectContextMenu"));
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Open")) << "the folder's menu";
        const QRect row = tree->visualRect(rows->index(folderRow));
        const QPoint rowTop = tree->viewport()->mapToGlobal(row.topLeft());
        EXPECT_NEAR(menu->pos().y(), rowTop.y(), row.height()) << "opened at the row";
        delete menu;
    }
    Setting<bool>(BrowserSettingKeys::groupByDate).set(false);
}

// A list that has no current row yet (just shown or listed afresh) goes where the key says.
TEST_F(BrowserViewTest, ListEndWithoutACurrentRowLandsOnTheLastRow) {
    for (const bool grouped : {false, true}) {
        SCOPED_TRACE(grouped ? "grouped by date" : "plain");
        Setting<bool>(BrowserSettingKeys::groupByDate).set(grouped);
        show(mixedFolder());
        QTreeView* tree = screen().fileArea()->list()->tree();
        const FileListModel* rows = screen().fileArea()->list()->model();
        tree->setCurrentIndex({});
        browser.select({});
        QTest::keyClick(tree, Qt::Key_End);
        const MTPObject* landed = rows->object(tree->currentIndex().row());
        ASSERT_NE(landed, nullptr);
        const MTPObject* last = rows->object(rows->rowCount() - 1);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(landed->id, last->id);
        EXPECT_EQ(browser.state().selection, QSet<quint32>{last->id});
    }
    Setting<bool>(BrowserSettingKeys::groupByDate).set(false);
}

// The grid's menu from the keyboard belongs to the focused tile, wherever the pointer is.
TEST_F(BrowserViewTest, GridMenuKeysOpenTheFocusedTilesMenuAtTheTile) {
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("grid"));
    show(mixedFolder());
    FileGridView* grid = screen().fileArea()->grid();
    QTest::keyClick(grid, Qt::Key_Home);
    ASSERT_TRUE(grid->focusedHandle());
    QTest::keyClick(grid, Qt::Key_Right);
    const quint32 focused = *grid->focusedHandle();
    const QRect tile = grid->tileRect(focused).translated(0, -grid->verticalScrollBar()->value());
    for (const bool menuKey : {true, false}) {
        SCOPED_TRACE(menuKey ? "menu key" : "Shift+F10");
        if (menuKey) {
            QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(1, 1),
                                    grid->mapToGlobal(QPoint(1, 1)));
            QCoreApplication::sendEvent(grid, &event);
        } else {
            QTest::keyClick(grid, Qt::Key_F10, Qt::ShiftModifier);
        }
        QMenu* menu = screen().fileArea()->findChild<QMenu*>(QStringLiteral("objectContextMenu"));
        ASSERT_NE(menu, nullptr);
        const QRect tileOnScreen(grid->viewport()->mapToGlobal(tile.topLeft()), tile.size());
        EXPECT_TRUE(tileOnScreen.contains(menu->pos())) << "the menu opens on the tile";
        QAction* download = nullptr;
        for (QAction* action : menu->actions())
            if (action->text().startsWith(QStringLiteral("Download")))
                download = action;
        ASSERT_NE(download, nullptr);
        browser.select({});
        download->trigger();
        EXPECT_EQ(browser.state().selection, QSet<quint32>{focused}) << "it acts on the focused tile";
        delete menu;
    }
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("list"));
}

// However a folder comes to be shown, it comes with nothing selected, in list and grid alike, even
// while the files show the keyboard (as the window does from its launch): the keyboard's row is
// only framed, so a command on the selection never takes a file the user did not pick. Return opens
// the framed row; going up frames the folder just left; the first arrow selects the framed row.
TEST_F(BrowserViewTest, AFolderComesWithNothingSelectedHoweverItWasOpened) {
    using Origin = BrowserState::Origin;
    for (const QString& mode : {QStringLiteral("list"), QStringLiteral("grid")}) {
        SCOPED_TRACE(mode.toStdString());
        Setting<QString>(BrowserSettingKeys::viewMode).set(mode);
        QWidget* content = showWithKeys(manyObjects(2, 3));
        ASSERT_TRUE(content);
        auto* summary = part<QLabel>(screen(), "selectionSummary");
        // Each folder holds other objects, as on the device: handles differ from folder to folder.
        quint32 nextHandle = 5000;
        const auto land = [&](Origin origin, QList<RemotePathComponent> path, QList<MTPObject> objects) {
            BrowserState state;
            state.location = BrowserLocation{sdCard, std::move(path)};
            state.origin = origin;
            state.objects = std::move(objects);
            state.requestID = browser.takeNextRequestID();
            state.phase = BrowserLoadPhase::loading();
            browser.publishState(state);
            state.phase = BrowserLoadPhase::idle();
            browser.publishState(state);
            QCoreApplication::processEvents();
        };
        const struct {
            const char* what;
            Origin origin;
        } cases[] = {
            {"a folder opened", Origin::folder},
            {"a storage opened", Origin::storage},
            {"a crumb chosen", Origin::breadcrumb},
            {"a favourite opened", Origin::favorite},
            {"back", Origin::back},
            {"a folder listed again", Origin::refresh},
            {"the first listing", Origin::initialRecovery},
        };
        for (const auto& each : cases) {
            SCOPED_TRACE(each.what);
            DesktopKeys::showFocus(*content);
            const quint32 inside = nextHandle;
            nextHandle += 3;
            land(each.origin, {{1, "Folder 000"}},
                 {object(inside + 1, QStringLiteral("a.txt"), false, 2),
                  object(inside, QStringLiteral("Inside"), true),
                  object(inside + 2, QStringLiteral("b.txt"), false, 2)});
            EXPECT_EQ(QApplication::focusWidget(), content);
            EXPECT_TRUE(browser.state().selection.isEmpty());
            EXPECT_EQ(summary->text(), QStringLiteral("3 items"));
            calls.clear();
            QTest::keyClick(content, Qt::Key_Return);
            EXPECT_EQ(calls, QStringList{"open Inside"}) << "the framed row: folders come first";
            EXPECT_TRUE(browser.state().selection.isEmpty()) << "Return selects nothing to open it";
        }

        // Going up frames the folder just left, unselected; Return opens it.
        land(Origin::folder, {{1, "Folder 000"}, {7, "Left"}},
             {object(nextHandle++, QStringLiteral("clip.mp4"))});
        land(Origin::back, {{1, "Folder 000"}},
             {object(6, QStringLiteral("Above")), object(7, QStringLiteral("Left"), true),
              object(8, QStringLiteral("Zed"), true)});
        EXPECT_TRUE(browser.state().selection.isEmpty());
        calls.clear();
        QTest::keyClick(content, Qt::Key_Return);
        EXPECT_EQ(calls, QStringList{"open Left"});

        // In a folder just opened, the first arrow selects the framed row, as in a file manager.
        land(Origin::folder, {{1, "Folder 000"}},
             {object(nextHandle + 1, QStringLiteral("a.txt")),
              object(nextHandle, QStringLiteral("Inside"), true)});
        ASSERT_TRUE(browser.state().selection.isEmpty());
        // Keys that move nothing select nothing: a modifier pressed on its own, Delete.
        for (const Qt::Key key : {Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt, Qt::Key_Delete})
            QTest::keyClick(content, key);
        EXPECT_TRUE(browser.state().selection.isEmpty());
        QTest::keyClick(content, Qt::Key_Down);
        EXPECT_EQ(browser.state().selection, QSet<quint32>{nextHandle});
    }
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("list"));
}

// Before any arrow, the keys that act on a row act on the framed one (the first) and select
// nothing by themselves: Return opens it, the menu keys open its menu, whose commands act on it.
TEST_F(BrowserViewTest, ReturnAndTheMenuKeysActOnTheFramedRowBeforeAnyArrow) {
    for (const QString& mode : {QStringLiteral("list"), QStringLiteral("grid")}) {
        SCOPED_TRACE(mode.toStdString());
        Setting<QString>(BrowserSettingKeys::viewMode).set(mode);
        QWidget* content = showWithKeys(mixedFolder());
        ASSERT_TRUE(content);
        BrowserFileAreaView* area = screen().fileArea();
        quint32 saves = 100;
        for (const char* key : {"Return", "Shift+F10", "Menu"}) {
            SCOPED_TRACE(key);
            // Another folder's listing: nothing current, nothing selected.
            saves += 10;
            show({object(saves + 1, QStringLiteral("b.jpg")), object(saves, QStringLiteral("Saves"), true)});
            DesktopKeys::showFocus(*content);
            ASSERT_TRUE(browser.state().selection.isEmpty());
            calls.clear();
            if (QLatin1String(key) == QLatin1String("Return")) {
                QTest::keyClick(content, Qt::Key_Return);
                EXPECT_EQ(calls, QStringList{"open Saves"});
                EXPECT_TRUE(browser.state().selection.isEmpty());
                continue;
            }
            if (QLatin1String(key) == QLatin1String("Menu")) {
                QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(1, 1),
                                        content->mapToGlobal(QPoint(1, 1)));
                QCoreApplication::sendEvent(content, &event);
            } else {
                QTest::keyClick(content, Qt::Key_F10, Qt::ShiftModifier);
            }
            QMenu* menu = area->findChild<QMenu*>(QStringLiteral("objectContextMenu"));
            ASSERT_NE(menu, nullptr);
            EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Open")) << "the folder's menu";
            EXPECT_TRUE(browser.state().selection.isEmpty()) << "the menu alone selects nothing";
            QAction* remove = menu->actions().last();
            ASSERT_EQ(remove->text(), QStringLiteral("Delete"));
            remove->trigger();
            EXPECT_EQ(calls, QStringList{"delete"});
            EXPECT_EQ(browser.state().selection, QSet<quint32>{saves})
                << "its command acts on the framed row";
            delete menu;
        }
    }
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("list"));
}

// Letters typed in a folder just listed select the file whose name starts with them, in the grid as
// in the list, by the list's rules: letter case ignored, any script, one letter typed again steps
// through the names it starts, and letters that match nothing leave the selection alone. Return
// then opens what was typed, not the tile the keyboard's frame stood on.
TEST_F(BrowserViewTest, TypedLettersSelectInTheGridAsInTheList) {
    const TypedTogether together;
    const struct {
        const char* typed;
        // Selected after it: none for nothing.
        const char* selected;
        // Opened by Return then: the framed file when nothing was typed.
        const char* opened;
    } cases[] = {
        {"big", "big report.txt", "big report.txt"},
        {"BIG", "big report.txt", "big report.txt"},
        {"bin", "Bingo.txt", "Bingo.txt"},
        {"bbb", "Bingo.txt", "Bingo.txt"},
        {"bq", "banana.txt", "banana.txt"},
        {"q", "", "abc.txt"},
        {"ЁЛ", "Ёлка.txt", "Ёлка.txt"},
        {"z", "zed.txt", "zed.txt"},
    };
    for (const QString& mode : {QStringLiteral("list"), QStringLiteral("grid")}) {
        Setting<QString>(BrowserSettingKeys::viewMode).set(mode);
        for (const auto& each : cases) {
            SCOPED_TRACE(mode.toStdString() + " \"" + each.typed + "\"");
            // A screen of its own: nothing typed before.
            view.reset();
            QWidget* content = showWithKeys(typingFolder());
            ASSERT_TRUE(content);
            DesktopKeys::showFocus(*content);
            ASSERT_TRUE(browser.state().selection.isEmpty());
            typeText(content, QString::fromUtf8(each.typed));
            EXPECT_EQ(selectedName(browser.state()).toStdString(), each.selected);
            EXPECT_EQ(QApplication::focusWidget(), content);
            // Return opens a file in Quick Look, which shows the selected one.
            calls.clear();
            QTest::keyClick(content, Qt::Key_Return);
            EXPECT_EQ(calls.join(QStringLiteral(", ")).toStdString(), "quickLook");
            EXPECT_EQ(selectedName(browser.state()).toStdString(), each.opened);
        }
    }
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("list"));
}

// In a folder grouped by date the headers ("Folders", "Monday, 3 March 2025") are captions, not
// files: typed letters pass over them in the list as in the grid ("mon" keeps "movie.mp4" rather
// than land on Monday), and letters only a header starts with select nothing, so Return opens the
// framed first row.
TEST_F(BrowserViewTest, TypedLettersPassOverTheDateHeaders) {
    const TypedTogether together;
    Setting<bool>(BrowserSettingKeys::groupByDate).set(true);
    const QList<MTPObject> grouped{object(1, "Saves", true, 0, day(1)),
                                   object(2, "abc.jpg", false, 10, day(2)),
                                   object(3, "movie.mp4", false, 10, day(3))};
    const struct {
        const char* typed;
        const char* selected;
        const char* returnCalls;
    } cases[] = {
        {"mo", "movie.mp4", "quickLook"},
        {"mon", "movie.mp4", "quickLook"},
        {"fo", "", "open Saves"},
    };
    for (const QString& mode : {QStringLiteral("list"), QStringLiteral("grid")}) {
        Setting<QString>(BrowserSettingKeys::viewMode).set(mode);
        for (const auto& each : cases) {
            SCOPED_TRACE(mode.toStdString() + " \"" + each.typed + "\"");
            view.reset();
            QWidget* content = showWithKeys(grouped);
            ASSERT_TRUE(content);
            DesktopKeys::showFocus(*content);
            typeText(content, QString::fromUtf8(each.typed));
            EXPECT_EQ(selectedName(browser.state()).toStdString(), each.selected);
            calls.clear();
            QTest::keyClick(content, Qt::Key_Return);
            EXPECT_EQ(calls.join(QStringLiteral(", ")).toStdString(), each.returnCalls);
        }
    }
    Setting<bool>(BrowserSettingKeys::groupByDate).set(false);
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("list"));
}

// Letters make one text while each was pressed within the desktop's keyboard interval of the one
// before; after a longer pause the next ones start a new text, from the file selected. The keys'
// own times decide, not when the view gets to them: here every look at the clock finds the machine
// 1.9 s further on, as if it stalled before each key. So in the grid and in the list, plain and with
// a date header before each pair of files; the keys that move and select go on from the file typed.
TEST_F(BrowserViewTest, TypedTextEndsAfterTheKeyboardIntervalByTheKeysOwnTimes) {
    QList<MTPObject> folder = typingFolder();
    for (qsizetype index = 0; index < folder.size(); ++index)
        folder[index].modifiedAt = day(1 + int(index / 2));
    const struct {
        const char* mode;
        bool byDay;
        Qt::Key back;
        Qt::Key forward;
    } views[] = {
        {"grid", false, Qt::Key_Left, Qt::Key_Right},
        {"list", false, Qt::Key_Up, Qt::Key_Down},
        {"list", true, Qt::Key_Up, Qt::Key_Down},
    };
    const qint64 interval = QGuiApplication::styleHints()->keyboardInputInterval();
    for (const auto& each : views) {
        SCOPED_TRACE(std::string(each.mode) + (each.byDay ? " by day" : ""));
        Setting<QString>(BrowserSettingKeys::viewMode).set(QString::fromLatin1(each.mode));
        Setting<bool>(BrowserSettingKeys::groupByDate).set(each.byDay);
        view.reset();
        QWidget* content = showWithKeys(folder);
        ASSERT_TRUE(content);
        qint64 handled = 0;
        const TypeToSelect::Clock stalling = [&handled] { return handled += 1900; };
        if (content == screen().fileArea()->grid())
            screen().fileArea()->grid()->setTypingClock(stalling);
        else
            screen().fileArea()->list()->setTypingClock(stalling);
        TimedKeyboard keys;
        const auto typedAfter = [&](qint64 pause, const char* text) {
            keys.pause(quint64(pause));
            keys.type(QString::fromUtf8(text), 0);
            return selectedName(browser.state()).toStdString();
        };
        EXPECT_EQ(typedAfter(0, "bi"), "big report.txt");
        EXPECT_EQ(typedAfter(interval, "n"), "Bingo.txt") << "\"bin\" typed within the interval";
        EXPECT_EQ(typedAfter(interval + 1, "b"), "bob.txt") << "a new text looks past the file selected";
        EXPECT_EQ(typedAfter(interval + 1, "q"), "bob.txt") << "nothing matches \"q\"";
        EXPECT_EQ(typedAfter(interval + 1, "ё"), "ёж.txt");
        QTest::keyClick(content, each.back);
        EXPECT_EQ(selectedName(browser.state()).toStdString(), "zed.txt");
        QTest::keyClick(content, each.forward, Qt::ShiftModifier);
        EXPECT_EQ(selectedName(browser.state()).toStdString(), "zed.txt, ёж.txt");
    }
    Setting<bool>(BrowserSettingKeys::groupByDate).set(false);
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("list"));
}

// A space inside a name being typed goes on with the name in the grid and the list, though the
// window binds the bare Space to Quick Look; a space after a pause, before any letter, or one no
// name goes on with ("bingo" and Space) is Quick Look's.
TEST_F(BrowserViewTest, ASpaceInsideATypedNameGoesOnWithTheName) {
    for (const QString& mode : {QStringLiteral("grid"), QStringLiteral("list")}) {
        SCOPED_TRACE(mode.toStdString());
        Setting<QString>(BrowserSettingKeys::viewMode).set(mode);
        view.reset();
        calls.clear();
        QWidget* content = showWithKeys({object(11, "abc.txt"), object(12, "big apple.txt"),
                                         object(13, "big report.txt"), object(14, "bingo.txt")});
        ASSERT_TRUE(content);
        content->setFocus(Qt::TabFocusReason);
        // The window's Quick Look on the bare Space.
        QAction quickLook(&screen());
        quickLook.setShortcut(QKeySequence(Qt::Key_Space));
        screen().addAction(&quickLook);
        QObject::connect(&quickLook, &QAction::triggered, [this] { calls.append("quickLook"); });
        const qint64 interval = QGuiApplication::styleHints()->keyboardInputInterval();
        TimedKeyboard keys;
        EXPECT_TRUE(keys.press(Qt::Key_Space, QStringLiteral(" "))) << "before any letter";
        EXPECT_EQ(calls.join(QStringLiteral(", ")).toStdString(), "quickLook");
        calls.clear();
        keys.pause(quint64(interval) + 1);
        keys.type(QStringLiteral("big r"));
        EXPECT_EQ(selectedName(browser.state()).toStdString(), "big report.txt");
        EXPECT_EQ(calls.join(QStringLiteral(", ")).toStdString(), "");
        keys.pause(quint64(interval) + 1);
        EXPECT_TRUE(keys.press(Qt::Key_Space, QStringLiteral(" "))) << "after a pause";
        EXPECT_EQ(calls.join(QStringLiteral(", ")).toStdString(), "quickLook");
        EXPECT_EQ(selectedName(browser.state()).toStdString(), "big report.txt");
        calls.clear();
        keys.pause(quint64(interval) + 1);
        keys.type(QStringLiteral("bingo"));
        EXPECT_TRUE(keys.press(Qt::Key_Space, QStringLiteral(" "))) << "no name goes on with a space";
        EXPECT_EQ(calls.join(QStringLiteral(", ")).toStdString(), "quickLook");
        EXPECT_EQ(selectedName(browser.state()).toStdString(), "bingo.txt");
    }
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("list"));
}

// The grid repaints only the tiles whose selection or keyboard mark changed, and copies the tiles
// at rest from pictures drawn before: after each typed name, arrow and click, what its window shows
// is what a whole new frame draws with every tile drawn afresh (the tile left behind unmarked and
// unselected, none stale).
TEST_F(BrowserViewTest, TheGridShowsWhatAWholeNewFrameDraws) {
    FileGridView grid(
        [](MTPObject) -> QCoro::Task<std::optional<LoadedAppImage>> { co_return std::nullopt; });
    grid.resize(700, 500);
    grid.setReduceMotion([] { return true; });
    grid.setContent({BrowserObjectSection{QStringLiteral("all"), std::nullopt, typingFolder()}}, 96, {});
    // As the file area does: a tile clicked or typed is the selection, alone.
    QObject::connect(&grid, &FileGridView::tileClicked,
                     [&grid](const MTPObject& object) { grid.showSelection({object.id}); });
    grid.show();
    grid.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&grid, testing::noTimeLimit));
    grid.setFocus(Qt::TabFocusReason);
    DesktopKeys::showFocus(grid);
    const auto shown = [&] {
        QCoreApplication::processEvents();
        return grid.screen()->grabWindow(grid.winId()).toImage();
    };
    const auto drawnAfresh = [&](QImage::Format format) {
        QEvent restyled(QEvent::StyleChange);
        QCoreApplication::sendEvent(&grid, &restyled);
        const QImage image = grid.grab().toImage().convertToFormat(format);
        // The window too, before the next keys, so that only they paint it then.
        QCoreApplication::processEvents();
        return image;
    };
    const QImage first = shown();
    ASSERT_EQ(first, drawnAfresh(first.format())) << "the first tile marked";
    TimedKeyboard keys;
    const auto same = [&](const char* what) {
        SCOPED_TRACE(what);
        const QImage now = shown();
        EXPECT_EQ(now, drawnAfresh(now.format()));
    };
    for (const char* typed : {"bi", "z", "a", "ё"}) {
        keys.pause(5000);
        keys.type(QString::fromUtf8(typed));
        same(typed);
    }
    keys.press(Qt::Key_Right);
    same("Right");
    keys.press(Qt::Key_Left, {}, Qt::ControlModifier);
    same("Ctrl+Left: the mark alone moves");
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.tileRect(13).center());
    same("a click");
}

// Loading takes no input, yet the focus stays where the user left it, in list and grid alike.
TEST_F(BrowserViewTest, TheFocusStaysInTheFileAreaWhileAFolderLoads) {
    for (const QString& mode : {QStringLiteral("list"), QStringLiteral("grid")}) {
        SCOPED_TRACE(mode.toStdString());
        Setting<QString>(BrowserSettingKeys::viewMode).set(mode);
        QWidget* content = showWithKeys(mixedFolder());
        ASSERT_TRUE(content);
        BrowserFileAreaView* area = screen().fileArea();
        content->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), content);

        show(mixedFolder(), BrowserLoadPhase::loading());
        EXPECT_FALSE(area->takesInput());
        EXPECT_EQ(QApplication::focusWidget(), content) << "loading keeps the focus";
        const QSet<quint32> before = browser.state().selection;
        QTest::keyClick(content, Qt::Key_End);
        EXPECT_EQ(browser.state().selection, before) << "keys wait for the listing";
        // Beside the loading card, which lies over the middle.
        const QPoint middle = content->mapTo(area, QPoint(12, 12));
        EXPECT_EQ(area->childAt(middle)->objectName(), QStringLiteral("loadingInputShield"))
            << "the pointer reaches the shield, not the rows";

        show(mixedFolder(), BrowserLoadPhase::idle());
        EXPECT_TRUE(area->takesInput());
        EXPECT_EQ(QApplication::focusWidget(), content);
        EXPECT_NE(area->childAt(middle)->objectName(), QStringLiteral("loadingInputShield"));
    }
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("list"));
}

// A crumb clicked with the pointer does not take the focus from the file area; one chosen from
// the keyboard hands it back there, since its row is built anew for the folder it opens.
TEST_F(BrowserViewTest, CrumbsLeaveTheFocusInTheFileArea) {
    show(mixedFolder(), BrowserLoadPhase::idle(), {{10, "a"}});
    BrowserView& shown = screen();
    shown.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shown, testing::noTimeLimit));
    QTreeView* tree = shown.fileArea()->list()->tree();
    tree->setFocus();
    ASSERT_EQ(shown.crumbs().size(), 2);
    EXPECT_EQ(shown.crumbs().first()->focusPolicy(), Qt::TabFocus);
    shown.crumbs().first()->setFocus(Qt::TabFocusReason);
    show(mixedFolder(), BrowserLoadPhase::idle(), {});
    ASSERT_EQ(shown.crumbs().size(), 1);
    EXPECT_EQ(QApplication::focusWidget(), tree);
}

} // namespace
} // namespace kestrune::testing
