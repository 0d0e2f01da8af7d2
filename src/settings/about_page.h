#pragma once

#include "settings/feedback_draft.h"
#include "updates/update_checker.h"

#include <QDateTime>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

class QAbstractButton;
class QBoxLayout;
class QLabel;

namespace kestrune {

class SettingsSymbolButton;
class ThemedLabel;
class UpdateModel;

// The About page of the settings window: who the application is, the two diagnostic actions, the
// release notes of this build and the update card, which follows the update state as it is
// published. Main thread.
class AboutPage : public QWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds copiedDuration{2000};

    // What the page reads and what its buttons do.
    struct Inputs {
        std::function<UpdateCheckState()> updateState;
        std::function<std::optional<QDateTime>()> lastUpdateCheckAt;
        QString channelDescription;
        QStringList releaseNotes;
        // Check for Updates: a check that offers nothing in an alert.
        std::function<void()> checkForUpdates;
        std::function<void()> installAvailableUpdate;
        // True when the report is on the clipboard.
        std::function<bool()> copyDiagnostics;
        std::function<void()> openLogs;
        FeedbackBuildValues build;
        std::chrono::milliseconds copiedFor = copiedDuration;
        // Whether this launch checks for updates on its own once it has opened.
        std::function<bool()> checksWhenOpened = [] { return true; };
    };

    // The page on the application's update model; the diagnostic actions are the application's.
    AboutPage(UpdateModel& updates, std::function<bool()> copyDiagnostics, std::function<void()> openLogs,
              QWidget* parent = nullptr);
    explicit AboutPage(Inputs inputs, QWidget* parent = nullptr);

    // Draws the update card for the state and last check time as they are now.
    void refreshUpdateCard();
    bool diagnosticsCopied() const { return diagnosticsCopied_; }

private:
    QWidget* makeIdentitySection();
    QWidget* makeDiagnosticsSection();
    QWidget* makeReleaseNotesSection();
    QWidget* makeUpdateSection();
    void copyDiagnostics();
    void showDiagnosticsCopied(bool copied);

    Inputs inputs_;
    bool diagnosticsCopied_ = false;
    QTimer copiedTimer_;
    SettingsSymbolButton* copyButton_ = nullptr;
    QLabel* updateSymbol_ = nullptr;
    ThemedLabel* updateTitle_ = nullptr;
    ThemedLabel* updateDetail_ = nullptr;
    ThemedLabel* lastChecked_ = nullptr;
    QAbstractButton* checkButton_ = nullptr;
    QAbstractButton* installButton_ = nullptr;
};

} // namespace kestrune
