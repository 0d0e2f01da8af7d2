#include "mtp/usb/testing/fake_usb_backend.h"

#include <cstring>
#include <libusb.h>
#include <map>
#include <thread>

namespace kestrune::testing {

namespace {

QString hexEndpoint(quint8 endpoint) {
    return QStringLiteral("0x") + QString::number(endpoint, 16).rightJustified(2, QLatin1Char('0'));
}

// Runs completions on its own thread, as libusb's event thread does.
class FakeUSBConnection final : public USBDeviceConnection {
public:
    explicit FakeUSBConnection(std::shared_ptr<FakeUSBState> state)
        : state_(std::move(state))
        , thread_([this] { run(); }) {}

    ~FakeUSBConnection() override {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
            if (!held_.empty())
                state_->record(QStringLiteral("closed with transfers in flight"));
        }
        wake_.notify_all();
        thread_.join();
        state_->record(QStringLiteral("close"));
    }

    int kernelDriverActive(int) override {
        const std::lock_guard lock(state_->mutex);
        return state_->kernelDriverActive;
    }
    int detachKernelDriver(int interfaceNumber) override {
        state_->record(QStringLiteral("detach %1").arg(interfaceNumber));
        const std::lock_guard lock(state_->mutex);
        if (state_->detachResult == 0)
            state_->kernelDriverActive = 0;
        return state_->detachResult;
    }
    int attachKernelDriver(int interfaceNumber) override {
        state_->record(QStringLiteral("attach %1").arg(interfaceNumber));
        return 0;
    }
    int claimInterface(int interfaceNumber) override {
        state_->record(QStringLiteral("claim %1").arg(interfaceNumber));
        const std::lock_guard lock(state_->mutex);
        if (state_->claimResults.empty())
            return 0;
        const int result = state_->claimResults.front();
        state_->claimResults.pop_front();
        return result;
    }
    int releaseInterface(int interfaceNumber) override {
        state_->record(QStringLiteral("release %1").arg(interfaceNumber));
        return 0;
    }
    int clearHalt(quint8 endpoint) override {
        state_->record(QStringLiteral("clear-halt ") + hexEndpoint(endpoint));
        return 0;
    }

    int submitBulkTransfer(quint8 endpoint, unsigned char* buffer, int length, unsigned timeoutMs,
                           USBTransferCompletion completion, quint64* transfer) override {
        FakeUSBTransfer request{endpoint, length, timeoutMs, {}};
        if (!(endpoint & LIBUSB_ENDPOINT_IN) && length > 0)
            request.sent = QByteArray(reinterpret_cast<const char*>(buffer), length);
        std::function<FakeUSBReply(const FakeUSBTransfer&)> answer;
        {
            const std::lock_guard lock(state_->mutex);
            answer = state_->answer;
        }
        const FakeUSBReply reply = answer ? answer(request) : FakeUSBReply{};
        if (reply.submitError != 0) {
            state_->record(QStringLiteral("refuse %1").arg(reply.submitError));
            return reply.submitError;
        }
        {
            const std::lock_guard lock(state_->mutex);
            state_->transfers.push_back(request);
        }
        state_->record(QStringLiteral("submit %1 %2").arg(hexEndpoint(endpoint)).arg(length));
        const std::lock_guard lock(mutex_);
        const quint64 id = nextID_++;
        *transfer = id;
        if (reply.hold) {
            held_[id] = std::move(completion);
            return 0;
        }
        const int actual = reply.actualLength >= 0
                               ? reply.actualLength
                               : ((endpoint & LIBUSB_ENDPOINT_IN) ? int(reply.data.size()) : length);
        if ((endpoint & LIBUSB_ENDPOINT_IN) && !reply.data.isEmpty())
            std::memcpy(buffer, reply.data.constData(), std::min<size_t>(reply.data.size(), size_t(length)));
        queue_.push_back([this, completion = std::move(completion), status = reply.status, actual] {
            state_->record(QStringLiteral("complete %1").arg(status));
            completion(status, actual);
        });
        wake_.notify_all();
        return 0;
    }

    void cancelTransfer(quint64 transfer) override {
        state_->record(QStringLiteral("cancel"));
        const std::lock_guard lock(mutex_);
        const auto found = held_.find(transfer);
        if (found == held_.end())
            return;
        std::chrono::milliseconds delay;
        {
            const std::lock_guard stateLock(state_->mutex);
            delay = state_->cancelDelay;
        }
        queue_.push_back([this, completion = std::move(found->second), delay] {
            std::this_thread::sleep_for(delay);
            state_->record(QStringLiteral("complete %1").arg(LIBUSB_TRANSFER_CANCELLED));
            completion(LIBUSB_TRANSFER_CANCELLED, 0);
        });
        held_.erase(found);
        wake_.notify_all();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            auto next = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            next();
            lock.lock();
        }
    }

    std::shared_ptr<FakeUSBState> state_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::map<quint64, USBTransferCompletion> held_;
    quint64 nextID_ = 1;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace

FakeUSBReply FakeUSBReply::refused(int error) {
    FakeUSBReply reply;
    reply.submitError = error;
    return reply;
}

FakeUSBReply FakeUSBReply::withStatus(int status, int actualLength) {
    FakeUSBReply reply;
    reply.status = status;
    reply.actualLength = actualLength;
    return reply;
}

FakeUSBReply FakeUSBReply::withData(QByteArray data) {
    FakeUSBReply reply;
    reply.data = std::move(data);
    return reply;
}

FakeUSBReply FakeUSBReply::held() {
    FakeUSBReply reply;
    reply.hold = true;
    return reply;
}

void FakeUSBState::record(const QString& event) {
    {
        const std::lock_guard lock(mutex);
        events.append(event);
    }
    changed.notify_all();
}

bool FakeUSBState::waitFor(const QString& prefix) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] {
        for (const QString& event : events) {
            if (event.startsWith(prefix))
                return true;
        }
        return false;
    });
}

qsizetype FakeUSBState::count(const QString& prefix) {
    const std::lock_guard lock(mutex);
    qsizetype total = 0;
    for (const QString& event : events)
        total += event.startsWith(prefix) ? 1 : 0;
    return total;
}

int FakeUSBBackend::listDevices(QList<USBDeviceInfo>* out) {
    *out = listResult == 0 ? devices : QList<USBDeviceInfo>{};
    return listResult;
}

std::optional<QString> FakeUSBBackend::deviceAttribute(const USBDeviceInfo& device, const QString& name) {
    ++attributeReads;
    const auto found = attributes.constFind(device.sysfsName() + QLatin1Char('/') + name);
    if (found == attributes.constEnd())
        return std::nullopt;
    return *found;
}

std::unique_ptr<USBDeviceConnection> FakeUSBBackend::open(const USBDeviceInfo&, int* error) {
    *error = openResult;
    if (openResult != 0)
        return nullptr;
    state->record(QStringLiteral("open"));
    return std::make_unique<FakeUSBConnection>(state);
}

USBDeviceInfo fakeDevice(quint8 bus, QList<quint8> ports, quint8 address, quint16 vendorID, quint16 productID,
                         QList<USBEndpointInfo> endpoints, quint8 interfaceNumber, quint8 interfaceClass) {
    USBDeviceInfo device;
    device.busNumber = bus;
    device.portNumbers = std::move(ports);
    device.address = address;
    device.vendorID = vendorID;
    device.productID = productID;
    device.interfaces.append({interfaceNumber, interfaceClass, std::move(endpoints)});
    return device;
}

} // namespace kestrune::testing
