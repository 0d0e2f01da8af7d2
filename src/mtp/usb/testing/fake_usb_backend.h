#pragma once

#include "mtp/usb/usb_backend.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace kestrune::testing {

struct FakeUSBTransfer {
    quint8 endpoint = 0;
    int length = 0;
    unsigned timeoutMs = 0;
    // The bytes of an OUT transfer.
    QByteArray sent;
};

struct FakeUSBControl {
    quint8 requestType = 0;
    quint8 request = 0;
    quint16 value = 0;
    quint16 index = 0;
    quint16 length = 0;
    // The bytes of an OUT request.
    QByteArray data;
    // What the request returned: the bytes moved or a LIBUSB_ERROR_* code.
    int result = 0;
};

// How the fake device answers one submitted bulk transfer when no FakeMTPDevice is set.
struct FakeUSBReply {
    // Non-zero: the submission is refused with this libusb error.
    int submitError = 0;
    int status = 0; // LIBUSB_TRANSFER_COMPLETED
    // -1: the whole request (OUT) or the size of data (IN).
    int actualLength = -1;
    QByteArray data;
    // Stays in flight until cancelled.
    bool hold = false;

    static FakeUSBReply refused(int error);
    static FakeUSBReply withStatus(int status, int actualLength);
    static FakeUSBReply withData(QByteArray data);
    static FakeUSBReply held();
};

// The data of the class Cancel Request that names a transaction: the cancellation code 0x4001
// and the transaction id, little-endian.
QByteArray cancelRequestNaming(quint32 transaction);

