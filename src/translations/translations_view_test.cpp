/*
 * Runs the translations screen against services the tests control and checks what it shows, keeps
 * and forgets. A fixture owns the switches, the recorded notices and sheets, and the gates that
 * hold each inspection open until a test answers it. A test clicks an install button, answers the
 * matching gate by its index and lets the event loop settle before it looks at the model, the
 * sheet or the alerts. Further tests resize the grid, open screenshot sheets and render the screen
 * in light and dark, with pictures from a local server where one can be reached.
 */
#include "base/settings_store.h"
#include "dialogs/user_dialogs.h"
#include "translations/hub_label_view.h"
#include "translations/translation_catalog_card.h"
#include "translations/translation_hub_test_support.h"
#include "translations/translation_screenshot_image_view.h"
#include "translations/translation_screenshot_sheet.h"
#include "translations/translations_view.h"
#include "ui/adaptive_grid.h"
#include "ui/button_styles.h"
#include "ui/testing/render_capture.h"
#include "updates/testing/manifest_server.h"

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace kestrune {
namespace {

using testing_support::Gates;
using testing_support::settle;

// The counter lives as long as the process, so items get differing title IDs even across tests; no
// test may count on a particular one.
TranslationCatalogItem catalogItem(const char* title, const char* version, std::optional<QString> verified,
                                   QList<QUrl> screenshots = {}) {
    static int next = 1;
    return {QString::fromUtf8(title), QString::fromUtf8(version),
            QStringLiteral("01000000000%1000").arg(next++, 2, 10, QLatin1Char('0')), std::move(verified),
            std::move(screenshots)};
}

// Fills only the folder and the ID, so two calls with the same id compare equal:
// `packageOf("one")` stands for "/packages/one" on both sides of a check.
TranslationPackagePreflightResult packageOf(const char* id) {
    TranslationPackagePreflightResult preflight;
    preflight.sourceURL = QStringLiteral("/packages/%1").arg(QString::fromUtf8(id));
    preflight.packageID = QString::fromUtf8(id);
    return preflight;
}

// A screen over switches the test flips, with inspections the test answers.
class ScreenFixture {
public:
    // The seams capture `this`, so a fixture must stay where it was made. The view is built in the
    // body, after every member the seams read has its starting value.
    explicit ScreenFixture(QList<TranslationCatalogItem> catalog,
                           TranslationScreenshotLoader::Options screenshots = {}) {
        TranslationsView::Services services;
        // The seams read the members at call time, so a test can change a switch after the view
        // exists. `chosen` holds a folder from the start, which lets a click go straight on to the
        // inspection.
        services.screen = {[this] { return sdCardReady; },
                           [this] { return operationRunning; },
                           [this](QString notice, NoticeKind) { notices.append(notice); },
                           [this]() -> std::optional<QString> { return chosen; },
                           [] { return std::optional<GameLibrarySnapshot>(); },
                           [this](QString, QStringList, std::optional<QString>, std::stop_token) {
                               // Each inspection takes the next gate, so the first click is
                               // answered as 0 and the second as 1. The stop token is ignored: a
                               // stopped inspection can still be answered, which is how a late
                               // result is made.
                               return packages.next();
                           }};
        // Only the callback is kept, not the context that should end the calls, so `set` may be
        // used only while the view lives.
        services.observe = [this](QObject*, std::function<void()> changed) { this->changed = changed; };
        services.dialogs = &dialogs;
        services.presentPackageSheet = [this](const TranslationPackagePreflightResult& preflight,
                                              const std::optional<QString>& titleID,
                                              QWidget* parent) -> QDialog* {
            // Recorded before the choice below, so a request that gets no sheet is counted too.
            presented.append({preflight, titleID});
            if (!presentsSheet)
                return nullptr;
            // The parent owns the sheet; the fixture only watches it through a QPointer, which
            // turns null when the sheet is deleted.
            sheet = new QDialog(parent);
            return sheet;
        };
        services.catalog = std::move(catalog);
        services.translationGroup = QStringLiteral("Test Group");
        services.screenshots = std::move(screenshots);
        view = std::make_unique<TranslationsView>(std::move(services));
    }

    // Both switches are stored before the single notification, so the view never refreshes on a
    // half-changed state.
    void set(bool ready, bool running) {
        sdCardReady = ready;
        operationRunning = running;
        changed();
    }

    bool sdCardReady = true;
    bool operationRunning = false;
    std::optional<QString> chosen = QStringLiteral("/packages/chosen");
    QStringList notices;
    Gates<TranslationPackagePreflightResult> packages;
    UserDialogs dialogs;
    bool presentsSheet = true;
    QPointer<QDialog> sheet;
    QList<std::pair<TranslationPackagePreflightResult, std::optional<QString>>> presented;
    std::function<void()> changed;
    // Declared last and so destroyed first, while the dialogs, gates and switches that its
    // services refer to still exist.
    std::unique_ptr<TranslationsView> view;
};

class TranslationsViewTest : public ::testing::Test {
protected:
    // Each test starts with its own in-memory settings and takes them away at the end, so nothing
    // set in one test reaches the next.
    void SetUp() override { setInterfaceSettingsStore(SettingsStore::inMemory()); }
    void TearDown() override { setInterfaceSettingsStore(nullptr); }
};

TEST_F(TranslationsViewTest, TheGridHoldsThreeColumnsAtMostAndOneWhenNarrow) {
    QList<TranslationCatalogItem> catalog;
    for (const char* title : {"A", "B", "C", "D"})
        catalog.append(catalogItem(title, "1.0", std::nullopt));
    ScreenFixture screen(catalog);
    screen.view->show();
    struct Case {
        int width;
        int columns;
    };
    // The content has a margin of 32 on both sides. At 700 the grid gets 636, and (636 + 14) /
    // (300 + 14) gives 2 columns; at 560 it gets 496, which gives 1. At 1400 there would be room
    // for 4, but the cap of 980 holds it at 3.
    for (const Case c : {Case{1400, 3}, Case{980 + 64, 3}, Case{700, 2}, Case{560, 1}, Case{1044, 3}}) {
        screen.view->resize(c.width, 700);
        // Lets the pending layout work run, so that the geometry read below belongs to the new
        // width.
        QApplication::processEvents();
        EXPECT_EQ(screen.view->grid()->columnCount(), c.columns) << c.width;
        EXPECT_LE(screen.view->grid()->width(), TranslationsView::maximumContentWidth) << c.width;
        // The grid starts at the left margin even at 1400, where the cap leaves free space: it is
        // not centred.
        EXPECT_EQ(screen.view->grid()->mapTo(screen.view->widget(), QPoint()).x(), 32) << c.width;
    }
}

TEST_F(TranslationsViewTest, OnlyTheExactVerifiedVersionIsVerifiedOnHardware) {
    // The second item differs from its verified version only in the case of one letter and the
    // third has none, so a comparison that ignores case would fail on the second.
    ScreenFixture screen({catalogItem("Exact", "1.2a", QStringLiteral("1.2a")),
                          catalogItem("Case", "1.2a", QStringLiteral("1.2A")),
                          catalogItem("None", "1.2a", std::nullopt)});
    const QList<TranslationCatalogCard*>& cards = screen.view->cards();
    ASSERT_EQ(cards.size(), 3);
    const std::pair<const char*, const char*> expected[] = {{"Verified on hardware", "checkmark.seal.fill"},
                                                            {"Test build", "testtube.2"},
                                                            {"Test build", "testtube.2"}};
    for (int index = 0; index < 3; ++index) {
        EXPECT_EQ(cards[index]->statusLabel()->label()->text(), QString::fromUtf8(expected[index].first));
        EXPECT_EQ(cards[index]->statusLabel()->symbolView()->symbol(),
                  QString::fromUtf8(expected[index].second));
    }
    EXPECT_EQ(cards[0]->findChild<QLabel*>(QStringLiteral("titleIDLabel"))->text(),
              QStringLiteral("Title ID ") + cards[0]->item().titleID);
    EXPECT_EQ(cards[0]->findChild<QLabel*>(QStringLiteral("creditLabel"))->text(),
              QStringLiteral("Test Group · Switch adaptation"));
    // Plain text keeps a title with markup characters from being read as rich text.
    EXPECT_EQ(cards[0]->findChild<QLabel*>(QStringLiteral("titleLabel"))->textFormat(), Qt::PlainText);
}

TEST_F(TranslationsViewTest, CardAndButtonsFollowTheSDCardAndRunningWork) {
    ScreenFixture screen({catalogItem("A", "1.0", std::nullopt), catalogItem("B", "1.0", std::nullopt)});
    struct Case {
        bool ready;
        bool running;
        const char* title;
        bool detail;
        const char* button;
        bool enabled;
    };
    // All four combinations of the two switches. The connection card follows readiness alone,
    // while the button needs a ready card and no running work; hence in the second row the card
    // says ready but the buttons stay disabled.
    const Case cases[] = {
        {false, false, "Connect Switch in DBI", true, "Connect Switch in DBI", false},
        {true, true, "SD card ready", false, "Connect Switch in DBI", false},
        {true, false, "SD card ready", false, "Choose package and install", true},
        {false, true, "Connect Switch in DBI", true, "Connect Switch in DBI", false},
    };
    for (const Case& c : cases) {
        screen.set(c.ready, c.running);
        QWidget* card = screen.view->connectionCard();
        EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("connectionTitle"))->text(),
                  QString::fromUtf8(c.title));
        // `isHidden` tells whether the label itself was hidden. `isVisible` would be false in
        // every row, because the view is never shown here.
        EXPECT_EQ(!card->findChild<QLabel*>(QStringLiteral("connectionDetail"))->isHidden(), c.detail);
        for (TranslationCatalogCard* catalogueCard : screen.view->cards()) {
            EXPECT_EQ(catalogueCard->installButton()->text(), QString::fromUtf8(c.button))
                << c.ready << c.running;
            EXPECT_EQ(catalogueCard->installButton()->isEnabled(), c.enabled) << c.ready << c.running;
        }
    }
}

