#pragma once

#include "mtp/mtp_device_info.h"
#include "mtp/mtp_device_profile.h"
#include "mtp/mtp_object.h"
#include "mtp/mtp_storage.h"

#include <QList>
#include <optional>
#include <stop_token>

namespace kestrune {

// How the connection layer holds a session. Every member blocks and is safe from any thread: the
// layer above awaits them on worker threads, except abort(), which returns at once and may come
// from the main thread while the session is busy.
class DeviceSessionBoundary {
public:
    virtual ~DeviceSessionBoundary() = default;

    // The dataset read when the session opened.
    virtual std::optional<MTPDeviceInfo> deviceInfo() const = 0;
    // The family recognised when the session opened.
    virtual MTPDeviceProfile profile() const = 0;
    // The storages read when the session opened or last refreshed.
    virtual QList<MTPStorage> storages() const = 0;
    // Whether the MTP session is still open.
    virtual bool isOpen() const = 0;
    // Ends the MTP session; never fails.
    virtual void close() noexcept = 0;
    // Reads the storages again.
    virtual QList<MTPStorage> refreshStorages(std::stop_token token = {}) = 0;
    // The objects of one folder (mtp::rootParent: the storage root).
    virtual QList<MTPObject> list(quint32 storageID, quint32 parentID, std::stop_token token = {}) = 0;
    // Closes the transport at once without waiting for the session's work.
    virtual void abort() noexcept = 0;
    // Without waiting: a count that moves whenever the device answers on the link, so that a stop
    // the device is still working through can be told from one nobody answers (MTPTransport::
    // activity). 0 for ever where nothing is counted.
    virtual quint64 linkActivity() const noexcept { return 0; }

protected:
    DeviceSessionBoundary() = default;
    DeviceSessionBoundary(const DeviceSessionBoundary&) = default;
    DeviceSessionBoundary& operator=(const DeviceSessionBoundary&) = default;
};

} // namespace kestrune
