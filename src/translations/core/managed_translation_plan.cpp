/*
 * Works out what installing a translation package would do to the files on a device, and turns
 * such a plan into JSON and back. make() compares three things by path key: the package's files,
 * the device's listing and the records of what packages own there. Each package file gets one
 * action, and files that only the package's earlier record names get a removal. Conflicts are kept
 * in the plan as actions, for hasConflicts() to find. The rest gives the texts of management
 * errors and the place of the backup folder.
 */
#include "translations/core/managed_translation_plan.h"

#include "base/file_system.h"
#include "base/localization.h"
#include "base/private_json_store.h"
#include "session/name_rules.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace kestrune {

namespace {

using Kind = ManagedTranslationActionKind;

// Borrowed pointers into the record list, both null for a path that nobody owns.
struct OwnedPath {
    const ManagedTranslationRecord* record = nullptr;
    const ManagedTranslationOwnedFile* file = nullptr;
};

// Each path key of the device's records to its first owner (in record order) and that owner's
// first file of the key: one pass, so a large package is not checked against every record per file.
QHash<QString, OwnedPath> ownersOnDevice(const QList<ManagedTranslationRecord>& records,
                                         const QString& deviceIdentity) {
    // The values point into `records`, so this hash may be used only while that list lives and
    // stays unchanged.
    QHash<QString, OwnedPath> owners;
    for (const ManagedTranslationRecord& record : records) {
        // A record of another device says nothing about the files on this one.
        if (record.deviceIdentity != deviceIdentity)
            continue;
        for (const ManagedTranslationOwnedFile& file : record.files) {
            const QString key = pathKeyIgnoringCase(file.relativePath);
            if (!owners.contains(key))
                owners.insert(key, OwnedPath{&record, &file});
        }
    }
    return owners;
}

const char* englishTemplate(ManagedTranslationManagementError::Case errorCase) {
    using Case = ManagedTranslationManagementError::Case;
    // Without a default label, a compiler that checks switches can point out an enumerator that
    // has no text here.
    switch (errorCase) {
    case Case::foreignContent:
        return QT_TRID_NOOP("Kestrune refused to change content it does not own: %1");
    case Case::missingBackup:
        return QT_TRID_NOOP("The rollback backup is missing for %1.");
    case Case::changedDestination:
        return QT_TRID_NOOP("The destination changed after the preview: %1");
    case Case::unconfirmedDevice:
        return QT_TRID_NOOP(
            "Kestrune cannot manage translation files until the Switch serial number is confirmed.");
    case Case::stalePlan:
        return QT_TRID_NOOP(
            "The Switch session or destination changed after the preview. Prepare a new preview.");
    case Case::sourceChanged:
        return QT_TRID_NOOP("The selected package changed after the preview. Prepare a new preview.");
    case Case::conflicts:
        return QT_TRID_NOOP("The preview contains files owned by another package. Resolve those conflicts "
                            "before installing.");
    case Case::registryUnavailable:
        return QT_TRID_NOOP("Kestrune could not save the managed translation recovery record. Inspect the "
                            "operation status before retrying.");
    case Case::missingRecord:
        return QT_TRID_NOOP("The managed translation record is missing on this device.");
    case Case::interruptedWritesSettled:
        return QT_TRID_NOOP("Kestrune put back the files an interrupted translation operation had left on "
                            "the Switch, so the preview is out of date. Prepare a new preview, then try "
                            "again.");
    }
    // Reached only by a value that none of the cases handles.
    return "";
}

// Names the cases whose template holds %1. Both descriptions ask this before they fill in the
// path, so a new template with a %1 must be listed here too, or the marker stays in the text.
bool hasPath(ManagedTranslationManagementError::Case errorCase) {
    using Case = ManagedTranslationManagementError::Case;
    return errorCase == Case::foreignContent || errorCase == Case::missingBackup ||
           errorCase == Case::changedDestination;
}

} // namespace

// These words are written into a plan's JSON and matched again by actionKindFromText(), so
// changing one makes plans that were saved with it unreadable.
QString actionKindText(ManagedTranslationActionKind kind) {
    switch (kind) {
    case Kind::add:
        return QStringLiteral("add");
    case Kind::replace:
        return QStringLiteral("replace");
    case Kind::unchanged:
        return QStringLiteral("unchanged");
    case Kind::conflict:
        return QStringLiteral("conflict");
    case Kind::remove:
        break;
    }
    // Also the answer for a value outside the enumerators, as the switch has no other way out.
    return QStringLiteral("remove");
}

