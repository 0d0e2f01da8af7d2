#pragma once

#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_transport.h"

#include <QByteArray>
#include <atomic>
#include <memory>

namespace kestrune::testing {

// Passes everything to another transport until the call it was told to fail at (writes,
// zero-length packets and reads all count): that call and every later one fail as a device
// unplugged at that moment would, without reaching the device. calls() tells how many calls a
// piece of work takes.
class FailingMTPTransport final : public MTPTransport {
public:
    explicit FailingMTPTransport(std::shared_ptr<MTPTransport> inner)
        : inner_(std::move(inner)) {}

    quint64 calls() const { return calls_.load(); }
    bool hasFailed() const { return failed_.load(); }
    // The n-th call from now fails (n from 1); 0 never.
    void failAtCall(quint64 n) { failAt_ = n == 0 ? 0 : calls_.load() + n; }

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
    void close() override { inner_->close(); }

private:
    void pass() {
        const quint64 call = ++calls_;
        const quint64 failAt = failAt_.load();
        if (failed_.load() || (failAt != 0 && call >= failAt)) {
            failed_ = true;
            throw MTPProtocolError::disconnected();
        }
    }

    const std::shared_ptr<MTPTransport> inner_;
    std::atomic<quint64> failAt_{0};
    std::atomic<quint64> calls_{0};
    std::atomic<bool> failed_{false};
};

} // namespace kestrune::testing
