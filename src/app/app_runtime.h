#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>
#include <stop_token>

namespace kestrune {

class SystemSleep;

// Switches the application's background activity on and off as a whole, at most once per start
// and once per stop (what that activity is, in order: AppLifecycle, which gives the actions), and
// reacts to the system's sleep while running: before sleeping it holds the sleep back with a delay
// inhibitor until the sleep action has finished (or sleepDelayLimit has passed), and takes the
// inhibitor again after waking.
//
// States: idle (not running, no stop), running, stopping (a stop in progress). start() works only
// when idle; stop() ends a running run-time, joins a running stop and does nothing when idle.
// Main thread, no locks.
class AppRuntime : public QObject {
    Q_OBJECT

public:
    using Pause = std::function<QCoro::Task<void>(std::chrono::milliseconds duration, std::stop_token token)>;

    // How long sleep waits for the sleep action at most.
    static constexpr std::chrono::milliseconds sleepDelayLimit{2000};

    struct Actions {
        std::function<void()> start;
        std::function<QCoro::Task<void>()> stop;
        // Interrupts, records and closes what must not run into the sleep.
        std::function<QCoro::Task<void>()> sleep;
        std::function<void()> wake;
    };

    // Without a sleep source the run-time never hears of sleep. Pause empty: a main-thread timer.
    AppRuntime(Actions actions, std::unique_ptr<SystemSleep> sleep, Pause pause = {},
               QObject* parent = nullptr);
    ~AppRuntime() override;

    bool isRunning() const { return isRunning_; }
    bool isStopping() const { return isStopping_; }
    SystemSleep* systemSleep() const { return sleep_.get(); }

    void start();
    // Returns when the stop (this one or the one already running) has finished.
    QCoro::Task<void> stop();

signals:
    // A stop finished; the run-time is idle again.
    void stopped();
    // The sleep action finished or its time ran out, and the inhibitor was let go.
    void sleepHandled();

private:
    void prepareForSleep(bool sleeping);
    void endSleepDelay(quint64 sleepGeneration);
    static QCoro::Task<void> runStop(QPointer<AppRuntime> self);
    static QCoro::Task<void> runSleep(QPointer<AppRuntime> self, quint64 sleepGeneration);
    static QCoro::Task<void> limitSleep(QPointer<AppRuntime> self, Pause pause, quint64 sleepGeneration,
                                        std::stop_token token);

    Actions actions_;
    std::unique_ptr<SystemSleep> sleep_;
    Pause pause_;
    bool isRunning_ = false;
    bool isStopping_ = false;
    QMetaObject::Connection subscription_;
    quint64 sleepGeneration_ = 0;
    bool sleepDelayOpen_ = false;
    std::stop_source sleepLimitStop_;
};

} // namespace kestrune