// Tries each kind against actionKindText(), so the spelling is kept in one place. A new kind must
// join this list, or its own text is not recognised. The match is exact: "Add" gives nothing.
std::optional<ManagedTranslationActionKind> actionKindFromText(const QString& text) {
    for (const Kind kind : {Kind::add, Kind::replace, Kind::unchanged, Kind::conflict, Kind::remove}) {
        if (actionKindText(kind) == text)
            return kind;
    }
    return std::nullopt;
}

Json ManagedTranslationRemoteEntry::toJson() const {
    Json object = Json::object();
    object["path"] = json::string(path);
    object["objectID"] = objectID;
    object["parentID"] = parentID;
    object["bytes"] = bytes;
    object["isFolder"] = isFolder;
    // An unknown date leaves the key out altogether.
    if (modifiedAt)
        object["modifiedAt"] = json::secondsSince1970(*modifiedAt);
    return object;
}

ManagedTranslationRemoteEntry ManagedTranslationRemoteEntry::fromJson(const Json& value,
                                                                      const QString& codingPath) {
    const json::ObjectReader reader(value, codingPath);
    // The values are matched by position, not by name. objectID and parentID are both 32-bit
    // numbers, so swapping them would still compile and mix up the two handles.
    return ManagedTranslationRemoteEntry{
        reader.string("path"),  reader.uint32("objectID"),  reader.uint32("parentID"),
        reader.uint64("bytes"), reader.boolean("isFolder"), reader.optionalJournalDateTime("modifiedAt")};
}

Json ManagedTranslationAction::toJson() const {
    Json object = Json::object();
    object["path"] = json::string(path);
    object["bytes"] = bytes;
    // Stored as a word, so reordering the enumerators does not change what saved JSON means.
    object["kind"] = json::string(actionKindText(kind));
    if (existingBytes)
        object["existingBytes"] = *existingBytes;
    if (existingObjectID)
        object["existingObjectID"] = *existingObjectID;
    if (conflictOwner)
        object["conflictOwner"] = json::string(*conflictOwner);
    return object;
}

ManagedTranslationAction ManagedTranslationAction::fromJson(const Json& value, const QString& codingPath) {
    const json::ObjectReader reader(value, codingPath);
    ManagedTranslationAction action;
    action.path = reader.string("path");
    action.bytes = reader.uint64("bytes");
    const auto kind = actionKindFromText(reader.string("kind"));
    // An unknown word fails the whole decode and names the field, so no action is ever read with a
    // guessed kind.
    if (!kind)
        throw JSONDecodingError::dataCorrupted(reader.pathOf("kind"),
                                               QStringLiteral("Cannot initialize from invalid value"));
    action.kind = *kind;
    action.existingBytes = reader.optionalUInt64("existingBytes");
    // Set only when the key is found, so an action without an existing object stays without an id
    // instead of getting 0.
    if (reader.optional("existingObjectID"))
        action.existingObjectID = reader.uint32("existingObjectID");
    action.conflictOwner = reader.optionalString("conflictOwner");
    return action;
}

QString operationText(ManagedTranslationOperation operation) {
    switch (operation) {
    case ManagedTranslationOperation::install:
        return QStringLiteral("install");
    case ManagedTranslationOperation::update:
        return QStringLiteral("update");
    case ManagedTranslationOperation::disable:
        return QStringLiteral("disable");
    case ManagedTranslationOperation::enable:
        return QStringLiteral("enable");
    case ManagedTranslationOperation::rollback:
        break;
    }
    // Rollback leaves the switch to end up here, so every path returns a text.
    return QStringLiteral("rollback");
}

// Fetches the records and leaves the planning to the overload below, which needs only plain lists
// and so can run without a registry store.
ManagedTranslationPlan ManagedTranslationPlan::make(const TranslationPackagePreflightResult& preflight,
                                                    const QString& deviceIdentity,
                                                    quint64 connectionGeneration, const MTPStorage& storage,
                                                    const QList<ManagedTranslationRemoteEntry>& remoteEntries,
                                                    const ManagedTranslationRegistryStore& registry) {
    return make(preflight, deviceIdentity, connectionGeneration, storage, remoteEntries, registry.records());
}

