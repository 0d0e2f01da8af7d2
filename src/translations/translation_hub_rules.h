#pragma once

#include "library/game_library_records.h"
#include "translations/core/managed_translation_plan.h"
#include "translations/core/managed_translation_registry.h"
#include "translations/core/translation_catalog.h"
#include "translations/core/translation_package.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <optional>

// What the translations screen, the package sheet and its record cards show and allow, derived
// from their values: the views only lay these out and wire them. Texts are localised in the
// current interface language.
namespace kestrune::TranslationHubRules {

enum class Tone { success, secondary, accent, danger };

struct SymbolText {
    QString text;
    QString symbol;
    Tone tone = Tone::secondary;

    friend bool operator==(const SymbolText&, const SymbolText&) = default;
};

// Verified only when the verified version is the catalogue version exactly, letter case included:
// a package tested on another build must not claim to be the tested one.
bool isVerifiedOnHardware(const TranslationCatalogItem& item);
SymbolText verifiedStatus(const TranslationCatalogItem& item);

// The connection card: ready means a DBI console with an SD card storage is connected.
struct ConnectionCard {
    SymbolText title;
    std::optional<QString> detail;
    bool ready = false;

    friend bool operator==(const ConnectionCard&, const ConnectionCard&) = default;
};
ConnectionCard connectionCard(bool sdCardReady);

// Installing needs the SD card and no device operation already running.
bool installAllowed(bool sdCardReady, bool operationRunning);
struct ButtonState {
    SymbolText label;
    bool enabled = false;

    friend bool operator==(const ButtonState&, const ButtonState&) = default;
};
ButtonState catalogueInstallButton(bool sdCardReady, bool operationRunning);

// The installed version of a title on the connected console: the one game whose title id matches
// regardless of case, its version trimmed. None without a snapshot, with no or several matching
// games (an ambiguous library must not pick one), or with a blank version.
std::optional<QString> exactConnectedGameVersion(const QString& titleID,
                                                 const std::optional<GameLibrarySnapshot>& snapshot);

QString actionKindLabel(ManagedTranslationActionKind kind);
// "Add 3, Replace 1, Conflict 2": the kinds in their fixed order, only those present; a plan
// without actions gives the empty text.
QString actionSummary(const ManagedTranslationPlan& plan);
// "Actions: %1. Backups: %2." with the summary and the backup size.
QString actionsLine(const ManagedTranslationPlan& plan, const QLocale& locale);
// "Package %1 · 3 files · 1.2 MB": the file count in plain digits, the size in decimal units.
QString packageLine(const TranslationPackagePreflightResult& preflight, const QLocale& locale);
// The plan's device once there is one, the connected device's name before.
QString deviceLine(const std::optional<ManagedTranslationPlan>& plan, const QString& deviceName);
// Red for a package that states it does not fit the installed game.
Tone compatibilityTone(TranslationPackageCompatibility compatibility);

// Blocked by a conflict, a package that does not fit the game, or a device operation or transfer
// that is running.
bool canApproveAndInstall(const ManagedTranslationPlan& plan, TranslationPackageCompatibility compatibility,
                          bool operationRunning, bool transferring);
bool canChoosePackage(bool operationRunning, bool transferring);

// The sheet's states, from what it holds.
enum class SheetState { installedList, preparing, ready, failed };
SheetState sheetState(bool hasEffectivePreflight, bool hasPlan, bool hasError);

// The records of the connected console, in registry order, for one title (compared regardless of
// case) or for every title when none is given. Without a confirmed device identity nothing shows.
QList<ManagedTranslationRecord> shownRecords(const QList<ManagedTranslationRecord>& records,
                                             const std::optional<QString>& deviceIdentity,
                                             const std::optional<QString>& titleID);

QString statusLabel(ManagedTranslationStatus status);
QString recordVersionText(const ManagedTranslationRecord& record);
// Disabling only makes sense for an enabled translation; rollback stays offered for every status
// so a half-finished one can be recovered.
bool offersDisable(ManagedTranslationStatus status);
bool canRollback(bool operationRunning, bool transferring);

} // namespace kestrune::TranslationHubRules
