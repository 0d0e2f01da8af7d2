#pragma once

#include <QProcessEnvironment>

namespace kestrune {

class AppModel;
class BrowserViewModel;
class DeviceSessionController;

// Fills the connection picture, the library and the browser with the built-in console, without a
// device: the demo launch mode's start. Main thread.
void loadDemo(AppModel& model, DeviceSessionController& controller, BrowserViewModel& browser,
              const QProcessEnvironment& environment);

} // namespace kestrune
