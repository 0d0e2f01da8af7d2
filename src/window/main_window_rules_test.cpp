/*
 * Checks the main window's rules, mostly with tables of inputs and expected results that one loop
 * runs through, so a new case is usually one more row. The first tests cover routing, status
 * cards, warnings, sidebar, toolbar, menus and alerts; the last three cover the device doctor and
 * the connection screen, which have rules of their own. Many rows fill the input structs by
 * position and leave trailing fields at their defaults, so reordering fields in those structs can
 * change what a row means without a compile error. Most loops stream the row's name or flags into
 * the failure message to show which case broke.
 */
#include "base/localization.h"
#include "connection/connection_test_support.h"
#include "window/device_diagnostics_rules.h"
#include "window/main_window_rules.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace MainWindowRules;

// The texts are checked in English, as the test support sets the interface.
class MainWindowRulesTest : public ::testing::Test {};

// Pins the order of the checks: the last row sets all three flags and still expects the hub page.
TEST_F(MainWindowRulesTest, DetailRoutesFirstMatchWins) {
    struct Case {
        RouteInput input;
        DetailRoute route;
    };
    // The three flags are connected, hub section selected and showing the game library, in the
    // order of RouteInput.
    const Case cases[] = {
        {{false, false, false}, DetailRoute::connection},
        {{true, false, false}, DetailRoute::browser},
        {{true, false, true}, DetailRoute::gameLibrary},
        // The library needs a device; without one the connection screen shows.
        {{false, false, true}, DetailRoute::connection},
        {{false, true, false}, DetailRoute::hubPage},
        {{true, true, true}, DetailRoute::hubPage},
    };
    // The rows have no names, so a failure prints the three flags instead: 101 is the row with a
    // connected device showing its library.
    for (const Case& c : cases)
        EXPECT_EQ(detailRoute(c.input), c.route)
            << c.input.connected << c.input.hubSectionSelected << c.input.showingGameLibrary;
    EXPECT_EQ(detailMinimumWidth(true), 620);
    EXPECT_EQ(detailMinimumWidth(false), 920);
}

// Runs the combinations of task, transfer, preview and translation that decide which of the two
// cards carries the notice.
TEST_F(MainWindowRulesTest, StatusCardsNeverShowOneNoticeTwice) {
    struct Case {
        const char* what;
        StatusInput input;
        bool notice;
        bool progress;
    };
    // Fields: warnings, notice, task, transferring, preview, translation, queue presented.
    const Case cases[] = {
        {"notice alone", {0, true, false, false, false, false, false}, true, false},
        {"operation running", {0, true, true, false, false, false, false}, false, true},
        {"transfer running", {0, true, true, true, false, false, false}, true, false},
        {"preview preparing", {0, true, true, false, true, false, false}, true, false},
        {"translation runs as a transfer", {0, true, true, true, false, true, false}, false, true},
        {"translation while preview prepares", {0, true, true, true, true, true, false}, true, false},
        {"no notice", {0, false, true, false, false, false, false}, false, false},
    };
    for (const Case& c : cases) {
        const StatusCards cards = statusCards(c.input);
        EXPECT_EQ(cards.notice, c.notice) << c.what;
        EXPECT_EQ(cards.operationProgress, c.progress) << c.what;
        // Holds for every row whatever its expected values say, so a new row that wrongly expects
        // both cards still fails.
        EXPECT_FALSE(cards.notice && cards.operationProgress) << c.what;
    }
}

TEST_F(MainWindowRulesTest, StatusCardsShowTheNewestTwoWarningsAndHideThePanelDuringATranslation) {
    // Only the warning count is given; the other fields keep their defaults. Counts of 0 and 1 are
    // below the two shown and must give index 0, not a negative one.
    EXPECT_EQ(statusCards({0}).firstWarning, 0);
    EXPECT_EQ(statusCards({1}).firstWarning, 0);
    EXPECT_EQ(statusCards({3}).firstWarning, 1);
    StatusInput presented;
    presented.isTransferQueuePresented = true;
    EXPECT_TRUE(statusCards(presented).transferPanel);
    // The queue is still presented here, so the translation alone is what hides the panel.
    presented.isManagedTranslationRunning = true;
    EXPECT_FALSE(statusCards(presented).transferPanel);
}

