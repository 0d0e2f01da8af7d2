#pragma once

#include "app/startup_recovery.h"

namespace kestrune {

class AgentCommands;
class AppModel;
class BrowserCommands;
class BrowserViewModel;
class GameLibrary;

// The two moments the game library loads: whenever the browser finishes its current listing while
// the library is on screen, and inside the startup recovery (its loader), before the journal's
// requests are restored.
void wireGameLibraryListingTrigger(GameLibrary& library, BrowserViewModel& browser);
StartupRecovery::LoadGameLibrary gameLibraryLoader(GameLibrary& library);
// Selecting a storage, opening a folder or a favourite, and an agent's browser command leave the
// hub pages and the chosen game library, so the browser shows again.
void wireLeavingOtherScreens(AppModel& model, GameLibrary& library, BrowserCommands& commands,
                             AgentCommands* agent);

} // namespace kestrune
