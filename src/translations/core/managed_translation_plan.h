#pragma once

#include "base/app_configuration.h"
#include "base/errors.h"
#include "mtp/mtp_storage.h"
#include "translations/core/managed_translation_registry.h"
#include "translations/core/translation_package.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

// The preview of a package against a console, path by path, and the small vocabulary the
// translation engine shares: what stands at a device path, what a conditional write expects there,
// the lifecycle operations, their errors and the backup folder. Paths compare by path key
// (session/name_rules.h) and keep the spelling they arrived in.
namespace kestrune {

// One object the device listed at a path that was asked for.
struct ManagedTranslationRemoteEntry {
    QString path; // relative to the storage root, no leading "/"
    quint32 objectID = 0;
    quint32 parentID = 0;
    quint64 bytes = 0;
    bool isFolder = false;
    std::optional<QDateTime> modifiedAt;

    Json toJson() const;
    static ManagedTranslationRemoteEntry fromJson(const Json& value, const QString& codingPath);
    friend bool operator==(const ManagedTranslationRemoteEntry&,
                           const ManagedTranslationRemoteEntry&) = default;
};

enum class ManagedTranslationActionKind { add, replace, unchanged, conflict, remove };
QString actionKindText(ManagedTranslationActionKind kind);
std::optional<ManagedTranslationActionKind> actionKindFromText(const QString& text);

struct ManagedTranslationAction {
    QString path;
    quint64 bytes = 0; // the package file's size; 0 for remove
    ManagedTranslationActionKind kind = ManagedTranslationActionKind::add;
    std::optional<quint64> existingBytes;    // what stands there now (the recorded size for remove)
    std::optional<quint32> existingObjectID; // absent for remove
    // The owning record's package, or the localised "ambiguous destination".
    std::optional<QString> conflictOwner;

    Json toJson() const;
    static ManagedTranslationAction fromJson(const Json& value, const QString& codingPath);
    friend bool operator==(const ManagedTranslationAction&, const ManagedTranslationAction&) = default;
};

struct ManagedTranslationPlan {
    QUuid id;
    QDateTime preparedAt;
    TranslationPackagePreflightResult preflight;
    QString deviceIdentity;
    quint64 connectionGeneration = 0;
    quint32 storageID = 0;
    QString storageName;
    quint64 storageCapacity = 0;
    QList<ManagedTranslationRemoteEntry> remoteEntries; // as given, duplicates and order kept
    // One per package file in package order, then the removals.
    QList<ManagedTranslationAction> actions;

    // Pure: reads the records once and nothing else. A path the listing holds twice (by path key)
    // is a conflict whoever owns it; otherwise the owner on this device and the listing decide
    // between add, replace, unchanged and conflict. Files the package's earlier record owned and
    // the package no longer has become removals, whether or not the device still holds them.
    static ManagedTranslationPlan make(const TranslationPackagePreflightResult& preflight,
                                       const QString& deviceIdentity, quint64 connectionGeneration,
                                       const MTPStorage& storage,
                                       const QList<ManagedTranslationRemoteEntry>& remoteEntries,
                                       const QList<ManagedTranslationRecord>& records);
    static ManagedTranslationPlan make(const TranslationPackagePreflightResult& preflight,
                                       const QString& deviceIdentity, quint64 connectionGeneration,
                                       const MTPStorage& storage,
                                       const QList<ManagedTranslationRemoteEntry>& remoteEntries,
                                       const ManagedTranslationRegistryStore& registry);

    // What backups may take: every action's existingBytes, whatever its kind.
    quint64 backupBytes() const;
    bool hasConflicts() const;

    // Nothing stores a plan; the coding serves hand-overs and diagnostics. Keys are the field
    // names, dates in the journal's form (seconds since 1970), absent values left out. Write with
    // json::serialize.
    Json toJson() const;
    static ManagedTranslationPlan fromJson(const Json& value, const QString& codingPath);

    friend bool operator==(const ManagedTranslationPlan&, const ManagedTranslationPlan&) = default;
};

// What stands at one device path now.
struct ManagedTranslationRemoteSnapshot {
    QString path;
    quint64 bytes = 0;
    std::optional<quint32> objectID;
    std::optional<bool> isFolder;
    std::optional<QString> name;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> modifiedAt;

    friend bool operator==(const ManagedTranslationRemoteSnapshot&,
                           const ManagedTranslationRemoteSnapshot&) = default;
};

// What a conditional device write expects to find at its path.
class ManagedTranslationExpectedDestination {
public:
    static ManagedTranslationExpectedDestination present(ManagedTranslationRemoteSnapshot snapshot) {
        return ManagedTranslationExpectedDestination(std::move(snapshot));
    }
    static ManagedTranslationExpectedDestination absent() {
        return ManagedTranslationExpectedDestination({});
    }

    const std::optional<ManagedTranslationRemoteSnapshot>& snapshot() const { return snapshot_; }
    // absent: nothing stands there; present: exactly that snapshot, all seven fields, names by
    // exact text.
    bool matches(const std::optional<ManagedTranslationRemoteSnapshot>& current) const {
        return current == snapshot_;
    }

    friend bool operator==(const ManagedTranslationExpectedDestination&,
                           const ManagedTranslationExpectedDestination&) = default;

private:
    explicit ManagedTranslationExpectedDestination(std::optional<ManagedTranslationRemoteSnapshot> snapshot)
        : snapshot_(std::move(snapshot)) {}

    std::optional<ManagedTranslationRemoteSnapshot> snapshot_;
};

enum class ManagedTranslationOperation { install, update, disable, enable, rollback };
// The case name, as a registry record's "operation" holds it.
QString operationText(ManagedTranslationOperation operation);

class ManagedTranslationManagementError : public KestruneError {
public:
    enum class Case {
        foreignContent,     // with the device path
        missingBackup,      // with the device path
        changedDestination, // with the device path
        unconfirmedDevice,
        stalePlan,
        sourceChanged,
        conflicts,
        registryUnavailable,
        missingRecord,
        // The operation first put back what an interrupted one had left on the console, and the
        // preview no longer describes it.
        interruptedWritesSettled,
    };

    explicit ManagedTranslationManagementError(Case errorCase, QString path = {})
        : case_(errorCase)
        , path_(std::move(path)) {}

    Case errorCase() const { return case_; }
    const QString& path() const { return path_; }

    QString errorDomain() const override {
        return QStringLiteral("Kestrune.ManagedTranslationManagementError");
    }
    long errorCode() const override { return static_cast<long>(case_); }
    QString englishDescription() const override;
    QString errorDescription() const override;

    friend bool operator==(const ManagedTranslationManagementError& a,
                           const ManagedTranslationManagementError& b) {
        return a.case_ == b.case_ && a.path_ == b.path_;
    }

private:
    Case case_;
    QString path_;
};

// Where verified copies of replaced device files are kept: "managed-translation-backups" beside
// the registry, so demo, staging and test launches keep theirs under their own storage root and
// never in the user's data folder.
namespace ManagedTranslationBackup {

// Only the path; nothing is created.
QString root(const AppConfiguration& configuration);
// Creates the folder (and missing parents) 0700 and checks that it is a real folder of this user;
// throws FileSystemError.
void createRoot(const QString& root);

} // namespace ManagedTranslationBackup

} // namespace kestrune