// The card is drawn again at each change of language: the warning made in one language reads in
// the one shown then, its title, message and solution alike, whichever language it came in.
TEST_F(MainWindowRulesTest, TheRefreshedFolderWarningReadsInTheLanguageShownNow) {
    const AppLanguage languages[] = {AppLanguage::english, AppLanguage::russian, AppLanguage::spanish,
                                     AppLanguage::portugueseBrazil};
    const char* const title = "Folder location was refreshed";
    const char* const message = "The folder you were viewing was moved, renamed or deleted on the device. "
                                "Kestrune now shows the nearest folder that still exists.";
    const char* const solution =
        "Check the folder shown before you continue. No transfer used the old location.";
    // Each of the four languages is tried as the one the warning was made in and as the one it is
    // read in, 16 pairs in all.
    for (const AppLanguage made : languages) {
        // Declared outside the block so that the warning outlives the language it was made under;
        // the optional lets it start empty and be filled inside.
        std::optional<ReliabilityWarning> warning;
        {
            const AppLanguageOverride moment(made);
            warning = stalePathWarning();
        }
        EXPECT_EQ(warning->kind, ReliabilityWarning::Kind::stalePath);
        // The key stays the English text in whichever language the warning was made.
        EXPECT_EQ(warning->titleKey(), QString::fromUtf8(title));
        for (const AppLanguage shown : languages) {
            SCOPED_TRACE((made.id() + QStringLiteral(" shown in ") + shown.id()).toStdString());
            const AppLanguageOverride now(shown);
            EXPECT_EQ(warning->shownTitle(), localized(title, shown));
            EXPECT_EQ(warning->shownMessage(), localized(message, shown));
            EXPECT_EQ(warning->shownSolution(), localized(solution, shown));
            // The comparisons above would also pass if both sides came back in English, so this
            // one makes sure that the title really is translated. English itself is left out,
            // since there the two texts are equal.
            if (shown != AppLanguage::english) {
                EXPECT_NE(warning->shownTitle(), QString::fromUtf8(title)) << "no translation to show";
            }
        }
    }
}

TEST_F(MainWindowRulesTest, WarningActionsByKind) {
    using Kind = ReliabilityWarning::Kind;
    // The two flags are retry and openLogs. The kinds that offer nothing are listed too, so that
    // giving one of them a button by mistake is caught.
    const std::pair<Kind, WarningActions> cases[] = {
        {Kind::zeroItems, {true, true}},           {Kind::stalePath, {false, true}},
        {Kind::cancelRecovery, {false, true}},     {Kind::identicalSkipped, {false, false}},
        {Kind::ambiguousConflict, {false, false}}, {Kind::dbiPackageSet, {false, false}},
    };
    for (const auto& [kind, actions] : cases)
        EXPECT_EQ(warningActions(kind), actions) << ReliabilityWarning::rawValue(kind).toStdString();
}

// Walks one sidebar through a series of widths; the order of the steps matters, because each
// starts from the state the one before left.
TEST_F(MainWindowRulesTest, SidebarCollapsesBelow980AndComesBackAbove1100OnlyWhenItWentByItself) {
    SidebarCollapse collapse;
    bool visible = true;
    // Plays the window's part: it applies the answer, reports the change back as the window must,
    // and returns the visibility after the resize. With no answer the visibility stays as it was.
    const auto width = [&](int w) {
        if (const std::optional<bool> changed = collapse.widthChanged(w, visible)) {
            visible = *changed;
            collapse.visibilityChanged(visible);
        }
        return visible;
    };
    EXPECT_TRUE(width(1200));
    // One below the limit of 980, so the sidebar hides and the hide is marked automatic. The next
    // two widths do not bring it back: 1050 lies between the limits, and 1100 is not above the
    // upper one.
    EXPECT_FALSE(width(979));
    EXPECT_FALSE(width(1050));
    EXPECT_FALSE(width(1100));
    // The first width above 1100. Coming back also clears the mark, which the steps for a hide by
    // hand rely on.
    EXPECT_TRUE(width(1101));
    // Between the two widths a shown sidebar stays.
    EXPECT_TRUE(width(990));

    // Hidden by hand: narrowing and widening never brings it back.
    visible = false;
    // The mark is already clear here, and reporting a hide does not set it.
    collapse.visibilityChanged(false);
    // Narrowing with the sidebar already hidden must not mark the hide as automatic, or the next
    // step, at 1400, would show a sidebar the user had put away.
    EXPECT_FALSE(width(900));
    EXPECT_FALSE(width(1400));

    // Shown by hand after an automatic hide: no longer automatic.
    SidebarCollapse second;
    // Called without the helper, so the report that follows can stand for the user showing the
    // sidebar and not for the window applying the answer.
    ASSERT_EQ(second.widthChanged(900, true), std::optional<bool>(false));
    second.visibilityChanged(true);
    EXPECT_FALSE(second.collapsedAutomatically());
    // The sidebar is passed as hidden at a width well above 1100, yet nothing is returned, because
    // showing it by hand cleared the mark.
    EXPECT_EQ(second.widthChanged(1200, false), std::nullopt);
}

