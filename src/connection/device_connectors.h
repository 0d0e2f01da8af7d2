#pragma once

#include "base/app_configuration.h"
#include "base/settings_store.h"
#include "connection/connecting_activity.h"
#include "connection/device_session_controller.h"
#include "mtp/usb/usb_mtp_device_descriptor.h"
#include "mtp/usb/usb_mtp_transport.h"
#include "session/upload_temporaries.h"

#include <QString>
#include <functional>
#include <memory>

namespace kestrune {

// The USB connector: opens the interface on a device worker, then the MTP session on it, with
// the device's display name for profile detection. A stop request closes the transport, so an
// attempt stuck in the handshake ends at once. Its sessions keep the temporary objects of uploads
// they leave in `leftTemporaries`, and remove those an earlier session with the device left. What
// a transport leaves a device inside (a transfer the device may still be running) is kept in
// `noteFolder` for the next start too; empty: for this process only.
// While the open reads away a transfer the console still sends (see USBMTPTransport), it says how far
// it got in `activity`, and nothing once the open is over.
DeviceSessionController::Connector usbConnector(std::shared_ptr<LeftUploadTemporaries> leftTemporaries = {},
                                                QString noteFolder = {},
                                                std::shared_ptr<ConnectingActivity> activity = {});
// The same over the environment each attempt makes (tests: a fake bus).
DeviceSessionController::Connector usbConnector(std::function<USBMTPTransport::Environment()> environment,
                                                std::shared_ptr<LeftUploadTemporaries> leftTemporaries = {},
                                                std::shared_ptr<ConnectingActivity> activity = {});
// That folder for a launch: "Devices" in the user's state folder ($XDG_STATE_HOME/Kestrune, by
// default ~/.local/state/Kestrune), or in the launch's storage root when it has one.
QString usbNoteFolder(const AppConfiguration& configuration);
// One USB enumeration on a device worker.
DeviceSessionController::Discovery usbDiscovery();

// The switch-simulator launch mode: every attempt opens the simulator on the root.
DeviceSessionController::Connector
simulatorConnector(QString root, bool requiresDedicatedVolume = true,
                   std::shared_ptr<LeftUploadTemporaries> leftTemporaries = {});
// Discovery in that mode always finds the one simulated console.
DeviceSessionController::Discovery simulatorDiscovery();
USBMTPDeviceDescriptor simulatorDeviceDescriptor();

// "connectAutomatically" read afresh from the store: true when missing or not a Boolean.
DeviceSessionController::AutomaticConnectionPolicy
connectAutomaticallyPolicy(std::shared_ptr<SettingsStore> store);

// Waits on a timer of the calling thread's event loop; a stop request ends the wait early.
DeviceSessionController::Pause timerPause();

} // namespace kestrune
