#include "packages/package_install_sheet_rules.h"

#include "base/localization.h"
#include "base/transfer_estimate_text.h"

namespace kestrune::PackageInstallSheetRules {

quint32 initialSelection(const PackageInstallRequest& request) {
    return request.destinations.isEmpty() ? 0 : request.destinations.first().id;
}

bool insufficientSpace(const PackageInstallRequest& request, quint32 selectedStorageID) {
    for (const MTPStorage& storage : request.destinations)
        if (storage.id == selectedStorageID)
            return storage.capacity != 0 && storage.freeSpace < request.totalSize();
    return false;
}

QString installExplanation(bool insufficientSpace) {
    if (insufficientSpace)
        return localized("This destination does not have enough reported free space.");
    return localized(
        "Kestrune sends the packages to DBI; DBI performs the installation on the console. Compressed "
        "NSZ/XCZ packages may require more working space than their file size.");
}

std::optional<QString> presentPackagesText(const PackageInstallRequest& request, quint32 selectedStorageID) {
    const QList<LocalPackage> present = request.alreadyPresent(selectedStorageID);
    if (present.isEmpty())
        return std::nullopt;
    QStringList names;
    // Each in the quotes of the interface language, as the sentence around them is.
    for (const LocalPackage& package : present)
        names.append(localizedFormat("“%1”").arg(package.fileName()).toString());
    QString storage;
    for (const MTPStorage& destination : request.destinations)
        if (destination.id == selectedStorageID)
            storage = destination.displayName();
    return localizedFormat("Already in “%1”: %2. DBI does not take a package whose name is already there; "
                           "remove that file on the console or rename the package first.")
        .arg(storage)
        .arg(names.join(QStringLiteral(", ")));
}

bool canSend(const PackageInstallRequest& request, quint32 selectedStorageID) {
    return !insufficientSpace(request, selectedStorageID) &&
           request.alreadyPresent(selectedStorageID).size() < request.packages.size();
}

QString destinationLabel(const MTPStorage& storage) {
    if (storage.capacity == 0)
        return storage.displayName();
    return localizedFormat("%1 — %2 free").arg(storage.displayName()).arg(byteCount(storage.freeSpace));
}

QString kindSymbol(SwitchPackageKind kind) {
    switch (kind) {
    case SwitchPackageKind::base:
        return QStringLiteral("shippingbox.fill");
    case SwitchPackageKind::update:
        return QStringLiteral("arrow.triangle.2.circlepath.circle.fill");
    case SwitchPackageKind::dlc:
        return QStringLiteral("puzzlepiece.extension.fill");
    case SwitchPackageKind::unknown:
        break;
    }
    return QStringLiteral("questionmark.app.fill");
}

QString byteCount(quint64 bytes) {
    return TransferEstimateText::byteCount(bytes, AppLanguage::current().resolved().locale());
}

} // namespace kestrune::PackageInstallSheetRules