// A default input is disconnected with the sidebar visible, so the single button reads Hide
// Sidebar.
TEST_F(MainWindowRulesTest, ToolbarShowsOnlyTheSidebarButtonUntilConnected) {
    ToolbarInput input;
    ASSERT_EQ(toolbarItems(input).size(), 1);
    EXPECT_EQ(toolbarItems(input).first().title, "Hide Sidebar");
    input.sidebarVisible = false;
    EXPECT_EQ(toolbarItems(input).first().title, "Show Sidebar");
    // Being connected is not enough: on a hub page the browser's buttons stay away too.
    input.connected = true;
    input.hubSectionSelected = true;
    EXPECT_EQ(toolbarItems(input).size(), 1);
}

// Checks which buttons are enabled as the browser's state changes, with the number of buttons
// staying the same.
TEST_F(MainWindowRulesTest, ToolbarEnablingFollowsTheBrowser) {
    struct Case {
        const char* what;
        ToolbarInput input;
        bool back;
        bool refresh;
        bool favorite;
        QString favoriteTitle;
    };
    // Fields: connected, hub, sidebar, loading, location, root, storage listed, favourite.
    const Case cases[] = {
        {"no location",
         {true, false, true, false, false, true, false, false},
         false,
         true,
         false,
         "Add Favorite"},
        {"storage root",
         {true, false, true, false, true, true, true, false},
         false,
         true,
         true,
         "Add Favorite"},
        {"folder", {true, false, true, false, true, false, true, true}, true, true, true, "Remove Favorite"},
        {"loading", {true, false, true, true, true, false, true, false}, true, false, true, "Add Favorite"},
        {"storage gone",
         {true, false, true, false, true, false, false, false},
         true,
         true,
         false,
         "Add Favorite"},
    };
    for (const Case& c : cases) {
        const QList<ToolbarItem> items = toolbarItems(c.input);
        // Sidebar, back, refresh, favorite, device doctor and more actions. The assertion stops
        // the test before a missing button could be looked up below.
        ASSERT_EQ(items.size(), 6) << c.what;
        // The result is read without comparing it to the end, so ask only for commands that are
        // present in every row. Searching for a button by command keeps these checks independent
        // of the order.
        const auto item = [&](ToolbarCommand command) {
            return *std::find_if(items.cbegin(), items.cend(),
                                 [&](const ToolbarItem& i) { return i.command == command; });
        };
        EXPECT_EQ(item(ToolbarCommand::back).enabled, c.back) << c.what;
        EXPECT_EQ(item(ToolbarCommand::refresh).enabled, c.refresh) << c.what;
        EXPECT_EQ(item(ToolbarCommand::favorite).enabled, c.favorite) << c.what;
        EXPECT_EQ(item(ToolbarCommand::favorite).title, c.favoriteTitle) << c.what;
        EXPECT_TRUE(item(ToolbarCommand::deviceDoctor).enabled) << c.what;
    }
}

