#pragma once

#include <QtGlobal>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace kestrune {

// Holds object bytes back to the simulated link speed. The transport paces each transfer against a
// deadline (its start plus its bytes over the rate), so the time its own file work takes is part
// of the wait instead of added to it. The transport's close() interrupts a wait, so a paced
// transfer never holds up a disconnect; once interrupted, later waits return at once. One pacer
// serves one transport.
class SimulatorPacer {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~SimulatorPacer() = default;
    virtual Clock::time_point now() = 0;
    // Returns at the deadline, at once when it has passed, or when interrupted.
    virtual void waitUntil(Clock::time_point deadline) = 0;
    virtual void interrupt() = 0;
    // Ends the waits under way now, as a cancelled transaction does; later waits pace as before.
    virtual void cutShort() {}
    // How many cuts there were so far. Read together with a deadline, it lets a cut that comes
    // before the wait has begun still end that wait.
    virtual quint64 cutCount() { return 0; }
    // As waitUntil, and returns at once when a cut came after `cutsSeen` was read from cutCount().
    virtual void waitUntilUncut(Clock::time_point deadline, quint64 cutsSeen) {
        (void)cutsSeen;
        waitUntil(deadline);
    }
};

// Waits in real time on the calling thread.
class RealTimeSimulatorPacer final : public SimulatorPacer {
public:
    Clock::time_point now() override;
    void waitUntil(Clock::time_point deadline) override;
    void interrupt() override;
    void cutShort() override;
    quint64 cutCount() override;
    void waitUntilUncut(Clock::time_point deadline, quint64 cutsSeen) override;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool interrupted_ = false;
    // Counts cutShort() calls: a wait ends when it changes.
    quint64 cuts_ = 0;
};

// Never waits: its clock moves only when told to, or to the deadline of a wait. It remembers how
// long each wait would have been, so tests and benchmarks run unpaced and can still check what
// the link would have cost.
class UnpacedSimulatorPacer final : public SimulatorPacer {
public:
    Clock::time_point now() override;
    void waitUntil(Clock::time_point deadline) override;
    void interrupt() override;

    // Time spent elsewhere, for example on file work between two waits.
    void advance(std::chrono::nanoseconds elapsed);
    std::vector<std::chrono::nanoseconds> delays() const;
    bool wasInterrupted() const;

private:
    mutable std::mutex mutex_;
    Clock::time_point now_{};
    std::vector<std::chrono::nanoseconds> delays_;
    bool interrupted_ = false;
};

} // namespace kestrune