TEST_F(TranslationsViewTest, AValidPackageOpensTheSheetAndClosingItForgetsThePackage) {
    ScreenFixture screen({catalogItem("A", "1.0", std::nullopt)});
    screen.view->cards()[0]->installButton()->click();
    ASSERT_EQ(screen.packages.count(), 1);
    screen.packages.succeed(0, packageOf("one"));
    settle();
    ASSERT_EQ(screen.presented.size(), 1);
    EXPECT_EQ(screen.presented[0].first, packageOf("one"));
    EXPECT_EQ(screen.presented[0].second, std::nullopt);
    ASSERT_TRUE(screen.sheet);
    EXPECT_EQ(screen.view->packageSheet(), screen.sheet.data());
    // The model keeps the package for as long as the sheet is open.
    EXPECT_TRUE(screen.view->model().packagePreflight().has_value());

    // `reject` emits `finished` within the call, so the package must be gone at once and the
    // checks need no settling.
    screen.sheet->reject();
    EXPECT_FALSE(screen.view->model().packagePreflight().has_value());
    EXPECT_EQ(screen.view->packageSheet(), nullptr);
    EXPECT_TRUE(screen.dialogs.askedAlerts().isEmpty());

    // Nobody to show the sheet: the package is not kept for a sheet that never comes.
    screen.presentsSheet = false;
    screen.view->cards()[0]->installButton()->click();
    // The second click made a second inspection, so its gate is 1.
    screen.packages.succeed(1, packageOf("two"));
    settle();
    EXPECT_EQ(screen.presented.size(), 2);
    EXPECT_FALSE(screen.view->model().packagePreflight().has_value());
}

