/*
 * Checks the shortcut help from its data to its sheet, then the main window that presents it and
 * the placing of the main and settings windows. Placement rules and key caps are pure functions,
 * tested with tables of cases and no window. Tests that build windows use a fixture with settings
 * held in memory, since text size, language and window geometry are read from there. Sheets built
 * without an environment take their text size as they are made, so those tests set it first; the
 * main window test has an environment and changes settings while the windows are open.
 */
#include "app/main_window_shell.h"
#include "app/settings_window_frame.h"
#include "app/shortcut_help.h"
#include "app/shortcut_help_sheet.h"
#include "base/settings_store.h"
#include "ui/testing/render_capture.h"
#include "ui/view_environment.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

// Each test starts with an empty store of its own, so a text size, language or geometry set in one
// does not reach the next.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override { setInterfaceSettingsStore(SettingsStore::inMemory()); }
    void TearDown() override { setInterfaceSettingsStore(nullptr); }
};

// Lets one comparison check the titles, their number and their order. They are the untranslated
// ones, so the language setting plays no part.
QStringList titlesOf(const QList<ShortcutHelpEntry>& entries) {
    QStringList titles;
    for (const ShortcutHelpEntry& entry : entries)
        titles << entry.title;
    return titles;
}

} // namespace

TEST(ShortcutHelp, KeyCapsUseLinuxNamesInOrder) {
    struct Case {
        QKeySequence sequence;
        QStringList caps;
    };
    // Two cases combine their modifiers in another order than the caps are expected in. "?"
    // expects no "Shift": only modifiers named in the sequence get a cap.
    const Case cases[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_U), {"Ctrl", "U"}},
        {QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_D), {"Ctrl", "Shift", "D"}},
        {QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_S), {"Ctrl", "Alt", "S"}},
        {QKeySequence(Qt::Key_Delete), {"Del"}},
        {QKeySequence(Qt::Key_Space), {"Space"}},
        {QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), {"Ctrl", "["}},
        {QKeySequence(Qt::CTRL | Qt::Key_Question), {"Ctrl", "?"}},
        {QKeySequence(), {}},
    };
    // The cases have no names, so a failure prints the caps it expected.
    for (const Case& c : cases)
        EXPECT_EQ(ShortcutHelp::keyCaps(c.sequence), c.caps) << c.caps.join(' ').toStdString();
}

TEST(ShortcutHelp, RowsComeFromTheMenuSequences) {
    const QList<ShortcutHelpEntry> entries = ShortcutHelp::commandEntries();
    EXPECT_EQ(titlesOf(entries),
              (QStringList{"Upload Files…", "Download Selected…", "New Folder…", "Search Device…",
                           "Select All Files", "Delete", "Quick Look", "Back", "Refresh", "Toggle Sidebar",
                           "Settings", "Keyboard Shortcuts"}));
    // The indices follow the titles above: 1 is "Download Selected…" and 9 is "Toggle Sidebar". A
    // row put in before them shifts both.
    EXPECT_EQ(entries[1].keys, (QStringList{"Ctrl", "Shift", "D"}));
    EXPECT_EQ(entries[9].keys, (QStringList{"Ctrl", "Alt", "S"}));
    EXPECT_EQ(entries[9].symbol, QStringLiteral("sidebar.left"));
    // Every row's keys are exactly its command's shortcut: one table, no second copy.
    const MenuCommand commands[] = {MenuCommand::uploadFiles,    MenuCommand::downloadSelected,
                                    MenuCommand::newFolder,      MenuCommand::searchDevice,
                                    MenuCommand::selectAllFiles, MenuCommand::deleteSelection,
                                    MenuCommand::quickLook,      MenuCommand::back,
                                    MenuCommand::refresh,        MenuCommand::toggleSidebar,
                                    MenuCommand::settings,       MenuCommand::keyboardShortcuts};
    // Both lists are read by the same index, so `commands` needs one item for each row, in the
    // order of the rows.
    for (int i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].keys, ShortcutHelp::keyCaps(MenuCommands::shortcut(commands[i]))) << i;

    // Every command is offered now, the settings window among them.
    EXPECT_EQ(titlesOf(ShortcutHelp::offeredCommandEntries()), titlesOf(entries));

    const QList<ShortcutHelpEntry> quickLook = ShortcutHelp::quickLookEntries();
    EXPECT_EQ(titlesOf(quickLook), (QStringList{"Previous", "Next", "Close"}));
    EXPECT_EQ(quickLook[2].keys, (QStringList{"Space", "/", "Esc"}));
}

