/*
 * Simulates the USB side of MTP transfers for tests: it hands out connections, logs their calls as
 * text events and answers from a scripted callback or from a model of an MTP device. With the
 * model, a submitted transfer is held until the device can serve it; its completion is then queued
 * and run on the connection's own thread, without the state's lock. Connections opened from one
 * backend share its state, whose mutex guards the device model, the log and each connection's
 * queue. Time-outs and paced input advance a virtual clock instead of sleeping. Whoever changes
 * the device from outside must wake the connections afterwards, so that held transfers are looked
 * at again.
 */
#include "mtp/usb/testing/fake_usb_backend.h"

#include <QtEndian>
#include <cstring>
#include <libusb.h>
#include <limits>
#include <map>
#include <thread>
#include <utility>

namespace kestrune::testing {

namespace {

// The width is fixed because waitFor() and count() match events by their beginning: 2 becomes 0x02
// and 0x81 stays 0x81.
QString hexEndpoint(quint8 endpoint) {
    return QStringLiteral("0x") + QString::number(endpoint, 16).rightJustified(2, QLatin1Char('0'));
}

// These two values stand in the type field, at offset 4 of a container; serveOutput() uses them to
// tell a command from data.
constexpr quint16 commandType = 1;
constexpr quint16 dataType = 2;
constexpr quint16 statusOK = 0x2001;
constexpr quint16 statusBusy = 0x2019;

// Runs completions on its own thread, as libusb's event thread does. Everything it knows is
// guarded by the state's lock.
class FakeUSBConnection final : public USBDeviceConnection {
public:
    // The thread starts in the initializer list and uses the queue, the condition variable and the
    // stop flag at once, so thread_ must stay the last member declared.
    explicit FakeUSBConnection(std::shared_ptr<FakeUSBState> state)
        : state_(std::move(state))
        , thread_([this] { run(); }) {
        const std::lock_guard lock(state_->mutex);
        // The waker outlives this connection: it reaches the state (which holds it) directly and
        // touches the connection only while it is alive.
        state_->wakers.push_back([this, state = state_.get(), alive = alive_] {
            // The state is captured as a raw pointer because the waker lives inside it: a shared
            // pointer would make the state own itself and never be freed. The flag is read under
            // the same lock under which the destructor clears it, so a connection being torn down
            // is not served.
            const std::lock_guard guard(state->mutex);
            if (*alive)
                serveLocked();
        });
    }

