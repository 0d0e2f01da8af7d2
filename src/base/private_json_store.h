#pragma once

#include "base/app_configuration.h"

#include <QByteArray>
#include <QString>
#include <exception>
#include <functional>
#include <mutex>

namespace kestrune {

// Where a store keeps its one file. The launch configuration decides: a file directly in the
// storage root when the launch has one, else the store's default file in the user's data folder
// ("~/.local/share/Kestrune"), a folder the store keeps private (0700). No store reads the
// environment itself, so demo and test launches never touch the user's files.
struct StoreLocation {
    QString filePath;
    bool managesFolderPermissions = false;

    StoreLocation() = default;
    // A file chosen by the caller; its folder keeps the mode it has.
    StoreLocation(QString chosenFilePath) // NOLINT: a chosen path is a location
        : filePath(std::move(chosenFilePath)) {}

    static StoreLocation forLaunch(const AppConfiguration& configuration, const QString& nameUnderStorageRoot,
                                   const QString& defaultFileName);
    // The user's data folder, "Kestrune" in the generic data location (the temporary folder when
    // the system names none).
    static QString defaultDataFolder();
};

// The one rule by which every store whose file is written atomically (fs::writeFileAtomically)
// cleans up when it starts: the temporaries of its writes that a killed process left beside the
// file go, never one that a running process is still writing (fs::removeAbandonedTemporariesBeside).
// Logged as "<logName>.leftovers.removed" with their count. Never throws. PrivateJsonStore applies it
// itself; a store that writes its file another way calls it.
void removeAbandonedStoreTemporaries(const QString& filePath, const QString& logName);

// One private JSON file under a store: load, and atomic writes (a 0600 temporary file beside the
// target, synced, renamed over it, then the folder synced). The folder is created 0700 where
// missing. Links above it are resolved once, when the store is made, so a data folder that was
// moved and linked back works for writing as it does for reading; the file itself is never
// followed through a link. Main thread only, like the stores that use it, except that persist()
// may run on one writer thread at a time (PrivateJsonWriter) while the main thread reads the state.
class PrivateJsonStore {
public:
    // What an unreadable file means. protect: the store becomes degraded, refuses every change and
    // never overwrites the file, whose bytes the user may still need. replace: the store starts
    // empty and the next write replaces the file.
    enum class UnreadableFile { protect, replace };

    struct Options {
        // Names the log contexts "<logName>.load.failed", ".persist.failed", ".permissions.failed".
        QString logName;
        UnreadableFile unreadableFile = UnreadableFile::protect;
        // Whether a failed permission fix of an existing file is logged (else ignored).
        bool logsPermissionFailures = false;
        // Writes the whole file atomically or throws; tests inject failures here.
        std::function<void(const QString& path, const QByteArray& bytes)> writeFile;
        // Whether the store sweeps its abandoned temporaries when it is made (see
        // removeAbandonedStoreTemporaries). Only a file whose folder is swept otherwise opts out.
        bool removesAbandonedTemporaries = true;
        // Whether a file the replace rule gives up is logged, as "<logName>.load.failed".
        bool logsReplacedFile = false;
        // Whether a missing folder is made before a write. Off for a file kept in a folder that
        // another part made and holds: a folder moved away meanwhile fails the write instead of
        // being made again, empty, at its old place.
        bool createsFolder = true;
        // Whether the folder's path is resolved (links above it followed) when the store is made.
        // Off for a file in a folder whose path was resolved already: making the store looks at
        // nothing on the disk.
        bool resolvesFolder = true;
    };

    // A larger file is refused unread (fs::openOwnFile), as an unreadable one would be, so that a
    // huge file in the data folder costs nothing at start. Real stores stay far below: the largest, a device
    // search catalogue, takes some 200 bytes an object, so over a million objects fit; the journal, the
    // history and the rest are a few megabytes at most.
    static constexpr qint64 maximumFileSize = qint64(256) << 20;

    // Sweeps the file's abandoned temporaries (unless the options opt out); reads nothing yet.
    PrivateJsonStore(StoreLocation location, Options options);

    // The file as the store was given it (absolute).
    const QString& filePath() const { return filePath_; }
    bool managesFolderPermissions() const { return managesFolderPermissions_; }

    // Reads an existing file, hands the bytes to decode and, once they decoded, makes the file
    // private (0600); its folder is made 0700 when managed. No file: nothing happens. A file past
    // maximumFileSize, or a failure to read or decode, follows the unreadable-file rule and keeps
    // its mode; the first protected failure is logged as "<logName>.load.failed".
    void load(const std::function<void(const QByteArray&)>& decode);
    // Writes the bytes atomically. A degraded store writes nothing and answers false. A failure is
    // logged as "<logName>.persist.failed" and answers false; under the protect rule it also makes
    // the store degraded for the rest of the process.
    bool persist(const QByteArray& bytes);

    bool isDegraded() const { return persistenceError() != nullptr; }
    // The last protected load or write failure; null while healthy.
    std::exception_ptr persistenceError() const;
    // Its description for the user; empty while healthy.
    QString persistenceErrorDescription() const;
    // The failure that refused the file when it was loaded under the protect rule (too large, not a
    // regular file, unreadable, not decodable); null when the file was read or absent, and when
    // only a write failed.
    std::exception_ptr loadFailure() const;

private:
    void ensureFolder() const;

    QString filePath_;
    // The folder with the links above it resolved, and the file in it.
    QString folder_;
    QString resolvedFilePath_;
    bool managesFolderPermissions_ = false;
    Options options_;
    mutable std::mutex errorMutex_;
    std::exception_ptr persistenceError_;
    std::exception_ptr loadFailure_;
};

} // namespace kestrune
