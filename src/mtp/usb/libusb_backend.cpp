/*
 * Implements the USB backend on libusb. Listing and opening each initialise a libusb context of
 * their own: a listing gives it up before returning, while an opened connection keeps it until it
 * is destroyed. The connection runs a thread that handles the context's events, which is how
 * asynchronous transfers reach their completions. Between listing and opening, a device is known
 * by its bus, address and port path rather than by a pointer, since libusb's device objects do not
 * outlive the listing.
 */
#include "mtp/usb/usb_backend.h"

#include <QFile>
#include <QScopeGuard>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <libusb.h>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace kestrune {

namespace {

// USB 3 allows at most seven tiers of ports below the root.
constexpr int maximumPortDepth = 7;
// sysfs text attributes are a page at most.
constexpr qint64 maximumAttributeBytes = 4096;

// Copies what is needed out of libusb's structures, so the result outlives the device list and its
// context. If the active configuration cannot be read, the device is still described, with an
// empty interface list.
USBDeviceInfo describeDevice(libusb_device* device, const libusb_device_descriptor& descriptor) {
    USBDeviceInfo info;
    info.busNumber = libusb_get_bus_number(device);
    info.address = libusb_get_device_address(device);
    info.vendorID = descriptor.idVendor;
    info.productID = descriptor.idProduct;
    uint8_t ports[maximumPortDepth];
    const int depth = libusb_get_port_numbers(device, ports, maximumPortDepth);
    // An error is a negative count, so it leaves the port list empty, just as zero ports do.
    for (int i = 0; i < depth; ++i)
        info.portNumbers.append(ports[i]);

    libusb_config_descriptor* config = nullptr;
    // Read from sysfs on Linux: no device is opened and nothing goes over the bus.
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS || !config)
        return info;
    const auto freeConfig = qScopeGuard([config] { libusb_free_config_descriptor(config); });
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const libusb_interface_descriptor& setting = interface.altsetting[a];
            // Setting 0 is the one an interface starts in, so its endpoints are the ones
            // described; other settings are passed over.
            if (setting.bAlternateSetting != 0)
                continue;
            USBInterfaceInfo entry;
            entry.number = setting.bInterfaceNumber;
            entry.interfaceClass = setting.bInterfaceClass;
            for (int e = 0; e < setting.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
                entry.endpoints.append(
                    {endpoint.bEndpointAddress, endpoint.bmAttributes, endpoint.wMaxPacketSize});
            }
            info.interfaces.append(entry);
            break;
        }
    }
    return info;
}

// Bus, address and port path must all agree. A device normally gets a new address when it is
// plugged in again, so an old listing then finds no match. A port path that cannot be read counts
// as a mismatch.
bool sameDevice(libusb_device* device, const USBDeviceInfo& info) {
    if (libusb_get_bus_number(device) != info.busNumber || libusb_get_device_address(device) != info.address)
        return false;
    uint8_t ports[maximumPortDepth];
    const int depth = libusb_get_port_numbers(device, ports, maximumPortDepth);
    if (depth < 0 || depth != info.portNumbers.size())
        return false;
    for (int i = 0; i < depth; ++i) {
        if (ports[i] != info.portNumbers.at(i))
            return false;
    }
    return true;
}

class LibusbConnection final : public USBDeviceConnection {
public:
    // Takes over both the context and the open handle, which the destructor releases.
    LibusbConnection(libusb_context* context, libusb_device_handle* handle)
        : context_(context)
        , handle_(handle)
        , events_([this] { handleEvents(); }) {}

    ~LibusbConnection() override {
        // libusb_close interrupts the event thread itself; the flag then lets it leave the loop.
        libusb_close(handle_);
        stopping_.store(true);
        // Ends a wait already under way, so that the join need not sit out the half-second poll.
        libusb_interrupt_event_handler(context_);
        events_.join();
        // The context goes last, when the event thread no longer uses it.
        libusb_exit(context_);
    }