    // The order matters: the connection is marked as stopping and dead under the lock, then the
    // thread is woken and joined, and only then is the close logged. Completions already queued
    // still run before the join returns; transfers still held are never completed and only leave
    // their event. A completion must not destroy its own connection, since the thread would then
    // join itself.
    ~FakeUSBConnection() override {
        {
            const std::lock_guard lock(state_->mutex);
            stopping_ = true;
            if (!held_.empty())
                state_->events.append(QStringLiteral("closed with transfers in flight"));
            *alive_ = false;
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
        // Logged before the lock below is taken, because record() locks the same mutex and that
        // mutex is not recursive. The other calls here keep the same order.
        state_->record(QStringLiteral("detach %1").arg(interfaceNumber));
        const std::lock_guard lock(state_->mutex);
        // Only a successful detach changes what kernelDriverActive() reports from now on.
        // attachKernelDriver() just logs its call and leaves the flag alone.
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
        // Each claim uses up one scripted result, and with none left it succeeds. With the results
        // -6 and 0, the first claim returns -6, the second 0, and so does every later one.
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
        const std::lock_guard lock(state_->mutex);
        // Without a device model the call simply succeeds. With one, the endpoint's halt is
        // lifted, and serveLocked() no longer ends transfers on it with a stall.
        if (state_->device) {
            if (state_->device->unplugged)
                return LIBUSB_ERROR_NO_DEVICE;
            state_->device->halted.erase(endpoint);
        }
        return 0;
    }

    int controlTransfer(quint8 requestType, quint8 request, quint16 value, quint16 index, unsigned char* data,
                        quint16 length, unsigned timeoutMs) override {
        std::function<void(quint8, int)> after;
        int result = 0;
        {
            const std::lock_guard lock(state_->mutex);
            // The hook is copied under the lock and called after its release, so it may itself use
            // methods that lock the state, such as change() or count().
            after = state_->afterControl;
            result = controlTransferLocked(requestType, request, value, index, data, length, timeoutMs);
        }
        if (after)
            after(request, result);
        return result;
    }

    int stoppableControlTransfer(quint8 requestType, quint8 request, quint16 value, quint16 index,
                                 unsigned char* data, quint16 length, unsigned timeoutMs,
                                 std::stop_token stop) override {
        // Control requests take no time here: a stop asked before one ends it unsent.
        if (stop.stop_requested()) {
            state_->record(QStringLiteral("control-stopped 0x%1").arg(request, 2, 16, QLatin1Char('0')));
            return LIBUSB_ERROR_INTERRUPTED;
        }
        return controlTransfer(requestType, request, value, index, data, length, timeoutMs);
    }

    int controlTransferLocked(quint8 requestType, quint8 request, quint16 value, quint16 index,
                              unsigned char* data, quint16 length, unsigned timeoutMs) {
        FakeUSBControl control{requestType, request, value, index, length, {}};
        // Only outgoing bytes are copied; for an IN request the buffer has not been filled yet.
        if (!(requestType & LIBUSB_ENDPOINT_IN) && length > 0)
            control.data = QByteArray(reinterpret_cast<const char*>(data), length);
        state_->controls.push_back(control);
        // The request is logged before it is answered, and this index finds the same entry again
        // to add the result.
        const size_t recorded = state_->controls.size() - 1;
        state_->events.append(QStringLiteral("control 0x%1 0x%2")
                                  .arg(requestType, 2, 16, QLatin1Char('0'))
                                  .arg(request, 2, 16, QLatin1Char('0')));
        state_->changed.notify_all();
        const int result = answerControl(requestType, request, index, data, length, timeoutMs);
        state_->controls[recorded].result = result;
        return result;
    }

    // Lock held.
    int answerControl(quint8 requestType, quint8 request, quint16 index, unsigned char* data, quint16 length,
                      unsigned timeoutMs) {
        // Without a device model a default device made for this one call answers, so nothing the
        // request changes in it lasts.
        FakeMTPDevice fallback;
        FakeMTPDevice& device = state_->device ? *state_->device : fallback;
        if (device.unplugged)
            return LIBUSB_ERROR_NO_DEVICE;
        // Counts the requests the device still answers before it goes away. With 2, two requests
        // pass and the third finds 0 and unplugs the device; a negative value never does. Serving
        // at once ends the transfers in flight with an error.
        if (device.controlsBeforeUnplug == 0) {
            device.unplugged = true;
            serveLocked();
            return LIBUSB_ERROR_NO_DEVICE;
        }
        if (device.controlsBeforeUnplug > 0)
            --device.controlsBeforeUnplug;
        // An unanswered class request spends its whole time-out on the virtual clock: 1000 ms add
        // 1,000,000 microseconds. Requests of the standard type are still answered.
        if ((requestType & LIBUSB_REQUEST_TYPE_CLASS) &&
            (device.classRequestsHeld || (device.classRequestsUnansweredWhileSending && device.sending()))) {
            state_->virtualMicroseconds += qint64(timeoutMs) * 1000;
            return LIBUSB_ERROR_TIMEOUT;
        }
        // Copies no more than the caller's buffer takes and returns that count, as libusb returns
        // the number of bytes transferred.
        const auto fill = [&](const QByteArray& bytes) {
            const int count = std::min<int>(bytes.size(), length);
            std::memcpy(data, bytes.constData(), count);
            return count;
        };
        // The request type forms the high byte and the request the low one: 0x21 with 0x64 gives
        // 0x2164. A pair that is not listed is refused with a pipe error, as libusb reports an
        // unsupported control request.
        switch ((quint16(requestType) << 8) | request) {
        case 0x8000: // GET_STATUS of the device
            return fill(QByteArray(2, '\0'));
        case 0x8200: // GET_STATUS of an endpoint: bit 0 is the halt
            return fill(QByteArray(1, device.halted.contains(quint8(index)) ? '\1' : '\0') +
                        QByteArray(1, '\0'));
        case 0x2164: { // Cancel Request
            if (!device.classRequestsSupported || length != 6)
                return LIBUSB_ERROR_PIPE;
            // The six bytes are a 16-bit code and, from offset 2, the 32-bit transaction number,
            // both little-endian. cancelRequestNaming() builds the same layout.
            const quint16 code = qFromLittleEndian<quint16>(data);
            const quint32 transaction = qFromLittleEndian<quint32>(data + 2);
            if (device.cancelEndsServiceOutsideData && !device.insideDataPhase()) {
                // Acknowledged; then its broken read ends its service, and it goes from the bus.
                state_->events.append(QStringLiteral("service-ended"));
                device.unplugged = true;
                serveLocked();
                return 6;
            }
            if (code == 0x4001 && transaction == device.transactionID && device.honoursCancel) {
                // Taken before forgetTransaction(), which sets streaming to 0. With 1,000,000
                // bytes still to stream and sentAfterCancel at 512, the host has 512 left to
                // drain; with 100 bytes to stream it has just those 100.
                const qint64 queued = std::min(device.streaming, device.sentAfterCancel);
                device.forgetTransaction();
                device.streaming = queued;
                // A negative value means no limit. It is set here because forgetTransaction()
                // leaves this field alone, and an old limit of 0 would keep the leftover bytes
                // from ever being read.
                device.deliverable = -1;
                device.busyPolls = device.busyAfterCancel;
                // The closing response comes behind any bytes still streaming. With a delay it
                // goes into later, where the read that waits for it spends the delay as virtual
                // time.
                if (device.cancelResponse != 0 && device.cancelResponseDelay.count() > 0)
                    device.later.emplace_back(device.cancelResponseDelay,
                                              FakeMTPDevice::response(device.cancelResponse, transaction));
                else if (device.cancelResponse != 0)
                    device.input.push_back(FakeMTPDevice::response(device.cancelResponse, transaction));
            } else if (code == 0x4001 && transaction == device.transactionID && device.awaitedOutput > 0) {
                // Ignored: the device goes on waiting for the object's bytes and takes whatever comes.
                device.acceptable = -1;
            }
            // Held transfers are served again because the branches above change what the device
            // sends or takes. A cancel naming another transaction is acknowledged with 6 as well,
            // but changes nothing.
            serveLocked();
            return 6;
        }
        case 0x2166: // Device Reset Request
            if (!device.classRequestsSupported)
                return LIBUSB_ERROR_PIPE;
            // Such a device acknowledges the request, but its transaction and halts stay as they
            // were.
            if (device.cancelEndsServiceOutsideData)
                return 0;
            if (device.honoursResets)
                device.reset();
            // Halts are cleared and the busy polls start anew even when the device does not honour
            // resets; honoursResets decides only about the transaction.
            device.halted.clear();
            device.busyPolls = device.busyAfterCancel;
            serveLocked();
            return 0;
        case 0xA167: { // Get Device Status
            if (!device.classRequestsSupported)
                return LIBUSB_ERROR_PIPE;
            if (device.statusWaitsForInput) {
                // Only a read in flight takes what the device is sending.
                servingWaitingReads_ = true;
                // serveLocked() passes over bulk reads without a time-out unless the flag is set,
                // so it holds for just this one pass under the lock.
                serveLocked();
                servingWaitingReads_ = false;
                // Whatever is left now was not taken by a waiting read, so the status request goes
                // unanswered for its whole time-out.
                if (!device.streamHeader.isEmpty() || device.streaming > 0 || !device.input.empty()) {
                    state_->virtualMicroseconds += qint64(timeoutMs) * 1000;
                    return LIBUSB_ERROR_TIMEOUT;
                }
            }
            // Starts as four bytes, the total length at offset 0 and the status code at offset 2.
            // Each halted endpoint adds four more, so the length is written last: with one halted
            // endpoint it is 8.
            QByteArray status(4, '\0');
            // busyPolls is the number of polls still answered as busy. With 2, the first two polls
            // report busy and the third reports OK.
            qToLittleEndian<quint16>(device.busyPolls > 0 ? statusBusy : statusOK, status.data() + 2);
            if (device.busyPolls > 0)
                --device.busyPolls;
            for (const quint8 endpoint : device.halted) {
                QByteArray parameter(4, '\0');
                parameter[0] = char(endpoint);
                status += parameter;
            }
            qToLittleEndian<quint16>(quint16(status.size()), status.data());
            return fill(status);
        }
        default:
            return LIBUSB_ERROR_PIPE;
        }
    }

    int resetDevice() override {
        state_->record(QStringLiteral("reset"));
        const std::lock_guard lock(state_->mutex);
        if (state_->device) {
            if (state_->device->honoursResets)
                state_->device->reset();
            state_->device->halted.clear();
        }
        // libusb returns this code when the device must be found and opened again. From here on,
        // if addressAfterReset is set, listDevices() shows the new address and open() refuses the
        // old one.
        if (state_->resetResult == LIBUSB_ERROR_NOT_FOUND)
            state_->reenumerated = true;
        return state_->resetResult;
    }

    // With a device model the transfer is held and served from the model. Without one, the test's
    // callback decides the outcome at once, or the transfer stays held. A request refused here is
    // not added to transfers, gets no id and never sees its completion called.
    int submitBulkTransfer(quint8 endpoint, unsigned char* buffer, int length, unsigned timeoutMs,
                           USBTransferCompletion completion, quint64* transfer) override {
        FakeUSBTransfer request{endpoint, length, timeoutMs, {}};
        if (!(endpoint & LIBUSB_ENDPOINT_IN) && length > 0)
            request.sent = QByteArray(reinterpret_cast<const char*>(buffer), length);
        std::function<FakeUSBReply(const FakeUSBTransfer&)> answer;
        bool modelled = false;
        {
            const std::lock_guard lock(state_->mutex);
            // Copied so that the callback runs below without the lock and may use the state's
            // locking methods.
            answer = state_->answer;
            modelled = state_->device.has_value();
            if (modelled && state_->device->unplugged)
                return LIBUSB_ERROR_NO_DEVICE;
            if (modelled && !(endpoint & LIBUSB_ENDPOINT_IN) && state_->device->refuseNextWrite != 0) {
                // The error is used once: the exchange sets it back to 0, so a repeated write is
                // not refused for the same reason.
                const int error = std::exchange(state_->device->refuseNextWrite, 0);
                state_->events.append(QStringLiteral("refuse %1").arg(error));
                return error;
            }
        }
        // A read without a time-out waits as on a quiet device: the test's answers are for the others.
        const bool waiting = (endpoint & LIBUSB_ENDPOINT_IN) && timeoutMs == 0;
        const FakeUSBReply reply = !modelled && answer && !waiting ? answer(request) : FakeUSBReply{};
        if (reply.submitError != 0) {
            state_->record(QStringLiteral("refuse %1").arg(reply.submitError));
            return reply.submitError;
        }
        const std::lock_guard lock(state_->mutex);
        state_->transfers.push_back(request);
        state_->events.append(
            QStringLiteral("%1 %2 %3")
                .arg(waiting ? QStringLiteral("wait-read") : QStringLiteral("submit"), hexEndpoint(endpoint))
                .arg(length));
        state_->changed.notify_all();
        // The id is written before the lock is released. The completion thread needs that lock to
        // fetch its work, so no completion runs while the caller's id is still unset.
        const quint64 id = nextID_++;
        *transfer = id;
        if (modelled) {
            held_[id] = {endpoint, buffer, length, 0, false, std::move(completion), timeoutMs};
            // A transfer the model can satisfy already is finished in this pass. Its completion is
            // still only queued, so it never runs inside the submitting call.
            serveLocked();
            return 0;
        }
        // With no device model behind it, such a transfer ends only through cancelTransfer(), as
        // serveLocked() then does nothing.
        if (reply.hold || waiting) {
            held_[id] = {endpoint, buffer, length, 0, false, std::move(completion), timeoutMs};
            return 0;
        }
        // A time-out takes the request's whole time-out.
        if (reply.status == LIBUSB_TRANSFER_TIMED_OUT)
            state_->virtualMicroseconds += qint64(timeoutMs) * 1000;
        // A negative actualLength asks for the natural count: the size of the reply's data for a
        // read, the full requested length for a write.
        const int actual = reply.actualLength >= 0
                               ? reply.actualLength
                               : ((endpoint & LIBUSB_ENDPOINT_IN) ? int(reply.data.size()) : length);
        if ((endpoint & LIBUSB_ENDPOINT_IN) && !reply.data.isEmpty())
            std::memcpy(buffer, reply.data.constData(), std::min<size_t>(reply.data.size(), size_t(length)));
        completeLocked(std::move(completion), reply.status, actual, true);
        return 0;
    }

    // An event read stays held until the device has an event, is unplugged or the read is
    // cancelled. It is not added to transfers, and its end leaves no "complete" event, so the log
    // of bulk traffic does not depend on it.
    int submitInterruptTransfer(quint8 endpoint, unsigned char* buffer, int length, unsigned,
                                USBTransferCompletion completion, quint64* transfer) override {
        const std::lock_guard lock(state_->mutex);
        if (state_->device && state_->device->unplugged)
            return LIBUSB_ERROR_NO_DEVICE;
        state_->events.append(QStringLiteral("event-read"));
        state_->changed.notify_all();
        const quint64 id = nextID_++;
        *transfer = id;
        // timeoutMs stays 0 here, which for a bulk read means waiting without limit. The interrupt
        // flag tells the two apart and has to be checked before the time-out.
        held_[id] = {endpoint, buffer, length, 0, true, std::move(completion)};
        serveLocked();
        return 0;
    }

    // The transfer leaves held_ at once, but its end is reported later on the completion thread,
    // as with libusb. The bytes moved before the cancel are passed on as the actual length.
    void cancelTransfer(quint64 transfer) override {
        const std::lock_guard lock(state_->mutex);
        const auto found = held_.find(transfer);
        // A transfer served already, its completion still on the way, is not cancelled.
        if (found == held_.end())
            return;
        const bool waiting = (found->second.endpoint & LIBUSB_ENDPOINT_IN) && !found->second.interrupt &&
                             found->second.timeoutMs == 0;
        state_->events.append(found->second.interrupt ? QStringLiteral("event-cancel")
                              : waiting               ? QStringLiteral("wait-read-cancel")
                                                      : QStringLiteral("cancel"));
        state_->changed.notify_all();
        const std::chrono::milliseconds delay = state_->cancelDelay;
        const bool interrupt = found->second.interrupt;
        queue_.push_back([this, completion = std::move(found->second.completion), delay,
                          filled = found->second.filled, interrupt] {
            // A real sleep, not virtual time. run() calls queued work without the lock, so the
            // delay holds up only this connection's later completions.
            std::this_thread::sleep_for(delay);
            if (!interrupt)
                state_->record(QStringLiteral("complete %1").arg(LIBUSB_TRANSFER_CANCELLED));
            completion(LIBUSB_TRANSFER_CANCELLED, filled);
        });
        // The queued call took its own copies above; the iterator and the entry must not be used
        // after this.
        held_.erase(found);
        wake_.notify_all();
    }

private:
    // One transfer in flight. The buffer belongs to the submitter and is read or written while the
    // entry exists, so it must stay valid for that long.
    struct Held {
        quint8 endpoint = 0;
        unsigned char* buffer = nullptr;
        int length = 0;
        // Bytes moved so far in either direction. One transfer can need several passes of
        // serveLocked(), each going on from here.
        int filled = 0;
        bool interrupt = false;
        USBTransferCompletion completion;
        unsigned timeoutMs = 0;
        // Virtual time this read waited for paced input.
        std::chrono::microseconds waited{0};
    };

    // Called with the lock held. The completion is queued and not called, because it may submit
    // the next transfer, which takes the same lock.
    void completeLocked(USBTransferCompletion completion, int status, int actual, bool recorded) {
        queue_.push_back([this, completion = std::move(completion), status, actual, recorded] {
            if (recorded)
                state_->record(QStringLiteral("complete %1").arg(status));
            completion(status, actual);
        });
        wake_.notify_all();
    }

    // Moves whatever the device model allows for each transfer in flight.
    void serveLocked() {
        if (!state_->device)
            return;
        FakeMTPDevice& device = *state_->device;
        for (auto it = held_.begin(); it != held_.end();) {
            Held& held = it->second;
            // The order of the checks ranks the outcomes. An unplugged device ends every transfer,
            // a halt stalls even a read that would otherwise wait, and a scripted write error is
            // used up before the write's bytes are taken. If done stays empty, the transfer
            // remains held.
            std::optional<std::pair<int, int>> done;
            if (device.unplugged)
                done = {LIBUSB_TRANSFER_ERROR, held.filled};
            else if (held.interrupt)
                done = serveEvent(device, held);
            else if (device.halted.contains(held.endpoint))
                done = {LIBUSB_TRANSFER_STALL, held.filled};
            else if (!(held.endpoint & LIBUSB_ENDPOINT_IN) && device.failNextWrite != 0)
                done = {std::exchange(device.failNextWrite, 0), held.filled};
            else if ((held.endpoint & LIBUSB_ENDPOINT_IN) && held.timeoutMs == 0 && !servingWaitingReads_)
                done = std::nullopt;
            else if (held.endpoint & LIBUSB_ENDPOINT_IN)
                done = serveInput(device, held);
            else
                done = serveOutput(device, held);
            if (!done) {
                ++it;
                continue;
            }
            completeLocked(std::move(held.completion), done->first, done->second, !held.interrupt);
            it = held_.erase(it);
        }
    }

    // One event answers one read. An event longer than the buffer is cut to the buffer's length,
    // and the rest is dropped with it.
    std::optional<std::pair<int, int>> serveEvent(FakeMTPDevice& device, Held& held) {
        if (device.events.empty())
            return std::nullopt;
        const QByteArray event = device.events.front();
        device.events.pop_front();
        const int count = std::min<int>(event.size(), held.length);
        std::memcpy(held.buffer, event.constData(), count);
        // The device goes on with the commands it held back.
        while (device.events.empty() && !device.heldCommands.empty()) {
            // Running a command can queue a new event through the test's handler. The loop then
            // stops, and the remaining commands wait until that event has been read.
            const QByteArray command = device.heldCommands.front();
            device.heldCommands.pop_front();
            execute(device, command);
        }
        return std::pair{int(LIBUSB_TRANSFER_COMPLETED), count};
    }

    // Moves packets into the read until the device's transfer ends, the buffer is full or the
    // time-out is spent, and returns the status and the byte count. An empty result keeps the read
    // held; filled and waited carry its progress into the next pass.
    std::optional<std::pair<int, int>> serveInput(FakeMTPDevice& device, Held& held) {
        using std::chrono::microseconds;
        const std::optional<FakeMTPDevice::Pacing>& pacing = device.pacing;
        // libusb reads 0 as no time-out: such a read waits for input, and through every pause.
        const bool unlimited = held.timeoutMs == 0;
        // A quarter of the largest 64-bit value stands for no limit and leaves room for the sums
        // below. The LL factor keeps the other product in 64 bits: 5,000,000 ms are 5,000,000,000
        // microseconds, more than 32 bits hold.
        const microseconds timeout = unlimited ? microseconds(std::numeric_limits<qint64>::max() / 4)
                                               : microseconds(held.timeoutMs * 1000LL);
        // Paced input spends virtual time, and so does every time-out: the clock moves by what the
        // read waited when it ends.
        const auto end = [&](int status, microseconds waited) {
            if (pacing || status == LIBUSB_TRANSFER_TIMED_OUT || waited.count() > 0)
                state_->virtualMicroseconds += waited.count();
            return std::pair{status, held.filled};
        };
        while (true) {
            // The streamed object goes first: sendObject() queues the closing response in input,
            // and it must not overtake the object.
            const bool fromStream = !device.streamHeader.isEmpty() || device.streaming > 0;
            if (!fromStream && device.input.empty()) {
                // A read can be held partly filled while delivery is stopped. If a cancel or reset
                // then drops the transfer, the read ends with the bytes it already has.
                if (held.filled > 0)
                    return end(LIBUSB_TRANSFER_COMPLETED, held.waited);
                if (!device.later.empty()) {
                    // The device is still working on its next transfer: the read waits for it.
                    microseconds& pause = device.later.front().first;
                    const microseconds left = timeout - held.waited;
                    // The time a read waits in vain shortens the pause for the next one. With a
                    // pause of 2500 ms and time-outs of 1000 ms, the first read leaves 1500, the
                    // second leaves 500, and the third waits 500 ms and gets the transfer.
                    if (pause >= left) {
                        pause -= left;
                        return end(LIBUSB_TRANSFER_TIMED_OUT, timeout);
                    }
                    held.waited += pause;
                    device.input.push_back(device.later.front().second);
                    device.later.pop_front();
                    continue;
                }
                // A device still holding commands back answers later; an idle one never does.
                if (!device.heldCommands.empty() || !device.events.empty() || unlimited)
                    return std::nullopt;
                // The time spent on this idle read also counts against the pause before the next
                // burst, which does not drop below zero.
                if (pacing && device.burstLeft == 0)
                    device.pauseLeft = std::max(microseconds(0), device.pauseLeft - (timeout - held.waited));
                return end(LIBUSB_TRANSFER_TIMED_OUT, timeout);
            }
            // 0 stops delivery: the read neither gets bytes nor times out, but stays in flight
            // until the limit changes or the transfer is ended. A positive value is the number of
            // bytes still allowed, a negative one means no limit.
            if (device.deliverable == 0)
                return std::nullopt;
            // Paced bytes come in bursts with a pause between them. With burstBytes at 1024 and
            // 512-byte packets, two packets pass, each costing packetTime, and the third has to
            // wait out pauseLeft first.
            if (pacing) {
                if (device.burstLeft == 0) {
                    // In a pause: the next burst comes within this read's time-out, or the read ends.
                    const microseconds left = timeout - held.waited;
                    if (device.pauseLeft >= left) {
                        device.pauseLeft -= left;
                        return end(LIBUSB_TRANSFER_TIMED_OUT, timeout);
                    }
                    held.waited += device.pauseLeft;
                    device.burstLeft = pacing->burstBytes;
                    // Drawn now for the gap that follows the burst just beginning.
                    device.pauseLeft = device.nextPause();
                }
                // A packet that does not fit into the remaining time stays with the device for a
                // later read. The time-out reports the bytes already filled.
                if (held.waited + pacing->packetTime > timeout)
                    return end(LIBUSB_TRANSFER_TIMED_OUT, timeout);
                held.waited += pacing->packetTime;
            }
            const qint64 remaining =
                fromStream ? device.streamHeader.size() + device.streaming : device.input.front().size();
            // One packet, or the short rest of the transfer. A 12-byte header with 1000 object
            // bytes leaves 1012, which go out as 512 and 500 when packets are 512 bytes.
            qint64 chunk = std::min(device.packetSize, remaining);
            if (pacing)
                chunk = std::min(chunk, device.burstLeft);
            const qint64 room = held.length - held.filled;
            if (chunk > room) {
                // A full packet into a shorter rest of the buffer: usbfs reports an overflow and
                // the packet is lost.
                take(device, nullptr, chunk);
                return std::pair{int(LIBUSB_TRANSFER_OVERFLOW), held.length};
            }
            const bool transferEnded = take(device, held.buffer + held.filled, chunk);
            held.filled += int(chunk);
            // The limit works in whole packets, as the chunk is not cut to it: with 100 bytes
            // still allowed, a 512-byte packet passes and the limit then stands at 0.
            if (device.deliverable > 0)
                device.deliverable = std::max<qint64>(0, device.deliverable - chunk);
            if (pacing)
                device.burstLeft -= chunk;
            // A short packet, or the zero-length packet after whole ones, ends the request.
            if (transferEnded || held.filled == held.length)
                return end(LIBUSB_TRANSFER_COMPLETED, held.waited);
        }
    }

    // Sends count bytes of the device-side transfer now going out; true when that transfer ended.
    static bool take(FakeMTPDevice& device, unsigned char* out, qint64 count) {
        // Lost bytes count as sent too: on an overflow out is null, and the packet leaves the
        // device without reaching a buffer.
        device.sentBytes += count;
        if (!device.streamHeader.isEmpty() || device.streaming > 0) {
            // One packet can span the header and the object: the first 512 bytes hold the 12 of
            // the header and 500 filler characters.
            const qint64 fromHeader = std::min<qint64>(count, device.streamHeader.size());
            if (out)
                std::memcpy(out, device.streamHeader.constData(), fromHeader);
            device.streamHeader.remove(0, fromHeader);
            if (out)
                std::memset(out + fromHeader, 'o', count - fromHeader);
            device.streaming -= count - fromHeader;
            return device.streamHeader.isEmpty() && device.streaming == 0;
        }
        QByteArray& front = device.input.front();
        if (out)
            std::memcpy(out, front.constData(), count);
        // An empty entry models a zero-length packet: nothing is removed, the entry counts as
        // finished at once, and the read completes with what it has.
        front.remove(0, count);
        if (!front.isEmpty())
            return false;
        device.input.pop_front();
        return true;
    }

    // Takes as much of the write as the device accepts, then lets the device's state decide what
    // the bytes are: part of an awaited object, a command, or a data container for the test's
    // handler. An empty result means that some bytes are not taken yet and the write stays held.
    std::optional<std::pair<int, int>> serveOutput(FakeMTPDevice& device, Held& held) {
        if (device.takesNothingWhileSending && device.sending()) {
            // No read drains its input while this write waits (the host runs one transfer at a time).
            state_->virtualMicroseconds += qint64(held.timeoutMs) * 1000;
            return std::pair{int(LIBUSB_TRANSFER_TIMED_OUT), held.filled};
        }
        qint64 count = held.length - held.filled;
        // A budget for the bytes the device will take, with a negative value for no limit. With
        // 1000 left, a 4096-byte write hands over 1000 and stays held until the budget is raised.
        if (device.acceptable >= 0)
            count = std::min(count, device.acceptable);
        // A zero-length write does not stop here, since its filled count already equals its
        // length; it goes on as an empty packet.
        if (count == 0 && held.filled < held.length)
            return std::nullopt;
        const QByteArray bytes(reinterpret_cast<const char*>(held.buffer) + held.filled, count);
        held.filled += int(count);
        device.receivedBytes += count;
        if (device.acceptable > 0)
            device.acceptable -= count;
        if (device.cancelEndsServiceOutsideData && device.awaitedOutput > 0 && device.awaitedTaken == 0 &&
            (bytes.isEmpty() ||
             (bytes.size() >= 12 && qFromLittleEndian<quint16>(bytes.constData() + 4) == commandType))) {
            // Waiting for the data's first container: a zero-length packet is none, and a command
            // is carried out as any other.
            if (!bytes.isEmpty()) {
                // The command ends the wait for the object, and the object's transaction gets no
                // response.
                device.awaitedOutput = 0;
                execute(device, bytes);
            }
        } else if (device.awaitedOutput > 0) {
            // Bytes beyond the awaited size are taken from the host but not added to content.
            const qint64 taken = std::min<qint64>(device.awaitedOutput, bytes.size());
            device.content += bytes.left(taken);
            device.awaitedOutput -= taken;
            device.awaitedTaken += taken;
            // The transfer's last packet is short: the data phase ends with it.
            const bool shortPacket = held.filled == held.length && held.length % device.packetSize != 0;
            // A write of 1000 bytes in 512-byte packets ends with a short one of 488 and closes
            // the data early. One of 1024 bytes does not, so an empty write has to follow it.
            if (device.awaitedOutput > 0 && device.shortPacketEndsData && (shortPacket || held.length == 0)) {
                device.awaitedOutput = 0;
                device.acceptable = -1;
            }
            if (device.awaitedOutput == 0)
                device.answerOK(device.transactionID);
        } else if (bytes.size() >= 12 && qFromLittleEndian<quint16>(bytes.constData() + 4) == commandType) {
            // While an event is waiting to be read, commands are kept back in order; serveEvent()
            // runs them once the event has been picked up.
            if (!device.events.empty())
                device.heldCommands.push_back(bytes);
            else
                execute(device, bytes);
        } else if (bytes.size() >= 12 && qFromLittleEndian<quint16>(bytes.constData() + 4) == dataType &&
                   device.onData) {
            device.onData(device, bytes);
        }
        if (held.filled < held.length)
            return std::nullopt;
        return std::pair{int(LIBUSB_TRANSFER_COMPLETED), held.length};
    }

    static void execute(FakeMTPDevice& device, const QByteArray& command) {
        device.commands.append(command);
        // Noted before the command's own answer is made, so it tells whether an earlier answer was
        // still going out when the command arrived.
        device.sendingWhenTaken.append(device.sending());
        const quint16 code = qFromLittleEndian<quint16>(command.constData() + 6);
        const quint32 transaction = qFromLittleEndian<quint32>(command.constData() + 8);
        device.transactionID = transaction;
        // A device still working on an earlier answer answers this command behind it, in the order
        // the command's answer was made.
        auto working = std::exchange(device.later, {});
        const auto before = qsizetype(device.input.size());
        // The handler runs with the state's lock held. It must work on the device it is given and
        // not call locking methods such as change() or record().
        if (device.onCommand)
            device.onCommand(device, code, transaction, command);
        else
            device.answerOK(transaction);
        // Restores the order of the answers. If later held A, and the handler put B into input and
        // C into later, the queue becomes A, B, C: B moves over with no pause of its own, and C
        // keeps its own.
        if (!working.empty()) {
            for (auto it = device.input.begin() + before; it != device.input.end(); ++it)
                working.emplace_back(std::chrono::microseconds(0), *it);
            device.input.erase(device.input.begin() + before, device.input.end());
        }
        for (auto& entry : device.later)
            working.push_back(std::move(entry));
        device.later = std::move(working);
    }

    // Takes one entry at a time under the lock and calls it without the lock, in the order queued.
    // A stop ends the loop only once the queue is empty, so queued completions are not lost.
    void run() {
        std::unique_lock lock(state_->mutex);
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
    // Used with the state's mutex, so queue_ and stopping_ have to be changed under that mutex, or
    // a wake-up could be missed.
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::map<quint64, Held> held_;
    // A control request waits for the device's input to be read: reads without a time-out take it.
    bool servingWaitingReads_ = false;
    // Ids only grow and held_ is sorted by id, so serveLocked() offers the device's bytes to the
    // transfers in the order they were submitted.
    quint64 nextID_ = 1;
    bool stopping_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::thread thread_;
};

} // namespace

// The submission itself fails with this error, so no completion follows.
FakeUSBReply FakeUSBReply::refused(int error) {
    FakeUSBReply reply;
    reply.submitError = error;
    return reply;
}

// The transfer is accepted and then ends with this status. A timed-out status also adds the
// request's time-out to the virtual clock.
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

// The transfer is accepted but gets no outcome, which lets a test cancel it or close the
// connection while it is in flight.
FakeUSBReply FakeUSBReply::held() {
    FakeUSBReply reply;
    reply.hold = true;
    return reply;
}

// Builds a 12-byte little-endian header: total length at offset 0, type at 4, code at 6,
// transaction at 8. The length counts the header as well, so a 4-byte payload gives 16.
QByteArray FakeMTPDevice::container(quint16 type, quint16 code, quint32 transactionID,
                                    const QByteArray& payload) {
    QByteArray bytes(12, '\0');
    qToLittleEndian<quint32>(quint32(12 + payload.size()), bytes.data());
    qToLittleEndian<quint16>(type, bytes.data() + 4);
    qToLittleEndian<quint16>(code, bytes.data() + 6);
    qToLittleEndian<quint32>(transactionID, bytes.data() + 8);
    return bytes + payload;
}

QByteArray FakeMTPDevice::response(quint16 code, quint32 transactionID) {
    return container(3, code, transactionID);
}

// Once a delayed transfer is waiting, anything new has to line up behind it, with no pause of its
// own; put straight into input, it would overtake the delayed one.
void FakeMTPDevice::send(const QByteArray& bytes) {
    if (later.empty())
        input.push_back(bytes);
    else
        later.emplace_back(std::chrono::microseconds(0), bytes);
}

void FakeMTPDevice::answerOK(quint32 transaction) {
    send(response(statusOK, transaction));
}

// Delayed transfers count as well, so the device is still sending while it only works on an
// answer.
bool FakeMTPDevice::sending() const {
    return !streamHeader.isEmpty() || streaming > 0 || !input.empty() || !later.empty();
}

void FakeMTPDevice::pace(const Pacing& paced) {
    pacing = paced;
    burstLeft = paced.burstBytes;
    bursts = 0;
    // Comes last because nextPause() reads both pacing and the burst counter set above.
    pauseLeft = nextPause();
}

// Needs pacing to be set. The listed first pauses are used up in order, then burstPause applies:
// with two of them, the third call is the first to return burstPause.
std::chrono::microseconds FakeMTPDevice::nextPause() {
    const size_t burst = size_t(bursts++);
    return burst < pacing->firstPauses.size() ? pacing->firstPauses[burst] : pacing->burstPause;
}

void FakeMTPDevice::sendObject(quint16 code, quint32 transaction, qint64 size) {
    QByteArray header(12, '\0');
    // The length field has 32 bits, so a larger total is written as 0xFFFFFFFF. An object of
    // 5,000,000,000 bytes declares that value, while streaming keeps the true size.
    qToLittleEndian<quint32>(quint32(std::min<qint64>(12 + size, 0xFFFFFFFF)), header.data());
    qToLittleEndian<quint16>(2, header.data() + 4);
    qToLittleEndian<quint16>(code, header.data() + 6);
    qToLittleEndian<quint32>(transaction, header.data() + 8);
    // One device transfer: the header, then the object made up on demand.
    streamHeader = header;
    streaming = size;
    answerOK(transaction);
}

// From here on, bytes written by the host count as the object's content. Once size bytes have
// come, serveOutput() answers OK for this transaction.
void FakeMTPDevice::awaitObject(quint32 transaction, qint64 size) {
    transactionID = transaction;
    awaitedOutput = size;
    awaitedTaken = 0;
}

// These fields work together: a cancel that arrives outside a data phase takes the device off the
// bus, and firstReadLength moves the point from which an incoming object counts as being in one.
void FakeMTPDevice::serveFromOneBlockingThread() {
    cancelEndsServiceOutsideData = true;
    firstReadLength = 64 * 1024;
    shortPacketEndsData = true;
    busyAfterCancel = 0;
}

// An outgoing object counts from its first byte to its last. An incoming one counts only after the
// device's first read is filled: with firstReadLength at 65536, 65535 bytes are not enough. The
// minimum of 1 keeps a length of 0 from counting before any byte has come.
bool FakeMTPDevice::insideDataPhase() const {
    return !streamHeader.isEmpty() || streaming > 0 ||
           (awaitedOutput > 0 && awaitedTaken >= std::max<qint64>(1, firstReadLength));
}

void FakeMTPDevice::reset() {
    qint64 queued = 0;
    if (!sentAfterResets.empty()) {
        // Each reset uses up one entry that says how much of the stream still comes. With the
        // entries 1024 and 0, the first reset leaves at most 1024 bytes and the second none; with
        // no entries left everything is dropped. The amount is read before forgetTransaction()
        // clears streaming.
        queued = std::min(streaming, sentAfterResets.front());
        sentAfterResets.pop_front();
    }
    forgetTransaction();
    streaming = queued;
    if (queued > 0 && pacing) {
        // An empty burst puts the device into a pause, so the leftover bytes come only after
        // pauseAfterReset.
        burstLeft = 0;
        pauseLeft = pauseAfterReset;
    }
}

// Drops what was queued in both directions and lifts the limit on incoming bytes. The transaction
// number, events, halts and deliverable stay as they are. Callers that let some bytes still follow
// set streaming again afterwards.
void FakeMTPDevice::forgetTransaction() {
    input.clear();
    later.clear();
    streamHeader.clear();
    streaming = 0;
    awaitedOutput = 0;
    acceptable = -1;
    heldCommands.clear();
}

// Reads the counter without taking the mutex, so it can also be called by code that holds it.
std::chrono::steady_clock::time_point FakeUSBState::virtualTime() const {
    return std::chrono::steady_clock::time_point{} + std::chrono::microseconds(virtualMicroseconds.load());
}

// Must not be called with the mutex held; code that holds it appends to events and notifies
// directly. Notifying after the unlock lets a woken waitFor() take the mutex at once.
void FakeUSBState::record(const QString& event) {
    {
        const std::lock_guard lock(mutex);
        events.append(event);
    }
    changed.notify_all();
}

// Searches the whole log, so an event logged before the call counts too. It blocks until a match
// appears, with no time limit, and the result is therefore always true.
bool FakeUSBState::waitFor(const QString& prefix) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] {
        for (const QString& event : events) {
            if (event.startsWith(prefix))
                return true;
        }
        return false;
    });
    return true;
}

