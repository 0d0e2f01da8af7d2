/*
 * Turns a connection stage into its user-facing text by switching on the stored value.
 */
#include "transfers/connection_diagnostic_stage.h"

#include "base/localization.h"

namespace kestrune {

QString ConnectionDiagnosticStage::label() const {
    switch (value_) {
    case discovery:
        return localized("Looking for a USB device");
    case interfaceOwnership:
        return localized("Taking control of the USB interface");
    case mtpBootstrap:
        return localized("Starting the MTP session");
    case storageEnumeration:
        return localized("Reading device storage");
    case rootListing:
        return localized("Reading the first folder");
    case ready:
        return localized("Ready");
    }
    // With no default case, compilers can warn when a new stage lacks a label; a value outside the
    // enumerators gives a null QString.
    return {};
}

} // namespace kestrune
