#include "mtp/usb/usb_mtp_transport.h"

#include "base/errors.h"
#include "base/kestrune_log.h"
#include "base/log_line.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/usb/usb_abandoned_transactions.h"
#include "mtp/usb/usb_device_discovery.h"
#include "mtp/usb/usb_status.h"
#include "mtp/usb/usb_transport_internals.h"

#include <QLocale>
#include <QScopeGuard>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <libusb.h>
#include <limits>
#include <new>
#include <thread>

namespace kestrune {

using namespace usbtransport;

namespace {

constexpr qint64 smallestPacketSize = 64;
// libusb counts a request's bytes in an int.
constexpr qint64 largestRequestLength = qint64(1) << 30;

QString text(const char* english) {
    return QString::fromUtf8(english);
}

QString programHoldsInterfaceText() {
    return text(
        QT_TRID_NOOP("another program is using the interface, such as the file manager's MTP service "
                     "(gvfs in GNOME, KIO in KDE) or another MTP app. Unmount or eject the device in the "
                     "file manager, or quit that app, then try again."));
}

QString kernelDriverHoldsInterfaceText() {
    return text(
        QT_TRID_NOOP("a kernel driver is bound to the interface. Kestrune can detach it when you let it "
                     "take the interface over."));
}

QString stillSendingText() {
    return text(QT_TRID_NOOP("the device is still sending the data of an earlier transfer after every reset. "
                             "Restart the console's MTP mode (leave it and start it again), then connect "
                             "again."));
}

QString notAnsweringAfterResetText() {
    return text(
        QT_TRID_NOOP("the device did not take the first command after it was reset, and may still be busy "
                     "with an earlier transfer. Restart the console's MTP mode (leave it and start it "
                     "again), then connect again."));
}

QString notAnsweringText() {
    return text(
        QT_TRID_NOOP("the device did not answer the first command, also when it was asked again, and may "
                     "still be busy with an earlier transfer. Restart the console's MTP mode (leave it and "
                     "start it again), then connect again."));
}

bool timedOut(const MTPProtocolError& error) {
    return error.platformStatus() == LIBUSB_TRANSFER_TIMED_OUT;
}

[[noreturn]] void failOpen(int error) {
    if (meansGone(error))
        throw MTPProtocolError::disconnected();
    throw usbFailure(error);
}

struct FoundEndpoints {
    std::optional<quint8> in;
    std::optional<quint8> out;
    std::optional<quint8> events;
    qint64 eventPacketSize = smallestPacketSize;
    qint64 packetSize = smallestPacketSize;
};

FoundEndpoints chooseEndpoints(const USBInterfaceInfo& interface) {
    FoundEndpoints chosen;
    for (const USBEndpointInfo& endpoint : interface.endpoints) {
        const int type = endpoint.attributes & 0x03;
        if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT && (endpoint.address & LIBUSB_ENDPOINT_IN) &&
            !chosen.events) {
            chosen.events = endpoint.address;
            chosen.eventPacketSize = std::max<qint64>(smallestPacketSize, endpoint.maxPacketSize & 0x7FF);
        }
        if (type != LIBUSB_TRANSFER_TYPE_BULK)
            continue;
        chosen.packetSize = std::max<qint64>(chosen.packetSize, endpoint.maxPacketSize & 0x7FF);
        // A later endpoint of the same direction replaces an earlier one.
        if (endpoint.address & LIBUSB_ENDPOINT_IN)
            chosen.in = endpoint.address;
        else
            chosen.out = endpoint.address;
    }
    return chosen;
}

// Claims the interface; with requestingRelease a bound kernel driver is detached first. Returns
// whether a driver was detached, so that closing can give the interface back to it.
bool claimInterface(USBDeviceConnection& connection, int interfaceNumber, bool requestingRelease,
                    const std::stop_token& token, const USBMTPTransport::Environment& environment) {
    const int first = connection.claimInterface(interfaceNumber);
    if (first == LIBUSB_SUCCESS)
        return false;
    if (meansGone(first))
        throw MTPProtocolError::disconnected();
    if (first != LIBUSB_ERROR_BUSY)
        throw usbFailure(first);

    // usbfs, the driver of every libusb program, does not count as a kernel driver here.
    const bool kernelDriver = connection.kernelDriverActive(interfaceNumber) == 1;
    // A program holding the interface is never stopped: the user closes it.
    if (!requestingRelease || !kernelDriver)
        throw MTPProtocolError::interfaceBusy(kernelDriver ? kernelDriverHoldsInterfaceText()
                                                           : programHoldsInterfaceText());
    checkCancellation(token);
    const int detach = connection.detachKernelDriver(interfaceNumber);
    if (detach == LIBUSB_ERROR_NO_DEVICE)
        throw MTPProtocolError::disconnected();
    // NOT_FOUND: the driver let go by itself meanwhile.
    if (detach != LIBUSB_SUCCESS && detach != LIBUSB_ERROR_NOT_FOUND)
        throw usbInterfaceReleaseFailure(detach);
    const bool detached = detach == LIBUSB_SUCCESS;
    auto reattach = qScopeGuard([&] {
        if (detached)
            connection.attachKernelDriver(interfaceNumber);
    });

    int last = first;
    for (int attempt = 0; attempt < USBMTPTransport::releaseAttempts; ++attempt) {
        checkCancellation(token);
        environment.pause(USBMTPTransport::releasePause);
        checkCancellation(token);
        last = connection.claimInterface(interfaceNumber);
        if (last == LIBUSB_SUCCESS) {
            reattach.dismiss();
            return detached;
        }
        if (meansGone(last))
            throw MTPProtocolError::disconnected();
        // Only a busy interface may still come free; anything else will not change by waiting.
        if (last != LIBUSB_ERROR_BUSY)
            break;
    }
    throw usbInterfaceReleaseFailure(last);
}

// The shortest decimal form with a fractional part: 60 seconds is "60.0".
QString secondsText(double seconds) {
    QString result = QString::number(seconds, 'g', QLocale::FloatingPointShortest);
    if (std::isfinite(seconds) && !result.contains(QLatin1Char('.')) && !result.contains(QLatin1Char('e')))
        result += QStringLiteral(".0");
    return result;
}

template <typename Fn> auto logged(const QString& context, Fn fn) {
    try {
        return fn();
    } catch (const MTPProtocolError& error) {
        // Asked for: the worker's own line says how it ended.
        if (error.errorCase() != MTPProtocolError::Case::cancelled)
            KestruneLog::error(error, context);
        throw;
    } catch (const std::exception& error) {
        KestruneLog::error(error, context);
        // A typed error is described in the user's language whenever this one is; anything else (an
        // allocation that failed) speaks English and follows as the system's own text.
        if (dynamic_cast<const KestruneError*>(&error))
            throw MTPProtocolError::transport(
                LocalizedText::writtenBy([held = std::current_exception()]() -> QString {
                    try {
                        std::rethrow_exception(held);
                    } catch (const std::exception& typed) {
                        return describeError(typed);
                    }
                }));
        const QString description = describeError(error);
        throw MTPProtocolError::transport(description).withReason(nullptr, description);
    }
}

} // namespace

