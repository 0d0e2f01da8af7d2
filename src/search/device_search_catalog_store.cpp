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
    , guarded_(std::make_shared<Guarded>()) {
    guarded_->filePath = file_.filePath();
    if (!runInBackground_)
        runInBackground_ = [](std::function<void()> work) {
            QThreadPool::globalInstance()->start(std::move(work));
        };
}

quint64 DeviceSearchCatalogStore::advanceRevision() {
    std::lock_guard lock(guarded_->lock);
    return ++guarded_->revision;
}

quint64 DeviceSearchCatalogStore::revision() const {
    std::lock_guard lock(guarded_->lock);
    return guarded_->revision;
}

bool DeviceSearchCatalogStore::isCurrent(quint64 revision) const {
    std::lock_guard lock(guarded_->lock);
    return guarded_->revision == revision;
}

void DeviceSearchCatalogStore::Guarded::removePendingFile() {
    if (!removalPending)
        return;
    removalPending = false;
    QFile::remove(filePath); // a missing file, or one that will not go, is left as it is
}

std::optional<DeviceSearchCatalog> DeviceSearchCatalogStore::read(quint64 revision) {
    if (beforeRead_)
        beforeRead_();
    std::lock_guard lock(guarded_->lock);
    guarded_->removePendingFile();
    if (guarded_->revision != revision)
        return std::nullopt;
    std::optional<DeviceSearchCatalog> catalog;
    file_.load([&catalog](const QByteArray& bytes) { catalog = DeviceSearchCatalog::decode(bytes); });
    return catalog;
}

void DeviceSearchCatalogStore::save(const DeviceSearchCatalog& catalog, quint64 revision) {
    std::lock_guard lock(guarded_->lock);
    guarded_->removePendingFile();
    if (guarded_->revision != revision)
        return;
    file_.persist(catalog.encoded());
}

void DeviceSearchCatalogStore::clear() {
    {
        std::lock_guard lock(guarded_->lock);
        ++guarded_->revision;
        guarded_->removalPending = true;
    }
    runInBackground_([guarded = guarded_] {
        std::lock_guard lock(guarded->lock);
        guarded->removePendingFile();
    });
}

} // namespace kestrune
