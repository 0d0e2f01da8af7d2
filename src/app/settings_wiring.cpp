#include "app/settings_wiring.h"

#include "agent/agent_access_page.h"
#include "app/agent_wiring.h"
#include "app/app_container.h"
#include "app/diagnostic_actions.h"
#include "app/settings_window_frame.h"
#include "base/settings_not_kept.h"
#include "browser/browser_file_area_view.h"
#include "connection/app_model.h"
#include "search/device_search.h"
#include "search/device_search_catalog_store.h"
#include "settings/about_page.h"
#include "settings/feedback_form.h"
#include "settings/feedback_page.h"
#include "settings/settings_appearance_page.h"
#include "settings/settings_general_page.h"
#include "ui/desktop_keys.h"
#include "ui/environment_content.h"
#include "ui/view_environment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenuBar>
#include <QTimer>

namespace kestrune {

void tellWhenSettingsAreNotKept(AppModel& model, const QList<std::shared_ptr<SettingsStore>>& stores,
                                const QString& notKeptRecord) {
    // The main window's alert stays until the user closes it; the settings pages say it again
    // for as long as it holds.
    // What the last quit lost is a warning: nothing failed that the user can act on now. Settings
    // that cannot be kept from now on are an error, told with it.
    QStringList told;
    AppModel::MessageSeverity severity = AppModel::MessageSeverity::warning;
    // A record that cannot be removed is marked as told in the launch's settings.
    const std::shared_ptr<SettingsStore> notes =
        model.defaults() ? model.defaults() : SettingsStore::inMemory();
    if (const std::optional<QString> lastQuit =
            notKeptRecord.isEmpty() ? std::nullopt : SettingsNotKept::take(notKeptRecord, *notes))
        told << *lastQuit;
    if (const std::optional<QString> warning = settingsKeepingWarning(stores)) {
        told << *warning;
        severity = AppModel::MessageSeverity::error;
    }
    if (!told.isEmpty())
        model.setErrorMessage(told.join(QStringLiteral("\n\n")), severity);
    // Production's launch store is the standard one: told once.
    QList<SettingsStore*> watched;
    for (const std::shared_ptr<SettingsStore>& store : stores) {
        if (!store || watched.contains(store.get()))
            continue;
        watched.append(store.get());
        QObject::connect(store.get(), &SettingsStore::keepingFailed, &model, [&model, stores] {
            if (const std::optional<QString> warning = settingsKeepingWarning(stores))
                model.setErrorMessage(*warning);
        });
    }
}

SettingsPages settingsPages(AppContainer& container, FeedbackForm& feedback) {
    SettingsPages pages;
    AppModel* model = &container.model();
    DeviceSearch* search = &container.deviceSearch();
    std::shared_ptr<SettingsStore> launchStore = container.defaults();
    pages.general = [model, search, launchStore] {
        return new SettingsGeneralPage(
            {launchStore, [search] { search->catalogStore().clear(); },
             [model](const QString& notice, NoticeKind kind) { model->showNotice(notice, kind); }});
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
    , owner_(owner) {
    // The user went on in the main window while Settings stayed open: the keyboard goes back to
    // where they left it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (owner_ && window_ && window_->isVisible() && now && now->window() == owner_->window() &&
            now->isActiveWindow())
            rememberOwnerFocus();
    });
}

void SettingsWindowPresenter::show() {
    if (!window_) {
        ownerFocus_ = nullptr;
        ownerPlace_ = {};
    }
    rememberOwnerFocus();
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
    connect(window, &SettingsWindowFrame::hidden, this, [this] {
        // After the window system has handed the keyboard back to the main window.
        QTimer::singleShot(0, this, &SettingsWindowPresenter::giveOwnerItsKeyboard);
    });
    window_ = window;
    // Without this a window manager may put it anywhere, and none at the screen's corner.
    if (owner_)
        window->centreOver(*owner_);
    window->show();
    window->raise();
    window->activateWindow();
}

void SettingsWindowPresenter::rememberOwnerFocus() {
    if (!owner_)
        return;
    QWidget* main = owner_->window();
    QWidget* focus = QApplication::focusWidget();
    // Settings has the keyboard (asked to come to the front from elsewhere): what the main window
    // had when it opened still holds.
    if (window_ && window_->isVisible() && (!focus || focus->window() != main))
        return;
    // A menu's command: the control below the menu.
    if (!focus || focus->window() != main || qobject_cast<QMenuBar*>(focus))
        focus = main->focusWidget();
    if (!focus || focus == main || qobject_cast<QMenuBar*>(focus))
        return;
    ownerFocus_ = focus;
    ownerPlace_ = KeyboardPlace::of(*main, *focus);
}

void SettingsWindowPresenter::giveOwnerItsKeyboard() {
    if (!owner_ || (window_ && window_->isVisible()))
        return;
    QWidget* main = owner_->window();
    if (!main->isVisible())
        return;
    // A window that took the keyboard as Settings went (an alert, another window of the
    // application) keeps it; the main window's own focus is set all the same, for when it is back.
    const QWidget* active = QApplication::activeWindow();
    const bool elsewhere = active && active != main && active->isVisible();
    // The control itself, else its counterpart in a content built again, else the files. A control
    // that had the keyboard may hold it without being a stop of Tab (a list's host while it loads).
    const auto holds = [](const QWidget* widget) {
        return widget && widget->isVisible() && widget->isEnabled();
    };
    QWidget* target = ownerFocus_;
    if (!holds(target)) {
        target = ownerPlace_.in(*main);
        // Its counterpart in a panel the content built again has folded (the sidebar's "More
        // Actions"): the panel opens, as the user had it.
        if (target && !holds(target))
            DesktopKeys::unfold(*target);
    }
    if (!holds(target)) {
        target = nullptr;
        for (BrowserFileAreaView* files : main->findChildren<BrowserFileAreaView*>()) {
            if (!files->isVisible())
                continue;
            if (QWidget* content = files->contentWidget(); holds(content))
                target = content;
            break;
        }
    }
    if (!target)
        target = DesktopKeys::focusTarget(*main);
    ownerFocus_ = nullptr;
    ownerPlace_ = {};
    if (!target)
        return;
    if (elsewhere) {
        target->setFocus(Qt::OtherFocusReason);
        return;
    }
    // A window manager that gave the keyboard to no window is asked for the main window.
    if (!active)
        main->activateWindow();
    DesktopKeys::showFocus(*target);
}

} // namespace kestrune