qsizetype FakeUSBState::count(const QString& prefix) {
    const std::lock_guard lock(mutex);
    qsizetype total = 0;
    for (const QString& event : events)
        total += event.startsWith(prefix) ? 1 : 0;
    return total;
}

// Needs a device model to be set. The function runs under the lock and must not call locking
// methods; the wake comes after the unlock because each waker locks for itself.
void FakeUSBState::change(const std::function<void(FakeMTPDevice&)>& fn) {
    {
        const std::lock_guard lock(mutex);
        fn(*device);
    }
    wake();
}

void FakeUSBState::unplug() {
    change([](FakeMTPDevice& device) { device.unplugged = true; });
}

// Calls a copy of the list without the lock, as each waker takes it. Wakers of closed connections
// stay in the list and return without doing anything.
void FakeUSBState::wake() {
    std::vector<std::function<void()>> copy;
    {
        const std::lock_guard lock(mutex);
        copy = wakers;
    }
    for (const auto& waker : copy)
        waker();
}

int FakeUSBBackend::listDevices(QList<USBDeviceInfo>* out) {
    *out = listResult == 0 ? devices : QList<USBDeviceInfo>{};
    const std::lock_guard lock(state->mutex);
    // Only the list handed out gets the new address; the backend's own devices keep theirs.
    if (state->reenumerated && state->addressAfterReset != 0) {
        for (USBDeviceInfo& device : *out)
            device.address = state->addressAfterReset;
    }
    return listResult;
}

