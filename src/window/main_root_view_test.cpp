// The main window's root view: routing, the status area, alerts, the Doctor and a failed connection.
#include "agent/agent_access_store.h"
#include "base/localization.h"
#include "base/settings_store.h"
#include "browser/browser_file_area_view.h"
#include "ui/testing/symbol_button_contrast.h"
#include "ui/testing/unseen_labels.h"
#include "ui/theme_palette.h"
#include "window/sidebar_view.h"
#include "window/testing/main_root_view_fixture.h"
#include "window/transfer_card.h"
#include "window/transfer_history_row.h"
#include "window/transfer_queue_list_view.h"
#include "window/transfer_queue_row.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QMap>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolBar>
#include <algorithm>
#include <tuple>

namespace kestrune::window_testing {
namespace {

// What a user sees of a screen or sheet: texts by their object names, buttons by title, the
// spinner or the warning symbol beside the connection status, each stage row as read aloud.
QString labelText(const QWidget& screen, const QString& objectName) {
    // A missing label and a label with no text both give an empty string. Comparing the result
    // with real words therefore fails as a normal expectation instead of crashing on a null
    // pointer.
    const auto* label = screen.findChild<QLabel*>(objectName);
    return label ? label->text() : QString();
}

// Looks for the one label the connection screen names connectionStatus, anywhere below the widget
// passed in. Like labelText it answers a missing label with an empty string, so it can be polled
// inside pumpUntil while the screen changes.
QString connectionStatus(const QWidget& screen) {
    const auto* status = screen.findChild<QLabel*>(QStringLiteral("connectionStatus"));
    return status ? status->text() : QString();
}

// Hidden buttons are found too, and null means that no QPushButton has exactly this text. Tests
// use that to tell a button which exists but is hidden from one that was never made. Other button
// classes, such as tool buttons, are not searched.
QPushButton* buttonTitled(const QWidget& screen, const QString& title) {
    for (QPushButton* button : screen.findChildren<QPushButton*>())
        if (button->text() == title)
            return button;
    return nullptr;
}

// isVisibleTo asks whether the button would show if the screen did, so this also works for a
// widget that is not on the display. False covers both a hidden and a missing button, so a test
// that expects a hidden one checks buttonTitled for null first.
bool showsButton(const QWidget& screen, const QString& title) {
    const QPushButton* button = buttonTitled(screen, title);
    return button && button->isVisibleTo(&screen);
}

// The doctor's primary action is the one button drawn as primary.
QAbstractButton* primaryButton(const QWidget& sheet) {
    // Found by object name whether it is hidden or not. Callers check for null first and
    // visibility separately, because the sheet keeps the button and hides it when it has nothing
    // to offer.
    return sheet.findChild<QAbstractButton*>(QStringLiteral("primaryButton"));
}

// The status of each stage, in order, from the rows' accessible names ("Stage, status").
QStringList stageStatuses(const QWidget& sheet) {
    // The order comes from ConnectionDiagnosticStage::allCases(), not from the widget tree, so the
    // result can be compared with a fixed list. A stage without a row still adds an empty string,
    // which keeps each later status at its own index.
    QStringList statuses;
    const QList<QWidget*> widgets = sheet.findChildren<QWidget*>();
    for (const ConnectionDiagnosticStage& stage : ConnectionDiagnosticStage::allCases()) {
        // The comma and space belong to the prefix, so a label that merely begins with another
        // stage's label does not match. For a row named "Stage, Passed" the prefix is cut off by
        // its length and "Passed" remains.
        const QString prefix = stage.label() + QStringLiteral(", ");
        const auto row = std::find_if(widgets.begin(), widgets.end(), [&](const QWidget* widget) {
            return widget->accessibleName().startsWith(prefix);
        });
        statuses.append(row == widgets.end() ? QString() : (*row)->accessibleName().mid(prefix.size()));
    }
    return statuses;
}

// One visible spinner is enough, and hidden ones are passed over, since a screen may keep its
// spinner and only hide it between attempts.
bool showsSpinner(const QWidget& screen) {
    const QList<ActivityIndicator*> spinners = screen.findChildren<ActivityIndicator*>();
    return std::any_of(spinners.begin(), spinners.end(),
                       [&](const QWidget* spinner) { return spinner->isVisibleTo(&screen); });
}

// Both conditions are needed: a ContextualSymbol can be visible with another picture, or hold the
// warning picture while it is hidden.
bool showsWarningSymbol(const QWidget& screen) {
    const QList<ContextualSymbol*> symbols = screen.findChildren<ContextualSymbol*>();
    return std::any_of(symbols.begin(), symbols.end(), [&](const ContextualSymbol* symbol) {
        return symbol->isVisibleTo(&screen) &&
               symbol->name() == QStringLiteral("exclamationmark.triangle.fill");
    });
}

// The fixture starts with no device, so this is the state the window opens in: the connection
// page, no storage tiles, and a toolbar cut down to the one command that works without a
// connection.
TEST_F(MainRootViewTest, DisconnectedShowsTheConnectionScreenAndOnlyTheSidebarButton) {
    EXPECT_EQ(view->route(), DetailRoute::connection);
    EXPECT_EQ(view->detailPage(), view->connectionView());
    ASSERT_EQ(view->toolbarItems().size(), 1);
    EXPECT_EQ(view->toolbarItems().first().command, ToolbarCommand::toggleSidebar);
    ASSERT_TRUE(view->sidebar());
    EXPECT_TRUE(view->sidebar()->deviceCardText().startsWith("No device connected"));
    EXPECT_TRUE(view->sidebar()->storageTiles().isEmpty());
    EXPECT_FALSE(view->sidebar()->moreActionsButton()->isVisibleTo(view->sidebar()));
    EXPECT_EQ(connectionStatus(*view->connectionView()), "Waiting for a device");
    EXPECT_TRUE(showsButton(*view->connectionView(), "Device Doctor"));
    // Retry has to exist and be hidden. The null check comes first because showsButton alone would
    // also say false for a button that was never made.
    ASSERT_NE(buttonTitled(*view->connectionView(), "Retry"), nullptr);
    EXPECT_FALSE(showsButton(*view->connectionView(), "Retry"));
    // The last argument picks the appearance, false for light and true for dark, so each picture
    // is drawn once in both.
    renderNow(*view, QStringLiteral("root-connection-screen"), false);
    renderNow(*view, QStringLiteral("root-connection-screen"), true);
}

// Follows one connection from the storage root into a folder and back, checking at each step that
// the toolbar and sidebar agree with the browser's location. The steps build on each other: Back
// can be tried only after a folder was opened.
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
    // The expected number comes from the model's snapshot rather than a constant, so the check is
    // one tile for each storage whatever storages the fake console offers.
    ASSERT_EQ(tiles.size(), console->model->snapshot().storages.size());
    EXPECT_TRUE(tiles.first()->isSelected());
    EXPECT_FALSE(sidebar->favoritesHeader()->isVisibleTo(sidebar)) << "no favourite of this profile yet";

    // Into a folder: Back works and brings the root back.
    const auto saves = std::find_if(browser->state().objects.cbegin(), browser->state().objects.cend(),
                                    [](const MTPObject& object) { return object.name == "Saves"; });
    // The iterator points into the browser's object list. It is compared and used before the event
    // loop runs again, since opening the folder leads to a new listing that takes the old one's
    // place.
    ASSERT_NE(saves, browser->state().objects.cend());
    commands->open(*saves);
    // Two separate waits: Back becomes enabled once the location has a parent, which says nothing
    // about the listing. Waiting for the idle phase as well means that the favourite and the
    // pictures below act on a loaded folder.
    ASSERT_TRUE(pumpUntil([&] { return enabled(ToolbarCommand::back); }));
    ASSERT_TRUE(pumpUntil([&] { return browser->state().phase.kind() == BrowserLoadPhase::Kind::idle; }));

    // Adding the folder as a favourite shows the section with its row.
    view->toolbarAction(ToolbarCommand::favorite)->trigger();
    // No event loop turn lies between the trigger and these checks, so the change has to pass from
    // the model to both the toolbar and the sidebar within the click itself.
    EXPECT_EQ(view->toolbarAction(ToolbarCommand::favorite)->text(), "Remove Favorite");
    EXPECT_TRUE(sidebar->favoritesHeader()->isVisibleTo(sidebar));

    view->resize(1280, 800);
    renderNow(*view, QStringLiteral("root-browser-list"), false);
    renderNow(*view, QStringLiteral("root-browser-list"), true);
    // The view mode is written straight into the interface settings, so the browser view is told
    // to refresh and read it again before the grid is drawn.
    interface->setValue(QStringLiteral("browser.viewMode"), QStringLiteral("grid"));
    view->browserView()->refresh();
    renderNow(*view, QStringLiteral("root-browser-grid"), false);
    renderNow(*view, QStringLiteral("root-browser-grid"), true);