struct USBMTPTransport::Request {
    quint64 id = 0;
    bool done = false;
    Deadline submittedAt;
    Completion completion;
    // The pending event read is no part of any transaction: a cancel leaves it alone.
    bool bulk = true;
};

USBMTPTransport::Environment USBMTPTransport::Environment::system(const QString& noteFolder) {
    Environment environment;
    environment.backend = systemUSBBackend();
    environment.abandoned = USBAbandonedTransactions::keptIn(noteFolder);
    environment.pause = [](std::chrono::duration<double> duration) { std::this_thread::sleep_for(duration); };
    environment.clock = [] { return std::chrono::steady_clock::now(); };
    return environment;
}

QList<USBMTPDeviceDescriptor> USBMTPTransport::discover() {
    return discoverUSBMTPDevices(*systemUSBBackend(), USBDeviceStringCache::shared());
}

std::shared_ptr<USBMTPTransport> USBMTPTransport::open(const USBMTPDeviceDescriptor& descriptor,
                                                       bool requestingRelease, std::stop_token token,
                                                       const QString& noteFolder) {
    return open(descriptor, requestingRelease, std::move(token), Environment::system(noteFolder));
}

USBAbandonedTransactions& USBMTPTransport::abandoned() const {
    return environment_.abandoned ? *environment_.abandoned : USBAbandonedTransactions::process();
}

namespace {

qint64 roundUp(qint64 length, qint64 packet) {
    return (length + packet - 1) / packet * packet;
}

bool sameLocation(const USBDeviceInfo& a, const USBDeviceInfo& b) {
    return a.busNumber == b.busNumber && a.portNumbers == b.portNumbers;
}

} // namespace