TEST_F(ShellTest, SheetLayoutKeyCapsAndLargeText) {
    ShortcutHelpSheet sheet(nullptr);
    EXPECT_EQ(sheet.size(), QSize(460, 540));
    // Rows are found by the object name that makeRow gives them, so renaming it there empties this
    // list.
    const QList<QWidget*> rows = sheet.findChildren<QWidget*>(QStringLiteral("shortcutRow"));
    // The commands this build offers, then the three preview keys.
    ASSERT_EQ(rows.size(), ShortcutHelp::offeredCommandEntries().size() + 3);
    // The last row is the preview's "Close". Its keys are three items but only two caps, as "/"
    // becomes a label.
    const QList<KeyCap*> closeCaps = rows.last()->findChildren<KeyCap*>();
    ASSERT_EQ(closeCaps.size(), 2);
    EXPECT_EQ(closeCaps[0]->label(), QStringLiteral("Space"));
    EXPECT_EQ(closeCaps[0]->horizontalPadding(), KeyCap::spacePadding);
    EXPECT_EQ(closeCaps[1]->horizontalPadding(), 0);
    EXPECT_EQ(rows.last()->findChildren<QLabel*>(QStringLiteral("keySeparator")).size(), 1);
    // A single narrow letter must still get a cap of at least 27 x 27.
    for (KeyCap* cap : sheet.findChildren<KeyCap*>()) {
        EXPECT_GE(cap->sizeHint().width(), KeyCap::minimumSide);
        EXPECT_GE(cap->sizeHint().height(), KeyCap::minimumSide);
    }

    // Set before the second sheet is made, because a sheet with no environment takes its fonts
    // from the text size at that moment.
    Setting<QString>(SettingKeys::textSize).set(QStringLiteral("large"));
    ShortcutHelpSheet large(nullptr);
    EXPECT_DOUBLE_EQ(large.findChild<QLabel*>(QStringLiteral("shortcutHelpHeading"))->font().pointSizeF(),
                     23.4);
    // Large text is 1.3 times the default: the heading's 18 points become 23.4, the caption's 11
    // become 14.3 and a row title's 12 become 15.6.
    EXPECT_DOUBLE_EQ(large.findChild<QLabel*>(QStringLiteral("quickLookCaption"))->font().pointSizeF(), 14.3);
    EXPECT_DOUBLE_EQ(large.findChild<QLabel*>(QStringLiteral("shortcutTitle"))->font().pointSizeF(), 15.6);
    // Grown with the text, within the screen's room, never below the default size.
    EXPECT_EQ(ShortcutHelpSheet::sheetSize(AppTextSize::large, QSize(1360, 820)), QSize(598, 702));
    // Large asks for 598 x 702, which is 460 x 540 times 1.3. The width fits in 760, but the
    // height is held by the room's 520 and then raised to the default 540.
    EXPECT_EQ(ShortcutHelpSheet::sheetSize(AppTextSize::large, QSize(760, 520)), QSize(598, 540));
    EXPECT_EQ(ShortcutHelpSheet::sheetSize(AppTextSize::defaultSize, QSize(1360, 820)), QSize(460, 540));
    // Compact text does not shrink the sheet.
    EXPECT_EQ(ShortcutHelpSheet::sheetSize(AppTextSize::compact, QSize(1360, 820)), QSize(460, 540));
    // The sheet's own constant `width` hides QWidget::width(), hence the qualified call. Only a
    // lower bound is checked, as the real size depends on the room of the screen the test runs on.
    EXPECT_GE(large.QWidget::width(), 460);
}

