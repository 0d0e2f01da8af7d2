#pragma once

#include "mtp/mtp_storage.h"
#include "packages/package_install_request.h"

#include <QList>
#include <QString>
#include <optional>

// What the package install sheet shows, derived from the request and the chosen destination.
namespace kestrune::PackageInstallSheetRules {

// The most warning cards the sheet shows; later warnings are left out.
inline constexpr qsizetype maximumWarningCards = 4;

// The first destination's identifier, or 0 without one.
quint32 initialSelection(const PackageInstallRequest& request);
// The chosen destination reports a capacity and less free space than the packages need. A
// destination that reports no capacity is never short of space.
bool insufficientSpace(const PackageInstallRequest& request, quint32 selectedStorageID);
QString installExplanation(bool insufficientSpace);
// Which chosen packages the chosen destination already holds, said before anything is sent;
// nothing when it holds none of them.
std::optional<QString> presentPackagesText(const PackageInstallRequest& request, quint32 selectedStorageID);
// Something is left to send: the destination has the room and does not hold every package already.
bool canSend(const PackageInstallRequest& request, quint32 selectedStorageID);
// "SD Card install — 12.3 GB free", or the name alone without a reported capacity.
QString destinationLabel(const MTPStorage& storage);
QString kindSymbol(SwitchPackageKind kind);
// Decimal units in the interface language; counts beyond the largest signed 64-bit value are capped.
QString byteCount(quint64 bytes);

} // namespace kestrune::PackageInstallSheetRules