std::shared_ptr<USBMTPTransport> USBMTPTransport::open(const USBMTPDeviceDescriptor& descriptor,
                                                       bool requestingRelease, std::stop_token token,
                                                       Environment environment) {
    checkCancellation(token);
    // Only the id counts: the other fields may be stale texts of an earlier discovery.
    QList<USBDeviceInfo> devices;
    if (environment.backend->listDevices(&devices) != LIBUSB_SUCCESS)
        throw MTPProtocolError::disconnected();
    std::optional<USBDeviceInfo> device;
    std::optional<USBInterfaceInfo> interface;
    for (const USBDeviceInfo& candidate : devices) {
        for (const USBInterfaceInfo& entry : candidate.interfaces) {
            if (!interface && usbInterfaceID(candidate, entry.number) == descriptor.id) {
                device = candidate;
                interface = entry;
            }
        }
    }
    if (!interface)
        throw MTPProtocolError::disconnected();
    const FoundEndpoints endpoints = chooseEndpoints(*interface);
    if (!endpoints.in || !endpoints.out)
        throw MTPProtocolError::transport(text(QT_TRID_NOOP("bulk IN/OUT endpoints were not found")));
    // Read once: a port reset during the recovery changes the address, not the serial number.
    const QString identity = USBAbandonedTransactions::identity(
        *device, interface->number,
        environment.backend->deviceAttribute(*device, QStringLiteral("serial")).value_or(QString()));

    // A port reset during the recovery can bring the device back at a new address: it is then
    // found again at the same place on the bus and opened once more.
    for (int attempt = 0;; ++attempt) {
        checkCancellation(token);
        int error = LIBUSB_SUCCESS;
        std::unique_ptr<USBDeviceConnection> connection = environment.backend->open(*device, &error);
        if (!connection)
            failOpen(error == LIBUSB_SUCCESS ? LIBUSB_ERROR_OTHER : error);
        const bool detached =
            claimInterface(*connection, interface->number, requestingRelease, token, environment);
        const auto giveBack = [&] {
            connection->releaseInterface(interface->number);
            if (detached)
                connection->attachKernelDriver(interface->number);
        };
        if (token.stop_requested()) {
            giveBack();
            throw CancellationError{};
        }
        std::shared_ptr<USBMTPTransport> transport(new USBMTPTransport(
            environment, std::move(connection), identity, interface->number,
            Endpoints{*endpoints.in, *endpoints.out, endpoints.events, endpoints.eventPacketSize},
            endpoints.packetSize, detached));
        // Before the first command: whatever an earlier connection left on the bus goes. What an
        // earlier attachment was inside is not cancelled up front, as the device may know nothing of
        // it: input nobody asked for names what to cancel, and the first question tells the rest.
        // Asked on every attempt: a cancel that went out before a port reset is not sent again.
        USBAbandonedTransactions& abandoned = transport->abandoned();
        if (const std::optional<USBAbandonedTransactions::Note> earlier = abandoned.note(identity))
            transport->earlier_ =
                EarlierAttachment{earlier->transactionID, earlier->sending, earlier->mayAwaitTail};
        // A device left inside the data the host sends would take the question, as any short
        // packet, as that object's end, and its bytes as the object's last. No Cancel Request goes
        // for it: a device whose MTP service started afresh, or that waits for the data's first
        // packet, may take one for a lost link. A zero-length packet goes first instead: it ends
        // the data where the device is still in it, adding nothing, and is nothing to a device that
        // waits for a container. One that answers it has left the upload; one that says nothing
        // gets Device Reset before the question (see recover()). What the device then does
        // decides the rest, as for any transaction left.
        const bool uploadLeft =
            transport->earlier_ && (transport->earlier_->sending || transport->earlier_->mayAwaitTail);
        transport->opening_ = token;
        const LeftUploadEnding leftUpload =
            uploadLeft ? transport->endDataPhaseLeftByEarlierAttachment() : LeftUploadEnding{};
        const Recovery recovery = transport->recover(std::nullopt, false, false, true, leftUpload);
        transport->opening_.reset();
        if (isIdle(recovery)) {
            // Reset now or by an earlier connection: quiet for a moment is not proof of idle. A
            // device still inside an upload takes the question as data and says nothing.
            const bool resetEarlier = abandoned.takeReset(identity);
            transport->resetSeen_ = transport->resetSeen_ || resetEarlier;
            if (resetEarlier || transport->earlier_)
                transport->askBounded_ = transport->askOnceMore_ = true;
            transport->startEventRead();
            return transport;
        }
        transport->close();
        if (recovery == Recovery::stopped)
            throw CancellationError{};
        // Its first command would only time out behind the data still coming.
        if (recovery == Recovery::stillSending)
            throw MTPProtocolError::transport(stillSendingText());
        if (recovery == Recovery::gone || attempt > 0)
            throw MTPProtocolError::disconnected();
        if (environment.backend->listDevices(&devices) != LIBUSB_SUCCESS)
            throw MTPProtocolError::disconnected();
        const auto again = std::find_if(devices.begin(), devices.end(), [&](const USBDeviceInfo& candidate) {
            return sameLocation(candidate, *device) &&
                   std::any_of(
                       candidate.interfaces.begin(), candidate.interfaces.end(),
                       [&](const USBInterfaceInfo& entry) { return entry.number == interface->number; });
        });
        if (again == devices.end())
            throw MTPProtocolError::disconnected();
        KestruneLog::info(LogLine("usb.rediscovered").field("address", again->address));
        device = *again;
    }
}

USBMTPTransport::USBMTPTransport(Environment environment, std::unique_ptr<USBDeviceConnection> connection,
                                 QString deviceIdentity, int interfaceNumber, Endpoints endpoints,
                                 qint64 packetSize, bool reattachKernelDriver)
    : environment_(std::move(environment))
    , deviceIdentity_(std::move(deviceIdentity))
    , interfaceNumber_(interfaceNumber)
    , endpoints_(endpoints)
    , packetSize_(packetSize)
    , reattachKernelDriver_(reattachKernelDriver)
    , connection_(std::move(connection))
    , requestLimit_(std::clamp(environment_.maximumRequestLength, packetSize, largestRequestLength)) {}

USBMTPTransport::~USBMTPTransport() {
    close();
}