// A still-image device as usbfs shows it, where the transport's recovery matters: input goes out
// in whole packets (a request that is not a multiple of the packet size overflows when a full
// packet comes), a halted endpoint stalls every transfer until it is cleared, an abandoned data
// phase goes on until the class Cancel Request names its transaction or the device is reset, and
// an unread event keeps the device from answering commands. A read with a time-out that finds
// nothing to take times out at once (virtual time moves by the whole time-out). A read without a
// time-out (0, as libusb reads it) waits until it is cancelled, and takes input only while a control
// request waits for that input to be read (statusWaitsForInput): control requests take no time
// otherwise, so nothing could cross meanwhile. Without a device, such a read is held likewise.
struct FakeMTPDevice {
    qint64 packetSize = 512;
    // Device-side transfers still to send on bulk IN, each ended by a short or zero-length packet.
    std::deque<QByteArray> input;
    // Transfers the device sends once `input` ran empty, in order, each after its pause: an answer
    // it is still working on. The pauses run in virtual time while a read waits, as the pacing's do.
    std::deque<std::pair<std::chrono::microseconds, QByteArray>> later;
    // An incoming data phase sent before `input` as one device transfer: its header, then
    // `streaming` bytes made up on demand (a large object).
    QByteArray streamHeader;
    qint64 streaming = 0;
    // Input bytes sent before the device pauses; a read then stays in flight. -1: no pause. A
    // Cancel Request the device honours ends the pause: what it still sends after it goes out.
    qint64 deliverable = -1;
    // Bulk IN paced in virtual time (FakeUSBState::virtualMicroseconds): every packet takes
    // packetTime on the link, and after every burstBytes bytes the device pauses for burstPause. A
    // read waits through all that within its time-out, or times out with the bytes it has by then.
    // The pauses run only while a read waits (the device turns around when the host asks again), so
    // virtual time the host spends between reads shortens none of them. Unset: input goes out at
    // once and takes no time.
    struct Pacing {
        qint64 burstBytes = 0;
        std::chrono::microseconds packetTime{0};
        std::chrono::microseconds burstPause{0};
        // The pauses after the first bursts in turn; burstPause after the rest.
        std::vector<std::chrono::microseconds> firstPauses;
    };
    std::optional<Pacing> pacing;
    // Bytes of the current burst still to send, the time left of the pause after it, and the bursts
    // begun since pacing started.
    qint64 burstLeft = 0;
    std::chrono::microseconds pauseLeft{0};
    int bursts = 0;
    // Every byte sent on bulk IN so far: what crossed the bus towards the host.
    qint64 sentBytes = 0;
    // Every byte taken on bulk OUT so far: what crossed the bus towards the device.
    qint64 receivedBytes = 0;
    // Bytes of an outgoing data phase the device still waits for; everything written until then,
    // commands included, is taken as object content.
    qint64 awaitedOutput = 0;
    // Output bytes taken before the device pauses; a write then stays in flight. -1: no pause.
    // Ending the data phase (cancel or reset) ends the pause.
    qint64 acceptable = -1;
    QByteArray content;
    // The transaction whose data phase is under way, and the one last started.
    quint32 transactionID = 0;
    std::set<quint8> halted;
    // Interrupt-endpoint events not yet read; while one waits, commands are held back.
    std::deque<QByteArray> events;
    std::deque<QByteArray> heldCommands;
    // Get Device Status answers busy this many times after a cancel or reset.
    int busyAfterCancel = 1;
    int busyPolls = 0;
    bool classRequestsSupported = true;
    // A Cancel Request ends the data phase; false models a device that acknowledges it and goes on
    // as before: sending its data, or waiting for the host's and taking whatever comes next (the
    // pause of `acceptable` ends).
    bool honoursCancel = true;
    // The response a device that honours the Cancel Request sends for the cancelled transaction;
    // 0: none.
    quint16 cancelResponse = 0;
    // How long after the Cancel Request that response comes (in virtual time, while a read waits):
    // after the status said idle and the drain found the pipe quiet.
    std::chrono::microseconds cancelResponseDelay{0};
    // Takes nothing on bulk OUT while it still has input to send (or an answer it is working on),
    // as a responder that sends and reads in turn: a write then waits its whole time-out.
    bool takesNothingWhileSending = false;
    // Answers Get Device Status only once the input it is sending has been read, as a responder
    // whose class requests wait for its blocked bulk write: with no read in flight to take that
    // input, the request runs out of its time-out.
    bool statusWaitsForInput = false;
    // Answers no class request (Cancel Request, Get Device Status, Device Reset) while it has input
    // to send, as a responder whose one thread sits in its bulk write: each runs out of its time-out
    // and changes nothing.
    bool classRequestsUnansweredWhileSending = false;
    // Answers no class request at all, whatever it is doing, as a console whose responder is busy
    // elsewhere: each runs out of its time-out and changes nothing.
    bool classRequestsHeld = false;
    // A short packet (or a zero-length one) ends an awaited outgoing data phase before its stated
    // length, as on a real bus, and with it a pause of `acceptable`: the device then answers the
    // transaction with OK. A device that ignored the Cancel Request so takes the next command as the
    // object's tail.
    bool shortPacketEndsData = false;
    // Bytes of an incoming data phase a device that honours the Cancel Request still sends after
    // it, as one short transfer (what its controller had queued).
    qint64 sentAfterCancel = 0;
    // A responder that serves its bulk pipes from one thread in blocking reads and writes, and
    // breaks into them on a Cancel Request: inside a data phase (sending an object, or taking one
    // whose first byte came) it takes the request as meant; anywhere else (waiting for a command,
    // for the first packet of a data phase, or in the write of an answer) it takes its own broken
    // read for a lost link, ends its MTP service and leaves the bus once it acknowledged the
    // request. It reads each container as it comes and goes by the code it names: a zero-length
    // packet is no container, and a command that comes in place of a data phase's first packet is
    // carried out as one.
    bool cancelEndsServiceOutsideData = false;
    // For such a responder: the bytes of a data phase it takes in its first read, which only a short
    // packet or a full buffer ends; its loop that takes the rest, where a Cancel Request is taken as
    // meant, starts after it. 0: from the data's first byte.
    qint64 firstReadLength = 0;
    // Bytes of the awaited outgoing data phase that came.
    qint64 awaitedTaken = 0;
    // Device Reset and a port reset end the data phase; false models a device that goes on sending
    // through both.
    bool honoursResets = true;
    // Bytes of an incoming data phase a device that honours the resets still sends after each of
    // the next ones, in turn (what its controller had queued), after a pause of pauseAfterReset
    // with pacing.
    std::deque<qint64> sentAfterResets;
    std::chrono::microseconds pauseAfterReset{0};
    bool unplugged = false;
    // A cable on its way out: the next bulk write ends with this transfer status (such as
    // LIBUSB_TRANSFER_ERROR, EPROTO from usbfs) having moved nothing, or its submission is refused
    // with this libusb error; 0: neither. The bus reports the device gone once it answered
    // controlsBeforeUnplug more control requests (-1: never).
    int failNextWrite = 0;
    int refuseNextWrite = 0;
    int controlsBeforeUnplug = -1;
    // Command containers executed, in order, and for each whether the device still had something to
    // send when it took it (an answer nobody had read yet).
    QList<QByteArray> commands;
    QList<bool> sendingWhenTaken;
    // What the device does with a command (code, transaction id, whole container); the default
    // answers OK. Runs under the fake's lock: it may only change the device.
    std::function<void(FakeMTPDevice&, quint16, quint32, const QByteArray&)> onCommand;
    // What the device does with a data container written outside an awaited data phase (the
    // dataset of SendObjectInfo), taken whole from one transfer; unset: it is ignored. Runs under
    // the fake's lock.
    std::function<void(FakeMTPDevice&, const QByteArray&)> onData;