    // The location is optional, so it is tested before isStorageRoot() is asked. The condition
    // holds only when a location is set again and it is the root the test started from.
    view->toolbarAction(ToolbarCommand::back)->trigger();
    ASSERT_TRUE(
        pumpUntil([&] { return browser->state().location && browser->state().location->isStorageRoot(); }));
}

// The first warning's title lies whole in the status column's view.
bool titleInView(const MainRootView& view) {
    // With no warning the answer is false, so a test cannot pass because the card went away. The
    // title is mapped into viewport coordinates, where content scrolled up has a negative y: a
    // title at y -5 is partly cut, and contains() then gives false because it wants the whole
    // rectangle inside.
    if (view.warningCards().isEmpty())
        return false;
    const QScrollArea* scroll = view.statusScroll();
    const QWidget* title = view.warningCards().first()->titleLabel();
    const QRect shown(title->mapTo(scroll->viewport(), QPoint()), title->size());
    return scroll->viewport()->rect().contains(shown);
}

// Russian at large text: the sidebar's section titles are in the interface language, and the
// renders show every text whole.
class RussianLargeRootViewTest : public MainRootViewTest {
protected:
    // googletest runs the constructor before SetUp, so the language and text size are in place
    // when the window is built. Setting them in a test body would come after the texts and fonts
    // were already made.
    RussianLargeRootViewTest() {
        language = QStringLiteral("ru");
        textSize = QStringLiteral("large");
    }
};

// Covers two things that depend on the interface settings: the section titles in the sidebar, and
// a warning card whose long Russian paragraphs have to wrap at the large text size.
TEST_F(RussianLargeRootViewTest, TheSidebarsSectionTitlesFollowTheLanguage) {
    connectAndOpen();
    SidebarView* sidebar = view->sidebar();
    ASSERT_TRUE(sidebar);
    EXPECT_EQ(sidebar->storagesHeader()->text(), localized("STORAGES"));
    // Equality with localized() would also hold if the translation were missing and the English
    // text came back. Comparing with the English words as well proves that a translated title is
    // shown.
    EXPECT_NE(sidebar->storagesHeader()->text(), QStringLiteral("STORAGES"));
    EXPECT_NE(sidebar->favoritesHeader()->text(), QStringLiteral("FAVORITES"));
    console->model->appendReliabilityWarning(ReliabilityWarning::make(
        ReliabilityWarning::Kind::stalePath, QStringLiteral("Папка на устройстве изменилась"),
        QStringLiteral("Папка, открытая в Kestrune, была перемещена или удалена на консоли, пока "
                       "шёл перенос; список файлов обновлён."),
        QStringLiteral("Откройте папку заново и повторите действие, если файлы ещё нужны.")));
    // The new card gets its size when the layout runs on an event loop turn, so the label heights
    // below mean something only after this call.
    QCoreApplication::processEvents();
    const QList<ReliabilityWarningCard*> cards = view->warningCards();
    ASSERT_EQ(cards.size(), 1);
    // Every paragraph of the card as high as its lines need at the width it got.
    for (const QLabel* label : cards.first()->findChildren<QLabel*>()) {
        // Only paragraphs that wrap and are shown are measured. A hidden label keeps whatever size
        // it last had, and a label on one line has no height that depends on its width.
        if (!label->wordWrap() || !label->isVisibleTo(cards.first()))
            continue;
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
    }
    renderNow(*view, QStringLiteral("root-ru-large"), false);
    renderNow(*view, QStringLiteral("root-ru-large"), true);
}

// A notice wider than the warning above it, at the large text size in Russian: each card is as high
// as its texts need at its own width (not at the column's), a notice longer than the window wraps,
// and a window lower than the cards scrolls the column instead of squeezing them over each other.
TEST_F(RussianLargeRootViewTest, TheStatusColumnKeepsEveryCardWholeAndScrollsWhereItMust) {
    // Runs the same two cards through three window sizes, the last one too low for them, and then
    // replaces the notice while the window is still low. Every position is mapped into a shared
    // coordinate system before it is compared.
    connectAndOpen();
    console->model->appendReliabilityWarning(ReliabilityWarning::make(
        ReliabilityWarning::Kind::cancelRecovery, QStringLiteral("Прерванная передача восстановлена"),
        QStringLiteral("Kestrune восстановил незавершённые задания передачи и отметил неоконченные "
                       "элементы как прерванные."),
        QStringLiteral("Подключите то же физическое устройство, проверьте место назначения и повторите "
                       "прерванные элементы с начала.")));
    console->model->showNotice(QStringLiteral("В SD Card/Nintendo/Contents/registered/000000a1/Сохранения "
                                              "игр/Копии/2026 не найдено файлов метаданных macOS."),
                               NoticeKind::information);
    // Cards a layout adds are shown on the next turn of the event loop, and the column then placed.
    ASSERT_TRUE(pumpUntil([&] { return view->noticeCard() && view->noticeCard()->isVisible(); }));
    for (const QSize size : {QSize(1400, 900), QSize(1000, 760), QSize(1000, 330)}) {
        // Packs the size into one number for the failure message: 1400 by 900 reads 14000900 and
        // 1000 by 330 reads 10000330, with the height in the last four digits.
        SCOPED_TRACE(size.width() * 10000 + size.height());
        view->resize(size);
        QCoreApplication::processEvents();
        QWidget* status = view->statusArea();
        ASSERT_TRUE(status->isVisible());
        // geometry() is in the parent's coordinates, and statusAreaBounds() describes a place in
        // the root view, so the two rectangles can be compared without mapping.
        EXPECT_TRUE(view->statusAreaBounds().contains(status->geometry()));
        ASSERT_EQ(view->warningCards().size(), 1);
        ASSERT_TRUE(view->noticeCard()) << "the notice went";
        const QList<QWidget*> cards{view->warningCards().first(), view->noticeCard()};
        QScrollArea* scroll = view->statusScroll();
        for (QWidget* card : cards) {
            // Tested against the whole scrolled column, not its viewport: a card may be scrolled
            // out of sight in the low window, but it must not stick out of the column that holds
            // it.
            EXPECT_TRUE(scroll->widget()->rect().contains(
                QRect(card->mapTo(scroll->widget(), QPoint()), card->size())))
                << card->objectName().toStdString() << " " << card->x() << "," << card->y() << " "
                << card->width() << "x" << card->height() << " in " << scroll->widget()->width() << "x"
                << scroll->widget()->height();
            // The column scrolls only up and down, so a card wider than the viewport would have
            // its right side cut off with no way to reach it.
            EXPECT_LE(card->width(), scroll->viewport()->width()) << card->objectName().toStdString();
            for (const QLabel* label : card->findChildren<QLabel*>()) {
                if (label->isVisibleTo(card) && label->wordWrap()) {
                    EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                        << label->text().toStdString();
                }
            }
        }
        // Both cards are mapped to the status area because they need not share a parent, and
        // intersects() means something only for rectangles in the same coordinates.
        const QRect warning(cards.at(0)->mapTo(status, QPoint()), cards.at(0)->size());
        const QRect notice(cards.at(1)->mapTo(status, QPoint()), cards.at(1)->size());
        EXPECT_FALSE(warning.intersects(notice));
        // Scrolled only where the cards together are higher than the room, and then to their end.
        const int column = scroll->widget()->height();
        // The bar must show exactly when the column is higher than its view, and its range must be
        // the difference. A column 420 high in a view of 300 gives a maximum of 120; one 250 high
        // gives 0 and no bar.
        EXPECT_EQ(scroll->verticalScrollBar()->isVisibleTo(status), column > scroll->viewport()->height());
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), std::max(0, column - scroll->viewport()->height()));
        // Over the files only: below the toolbar and the breadcrumb bar, right of the sidebar.
        const int files = view->browserView()->fileArea()->mapTo(view.get(), QPoint()).y();
        // QRect::bottom() is the last row inside the rectangle, so one is added. A toolbar at y 0
        // that is 40 high has its bottom at 39, and the status area may begin at 40.
        EXPECT_GE(status->y(), view->toolbar()->geometry().bottom() + 1);
        EXPECT_GE(status->y(), files);
        // Maps the point just past the sidebar's right edge into the root view, which gives the
        // first column that belongs to the detail page.
        EXPECT_GE(status->x(), view->sidebar()->mapTo(view.get(), QPoint(view->sidebar()->width(), 0)).x());
        EXPECT_TRUE(titleInView(*view)) << "the warning's title is scrolled away";
    }
    // Another notice comes in the low window: the warning's title stays in view above it.
    console->model->showNotice(QStringLiteral("Файлы метаданных macOS не найдены."), NoticeKind::information);
    // The window still has the last size of the loop, 1000 by 330. Waiting for a scroll range
    // above zero makes sure the column has been laid out with the new notice, since the title
    // would trivially be in view in a column that does not scroll.
    ASSERT_TRUE(pumpUntil([&] {
        return view->noticeCard() && view->noticeCard()->isVisible() &&
               view->statusScroll()->verticalScrollBar()->maximum() > 0;
    }));
    EXPECT_TRUE(titleInView(*view)) << "the warning's title is scrolled away";
    renderNow(*view, QStringLiteral("root-status-column-ru-large"), false);
    renderNow(*view, QStringLiteral("root-status-column-ru-large"), true);
    console->model->cancelNoticeTask();
}

// Every enabled button of the window that is only its symbol (the toolbar's, the browser's, the
// cards' close buttons) reads where it stands at 3:1 or more in both appearances, the dark one
// chosen while the window is open.
TEST_F(MainRootViewTest, EveryButtonThatIsOnlyItsSymbolReadsInBothAppearances) {
    // The warning is added so that a card's close button is on screen beside the toolbar and
    // browser buttons when the contrasts are measured.
    connectAndOpen();
    console->model->appendReliabilityWarning(ReliabilityWarning::make(
        ReliabilityWarning::Kind::stalePath, QStringLiteral("Folder location was refreshed"),
        QStringLiteral("The folder you were viewing was moved."), QStringLiteral("Check the folder shown.")));
    ASSERT_TRUE(pumpUntil(
        [&] { return !view->warningCards().isEmpty() && view->warningCards().first()->isVisible(); }));
    // The card may still be moving in when it first counts as visible. Ending the motion first
    // keeps a picture taken midway from changing the measured colours.
    finishMotion(*view);
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QList<testing::SymbolButtonContrast> buttons =
            testing::symbolButtonContrasts(*view, QStringLiteral("root-symbol-buttons"), dark);
        // A lower bound on the number of buttons found, so the loop below cannot pass simply
        // because the search returned nothing.
        EXPECT_GE(buttons.size(), 3);
        for (const testing::SymbolButtonContrast& button : buttons) {
            // Disabled buttons are drawn fainter on purpose and are left out; the limit of 3 to 1
            // is asked only of buttons the user can press.
            if (button.enabled) {
                EXPECT_GE(button.contrast, 3.0) << button.name.toStdString();
            }
        }
    }
}

