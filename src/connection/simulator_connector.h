#pragma once

#include "session/mtp_device_session.h"

#include <QString>
#include <memory>
#include <stop_token>

namespace kestrune {

// Opens a session on the switch-simulator transport rooted at the folder, as "Nintendo Switch",
// keeping what it leaves of uploads in `leftTemporaries` (see MTPDeviceSession::open).
std::shared_ptr<MTPDeviceSession>
connectSimulator(const QString& root, bool requiresDedicatedVolume, std::stop_token token = {},
                 std::shared_ptr<LeftUploadTemporaries> leftTemporaries = {});

} // namespace kestrune