TEST_F(ShellTest, SheetKeysStayInsideTheSheetInEveryLanguageAndTextSize) {
    for (const char* language : {"en", "ru"}) {
        for (const char* textSize : {"default", "large"}) {
            Setting<QString>(SettingKeys::language).set(QString::fromLatin1(language));
            Setting<QString>(SettingKeys::textSize).set(QString::fromLatin1(textSize));
            // Made anew for each pair, after both settings are in place, so that its labels and
            // fonts are built from them.
            ShortcutHelpSheet sheet(nullptr);
            sheet.show();
            // The layouts must have run before positions are read; until then the caps have no
            // real places.
            QCoreApplication::processEvents();
            // The viewport is the part of the list that can be seen. The sheet turns the
            // horizontal scroll bar off, so a cap past its right edge would be cut off with no
            // sign of more.
            const QWidget* viewport =
                sheet.findChild<QScrollArea*>(QStringLiteral("shortcutScroll"))->viewport();
            for (KeyCap* cap : sheet.findChildren<KeyCap*>()) {
                // Brings the cap's corner into the viewport's coordinates, since its own position
                // is relative to its row. Both right edges compared below are inclusive, so a cap
                // that ends exactly at the edge passes.
                const QRect shown(cap->mapTo(viewport, QPoint(0, 0)), cap->size());
                EXPECT_LE(shown.right(), viewport->rect().right())
                    << language << " " << textSize << " " << cap->label().toStdString();
            }
            for (const bool dark : {false, true})
                render::renderInAppearance(sheet,
                                           QStringLiteral("shortcut-help-%1-%2")
                                               .arg(QLatin1String(language), QLatin1String(textSize)),
                                           dark);
        }
    }
    Setting<QString>(SettingKeys::language).set(QStringLiteral("en"));
    Setting<QString>(SettingKeys::textSize).set(QStringLiteral("default"));
}

