#pragma once

#include "agent/agent_ipc_response.h"
#include "agent/agent_request_validator.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <functional>

namespace kestrune {

class AgentCommands;

// One detail line of the sheet: a translated label and the value as it stands.
struct AgentTransferSheetRow {
    QString label;
    QString value;

    friend bool operator==(const AgentTransferSheetRow&, const AgentTransferSheetRow&) = default;
};

// The rows the sheet shows for a request and a plan approval's details (empty for a one-step
// transfer): source, kind and destination always; device, storage, scope and replacements when
// the details carry them. Values are never reformatted.
QList<AgentTransferSheetRow> agentTransferSheetRows(const AgentTransferRequest& request,
                                                    const AgentDetails& details);

// The sheet in which the user approves or declines a write a local automation agent asked for.
// It holds no state: it shows what it was built with and hands the decision on. Return approves
// and Escape declines; the window's close button does nothing, since only a decision may end the
// request. Whoever presents it closes it once the request is decided.
class AgentTransferConfirmationSheet : public QDialog {
    Q_OBJECT

public:
    // The width at the default text size; larger text widens the sheet within the screen.
    static constexpr int sheetWidth = 620;

    struct Actions {
        std::function<void()> transfer;
        std::function<void()> cancel;
    };

    AgentTransferConfirmationSheet(const AgentTransferRequest& request, const AgentDetails& details,
                                   Actions actions, QWidget* parent = nullptr);

    // Decides through the plan approval while one is asked, else through the one-step transfer.
    static Actions actionsOf(AgentCommands& commands);

    void accept() override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    Actions actions_;
};

// Shows the sheet, window-modal over the window `parent` gives, while the commands have a request
// to confirm, and closes it when the request is decided or ends otherwise. The connection lives
// as long as the commands.
void presentAgentTransferSheets(AgentCommands& commands, std::function<QWidget*()> parent);

} // namespace kestrune
