#include "app/game_library_wiring.h"

#include "agent/agent_commands.h"
#include "browser/browser_commands.h"
#include "browser/browser_view_model.h"
#include "connection/app_model.h"
#include "library/game_library.h"

#include <QPointer>
#include <QTimer>

namespace kestrune {

namespace {

bool showsListing(const QPointer<GameLibrary>& library, const QPointer<BrowserViewModel>& browser,
                  NavigationRequestID requestID) {
    return library && browser && browser->state().requestID == requestID && library->isShowingGameLibrary();
}

QCoro::Task<void> loadShownListing(QPointer<GameLibrary> library, QPointer<BrowserViewModel> browser,
                                   NavigationRequestID requestID) {
    // Looked at again: the listing may have been replaced before this turn of the event loop.
    if (!showsListing(library, browser, requestID))
        co_return;
    auto loading = library->loadGameLibrarySnapshotIfAvailable();
    co_await std::move(loading);
}

} // namespace

void wireGameLibraryListingTrigger(GameLibrary& library, BrowserViewModel& browser) {
    QPointer<GameLibrary> weakLibrary(&library);
    QPointer<BrowserViewModel> weakBrowser(&browser);
    browser.listingDidLoad = [weakLibrary, weakBrowser](NavigationRequestID requestID) {
        if (!showsListing(weakLibrary, weakBrowser, requestID))
            return;
        QTimer::singleShot(0, weakLibrary.data(), [weakLibrary, weakBrowser, requestID] {
            // Runs on by itself: it holds nothing strongly and ends at its own currency checks.
            auto detached = loadShownListing(weakLibrary, weakBrowser, requestID);
            Q_UNUSED(detached);
        });
    };
}

StartupRecovery::LoadGameLibrary gameLibraryLoader(GameLibrary& library) {
    return [weakLibrary = QPointer<GameLibrary>(&library)](SessionLease lease,
                                                           std::stop_token token) -> QCoro::Task<void> {
        if (!weakLibrary)
            return []() -> QCoro::Task<void> { co_return; }();
        return weakLibrary->loadGameLibrarySnapshotIfAvailable(lease, std::move(token));
    };
}

void wireLeavingOtherScreens(AppModel& model, GameLibrary& library, BrowserCommands& commands,
                             AgentCommands* agent) {
    QPointer<AppModel> weakModel(&model);
    QPointer<GameLibrary> weakLibrary(&library);
    const auto leave = [weakModel, weakLibrary] {
        if (weakModel)
            weakModel->setSelectedSwitchHubSection(std::nullopt);
        if (weakLibrary)
            weakLibrary->setGameLibrarySelected(false);
    };
    QObject::connect(&commands, &BrowserCommands::leftOtherScreens, &library, leave);
    if (agent)
        QObject::connect(agent, &AgentCommands::browserRevealRequested, &library, leave);
}

} // namespace kestrune
