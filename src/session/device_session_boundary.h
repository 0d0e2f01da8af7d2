#pragma once

#include "mtp/mtp_device_info.h"
#include "mtp/mtp_device_profile.h"
#include "mtp/mtp_object.h"
#include "mtp/mtp_storage.h"

#include <QList>
#include <optional>
#include <stop_token>

namespace kestrune {

// What the connection layer holds of an open device session. Every member but abort() is a
// blocking call that waits for the session's own serialised work: callers on the main thread run
// them on a worker and resume when they return. abort() never waits, so it may be called from the
// main thread while the session is busy.
class DeviceSessionBoundary {
public:
    virtual ~DeviceSessionBoundary() = default;

    // What the session read when it opened.
    virtual std::optional<MTPDeviceInfo> deviceInfo() const = 0;
    virtual MTPDeviceProfile profile() const = 0;
    virtual QList<MTPStorage> storages() const = 0;
    // Whether the MTP session is still open.
    virtual bool isOpen() const = 0;
    // Ends the MTP session; never fails.
    virtual void close() noexcept = 0;
    // Reads the storages again.
    virtual QList<MTPStorage> refreshStorages(std::stop_token token) = 0;
    // The objects of one folder (parentID 0xFFFFFFFF for the storage root).
    virtual QList<MTPObject> list(quint32 storageID, quint32 parentID, std::stop_token token) = 0;
    // Closes the transport at once, without waiting for the session's work.
    virtual void abort() noexcept = 0;

protected:
    DeviceSessionBoundary() = default;
    DeviceSessionBoundary(const DeviceSessionBoundary&) = default;
    DeviceSessionBoundary& operator=(const DeviceSessionBoundary&) = default;
};

} // namespace kestrune
