#pragma once

#include "connection/browser_location.h"
#include "mtp/mtp_object.h"
#include "mtp/mtp_storage.h"

#include <QList>
#include <optional>

namespace kestrune {

// One folder as a load found it.
struct BrowserListing {
    // What was listed: the (possibly remapped) storage and the path with the handles and name
    // spellings the device reported; shorter than the path asked for after a nearest-ancestor load.
    BrowserLocation location;
    // The storages read by a refresh during the load, in the device's order; absent without one.
    std::optional<QList<MTPStorage>> refreshedStorages;
    // The folder's children in the session's listing order.
    QList<MTPObject> objects;
};

} // namespace kestrune