template <typename Fn> auto USBMTPTransport::operation(const QString& context, Fn fn) {
    {
        const std::lock_guard lock(mutex_);
        if (closed_)
            throw MTPProtocolError::disconnected();
        operationActive_ = true;
    }
    std::exception_ptr failure;
    bool deviceGone = false;
    bool cancelled = false;
    bool timedOutFailure = false;
    QByteArray result;
    try {
        result = logged(context, fn);
    } catch (const MTPProtocolError& error) {
        failure = std::current_exception();
        deviceGone =
            error.errorCase() == MTPProtocolError::Case::disconnected && error.platformStatus().has_value();
        cancelled = error.errorCase() == MTPProtocolError::Case::cancelled;
        timedOutFailure = timedOut(error);
    } catch (...) {
        failure = std::current_exception();
    }
    bool closedMeanwhile = false;
    {
        const std::lock_guard lock(mutex_);
        closedMeanwhile = closed_;
        if (deviceGone)
            noteGoneLocked();
    }
    // A failed transfer, a cancelled transaction, or a close() in the middle of a transaction,
    // leaves the device inside it; this worker brings it back before anyone else uses the bus.
    bool keptSession = false;
    bool goneMeanwhile = false;
    if (!deviceGone && (failure || (closedMeanwhile && transactionOpen_))) {
        std::optional<quint32> transaction =
            transactionOpen_ ? std::optional<quint32>(transactionID_) : std::nullopt;
        // The transport's own question that went unanswered may have gone into a data phase the
        // device still waits in, as an upload cut short does.
        bool sending = transactionOpen_ && (outgoing_ == Outgoing::open || asking_);
        // The question met input nobody asked for, or went unanswered, on a device an earlier
        // attachment may have left inside a transaction: that transaction is the one to cancel. Not
        // where a close cut the question short: the device showed nothing then.
        const std::optional<quint32> stale = asking_ && timedOutFailure && !closedMeanwhile
                                                 ? staleTransaction(inputInsteadOfAnswer_)
                                                 : std::optional<quint32>();
        if (stale) {
            transaction = stale;
            sending = inputInsteadOfAnswer_.isEmpty() && earlier_ && earlier_->sending;
            KestruneLog::warn(LogLine("usb.device-asked")
                                  .field("result", "earlier-transaction")
                                  .field("transaction", *stale)
                                  .field("input", inputInsteadOfAnswer_.isEmpty() ? "none" : "stale"));
        }
        // The recovery of a stop is over within the stop's time limit: that of the close() while the
        // transfer ran, or of the cancel asked for.
        std::optional<Deadline> stoppedAt;
        {
            const std::lock_guard lock(mutex_);
            if (closedMeanwhile)
                stoppedAt = closedAt_;
            else if (cancelled)
                stoppedAt = cancelRequestedAt_;
        }
        beginRecovery(stoppedAt);
        // Only a cancel asked for inside an upload's data leaves the device's side to the question
        // before the next command; a session that is ending has none.
        const bool keepUnconfirmed = cancelled && !closedMeanwhile && outgoing_ == Outgoing::open && !asking_;
        // Inside the host's data the host ends the data phase itself before any class request: a
        // device waiting for a container, or for the rest of its first buffer, may take one for a
        // lost link. Only a device that does not answer gets the Cancel Request.
        const char* endedWith = noHostDataWent() ? "empty" : "zero-length-packet";
        const bool endedByHost =
            cancelled && !closedMeanwhile && !asking_ && transaction && endDataPhaseAfterCancel();
        const Recovery recovery =
            endedByHost ? Recovery::idle : recover(transaction, sending, keepUnconfirmed, false, {});
        endRecovery();
        if (stale && earlier_) {
            abandoned().settle(deviceIdentity_, earlier_->transaction);
            earlier_.reset();
        }
        inputInsteadOfAnswer_.clear();
        lastRecovery_ = recovery;
        bool closedNow = false;
        {
            const std::lock_guard lock(mutex_);
            closedNow = closed_;
            goneMeanwhile = recovery == Recovery::gone && deviceGone_;
        }
        // A cancel is kept to its word only when the session survived it, also a close (the
        // watchdog's) while the recovery waited on the device.
        keptSession = (recovery == Recovery::idle || recovery == Recovery::idleUnconfirmed) && !closedNow;
        if (!isIdle(recovery) || (cancelled && !keptSession)) {
            const std::lock_guard lock(mutex_);
            if (!closed_) {
                closed_ = true;
                for (const std::shared_ptr<Request>& request : inFlight_)
                    connection_->cancelTransfer(request->id);
            }
        }
        asking_ = false;
        commandBounded_ = false;
        if (cancelled && keptSession && recovery == Recovery::idleUnconfirmed) {
            // It may still wait for the object's bytes, or answer the cancelled SendObject late.
            askDue_ = true;
            askBounded_ = true;
            unconfirmedUpload_ = transaction;
            commandBounded_ = true;
        } else if (cancelled && keptSession) {
            commandBounded_ = true;
        }
        if (cancelled) {
            LogLine line("usb.transaction-cancelled");
            line.field("transaction", transaction.value_or(0))
                .field("session", keptSession ? "kept" : "lost");
            if (endedByHost && keptSession)
                line.field("data-phase", endedWith);
            else if (keptSession && recovery == Recovery::idleUnconfirmed)
                line.field("data-phase", "unconfirmed");
            else if (closedNow)
                line.field("reason", "transport-closed");
            else if (recovery == Recovery::stopped)
                line.field("reason", "device-unanswered");
            KestruneLog::info(line);
        }
    }
    {
        std::unique_lock lock(mutex_);
        if (cancelled)
            cancelRequested_.reset();
        operationActive_ = false;
        if (closed_ && connection_)
            teardown(lock);
    }
    if (cancelled && !keptSession)
        throw MTPProtocolError::disconnected();
    // A failure the device's going caused (a protocol error a moment before the bus reported the
    // unplug) reads as what it was: the user reconnects rather than looks into a USB error.
    if (failure && goneMeanwhile)
        throw MTPProtocolError::disconnected().withPlatformStatus(LIBUSB_ERROR_NO_DEVICE);
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

void USBMTPTransport::write(const QByteArray& data, MTPTimeout timeout) {
    const QString context =
        QStringLiteral("usb.write bytes=%1 timeout=%2").arg(data.size()).arg(secondsText(timeout.count()));
    const bool command = !transactionOpen_ && isCommandContainer(data);
    const auto attempt = [&] {
        operation(context, [&] {
            const Deadline now = environment_.clock();
            Deadline deadline = deadlineAfter(timeout, now);
            if (!command) {
                writeUnlogged(data, deadline);
                return QByteArray();
            }
            if (std::exchange(commandBounded_, false))
                deadline = std::min(deadline, deadlineAfter(environment_.settlingCommandTimeout, now));
            if (askDue_)
                askWhereTheDeviceStands(deadline, now);
            writeCommand(data, deadline);
            return QByteArray();
        });
    };
    if (!command || !askDue_ || !askOnceMore_) {
        attempt();
        return;
    }
    // The first question on a device a recovery reset, or that an earlier attachment may have left
    // inside a transaction. Only the question goes again, never the command: once it was answered,
    // the command's own failure is the caller's.
    try {
        attempt();
        return;
    } catch (const MTPProtocolError& error) {
        if (!timedOut(error) || !askDue_)
            throw;
        bool closed = false;
        {
            const std::lock_guard lock(mutex_);
            closed = closed_;
        }
        if (closed)
            failFirstExchange();
    }
    KestruneLog::warn(LogLine("usb.device-asked").field("result", "again-after-recovery"));
    askBounded_ = true;
    try {
        attempt();
    } catch (const MTPProtocolError& error) {
        if (!timedOut(error) || !askDue_)
            throw;
        failFirstExchange();
    }
}

void USBMTPTransport::writeZeroLengthPacket(MTPTimeout timeout) {
    const QString context = QStringLiteral("usb.write-zlp timeout=%1").arg(secondsText(timeout.count()));
    operation(context, [&] {
        writeUnlogged(QByteArray(), deadlineAfter(timeout));
        return QByteArray();
    });
}

QByteArray USBMTPTransport::read(qint64 maximumLength, MTPTimeout timeout) {
    {
        const std::lock_guard lock(mutex_);
        if (closed_)
            throw MTPProtocolError::disconnected();
    }
    if (maximumLength <= 0)
        throw MTPProtocolError::transport(text(QT_TRID_NOOP("a USB read must ask for at least one byte")));
    const QString context = QStringLiteral("usb.read maximum-bytes=%1 timeout=%2")
                                .arg(maximumLength)
                                .arg(secondsText(timeout.count()));
    return operation(context, [&] {
        const Deadline deadline = deadlineAfter(timeout);
        QByteArray received = readUnlogged(maximumLength, deadline);
        if (awaitingAnswer_)
            received = dropStrays(std::move(received), maximumLength, deadline);
        return received;
    });
}

void USBMTPTransport::failFirstExchange() {
    const bool stillSending = lastRecovery_ == Recovery::stillSending;
    KestruneLog::warn(LogLine("usb.device-asked")
                          .field("result", "failed")
                          .field("reason", stillSending ? "still-sending" : "not-answered")
                          .field("reset", resetSeen_));
    // A session on it would only wait: the next connection starts afresh.
    close();
    if (stillSending)
        throw MTPProtocolError::transport(stillSendingText());
    throw MTPProtocolError::transport(resetSeen_ ? notAnsweringAfterResetText() : notAnsweringText());
}

void USBMTPTransport::close() {
    std::unique_lock lock(mutex_);
    if (!closed_) {
        closeLocked(lock);
        return;
    }
    // So that a quick reopen does not find the interface still claimed.
    completed_.wait(lock, [this] { return released_; });
}

void USBMTPTransport::abort() {
    std::unique_lock lock(mutex_);
    if (!closed_)
        closeLocked(lock);
}

void USBMTPTransport::closeLocked(std::unique_lock<std::mutex>& lock) {
    closed_ = true;
    if (environment_.stopTimeLimit)
        closedAt_ = environment_.clock();
    // A recovery under way ends now, leaving what it did not finish to the next open; one that
    // begins after this gets the stop's time limit.
    if (recovering_)
        recoveryStop_.request_stop();
    for (const std::shared_ptr<Request>& request : inFlight_)
        connection_->cancelTransfer(request->id);
    // The worker in the transfer recovers the device and releases the interface; this call may
    // come from the main thread and only wakes it.
    if (operationActive_)
        return;
    // A device that went from the bus has nothing left for the next open. On the main thread too:
    // the record's write is small and never synced, and an upload's note is on disk already.
    if (!deviceGone_ && transactionOpen_ && transactionID_)
        abandoned().remember(deviceIdentity_, {*transactionID_, awaitsHostData(), awaitsHostData()});
    // An upload cancel the device did not confirm, with no command since to tell: it may still
    // wait for the object's bytes, and the next open deals with it as with an upload left inside.
    else if (!deviceGone_ && askDue_ && unconfirmedUpload_)
        abandoned().remember(deviceIdentity_, *unconfirmedUpload_, true);
    if (connection_)
        teardown(lock);
}

bool USBMTPTransport::cancelTransaction(quint32 transactionID) {
    const std::lock_guard lock(mutex_);
    if (closed_ || !connection_ || liveTransaction_ != transactionID || cancelRequested_ == transactionID)
        return true;
    cancelRequested_ = transactionID;
    if (environment_.stopTimeLimit)
        cancelRequestedAt_ = environment_.clock();
    // A recovery the worker runs for the transaction already (after a failure) ends now.
    if (recovering_)
        recoveryStop_.request_stop();
    // The worker waiting in a transfer wakes with it cancelled and recovers the device; with none in
    // flight, the next transfer of the transaction starts no request.
    for (const std::shared_ptr<Request>& request : inFlight_)
        if (request->bulk)
            connection_->cancelTransfer(request->id);
    return true;
}

bool USBMTPTransport::cancelRequestedLocked() {
    if (!cancelRequested_)
        return false;
    if (transactionOpen_ && *cancelRequested_ == transactionID_)
        return true;
    cancelRequested_.reset();
    return false;
}

void USBMTPTransport::noteGoneLocked() {
    if (std::exchange(deviceGone_, true))
        return;
    // The device plugged back may have kept its MTP service running and still be in the
    // transaction, or know nothing of it: the next open tells from what it does. An earlier
    // attachment's transaction not settled yet stays as it was.
    USBAbandonedTransactions& abandoned = this->abandoned();
    const char* left = "none";
    if (transactionOpen_ && transactionID_ && !asking_) {
        abandoned.remember(deviceIdentity_, {*transactionID_, awaitsHostData(), awaitsHostData()});
        left = "transaction";
    } else if (askDue_ && unconfirmedUpload_) {
        abandoned.remember(deviceIdentity_, *unconfirmedUpload_, true);
        left = "transaction";
    } else if (earlier_) {
        left = "earlier-transaction";
    }
    // Unplugged and back, it starts from its own power-up, as after a reset.
    abandoned.takeReset(deviceIdentity_);
    KestruneLog::info(LogLine("usb.device-gone").field("left", left));
}

void USBMTPTransport::teardown(std::unique_lock<std::mutex>& lock) {
    // libusb may not free a transfer or close its device before the completion has run.
    completed_.wait(lock, [this] { return inFlight_.empty(); });
    std::unique_ptr<USBDeviceConnection> connection = std::move(connection_);
    lock.unlock();
    connection->releaseInterface(interfaceNumber_);
    if (reattachKernelDriver_)
        connection->attachKernelDriver(interfaceNumber_);
    connection.reset();
    abandoned().release(deviceIdentity_);
    lock.lock();
    released_ = true;
    completed_.notify_all();
}

void USBMTPTransport::startEventRead() {
    if (!endpoints_.events)
        return;
    eventBuffer_.assign(static_cast<size_t>(endpoints_.eventPacketSize), 0);
    const std::lock_guard lock(mutex_);
    auto submit = std::make_shared<std::function<void()>>();
    // Runs under the lock: at open, and from the completion of the previous read. It holds itself
    // weakly: eventReader_ owns it, and a strong capture would keep it alive for ever.
    *submit = [this, self = std::weak_ptr(submit)] {
        if (closed_ || !connection_)
            return;
        auto request = std::make_shared<Request>();
        request->bulk = false;
        auto completion = [this, request, again = self](int status, int actualLength) {
            const std::lock_guard guard(mutex_);
            std::erase(inFlight_, request);
            if (status == LIBUSB_TRANSFER_COMPLETED && actualLength >= 8) {
                const quint16 code = qFromLittleEndian<quint16>(eventBuffer_.data() + 6);
                KestruneLog::info(LogLine("usb.event").field("code", mtpHexCode(code)));
            } else if (status != LIBUSB_TRANSFER_COMPLETED && status != LIBUSB_TRANSFER_CANCELLED) {
                // Reading again would only fail again; the bulk pipes report what is wrong.
                KestruneLog::warn(LogLine("usb.event-read-stopped").field("status", status));
                completed_.notify_all();
                return;
            }
            if (const auto next = again.lock(); next && status == LIBUSB_TRANSFER_COMPLETED)
                (*next)();
            completed_.notify_all();
        };
        const int status = connection_->submitInterruptTransfer(*endpoints_.events, eventBuffer_.data(),
                                                                int(eventBuffer_.size()), 0,
                                                                std::move(completion), &request->id);
        if (status != LIBUSB_SUCCESS) {
            KestruneLog::warn(LogLine("usb.event-read-stopped").field("status", status));
            return;
        }
        inFlight_.push_back(request);
    };
    eventReader_ = submit;
    (*submit)();
}

void USBMTPTransport::writeUnlogged(const QByteArray& data, Deadline deadline) {
    noteSent(data);
    // A shared copy keeps the bytes alive; libusb only reads the buffer of an OUT transfer.
    const QByteArray bytes = data;
    auto* base = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.constData()));
    const qint64 total = bytes.size();
    qint64 sent = 0;
    do {
        // Every request but the last is a whole number of packets, so the device sees no short
        // packet before the data really ends.
        const qint64 length = std::min(total - sent, requestLength());
        const std::optional<Completion> completion = transfer(endpoints_.out, base + sent, length, deadline);
        if (!completion)
            continue;
        noteWritten(completion->actualLength, completion->status == LIBUSB_TRANSFER_COMPLETED);
        if (completion->status == LIBUSB_TRANSFER_STALL)
            clearHalt(endpoints_.out);
        if (completion->status != LIBUSB_TRANSFER_COMPLETED)
            failCompletion(completion->status);
        if (completion->actualLength != length)
            throw MTPProtocolError::transport(
                QStringLiteral(QT_TRID_NOOP("sent %1 of %2 bytes")),
                {QString::number(sent + completion->actualLength), QString::number(total)});
        sent += length;
    } while (sent < total);
}

