#include "translations/translation_hub_rules.h"

#include "base/localization.h"
#include "base/transfer_estimate_text.h"

#include <QStringList>
#include <array>

namespace kestrune::TranslationHubRules {

bool isVerifiedOnHardware(const TranslationCatalogItem& item) {
    return item.hardwareVerifiedVersion && *item.hardwareVerifiedVersion == item.version;
}

SymbolText verifiedStatus(const TranslationCatalogItem& item) {
    if (isVerifiedOnHardware(item))
        return {localized("Verified on hardware"), QStringLiteral("checkmark.seal.fill"), Tone::success};
    return {localized("Test build"), QStringLiteral("testtube.2"), Tone::secondary};
}

ConnectionCard connectionCard(bool sdCardReady) {
    if (sdCardReady)
        return {{localized("SD card ready"), QStringLiteral("checkmark.circle.fill"), Tone::success},
                std::nullopt,
                true};
    return {{localized("Connect Switch in DBI"), QStringLiteral("cable.connector"), Tone::secondary},
            localized("Connect the Switch, open DBI → Run MTP responder, and keep the SD Card storage "
                      "available."),
            false};
}

bool installAllowed(bool sdCardReady, bool operationRunning) {
    return sdCardReady && !operationRunning;
}

ButtonState catalogueInstallButton(bool sdCardReady, bool operationRunning) {
    if (installAllowed(sdCardReady, operationRunning))
        return {
            {localized("Choose package and install"), QStringLiteral("square.and.arrow.down"), Tone::accent},
            true};
    return {{localized("Connect Switch in DBI"), QStringLiteral("cable.connector"), Tone::accent}, false};
}

std::optional<QString> exactConnectedGameVersion(const QString& titleID,
                                                 const std::optional<GameLibrarySnapshot>& snapshot) {
    if (!snapshot)
        return std::nullopt;
    const GameLibraryEntry* match = nullptr;
    for (const GameLibraryEntry& game : snapshot->games) {
        if (game.titleId.compare(titleID, Qt::CaseInsensitive) != 0)
            continue;
        if (match)
            return std::nullopt;
        match = &game;
    }
    if (!match || !match->version)
        return std::nullopt;
    const QString trimmed = match->version->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QString actionKindLabel(ManagedTranslationActionKind kind) {
    switch (kind) {
    case ManagedTranslationActionKind::add:
        return localized("Add");
    case ManagedTranslationActionKind::replace:
        return localized("Replace");
    case ManagedTranslationActionKind::unchanged:
        return localized("Unchanged");
    case ManagedTranslationActionKind::conflict:
        return localized("Conflict");
    case ManagedTranslationActionKind::remove:
        return localized("Remove");
    }
    return {};
}

QString actionSummary(const ManagedTranslationPlan& plan) {
    constexpr std::array order{ManagedTranslationActionKind::add, ManagedTranslationActionKind::replace,
                               ManagedTranslationActionKind::unchanged,
                               ManagedTranslationActionKind::conflict, ManagedTranslationActionKind::remove};
    QStringList pieces;
    for (const ManagedTranslationActionKind kind : order) {
        qsizetype count = 0;
        for (const ManagedTranslationAction& action : plan.actions)
            count += action.kind == kind ? 1 : 0;
        if (count > 0)
            pieces.append(localizedFormat("%1 %2").arg(actionKindLabel(kind)).arg(count));
    }
    return pieces.join(QStringLiteral(", "));
}

QString actionsLine(const ManagedTranslationPlan& plan, const QLocale& locale) {
    return localizedFormat("Actions: %1. Backups: %2.")
        .arg(actionSummary(plan))
        .arg(TransferEstimateText::byteCount(plan.backupBytes(), locale));
}

QString packageLine(const TranslationPackagePreflightResult& preflight, const QLocale& locale) {
    return localizedCount("Package %1 · %n files · %2", preflight.files.size(),
                          AppLanguage::writingIn(locale))
        .arg(preflight.packageID)
        .arg(TransferEstimateText::byteCount(preflight.totalBytes, locale));
}

QString deviceLine(const std::optional<ManagedTranslationPlan>& plan, const QString& deviceName) {
    return localizedFormat("Device: %1").arg(plan ? plan->deviceIdentity : deviceName);
}

Tone compatibilityTone(TranslationPackageCompatibility compatibility) {
    return compatibility == TranslationPackageCompatibility::mismatch ? Tone::danger : Tone::secondary;
}

bool canApproveAndInstall(const ManagedTranslationPlan& plan, TranslationPackageCompatibility compatibility,
                          bool operationRunning, bool transferring) {
    return !plan.hasConflicts() && compatibility != TranslationPackageCompatibility::mismatch &&
           !operationRunning && !transferring;
}

bool canChoosePackage(bool operationRunning, bool transferring) {
    return !operationRunning && !transferring;
}

SheetState sheetState(bool hasEffectivePreflight, bool hasPlan, bool hasError) {
    if (!hasEffectivePreflight)
        return SheetState::installedList;
    if (hasPlan)
        return SheetState::ready;
    return hasError ? SheetState::failed : SheetState::preparing;
}

QList<ManagedTranslationRecord> shownRecords(const QList<ManagedTranslationRecord>& records,
                                             const std::optional<QString>& deviceIdentity,
                                             const std::optional<QString>& titleID) {
    QList<ManagedTranslationRecord> shown;
    if (!deviceIdentity)
        return shown;
    for (const ManagedTranslationRecord& record : records) {
        if (record.deviceIdentity != *deviceIdentity)
            continue;
        if (titleID && !record.titleIDs.contains(*titleID, Qt::CaseInsensitive))
            continue;
        shown.append(record);
    }
    return shown;
}

QString statusLabel(ManagedTranslationStatus status) {
    switch (status) {
    case ManagedTranslationStatus::preparing:
        return localized("Preparing");
    case ManagedTranslationStatus::enabled:
        return localized("Enabled");
    case ManagedTranslationStatus::disabled:
        return localized("Disabled");
    case ManagedTranslationStatus::partial:
        return localized("Partial");
    case ManagedTranslationStatus::failed:
        return localized("Failed");
    }
    return {};
}

QString recordVersionText(const ManagedTranslationRecord& record) {
    return record.version ? *record.version : localized("Unknown version");
}

bool offersDisable(ManagedTranslationStatus status) {
    return status == ManagedTranslationStatus::enabled;
}

bool canRollback(bool operationRunning, bool transferring) {
    return !operationRunning && !transferring;
}

} // namespace kestrune::TranslationHubRules
