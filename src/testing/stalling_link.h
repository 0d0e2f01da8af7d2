#pragma once

#include "mtp/simulator/simulator_pacer.h"

#include <condition_variable>
#include <mutex>

namespace kestrune::testing {

// A simulator link that carries a few chunks and then stops moving, as a console does when it stops
// reading or the computer hangs: every later paced wait blocks until the transport is closed.
class StallingLink final : public SimulatorPacer {
public:
    explicit StallingLink(int chunks = 0)
        : allowed_(chunks) {}

    Clock::time_point now() override { return {}; }
    void waitUntil(Clock::time_point) override {
        std::unique_lock lock(mutex_);
        if (passed_ < allowed_) {
            ++passed_;
            return;
        }
        stalled_ = true;
        wake_.wait(lock, [&] { return interrupted_; });
    }
    void interrupt() override {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        wake_.notify_all();
    }
    // A transfer is waiting on the link.
    bool stalled() const {
        std::lock_guard lock(mutex_);
        return stalled_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    const int allowed_;
    int passed_ = 0;
    bool stalled_ = false;
    bool interrupted_ = false;
};

// A link that stops moving on demand, as a console that no longer reads: while held, every paced
// wait blocks until the link is let go or the transport is closed.
class HeldLink final : public SimulatorPacer {
public:
    explicit HeldLink(bool held = false)
        : held_(held) {}

    Clock::time_point now() override { return {}; }
    void waitUntil(Clock::time_point) override {
        std::unique_lock lock(mutex_);
        ++waiting_;
        wake_.wait(lock, [&] { return !held_ || interrupted_; });
        --waiting_;
    }
    void interrupt() override {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        wake_.notify_all();
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void letGo() {
        std::lock_guard lock(mutex_);
        held_ = false;
        wake_.notify_all();
    }
    // A transfer is waiting on the link.
    bool stuck() const {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool held_;
    bool interrupted_ = false;
    int waiting_ = 0;
};

// A link paced on a clock the test moves: a paced wait ends once the clock has reached its
// deadline, when the transport cuts it short (a cancelled transaction) or when it closes. Nothing
// waits in real time, and a transfer crosses only as far as the test lets the clock run.
class ClockedLink final : public SimulatorPacer {
public:
    Clock::time_point now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void waitUntil(Clock::time_point deadline) override { waitUntilUncut(deadline, cutCount()); }
    void waitUntilUncut(Clock::time_point deadline, quint64 cutsSeen) override {
        std::unique_lock lock(mutex_);
        ++waiting_;
        wake_.wait(lock, [&] { return interrupted_ || cuts_ != cutsSeen || now_ >= deadline; });
        --waiting_;
    }
    void interrupt() override {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        wake_.notify_all();
    }
    void cutShort() override {
        std::lock_guard lock(mutex_);
        ++cuts_;
        wake_.notify_all();
    }
    quint64 cutCount() override {
        std::lock_guard lock(mutex_);
        return cuts_;
    }
    void advance(Clock::duration elapsed) {
        std::lock_guard lock(mutex_);
        now_ += elapsed;
        wake_.notify_all();
    }
    // A transfer is waiting for the clock.
    bool waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    Clock::time_point now_{};
    quint64 cuts_ = 0;
    bool interrupted_ = false;
    int waiting_ = 0;
};

} // namespace kestrune::testing
