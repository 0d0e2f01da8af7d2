#include "mtp/simulator/simulator_pacer.h"

namespace kestrune {

SimulatorPacer::Clock::time_point RealTimeSimulatorPacer::now() {
    return Clock::now();
}

void RealTimeSimulatorPacer::waitUntil(Clock::time_point deadline) {
    waitUntilUncut(deadline, cutCount());
}

void RealTimeSimulatorPacer::waitUntilUncut(Clock::time_point deadline, quint64 cutsSeen) {
    std::unique_lock guard(mutex_);
    // A steady deadline: spurious wake-ups and clock changes neither shorten nor stretch the wait.
    wake_.wait_until(guard, deadline, [&] { return interrupted_ || cuts_ != cutsSeen; });
}

quint64 RealTimeSimulatorPacer::cutCount() {
    std::lock_guard guard(mutex_);
    return cuts_;
}

void RealTimeSimulatorPacer::cutShort() {
    {
        std::lock_guard guard(mutex_);
        ++cuts_;
    }
    wake_.notify_all();
}

void RealTimeSimulatorPacer::interrupt() {
    {
        std::lock_guard guard(mutex_);
        interrupted_ = true;
    }
    wake_.notify_all();
}

SimulatorPacer::Clock::time_point UnpacedSimulatorPacer::now() {
    std::lock_guard guard(mutex_);
    return now_;
}

void UnpacedSimulatorPacer::waitUntil(Clock::time_point deadline) {
    std::lock_guard guard(mutex_);
    if (deadline <= now_)
        return;
    delays_.push_back(deadline - now_);
    now_ = deadline;
}

void UnpacedSimulatorPacer::interrupt() {
    std::lock_guard guard(mutex_);
    interrupted_ = true;
}

void UnpacedSimulatorPacer::advance(std::chrono::nanoseconds elapsed) {
    std::lock_guard guard(mutex_);
    now_ += elapsed;
}

std::vector<std::chrono::nanoseconds> UnpacedSimulatorPacer::delays() const {
    std::lock_guard guard(mutex_);
    return delays_;
}

bool UnpacedSimulatorPacer::wasInterrupted() const {
    std::lock_guard guard(mutex_);
    return interrupted_;
}

} // namespace kestrune