// The hub page replaces the browser while the connection stays up. The fixture's builder counts
// its calls and returns a label with the section's name, so the test can tell a page that was kept
// from one that was made anew.
TEST_F(MainRootViewTest, TheSidebarsHubEntriesShowAFreshPageInPlaceOfTheBrowser) {
    connectAndOpen();
    SidebarView* sidebar = view->sidebar();
    ASSERT_TRUE(sidebar);
    sidebar->translationsButton()->click();
    EXPECT_EQ(view->route(), DetailRoute::hubPage);
    ASSERT_TRUE(view->hubPage());
    EXPECT_EQ(view->detailPage(), view->hubPage());
    EXPECT_EQ(qobject_cast<QLabel*>(view->hubPage())->text(), "translations");
    ASSERT_EQ(view->toolbarItems().size(), 1) << "the browser's commands leave with it";
    // The storage is still the browser's location underneath, but its tile must not look selected
    // while another page is shown. It is selected again at the end, when the browser returns.
    EXPECT_FALSE(sidebar->storageTiles().first()->isSelected());

    // The same entry again keeps the page; the other entry makes a new one.
    sidebar->translationsButton()->click();
    // Still one call to the builder after the second click on the same entry, so whatever the user
    // did on that page is not thrown away.
    EXPECT_EQ(hubPagesMade, 1);
    // A QPointer turns null by itself when its widget is deleted, which is how the test can tell
    // later that the replaced page is really gone.
    const QPointer<QWidget> translations = view->hubPage();
    sidebar->switchWikiButton()->click();
    EXPECT_EQ(hubPagesMade, 2);
    EXPECT_EQ(qobject_cast<QLabel*>(view->detailPage())->text(), "wiki");
    // The replaced page goes with deleteLater, which a nested processEvents never delivers.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(translations.isNull());

    // Clearing the section in the model is enough to go back: the route is worked out again from
    // the model's state, and the connected device leads to the browser.
    console->model->setSelectedSwitchHubSection(std::nullopt);
    EXPECT_EQ(view->route(), DetailRoute::browser);
    EXPECT_EQ(view->detailPage(), view->browserView());
    EXPECT_TRUE(sidebar->storageTiles().first()->isSelected());
}

// Resizing a shown widget delivers the resize event at once, so the sidebar's state can be read
// right after each resize without running the event loop.
TEST_F(MainRootViewTest, NarrowingHidesTheSidebarWideningBringsItBackOnlyWhenItWentByItself) {
    ASSERT_TRUE(console->model->isSidebarVisible());
    view->resize(979, 700);
    EXPECT_FALSE(console->model->isSidebarVisible());
    EXPECT_FALSE(view->sidebar());
    // There is a gap between the width that hides the sidebar and the one that brings it back: it
    // is gone at 979, still gone at 1050 and back at 1101. A window dragged around a single limit
    // would otherwise make it flicker.
    view->resize(1050, 700);
    EXPECT_FALSE(console->model->isSidebarVisible());
    view->resize(1101, 700);
    EXPECT_TRUE(console->model->isSidebarVisible());
    EXPECT_TRUE(view->sidebar());

    // Hidden with the toolbar button: no width brings it back.
    view->toolbarAction(ToolbarCommand::toggleSidebar)->trigger();
    EXPECT_FALSE(console->model->isSidebarVisible());
    // The narrow step matters here. At 900 the sidebar is already hidden by the user, and that
    // must not be recorded as hiding by itself, or the step to 1300 would bring it back.
    view->resize(900, 700);
    view->resize(1300, 700);
    EXPECT_FALSE(console->model->isSidebarVisible());
    EXPECT_EQ(view->toolbarItems().first().title, "Show Sidebar");
}

// The model keeps all the warnings while the view shows the last two, oldest of the pair first.
// After First, Second and Third the cards read Second, Third; closing Third makes them First,
// Second.
TEST_F(MainRootViewTest, TheNewestTwoWarningsShowAndDismissingOneBringsTheOlderBack) {
    // Builds the warning field by field with an id of its own, so that warnings with the same kind
    // and message still count as different ones.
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
    // This warning differs from the other two only in its title and kind, so the additional Open
    // Logs and Retry buttons must come from the kind zeroItems.
    ReliabilityWarning zero = warning("Third");
    zero.kind = ReliabilityWarning::Kind::zeroItems;
    console->model->appendReliabilityWarning(zero);
    QList<ReliabilityWarningCard*> cards = view->warningCards();
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards.at(0)->warning().title, "Second");
    EXPECT_EQ(cards.at(1)->warning().title, "Third");
    // A card's buttons as a user reads them: their titles, or an icon button's accessible name.
    const auto buttons = [](const QWidget* card) {
        // QMap keeps its keys sorted, so keys() gives Close, Open Logs, Retry whatever the order
        // in the card's layout. Two visible buttons with the same name would fall together into
        // one entry.
        QMap<QString, QAbstractButton*> named;
        for (QAbstractButton* button : card->findChildren<QAbstractButton*>())
            if (button->isVisibleTo(card))
                named.insert(button->text().isEmpty() ? button->accessibleName() : button->text(), button);
        return named;
    };
    EXPECT_EQ(buttons(cards.at(1)).keys(), (QStringList{"Close", "Open Logs", "Retry"}));
    // Opening the logs does not close the card, and the lines below go on using the same pointer
    // to it.
    buttons(cards.at(1)).value(QStringLiteral("Open Logs"))->click();
    EXPECT_EQ(logsOpened, 1);
    EXPECT_EQ(buttons(cards.at(0)).keys(), QStringList{"Close"})
        << "an identical-skip warning has only its close button";

    buttons(cards.at(1)).value(QStringLiteral("Close"))->click();
    // The list is fetched again because closing a warning can replace cards, and the pointers in
    // the old list may belong to deleted widgets.
    cards = view->warningCards();
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards.at(0)->warning().title, "First");
    EXPECT_EQ(cards.at(1)->warning().title, "Second");
    EXPECT_TRUE(view->statusArea()->isVisible());
}

// The notice has to be on the screen and in the announcement label with the same text, so that a
// user of a screen reader hears what others read. All of it is checked without running the event
// loop, so both are set while showNotice runs.
TEST_F(MainRootViewTest, ANoticeShowsAsACardAndIsAnnounced) {
    console->model->showNotice(QStringLiteral("Folder created"), NoticeKind::success);
    ASSERT_TRUE(view->noticeCard());
    EXPECT_FALSE(view->operationProgressCard());
    EXPECT_EQ(view->announcementLabel()->text(), "Folder created");
    console->model->cancelNoticeTask();
}

// The error is set first and the issue second, yet the issue's alert is the one open, so a
// connection problem goes ahead of a plain error. The error has to wait in the model and show once
// the first alert is closed.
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

    // Comparing with the old pointer makes the wait end only when another box is open, not while
    // the closed one is still on its way out.
    ASSERT_TRUE(pumpUntil([&] { return view->alertBox() && view->alertBox() != box; }));
    box = view->alertBox();
    // An error's alert carries the application's name as its main text and the message below it,
    // while a connection issue uses its own title as the main text.
    EXPECT_EQ(box->text(), "Kestrune");
    EXPECT_EQ(box->informativeText(), "The listing failed.");
    EXPECT_EQ(console->model->connectionIssue(), issue) << "the model's issue stays for Device Doctor";

    // The controller publishing the same issue again does not bring its alert back.
    console->model->applyConnectionSnapshot(console->model->snapshot(), issue);
    EXPECT_EQ(view->alertBox(), box);
    alertButton(box, "Open Logs")->click();
    EXPECT_EQ(logsOpened, 1);
    ASSERT_TRUE(pumpUntil([&] { return !view->alertBox(); }));
    // Choosing Open Logs also ends the alert, and the error is cleared just as it would be by
    // closing it. If it stayed in the model, the next refresh would open it again.
    EXPECT_EQ(console->model->errorMessage(), std::nullopt);

    // A new issue is a new alert.
    ConnectionIssue next = issue;
    next.id = QUuid::createUuid();
    console->model->applyConnectionSnapshot(console->model->snapshot(), next);
    ASSERT_TRUE(view->alertBox());
    EXPECT_EQ(view->presentedAlert()->issue.id, next.id);
}

// Red only where something failed: an error wears the error's sign; a warning (settings the last
// quit could not keep, told at this start) and a connection problem the warning's. Closing a
// warning clears it as it clears an error.
TEST_F(MainRootViewTest, AWarningShowsTheWarningSignAndAnErrorTheErrorSign) {
    using Severity = AppModel::MessageSeverity;
    // One row for each severity, with the icon expected for it. The message stays the same in both
    // runs, so a difference in the box can only come from the severity.
    const struct {
        const char* name;
        Severity severity;
        QMessageBox::Icon icon;
    } cases[] = {
        {"error", Severity::error, QMessageBox::Critical},
        {"warning", Severity::warning, QMessageBox::Warning},
    };
    const QString message = QStringLiteral(
        "Some settings you changed in the last session were not kept: language. Another program was still "
        "using the settings file when Kestrune quit. Check them and set them again where needed.");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console->model->setErrorMessage(message, c.severity);
        QMessageBox* box = view->alertBox();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->icon(), c.icon);
        // Takes out zero width spaces (U+200B) and word joiners (U+2060), invisible characters
        // that only steer where lines break, so that the comparison is about the words the user
        // reads.
        EXPECT_EQ(box->informativeText().remove(QChar(0x200B)).remove(QChar(0x2060)), message);
        EXPECT_EQ(alertButtons(box).size(), 2);
        for (const bool dark : {false, true})
            renderNow(*box, QStringLiteral("alert-%1").arg(QLatin1String(c.name)), dark);
        alertButton(box, "Close")->click();
        ASSERT_TRUE(pumpUntil([&] { return !view->alertBox(); }));
        EXPECT_EQ(console->model->errorMessage(), std::nullopt);
    }
    // The same text told again as an error is another alert, with the error's sign.
    console->model->setErrorMessage(message, Severity::warning);
    QMessageBox* warning = view->alertBox();
    ASSERT_TRUE(warning);
    console->model->setErrorMessage(message);
    ASSERT_TRUE(pumpUntil([&] { return view->alertBox() && view->alertBox() != warning; }));
    EXPECT_EQ(view->alertBox()->icon(), QMessageBox::Critical);
}

