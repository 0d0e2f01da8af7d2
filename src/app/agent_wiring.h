#pragma once

#include "agent/agent_access_page.h"
#include "agent/kestrune_agent_service.h"
#include "base/app_configuration.h"
#include "transfer_commands/upload_agent_seam.h"

#include <functional>

class QWidget;

namespace kestrune {

class AgentCommands;

// Where the agent commands meet the rest of the application. Each function takes the commands
// through a getter, since the service and the upload driver are built before them and any of them
// may be asked after the commands are gone.
namespace AgentWiring {

using Commands = std::function<AgentCommands*()>;

// The service's legacy "transfer.enqueue" handler: the commands' one-step transfer, or INTERNAL
// "Kestrune is unavailable." without them.
KestruneAgentService::TransferHandler transferHandler(Commands commands);
// What the upload driver asks of the agent.
UploadAgentSeam uploadSeam(Commands commands);
// The confirmation sheet over the main window while a request waits for the user.
void presentSheets(AgentCommands& commands);
// The window the sheet is modal over: the active window, else the first visible one.
QWidget* sheetParent();
// The Agent Access page's options for this process: its command names the service's socket when
// the client would not find it by default; a launch whose mode never starts the bridge says so
// instead of offering a command.
AgentAccessPage::Options accessPageOptions(const KestruneAgentService& service,
                                           const AppConfiguration& configuration);

} // namespace AgentWiring

} // namespace kestrune
