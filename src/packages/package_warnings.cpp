/*
 * Looks for sets of packages that may not install as intended and returns a warning for each
 * finding. Files are first compared across the whole selection, then the kinds are counted within
 * each title group, and last the number of groups is judged. The warnings stand in the order of
 * these steps, which matters to a view that shows only the first few. The request itself is not
 * changed, and a selection with nothing to remark on gives an empty list.
 */
#include "base/localization.h"
#include "packages/package_install_request.h"

#include <QHash>
#include <array>

namespace kestrune {

namespace {

// The solution arrives as source text, marked by QT_TRID_NOOP at the call, and is translated here;
// title and message must be translated already, because their values are filled in by the caller.
ReliabilityWarning packageWarning(QString title, QString message, const char* solution) {
    return ReliabilityWarning::make(ReliabilityWarning::Kind::dbiPackageSet, std::move(title),
                                    std::move(message), localized(solution));
}

} // namespace

QList<ReliabilityWarning> PackageInstallRequest::packageWarnings() const {
    QList<ReliabilityWarning> warnings;

    // The same file chosen twice: names compared ignoring case (with the extension), sizes exactly.
    QList<QList<const LocalPackage*>> sameFiles;
    // Holds positions in sameFiles rather than references, which would not survive its growth. The
    // list beside the hash keeps the files in the order chosen, which a hash alone would lose.
    QHash<QString, qsizetype> positions;
    for (const LocalPackage& package : packages) {
        // “Alpha.nsp” with 5 bytes gives “alpha.nsp:5”. The folder is not part of the key, so
        // copies from two folders still meet.
        const QString key = package.fileName().toLower() + QLatin1Char(':') + QString::number(package.size);
        auto found = positions.constFind(key);
        if (found == positions.cend()) {
            // The size before the new entry is added is the index that entry will get, so this has
            // to come before emplaceBack().
            found = positions.insert(key, sameFiles.size());
            sameFiles.emplaceBack();
        }
        // Points into the request's own list, which does not change during this method.
        sameFiles[*found].append(&package);
    }
    for (const QList<const LocalPackage*>& copies : sameFiles)
        if (copies.size() >= 2)
            warnings.append(packageWarning(
                localized("Possible duplicate packages"),
                localizedCount("%Ln files have the same name and byte size as “%1”.", copies.size())
                    .arg(copies.first()->fileName()),
                QT_TRID_NOOP(
                    "Keep one verified copy unless these are intentionally different builds. DBI may "
                    "otherwise receive the same package more than once.")));

    const QList<SwitchPackageGroup> all = groups();
    for (const SwitchPackageGroup& group : all) {
        // Indexed by the value of the kind, so those values must stay between 0 and 3; a new kind
        // needs a larger array.
        std::array<qsizetype, 4> counts{};
        for (const LocalPackage& package : group.packages)
            ++counts[std::size_t(package.kind)];
        const auto count = [&](SwitchPackageKind kind) { return counts[std::size_t(kind)]; };
        // Two updates without a base give this warning and the one for multiple packages below.
        if (count(SwitchPackageKind::base) == 0 &&
            count(SwitchPackageKind::update) + count(SwitchPackageKind::dlc) >= 1)
            warnings.append(packageWarning(
                localized("Base package is not in this set"),
                localizedFormat("%1 contains an update or DLC without a base package.")
                    .arg(group.displayName),
                QT_TRID_NOOP("This is valid only when the base game is already installed. Check the title on "
                             "the Switch before sending.")));
        // Unknown is left out here and handled below, where a single file is already worth a
        // warning.
        for (const SwitchPackageKind kind :
             {SwitchPackageKind::base, SwitchPackageKind::update, SwitchPackageKind::dlc})
            if (count(kind) >= 2)
                warnings.append(packageWarning(
                    localizedFormat("Multiple %1 packages").arg(packageKindLabel(kind)),
                    localizedCount("%1 contains %Ln candidates of the same type.", count(kind))
                        .arg(group.displayName),
                    QT_TRID_NOOP("Keep only the intended version, or verify every package in DBI before "
                                 "confirming installation.")));
        if (count(SwitchPackageKind::unknown) >= 1)
            warnings.append(packageWarning(
                localized("Package type could not be confirmed"),
                localizedCount("Kestrune classified %Ln package(s) in %1 as unknown.",
                               count(SwitchPackageKind::unknown))
                    .arg(group.displayName),
                QT_TRID_NOOP("Use filenames containing a title ID and Base, Update, or DLC, then confirm the "
                             "role in DBI.")));
    }

    if (all.size() >= 2)
        warnings.append(packageWarning(
            localized("Several title groups selected"),
            localizedCount("Kestrune found %Ln related package groups.", all.size()),
            QT_TRID_NOOP("They will be sent sequentially. Review each group and confirm the result on the "
                         "console.")));
    return warnings;
}

} // namespace kestrune
