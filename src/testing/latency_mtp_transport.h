#pragma once

#include "mtp/mtp_transport.h"

#include <QByteArray>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace kestrune::testing {

// Passes everything to another transport and waits a fixed time for every command and for every
// data phase, in either direction: the round trips a real bus adds to a fast peer such as the
// unpaced simulator. Half a millisecond is a USB 2 round trip with a device's own handling.
// Benchmarks only: it sleeps on the calling thread.
class LatencyMTPTransport final : public MTPTransport {
public:
    static constexpr std::chrono::microseconds defaultDelay{500};

    explicit LatencyMTPTransport(std::shared_ptr<MTPTransport> inner,
                                 std::chrono::microseconds delay = defaultDelay)
        : inner_(std::move(inner))
        , delay_(delay) {}

    std::chrono::microseconds delay() const { return delay_; }
    // The waits so far: one per command, one per data phase.
    quint64 delays() const { return delays_.load(); }

    qint64 maximumPacketSize() const override { return inner_->maximumPacketSize(); }

    void write(const QByteArray& data, MTPTimeout timeout) override {
        const int type = containerType(data);
        if (type == commandType && quint32(data.size()) == length(data) && data.size() <= 32) {
            // A command goes in a write of its own; what follows it may open a data phase.
            awaitingData_ = true;
            wait();
        } else if (type == dataType && awaitingData_.exchange(false)) {
            wait();
        }
        inner_->write(data, timeout);
    }

    void writeZeroLengthPacket(MTPTimeout timeout) override { inner_->writeZeroLengthPacket(timeout); }

    QByteArray read(qint64 maximumLength, MTPTimeout timeout) override {
        QByteArray bytes = inner_->read(maximumLength, timeout);
        // The first container the device sends after a command: its data phase, or the response
        // that the command's own wait already stands for.
        const int type = containerType(bytes);
        if (type != 0 && awaitingData_.exchange(false) && type == dataType)
            wait();
        return bytes;
    }

    void close() override { inner_->close(); }
    void abort() override { inner_->abort(); }
    quint64 activity() const override { return inner_->activity(); }
    bool cancelTransaction(quint32 transactionID) override {
        return inner_->cancelTransaction(transactionID);
    }

private:
    static constexpr int commandType = 1;
    static constexpr int dataType = 2;

    static quint32 length(const QByteArray& data) { return qFromLittleEndian<quint32>(data.constData()); }
    // The container type of a buffer that starts one, else 0.
    static int containerType(const QByteArray& data) {
        if (data.size() < 12)
            return 0;
        const quint16 type = qFromLittleEndian<quint16>(data.constData() + 4);
        return type >= 1 && type <= 4 ? int(type) : 0;
    }

    // A sleep overshoots by the scheduler's slack, more on a loaded machine; what one wait slept too
    // long is taken off the next, so that n waits add up to n delays.
    void wait() {
        ++delays_;
        if (delay_.count() <= 0)
            return;
        const std::lock_guard lock(waiting_);
        owed_ += delay_;
        if (owed_.count() <= 0)
            return;
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(owed_);
        owed_ -=
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
        // Never more than one delay in hand: a long stall elsewhere is no credit for later waits.
        owed_ = std::max(owed_, std::chrono::nanoseconds(-delay_));
    }

    const std::shared_ptr<MTPTransport> inner_;
    const std::chrono::microseconds delay_;
    std::atomic<bool> awaitingData_{false};
    std::atomic<quint64> delays_{0};
    std::mutex waiting_;
    std::chrono::nanoseconds owed_{0};
};

} // namespace kestrune::testing
