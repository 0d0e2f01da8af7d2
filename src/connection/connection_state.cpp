/*
 * Maps each connection kind to its status text; the device name plays no part.
 */
#include "connection/connection_state.h"

#include "base/localization.h"

namespace kestrune {

QString ConnectionState::label() const {
    switch (kind_) {
    case Kind::connecting:
        return localized("Connecting");
    case Kind::scanning:
        return localized("Waiting for a device");
    case Kind::connected:
        return localized("Connected");
    case Kind::failed:
        return localized("Needs attention");
    }
    // Without a default case, compilers can warn when a new kind is missing above.
    return {};
}

} // namespace kestrune
