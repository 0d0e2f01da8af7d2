#include "transfers/connection_diagnostic_stage.h"

#include "base/localization.h"

#include <array>

namespace kestrune {

namespace {

constexpr std::array rawNames{"discovery",          "interfaceOwnership", "mtpBootstrap",
                              "storageEnumeration", "rootListing",        "ready"};

} // namespace

QList<ConnectionDiagnosticStage> ConnectionDiagnosticStage::allCases() {
    return {discovery, interfaceOwnership, mtpBootstrap, storageEnumeration, rootListing, ready};
}

std::optional<ConnectionDiagnosticStage> ConnectionDiagnosticStage::fromRawValue(const QString& rawValue) {
    for (std::size_t i = 0; i < rawNames.size(); ++i) {
        if (rawValue == QLatin1String(rawNames[i]))
            return ConnectionDiagnosticStage(static_cast<Value>(i));
    }
    return std::nullopt;
}

QString ConnectionDiagnosticStage::rawValue() const {
    return QString::fromLatin1(rawNames[static_cast<std::size_t>(value_)]);
}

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
    return {};
}

} // namespace kestrune
