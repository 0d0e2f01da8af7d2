#pragma once

#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_transport.h"

#include <QByteArray>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace kestrune::testing {

// Passes everything to another transport until the call it was told to fail at (writes,
// zero-length packets and reads all count): that call and every later one fail as a device
// unplugged at that moment would, without reaching the device. calls() tells how many calls a
// piece of work takes.
//
// A call can also be held before it reaches the device, so that a test acts while a piece of work
// is under way: the worker waits there until release() or close().
class FailingMTPTransport final : public MTPTransport {
public:
    explicit FailingMTPTransport(std::shared_ptr<MTPTransport> inner)
        : inner_(std::move(inner)) {}

    quint64 calls() const { return calls_.load(); }
    bool hasFailed() const { return failed_.load(); }
    // The n-th call from now fails (n from 1); 0 never.
    void failAtCall(quint64 n) { failAt_ = n == 0 ? 0 : calls_.load() + n; }

    // The n-th call from now waits (n from 1); 0 never.
    void holdAtCall(quint64 n) {
        const std::lock_guard lock(holdMutex_);
        holdAt_ = n == 0 ? 0 : calls_.load() + n;
    }
    bool isHolding() const {
        const std::lock_guard lock(holdMutex_);
        return holding_;
    }
    // Lets the held call go on; later calls pass.
    void release() {
        const std::lock_guard lock(holdMutex_);
        holdAt_ = 0;
        released_ = true;
        wake_.notify_all();
    }

    qint64 maximumPacketSize() const override { return inner_->maximumPacketSize(); }
    void write(const QByteArray& data, MTPTimeout timeout) override {
        pass();
        inner_->write(data, timeout);
    }
    void writeZeroLengthPacket(MTPTimeout timeout) override {
        pass();
        inner_->writeZeroLengthPacket(timeout);
    }
    QByteArray read(qint64 maximumLength, MTPTimeout timeout) override {
        pass();
        return inner_->read(maximumLength, timeout);
    }
    void close() override {
        release();
        inner_->close();
    }
    bool cancelTransaction(quint32 transactionID) override {
        return inner_->cancelTransaction(transactionID);
    }

private:
    void pass() {
        const quint64 call = ++calls_;
        hold(call);
        const quint64 failAt = failAt_.load();
        if (failed_.load() || (failAt != 0 && call >= failAt)) {
            failed_ = true;
            throw MTPProtocolError::disconnected();
        }
    }
    void hold(quint64 call) {
        std::unique_lock lock(holdMutex_);
        if (holdAt_ == 0 || call != holdAt_)
            return;
        released_ = false;
        holding_ = true;
        wake_.wait(lock, [&] { return released_; });
        holding_ = false;
    }

    const std::shared_ptr<MTPTransport> inner_;
    std::atomic<quint64> failAt_{0};
    std::atomic<quint64> calls_{0};
    std::atomic<bool> failed_{false};
    mutable std::mutex holdMutex_;
    std::condition_variable wake_;
    quint64 holdAt_ = 0;
    bool holding_ = false;
    bool released_ = false;
};

} // namespace kestrune::testing
