#pragma once

#include "base/app_configuration.h"

namespace kestrune {

class UpdateModel;
class UserDialogs;

// The start-up check: once, shortly after the start and without delaying it, and only where the
// application may reach the network on its own (production and staging, with external effects).
void scheduleStartupUpdateCheck(UpdateModel& updates, const AppConfiguration& configuration,
                                bool allowExternalEffects);

} // namespace kestrune