QByteArray USBMTPTransport::readUnlogged(qint64 maximumLength, Deadline deadline) {
    if (pendingFailure_) {
        const MTPProtocolError failure = *pendingFailure_;
        pendingFailure_.reset();
        throw failure;
    }
    // Whole packets beyond an earlier read's length were kept for this one.
    if (!received_.isEmpty()) {
        const QByteArray part = received_.left(maximumLength);
        received_.remove(0, part.size());
        return part;
    }
    QByteArray result;
    bool first = true;
    while (result.size() < maximumLength) {
        const qint64 wanted = maximumLength - result.size();
        // Every request is whole packets: a device that sends a full packet into a shorter
        // request overflows it and the bytes are lost.
        const qint64 limit =
            first ? std::min(requestLength(), roundUp(environment_.smallRequestLength, packetSize_))
                  : requestLength();
        const qint64 length = std::min(limit, roundUp(wanted, packetSize_));
        QByteArray buffer(length, Qt::Uninitialized);
        auto* data = reinterpret_cast<unsigned char*>(buffer.data());
        const std::optional<Completion> completion = transfer(endpoints_.in, data, length, deadline);
        if (!completion)
            continue;
        first = false;
        const int got = completion->actualLength;
        noteReceived(buffer.constData(), got,
                     completion->status != LIBUSB_TRANSFER_COMPLETED || got < length);
        if (completion->status != LIBUSB_TRANSFER_COMPLETED) {
            if (completion->status == LIBUSB_TRANSFER_STALL) {
                // A halted endpoint stays halted on Linux until cleared, also after a partial
                // transfer.
                clearHalt(endpoints_.in);
                // Nothing to deliver yet.
                if (result.isEmpty() && got == 0)
                    return {};
            }
            if (completion->status == LIBUSB_TRANSFER_TIMED_OUT && result.size() + got > 0) {
                // What arrived is the caller's; the next read reports the time-out.
                result.append(buffer.constData(), std::min<qint64>(got, wanted));
                received_.append(buffer.constData() + std::min<qint64>(got, wanted),
                                 got - std::min<qint64>(got, wanted));
                pendingFailure_ = MTPProtocolError::transport(text(QT_TRID_NOOP("the transfer timed out")))
                                      .withPlatformStatus(LIBUSB_TRANSFER_TIMED_OUT);
                return result;
            }
            failCompletion(completion->status);
        }
        result.append(buffer.constData(), std::min<qint64>(got, wanted));
        if (got > wanted)
            received_.append(buffer.constData() + wanted, got - wanted);
        // A short request means the device ended its transfer.
        if (got < length)
            break;
    }
    return result;
}

