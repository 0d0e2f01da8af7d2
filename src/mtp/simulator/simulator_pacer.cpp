#include "mtp/simulator/simulator_pacer.h"

namespace kestrune {

void RealTimeSimulatorPacer::sleep(std::chrono::nanoseconds delay) {
    std::unique_lock guard(mutex_);
    // A steady deadline: spurious wake-ups and clock changes neither shorten nor stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + delay;
    wake_.wait_until(guard, deadline, [this] { return interrupted_; });
}

void RealTimeSimulatorPacer::interrupt() {
    {
        std::lock_guard guard(mutex_);
        interrupted_ = true;
    }
    wake_.notify_all();
}

void UnpacedSimulatorPacer::sleep(std::chrono::nanoseconds delay) {
    std::lock_guard guard(mutex_);
    delays_.push_back(delay);
}

void UnpacedSimulatorPacer::interrupt() {
    std::lock_guard guard(mutex_);
    interrupted_ = true;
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