    int kernelDriverActive(int interfaceNumber) override {
        return libusb_kernel_driver_active(handle_, interfaceNumber);
    }
    int detachKernelDriver(int interfaceNumber) override {
        return libusb_detach_kernel_driver(handle_, interfaceNumber);
    }
    int attachKernelDriver(int interfaceNumber) override {
        return libusb_attach_kernel_driver(handle_, interfaceNumber);
    }
    int claimInterface(int interfaceNumber) override {
        return libusb_claim_interface(handle_, interfaceNumber);
    }
    int releaseInterface(int interfaceNumber) override {
        return libusb_release_interface(handle_, interfaceNumber);
    }
    int clearHalt(quint8 endpoint) override { return libusb_clear_halt(handle_, endpoint); }

    int controlTransfer(quint8 requestType, quint8 request, quint16 value, quint16 index, unsigned char* data,
                        quint16 length, unsigned timeoutMs) override {
        // The synchronous call waits for its completion alongside the event thread; libusb
        // coordinates the two through its event lock.
        return libusb_control_transfer(handle_, requestType, request, value, index, data, length, timeoutMs);
    }

    // Blocks the caller until event handling delivers the completion, so a call made from a
    // completion on the event thread would wait for itself. Returns the number of data bytes, or a
    // negative libusb error; a stop gives LIBUSB_ERROR_INTERRUPTED.
    int stoppableControlTransfer(quint8 requestType, quint8 request, quint16 value, quint16 index,
                                 unsigned char* data, quint16 length, unsigned timeoutMs,
                                 std::stop_token stop) override {
        if (stop.stop_requested())
            return LIBUSB_ERROR_INTERRUPTED;
        // Submitted like a bulk transfer, so that a stop can cancel it on the event thread; the
        // setup packet and the data travel in one buffer.
        std::vector<unsigned char> buffer(LIBUSB_CONTROL_SETUP_SIZE + length);
        // Must precede libusb_fill_control_transfer, which takes the transfer's length from the
        // setup packet in the buffer. For 64 data bytes the buffer holds 8 + 64 = 72.
        libusb_fill_control_setup(buffer.data(), requestType, request, value, index, length);
        const bool in = requestType & LIBUSB_ENDPOINT_IN;
        if (!in && length > 0)
            std::memcpy(buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, data, length);
        struct Ending {
            std::mutex mutex;
            std::condition_variable done;
            bool over = false;
            int status = 0;
            int actualLength = 0;
        };
        // Shared with the completion, which may still be unlocking the mutex when the waiter wakes
        // and returns; shared ownership keeps the mutex alive until both are done.
        auto ending = std::make_shared<Ending>();
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        if (!transfer)
            return LIBUSB_ERROR_NO_MEM;
        // On the heap because libusb carries only a plain pointer for it; completed() deletes it
        // after the call.
        auto* handler = new USBTransferCompletion([ending](int status, int actualLength) {
            const std::lock_guard lock(ending->mutex);
            ending->over = true;
            ending->status = status;
            ending->actualLength = actualLength;
            ending->done.notify_all();
        });
        libusb_fill_control_transfer(transfer, handle_, buffer.data(), &LibusbConnection::completed, handler,
                                     timeoutMs);
        const int submitted = libusb_submit_transfer(transfer);
        // A transfer that was not submitted gets no completion, so its handler and the transfer
        // itself are freed here.
        if (submitted != LIBUSB_SUCCESS) {
            delete handler;
            libusb_free_transfer(transfer);
            return submitted;
        }
        bool cancelled = false;
        {
            // The transfer is freed right after its completion marked it over: under the same lock,
            // one not over yet is still there to cancel.
            const std::stop_callback onStop(stop, [&] {
                // If the stop came after the check at the top, this runs at once on the calling
                // thread while the callback is being constructed, before the wait below takes the
                // mutex.
                const std::lock_guard lock(ending->mutex);
                if (ending->over)
                    return;
                cancelled = true;
                libusb_cancel_transfer(transfer);
            });
            // Declared after the callback object, so the mutex is released first on leaving the
            // block. The callback's destructor then waits for a callback still running on another
            // thread, which may need this mutex; after that nothing writes cancelled any more.
            std::unique_lock lock(ending->mutex);
            // Waits for the completion even after a cancel, since libusb may use the buffer until
            // then.
            ending->done.wait(lock, [&] { return ending->over; });
        }
        switch (ending->status) {
        case LIBUSB_TRANSFER_COMPLETED:
            // The data follows the 8-byte setup packet, which actualLength does not count. With a
            // length of 64 and 18 bytes received, 18 are copied and 18 is returned.
            if (in && ending->actualLength > 0)
                std::memcpy(data, buffer.data() + LIBUSB_CONTROL_SETUP_SIZE,
                            std::min<int>(ending->actualLength, length));
            return ending->actualLength;
        case LIBUSB_TRANSFER_CANCELLED:
            // A cancellation is reported as a stop only if the callback above asked for it.
            return cancelled ? LIBUSB_ERROR_INTERRUPTED : LIBUSB_ERROR_IO;
        case LIBUSB_TRANSFER_TIMED_OUT:
            return LIBUSB_ERROR_TIMEOUT;
        case LIBUSB_TRANSFER_STALL:
            return LIBUSB_ERROR_PIPE;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return LIBUSB_ERROR_NO_DEVICE;
        case LIBUSB_TRANSFER_OVERFLOW:
            return LIBUSB_ERROR_OVERFLOW;
        default:
            return LIBUSB_ERROR_IO;
        }
    }