// A finished sheet that is still the view's child when the view goes: its `destroyed` comes while
// the widget base deletes the children, after the view's own members are gone.
TEST_F(TranslationsViewTest, AFinishedSheetDeletedWithTheViewNoLongerReachesIt) {
    ScreenFixture screen({catalogItem("A", "1.0", std::nullopt)});
    screen.view->cards()[0]->installButton()->click();
    screen.packages.succeed(0, packageOf("one"));
    settle();
    ASSERT_TRUE(screen.sheet);
    screen.sheet->reject();
    ASSERT_EQ(screen.view->packageSheet(), nullptr);
    // The sheet has finished but is still a child of the view, so the reset below deletes it
    // during the view's destruction.
    ASSERT_EQ(screen.sheet->parent(), screen.view.get());

    // Sees whether the view's own handler is still connected when the sheet goes.
    QObject* view = screen.view.get();
    bool reachedView = false;
    QObject::connect(screen.sheet.data(), &QObject::destroyed, [&reachedView, view](QObject* sheet) {
        // `disconnect` returns true only if it broke a connection from the sheet to the view, so
        // false means that none was left.
        reachedView = QObject::disconnect(sheet, nullptr, view, nullptr);
    });
    screen.view.reset();
    EXPECT_FALSE(reachedView);
}

