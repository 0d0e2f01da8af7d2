#pragma once

#include "connection/device_session_snapshot.h"
#include "mtp/mtp_device_info.h"
#include "mtp/mtp_device_profile.h"
#include "mtp/usb/usb_mtp_device_descriptor.h"

#include <QString>
#include <optional>

namespace kestrune {

// The short text that ties journal records, bindings, plans and manifests to one physical device:
// "VVVV:PPPP:<profile>[:<serial>]" with the USB descriptor, "unknown:<profile>" without one.
// Compared as a whole string, never normalised.
QString deviceIdentity(const std::optional<USBMTPDeviceDescriptor>& device,
                       const std::optional<MTPDeviceInfo>& deviceInfo, MTPDeviceProfile profile);

// Whether that identity tells one physical device from another of its kind: it needs the USB
// descriptor and a serial number. Without the descriptor the identity carries no serial, so two
// devices of one profile would share it.
bool isDeviceIdentityConfirmed(const std::optional<USBMTPDeviceDescriptor>& device,
                               const std::optional<MTPDeviceInfo>& deviceInfo);

// The same read from a published snapshot.
QString deviceIdentity(const DeviceSessionSnapshot& snapshot);
bool isDeviceIdentityConfirmed(const DeviceSessionSnapshot& snapshot);

} // namespace kestrune