TEST_F(ShellTest, MainWindowSizesTitleAndHelpPresentation) {
    ViewEnvironment environment;
    int appeared = 0;
    MainWindowShell window(&environment, [] { return new QLabel(QStringLiteral("root")); });
    // Connected before show(), because the signal is expected during that call: the count is read
    // with no events processed in between.
    QObject::connect(&window, &MainWindowShell::contentAppeared, [&appeared] { ++appeared; });
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Kestrune"));
    EXPECT_EQ(window.minimumSize(), QSize(920, 600));
    window.show();
    EXPECT_EQ(appeared, 1);
    window.setTitleTail(QStringLiteral("12.3 MB/s │ 3 min"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Kestrune — 12.3 MB/s │ 3 min"));
    // An empty tail takes the dash away with it.
    window.setTitleTail({});
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Kestrune"));

    QList<MenuCommand> reported;
    QObject::connect(&window, &MainWindowShell::commandTriggered,
                     [&reported](MenuCommand command) { reported.append(command); });
    // The window answers this command itself by presenting the sheet, so it is not passed on
    // through commandTriggered.
    window.findChild<QAction*>(QStringLiteral("command.keyboardShortcuts"))->trigger();
    EXPECT_TRUE(window.isShortcutHelpPresented());
    EXPECT_TRUE(reported.isEmpty());

    // A text-size change rebuilds the sheet's content; the sheet stays presented.
    QPointer<QWidget> rootBefore = window.rootContent();
    // Kept to show that the same dialog lives through the change, while the root content is
    // replaced by another widget.
    ShortcutHelpSheet* sheet = window.shortcutHelpSheet();
    // Takes effect within the call: the expectations below run without the event loop.
    Setting<QString>(SettingKeys::textSize).set(QStringLiteral("large"));
    EXPECT_TRUE(window.isShortcutHelpPresented());
    EXPECT_EQ(window.shortcutHelpSheet(), sheet);
    EXPECT_NE(window.rootContent(), rootBefore.data());
    // The old root goes by a deferred delete, which is delivered here by hand. The QPointer
    // turning null then proves that it was destroyed and not just detached.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(rootBefore);
    EXPECT_DOUBLE_EQ(sheet->findChild<QLabel*>(QStringLiteral("shortcutHelpHeading"))->font().pointSizeF(),
                     23.4);

    // Escape closes it, like "Close".
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent straight to the sheet, so the test does not depend on which window has the focus. The
    // sheet handles only Return and Enter itself; Escape reaches QDialog, which rejects.
    QApplication::sendEvent(sheet, &escape);
    EXPECT_FALSE(window.isShortcutHelpPresented());
    window.findChild<QAction*>(QStringLiteral("command.keyboardShortcuts"))->trigger();
    // The sheet is asked for again after the second trigger, as the earlier pointer belongs to the
    // presentation that was closed.
    window.shortcutHelpSheet()->findChild<QPushButton*>(QStringLiteral("closeButton"))->click();
    EXPECT_FALSE(window.isShortcutHelpPresented());

    // The menu follows a language change with new titles and keeps its state.
    MenuCommandState state;
    state.sidebarVisible = false;
    // Set before the language, so that "Show Sidebar" below shows the state has outlasted the new
    // titles.
    window.setMenuState(state);
    Setting<QString>(SettingKeys::language).set(QStringLiteral("en"));
    EXPECT_EQ(window.findChild<QAction*>(QStringLiteral("command.toggleSidebar"))->text(),
              QStringLiteral("Show Sidebar"));
    window.findChild<QAction*>(QStringLiteral("command.deviceDoctor"))->trigger();
    // One entry in all: neither of the two help commands triggered above was reported.
    EXPECT_EQ(reported, QList<MenuCommand>{MenuCommand::deviceDoctor});
}

TEST(MainWindowPlacement, ARememberedFrameComesBackWhollyOnTheScreen) {
    const QRect screen(0, 0, 1920, 1080);
    const QSize minimum = MainWindowShell::minimumWindowSize;
    const QSize standard = MainWindowShell::defaultWindowSize;
    struct Case {
        const char* label;
        QRect remembered;
        QRect available;
        QRect placed;
    };
    // A frame keeps its size where it can and is moved just far enough to fit: 1920 - 1000 = 920
    // and 1080 - 700 = 380 for the one past both edges. One larger than the screen is cut to it,
    // but the minimum wins over the screen, so on 800 x 600 the window still gets its minimum size
    // at the top left.
    const Case cases[] = {
        {"nothing remembered: the default size, centred", QRect(), screen, QRect(QPoint(410, 180), standard)},
        {"as it was", QRect(100, 50, 1000, 700), screen, QRect(100, 50, 1000, 700)},
        {"past the right and bottom edges", QRect(1500, 900, 1000, 700), screen, QRect(920, 380, 1000, 700)},
        {"above and left of the screen", QRect(-300, -40, 1000, 700), screen, QRect(0, 0, 1000, 700)},
        {"a second screen that is gone", QRect(2500, 100, 1000, 700), screen, QRect(920, 100, 1000, 700)},
        {"larger than today's screen", QRect(0, 0, 3000, 2000), QRect(0, 0, 1280, 720),
         QRect(0, 0, 1280, 720)},
        {"smaller than the minimum", QRect(10, 10, 300, 200), screen, QRect(QPoint(10, 10), minimum)},
        {"a screen smaller than the minimum", QRect(), QRect(0, 0, 800, 600), QRect(QPoint(0, 0), minimum)},
        {"a panel on the left", QRect(0, 0, 1000, 700), QRect(64, 0, 1856, 1080), QRect(64, 0, 1000, 700)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MainWindowPlacement::restored(c.remembered, c.available, minimum, standard), c.placed)
            << c.label;
}

TEST_F(ShellTest, TheWindowRemembersWhereTheUserLeftIt) {
    ViewEnvironment environment;
    QRect left;
    {
        // The block ends this window before the next one is made, so the next can know the frame
        // only from the settings.
        MainWindowShell window(&environment, [] { return new QLabel(QStringLiteral("root")); });
        window.show();
        // Just above the minimum of 920 x 600, so the size is taken as given.
        window.resize(940, 610);
        window.move(12, 8);
        left = QRect(window.pos(), window.size());
        // The frame is already stored while the window is open, not first when it closes.
        EXPECT_EQ(Setting<QRect>(MainWindowSettingKeys::geometry).get(), left);
    }
    MainWindowShell next(&environment, [] { return new QLabel(QStringLiteral("root")); });
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Compared with the placement rule and not with `left` itself, since the screen of the test
    // machine may be too small for that frame.
    EXPECT_EQ(QRect(next.pos(), next.size()),
              MainWindowPlacement::restored(left, available, MainWindowShell::minimumWindowSize,
                                            MainWindowShell::defaultWindowSize));
}

TEST_F(ShellTest, SettingsFrameKeepsItsWidth) {
    SettingsWindowFrame frame(nullptr, [] { return new QLabel(QStringLiteral("pages")); });
    EXPECT_EQ(frame.minimumWidth(), 680);
    EXPECT_EQ(frame.maximumWidth(), 680);
    EXPECT_EQ(frame.minimumHeight(), 500);
    // Both directions at once: 900 is held to the maximum width and 300 is raised to the minimum
    // height.
    frame.resize(900, 300);
    EXPECT_EQ(frame.size(), QSize(680, 500));
}

// The settings window keeps its top left when its page asks for another height: it grows down to
// the bottom of the screen at most (the page scrolls there), and moves up only when not even its
// least height fits below its top.
TEST(SettingsWindowPlacement, GrowsAndShrinksBelowItsTopLeft) {
    const QRect screen(0, 0, 1280, 720);
    // The panel takes the top 32, so the area still ends at 720.
    const QRect underPanel(0, 32, 1280, 688);
    // The window manager adds 30 to the height and nothing to the width. The expected heights are
    // the content's, so that 30 is taken from the room below the top.
    const QSize frame(0, 30);
    struct Case {
        const char* name;
        QRect available;
        QPoint topLeft;
        int wanted;
        QRect placed;
    };
    // Down to the bottom from 100 leaves 720 - 30 - 100 = 590. From 400 only 290 would be left,
    // less than 500, so the top moves up to 720 - 30 - 500 = 190 and the height is the least one,
    // not the 600 wanted. On a screen 400 high the same sum gives -130, so the top stops at 0 and
    // the window runs past the bottom.
    const Case cases[] = {
        {"fits below", screen, {100, 50}, 600, {100, 50, 680, 600}},
        {"shorter than the least height", screen, {100, 50}, 300, {100, 50, 680, 500}},
        {"down to the bottom", screen, {100, 100}, 900, {100, 100, 680, 590}},
        {"exactly to the bottom", screen, {100, 90}, 600, {100, 90, 680, 600}},
        {"taller than the screen", screen, {100, 0}, 2000, {100, 0, 680, 690}},
        {"below a panel", underPanel, {0, 40}, 2000, {0, 40, 680, 650}},
        {"no room for the least height", screen, {100, 400}, 600, {100, 190, 680, 500}},
        {"a screen lower than the least height", QRect(0, 0, 800, 400), {0, 100}, 600, {0, 0, 680, 500}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingsWindowFrame::fittedGeometry(c.available, frame, c.topLeft, 680, c.wanted, 500),
                  c.placed)
            << c.name;
}

// Checks only that each window gives an image in light and in dark, not what the image shows. The
// windows are made anew for each appearance, with no environment.
TEST_F(ShellTest, RenderTheWindowsInBothAppearances) {
    for (const bool dark : {false, true}) {
        ShortcutHelpSheet sheet(nullptr);
        EXPECT_FALSE(render::renderInAppearance(sheet, QStringLiteral("shortcut-help"), dark).isNull());
        MainWindowShell window(nullptr, [] {
            auto* label = new QLabel(QStringLiteral("Root view"));
            label->setAlignment(Qt::AlignCenter);
            return label;
        });
        // The smallest size the window allows, where its content has the least room.
        window.resize(920, 600);
        EXPECT_FALSE(render::renderInAppearance(window, QStringLiteral("main-window"), dark).isNull());
        SettingsWindowFrame settings(nullptr, [] {
            auto* label = new QLabel(QStringLiteral("Settings pages"));
            label->setAlignment(Qt::AlignCenter);
            return label;
        });
        EXPECT_FALSE(render::renderInAppearance(settings, QStringLiteral("settings-window"), dark).isNull());
    }
}
