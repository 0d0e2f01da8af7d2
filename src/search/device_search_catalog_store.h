#pragma once

#include "base/app_configuration.h"
#include "base/private_json_store.h"
#include "search/device_search_catalog.h"

#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrune {

// Owns the catalogue file and the revision that says which search may read or write it. A search
// takes a new revision when it starts; a newer search, its cancellation or clear() raise it again,
// and from then on that search reads no catalogue and its save writes nothing.
//
// The catalogue last written or read is kept in memory, so a repeated search costs a pass over its
// entries instead of a read and a decode of the whole file; the file is read only when nothing is
// kept (after a launch or a clear()).
//
// The file is private from the start (0600 in a 0700 folder at the default location). Reads and
// saves are blocking and belong on a worker. Two locks: one for the revision and the kept
// catalogue, only ever held for a comparison or a pointer swap (the main thread takes it), and one
// for the file, held during file work, which the main thread never takes. A read or save checks
// the revision under the first while it holds the second, so a check and the file work after it
// still count as one step against every other read or save.
class DeviceSearchCatalogStore {
public:
    struct Options {
        // Runs the removal clear() asks for; empty: a worker of the shared pool.
        std::function<void(std::function<void()>)> runInBackground;
        // Called on the reading thread as every read begins; tests hold or disturb a read there.
        std::function<void()> beforeRead;
        // Called on the reading thread with the file lock held, just before the file is read; tests
        // and benchmarks hold a read of the file there.
        std::function<void()> whileReadingFile;
        // For tests: replaces the atomic write of the file.
        std::function<void(const QString& path, const QByteArray& bytes)> writeFile;
    };

    // "search-catalog.json" in the launch's storage root, else "search-catalog-v1.json" in the
    // user's data folder.
    static StoreLocation location(const AppConfiguration& configuration);

    explicit DeviceSearchCatalogStore(StoreLocation location, Options options = {});
    DeviceSearchCatalogStore(const DeviceSearchCatalogStore&) = delete;
    DeviceSearchCatalogStore& operator=(const DeviceSearchCatalogStore&) = delete;

    const QString& filePath() const { return file_.filePath(); }

    // Raises the revision and answers the new value. Never waits for file work.
    quint64 advanceRevision();
    quint64 revision() const;
    bool isCurrent(quint64 revision) const;

    // The stored catalogue while the revision is still the caller's; nothing for a missing,
    // unreadable or undecodable file, which is neither reported nor removed.
    std::optional<DeviceSearchCatalog> read(quint64 revision);
    // Writes the catalogue while the revision is still the caller's; a failure is logged as
    // "search.catalog.persist.failed" and goes no further.
    void save(const DeviceSearchCatalog& catalog, quint64 revision);
    // Raises the revision and forgets the kept catalogue at once; the file is removed in the
    // background, and a read or save that comes first removes it before its own work. Never waits
    // for file work.
    void clear();

private:
    // Shared with a removal still waiting for its worker, which may outlive the store.
    struct Guarded {
        // The revision, the kept catalogue and whether a removal is pending.
        mutable std::mutex stateLock;
        quint64 revision = 0;
        bool removalPending = false;
        std::shared_ptr<const DeviceSearchCatalog> kept;
        // The file; taken before stateLock whenever both are held.
        std::mutex fileLock;
        QString filePath;
        // With fileLock held.
        void removePendingFile();
        // With fileLock held: keeps the catalogue as what the file now holds, unless a clear() came
        // meanwhile.
        void keep(std::shared_ptr<const DeviceSearchCatalog> catalog);
    };

    PrivateJsonStore file_;
    std::function<void(std::function<void()>)> runInBackground_;
    const std::function<void()> beforeRead_;
    const std::function<void()> whileReadingFile_;
    const std::shared_ptr<Guarded> guarded_;
};

} // namespace kestrune
