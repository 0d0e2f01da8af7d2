#include "base/errors.h"
#include "connection/app_model.h"
#include "connection/async.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "library/game_library.h"
#include "library/game_title_id.h"
#include "session/mtp_device_session.h"
#include "ui/shared_image_read.h"

#include <coroutine>
#include <vector>

namespace kestrune {

// The one read and decode of a title's icon, and everyone waiting for it: how many of them still
// want it, and whether they all gave it up.
struct GameLibrary::IconJob : SharedImageRead {
    int interested = 0;
    bool abandoned = false;
};

QCoro::Task<std::optional<QImage>> GameLibrary::gameLibraryIconImage(std::optional<GameLibraryEntry> entry,
                                                                     std::stop_token interest) {
    return iconRequest(this, std::move(entry), std::move(interest));
}

void GameLibrary::cancelIconTasks() {
    for (const std::shared_ptr<IconJob>& job : std::as_const(iconTasks_))
        job->stop.request_stop();
}

QCoro::Task<std::optional<QImage>> GameLibrary::iconRequest(QPointer<GameLibrary> self,
                                                            std::optional<GameLibraryEntry> entry,
                                                            std::stop_token interest) {
    if (!self || !entry || interest.stop_requested())
        co_return std::nullopt;
    const QString key = GameTitleID::key(entry->titleId);
    const quint64 generation = self->iconGeneration_;
    if (std::optional<LoadedAppImage> cached = self->iconCache_.image(key))
        co_return cached->image;
    if (self->model_.isDemoMode())
        co_return std::nullopt;
    const std::optional<SessionLease> lease = self->sessionController_.capturedLease();
    std::shared_ptr<MTPDeviceSession> session = lease ? self->sessionController_.mtpSession(*lease) : nullptr;
    if (!session)
        co_return std::nullopt;
    const auto icon = self->iconObjects_.constFind(key);
    if (icon == self->iconObjects_.constEnd())
        co_return std::nullopt;

    // Looking up, making and storing the job happen without a suspension between them, so two
    // requests of one title never start two reads.
    // A read every asker gave up is not joined: it ends with nothing.
    std::shared_ptr<IconJob> job = self->iconTasks_.value(key);
    if (!job || job->abandoned) {
        job = std::make_shared<IconJob>();
        self->iconTasks_.insert(key, job);
        auto detached = iconTask(self, job, *lease, std::move(session), generation, key, *icon);
        Q_UNUSED(detached);
    }
    ++job->interested;
    // Runs on the main thread, where the asker lets go; a read that already ended is left alone.
    const std::stop_callback losingInterest(interest, [job] {
        if (--job->interested == 0 && !job->done) {
            job->abandoned = true;
            job->stop.request_stop();
        }
    });
    const std::optional<LoadedAppImage> result = co_await *job;
    if (!self || self->iconGeneration_ != generation || !result)
        co_return std::nullopt;
    co_return result->image;
}

QCoro::Task<std::optional<LoadedAppImage>>
GameLibrary::iconTask(QPointer<GameLibrary> self, std::shared_ptr<IconJob> job, SessionLease lease,
                      std::shared_ptr<MTPDeviceSession> session, quint64 generation, QString key,
                      MTPObject icon) {
    const std::stop_token token = job->stop.get_token();
    std::optional<LoadedAppImage> result;
    try {
        // Dropped while it waited for its turn: the device never sees it.
        auto read = runOnDevice([session, icon, token] {
            checkCancellation(token);
            return session->inlineData(icon, maximumIconSize, token);
        });
        const std::optional<QByteArray> bytes = co_await std::move(read);
        if (bytes) {
            auto decode =
                runOnWorker([bytes = *bytes] { return LoadedAppImage::thumbnail(bytes, iconPixelSize); });
            result = co_await std::move(decode);
        }
    } catch (const std::exception&) {
        // Failures are silent and not remembered: the next request reads again.
        result.reset();
    }
    const bool current = self && self->sessionController_.isCurrent(lease) &&
                         self->sessionController_.mtpSession(lease) == session &&
                         self->iconGeneration_ == generation;
    if (!current) {
        // The publish or clear that changed the generation already emptied the table.
        result.reset();
    } else {
        if (result)
            self->iconCache_.insert(key, *result);
        // A newer read of the title may have taken this one's place after it was given up.
        if (self->iconTasks_.value(key) == job)
            self->iconTasks_.remove(key);
    }
    job->finish(result);
    co_return result;
}

} // namespace kestrune