std::optional<USBMTPTransport::Completion>
USBMTPTransport::transfer(quint8 endpoint, unsigned char* buffer, qint64 length, Deadline deadline,
                          bool evenIfClosed, std::optional<std::chrono::duration<double>> ownTimeout,
                          bool withinDeadline) {
    auto request = std::make_shared<Request>();
    std::unique_lock lock(mutex_);
    if ((closed_ && !evenIfClosed) || !connection_)
        throw MTPProtocolError::disconnected();
    // Recovery's own transfers run on whatever was asked.
    if (!evenIfClosed && cancelRequestedLocked())
        throw MTPProtocolError::cancelled();
    // Taken right before the submission: libusb starts the request's time-out after this, so a
    // request that timed out was outstanding at least that long on this clock.
    request->submittedAt = environment_.clock();
    // libusb reads 0 ms as "no time-out": a spent deadline still gets one millisecond.
    const double left = std::chrono::duration<double, std::milli>(deadline - request->submittedAt).count();
    double remainingMs = ownTimeout ? std::chrono::duration<double, std::milli>(*ownTimeout).count() : left;
    if (ownTimeout && withinDeadline)
        remainingMs = std::min(remainingMs, left);
    const auto timeoutMs =
        static_cast<unsigned>(std::clamp(std::ceil(remainingMs), 1.0, longestTimeoutSeconds * 1000));
    const int status = connection_->submitBulkTransfer(endpoint, buffer, static_cast<int>(length), timeoutMs,
                                                       completionOf(request), &request->id);
    if (status == LIBUSB_ERROR_NO_MEM && length > packetSize_) {
        // usbfs is out of its memory budget: go on in halves, whole packets each.
        const qint64 halved = std::max(packetSize_, length / 2 / packetSize_ * packetSize_);
        qint64 current = requestLimit_.load();
        while (halved < current && !requestLimit_.compare_exchange_weak(current, halved)) {
        }
        KestruneLog::warn(QStringLiteral("usb.request-limit bytes=%1").arg(requestLimit_.load()));
        return std::nullopt;
    }
    if (status == LIBUSB_ERROR_NO_DEVICE)
        throw MTPProtocolError::disconnected().withPlatformStatus(status);
    if (status != LIBUSB_SUCCESS) {
        lock.unlock();
        if (status == LIBUSB_ERROR_IO || status == LIBUSB_ERROR_OTHER) {
            unsigned char data[2] = {};
            const int probe =
                connection_->controlTransfer(standardDeviceIn, getStatusRequest, 0, 0, data, sizeof data,
                                             milliseconds(environment_.controlTimeout));
            if (meansGone(probe))
                throw MTPProtocolError::disconnected().withPlatformStatus(probe);
        }
        throw usbFailure(status);
    }
    inFlight_.push_back(request);
    completed_.wait(lock, [&request] { return request->done; });
    return request->completion;
}