ManagedTranslationPlan ManagedTranslationPlan::make(const TranslationPackagePreflightResult& preflight,
                                                    const QString& deviceIdentity,
                                                    quint64 connectionGeneration, const MTPStorage& storage,
                                                    const QList<ManagedTranslationRemoteEntry>& remoteEntries,
                                                    const QList<ManagedTranslationRecord>& records) {
    // The first entry of a key stands for it; any later one makes the key ambiguous.
    QHash<QString, const ManagedTranslationRemoteEntry*> listed;
    QSet<QString> ambiguous;
    for (const ManagedTranslationRemoteEntry& entry : remoteEntries) {
        const QString key = pathKeyIgnoringCase(entry.path);
        // The hash keeps pointers into `remoteEntries`, which outlives it. With two entries of one
        // key, the first stays listed and the key is marked; a third changes nothing more.
        if (listed.contains(key))
            ambiguous.insert(key);
        else
            listed.insert(key, &entry);
    }

    const QHash<QString, OwnedPath> owners = ownersOnDevice(records, deviceIdentity);
    QList<ManagedTranslationAction> actions;
    QSet<QString> packageKeys;
    for (const TranslationPackageFile& file : preflight.files) {
        const QString key = pathKeyIgnoringCase(file.relativePath);
        // Remembered for the removal pass below, which must leave out whatever the package still
        // contains.
        packageKeys.insert(key);
        ManagedTranslationAction action;
        action.path = file.relativePath;
        action.bytes = file.bytes;
        // A key without an owner gives a default OwnedPath, so both pointers are null and `owner`
        // can be tested directly.
        const OwnedPath owned = owners.value(key);
        const ManagedTranslationRecord* owner = owned.record;
        const bool ownedHere = owner && owner->packageID == preflight.packageID;
        const ManagedTranslationRemoteEntry* entry = listed.value(key);
        // Tested before ownership, because with several entries for one key it is not known which
        // one the file would meet. The existing size and id stay unset for the same reason.
        if (ambiguous.contains(key)) {
            action.kind = Kind::conflict;
            action.conflictOwner = localized("ambiguous destination");
        } else if (!entry) {
            // A record of another package blocks the path even though the device does not list the
            // file. Installing B over a path recorded for A is a conflict; over one recorded for B
            // itself it is an add. conflictOwner is filled in both cases, so only `kind` tells
            // whether there is a conflict.
            action.kind = owner && !ownedHere ? Kind::conflict : Kind::add;
            if (owner)
                action.conflictOwner = owner->packageID;
        } else {
            // Filled in for every kind in this branch, as backupBytes() adds up these sizes later.
            action.existingBytes = entry->bytes;
            action.existingObjectID = entry->objectID;
            if (owner)
                action.conflictOwner = owner->packageID;
            // The file is on the device but in no record, so it is replaced and not treated as a
            // conflict.
            if (!owner) {
                action.kind = Kind::replace;
            } else if (!ownedHere) {
                action.kind = Kind::conflict;
            } else {
                // The package's own earlier copy: its recorded digest and the size the device
                // reports now decide; the recorded size is not consulted.
                action.kind = owned.file->sha256 == file.sha256 && entry->bytes == file.bytes
                                  ? Kind::unchanged
                                  : Kind::replace;
            }
        }
        actions.append(action);
    }

    // Both ids must match, since the same package can also be recorded for another device.
    const auto existing =
        std::find_if(records.begin(), records.end(), [&](const ManagedTranslationRecord& record) {
            return record.packageID == preflight.packageID && record.deviceIdentity == deviceIdentity;
        });
    // A package without a record on this device has nothing to remove.
    if (existing != records.end()) {
        for (const ManagedTranslationOwnedFile& file : existing->files) {
            // Compared by the same key as the actions above; comparing raw paths could plan a
            // removal for a file that the package is about to write under another spelling.
            if (packageKeys.contains(pathKeyIgnoringCase(file.relativePath)))
                continue;
            ManagedTranslationAction removal;
            removal.path = file.relativePath;
            removal.kind = Kind::remove;
            // The size comes from the record, as this loop does not look at the device's listing.
            // No object id is set for a removal.
            removal.existingBytes = file.bytes;
            actions.append(removal);
        }
    }

    ManagedTranslationPlan plan;
    // A new id and time for each call, so two plans made from the same input still differ.
    plan.id = QUuid::createUuid();
    plan.preparedAt = QDateTime::currentDateTimeUtc();
    plan.preflight = preflight;
    // Device, connection and storage are kept with the actions, because the actions hold only for
    // the place they were worked out for.
    plan.deviceIdentity = deviceIdentity;
    plan.connectionGeneration = connectionGeneration;
    plan.storageID = storage.id;
    plan.storageName = storage.displayName();
    plan.storageCapacity = storage.capacity;
    // The whole listing is kept, including entries that no package file touches.
    plan.remoteEntries = remoteEntries;
    plan.actions = std::move(actions);
    return plan;
}