// Install Packages is not offered in these inputs, so each list has exactly the four entries that
// are always present.
TEST_F(MainWindowRulesTest, MoreActionsEnabling) {
    struct Case {
        const char* what;
        MoreActionsInput input;
        QList<bool> enabled; // folder, upload, download, share
    };
    // The inputs are can write, has selection, demo mode and operation running. In the demo row
    // the first two entries are off because writing is off in the input; demo mode itself turns
    // off the last two. The operation row shows the one difference between download and share.
    const Case cases[] = {
        {"writable with selection", {true, true, false, false}, {true, true, true, true}},
        {"read only", {false, true, false, false}, {false, false, true, true}},
        {"nothing selected", {true, false, false, false}, {true, true, false, false}},
        {"demo", {false, true, true, false}, {false, false, false, false}},
        {"operation running", {false, true, false, true}, {false, false, true, false}},
    };
    for (const Case& c : cases) {
        QList<bool> enabled;
        for (const MoreActionEntry& entry : moreActions(c.input))
            enabled.append(entry.enabled);
        EXPECT_EQ(enabled, c.enabled) << c.what;
    }
}

// Checks presence and enabling apart: a missing storage removes its button, while a running
// operation keeps both and disables them.
TEST_F(MainWindowRulesTest, PrimaryActionsNeedTheirStorageOutsideDemoMode) {
    using C = ToolbarCommand;
    struct Case {
        const char* what;
        PrimaryActionsInput input;
        QList<C> present;
        bool enabled;
    };
    // Fields: connected, demo, operation running, album storage, saves storage.
    const Case cases[] = {
        {"both storages", {true, false, false, true, true}, {C::importNewCaptures, C::backupAllSaves}, true},
        {"album only", {true, false, false, true, false}, {C::importNewCaptures}, true},
        {"disconnected", {false, false, false, true, true}, {}, true},
        {"demo", {true, true, false, true, true}, {}, true},
        {"operation running",
         {true, false, true, true, true},
         {C::importNewCaptures, C::backupAllSaves},
         false},
    };
    // An empty result skips the inner loop, so the comparison of the whole list after it is what
    // catches a button missing or one too many.
    for (const Case& c : cases) {
        QList<C> present;
        for (const ToolbarItem& item : primaryActions(c.input)) {
            present.append(item.command);
            EXPECT_EQ(item.enabled, c.enabled) << c.what;
        }
        EXPECT_EQ(present, c.present) << c.what;
    }
}

TEST_F(MainWindowRulesTest, SearchAndInstallPackagesAreOfferedWhereTheirRulesSay) {
    // Connected, off the hub, in a folder below the storage root whose storage is listed; only the
    // search offer is added by name.
    ToolbarInput toolbar{true, false, true, false, true, false, true, false};
    toolbar.searchOffered = true;
    // The six usual buttons plus search, which stands right after the sidebar button.
    ASSERT_EQ(toolbarItems(toolbar).size(), 7);
    EXPECT_EQ(toolbarItems(toolbar).at(1).command, ToolbarCommand::searchDevice);
    EXPECT_TRUE(toolbarItems(toolbar).at(1).enabled);
    toolbar.browserLoading = true;
    EXPECT_FALSE(toolbarItems(toolbar).at(1).enabled);
    // Search goes with the other browser buttons on a hub page, although it is still offered.
    toolbar.hubSectionSelected = true;
    EXPECT_EQ(toolbarItems(toolbar).size(), 1);

    MoreActionsInput more{true, true, false, false};
    more.installOffered = true;
    // An offer alone is not enough; without the DBI profile the list starts with New Folder.
    EXPECT_NE(moreActions(more).first().action, MoreAction::installPackages) << "not DBI";
    more.profileIsDBI = true;
    EXPECT_EQ(moreActions(more).first().action, MoreAction::installPackages);
    EXPECT_TRUE(moreActions(more).first().enabled);
    more.isTransferring = true;
    EXPECT_FALSE(moreActions(more).first().enabled);
    // Switched back so that the last check can fail only because of demo mode.
    more.isTransferring = false;
    more.isDemoMode = true;
    EXPECT_FALSE(moreActions(more).first().enabled) << "the demo console takes no device command";
}