    // A container: 12-byte header (length, type, code, transaction id), then the payload.
    static QByteArray container(quint16 type, quint16 code, quint32 transactionID,
                                const QByteArray& payload = {});
    static QByteArray response(quint16 code, quint32 transactionID);
    // Queues a transfer behind everything the device still has to send, `later` included.
    void send(const QByteArray& bytes);
    // Queues an OK response for the transaction.
    void answerOK(quint32 transaction);
    // Whether the device has anything left to send on bulk IN.
    bool sending() const;
    // Paces input from now on, a burst starting at once.
    void pace(const Pacing& paced);
    // The pause after the burst now beginning.
    std::chrono::microseconds nextPause();
    // Starts an incoming data phase of `size` payload bytes followed by an OK response.
    void sendObject(quint16 code, quint32 transaction, qint64 size);
    // Waits for an outgoing data phase of `size` bytes (container included), then answers OK.
    void awaitObject(quint32 transaction, qint64 size);
    // Sets the device up as the one-thread responder of cancelEndsServiceOutsideData, with a first
    // read of 64 KiB: it also ends a data phase at a short packet, answers Get Device Status OK in
    // every state, and takes Device Reset without doing anything.
    void serveFromOneBlockingThread();
    // Inside a data phase, where a Cancel Request is taken as meant.
    bool insideDataPhase() const;
    void forgetTransaction();
    // A Device Reset or port reset the device honours: the transaction goes, but for the bytes of
    // sentAfterResets.
    void reset();
};

// What a fake device did and will do; shared by the backend, its connections and the test.
struct FakeUSBState {
    std::mutex mutex;
    std::condition_variable changed;
    // "claim 0", "detach 0", "attach 0", "release 0", "clear-halt 0x81", "submit 0x81 512",
    // "cancel", "complete 3", "control 0x21 0x64", "reset", "close", in the order they happened.
    // Interrupt transfers are recorded as "event-read" and "event-cancel", bulk reads without a
    // time-out as "wait-read 0x81 512" and "wait-read-cancel".
    QStringList events;
    // Bulk transfers only.
    std::vector<FakeUSBTransfer> transfers;
    std::vector<FakeUSBControl> controls;

    // Results of the next claims; 0 once empty.
    std::deque<int> claimResults;
    int kernelDriverActive = 0;
    int detachResult = 0;
    // Port reset result; with NOT_FOUND the device came back as a new one, and from then on the
    // backend lists it at addressAfterReset (when set) at the same place on the bus.
    int resetResult = 0;
    quint8 addressAfterReset = 0;
    bool reenumerated = false;
    // The address of each device opened, in order.
    QList<quint8> openedAddresses;
    // The virtual time of each open, in microseconds, in the same order.
    QList<qint64> openedAt;
    // Virtual time spent by reads of paced input (what each waited for its packets and through the
    // device's pauses) and by every transfer that timed out (its whole time-out). A test's clock
    // adds it; it moves when the transfer is served, before its completion runs.
    std::atomic<qint64> virtualMicroseconds{0};
    // The virtual time alone, from the clock's epoch: a transport's clock in tests.
    std::chrono::steady_clock::time_point virtualTime() const;
    // How long a cancelled transfer takes to complete, on the event thread.
    std::chrono::milliseconds cancelDelay{0};
    // Called outside the lock after every control request, on the thread that made it, with the
    // request and what it returned: a test's moment to look at what the host did up to then.
    std::function<void(quint8 request, int result)> afterControl;
    // Called outside the lock for every submitted bulk transfer when no device is set; completes
    // it at once when unset.
    std::function<FakeUSBReply(const FakeUSBTransfer&)> answer;
    // When set, the device model answers bulk, interrupt and control transfers instead.
    std::optional<FakeMTPDevice> device;

    void record(const QString& event);
    // Waits until an event starting with the prefix was recorded, however long a busy machine takes
    // (ctest's time-out ends a wait for one that never comes); true then.
    bool waitFor(const QString& prefix);
    qsizetype count(const QString& prefix);
    // Changes the device under the lock, then lets open connections serve waiting transfers.
    void change(const std::function<void(FakeMTPDevice&)>& fn);
    // Unplugs the device: transfers in flight end with a generic error, later calls with no device.
    void unplug();

    // Registered by each open connection.
    std::vector<std::function<void()>> wakers;
    void wake();
};

class FakeUSBBackend final : public USBBackend {
public:
    std::shared_ptr<FakeUSBState> state = std::make_shared<FakeUSBState>();
    int listResult = 0;
    QList<USBDeviceInfo> devices;
    // Keyed "<sysfs name>/<attribute>"; a missing key reads as a failure.
    QHash<QString, QString> attributes;
    int attributeReads = 0;
    int openResult = 0;

    int listDevices(QList<USBDeviceInfo>* out) override;
    std::optional<QString> deviceAttribute(const USBDeviceInfo& device, const QString& name) override;
    std::unique_ptr<USBDeviceConnection> open(const USBDeviceInfo& device, int* error) override;
};

// A device with one interface of class 6 and the given endpoints: address, attributes, packet size.
USBDeviceInfo fakeDevice(quint8 bus, QList<quint8> ports, quint8 address, quint16 vendorID, quint16 productID,
                         QList<USBEndpointInfo> endpoints = {{0x81, 2, 512}, {0x01, 2, 512}, {0x82, 3, 64}},
                         quint8 interfaceNumber = 0, quint8 interfaceClass = 6);

} // namespace kestrune::testing
