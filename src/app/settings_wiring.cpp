#include "app/settings_wiring.h"

#include "agent/agent_access_page.h"
#include "app/agent_wiring.h"
#include "app/app_container.h"
#include "app/diagnostic_actions.h"
#include "app/settings_window_frame.h"
#include "connection/app_model.h"
#include "search/device_search.h"
#include "search/device_search_catalog_store.h"
#include "settings/about_page.h"
#include "settings/feedback_form.h"
#include "settings/feedback_page.h"
#include "settings/settings_appearance_page.h"
#include "settings/settings_general_page.h"
#include "ui/environment_content.h"
#include "ui/view_environment.h"

#include <QAbstractButton>
#include <QTimer>

namespace kestrune {

SettingsPages settingsPages(AppContainer& container, FeedbackForm& feedback) {
    SettingsPages pages;
    AppModel* model = &container.model();
    DeviceSearch* search = &container.deviceSearch();
    std::shared_ptr<SettingsStore> launchStore = container.defaults();
    pages.general = [model, search, launchStore] {
        return new SettingsGeneralPage({launchStore, [search] { search->catalogStore().clear(); },
                                        [model](const QString& notice) { model->showNotice(notice); }});
    };
    pages.appearance = [] { return new SettingsAppearancePage; };
    AgentAccessStore* access = &container.agentAccessStore();
    FileDialogs* fileDialogs = &container.fileDialogs();
    KestruneAgentService* agentService = &container.agentService();
    const AppConfiguration configuration = container.configuration();
    pages.agentAccess = [access, fileDialogs, agentService, configuration] {
        return new AgentAccessPage(*access, *fileDialogs,
                                   AgentWiring::accessPageOptions(*agentService, configuration));
    };
    FeedbackForm* form = &feedback;
    pages.feedback = [form, fileDialogs] { return new FeedbackPage(*form, *fileDialogs); };
    pages.feedbackAction = [form]() -> QWidget* { return FeedbackPage::makePrepareEmailButton(*form); };
    UpdateModel* updates = &container.updates();
    pages.about = [updates] {
        return new AboutPage(
            *updates, [] { return DiagnosticActions::copyDiagnostics(); },
            [] { DiagnosticActions::openLogs(); });
    };
    return pages;
}

SettingsWindowPresenter::SettingsWindowPresenter(PagesFactory pages, QWidget* owner, QObject* parent)
    : QObject(parent)
    , pages_(std::move(pages))
    , feedback_(new FeedbackForm(FeedbackForm::systemOptions(), this))
    , owner_(owner) {}

void SettingsWindowPresenter::show() {
    if (window_) {
        window_->show();
        window_->raise();
        window_->activateWindow();
        return;
    }
    PagesFactory pages = pages_;
    FeedbackForm* feedback = feedback_;
    auto* window = new SettingsWindowFrame(
        ViewEnvironment::shared(),
        [pages, feedback] { return new SettingsView(pages ? pages(*feedback) : SettingsPages{}); }, owner_);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // A change of language or text size builds the content again; its page comes in with the
    // page transition, as a change of page does.
    if (auto* content = window->findChild<EnvironmentContent*>()) {
        connect(content, &EnvironmentContent::rebuilt, window, [](QWidget* built) {
            if (auto* view = qobject_cast<SettingsView*>(built))
                QTimer::singleShot(0, view, [view] { view->enterPage(); });
        });
    }
    // Another page may need another width.
    const auto followPages = [window](QWidget* built) {
        if (auto* view = qobject_cast<SettingsView*>(built)) {
            connect(view, &SettingsView::pageChanged, window, [window] { window->fitContentWidth(); });
            connect(view, &SettingsView::pageResized, window, [window] { window->fitContentWidth(); });
        }
        window->fitContentWidth();
    };
    followPages(window->content());
    if (auto* content = window->findChild<EnvironmentContent*>())
        connect(content, &EnvironmentContent::rebuilt, window, followPages);
    window_ = window;
    // Without this a window manager may put it anywhere, and none at the screen's corner.
    if (owner_)
        window->centreOver(*owner_);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace kestrune