// Each call makes a new id, so two issues from here differ even with the same texts. A test that
// closes an issue must keep the one object and use its id.
ConnectionIssue issue(bool release) {
    return {QUuid::createUuid(), QStringLiteral("USB busy"), QStringLiteral("Another program holds it."),
            release};
}

// Follows the model's view of one problem: first the issue, then, once that is closed, the message
// that came with it.
TEST_F(MainWindowRulesTest, AConnectionIssueWinsAndTheErrorWithItShowsOnceTheIssueIsClosed) {
    const ConnectionIssue busy = issue(true);
    const std::optional<QString> error = QStringLiteral("Listing failed");
    const std::optional<PresentedAlert> first = PresentedAlert::current(busy, error, std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, PresentedAlert::Kind::connection);
    EXPECT_EQ(first->id(), "connection-" + busy.id.toString(QUuid::WithoutBraces).toUpper());

    // The issue is still passed in, as the model keeps it; its id as the closed one is what lets
    // the message through.
    const std::optional<PresentedAlert> next = PresentedAlert::current(busy, error, busy.id);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->kind, PresentedAlert::Kind::error);
    EXPECT_EQ(next->id(), "error-Listing failed");

    // With the issue closed and no message beside it there is nothing left to show.
    EXPECT_EQ(PresentedAlert::current(busy, std::nullopt, busy.id), std::nullopt);
    // A new issue is a new alert, even after the old one was closed.
    const ConnectionIssue again = issue(true);
    // The accompanying error does not change the id of a connection alert, so an error arriving or
    // going away does not replace the alert on screen.
    EXPECT_EQ(PresentedAlert::current(again, error, busy.id)->id(),
              PresentedAlert::current(again, std::nullopt, std::nullopt)->id());
    EXPECT_EQ(PresentedAlert::current(std::nullopt, std::nullopt, std::nullopt), std::nullopt);

    // A warning is a message of its own kind: the same text as an error is another alert.
    const std::optional<PresentedAlert> warning =
        PresentedAlert::current(busy, error, busy.id, PresentedAlert::Kind::warning);
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->kind, PresentedAlert::Kind::warning);
    EXPECT_EQ(warning->id(), "warning-Listing failed");
    // The kind given for messages does not matter while an open issue wins.
    EXPECT_EQ(PresentedAlert::current(busy, error, std::nullopt, PresentedAlert::Kind::warning)->kind,
              PresentedAlert::Kind::connection);
}

// Checks the buttons, their order and which one Return presses, for each mix of issue and failed
// device.
TEST_F(MainWindowRulesTest, AlertButtonsFollowTheIssueAndTheFailedDevice) {
    using Action = AlertButton::Action;
    struct Case {
        const char* what;
        PresentedAlert alert;
        bool failedDevice;
        QList<Action> actions;
        QString firstTitle;
        // What Return presses: the recovery step, or closing when there is none to take.
        Action byDefault;
    };
    // The device matters for connection alerts alone: without it both kinds of issue offer just
    // Close. Messages start with Open Logs but have Close as the default, so here the first button
    // and the default one differ.
    const Case cases[] = {
        {"release with device",
         {PresentedAlert::Kind::connection, issue(true), {}},
         true,
         {Action::takeOverAndRetry, Action::close},
         "Take Over USB and Retry",
         Action::takeOverAndRetry},
        {"release without device",
         {PresentedAlert::Kind::connection, issue(true), {}},
         false,
         {Action::close},
         "Close",
         Action::close},
        {"no release with device",
         {PresentedAlert::Kind::connection, issue(false), {}},
         true,
         {Action::retry, Action::close},
         "Retry",
         Action::retry},
        {"no release, no device",
         {PresentedAlert::Kind::connection, issue(false), {}},
         false,
         {Action::close},
         "Close",
         Action::close},
        {"error",
         {PresentedAlert::Kind::error, {}, QStringLiteral("Boom")},
         true,
         {Action::openLogs, Action::close},
         "Open Logs",
         Action::close},
        {"warning",
         {PresentedAlert::Kind::warning, {}, QStringLiteral("Not kept")},
         true,
         {Action::openLogs, Action::close},
         "Open Logs",
         Action::close},
    };
    for (const Case& c : cases) {
        const AlertLook look = alertLook(c.alert, c.failedDevice);
        QList<Action> actions;
        for (const AlertButton& button : look.buttons)
            actions.append(button.action);
        EXPECT_EQ(actions, c.actions) << c.what;
        EXPECT_EQ(look.buttons.first().title, c.firstTitle) << c.what;
        // Stops the test if the default index is out of range, since at() on the next line must
        // not be given an index past the end.
        ASSERT_LT(look.defaultButton, look.buttons.size()) << c.what;
        EXPECT_EQ(look.buttons.at(look.defaultButton).action, c.byDefault) << c.what;
    }
    // The rows above with a message all have a failed device; this one has none and also checks
    // the title and text.
    const AlertLook error = alertLook({PresentedAlert::Kind::error, {}, QStringLiteral("Boom")}, false);
    EXPECT_EQ(error.title, "Kestrune");
    EXPECT_EQ(error.message, "Boom");
}