class UnshownRootViewTest : public MainRootViewTest {
protected:
    // The flag must be set before the base SetUp runs, because that is where the window is created
    // and shown.
    void SetUp() override {
        showsAtStart = false;
        MainRootViewTest::SetUp();
    }
};

// An alert the launch already holds (settings that cannot be kept) waits for the window to be on
// screen in its place, then opens over its centre rather than over where the window was before.
TEST_F(UnshownRootViewTest, AnAlertHeldBeforeTheWindowShowsOpensOverItsCentre) {
    // The message is set while the window is hidden, as at a start where the settings file cannot
    // be used.
    console->model->setErrorMessage(QStringLiteral(
        "Settings changes are not kept: Kestrune forgets them when it quits. “/home/someone/.config/"
        "Kestrune.ini” is not a regular file. Move or repair the file, then restart Kestrune."));
    QCoreApplication::processEvents();
    // Passes both when no box exists yet and when one exists but is hidden; what counts is that
    // nothing appears ahead of the window.
    EXPECT_FALSE(view->alertBox() && view->alertBox()->isVisible()) << "opened before the window";
    // The window gets its place before it is shown, so a box centred on any earlier geometry would
    // end up away from the centre measured below.
    view->setGeometry(40, 30, 700, 520);
    view->show();
    ASSERT_TRUE(pumpUntil([&] { return view->alertBox() && view->alertBox()->isVisible(); }));
    QCoreApplication::processEvents();
    const QPoint box = view->alertBox()->frameGeometry().center();
    const QPoint window = view->frameGeometry().center();
    // manhattanLength() adds the horizontal and vertical distance. Being off by 2 both ways gives
    // 4 and passes; 3 and 2 give 5 and fail. The small allowance covers halves lost in whole pixel
    // centres and window frames.
    EXPECT_LE((box - window).manhattanLength(), 4) << "box centre " << box.x() << "," << box.y()
                                                   << ", window centre " << window.x() << "," << window.y();
    EXPECT_EQ(view->alertBox()->informativeText().remove(QChar(0x200B)).remove(QChar(0x2060)),
              *console->model->errorMessage());
}

// Walks through the sheet on a working connection: all stages passed, the bridge card, both
// results of copying, and closing. The sheet stays open throughout, so each step also shows that
// it follows the model without being opened again.
TEST_F(MainRootViewTest, DeviceDoctorOpensFromTheToolbarAndDoneClearsTheFlag) {
    connectAndOpen();
    view->toolbarAction(ToolbarCommand::deviceDoctor)->trigger();
    DeviceDoctorSheet* doctor = view->deviceDoctor();
    ASSERT_TRUE(doctor);
    EXPECT_EQ(stageStatuses(*doctor), QStringList(6, "Passed"));
    EXPECT_EQ(labelText(*doctor, QStringLiteral("doctorSummaryTitle")), "Device connection is ready");
    ASSERT_NE(primaryButton(*doctor), nullptr);
    // Nothing needs repair, so the button is made but not shown. The line before proves that it
    // exists, which keeps the hidden state from being confused with a missing button.
    EXPECT_FALSE(primaryButton(*doctor)->isVisibleTo(doctor));
    renderNow(*doctor, QStringLiteral("doctor-connected"), false);
    renderNow(*doctor, QStringLiteral("doctor-connected"), true);

    // The bridge card follows the agent-access switch while the sheet is open.
    EXPECT_EQ(labelText(*doctor, QStringLiteral("doctorBridgeDescription")),
              DeviceDoctorRules::bridgeCard(std::nullopt, false).description);
    Setting<bool>(AgentSettingKeys::enabled, console->model->defaults()).set(true);
    EXPECT_EQ(labelText(*doctor, QStringLiteral("doctorBridgeDescription")),
              DeviceDoctorRules::bridgeCard(std::nullopt, true).description);
    // Only needed for the pictures: the sheet may be higher than its view, so it is scrolled down
    // for them and then back to the top for the steps that follow.
    if (auto* scroll = doctor->findChild<QScrollArea*>()) {
        // Scrolled to the cards below the stages.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        renderNow(*doctor, QStringLiteral("doctor-bridge"), false);
        renderNow(*doctor, QStringLiteral("doctor-bridge"), true);
        scroll->verticalScrollBar()->setValue(0);
    }
    Setting<bool>(AgentSettingKeys::enabled, console->model->defaults()).set(false);

    // Sets what the fixture's copy command reports. First it fails and then it succeeds, and each
    // result must give its own notice, the second replacing the first.
    copies = false;
    ASSERT_TRUE(showsButton(*doctor, "Copy Diagnostics"));
    buttonTitled(*doctor, "Copy Diagnostics")->click();
    ASSERT_TRUE(console->model->noticeMessage());
    EXPECT_EQ(*console->model->noticeMessage(), DeviceDoctorRules::copyResultNotice(false));
    copies = true;
    buttonTitled(*doctor, "Copy Diagnostics")->click();
    EXPECT_EQ(*console->model->noticeMessage(), DeviceDoctorRules::copyResultNotice(true));
    console->model->cancelNoticeTask();

    ASSERT_TRUE(showsButton(*doctor, "Done"));
    buttonTitled(*doctor, "Done")->click();
    // The flag in the model goes at once with the click, while the sheet's widget goes on a later
    // event loop turn, which is why only the second check waits.
    EXPECT_FALSE(console->model->isDeviceDoctorPresented());
    ASSERT_TRUE(pumpUntil([&] { return !view->deviceDoctor(); }));
}

// Puts the engine into the middle of a transfer by hand, without moving a file, so the card can be
// drawn in a state that a real copy would pass through too quickly.
TEST_F(MainRootViewTest, TheTransferPanelShowsMidTransfer) {
    connectAndOpen();
    TransferEngine& engine = *console->engine;
    const MTPObject notes =
        console->object(QStringLiteral("notes.txt"), console->object(QStringLiteral("Saves")).id);
    // The same object is downloaded to two different names, so the queue holds two separate items:
    // one can be running while the other still waits.
    const QList<QUuid> ids = engine.prepareTransferQueue(
        {testing::downloadRequest(*console, notes, console->dataPath(QStringLiteral("notes.txt"))),
         testing::downloadRequest(*console, notes, console->dataPath(QStringLiteral("notes-2.txt")))},
        TransferQueueItem::Purpose::fileTransfer);
    ASSERT_EQ(ids.size(), 2);
    // beginTransfer gives a generation only when the transfer may start. It is kept because
    // finishTransfer at the end has to be given the same one.
    const std::optional<quint64> generation = engine.beginTransfer(AppModel::OperationKind::exportFiles);
    ASSERT_TRUE(generation);
    // This is a copy of the queue. Changing it does nothing until setTransferQueue hands it back,
    // and the engine then publishes both changes at once. The first item is set to half its size,
    // so 100 of 200 bytes would show as done.
    QList<TransferQueueItem> items = engine.transferQueue();
    items[0].state = TransferQueueItem::State::transferring;
    items[0].completed = items[0].total / 2;
    engine.setTransferQueue(items);
    ASSERT_TRUE(engine.isTransferQueuePresented());
    EXPECT_TRUE(view->transferCard()->isVisibleTo(view.get()));
    const QList<QLabel*> cardTexts = view->transferCard()->findChildren<QLabel*>();
    // Looks at visible labels only, because the card may keep its summary's labels hidden while
    // the queue is shown.
    EXPECT_FALSE(std::any_of(cardTexts.begin(), cardTexts.end(), [&](const QLabel* label) {
        return label->isVisibleTo(view->transferCard()) &&
               label->text() == QStringLiteral("Transfer complete");
    })) << "the running queue, not the compact summary";
    renderNow(*view, QStringLiteral("root-transfer-panel"), false);
    renderNow(*view, QStringLiteral("root-transfer-panel"), true);

    // The transfer was begun by hand, so it is ended by hand and in this order: the waiting items,
    // then the transfer with its generation, then the model's operation. The token is read while
    // the operation is still open, since it is needed for both of the last two calls.
    engine.cancelPendingQueueItems();
    engine.finishTransfer(generation, nullptr, console->model->operationToken());
    console->model->finishOperation(*console->model->operationToken(), std::nullopt);
}

