#include "search/device_search_catalog_store.h"

#include <QFile>
#include <QThreadPool>

namespace kestrune {

StoreLocation DeviceSearchCatalogStore::location(const AppConfiguration& configuration) {
    return StoreLocation::forLaunch(configuration, QStringLiteral("search-catalog.json"),
                                    QStringLiteral("search-catalog-v1.json"));
}

DeviceSearchCatalogStore::DeviceSearchCatalogStore(StoreLocation location, Options options)
    : file_(std::move(location), PrivateJsonStore::Options{QStringLiteral("search.catalog"),
                                                           PrivateJsonStore::UnreadableFile::replace, false,
                                                           std::move(options.writeFile)})
    , runInBackground_(std::move(options.runInBackground))
    , beforeRead_(std::move(options.beforeRead))
    , whileReadingFile_(std::move(options.whileReadingFile))
    , guarded_(std::make_shared<Guarded>()) {
    guarded_->filePath = file_.filePath();
    if (!runInBackground_)
        runInBackground_ = [](std::function<void()> work) {
            QThreadPool::globalInstance()->start(std::move(work));
        };
}

quint64 DeviceSearchCatalogStore::advanceRevision() {
    std::lock_guard lock(guarded_->stateLock);
    return ++guarded_->revision;
}

quint64 DeviceSearchCatalogStore::revision() const {
    std::lock_guard lock(guarded_->stateLock);
    return guarded_->revision;
}

bool DeviceSearchCatalogStore::isCurrent(quint64 revision) const {
    std::lock_guard lock(guarded_->stateLock);
    return guarded_->revision == revision;
}

void DeviceSearchCatalogStore::Guarded::removePendingFile() {
    {
        std::lock_guard lock(stateLock);
        if (!removalPending)
            return;
        removalPending = false;
    }
    QFile::remove(filePath); // a missing file, or one that will not go, is left as it is
}

void DeviceSearchCatalogStore::Guarded::keep(std::shared_ptr<const DeviceSearchCatalog> catalog) {
    std::shared_ptr<const DeviceSearchCatalog> replaced;
    {
        std::lock_guard lock(stateLock);
        // A clear() since: the file is about to go, and so does what was kept of it. A newer search
        // alone changes nothing in the file, which this catalogue still mirrors.
        if (removalPending)
            catalog.reset();
        replaced = std::exchange(kept, std::move(catalog));
    }
    // `replaced` may be the last holder of a large catalogue: freed here, outside the lock.
}

std::optional<DeviceSearchCatalog> DeviceSearchCatalogStore::read(quint64 revision) {
    if (beforeRead_)
        beforeRead_();
    {
        std::lock_guard lock(guarded_->stateLock);
        if (guarded_->revision != revision)
            return std::nullopt;
        if (guarded_->kept)
            return *guarded_->kept;
    }
    std::lock_guard fileLock(guarded_->fileLock);
    guarded_->removePendingFile();
    {
        std::lock_guard lock(guarded_->stateLock);
        if (guarded_->revision != revision)
            return std::nullopt;
        // Another reader or a save filled it while this one waited for the file.
        if (guarded_->kept)
            return *guarded_->kept;
    }
    if (whileReadingFile_)
        whileReadingFile_();
    std::optional<DeviceSearchCatalog> catalog;
    file_.load([&catalog](const QByteArray& bytes) { catalog = DeviceSearchCatalog::decode(bytes); });
    if (catalog)
        guarded_->keep(std::make_shared<const DeviceSearchCatalog>(*catalog));
    return catalog;
}

void DeviceSearchCatalogStore::save(const DeviceSearchCatalog& catalog, quint64 revision) {
    if (!isCurrent(revision)) {
        std::lock_guard fileLock(guarded_->fileLock);
        guarded_->removePendingFile();
        return;
    }
    // Encoded before the file is locked: a save never holds up a read for longer than its write.
    const QByteArray bytes = catalog.encoded();
    std::lock_guard fileLock(guarded_->fileLock);
    guarded_->removePendingFile();
    if (!isCurrent(revision))
        return;
    if (file_.persist(bytes))
        guarded_->keep(std::make_shared<const DeviceSearchCatalog>(catalog));
    else
        guarded_->keep(nullptr); // whatever the file holds now is unknown
}

void DeviceSearchCatalogStore::clear() {
    std::shared_ptr<const DeviceSearchCatalog> forgotten;
    {
        std::lock_guard lock(guarded_->stateLock);
        ++guarded_->revision;
        guarded_->removalPending = true;
        forgotten = std::move(guarded_->kept);
        guarded_->kept.reset();
    }
    // The kept catalogue goes with the removal, off the caller's thread.
    runInBackground_([guarded = guarded_, forgotten = std::move(forgotten)] {
        std::lock_guard fileLock(guarded->fileLock);
        guarded->removePendingFile();
    });
}

} // namespace kestrune
