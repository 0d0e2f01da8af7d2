#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace kestrune {

// Waits out the time that object bytes would spend on the simulated link. The transport's close()
// interrupts a wait, so a paced transfer never holds up a disconnect; once interrupted, later
// waits return at once. One pacer serves one transport.
class SimulatorPacer {
public:
    virtual ~SimulatorPacer() = default;
    virtual void sleep(std::chrono::nanoseconds delay) = 0;
    virtual void interrupt() = 0;
};

// Sleeps in real time on the calling thread.
class RealTimeSimulatorPacer final : public SimulatorPacer {
public:
    void sleep(std::chrono::nanoseconds delay) override;
    void interrupt() override;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool interrupted_ = false;
};

// Never waits and remembers the delays it was asked for: tests and benchmarks run unpaced and can
// still check what the link would have cost.
class UnpacedSimulatorPacer final : public SimulatorPacer {
public:
    void sleep(std::chrono::nanoseconds delay) override;
    void interrupt() override;

    std::vector<std::chrono::nanoseconds> delays() const;
    bool wasInterrupted() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::nanoseconds> delays_;
    bool interrupted_ = false;
};

} // namespace kestrune
