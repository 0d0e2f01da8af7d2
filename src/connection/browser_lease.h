#pragma once

#include "connection/device_session_snapshot.h"

#include <QUuid>
#include <optional>

namespace kestrune {

// The browser's proof of which connection a navigation belongs to. Every lease handed out gets a
// fresh id, so two leases on one connection still differ.
struct BrowserLease {
    QUuid id;
    // Absent: the lease can never be current.
    std::optional<SessionLease> sessionLease;

    friend bool operator==(const BrowserLease&, const BrowserLease&) = default;
};

} // namespace kestrune