using namespace DeviceDoctorRules;

// Each row lists the texts of the six diagnostic stages from discovery to ready, for one
// connection state and the stage the model holds.
TEST_F(MainWindowRulesTest, DoctorStagesByControllerPhase) {
    using Stage = ConnectionDiagnosticStage;
    using State = ConnectionState::Kind;
    // One letter for each status text keeps a whole row of stages readable on one line.
    const QString P = "Passed", I = "In progress", N = "Needs attention", R = "Not reached";
    struct Case {
        const char* what;
        State state;
        Stage stage;
        QStringList rows;
    };
    // Stages before the current one have passed and later ones are not reached; the current one is
    // in progress, or needs attention after a failure. So connecting at the MTP bootstrap gives
    // two passed, one in progress and three not reached, and a failure there changes only the
    // third text.
    const Case cases[] = {
        {"discovering", State::scanning, Stage::discovery, {I, R, R, R, R, R}},
        {"connecting", State::connecting, Stage::interfaceOwnership, {P, I, R, R, R, R}},
        {"initializing", State::connecting, Stage::mtpBootstrap, {P, P, I, R, R, R}},
        {"recovering", State::connecting, Stage::rootListing, {P, P, P, P, I, R}},
        {"ready", State::connected, Stage::ready, {P, P, P, P, P, P}},
        // Connected reads ready whatever stage the model kept.
        {"connected, stale stage", State::connected, Stage::discovery, {P, P, P, P, P, P}},
        {"failed taking the interface", State::failed, Stage::interfaceOwnership, {P, N, R, R, R, R}},
        {"failed bootstrapping", State::failed, Stage::mtpBootstrap, {P, P, N, R, R, R}},
        {"ready stage, not connected", State::scanning, Stage::ready, {P, P, P, P, P, P}},
    };
    for (const Case& c : cases) {
        QStringList rows;
        // The stage kept by the model goes through currentStage first, which is what lets a
        // connected device read as ready in the stale stage row.
        for (const Stage row : Stage::allCases())
            rows.append(statusText(stageState(row, currentStage(c.state, c.stage), c.state)));
        EXPECT_EQ(rows, c.rows) << c.what;
    }
    EXPECT_EQ(symbol(StageState::needsAttention), "exclamationmark.triangle.fill");
    EXPECT_EQ(symbol(StageState::notReached), "circle");
}

