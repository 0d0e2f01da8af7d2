#pragma once

#include "app/settings_window_frame.h"
#include "base/settings_store.h"
#include "settings/settings_view.h"
#include "ui/keyboard_place.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QWidget;

namespace kestrune {

class AppContainer;
class AppModel;
class FeedbackForm;

// Tells the user in the main window when settings changes cannot be kept beyond this run
// (settingsKeepingWarning): at once for a settings file refused as the stores were made, and when
// a later write is refused, each time once. At once too, and once, as a warning, the changes the
// last quit could not keep, as recorded at notKeptRecord (SettingsNotKept; a record that cannot be
// removed is marked as told in the model's launch settings).
void tellWhenSettingsAreNotKept(AppModel& model, const QList<std::shared_ptr<SettingsStore>>& stores,
                                const QString& notKeptRecord = {});

// The pages of the settings window, built on the container's services; the Feedback page edits
// the one draft, which outlives the window.
SettingsPages settingsPages(AppContainer& container, FeedbackForm& feedback);

// Opens the settings window from "Settings…": one window at a time, brought to the front when it
// is open already. The window belongs to the main window and goes with it; when it closes, the
// main window's keyboard goes back to the control that had it when Settings opened (its
// counterpart when a change of language or text size built the window's content again), else to
// the files. Main thread.
class SettingsWindowPresenter : public QObject {
    Q_OBJECT
public:
    using PagesFactory = std::function<SettingsPages(FeedbackForm& feedback)>;

    SettingsWindowPresenter(PagesFactory pages, QWidget* owner, QObject* parent = nullptr);

    void show();
    // The window while it is open.
    SettingsWindowFrame* window() const { return window_; }
    // The feedback draft: kept while the application runs, also with the window closed.
    FeedbackForm& feedback() const { return *feedback_; }

private:
    void rememberOwnerFocus();
    void giveOwnerItsKeyboard();

    PagesFactory pages_;
    FeedbackForm* feedback_;
    QPointer<QWidget> owner_;
    QPointer<SettingsWindowFrame> window_;
    // The main window's control that had the keyboard when Settings opened (or last, while Settings
    // was open), and its place there; forgotten once given back.
    QPointer<QWidget> ownerFocus_;
    KeyboardPlace ownerPlace_;
};

} // namespace kestrune
