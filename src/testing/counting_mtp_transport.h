#pragma once

#include "mtp/mtp_transport.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QtEndian>
#include <atomic>
#include <functional>
#include <memory>

namespace kestrune::testing {

// Passes everything to another transport and counts the command containers written: the device
// commands a piece of work costs; the bytes read, what crossed from the device; and the bytes of
// the writes the device took, what crossed towards it (a write that fails counts nothing). Built with
// passesCancels false it stands for a transport that cannot cancel a transaction.
class CountingMTPTransport final : public MTPTransport {
public:
    explicit CountingMTPTransport(std::shared_ptr<MTPTransport> inner, bool passesCancels = true)
        : inner_(std::move(inner))
        , passesCancels_(passesCancels) {}

    quint64 commands() const { return commands_.load(); }
    quint64 bytesRead() const { return bytesRead_.load(); }
    quint64 bytesWritten() const { return bytesWritten_.load(); }
    // Commands of one operation code.
    quint64 commands(quint16 operation) const {
        return operation == watched_.load() ? watchedCommands_.load() : 0;
    }
    // Counts the commands of this operation besides the total, from now on.
    void watch(quint16 operation) {
        watched_ = operation;
        watchedCommands_ = 0;
    }
    void reset() {
        commands_ = 0;
        watchedCommands_ = 0;
        bytesRead_ = 0;
        bytesWritten_ = 0;
        const QMutexLocker lock(&mutex_);
        operations_.clear();
    }
    // The operation codes of the commands since the last reset, in order, while recording.
    void record(bool on = true) { recording_ = on; }
    QList<quint16> operations() const {
        const QMutexLocker lock(&mutex_);
        return operations_;
    }
    // Runs on the session's worker before a command of any operation goes out, and after every read
    // with what it brought: a test holds the worker there, or acts, at an exact step. Set before the
    // session is busy.
    void setCommandHook(std::function<void(quint16 operation)> hook) { commandHook_ = std::move(hook); }
    void setReadHook(std::function<void(const QByteArray& bytes)> hook) { readHook_ = std::move(hook); }

    qint64 maximumPacketSize() const override { return inner_->maximumPacketSize(); }
    void write(const QByteArray& data, MTPTimeout timeout) override {
        // A command goes in one write of its own: a whole container of type 1 with at most five
        // parameters. A data chunk passes for one only if its first bytes spell its own length
        // and that type.
        if (data.size() >= 12 && data.size() <= 32 &&
            qFromLittleEndian<quint32>(data.constData()) == quint32(data.size()) &&
            qFromLittleEndian<quint16>(data.constData() + 4) == 1) {
            ++commands_;
            const quint16 operation = qFromLittleEndian<quint16>(data.constData() + 6);
            if (operation == watched_.load())
                ++watchedCommands_;
            if (recording_.load()) {
                const QMutexLocker lock(&mutex_);
                operations_.append(operation);
            }
            if (commandHook_)
                commandHook_(operation);
        }
        inner_->write(data, timeout);
        bytesWritten_ += quint64(data.size());
    }
    void writeZeroLengthPacket(MTPTimeout timeout) override { inner_->writeZeroLengthPacket(timeout); }
    QByteArray read(qint64 maximumLength, MTPTimeout timeout) override {
        QByteArray bytes = inner_->read(maximumLength, timeout);
        bytesRead_ += quint64(bytes.size());
        if (readHook_)
            readHook_(bytes);
        return bytes;
    }
    void close() override { inner_->close(); }
    void abort() override { inner_->abort(); }
    quint64 activity() const override { return inner_->activity(); }
    bool cancelTransaction(quint32 transactionID) override {
        return passesCancels_ && inner_->cancelTransaction(transactionID);
    }

private:
    const std::shared_ptr<MTPTransport> inner_;
    const bool passesCancels_;
    std::atomic<quint64> bytesRead_{0};
    std::atomic<quint64> bytesWritten_{0};
    std::atomic<quint64> commands_{0};
    std::atomic<quint16> watched_{0};
    std::atomic<quint64> watchedCommands_{0};
    std::atomic<bool> recording_{false};
    mutable QMutex mutex_;
    QList<quint16> operations_;
    std::function<void(quint16)> commandHook_;
    std::function<void(const QByteArray&)> readHook_;
};

} // namespace kestrune::testing
