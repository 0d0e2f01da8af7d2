#pragma once

#include "browser/browser_commands.h"
#include "connection/demo_data.h"

#include <QDateTime>
#include <QProcessEnvironment>
#include <functional>
#include <optional>

namespace kestrune {

class AppModel;
class BrowserViewModel;
class DeviceSessionController;

// Fills the connection picture and the browser (storage 1's root) with the built-in console,
// without a device: the demo launch mode's start. "KESTRUNE_DEMO_DOCTOR" set to exactly "1" opens
// the Device Doctor as well. Returns the built-in game library, dated from `now`, for whatever
// shows the games until a library feature holds it; outside demo mode it changes nothing and
// returns none. Main thread.
std::optional<DemoGameLibrary> loadDemo(AppModel& model, DeviceSessionController& controller,
                                        BrowserViewModel& browser, const QProcessEnvironment& environment,
                                        const QDateTime& now = QDateTime::currentDateTimeUtc());

// The listings the browser commands publish in demo mode, dated from the clock at each call
// (empty: the current time).
BrowserCommands::DemoFolderObjects demoBrowserListing(std::function<QDateTime()> clock = {});

} // namespace kestrune
