#include "app/demo_mode.h"

namespace kestrune {

void loadDemo(AppModel&, DeviceSessionController&, BrowserViewModel&, const QProcessEnvironment&) {}

} // namespace kestrune
