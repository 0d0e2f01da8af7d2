#include "browser/thumbnail_loader.h"

#include "base/errors.h"
#include "base/kestrune_log.h"
#include "base/log_line.h"
#include "browser/browser_presentation_rules.h"
#include "connection/async.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "mtp/mtp_protocol_error.h"
#include "session/mtp_device_session.h"
#include "ui/shared_image_read.h"

#include <QElapsedTimer>
#include <algorithm>
#include <coroutine>
#include <utility>
#include <vector>

namespace kestrune {

// One read of one handle and everyone who waits for it.
struct ThumbnailLoader::Job : SharedImageRead {};

ThumbnailLoader::ThumbnailLoader(DeviceSessionController& sessions, bool isDemoMode, Options options,
                                 QObject* parent)
    : QObject(parent)
    , sessions_(sessions)
    , isDemoMode_(isDemoMode)
    , readPreview_(std::move(options.readPreview))
    , cache_(options.cacheCountLimit, options.cacheCostLimit)
    , maximumDeviceReads_(std::max(1, options.maximumDeviceReads)) {}

ThumbnailLoader::~ThumbnailLoader() {
    cancelAll();
}

QCoro::Task<std::optional<LoadedAppImage>> ThumbnailLoader::thumbnailImage(MTPObject object) {
    return request(this, std::move(object));
}

std::optional<LoadedAppImage> ThumbnailLoader::cachedImage(quint32 handle) {
    return cache_.image(handle);
}

void ThumbnailLoader::cancelAll() {
    for (const std::shared_ptr<Job>& job : std::as_const(tasks_))
        job->stop.request_stop();
    tasks_.clear();
    // Taken out first: finishing resumes the waiters, which may ask again.
    const std::deque<Waiting> dropped = std::exchange(waiting_, {});
    for (const Waiting& waiting : dropped)
        drop(waiting);
}

void ThumbnailLoader::retainOnly(const QSet<quint32>& shown) {
    std::deque<Waiting> kept;
    std::vector<Waiting> dropped;
    for (Waiting& waiting : waiting_) {
        if (shown.contains(waiting.handle))
            kept.push_back(std::move(waiting));
        else
            dropped.push_back(std::move(waiting));
    }
    waiting_ = std::move(kept);
    for (const Waiting& waiting : dropped)
        drop(waiting);
}

void ThumbnailLoader::admit(Waiting waiting) {
    waiting_.push_back(std::move(waiting));
    startWaiting();
}

void ThumbnailLoader::deviceReadEnded() {
    --deviceReads_;
    startWaiting();
}

void ThumbnailLoader::startWaiting() {
    while (deviceReads_ < maximumDeviceReads_ && !waiting_.empty()) {
        Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        ++deviceReads_;
        if (!next.launch()) {
            --deviceReads_;
            drop(next);
        }
    }
}

void ThumbnailLoader::drop(const Waiting& waiting) {
    waiting.job->stop.request_stop();
    // Only this job's own entry: a newer read of the handle stays.
    const auto entry = tasks_.constFind(waiting.handle);
    if (entry != tasks_.constEnd() && *entry == waiting.job)
        tasks_.erase(entry);
    waiting.job->finish(std::nullopt);
}

void ThumbnailLoader::clearCache() {
    cache_.clear();
}

QCoro::Task<std::optional<LoadedAppImage>> ThumbnailLoader::request(QPointer<ThumbnailLoader> self,
                                                                    MTPObject object) {
    if (!self)
        co_return std::nullopt;
    if (std::optional<LoadedAppImage> cached = self->cache_.image(object.id))
        co_return cached;
    if (self->isDemoMode_ || !BrowserFilePresentation::hasThumbnailKind(object.name))
        co_return std::nullopt;
    const std::optional<SessionLease> lease = self->sessions_.capturedLease();
    if (!lease)
        co_return std::nullopt;
    std::shared_ptr<DeviceSessionBoundary> session = self->sessions_.session(*lease);
    if (!session)
        co_return std::nullopt;
    PreviewReader reader = self->readPreview_;
    if (!reader) {
        std::shared_ptr<MTPDeviceSession> mtpSession = self->sessions_.mtpSession(*lease);
        if (!mtpSession)
            co_return std::nullopt;
        reader = [mtpSession](const std::shared_ptr<DeviceSessionBoundary>&, const MTPObject& object,
                              std::stop_token token) { return mtpSession->previewData(object, token); };
    }

    std::shared_ptr<Job> job = self->tasks_.value(object.id);
    if (!job) {
        job = std::make_shared<Job>();
        self->tasks_.insert(object.id, job);
        // Runs on by itself once admitted; the job holds what it gives.
        self->admit({object.id, job, [self, job, object, session, lease = *lease, reader] {
                         if (!self || job->stop.stop_requested() || !self->sessions_.isCurrent(lease))
                             return false;
                         auto detached = run(self, job, object, session, lease, reader);
                         Q_UNUSED(detached);
                         return true;
                     }});
    }
    co_return co_await *job;
}

QCoro::Task<void> ThumbnailLoader::run(QPointer<ThumbnailLoader> self, std::shared_ptr<Job> job,
                                       MTPObject object, std::shared_ptr<DeviceSessionBoundary> session,
                                       SessionLease lease, PreviewReader reader) {
    QElapsedTimer elapsed;
    elapsed.start();
    KestruneLog::info(LogLine(QStringLiteral("thumbnail.start"))
                          .field("file", object.name)
                          .field("bytes", object.size)
                          .field("object", object.id));
    const std::stop_token token = job->stop.get_token();
    std::optional<LoadedAppImage> result;
    bool readFailed = false;
    // The turn on the device ends when the device answered, before decoding.
    bool holdsTurn = true;
    const auto endTurn = [&self, &holdsTurn] {
        if (holdsTurn && self)
            self->deviceReadEnded();
        holdsTurn = false;
    };
    try {
        auto read = runOnDevice([reader, session, object, token] { return reader(session, object, token); });
        const std::optional<QByteArray> data = co_await std::move(read);
        endTurn();
        if (data && !token.stop_requested()) {
            auto decode =
                runOnWorker([bytes = *data] { return LoadedAppImage::thumbnail(bytes, maximumPixelSize); });
            std::optional<LoadedAppImage> image = co_await std::move(decode);
            // A thumbnail of a replaced session must not land in the cache.
            if (image && !token.stop_requested() && self && self->sessions_.isCurrent(lease)) {
                self->cache_.insert(object.id, *image);
                KestruneLog::info(LogLine(QStringLiteral("thumbnail.ready"))
                                      .field("file", object.name)
                                      .field("bytes", data->size())
                                      .seconds("duration", double(elapsed.elapsed()) / 1000.0));
                result = std::move(image);
            }
        }
    } catch (const std::exception& error) {
        endTurn();
        if (!isCancellation(std::current_exception())) {
            KestruneLog::error(error, LogLine(QStringLiteral("thumbnail.failed"))
                                          .field("file", object.name)
                                          .field("bytes", object.size)
                                          .seconds("duration", double(elapsed.elapsed()) / 1000.0));
            readFailed = true;
        }
    } catch (...) {
        endTurn();
        readFailed = true;
    }

    if (readFailed && self) {
        bool isOpen = true;
        try {
            auto check = runOnDevice([session] { return session->isOpen(); });
            isOpen = co_await std::move(check);
        } catch (...) {
            isOpen = false;
        }
        if (!isOpen && self && self->sessions_.isCurrent(lease))
            self->sessions_.disconnect(true);
    }

    // Only this job's own entry: a newer read of the handle, started after a cancellation, stays.
    if (self && self->sessions_.isCurrent(lease)) {
        const auto entry = self->tasks_.constFind(object.id);
        if (entry != self->tasks_.constEnd() && *entry == job)
            self->tasks_.remove(object.id);
    }
    job->finish(std::move(result));
}

} // namespace kestrune