    int resetDevice() override { return libusb_reset_device(handle_); }

    int submitBulkTransfer(quint8 endpoint, unsigned char* buffer, int length, unsigned timeoutMs,
                           USBTransferCompletion completion, quint64* transfer) override {
        return submit(LIBUSB_TRANSFER_TYPE_BULK, endpoint, buffer, length, timeoutMs, std::move(completion),
                      transfer);
    }

    int submitInterruptTransfer(quint8 endpoint, unsigned char* buffer, int length, unsigned timeoutMs,
                                USBTransferCompletion completion, quint64* transfer) override {
        return submit(LIBUSB_TRANSFER_TYPE_INTERRUPT, endpoint, buffer, length, timeoutMs,
                      std::move(completion), transfer);
    }

    // Only asks for the cancellation; the completion still runs and reports how the transfer
    // ended.
    void cancelTransfer(quint64 transfer) override {
        // Valid until the completion has returned: the request is freed only after it.
        libusb_cancel_transfer(reinterpret_cast<libusb_transfer*>(static_cast<quintptr>(transfer)));
    }

private:
    // Shared by bulk and interrupt transfers; returns without waiting for the transfer. The caller
    // must keep the buffer alive until the completion has run. On failure the completion is not
    // called and the identifier is left unwritten.
    int submit(unsigned char type, quint8 endpoint, unsigned char* buffer, int length, unsigned timeoutMs,
               USBTransferCompletion completion, quint64* transfer) {
        libusb_transfer* request = libusb_alloc_transfer(0);
        if (!request)
            return LIBUSB_ERROR_NO_MEM;
        auto* handler = new USBTransferCompletion(std::move(completion));
        if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT)
            libusb_fill_interrupt_transfer(request, handle_, endpoint, buffer, length,
                                           &LibusbConnection::completed, handler, timeoutMs);
        else
            libusb_fill_bulk_transfer(request, handle_, endpoint, buffer, length,
                                      &LibusbConnection::completed, handler, timeoutMs);
        const int status = libusb_submit_transfer(request);
        if (status != LIBUSB_SUCCESS) {
            delete handler;
            libusb_free_transfer(request);
            return status;
        }
        *transfer = reinterpret_cast<quintptr>(request);
        return LIBUSB_SUCCESS;
    }

    // Ends the transfers of both submit() and stoppableControlTransfer(). The handler gets
    // libusb's transfer status, not an error code, so the caller has to translate it.
    static void LIBUSB_CALL completed(libusb_transfer* request) {
        auto* handler = static_cast<USBTransferCompletion*>(request->user_data);
        (*handler)(request->status, request->actual_length);
        delete handler;
        libusb_free_transfer(request);
    }

    void handleEvents() {
        while (!stopping_.load()) {
            // Set anew for each round; it bounds the wait, so the flag is looked at again even
            // when no event arrives.
            timeval wait{0, 500000};
            const int status = libusb_handle_events_timeout_completed(context_, &wait, nullptr);
            // A broken event source must not turn this loop into a busy one.
            if (status != LIBUSB_SUCCESS && status != LIBUSB_ERROR_INTERRUPTED && !stopping_.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    libusb_context* context_;
    libusb_device_handle* handle_;
    std::atomic<bool> stopping_{false};
    // Declared last: members are initialised in this order, and the thread uses context_ and
    // stopping_ as soon as it starts.
    std::thread events_;
};

class LibusbBackend final : public USBBackend {
public:
    int listDevices(QList<USBDeviceInfo>* devices) override {
        // Cleared before anything can fail, so an error leaves an empty list rather than an old
        // one.
        devices->clear();
        // A fresh context rescans sysfs, so the list never depends on hotplug events arriving.
        libusb_context* context = nullptr;
        const int status = libusb_init(&context);
        if (status != LIBUSB_SUCCESS)
            return status;
        const auto exitContext = qScopeGuard([context] { libusb_exit(context); });
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context, &list);
        if (count < 0)
            return static_cast<int>(count);
        // Declared after exitContext and so run before it: the device references must be dropped
        // while their context still exists.
        const auto freeList = qScopeGuard([list] { libusb_free_device_list(list, 1); });
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor descriptor{};
            // One unreadable descriptor leaves out that device and does not fail the listing.
            if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS)
                continue;
            devices->append(describeDevice(list[i], descriptor));
        }
        return LIBUSB_SUCCESS;
    }

    // An attribute that cannot be opened or read gives nullopt, while an empty one gives an empty
    // string. Only one trailing newline is cut; other whitespace stays.
    std::optional<QString> deviceAttribute(const USBDeviceInfo& device, const QString& name) override {
        QFile file(QStringLiteral("/sys/bus/usb/devices/") + device.sysfsName() + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        QByteArray bytes = file.read(maximumAttributeBytes);
        if (file.error() != QFileDevice::NoError)
            return std::nullopt;
        if (bytes.endsWith('\n'))
            bytes.chop(1);
        return QString::fromUtf8(bytes);
    }

    std::unique_ptr<USBDeviceConnection> open(const USBDeviceInfo& device, int* error) override {
        libusb_context* context = nullptr;
        int status = libusb_init(&context);
        if (status != LIBUSB_SUCCESS) {
            *error = status;
            return nullptr;
        }
        // Covers the error returns below and is dismissed once the connection is to own the
        // context.
        auto exitContext = qScopeGuard([context] { libusb_exit(context); });
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context, &list);
        if (count < 0) {
            *error = static_cast<int>(count);
            return nullptr;
        }
        libusb_device_handle* handle = nullptr;
        // Stands as the result if no listed device matches.
        status = LIBUSB_ERROR_NO_DEVICE;
        for (ssize_t i = 0; i < count; ++i) {
            if (sameDevice(list[i], device)) {
                status = libusb_open(list[i], &handle);
                break;
            }
        }
        // Dropping the list's references leaves the opened device alive, as the handle holds its
        // own.
        libusb_free_device_list(list, 1);
        if (status != LIBUSB_SUCCESS) {
            *error = status;
            return nullptr;
        }
        exitContext.dismiss();
        *error = LIBUSB_SUCCESS;
        return std::make_unique<LibusbConnection>(context, handle);
    }
};

} // namespace

std::shared_ptr<USBBackend> systemUSBBackend() {
    // Created on the first call and shared by all callers; C++ initialises a local static once,
    // even if several threads arrive together.
    static const std::shared_ptr<USBBackend> backend = std::make_shared<LibusbBackend>();
    return backend;
}

} // namespace kestrune
