#include "app/agent_wiring.h"

#include "agent/agent_access_page_rules.h"
#include "agent/agent_commands.h"
#include "agent/agent_transfer_confirmation_sheet.h"
#include "base/app_configuration.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QWidget>

namespace kestrune {

namespace {

QCoro::Task<AgentIPCResponse> acceptTransfer(QPointer<AgentCommands> commands, AgentTransferRequest request) {
    if (!commands) {
        co_return AgentIPCResponse::failure(
            request.id,
            AgentIPCError(AgentIPCError::Code::internalError, QStringLiteral("Kestrune is unavailable.")));
    }
    auto accepting = commands->acceptAgentTransfer(std::move(request));
    co_return co_await std::move(accepting);
}

} // namespace

namespace AgentWiring {

KestruneAgentService::TransferHandler transferHandler(Commands commands) {
    return [commands](AgentTransferRequest request) {
        return acceptTransfer(QPointer<AgentCommands>(commands()), std::move(request));
    };
}

UploadAgentSeam uploadSeam(Commands commands) {
    return AgentCommands::uploadSeam(std::move(commands));
}

void presentSheets(AgentCommands& commands) {
    presentAgentTransferSheets(commands, sheetParent);
}

QWidget* sheetParent() {
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* candidate : QApplication::topLevelWidgets()) {
        if (candidate->isVisible() && candidate->isWindow() && !qobject_cast<QDialog*>(candidate))
            return candidate;
    }
    return nullptr;
}

AgentAccessPage::Options accessPageOptions(const KestruneAgentService& service,
                                           const AppConfiguration& configuration) {
    AgentAccessPage::Options options = AgentAccessPage::systemOptions();
    options.bridgeAbsence = agentBridgeAbsence(configuration);
    options.socketPath = service.socketPath();
    options.defaultSocketPath =
        KestruneAgentService::defaultSocketPath(AppConfiguration::processEnvironment());
    return options;
}

} // namespace AgentWiring

} // namespace kestrune