// Covers the rest of the device doctor: its summary, the device line, the card for agent access
// and the main button.
TEST_F(MainWindowRulesTest, DoctorSummaryDeviceLineAndPrimaryAction) {
    const ConnectionIssue busy = issue(true);
    // The same issue is passed in both states: once connected it is ignored, and without a
    // connection its own title and message become the summary.
    EXPECT_EQ(summary(true, busy).title, "Device connection is ready");
    EXPECT_EQ(summary(true, busy).tone, Summary::Tone::success);
    EXPECT_EQ(summary(false, busy).title, "USB busy");
    EXPECT_EQ(summary(false, busy).message, "Another program holds it.");
    EXPECT_EQ(summary(false, std::nullopt).title, "Waiting for a compatible device");
    EXPECT_EQ(summary(false, std::nullopt).symbol, "stethoscope");

    EXPECT_EQ(deviceLine(true, MTPDeviceProfile::dbi, 4), std::optional<QString>("DBI profile · 4 storages"));
    // Same profile and count as above, so the missing connection alone removes the line.
    EXPECT_EQ(deviceLine(false, MTPDeviceProfile::dbi, 4), std::nullopt);

    // The first argument is the reason agents cannot be served, empty here, so the switch alone
    // decides the symbol.
    EXPECT_EQ(bridgeCard(std::nullopt, true).symbol, "bolt.horizontal.circle.fill");
    EXPECT_EQ(bridgeCard(std::nullopt, false).symbol, "bolt.horizontal.circle");
    EXPECT_EQ(bridgeCard(std::nullopt, false).description,
              "Disabled. Enable it in Settings \u203A Agent Access before using local automation.");
    EXPECT_FALSE(bridgeCard(std::nullopt, true).description.contains(QStringLiteral("macOS")));
    // A launch that serves no agents says so whatever the stored switch holds.
    const QString absent = QStringLiteral("Demo mode does not serve agents.");
    // The card must come out the same for both positions of the switch, with the reason as its
    // text.
    for (const bool enabled : {false, true})
        EXPECT_EQ(bridgeCard(absent, enabled), (BridgeCard{"bolt.horizontal.circle", false, absent}));

    struct Case {
        std::optional<ConnectionIssue> issue;
        bool failed;
        bool device;
        PrimaryAction action;
    };
    // The columns are the issue, whether the connection failed, whether the failed device is
    // known, and the expected action. The last two rows have no issue: a failure with a device can
    // still be retried, while a device without a failure offers nothing.
    const Case cases[] = {
        {issue(true), true, true, PrimaryAction::takeOverAndRetry},
        // Without the device a take-over has nothing to retry.
        {issue(true), true, false, PrimaryAction::none},
        {issue(false), true, true, PrimaryAction::retry},
        {issue(false), true, false, PrimaryAction::none},
        {std::nullopt, false, true, PrimaryAction::none},
        {std::nullopt, true, true, PrimaryAction::retry},
    };
    for (const Case& c : cases)
        EXPECT_EQ(primaryAction(c.issue, c.failed, c.device), c.action)
            << c.failed << c.device << c.issue.has_value();
    EXPECT_NE(copyResultNotice(true), copyResultNotice(false));
}

// Checks the connection screen's one line of status for each phase, then its instruction cards.
TEST_F(MainWindowRulesTest, ConnectionStatusLineByPhase) {
    using Kind = ConnectionPhase::Kind;
    using Stage = ConnectionDiagnosticStage;
    using Line = ConnectionScreenRules::StatusLine;
    struct Case {
        Kind phase;
        Stage stage;
        bool device;
        Line line;
    };
    // The first flag of the expected line is set for a failure, and the last one needs the device
    // as well: the discovering row has a device but no failure and keeps both off.
    const Case cases[] = {
        {Kind::disconnected, Stage::discovery, false, {false, "Waiting for a device", false}},
        {Kind::discovering, Stage::discovery, true, {false, "Waiting for a device", false}},
        {Kind::connecting,
         Stage::interfaceOwnership,
         false,
         {false, "Taking control of the USB interface", false}},
        {Kind::initializing, Stage::mtpBootstrap, false, {false, "Starting the MTP session", false}},
        {Kind::recovering, Stage::rootListing, false, {false, "Reading the first folder", false}},
        {Kind::ready, Stage::ready, false, {false, "Connected", false}},
        {Kind::failed, Stage::mtpBootstrap, false, {true, "Needs attention", false}},
        {Kind::failed, Stage::mtpBootstrap, true, {true, "Needs attention", true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConnectionScreenRules::statusLine(c.phase, c.stage, c.device), c.line)
            << c.line.text.toStdString();

    const auto cards = ConnectionScreenRules::instructionCards();
    // Ends the test on a wrong count, so the indexes used below are in range.
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards.at(0).title, "Switch + DBI");
    EXPECT_EQ(cards.at(1).text, "Settings → Data Management → Copy via USB");
    EXPECT_EQ(cards.at(2).number, "3");
}

} // namespace
} // namespace kestrune
