/*
 * Holds the latest unfinished reading under a mutex and signals when it is replaced or cleared.
 */
#include "connection/connecting_activity.h"

namespace kestrune {

void ConnectingActivity::report(std::optional<ReadingAway> reading) {
    if (reading && reading->over)
        reading.reset();
    {
        const std::lock_guard lock(mutex_);
        if (!reading && !reading_)
            return;
        reading_ = reading;
    }
    // Emitted after unlocking: a directly connected slot may call readingAway, which takes the
    // same non-recursive mutex.
    emit changed();
}

std::optional<ConnectingActivity::ReadingAway> ConnectingActivity::readingAway() const {
    const std::lock_guard lock(mutex_);
    return reading_;
}

} // namespace kestrune
