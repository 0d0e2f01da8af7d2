#pragma once

#include "browser/thumbnail_cache.h"
#include "mtp/mtp_object.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>

namespace kestrune {

class DeviceSessionBoundary;
class DeviceSessionController;
struct SessionLease;

// One read of an object's preview bytes on a device worker; nothing when it has none.
using ThumbnailPreviewReader = std::function<std::optional<QByteArray>(
    const std::shared_ptr<DeviceSessionBoundary>& session, const MTPObject& object, std::stop_token token)>;

struct ThumbnailLoaderOptions {
    // Empty: MTPDeviceSession::previewData, for MTP device sessions only.
    ThumbnailPreviewReader readPreview;
    qsizetype cacheCountLimit = ThumbnailCache::defaultCountLimit;
    qint64 cacheCostLimit = ThumbnailCache::defaultCostLimit;
};

// Small images of the photos a folder shows: one device read per handle, shared by everyone who
// asks meanwhile, decoded off the main thread to at most 512 pixels and kept in a bounded cache.
// A thumbnail of a session that has since been replaced is never cached.
//
// Main thread; the device read runs on a device worker, the decoding on the shared pool.
class ThumbnailLoader : public QObject {
    Q_OBJECT

public:
    static constexpr int maximumPixelSize = 512;

    using PreviewReader = ThumbnailPreviewReader;
    using Options = ThumbnailLoaderOptions;

    ThumbnailLoader(DeviceSessionController& sessions, bool isDemoMode, Options options = {},
                    QObject* parent = nullptr);
    ~ThumbnailLoader() override;

    // The cached image, else one read of the device; nothing for demo mode, files that are no
    // image, no session, no preview, undecodable bytes and cancellation. Never throws.
    QCoro::Task<std::optional<LoadedAppImage>> thumbnailImage(MTPObject object);
    // Looks in the cache only (the preview reads it first).
    std::optional<LoadedAppImage> cachedImage(quint32 handle);

    // A navigation started: every running read ends with nothing and caches nothing.
    void cancelAll();
    // The session was lost.
    void clearCache();

    qsizetype runningTasks() const { return tasks_.size(); }
    const ThumbnailCache& cache() const { return cache_; }

private:
    struct Job;

    static QCoro::Task<std::optional<LoadedAppImage>> request(QPointer<ThumbnailLoader> self,
                                                              MTPObject object);
    static QCoro::Task<void> run(QPointer<ThumbnailLoader> self, std::shared_ptr<Job> job, MTPObject object,
                                 std::shared_ptr<DeviceSessionBoundary> session, SessionLease lease,
                                 PreviewReader reader);

    DeviceSessionController& sessions_;
    const bool isDemoMode_;
    PreviewReader readPreview_;
    ThumbnailCache cache_;
    QHash<quint32, std::shared_ptr<Job>> tasks_;
};

} // namespace kestrune