// The recent transfers in a window too low for the transfer card: a click or a double click on the
// row the card's scrolling part shows only in part leaves that part and the column where they are
// and the keyboard in the files.
TEST_F(MainRootViewTest, APartlyShownHistoryRowStaysWhereItIsClicked) {
    connectAndOpen();
    TransferEngine& engine = *console->engine;
    QList<TransferHistoryEntry> entries;
    // Five entries recorded a minute apart, from 10:00 to 10:04, so their order by time is clear
    // and no two are alike.
    for (int index = 0; index < 5; ++index) {
        TransferHistoryEntry entry;
        entry.id = QUuid::createUuid();
        entry.name = QStringLiteral("Photo %1.jpg").arg(index);
        entry.recordedAt = QDateTime(QDate(2025, 3, 1), QTime(10, index), Qt::UTC);
        entry.verification = TransferHistoryEntry::Verification::localBytesVerified;
        entries.append(entry);
    }
    // The history is filled before the summary is expanded and the card presented, so the list
    // under Recent transfers has its rows when it is opened.
    engine.transferHistoryStore().setEntries(entries);
    panel->expandTransferSummary();
    engine.setTransferQueuePresented(true);
    ASSERT_TRUE(pumpUntil([&] { return view->transferCard()->isVisibleTo(view.get()); }));
    QAbstractButton* disclosure = nullptr;
    for (QAbstractButton* button : view->transferCard()->findChildren<QAbstractButton*>())
        if (button->text() == QStringLiteral("Recent transfers"))
            disclosure = button;
    ASSERT_TRUE(disclosure);
    disclosure->click();
    // At 420 high the card has less room than it needs, which is what makes its inner part scroll.
    // The assertion on the bar's maximum below confirms it.
    view->resize(1200, 420);
    QCoreApplication::processEvents();
    auto* scroll = view->transferCard()->findChild<QScrollArea*>(QStringLiteral("transferCardBody"));
    ASSERT_TRUE(scroll);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the card scrolls";
    QScrollBar* column = view->statusScroll()->verticalScrollBar();
    const int columnBefore = column->value();
    QWidget* viewport = scroll->viewport();
    const QList<TransferHistoryRow*> rows = view->transferCard()->findChildren<TransferHistoryRow*>();
    ASSERT_EQ(rows.size(), 5);
    // The rows in the order they stand; the one the viewport's bottom edge cuts.
    const auto inViewport = [&](const QWidget* row) {
        return QRect(row->mapTo(viewport, QPoint()), row->size());
    };
    QWidget* partly = nullptr;
    for (QWidget* row : rows) {
        const QRect rect = inViewport(row);
        // A row is cut when it starts above the lower edge and ends below it. In a viewport 200
        // high a row from 180 to 219 is cut, while one that starts at 200 is wholly out of view.
        if (rect.top() < viewport->height() && rect.bottom() > viewport->height())
            partly = row;
    }
    if (!partly) {
        // Scroll the last row half out of view.
        partly = rows.last();
        const QRect last = inViewport(partly);
        // Moves the last row so that half of it lies below the edge. With a viewport of 200 and a
        // row 40 high whose bottom is at 259, the bar moves by 259 - 200 - 20 = 39, and the bottom
        // ends at 220.
        bar->setValue(bar->value() + last.bottom() - viewport->height() - last.height() / 2);
        QCoreApplication::processEvents();
    }
    const QRect rect = inViewport(partly);
    ASSERT_LT(rect.top(), viewport->height());
    ASSERT_GT(rect.bottom(), viewport->height());
    // The middle of the part that shows, halfway between the row's top and the viewport's lower
    // edge, mapped into the row. A click at the row's own centre could fall on the hidden part,
    // where a user cannot click.
    const QPoint point(
        partly->mapFrom(viewport, QPoint(rect.center().x(), (rect.top() + viewport->height()) / 2)));
    const int before = bar->value();
    // Remembered before the clicks, so the last check can tell that neither of them moved the
    // keyboard away from where it was.
    QWidget* keys = QApplication::focusWidget();

    QTest::mousePress(partly, Qt::LeftButton, {}, point);
    QTest::mouseRelease(partly, Qt::LeftButton, {}, point);
    QCoreApplication::processEvents();
    // The bar is read after the events were processed, since scrolling a row into view could also
    // happen on a later turn instead of during the click.
    EXPECT_EQ(bar->value(), before);
    QTest::mouseDClick(partly, Qt::LeftButton, {}, point);
    QTest::mouseRelease(partly, Qt::LeftButton, {}, point);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), before);
    EXPECT_EQ(column->value(), columnBefore);
    EXPECT_EQ(QApplication::focusWidget(), keys);
}

// Where a part of a card lies in the root view.
QRect inRoot(const MainRootView& view, const QWidget& part) {
    // mapTo needs the view to be an ancestor of the part, so this is for widgets inside the window
    // only.
    return {part.mapTo(&view, QPoint()), part.size()};
}

// What of the window shows a part inside the status column: the window, the column's view, and
// the view of every scrolling part of a card around it.
QRect visibleAround(const MainRootView& view, const QWidget& part) {
    // Starts with the whole window and cuts it down by the viewport of each scrolling ancestor.
    // With a window 720 high, a column view from 100 to 600 and a card body from 300 to 500, what
    // remains is 300 to 500. Lists count as well, since they are scroll areas too, but the part's
    // own viewport does not, because the walk begins at its parent.
    QRect visible = view.rect();
    for (const QWidget* above = part.parentWidget(); above && above != &view; above = above->parentWidget())
        if (const auto* scroll = qobject_cast<const QAbstractScrollArea*>(above))
            visible &= inRoot(view, *scroll->viewport());
    return visible;
}

// The transfer card in its place over the files, with a new batch, what an earlier batch left and
// the recent transfers open, in every language and text size at 1280x720 and at the smallest
// window: the card stays inside its room with its title row and close button in view, before and
// after a Retry, and what does not fit scrolls inside the card down to its last item.
class TransferCardPlaceTest : public MainRootViewTest,
                              public ::testing::WithParamInterface<std::tuple<const char*, const char*>> {
protected:
    // googletest sets the parameter before it constructs the fixture, so GetParam() can be used
    // here, and the language and text size are in place before SetUp builds the window.
    TransferCardPlaceTest() {
        language = QString::fromLatin1(std::get<0>(GetParam()));
        textSize = QString::fromLatin1(std::get<1>(GetParam()));
    }
};

