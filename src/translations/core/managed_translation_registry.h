#pragma once

#include "base/app_configuration.h"
#include "base/errors.h"
#include "base/json_coding.h"
#include "base/private_json_store.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// The registry of translation packages installed on consoles: which package owns which device
// files, what stood at each path before, and where an interrupted operation stands. It is the
// proof of ownership every later device change rests on, so a file that does not pass its checks
// is never overwritten.
namespace kestrune {

enum class ManagedTranslationStatus { preparing, enabled, disabled, partial, failed };
QString statusText(ManagedTranslationStatus status);

struct ManagedTranslationOwnedFile {
    // What stood at the path before the package wrote it.
    enum class BaselineState { unknown, reserved, absent, present };

    QString relativePath; // "atmosphere/contents/<title ID>/..." on the SD card
    QString sha256;       // of the package's content, lower-case hexadecimal
    quint64 bytes = 0;
    std::optional<QString> backupPath; // local copy of the earlier device file
    std::optional<quint64> previousBytes;
    std::optional<QString> previousSha256;
    BaselineState baselineState = BaselineState::unknown;

    Json toJson() const;
    // A missing "baselineState" reads as present with a previousSha256, else unknown.
    static ManagedTranslationOwnedFile fromJson(const Json& value, const QString& codingPath);
    friend bool operator==(const ManagedTranslationOwnedFile&, const ManagedTranslationOwnedFile&) = default;
};
QString baselineStateText(ManagedTranslationOwnedFile::BaselineState state);

// One package on one device.
struct ManagedTranslationRecord {
    QUuid id;
    QString packageID;
    QStringList titleIDs;
    std::optional<QString> version;
    QString deviceIdentity;
    quint32 storageID = 0;
    QString storageName;
    ManagedTranslationStatus status = ManagedTranslationStatus::preparing;
    std::optional<QUuid> operationID;
    std::optional<QString> operation; // "install", "update", "disable", "enable" or "rollback"
    QStringList completedPaths;
    std::optional<QList<ManagedTranslationOwnedFile>> pendingPreviousFiles;
    std::optional<QString> pendingPreviousVersion;
    std::optional<ManagedTranslationStatus> pendingPreviousStatus;
    QList<ManagedTranslationOwnedFile> files;
    QDateTime updatedAt; // written as seconds since 2001-01-01 UTC

    Json toJson() const;
    static ManagedTranslationRecord fromJson(const Json& value, const QString& codingPath);
    friend bool operator==(const ManagedTranslationRecord&, const ManagedTranslationRecord&) = default;
};

// The registry file decodes but breaks its rules; it is left as it is.
class ManagedTranslationRegistryError : public KestruneError {
public:
    QString errorDomain() const override {
        return QStringLiteral("Kestrune.ManagedTranslationRegistryError");
    }
    long errorCode() const override { return 0; }
    QString englishDescription() const override;
    friend bool operator==(const ManagedTranslationRegistryError&, const ManagedTranslationRegistryError&) {
        return true;
    }
};

namespace ManagedTranslationRegistryRules {

// One record: non-empty package and device, 16-hex-digit titles, owned paths of at least four
// pieces below atmosphere/contents/<one of its titles>, unique by path key within each list,
// baseline fields that fit the state, and completed paths that name owned files.
bool isValid(const ManagedTranslationRecord& record);
// Every record valid, and no two records of one device owning the same path.
bool areValid(const QList<ManagedTranslationRecord>& records);

} // namespace ManagedTranslationRegistryRules

// The registry file: a bare, indented JSON array with sorted keys, re-read before every change
// and written whole. Main thread only.
//
// Persistence latch: once reading or writing failed, or the file broke the rules, every upsert
// and remove answers false without writing, for the rest of the process, so the file stays byte
// for byte as it was.
class ManagedTranslationRegistryStore : public QObject {
    Q_OBJECT

public:
    using WriteFile = std::function<void(const QString& path, const QByteArray& bytes)>;

    // Loads the file at once; a problem is kept as the persistence error, never thrown.
    explicit ManagedTranslationRegistryStore(StoreLocation location, QObject* parent = nullptr,
                                             WriteFile writeFile = {});

    // "managed-translations.json" in the launch's storage root, else in the user's data folder.
    static StoreLocation location(const AppConfiguration& configuration);
    // The file's bytes for a list: indented, keys sorted, UUIDs upper case, no nulls.
    static QByteArray encode(const QList<ManagedTranslationRecord>& records);

    const QList<ManagedTranslationRecord>& records() const { return records_; }
    const QString& filePath() const;
    std::exception_ptr persistenceError() const;

    // The first record of the device owning the path (by path key); pending files do not count.
    std::optional<ManagedTranslationRecord> owner(const QString& path, const QString& deviceIdentity) const;
    std::optional<ManagedTranslationRecord> record(const QString& packageID,
                                                   const QString& deviceIdentity) const;

    // Re-reads the file, checks the record and that no other record of its device owns one of
    // its paths, replaces the record of the same id in place (or appends it), writes and
    // publishes. False when anything stops it; nothing is written then.
    bool upsert(const ManagedTranslationRecord& record);
    // Re-reads the file and writes it without every record of the same id.
    bool remove(const ManagedTranslationRecord& record);

signals:
    void recordsChanged();

private:
    void load();
    bool save(const QList<ManagedTranslationRecord>& records);
    void publish(QList<ManagedTranslationRecord> records);

    std::unique_ptr<PrivateJsonStore> file_;
    QList<ManagedTranslationRecord> records_;
};

} // namespace kestrune
