#pragma once

#include "base/app_configuration.h"
#include "base/errors.h"
#include "base/json_coding.h"
#include "base/private_json_store.h"
#include "base/private_json_writer.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// The registry of translation packages installed on consoles: which package owns which device
// files, what stood at each path before, and where an interrupted operation stands. It is the
// proof of ownership every later device change rests on, so a file that does not pass its checks
// is never overwritten.
namespace kestrune {

class ManagedTranslationRegistryEncoder;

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

// The registry file: a bare, indented JSON array with sorted keys, written whole by the store's
// writer thread (PrivateJsonWriter). The list is kept in memory while the file is what the store
// last read or wrote; a file changed by anyone else is read again before the next change. Main
// thread only.
//
// Two ways to change it: upsert and remove return once the file holds the change; stage and
// stageRemoval publish at once and hand the list to the writer, which writes the newest list of a
// burst once, and whenWritten says when a staged change is on disk. A flow that must have a record
// durable before the device holds what it records stages, then waits for that sequence.
//
// Persistence latch: once reading or writing failed, or the file broke the rules, every change
// answers false (or 0) without writing, for the rest of the process, so the file stays byte for
// byte as it was.
class ManagedTranslationRegistryStore : public QObject {
    Q_OBJECT

public:
    using WriteFile = std::function<void(const QString& path, const QByteArray& bytes)>;

    // Loads the file at once; a problem is kept as the persistence error, never thrown.
    explicit ManagedTranslationRegistryStore(StoreLocation location, QObject* parent = nullptr,
                                             WriteFile writeFile = {});
    ~ManagedTranslationRegistryStore() override;

    // "managed-translations.json" in the launch's storage root, else in the user's data folder.
    static StoreLocation location(const AppConfiguration& configuration);
    // The file's bytes for a list: indented, keys sorted, UUIDs upper case, no nulls.
    static QByteArray encode(const QList<ManagedTranslationRecord>& records);
    // Background writes are at least this far apart, so that the progress an operation stages
    // after every path shares writes; a change someone waits for (whenWritten) is written at once.
    static constexpr std::chrono::milliseconds writeInterval{250};

    // What the store needs to know of a device path: its key, and whether and under which title a
    // record may own it.
    struct PathShape {
        bool usable = false; // safe, at least four pieces, below atmosphere/contents
        QString title;       // the third piece
        QString key;
    };
    using PathJudgements = QHash<QString, PathShape>;
    // Judging paths is pure and runs on any thread: whoever is about to stage a record of many
    // paths the store has not seen judges them on a worker and hands the result to remember(), so
    // that the main thread only looks them up.
    static PathJudgements judge(const QStringList& paths);
    void remember(const PathJudgements& judgements);

    const QList<ManagedTranslationRecord>& records() const { return records_; }
    const QString& filePath() const;
    std::exception_ptr persistenceError() const;

    // The first record of the device owning the path (by path key); pending files do not count.
    std::optional<ManagedTranslationRecord> owner(const QString& path, const QString& deviceIdentity) const;
    std::optional<ManagedTranslationRecord> record(const QString& packageID,
                                                   const QString& deviceIdentity) const;

    // Checks the record and that no other record of its device owns one of its paths, replaces
    // the record of the same id in place (or appends it), writes and publishes. False when
    // anything stops it; nothing is published then.
    bool upsert(const ManagedTranslationRecord& record);
    // Writes the list without every record of the same id.
    bool remove(const ManagedTranslationRecord& record);

    // The same checks and change, published at once and written with the next write of the
    // writer; answers the write's sequence, 0 when refused (nothing changes then).
    quint64 stage(const ManagedTranslationRecord& record);
    quint64 stageRemoval(const ManagedTranslationRecord& record);
    // Calls `done` on the main thread once the write covering the sequence ended: true when the
    // file holds it. At once when that is known already.
    void whenWritten(quint64 sequence, std::function<void(bool)> done);
    // Blocks until every staged change is written or failed.
    void flush();

signals:
    void recordsChanged();

private:
    struct FileState;
    void load();
    // Reads the file again when someone else changed it, while no write of ours is pending.
    void reloadIfChangedElsewhere();
    PathShape shapeOf(const QString& path) const;
    bool isValid(const ManagedTranslationRecord& record) const;
    // The record checked as a change of the stored record of its id.
    bool isValidChangeOf(const ManagedTranslationRecord& record,
                         const ManagedTranslationRecord& stored) const;
    const QSet<QString>& ownedKeysOf(const ManagedTranslationRecord& record) const;
    // The list with the record in place, when the record passes and owns no other record's path.
    std::optional<QList<ManagedTranslationRecord>> withRecord(const ManagedTranslationRecord& record);
    quint64 submit(const QList<ManagedTranslationRecord>& records);
    void publish(QList<ManagedTranslationRecord> records);
    void publishSoon(QList<ManagedTranslationRecord> records);
    void rebuildOwners();

    std::unique_ptr<PrivateJsonStore> file_;
    std::shared_ptr<FileState> fileState_;
    std::shared_ptr<ManagedTranslationRegistryEncoder> encoder_;
    std::unique_ptr<PrivateJsonWriter> writer_;
    QList<ManagedTranslationRecord> records_;
    // Device identity and path key to the index of the owning record in records_.
    QHash<QPair<QString, QString>, qsizetype> owners_;
    // Paths already judged: their key and shape, computed once per process.
    mutable PathJudgements shapes_;
    // Path keys of a stored record's files, with the list they were made of.
    mutable QHash<QUuid, std::pair<QList<ManagedTranslationOwnedFile>, QSet<QString>>> ownedKeys_;
    // The owner index no longer fits the records about to be published.
    bool ownersStale_ = true;
    bool changePending_ = false;
};

} // namespace kestrune