USBTransferCompletion USBMTPTransport::completionOf(std::shared_ptr<Request> request) {
    return [this, request = std::move(request)](int status, int actualLength) {
        const std::lock_guard guard(mutex_);
        request->done = true;
        request->completion = {status, actualLength, environment_.clock() - request->submittedAt};
        if (status == LIBUSB_TRANSFER_COMPLETED || actualLength > 0)
            ++activity_;
        std::erase(inFlight_, request);
        completed_.notify_all();
    };
}

std::shared_ptr<USBMTPTransport::Request> USBMTPTransport::submitPendingRead(unsigned char* buffer,
                                                                             qint64 length) {
    // Its time outstanding is never asked for: the clock is left alone.
    auto request = std::make_shared<Request>();
    const std::lock_guard lock(mutex_);
    if (!connection_)
        return nullptr;
    // No time-out (0): it waits until the device sends or the recovery ends it.
    if (connection_->submitBulkTransfer(endpoints_.in, buffer, static_cast<int>(length), 0,
                                        completionOf(request), &request->id) != LIBUSB_SUCCESS)
        return nullptr;
    inFlight_.push_back(request);
    return request;
}

std::optional<USBMTPTransport::Completion>
USBMTPTransport::pendingReadCompletion(const std::shared_ptr<Request>& request, bool cancel) {
    std::unique_lock lock(mutex_);
    if (!request->done) {
        if (!cancel)
            return std::nullopt;
        connection_->cancelTransfer(request->id);
        completed_.wait(lock, [&request] { return request->done; });
    }
    return request->completion;
}

