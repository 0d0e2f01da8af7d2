/*
 * Runs the start, stop, sleep and wake actions it is given, guarded by two flags so that starts
 * and stops cannot overlap. A sleep notification sets off two coroutines, the sleep action and a
 * time limit, and whichever ends first lets the inhibitor go through endSleepDelay(). The
 * coroutines are static and hold the object through a QPointer, because it may be destroyed while
 * they wait.
 */
#include "app/app_runtime.h"

#include "app/system_sleep.h"
#include "connection/device_connectors.h"

#include <qcoro/qcorosignal.h>

namespace kestrune {

AppRuntime::AppRuntime(Actions actions, std::unique_ptr<SystemSleep> sleep, Pause pause, QObject* parent)
    : QObject(parent)
    , actions_(std::move(actions))
    , sleep_(std::move(sleep))
    , pause_(pause ? std::move(pause) : timerPause()) {}

AppRuntime::~AppRuntime() {
    sleepLimitStop_.request_stop();
    if (sleep_) {
        sleep_->unsubscribe();
        sleep_->releaseInhibitor();
    }
}

void AppRuntime::start() {
    if (isRunning_ || isStopping_)
        return;
    // Set before the action runs, so a start() called from inside it returns at once.
    isRunning_ = true;
    if (actions_.start)
        actions_.start();
    if (!sleep_)
        return;
    // Queued: each notification becomes its own main-thread task, never run inside the bus call.
    subscription_ = connect(sleep_.get(), &SystemSleep::prepareForSleep, this, &AppRuntime::prepareForSleep,
                            Qt::QueuedConnection);
    sleep_->subscribe();
    sleep_->takeInhibitor();
}

void AppRuntime::prepareForSleep(bool sleeping) {
    // A notification queued before a stop began finds the run-time no longer running.
    if (!isRunning_)
        return;
    if (!sleeping) {
        if (actions_.wake)
            actions_.wake();
        if (sleep_)
            sleep_->takeInhibitor();
        return;
    }
    // Marks this sleep: if a second notification makes the number 2, a sleep action still running
    // for number 1 can no longer end the newer delay.
    const quint64 generation = ++sleepGeneration_;
    sleepDelayOpen_ = true;
    sleepLimitStop_.request_stop();
    // A stop source stays stopped once requested, so each sleep needs a fresh one or its limit
    // would begin cancelled.
    sleepLimitStop_ = std::stop_source();
    limitSleep(this, pause_, generation, sleepLimitStop_.get_token());
    runSleep(this, generation);
}

QCoro::Task<void> AppRuntime::runSleep(QPointer<AppRuntime> self, quint64 sleepGeneration) {
    if (self->actions_.sleep) {
        try {
            auto sleeping = self->actions_.sleep();
            co_await std::move(sleeping);
        } catch (...) {
            // The sleep action reports its own failures; the sleep must not wait for them.
        }
    }
    if (self)
        self->endSleepDelay(sleepGeneration);
}

QCoro::Task<void> AppRuntime::limitSleep(QPointer<AppRuntime> self, Pause pause, quint64 sleepGeneration,
                                         std::stop_token token) {
    try {
        auto waiting = pause(sleepDelayLimit, token);
        co_await std::move(waiting);
    } catch (...) {
    }
    // A cancelled pause may also return early, which must not count as the limit running out.
    if (self && !token.stop_requested())
        self->endSleepDelay(sleepGeneration);
}

void AppRuntime::endSleepDelay(quint64 sleepGeneration) {
    if (sleepGeneration != sleepGeneration_ || !sleepDelayOpen_)
        return;
    // If the action ends after 300 ms, the delay closes here and the limit at 2000 ms changes
    // nothing.
    sleepDelayOpen_ = false;
    sleepLimitStop_.request_stop();
    if (sleep_)
        sleep_->releaseInhibitor();
    emit sleepHandled();
}

QCoro::Task<void> AppRuntime::stop() {
    return runStop(this);
}

QCoro::Task<void> AppRuntime::runStop(QPointer<AppRuntime> self) {
    if (!self)
        co_return;
    if (self->isStopping_) {
        co_await qCoro(self.data(), &AppRuntime::stopped);
        co_return;
    }
    if (!self->isRunning_)
        co_return;
    self->isRunning_ = false;
    QObject::disconnect(self->subscription_);
    // A sleep action finishing after this point neither touches the inhibitor nor emits
    // sleepHandled().
    self->sleepDelayOpen_ = false;
    self->sleepLimitStop_.request_stop();
    if (self->sleep_) {
        self->sleep_->unsubscribe();
        self->sleep_->releaseInhibitor();
    }
    self->isStopping_ = true;
    if (self->actions_.stop) {
        try {
            auto stopping = self->actions_.stop();
            co_await std::move(stopping);
        } catch (...) {
            // The stop action handles its own failures; the stop ends whatever it did.
        }
    }
    if (!self)
        co_return;
    // Cleared before the signal, so a slot connected to stopped() can already call start().
    self->isStopping_ = false;
    emit self->stopped();
}

} // namespace kestrune