// The keys must stay the same as those fromJson() reads.
Json ManagedTranslationPlan::toJson() const {
    Json object = Json::object();
    object["id"] = json::uuid(id);
    object["preparedAt"] = json::secondsSince1970(preparedAt);
    object["preflight"] = preflight.toJson();
    object["deviceIdentity"] = json::string(deviceIdentity);
    object["connectionGeneration"] = connectionGeneration;
    object["storageID"] = storageID;
    object["storageName"] = json::string(storageName);
    object["storageCapacity"] = storageCapacity;
    // Made as an array from the start, so an empty list is written as [] and passes the array
    // check in fromJson(); a null would be refused there.
    Json entries = Json::array();
    for (const ManagedTranslationRemoteEntry& entry : remoteEntries)
        entries.push_back(entry.toJson());
    object["remoteEntries"] = std::move(entries);
    Json actionArray = Json::array();
    for (const ManagedTranslationAction& action : actions)
        actionArray.push_back(action.toJson());
    object["actions"] = std::move(actionArray);
    return object;
}

ManagedTranslationPlan ManagedTranslationPlan::fromJson(const Json& value, const QString& codingPath) {
    const json::ObjectReader reader(value, codingPath);
    // Reads an array by handing each element to `read`; anything but an array is an error that
    // names the key.
    const auto listOf = [&](const char* key, auto read) {
        const Json& array = reader.required(key);
        if (!array.is_array())
            throw JSONDecodingError::typeMismatch(reader.pathOf(key), QStringLiteral("an array"));
        // The item type is taken from what `read` returns. decltype does not run the call, so
        // passing the whole array here has no effect.
        QList<decltype(read(array, QString()))> items;
        // The index becomes part of the path, so an error in the third action is reported under
        // "[2]". An element that throws ends the whole decode.
        for (std::size_t index = 0; index < array.size(); ++index)
            items.append(read(array[index], reader.pathOf(key) + QStringLiteral("[%1]").arg(index)));
        return items;
    };
    ManagedTranslationPlan plan;
    plan.id = reader.uuid("id");
    plan.preparedAt = reader.journalDateTime("preparedAt");
    plan.preflight =
        TranslationPackagePreflightResult::fromJson(reader.required("preflight"), reader.pathOf("preflight"));
    plan.deviceIdentity = reader.string("deviceIdentity");
    plan.connectionGeneration = reader.uint64("connectionGeneration");
    plan.storageID = reader.uint32("storageID");
    plan.storageName = reader.string("storageName");
    plan.storageCapacity = reader.uint64("storageCapacity");
    plan.remoteEntries = listOf("remoteEntries", ManagedTranslationRemoteEntry::fromJson);
    plan.actions = listOf("actions", ManagedTranslationAction::fromJson);
    return plan;
}

// Adds up the existing sizes whatever the kind, and an action without one counts as 0: a replace
// of 300, an add and a removal of 50 give 350.
quint64 ManagedTranslationPlan::backupBytes() const {
    quint64 total = 0;
    for (const ManagedTranslationAction& action : actions)
        total += action.existingBytes.value_or(0);
    return total;
}

// One conflict is enough; a plan without actions has none.
bool ManagedTranslationPlan::hasConflicts() const {
    return std::any_of(actions.begin(), actions.end(),
                       [](const ManagedTranslationAction& action) { return action.kind == Kind::conflict; });
}

QString ManagedTranslationManagementError::englishDescription() const {
    // Uses the template as it stands in the source, without looking up a translation.
    const QString text = QString::fromUtf8(englishTemplate(case_));
    return hasPath(case_) ? fillTemplate(text, {path_}) : text;
}

QString ManagedTranslationManagementError::errorDescription() const {
    // The template is translated first and the path put in afterwards, so the text that is looked
    // up never contains a path.
    if (hasPath(case_))
        return localizedFormat(englishTemplate(case_)).arg(path_);
    return localized(englishTemplate(case_));
}

namespace ManagedTranslationBackup {

// A configured storage root takes precedence over the default data folder. This only builds the
// path; createRoot() makes the folder.
QString root(const AppConfiguration& configuration) {
    const QString folder =
        configuration.storageRoot ? *configuration.storageRoot : StoreLocation::defaultDataFolder();
    return folder + QStringLiteral("/managed-translation-backups");
}

void createRoot(const QString& root) {
    // Mode 0700 gives access to the owner alone.
    fs::ensurePrivateDirectory(root, 0700);
}

} // namespace ManagedTranslationBackup

} // namespace kestrune