TEST_P(TransferCardPlaceTest, TheTitleRowStaysInViewAndTheRestScrollsInsideTheCard) {
    connectAndOpen();
    view->resize(1280, 720);
    TransferEngine& engine = *console->engine;
    const MTPObject notes =
        console->object(QStringLiteral("notes.txt"), console->object(QStringLiteral("Saves")).id);
    // Downloads that fail at once, run or retried: what they save into is a file, not a folder.
    const QString blocked = console->dataPath(QStringLiteral("blocked"));
    QFile blocker(blocked);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Prepares 14 downloads named from "earlier 0.txt" to "earlier 13.txt", or the same with
    // "current", below the blocked path. The ids come back in the order of the requests, which the
    // calls to mid() and last() below rely on.
    const auto batch = [&](const QString& prefix) {
        QList<TransferQueueRequest> requests;
        for (int index = 0; index < 14; ++index)
            requests.append(testing::downloadRequest(
                *console, notes, QStringLiteral("%1/%2 %3.txt").arg(blocked, prefix).arg(index)));
        return engine.prepareTransferQueue(requests, TransferQueueItem::Purpose::fileTransfer);
    };
    const QString reason = localized("The device disconnected. Reconnect the cable and start MTP again.");
    const QList<QUuid> earlier = batch(QStringLiteral("earlier"));
    ASSERT_EQ(earlier.size(), 14);
    // The first batch is marked failed before the second is prepared. Items that still need
    // attention are carried over into the new queue, which is what gives the card its separate
    // group of earlier transfers.
    engine.markQueueItems(earlier, TransferQueueItem::State::failed, reason);
    const QList<QUuid> current = batch(QStringLiteral("current"));
    ASSERT_EQ(current.size(), 14);
    ASSERT_TRUE(engine.isCarriedOver(earlier.first()));
    // Splits the 14 new items into the first 6 completed and the other 8 failed, so the card has
    // to show both results and offer a Retry.
    engine.markQueueItems(current.mid(0, 6), TransferQueueItem::State::completed);
    engine.markQueueItems(current.mid(6), TransferQueueItem::State::failed, reason);
    engine.setTransferQueuePresented(true);
    TransferCard* card = view->transferCard();
    ASSERT_TRUE(pumpUntil([&] { return card->isVisibleTo(view.get()); }));
    QAbstractButton* disclosure = nullptr;
    for (QAbstractButton* button : card->findChildren<QAbstractButton*>())
        if (button->text() == localized("Recent transfers") && button->isVisibleTo(card))
            disclosure = button;
    ASSERT_TRUE(disclosure);
    disclosure->click();

    // The same button text appears in the group of earlier transfers and outside it, so the text
    // alone is not enough. earlierGroup picks the side, the accessible name covers buttons that
    // show only a symbol, and null means that no visible button fits or that the group itself is
    // missing.
    const auto shownButton = [&](const QString& name, bool earlierGroup) -> QAbstractButton* {
        const QWidget* group = card->findChild<QWidget*>(QStringLiteral("earlierTransfers"));
        for (QAbstractButton* button : card->findChildren<QAbstractButton*>())
            if ((button->text() == name || button->accessibleName() == name) && button->isVisibleTo(card) &&
                group && group->isAncestorOf(button) == earlierGroup)
                return button;
        return nullptr;
    };
    const QString variant = QStringLiteral("%1-%2").arg(language, textSize);
    // The card inside its room, its title row whole and in view, the column not scrolled.
    const auto expectTitleRowInView = [&](const QString& stage) {
        SCOPED_TRACE(stage.toStdString());
        // Layout first and motion second: the motions begin from the positions the layout gives,
        // and measuring or drawing before they end would catch the card on its way.
        QCoreApplication::processEvents();
        finishMotion(*view);
        for (const bool dark : {false, true})
            render::renderInAppearance(*view, QStringLiteral("root-transfer-card-") + variant + stage, dark);
        ASSERT_TRUE(card->isVisible());
        EXPECT_TRUE(view->statusAreaBounds().contains(inRoot(*view, *card)))
            << "the card " << card->height() << " high in a room " << view->statusAreaBounds().height()
            << " high";
        // A range of zero means that the card has shrunk to its room and scrolls inside. If the
        // column scrolled instead, the title row could be pushed out of view.
        EXPECT_EQ(view->statusScroll()->verticalScrollBar()->maximum(), 0) << "the column scrolls";
        const auto* title = card->findChild<QLabel*>(QStringLiteral("cardTitle"));
        const QAbstractButton* close = shownButton(localized("Close"), false);
        ASSERT_TRUE(title && close);
        // The title may wrap in the longer languages, so its height is compared with what it needs
        // at the width it was given.
        EXPECT_GE(title->height(), title->heightForWidth(title->width())) << title->text().toStdString();
        for (const QWidget* part : {static_cast<const QWidget*>(title), static_cast<const QWidget*>(close)})
            EXPECT_TRUE(visibleAround(*view, *part).contains(inRoot(*view, *part)))
                << part->metaObject()->className() << " out of view";
    };
    // Each list's last row, and the last control of the card, scrolled to: whole in view.
    const auto expectScrollsToTheEnd = [&] {
        auto* body = card->findChild<QScrollArea*>(QStringLiteral("transferCardBody"));
        ASSERT_TRUE(body);
        QScrollBar* bar = body->verticalScrollBar();
        // If everything fitted, the checks below would pass without any scrolling, so the amount
        // of content is itself checked first.
        EXPECT_GT(bar->maximum(), 0) << "everything fits: the fixture shows nothing";
        const QList<TransferQueueListView*> lists = card->findChildren<TransferQueueListView*>();
        // One list for the new batch and one for the earlier items. Each scrolls by itself inside
        // the body, which scrolls too.
        ASSERT_EQ(lists.size(), 2);
        for (TransferQueueListView* list : lists) {
            ASSERT_TRUE(list->isVisibleTo(card));
            ASSERT_FALSE(list->items().isEmpty());
            // The inner list is moved to its end first, then the body, so that the list's lower
            // edge meets the viewport's. A list ending at 600 in a viewport 250 high asks for 350;
            // the scroll bar cuts a value outside its range to the nearest end.
            list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
            // The body down to where the list ends, as far as it goes.
            bar->setValue(list->mapTo(body->widget(), QPoint(0, list->height())).y() -
                          body->viewport()->height());
            QCoreApplication::processEvents();
            const QUuid last = list->items().last().id;
            const QList<TransferQueueRow*> rows = list->findChildren<TransferQueueRow*>();
            // The row is found by the item's id, because the order of child widgets need not
            // follow the order in which the items are shown.
            const auto row = std::find_if(rows.cbegin(), rows.cend(), [&](const TransferQueueRow* row) {
                return row->item().id == last;
            });
            ASSERT_NE(row, rows.cend());
            EXPECT_TRUE(visibleAround(*view, **row).contains(inRoot(*view, **row)))
                << (*row)->item().name.toStdString() << " out of view: " << inRoot(*view, **row).y() << "+"
                << (*row)->height() << " in " << visibleAround(*view, **row).y() << "+"
                << visibleAround(*view, **row).height() << " list " << inRoot(*view, *list).y() << "+"
                << list->height() << " body " << inRoot(*view, *body->viewport()).y() << "+"
                << body->viewport()->height();
        }
        // Clear History stands at the end of the body, so with the bar at its maximum it has to be
        // whole in view.
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        const QAbstractButton* clear = shownButton(localized("Clear History"), false);
        ASSERT_TRUE(clear);
        EXPECT_TRUE(visibleAround(*view, *clear).contains(inRoot(*view, *clear)));
    };

    expectTitleRowInView(QStringLiteral("-before-retry"));
    // Retried from the card in the window's language: they fail again, the earlier items stay apart.
    QAbstractButton* retry = shownButton(localized("Retry from Beginning"), false);
    ASSERT_TRUE(retry);
    retry->click();
    // The engine and the model finish separately: the transfer can be over while the model still
    // holds the operation. Waiting for both makes sure that the failed states read below are
    // final.
    ASSERT_TRUE(pumpUntil([&] { return !engine.isTransferring() && !console->model->hasOperationTask(); }));
    ASSERT_TRUE(pumpUntil([&] { return shownButton(localized("Retry from Beginning"), false); }));
    ASSERT_EQ(engine.queueItem(current.last())->state, TransferQueueItem::State::failed);
    // Retrying the new batch must touch only that batch. The earlier items keep their group and
    // their own Retry button.
    ASSERT_TRUE(shownButton(localized("Retry from Beginning"), true)) << "the earlier items went";
    expectTitleRowInView(QStringLiteral("-after-retry"));
    expectScrollsToTheEnd();
    expectTitleRowInView(QStringLiteral("-scrolled"));

    // The keyboard on a control scrolled away brings it into view.
    auto* body = card->findChild<QScrollArea*>(QStringLiteral("transferCardBody"));
    ASSERT_TRUE(body);
    // Back at the top, the Retry button of the earlier group is expected further down, so that
    // giving it the keyboard has to scroll the body.
    body->verticalScrollBar()->setValue(0);
    // A widget receives the keyboard only in the active window, so the test waits for activation
    // before it moves the focus. The Tab reason makes it look like a user stepping through the
    // controls.
    view->activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == view.get(); }));
    QAbstractButton* earlierRetry = shownButton(localized("Retry from Beginning"), true);
    ASSERT_TRUE(earlierRetry);
    earlierRetry->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    EXPECT_TRUE(visibleAround(*view, *earlierRetry).contains(inRoot(*view, *earlierRetry)));

    // The smallest window the application opens, less its menu bar.
    view->resize(920, 570);
    // The same checks again at the smaller size without rebuilding anything, so the card must also
    // adapt while it is already scrolled and open.
    expectTitleRowInView(QStringLiteral("-small"));
    expectScrollsToTheEnd();
    expectTitleRowInView(QStringLiteral("-small-scrolled"));
    engine.dismissTransferQueue();
}