std::optional<QString> FakeUSBBackend::deviceAttribute(const USBDeviceInfo& device, const QString& name) {
    // Counts failed lookups as well, so a test sees each attempt to read. The key joins the
    // device's sysfs name and the attribute name with a slash.
    ++attributeReads;
    const auto found = attributes.constFind(device.sysfsName() + QLatin1Char('/') + name);
    if (found == attributes.constEnd())
        return std::nullopt;
    return *found;
}

// A scripted openResult is checked before anything else, and a refused open leaves neither an
// address nor an "open" event. Each success makes a new connection with its own thread on the
// shared state, so the device model carries on across a close and a reopen.
std::unique_ptr<USBDeviceConnection> FakeUSBBackend::open(const USBDeviceInfo& device, int* error) {
    *error = openResult;
    if (openResult != 0)
        return nullptr;
    {
        const std::lock_guard lock(state->mutex);
        // A device that came back elsewhere cannot be opened at its old address.
        if (state->reenumerated && state->addressAfterReset != 0 &&
            device.address != state->addressAfterReset) {
            *error = LIBUSB_ERROR_NO_DEVICE;
            return nullptr;
        }
        state->openedAddresses.append(device.address);
        state->openedAt.append(state->virtualMicroseconds.load());
    }
    // Called after the block above has released the mutex, as record() locks it again.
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
    // The device gets exactly one interface; a test that needs more can append them to the
    // returned value.
    device.interfaces.append({interfaceNumber, interfaceClass, std::move(endpoints)});
    return device;
}

// Builds the payload a cancel for this transaction carries, for comparison with a logged request.
// For transaction 5 the bytes are 01 40 05 00 00 00.
QByteArray cancelRequestNaming(quint32 transaction) {
    QByteArray data(6, '\0');
    qToLittleEndian<quint16>(0x4001, data.data());
    qToLittleEndian<quint32>(transaction, data.data() + 2);
    return data;
}

} // namespace kestrune::testing
