#pragma once

#include "mtp/mtp_codes.h"
#include "mtp/mtp_transport.h"
#include "testing/test_waits.h"

#include <QByteArray>
#include <QtEndian>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrune::testing {

// Passes everything to another transport and, once armed, holds the upload's worker inside the next
// SendObject: right after its command went (0), or after its n-th data write, before the upload reads
// on in its source. The test meanwhile changes the source from its own thread, as another program
// rewriting the file would, and lets the worker go on.
class SendObjectPause final : public MTPTransport {
public:
    explicit SendObjectPause(std::shared_ptr<MTPTransport> inner)
        : inner_(std::move(inner)) {}

    void arm(int dataWrites) {
        const std::lock_guard lock(mutex_);
        armed_ = dataWrites;
    }
    bool isHolding() const {
        const std::lock_guard lock(mutex_);
        return holding_;
    }
    // For a caller without an event loop to run: until the worker holds (true) or the caller's work
    // ended without reaching the pause (false, see ended()). The test's watchdog bounds it.
    bool waitUntilHolding() {
        const WaitingFor waiting("the upload held inside SendObject");
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return holding_ || ended_; });
        return holding_;
    }
    // The work that was to reach the pause is over.
    void ended() {
        const std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    void release() {
        const std::lock_guard lock(mutex_);
        armed_.reset();
        counting_.reset();
        holding_ = false;
        changed_.notify_all();
    }

    qint64 maximumPacketSize() const override { return inner_->maximumPacketSize(); }
    void write(const QByteArray& data, MTPTimeout timeout) override {
        inner_->write(data, timeout);
        std::unique_lock lock(mutex_);
        if (!armed_)
            return;
        if (counting_) {
            ++*counting_;
        } else if (isSendObjectCommand(data)) {
            counting_ = 0;
        }
        if (!counting_ || *counting_ != *armed_)
            return;
        holding_ = true;
        changed_.notify_all();
        const WaitingFor waiting("the test's change of the upload's source");
        changed_.wait(lock, [this] { return !holding_; });
    }
    void writeZeroLengthPacket(MTPTimeout timeout) override { inner_->writeZeroLengthPacket(timeout); }
    QByteArray read(qint64 maximumLength, MTPTimeout timeout) override {
        return inner_->read(maximumLength, timeout);
    }
    void close() override {
        release();
        inner_->close();
    }
    void abort() override {
        release();
        inner_->abort();
    }
    bool cancelTransaction(quint32 transactionID) override {
        return inner_->cancelTransaction(transactionID);
    }
    quint64 activity() const override { return inner_->activity(); }

private:
    static bool isSendObjectCommand(const QByteArray& data) {
        return data.size() >= 12 && qFromLittleEndian<quint32>(data.constData()) == quint32(data.size()) &&
               qFromLittleEndian<quint16>(data.constData() + 4) == 1 &&
               qFromLittleEndian<quint16>(data.constData() + 6) == rawValue(MTPOperation::sendObject);
    }

    const std::shared_ptr<MTPTransport> inner_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Data writes of the SendObject after which the worker holds; none: passes everything.
    std::optional<int> armed_;
    // The armed SendObject's data writes so far, from its command on.
    std::optional<int> counting_;
    bool holding_ = false;
    bool ended_ = false;
};

} // namespace kestrune::testing