// Four languages by three text sizes make twelve runs.
INSTANTIATE_TEST_SUITE_P(EveryLanguageAndTextSize, TransferCardPlaceTest,
                         ::testing::Combine(::testing::Values("en", "ru", "es", "pt-BR"),
                                            ::testing::Values("compact", "default", "large")),
                         [](const ::testing::TestParamInfo<TransferCardPlaceTest::ParamType>& info) {
                             // Test names in googletest may hold only letters, digits and
                             // underscores, so the dash in pt-BR is replaced: the Portuguese run
                             // at the large size becomes pt_BR_large.
                             std::string name =
                                 std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// After a restart the journal's recovery brings back its items with a warning for each item it will
// not retry: however many warnings there are, at 1280x720 in every language and text size, the
// transfer card's title row and close button stay in view inside the status area, and so does the
// newest warning's title.
class ManyWarningsPlaceTest : public TransferCardPlaceTest {};

// Takes its language and text size handling from the fixture above. The card and the warnings
// compete for one column, and the test checks that no number of warnings pushes the card's title
// row or the newest warning's title out of view.
TEST_P(ManyWarningsPlaceTest, TheTransferCardsTitleRowStaysInViewBesideAnyNumberOfWarnings) {
    connectAndOpen();
    view->resize(1280, 720);
    TransferEngine& engine = *console->engine;
    const MTPObject notes =
        console->object(QStringLiteral("notes.txt"), console->object(QStringLiteral("Saves")).id);
    QList<TransferQueueRequest> requests;
    for (int index = 0; index < 6; ++index)
        requests.append(testing::downloadRequest(
            *console, notes, console->dataPath(QStringLiteral("Downloads/slot %1.sav").arg(index))));
    const QList<QUuid> ids = engine.prepareTransferQueue(requests, TransferQueueItem::Purpose::fileTransfer);
    ASSERT_EQ(ids.size(), 6);
    // Puts all six items into the state recovery leaves them in, with the reason a user would read
    // in the window's language.
    engine.markQueueItems(ids, TransferQueueItem::State::interrupted,
                          localized("Kestrune restarted before this transfer reached a final result. Inspect "
                                    "the destination before retrying."));
    engine.setTransferQueuePresented(true);
    TransferCard* card = view->transferCard();
    ASSERT_TRUE(pumpUntil([&] { return card->isVisibleTo(view.get()); }));
    const QString variant = QStringLiteral("%1-%2").arg(language, textSize);
    // The warnings add up from round to round: the loop appends 1, then 1, 3 and 3 more, to reach
    // 1, 2, 5 and 8. Each round therefore also tests a column that was already laid out with fewer
    // cards.
    for (const int count : {1, 2, 5, 8}) {
        SCOPED_TRACE(count);
        while (console->model->reliabilityWarnings().size() < count) {
            // The current number of warnings serves as the index of the next. The first one tells
            // of the recovery as a whole and the later ones name "slot 1.sav", "slot 2.sav" and so
            // on, so their texts differ.
            const qsizetype index = console->model->reliabilityWarnings().size();
            console->model->appendReliabilityWarning(ReliabilityWarning::make(
                index == 0 ? ReliabilityWarning::Kind::cancelRecovery
                           : ReliabilityWarning::Kind::ambiguousConflict,
                index == 0 ? localized("Interrupted transfer recovered")
                           : localized("Download recovery needs destination review"),
                index == 0
                    ? localized("Kestrune restored unresolved transfer jobs and marked unfinished items "
                                "as interrupted.")
                    : localizedFormat("“%1” no longer matches the destination state saved in the "
                                      "transfer journal.")
                          .arg(QStringLiteral("slot %1.sav").arg(index)),
                index == 0
                    ? localized("Reconnect the same physical device, inspect the destination, then "
                                "retry interrupted items from the beginning.")
                    : localized("Inspect the existing item and start a new download. Kestrune will not "
                                "overwrite or merge it automatically.")));
        }
        QCoreApplication::processEvents();
        finishMotion(*view);
        // Pictures are taken for one number of warnings only, which keeps it to a light and a dark
        // one for each language and text size.
        if (count == 5)
            for (const bool dark : {false, true})
                render::renderInAppearance(*view, QStringLiteral("root-many-warnings-") + variant, dark);
        ASSERT_TRUE(card->isVisible());
        const QRect bounds = view->statusAreaBounds();
        // The area as a whole has to stay inside its bounds however long the column within it
        // grows.
        EXPECT_TRUE(bounds.contains(view->statusArea()->geometry()));
        const auto* title = card->findChild<QLabel*>(QStringLiteral("cardTitle"));
        QAbstractButton* close = nullptr;
        for (QAbstractButton* button : card->findChildren<QAbstractButton*>())
            if (button->accessibleName() == localized("Close") && button->isVisibleTo(card))
                close = button;
        ASSERT_TRUE(title && close);
        for (const QWidget* part : {static_cast<const QWidget*>(title), static_cast<const QWidget*>(close)}) {
            EXPECT_TRUE(visibleAround(*view, *part).contains(inRoot(*view, *part)))
                << part->metaObject()->className() << " out of view at " << inRoot(*view, *part).y() << "+"
                << part->height() << " in " << visibleAround(*view, *part).y() << "+"
                << visibleAround(*view, *part).height();
        }
        const QList<ReliabilityWarningCard*> cards = view->warningCards();
        ASSERT_FALSE(cards.isEmpty());
        // The cards stand from oldest to newest, so the last is the one the user has not seen yet
        // and whose title must show.
        const QLabel* newest = cards.last()->titleLabel();
        EXPECT_TRUE(visibleAround(*view, *newest).contains(inRoot(*view, *newest)))
            << "the newest warning's title out of view";
    }
    engine.dismissTransferQueue();
}

// Four languages by two text sizes make eight runs; the names are built as for the suite above,
// with the dash replaced.
INSTANTIATE_TEST_SUITE_P(EveryLanguageAndTextSize, ManyWarningsPlaceTest,
                         ::testing::Combine(::testing::Values("en", "ru", "es", "pt-BR"),
                                            ::testing::Values("default", "large")),
                         [](const ::testing::TestParamInfo<ManyWarningsPlaceTest::ParamType>& info) {
                             std::string name =
                                 std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Animation time stands still unless a test moves it, so motions can be looked at midway.

class FailedConnectionTest : public ::testing::Test {
protected:
    // Builds the objects from the bottom up, since each refers to the ones before it: the
    // controller on the fake connector and discovery, the admission on the controller, and the
    // model on all of them. The policy always says no, so the only attempts are those a test asks
    // for.
    void SetUp() override {
        DeviceSessionController::Options options;
        options.connector = connector.connector();
        options.discovery = discovery.discovery();
        options.automaticConnectionPolicy = [] { return false; };
        controller = std::make_unique<DeviceSessionController>(std::move(options));
        admission = std::make_unique<OperationAdmissionController>(readySessionPolicy(controller.get()));
        journal =
            std::make_unique<TransferJournalStore>(StoreLocation(dir.filePath(QStringLiteral("j.json"))));
        model =
            std::make_unique<AppModel>(AppModel::Services{{}, defaults, *journal, *controller, *admission});
        // From here on the model follows the controller, so a failed attempt shows up as the
        // connection issue that the screen and the sheet read.
        model->followSessionController();
    }

    // Leaves the error with the fake connector, starts an attempt for device 7 and waits for the
    // failed phase. In googletest a failed ASSERT ends only this helper, not the test that called
    // it.
    void fail(std::exception_ptr error) {
        connector.failure = std::move(error);
        controller->connect(testing::usbDevice(7, QStringLiteral("Nintendo Switch")), false);
        ASSERT_TRUE(
            pumpUntil([&] { return controller->snapshot().phase.kind() == ConnectionPhase::Kind::failed; }));
    }

    // Members are destroyed from last to first, so the order matters: the model goes before the
    // journal, admission and controller it refers to, and the controller before the fakes it was
    // given.
    QTemporaryDir dir;
    testing::FakeConnector connector;
    testing::FakeDiscovery discovery;
    std::unique_ptr<DeviceSessionController> controller;
    std::unique_ptr<OperationAdmissionController> admission;
    std::unique_ptr<TransferJournalStore> journal;
    std::shared_ptr<SettingsStore> defaults = SettingsStore::inMemory();
    std::unique_ptr<AppModel> model;
};

// The busy interface is the failure that another program's hold can cause, and the issue made from
// it allows asking for a release. That flag is what turns the sheet's plain Retry into a takeover.
TEST_F(FailedConnectionTest, TheDoctorOffersTakingTheInterfaceOverAndClosesBeforeItRetries) {
    fail(std::make_exception_ptr(MTPProtocolError::interfaceBusy(QStringLiteral("usbfs"))));
    ASSERT_TRUE(model->connectionIssue());
    ASSERT_TRUE(model->connectionIssue()->canRequestInterfaceRelease);
    int takeOvers = 0;
    // Only the third command is given. The copy command is empty, which is why Copy Diagnostics is
    // expected to be hidden further down although its button exists.
    DeviceDoctorSheet doctor(*model, *controller, {{}, {}, [&] { ++takeOvers; }});
    doctor.show();
    // The stages run in order, so the one that failed leaves everything after it untouched: one
    // passed, one in need of attention and four not reached make the six rows.
    const QStringList expected{"Passed",      "Needs attention", "Not reached",
                               "Not reached", "Not reached",     "Not reached"};
    EXPECT_EQ(stageStatuses(doctor), expected);
    EXPECT_EQ(labelText(doctor, QStringLiteral("doctorSummaryTitle")), model->connectionIssue()->title);
    const auto* deviceLine = doctor.findChild<QLabel*>(QStringLiteral("doctorDeviceLine"));
    ASSERT_NE(deviceLine, nullptr);
    EXPECT_FALSE(deviceLine->isVisibleTo(&doctor));
    ASSERT_NE(buttonTitled(doctor, "Copy Diagnostics"), nullptr);
    EXPECT_FALSE(showsButton(doctor, "Copy Diagnostics")) << "no copy without its command";
    ASSERT_NE(primaryButton(doctor), nullptr);
    ASSERT_TRUE(primaryButton(doctor)->isVisibleTo(&doctor));
    EXPECT_EQ(primaryButton(doctor)->text(), "Take Over USB and Retry");
    renderNow(doctor, QStringLiteral("doctor-failed"), false);
    renderNow(doctor, QStringLiteral("doctor-failed"), true);
    primaryButton(doctor)->click();
    // The sheet is already closed and the command has run once when click() returns, with no event
    // loop turn in between.
    EXPECT_FALSE(doctor.isVisible());
    EXPECT_EQ(takeOvers, 1);
}

// A transport error does not allow a release, so both the screen and the sheet offer a plain
// Retry, and the new attempt must not ask for one either.
TEST_F(FailedConnectionTest, AFailureWithoutReleaseRetriesPlainlyFromTheScreenAndTheSheet) {
    fail(std::make_exception_ptr(MTPProtocolError::transport(QStringLiteral("pipe stalled"))));
    ASSERT_FALSE(model->connectionIssue()->canRequestInterfaceRelease);
    ConnectionView screen(*model, *controller);
    screen.resize(900, 600);
    screen.show();
    EXPECT_EQ(connectionStatus(screen), "Needs attention");
    EXPECT_TRUE(showsWarningSymbol(screen));
    EXPECT_FALSE(showsSpinner(screen));
    ASSERT_TRUE(showsButton(screen, "Retry"));
    renderNow(screen, QStringLiteral("connection-failed"), false);
    renderNow(screen, QStringLiteral("connection-failed"), true);

    // No commands are given at all, and still the retry below starts a second attempt, so the
    // sheet starts a plain retry through the controller it was constructed with.
    DeviceDoctorSheet doctor(*model, *controller, {});
    ASSERT_NE(primaryButton(doctor), nullptr);
    EXPECT_EQ(primaryButton(doctor)->text(), "Retry");
    // An error left over from before; starting a new attempt has to clear it, as the check after
    // the click shows.
    model->setErrorMessage(QStringLiteral("old"));
    // The next attempt would succeed, but it is held at the connector's gate, so the screen can be
    // looked at while it is connecting.
    connector.failure = nullptr;
    connector.holdAttempts = true;
    primaryButton(doctor)->click();
    EXPECT_EQ(model->errorMessage(), std::nullopt);
    // Two attempts in total: the one that failed in the setup and the one the sheet started. The
    // last one carries no release request.
    ASSERT_TRUE(pumpUntil([&] { return connector.attempts.size() == 2; }));
    EXPECT_FALSE(connector.attempts.last().requestingRelease);
    EXPECT_EQ(connectionStatus(screen), "Taking control of the USB interface");
    EXPECT_TRUE(showsSpinner(screen));
    // The screen's Retry while an attempt runs changes nothing.
    buttonTitled(screen, "Retry")->click();
    testing::settle();
    EXPECT_EQ(connector.attempts.size(), 2);
    // Ends in order: the gate lets the held attempt finish, the disconnect closes what it opened,
    // and settling in between leaves no work pending that could reach the screen or the sheet
    // after they are gone.
    connector.gate.open();
    testing::settle();
    controller->disconnect(false);
    testing::settle();
}

// The screen beside the sidebar of a window 1280 wide, in every language and text size, in the
// application's face: every text whole, each card's title on its one line. The Spanish "Multimedia
// de Switch" once lost its end at the large size.
TEST_F(FailedConnectionTest, TheScreenShowsEveryTextWholeInEveryLanguageAndTextSize) {
    // Text widths depend on the font, so the application's own face is registered first; with
    // another one, a cut or a wrap seen here would say nothing about the real window.
    render::registerInterfaceFonts();
    render::forEveryLanguageAndTextSize([&](const QString& variant) {
        SCOPED_TRACE(variant.toStdString());
        ConnectionView screen(*model, *controller);
        // The sidebar's ideal width changes with the text size, so the width left for the screen
        // is worked out anew for each variant.
        screen.resize(1280 - MainWindowRules::sidebarWidths(AppTextSize::current()).ideal, 680);
        screen.show();
        QCoreApplication::processEvents();
        renderNow(screen, QStringLiteral("connection-screen-") + variant, false);
        renderNow(screen, QStringLiteral("connection-screen-") + variant, true);
        // The names of the labels that are not whole in view come back as a list, so a failure
        // prints all of them for the variant at once.
        const QStringList found = testing::unseenLabels(screen);
        EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
        const QList<ThemedLabel*> titles =
            screen.findChildren<ThemedLabel*>(QStringLiteral("instructionTitle"));
        EXPECT_EQ(titles.size(), 3);
    });
    // Leaves no interface settings store behind, so tests that run later in the same process do
    // not take over the last language and text size.
    setInterfaceSettingsStore(nullptr);
}

// While the attempt reads away a transfer the console still sends, the screen says how much is left
// (or how much came) and how fast, reported from the device worker's thread, and offers Cancel,
// which ends the attempt; the stage label comes back once the reading away is over.
TEST_F(FailedConnectionTest, TheScreenTellsWhatTheConsoleStillSendsAndCancelStopsTheAttempt) {
    ConnectionView screen(*model, *controller);
    screen.resize(900, 600);
    screen.show();
    // The attempt is held for the length of the test, so every change of the status line comes
    // from a report, not from the connection moving on.
    connector.holdAttempts = true;
    controller->connect(testing::usbDevice(7, QStringLiteral("Nintendo Switch")), false);
    ASSERT_TRUE(pumpUntil([&] { return connector.attempts.size() == 1; }));
    EXPECT_EQ(connectionStatus(screen), "Taking control of the USB interface");
    EXPECT_FALSE(showsButton(screen, "Cancel"));

    // Told from another thread, as the device worker tells it; the screen follows on a later turn.
    const auto shows = [&](std::optional<ConnectingActivity::ReadingAway> reading, const char* text) {
        // The thread is joined straight away, so the report is complete and the captured reference
        // still valid. The text itself changes later, on this thread's event loop, which is why
        // the answer comes from pumpUntil.
        std::thread([&] { controller->connectingActivity()->report(reading); }).join();
        return pumpUntil([&] { return connectionStatus(screen) == QString::fromUtf8(text); });
    };
    // Sizes are shown in decimal megabytes: 80'500'000 bytes left read 80.5 MB, and 10'240'000 a
    // second round to 10.2 MB/s. When the amount left is known it is told instead of the 120 MB in
    // the first field.
    EXPECT_TRUE(shows(ConnectingActivity::ReadingAway{120'000'000, 80'500'000, 10'240'000, false},
                      "The console is still sending an earlier transfer: 80.5 MB left (10.2 MB/s)"))
        << connectionStatus(screen).toStdString();
    EXPECT_TRUE(showsButton(screen, "Cancel"));
    EXPECT_TRUE(showsSpinner(screen));
    renderNow(screen, QStringLiteral("connection-reading-away"), false);
    renderNow(screen, QStringLiteral("connection-reading-away"), true);
    // It breaks into lines rather than widen the narrowest detail column, beside the sidebar.
    const auto* status = screen.findChild<QLabel*>(QStringLiteral("connectionStatus"));
    ASSERT_NE(status, nullptr);
    // A label that did not wrap would demand its whole length as minimum width and push the window
    // wider. Half of the narrowest detail column leaves plenty of room.
    EXPECT_LT(status->minimumSizeHint().width(), MainWindowRules::detailMinimumWidth(true) / 2);
    screen.resize(MainWindowRules::detailMinimumWidth(true), 600);
    renderNow(screen, QStringLiteral("connection-reading-away-narrow"), false);
    renderNow(screen, QStringLiteral("connection-reading-away-narrow"), true);
    screen.resize(900, 600);
    // Here the amount left is unknown, so the line tells the 3'400'000 bytes that came as 3.4 MB
    // so far. A speed of zero leaves out the brackets.
    EXPECT_TRUE(shows(ConnectingActivity::ReadingAway{3'400'000, std::nullopt, 0, false},
                      "The console is still sending an earlier transfer: 3.4 MB so far"))
        << connectionStatus(screen).toStdString();
    // The last field says that the reading away is over. The other numbers no longer matter, and
    // the stage label returns together with the hidden Cancel.
    EXPECT_TRUE(shows(ConnectingActivity::ReadingAway{3'400'000, std::nullopt, 0, true},
                      "Taking control of the USB interface"))
        << "over: " << connectionStatus(screen).toStdString();
    EXPECT_FALSE(showsButton(screen, "Cancel"));

    // Reports may start again after one that said it was over, and the message and Cancel have to
    // come back with them.
    EXPECT_TRUE(shows(ConnectingActivity::ReadingAway{3'400'000, std::nullopt, 1'000'000, false},
                      "The console is still sending an earlier transfer: 3.4 MB so far (1.0 MB/s)"))
        << connectionStatus(screen).toStdString();
    buttonTitled(screen, "Cancel")->click();
    testing::settle();
    EXPECT_EQ(controller->snapshot().phase.kind(), ConnectionPhase::Kind::disconnected);
    EXPECT_EQ(connectionStatus(screen), "Waiting for a device");
    EXPECT_FALSE(showsButton(screen, "Cancel"));
    // The device stays in the list of attempted ones, so an attempt the user stopped is not taken
    // up again while the console remains plugged in.
    EXPECT_TRUE(controller->attemptedDeviceIDs().contains(7)) << "not connected again on its own";
    // Only now does the held attempt return, after it was cancelled. Its late result must not
    // bring the controller back to connecting.
    connector.gate.open();
    testing::settle();
    EXPECT_FALSE(controller->isConnecting());
}

// The connected line shrinks as a whole, then breaks after the device's name, and only then cuts
// the name.
TEST(DeviceStatusLine, ShrinksTheWholeLineBeforeItCutsTheName) {
    using Fit = DeviceStatusLine::Fit;
    // available, name and rest are widths; rest is everything on the line except the name. The fit
    // holds the scale for the whole line and the width left for the name.
    struct Case {
        const char* label;
        double available;
        double name;
        double rest;
        Fit fit;
    };
    // The full line is 120 + 144 = 264 wide. At 240 it shrinks to 240/264, about 0.91. At 200 that
    // would be about 0.76, below the smallest scale of 0.85, so the rest takes 144 * 0.85 = 122.4
    // and the name gets 77.6. At 100 the rest alone is too wide and the name gets 0.
    const Case cases[] = {
        {"room to spare", 300, 120, 144, {1, 120}},
        {"exactly wide enough", 264, 120, 144, {1, 120}},
        {"a little short: smaller, whole", 240, 120, 144, {240.0 / 264, 120 * 240.0 / 264}},
        {"short past the smallest size: the name is cut", 200, 120, 144, {0.85, 200 - 144 * 0.85}},
        {"not even the rest fits", 100, 120, 144, {0.85, 0}},
    };
    for (const Case& c : cases) {
        const Fit fit = DeviceStatusLine::fit(c.available, c.name, c.rest);
        EXPECT_DOUBLE_EQ(fit.scale, c.fit.scale) << c.label;
        EXPECT_DOUBLE_EQ(fit.nameWidth, c.fit.nameWidth) << c.label;
    }

    const QString name = QStringLiteral("Nintendo Switch");
    DeviceStatusLine line({{name, MTPTheme::primaryText()},
                           {QStringLiteral(" | "), MTPTheme::tertiaryText()},
                           {QStringLiteral("DBI"), MTPTheme::secondaryText()},
                           {QStringLiteral(" | "), MTPTheme::tertiaryText()},
                           {QStringLiteral("Connected"), MTPTheme::success()}},
                          interfaceFont(10, QFont::Medium));
    // The width at which the line fits in full size. The steps below take fractions of it, so they
    // hold whatever font the machine provides.
    const int whole = line.sizeHint().width();
    line.resize(whole, line.sizeHint().height());
    EXPECT_EQ(line.shownName(), name);
    EXPECT_DOUBLE_EQ(line.shownScale(), 1);
    // 0.9 lies above the smallest scale of 0.85, so shrinking is enough, and the height stays that
    // of one line.
    line.resize(int(whole * 0.9), line.height());
    EXPECT_EQ(line.shownName(), name) << "a tenth too narrow: smaller, not cut";
    EXPECT_LT(line.shownScale(), 1);
    const int oneLine = line.heightForWidth(whole);
    EXPECT_EQ(line.heightForWidth(int(whole * 0.9)), oneLine);
    // Too short even at the smallest size (large text, a long state word): the line breaks after
    // the name instead of cutting it, and both lines keep the full size.
    line.resize(int(whole * 0.6), line.height());
    // 0.6 lies below 0.85, so the line can no longer be saved by shrinking. Once it breaks, each
    // part has the width to itself and the scale goes back to 1.
    EXPECT_TRUE(line.wrapsAt(line.width()));
    EXPECT_GT(line.heightForWidth(line.width()), oneLine);
    EXPECT_DOUBLE_EQ(line.shownScale(), 1);
    EXPECT_EQ(line.shownName(), name);
    // Narrower than the name alone: the name takes two lines, broken between its words.
    const double nameWidth = QFontMetricsF(interfaceFont(10, QFont::Medium)).horizontalAdvance(name);
    line.resize(int(nameWidth * 0.7), line.height());
    EXPECT_EQ(line.shownName(), QStringLiteral("Nintendo\nSwitch"));
    EXPECT_EQ(line.heightForWidth(line.width()), 3 * (oneLine + 2) - 2);
    // Too long for two lines: only then is the name cut.
    line.resize(int(nameWidth * 0.3), line.height());
    // U+2026 is the single ellipsis character. The beginning of the name has to survive the cut,
    // so the user can still tell which device is meant.
    EXPECT_TRUE(line.shownName().endsWith(QChar(0x2026))) << line.shownName().toStdString();
    EXPECT_TRUE(line.shownName().startsWith(QStringLiteral("Nint")));
}

} // namespace
} // namespace kestrune::window_testing