USBMTPTransport::Deadline USBMTPTransport::deadlineAfter(MTPTimeout timeout) const {
    return deadlineAfter(timeout, environment_.clock());
}

USBMTPTransport::Deadline USBMTPTransport::deadlineAfter(MTPTimeout timeout, Deadline now) {
    const double seconds = std::clamp(timeout.count(), 0.0, longestTimeoutSeconds);
    return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(std::isnan(seconds) ? 0.0 : seconds));
}

void USBMTPTransport::failCompletion(int status) {
    switch (status) {
    case LIBUSB_TRANSFER_NO_DEVICE:
        throw MTPProtocolError::disconnected().withPlatformStatus(status);
    case LIBUSB_TRANSFER_CANCELLED: {
        // Only close() and cancelTransaction() cancel a transfer.
        const std::lock_guard lock(mutex_);
        if (closed_)
            throw MTPProtocolError::disconnected();
        if (cancelRequestedLocked())
            throw MTPProtocolError::cancelled();
        throw MTPProtocolError::transport(text(QT_TRID_NOOP("the transfer was cancelled")))
            .withPlatformStatus(status);
    }
    case LIBUSB_TRANSFER_TIMED_OUT:
        throw MTPProtocolError::transport(text(QT_TRID_NOOP("the transfer timed out")))
            .withPlatformStatus(status);
    case LIBUSB_TRANSFER_STALL:
        throw MTPProtocolError::transport(text(QT_TRID_NOOP("the endpoint stalled")))
            .withPlatformStatus(status);
    case LIBUSB_TRANSFER_OVERFLOW:
        throw MTPProtocolError::transport(text(QT_TRID_NOOP("the device sent more data than asked for")))
            .withPlatformStatus(status);
    case LIBUSB_TRANSFER_ERROR: {
        // An unplug mid-transfer often ends it with a plain protocol error: ask the device.
        unsigned char data[2] = {};
        const int probe =
            connection_->controlTransfer(standardDeviceIn, getStatusRequest, 0, 0, data, sizeof data,
                                         milliseconds(environment_.controlTimeout));
        if (meansGone(probe))
            throw MTPProtocolError::disconnected().withPlatformStatus(probe);
        throw MTPProtocolError::transport(text(QT_TRID_NOOP("the transfer failed")))
            .withPlatformStatus(status);
    }
    default:
        throw MTPProtocolError::transport(QStringLiteral(QT_TRID_NOOP("transfer status %1")),
                                          {QString::number(status)})
            .withPlatformStatus(status);
    }
}

qint64 USBMTPTransport::requestLength() const {
    return std::max(packetSize_, requestLimit_.load() / packetSize_ * packetSize_);
}

} // namespace kestrune
