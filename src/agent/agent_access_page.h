#pragma once

#include "agent/agent_access_page_model.h"

#include <QWidget>
#include <chrono>
#include <optional>

class QAbstractButton;
class QBoxLayout;
class QCheckBox;
class QLineEdit;
class QPushButton;

namespace kestrune {

class AgentAccessStore;
class FileDialogs;
class ThemedLabel;

// The Agent Access page of the settings window: whether the bridge answers, the source folders and
// console destinations an agent may use, the methods it may call, whether reviewed transfers run
// without asking, and the command line an agent uses. Every control writes its one rule into the
// store at once; source folders are chosen through the dialog seam. Main thread.
class AgentAccessPage : public QWidget {
    Q_OBJECT

public:
    struct Options {
        // This program as a shell reaches it.
        QString executablePath;
        AgentAccessPageModel::CopyText copyText;
        std::chrono::milliseconds copiedFor = AgentAccessPageModel::copiedDuration;
        // The socket the application listens on, and the client's default; empty: not named.
        QString socketPath;
        QString defaultSocketPath;
        // Set when this launch does not serve agents: the page says so in these words, shows the
        // bridge off and neither shows the rules (they stay stored) nor offers a command.
        std::optional<QString> bridgeAbsence;
    };
    // The running executable and the desktop's clipboard.
    static Options systemOptions();

    AgentAccessPage(AgentAccessStore& store, FileDialogs& dialogs, Options options = systemOptions(),
                    QWidget* parent = nullptr);

    AgentAccessPageModel& model() { return model_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeAbsenceNote(const QString& text);
    QWidget* makeSourceRoots();
    QWidget* makeDestinationRoots();
    QWidget* makeAllowedActions();
    QWidget* makeAutonomousTransfers();
    QWidget* makeCommandLine();
    void chooseSourceRoot();
    // Shows the rules, the draft and the confirmation as they are now.
    void refresh();
    void showRoots(QBoxLayout* list, const QStringList& roots, const QString& emptyText, bool source);

    AgentAccessPageModel model_;
    FileDialogs& dialogs_;
    const bool servesAgents_;
    QAbstractButton* bridgeSwitch_ = nullptr;
    QBoxLayout* sourceList_ = nullptr;
    QLineEdit* destinationField_ = nullptr;
    QPushButton* addDestination_ = nullptr;
    ThemedLabel* destinationError_ = nullptr;
    QBoxLayout* destinationList_ = nullptr;
    QList<QCheckBox*> actionBoxes_;
    QAbstractButton* transfersSwitch_ = nullptr;
    QAbstractButton* replacementsSwitch_ = nullptr;
    ThemedLabel* command_ = nullptr;
    QPushButton* copyButton_ = nullptr;
    QStringList shownSourceRoots_;
    QStringList shownDestinationRoots_;
    bool rootsShown_ = false;
};

} // namespace kestrune
