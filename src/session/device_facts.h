#pragma once

#include "mtp/mtp_codes.h"
#include "mtp/mtp_device_info.h"
#include "mtp/mtp_device_profile.h"
#include "mtp/mtp_storage.h"

#include <QList>
#include <optional>

namespace kestrune {

// What the session learned about the device when it opened (and the storages of the last
// refresh): a copy the operations decide by.
struct MTPDeviceFacts {
    std::optional<MTPDeviceInfo> deviceInfo;
    MTPDeviceProfile profile = MTPDeviceProfile::generic;
    QList<MTPStorage> storages;

    bool supports(MTPOperation operation) const { return deviceInfo && deviceInfo->supports(operation); }
    const MTPStorage* storage(quint32 storageID) const {
        for (const MTPStorage& candidate : storages)
            if (candidate.id == storageID)
                return &candidate;
        return nullptr;
    }
};

} // namespace kestrune