TEST_F(TranslationsViewTest, ARefusedPackageShowsTheAlertOnceWithTheValidatorsText) {
    ScreenFixture screen({catalogItem("A", "1.0", std::nullopt)});
    // The answer is put in place before the failure arrives, so it is ready when the alert asks.
    screen.dialogs.setNextAnswer(UserDialogs::Answer::choosing(0));
    screen.view->cards()[0]->installButton()->click();
    screen.packages.fail(0,
                         std::make_exception_ptr(std::runtime_error("The folder has no atmosphere folder.")));
    settle();
    ASSERT_EQ(screen.dialogs.askedAlerts().size(), 1);
    const UserDialogs::Alert& alert = screen.dialogs.askedAlerts()[0];
    EXPECT_EQ(alert.message, QStringLiteral("Package could not be inspected"));
    EXPECT_EQ(alert.informativeText, QStringLiteral("The folder has no atmosphere folder."));
    EXPECT_EQ(alert.buttons, QStringList{"OK"});
    // The error is cleared once the alert has been shown, so a later refresh has nothing to show
    // again.
    EXPECT_FALSE(screen.view->model().packageError().has_value());
    EXPECT_TRUE(screen.presented.isEmpty());
}

TEST_F(TranslationsViewTest, LeavingTheScreenDuringAnInspectionShowsNothingAfterwards) {
    ScreenFixture screen({catalogItem("A", "1.0", std::nullopt)});
    // Shown first so that hiding the view delivers the hide event that stops the inspection.
    screen.view->show();
    screen.view->cards()[0]->installButton()->click();
    screen.view->hide();
    // The gate succeeds although the inspection was stopped; the result has to be dropped on
    // arrival.
    screen.packages.succeed(0, packageOf("late"));
    settle();
    EXPECT_TRUE(screen.presented.isEmpty());
    EXPECT_FALSE(screen.view->model().packagePreflight().has_value());

    // Back on the screen, a new choice works again.
    screen.view->show();
    screen.view->cards()[0]->installButton()->click();
    screen.packages.fail(1, std::make_exception_ptr(std::runtime_error("bad")));
    // The failure has been given but not yet settled when the view goes, so the alert must not
    // come from a result that outlives the screen.
    screen.view.reset();
    settle();
    EXPECT_TRUE(screen.dialogs.askedAlerts().isEmpty());
}

TEST_F(TranslationsViewTest, ThumbnailsOpenTheirSheetAndCloseLeavesNoneSelected) {
    // Names below ".invalid" never resolve, and the test needs no pictures: it checks addresses,
    // order and selection only.
    const QList<QUrl> urls{QUrl(QStringLiteral("https://screens.invalid/one.png")),
                           QUrl(QStringLiteral("https://screens.invalid/two.png"))};
    ScreenFixture screen(
        {catalogItem("Shots", "1.0", std::nullopt, urls), catalogItem("None", "1.0", std::nullopt)});
    const QList<TranslationScreenshotImageView*>& thumbnails = screen.view->cards()[0]->thumbnails();
    ASSERT_EQ(thumbnails.size(), 2);
    EXPECT_EQ(thumbnails[0]->url(), urls[0]);
    EXPECT_EQ(thumbnails[1]->url(), urls[1]);
    EXPECT_LT(thumbnails[0]->x(), thumbnails[1]->x());
    EXPECT_EQ(thumbnails[0]->accessibleName(), QStringLiteral("Translation screenshots"));
    EXPECT_TRUE(screen.view->cards()[1]->thumbnails().isEmpty());
    // A card without screenshots shows a placeholder in place of the thumbnails.
    EXPECT_NE(screen.view->cards()[1]->findChild<QWidget*>(QStringLiteral("screenshotPlaceholder")), nullptr);

    thumbnails[1]->click();
    ASSERT_NE(screen.view->screenshotSheet(), nullptr);
    EXPECT_EQ(screen.view->screenshotSheet()->url(), urls[1]);
    EXPECT_EQ(screen.view->selectedScreenshotURL(), urls[1]);
    screen.view->screenshotSheet()->closeButton()->click();
    EXPECT_EQ(screen.view->selectedScreenshotURL(), std::nullopt);

    thumbnails[0]->click();
    EXPECT_EQ(screen.view->selectedScreenshotURL(), urls[0]);
    // Escape, or any other dismissal.
    screen.view->screenshotSheet()->reject();
    // Dismissal by `reject` must clear the selection just as the close button does above.
    EXPECT_EQ(screen.view->selectedScreenshotURL(), std::nullopt);
}

