#pragma once

#include "browser/thumbnail_cache.h"
#include "mtp/mtp_object.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <deque>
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
    // Device reads under way at once. Behind a stalled transfer every read holds a device worker
    // until the session ends; discovery, health checks and listings must always find one free.
    int maximumDeviceReads = 2;
};

// Small images of the photos a folder shows: one device read per handle, shared by everyone who
// asks meanwhile, decoded off the main thread to at most 512 pixels and kept in a bounded cache.
// A thumbnail of a session that has since been replaced is never cached. Only a few device reads
// run at once (maximumDeviceReads); the others wait their turn in request order.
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
    // Keeps an image made elsewhere (the preview's, from its local copy) under the handle.
    void storeImage(quint32 handle, LoadedAppImage image) { cache_.insert(handle, std::move(image)); }

    // A navigation started: every running read ends with nothing and caches nothing, and every
    // waiting one at once. A read already on the device keeps its turn until the device answers.
    void cancelAll();
    // Waiting reads of handles not in `shown` end with nothing (their tiles left the view) and
    // read nothing; reads already on the device go on and fill the cache.
    void retainOnly(const QSet<quint32>& shown);
    // The session was lost.
    void clearCache();

    qsizetype runningTasks() const { return tasks_.size(); }
    // Device reads under way, cancelled ones included until the device answers them.
    int deviceReads() const { return deviceReads_; }
    qsizetype waitingReads() const { return waiting_.size(); }
    const ThumbnailCache& cache() const { return cache_; }

private:
    struct Job;
    // A read that waits for its turn on the device.
    struct Waiting {
        quint32 handle = 0;
        std::shared_ptr<Job> job;
        // Starts the read; false, starting nothing, once it is no longer wanted (cancelled, or its
        // session replaced meanwhile).
        std::function<bool()> launch;
    };

    static QCoro::Task<std::optional<LoadedAppImage>> request(QPointer<ThumbnailLoader> self,
                                                              MTPObject object);
    static QCoro::Task<void> run(QPointer<ThumbnailLoader> self, std::shared_ptr<Job> job, MTPObject object,
                                 std::shared_ptr<DeviceSessionBoundary> session, SessionLease lease,
                                 PreviewReader reader);
    // Starts the read now when a turn is free, else queues it.
    void admit(Waiting waiting);
    // A device read returned: its turn goes to the next waiting read.
    void deviceReadEnded();
    void startWaiting();
    // Ends a read that never reached the device, with nothing.
    void drop(const Waiting& waiting);

    DeviceSessionController& sessions_;
    const bool isDemoMode_;
    PreviewReader readPreview_;
    ThumbnailCache cache_;
    QHash<quint32, std::shared_ptr<Job>> tasks_;
    const int maximumDeviceReads_;
    int deviceReads_ = 0;
    std::deque<Waiting> waiting_;
};

} // namespace kestrune
