#pragma once

#include "base/local_file_fingerprint.h"
#include "mtp/mtp_object.h"
#include "mtp/mtp_sentinels.h"

#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kestrune {

class UploadOwnWrites;

// The two roads of an upload: the ordinary safe upload (temporary names, replacement snapshot,
// verification) and the direct send of one package into DBI's install storage.
enum class UploadMode : quint8 {
    safeUpload = 0,
    dbiPackageInstall = 1,
};

// What the destination of an upload looked like when the upload was reviewed. Kept in memory only.
struct UploadReplacementSnapshot {
    // What stood at one relative path: an object, or nothing.
    class Expected {
    public:
        // Absent, so that the entry map can be filled by key.
        Expected() = default;
        static Expected object(MTPObject object) { return Expected(std::move(object)); }
        // Made as it is, not moved from an empty optional: GCC 12 cannot follow such a move's
        // test of the empty optional once the sanitizers are in, and warns of its unset object.
        static Expected absent() { return Expected(); }

        bool isAbsent() const { return !object_.has_value(); }
        // The object that stood there; no value when the path was empty.
        const std::optional<MTPObject>& existingObject() const { return object_; }

        // Strict: every field of the object counts.
        friend bool operator==(const Expected&, const Expected&) = default;

    private:
        explicit Expected(MTPObject object)
            : object_(std::move(object)) {}
        std::optional<MTPObject> object_;
    };

    // Keyed by relative path: "" for the source item itself, names joined by "/" below it.
    QMap<QString, Expected> entries;
    // An existing item that is not a folder would be replaced.
    bool requiresConfirmation = false;

    // Whether the object found at a path now (none when nothing is there) still agrees with what
    // was recorded: a path never recorded never matches. Handle, storage, parent, kind, name
    // ignoring case, size and dates count; protection and the exact format do not.
    bool matches(const QString& path, const std::optional<MTPObject>& object) const;

    friend bool operator==(const UploadReplacementSnapshot&, const UploadReplacementSnapshot&) = default;
};

// Fingerprints of a local source tree keyed by relative path ("" is the source itself).
using UploadSourceTree = LocalFileFingerprintTree;

// One upload as a transfer holds it; copied whole into the work that runs it.
struct UploadRequest {
    // The local file or folder.
    QString localPath;
    quint32 storageID = 0;
    // The device folder (mtp::rootParent: the storage root).
    quint32 parentID = mtp::rootParent;
    UploadMode mode = UploadMode::safeUpload;
    // The source as it was reviewed; the upload refuses a source that changed since.
    std::optional<LocalFileFingerprint> expectedSource;
    // The destination as it was reviewed; taken afresh when absent.
    std::optional<UploadReplacementSnapshot> replacementSnapshot;
    // Every item of a source folder as it was reviewed; taken afresh when absent.
    std::optional<UploadSourceTree> expectedSourceTree;
    // Asked again at the moments of writing; throws when the write is no longer permitted. An
    // empty function always permits.
    std::function<void()> authorization;
    // A stop while a file's data is sent keeps the session: the transport ends the transaction at
    // the device (over USB the class Cancel Request), and the object the device made for it is
    // deleted as after any failed send. Otherwise, or where the transport cannot, the stop comes
    // between chunks and closes the session. For sends the user may stop at any time, whose stop
    // must not cost the connection.
    bool keepSessionOnStop = false;
    // Where the run this upload belongs to records what its uploads write, so that its later items,
    // reviewed before this one ran, are not refused for this one's writes; none: nothing recorded.
    std::shared_ptr<UploadOwnWrites> ownWrites = nullptr;
};

// A replaced file whose backup could not be deleted after the new file was committed: it stays
// on the device under the backup name, and the user has to hear of it.
struct BackupCleanupFailure {
    quint32 objectID = 0;
    quint32 storageID = 0;
    quint32 parentID = 0;
    QString originalName;
    QString backupName;
    friend bool operator==(const BackupCleanupFailure&, const BackupCleanupFailure&) = default;
};

// What a finished upload has to tell besides success.
struct UploadResult {
    // Oldest first; the transfer engine shows them as warnings.
    QList<BackupCleanupFailure> backupCleanupFailures;
};

} // namespace kestrune