// Draws every thumbnail once (which starts its load) and waits for the loads to end, however long
// that takes.
void loadThumbnails(QWidget& view, TranslationScreenshotLoader& loader) {
    // Has to come before the wait: with no load started, the loop below would end at once.
    view.grab();
    const auto thumbnails = view.findChildren<TranslationScreenshotImageView*>();
    const auto loading = [&] {
        // The phase is asked of the loader by address, so a finished load counts as ended whether
        // it succeeded or failed.
        for (const TranslationScreenshotImageView* thumbnail : thumbnails)
            if (loader.phase(thumbnail->url()) == TranslationScreenshotLoader::Phase::loading)
                return true;
        return false;
    };
    while (loading())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST_F(TranslationsViewTest, RendersItsStatesInLightAndDark) {
    testing::ManifestServer server;
    TranslationScreenshotLoader::Options screenshots;
    screenshots.tls = server.sslConfiguration();
    // Without a reachable server the screens are still rendered, but without waiting for pictures,
    // and the sheet checks at the end are left out.
    const bool serving = testing::localhostResolves() && server.isRunning();
    // The first card mixes a direct picture, a missing one and one behind a redirect; the others
    // cover no screenshots, a long title and a verified version that does not match.
    const QList<TranslationCatalogItem> catalog{
        catalogItem("Legend of the Northern Lights", "1.4.0-ru", QStringLiteral("1.4.0-ru"),
                    {server.url(QStringLiteral("/image.png")), server.url(QStringLiteral("/image/missing")),
                     server.url(QStringLiteral("/redirect/image"))}),
        catalogItem("Pocket Racers Deluxe", "0.9 beta", std::nullopt),
        catalogItem("A Very Long Translated Game Title That Wraps Onto Several Lines", "2.0",
                    QStringLiteral("1.9"), {server.url(QStringLiteral("/image/missing"))}),
    };
    // A new fixture for each state also means a new loader, so the pictures are loaded again for
    // it.
    for (const bool ready : {true, false}) {
        ScreenFixture screen(catalog, screenshots);
        screen.set(ready, false);
        screen.view->resize(1100, 1200);
        if (serving)
            loadThumbnails(*screen.view, screen.view->screenshotLoader());
        for (const bool dark : {false, true})
            EXPECT_FALSE(render::renderInAppearance(*screen.view,
                                                    ready ? QStringLiteral("translations-ready")
                                                          : QStringLiteral("translations-not-ready"),
                                                    dark)
                             .isNull());
    }
    // An empty catalogue must still give a picture that can be drawn.
    ScreenFixture empty({});
    empty.set(false, false);
    empty.view->resize(800, 500);
    for (const bool dark : {false, true})
        EXPECT_FALSE(
            render::renderInAppearance(*empty.view, QStringLiteral("translations-empty"), dark).isNull());

    if (!serving)
        return;
    ScreenFixture shots(catalog, screenshots);
    shots.view->resize(1100, 1200);
    loadThumbnails(*shots.view, shots.view->screenshotLoader());
    // The first address loads and the second is missing, so the sheet is seen in its loaded and
    // its failed state.
    for (const QUrl& url : {catalog[0].screenshotURLs[0], catalog[0].screenshotURLs[1]}) {
        // Uses the loader of the screen, which must outlive it; the sheet goes at the end of each
        // turn, before `shots` does.
        TranslationScreenshotSheet sheet(shots.view->screenshotLoader(), url);
        sheet.resize(TranslationScreenshotSheet::minimumSheetWidth,
                     TranslationScreenshotSheet::minimumSheetHeight);
        sheet.show();
        // The picture holds the keys; "Close" would take a Space or Return meant for it.
        EXPECT_EQ(sheet.focusWidget(), sheet.image());
        // Draws the sheet and waits again, so its phase is final before it is checked.
        loadThumbnails(sheet, shots.view->screenshotLoader());
        EXPECT_EQ(sheet.image()->phase(), url == catalog[0].screenshotURLs[0]
                                              ? TranslationScreenshotLoader::Phase::loaded
                                              : TranslationScreenshotLoader::Phase::failed);
        for (const bool dark : {false, true})
            EXPECT_FALSE(
                render::renderInAppearance(sheet,
                                           url == catalog[0].screenshotURLs[0]
                                               ? QStringLiteral("translation-screenshot-sheet")
                                               : QStringLiteral("translation-screenshot-sheet-failed"),
                                           dark)
                    .isNull());
    }
}

} // namespace
} // namespace kestrune
