#pragma once

#include "app/startup_recovery.h"

namespace kestrune {

class BrowserViewModel;
class GameLibrary;

// The two moments the game library loads: whenever the browser finishes its current listing while
// the library is on screen, and inside the startup recovery (its loader), before the journal's
// requests are restored.
void wireGameLibraryListingTrigger(GameLibrary& library, BrowserViewModel& browser);
StartupRecovery::LoadGameLibrary gameLibraryLoader(GameLibrary& library);

} // namespace kestrune
