#pragma once

#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_transport.h"
#include "mtp/usb/usb_backend.h"
#include "mtp/usb/usb_mtp_device_descriptor.h"

#include <QList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace kestrune {

class USBAbandonedTransactions;

// MTPTransport over the bulk IN and OUT endpoints of one USB interface, on libusb's asynchronous
// API. Transfers block the calling worker thread; their completions arrive on the connection's own
// event thread. One small read stays pending on the interrupt endpoint so that the device never
// waits on an unread event.
//
// A transaction abandoned on the bus (a transfer that failed, timed out or was cancelled by
// close()) leaves the device inside its data phase until the host tells it otherwise. The worker
// that was in the transfer recovers the device before it returns: the still-image class Cancel
// Request for the transaction, Get Device Status until the device is no longer busy, clearing the
// endpoints it reports halted, and draining stale input; Device Reset and then a port reset when
// that does not work. While the recovery waits on the control pipe a bulk IN read stays pending:
// a device that answers its class requests only once the data it is writing was read can answer.
// close() never does this work itself, so it is safe on the main thread: it cancels what is in
// flight and returns; the worker then recovers, releases the interface and closes the device. When
// no worker is in a transfer, close() releases at once and leaves an open transaction to the next
// open of the same device, in whatever environment (USBAbandonedTransactions). A transaction whose
// cancel could not be sent stays there too, and so does the one in flight when the device went
// from the bus: a device whose MTP service outlived the pull is still in it when plugged back, one
// whose service restarted knows nothing of it. So the next open sends nothing for it up front, but
// for an upload a zero-length packet before any other byte (a device still waiting for the data
// ends it there with the host's bytes and answers; one waiting for a command takes it for nothing,
// where a Cancel Request may end the MTP service of a responder waiting in a blocking read) and,
// where the device says nothing to it, Device Reset (which takes a device waiting for all of the
// object's declared length out of it, and which such a responder only acknowledges), and decides
// from what the device does: input that answers no command
// of ours (a data container of that transaction or longer than any answer, or bytes without a
// container's header) gets the Cancel Request naming the transaction it is in, then the drain, and
// a reset only where that does not stop it (a device that lets the Cancel Request run out of its
// time-out while its data keeps coming is read for as long as the data flows, telling the
// environment how far, until the open's token stops it; only one that stops in the middle is
// reset); a first question that goes unanswered within seconds, taken as an object's data, gets the
// Cancel Request too, and is asked once more; a question answered drops what was left. Once the
// transport knows the device went from the bus, a failure reads as the disconnect. A later close()
// waits until the interface is released.
//
// A stop, the cancel of the transaction or close(), ends the recovery it begins within the
// environment's stopTimeLimit and one under way at once: a console that holds its class requests, or
// goes on sending, would hold it up for seconds. What the recovery did not finish stays noted for the
// next open, the session goes, and nothing is reset for it.
//
// cancelTransaction() uses the same recovery without closing: it cancels the transfer in flight
// (or marks the next one), and the worker, after the Cancel Request and the device's return to
// idle, reports the transaction cancelled while the session goes on. An upload cancelled inside its
// data phase gets no class request at first: before a byte of its data crossed the bus its data
// phase goes without a payload, after whole packets of it a zero-length packet ends it, and the
// device's answer ends the transaction; only a device that says nothing within
// emptyDataAnswerTimeout gets the Cancel Request. A device that needed a reset to come back has
// lost its session with it, so the transport closes then. A transaction cut short
// inside its outgoing data phase (an upload) has surely been left once the device showed it: Get
// Device Status busy with the cancel and then no longer, or the transaction's own response. One
// that answers idle at once and stays quiet keeps its session too, but may still be waiting for the
// object's bytes, or answer the cancelled transaction late.
//
// No command of the caller is ever sent twice. Where the device's state is in doubt (after such a
// cancel, and on a transport's first exchange, when an earlier connection may have left the device
// inside an object) the transport asks on its own first: GetDeviceInfo, harmless to repeat and to
// lose, under transaction 0 (see usb_mtp_transport_settling.cpp). Only once that question is
// answered, and every copy of it that went out is answered or over, does the caller's command go,
// once. A whole container of an earlier transaction that
// comes where an answer is awaited is read, logged and dropped; a command the device does not take
// at once is not left waiting behind such an answer: the input is read and the untaken bytes go
// again. A device a recovery reset may still be busy with what it did before although it looked
// quiet: the question on its next session must be answered within seconds, else the device is
// recovered and asked once more, and then the transport closes with a clear error.
class USBMTPTransport final : public MTPTransport {
public:
    // An open reading away what the device still sends of a transfer an earlier attachment left,
    // the cancel unanswered: it goes on while the data flows (see recover()).
    struct ReadingAway {
        qint64 bytesRead = 0;
        // What is left of the transfer's data, when its container's header was read.
        std::optional<qint64> bytesLeft;
        // Since the reading away began, on the environment's clock.
        double bytesPerSecond = 0;
        // The last report: the reading away ended, one way or another.
        bool over = false;
    };

    // What open and the transfers use of the outside world; tests replace all of it.
    struct Environment {
        std::shared_ptr<USBBackend> backend;
        // Blocks the calling thread; the pauses between claim attempts and status polls go through it.
        std::function<void(std::chrono::duration<double>)> pause;
        std::function<std::chrono::steady_clock::time_point()> clock;
        // The longest single request, used for object data. usbfs counts every request in flight
        // against its memory budget (often 16 MiB for the whole machine), so longer reads and
        // writes go out as several requests.
        qint64 maximumRequestLength = 4 * 1024 * 1024;
        // The first request of every read: responses and datasets fit in it, and only a read
        // that fills it goes on with long requests.
        qint64 smallRequestLength = 16 * 1024;
        // Recovery: each control request, the status polls while the device reports busy and the
        // pause between them, and the short reads that drain stale input. The device is quiet once
        // a single read was outstanding for a whole drainTimeout (timed from its submission to its
        // completion) and brought nothing; after the drain had to read data, the quiet must hold
        // for two such reads in a row (see drainInput()). A device still sending after drainLimit
        // bytes or drainTimeLimit (checked before each read) counts as stuck.
        std::chrono::duration<double> controlTimeout = std::chrono::seconds(5);
        int statusPolls = 50;
        std::chrono::duration<double> statusPause = std::chrono::milliseconds(100);
        std::chrono::duration<double> drainTimeout = std::chrono::milliseconds(200);
        qint64 drainLimit = 8 * 1024 * 1024;
        std::chrono::duration<double> drainTimeLimit = std::chrono::seconds(2);
        // After a cancel that kept the session, the next command must be taken within this. A
        // device that ignored the cancel and only paused through the drain is still inside its
        // data phase, takes nothing, and would hold that command for its whole time-out. The
        // transport's own question after an unconfirmed upload cancel or a reset must be answered
        // within it too.
        std::chrono::duration<double> settlingCommandTimeout = std::chrono::seconds(5);
        // The answer to a data phase the host ended itself, after a cancel or at open where an
        // upload was left (a device that takes no short packet as the end of its data gives none):
        // well inside the time a stop may take, as the recovery still follows where it does not come.
        std::chrono::duration<double> emptyDataAnswerTimeout = std::chrono::seconds(1);
        // A command not taken within this may be held by an answer nobody read: the input is read
        // for that long before the command's bytes go again.
        std::chrono::duration<double> takeWindow = std::chrono::milliseconds(200);
        // The recovery a stop began (a cancel of the transaction, close()) is over within this of
        // the stop: a console that holds its class requests, or goes on sending after the cancel,
        // would otherwise hold the stop up for seconds. What it did not finish is left to the next
        // open. None: the recovery takes what the device needs, within the limits above.
        std::optional<std::chrono::duration<double>> stopTimeLimit = std::chrono::milliseconds(1500);
        // What earlier attachments left on their devices; unset: the process's record that keeps
        // no files.
        std::shared_ptr<USBAbandonedTransactions> abandoned;
        // Told on the opening thread, a few times a second and once at the end, while an open
        // reads away an earlier transfer; unset: nobody is told.
        std::function<void(const ReadingAway&)> readingAway;

        // noteFolder: where the record of what a device was left inside outlives the process (the
        // user's state folder); empty: the process's memory only.
        static Environment system(const QString& noteFolder = {});
    };

    // Attempts to claim the interface after its kernel driver was detached, and the pause before each.
    static constexpr int releaseAttempts = 200;
    static constexpr std::chrono::milliseconds releasePause{10};

    // Every interface of class 6 except Apple's, in display order, without opening any device.
    static QList<USBMTPDeviceDescriptor> discover();

    // Opens the interface the descriptor names. Fails with disconnected when it is gone,
    // interfaceBusy when another program or a kernel driver holds it, interfaceReleaseFailed when
    // taking it over did not work, transport otherwise (no permission, no bulk endpoints, a device
    // still sending after every recovery step), or CancellationError once the token asks to stop (also
    // in the middle of the recovery, whose control requests and reads a stop cuts short). With
    // requestingRelease a bound kernel driver is detached; a program holding the interface is never stopped.
    static std::shared_ptr<USBMTPTransport> open(const USBMTPDeviceDescriptor& descriptor,
                                                 bool requestingRelease, std::stop_token token = {},
                                                 const QString& noteFolder = {});
    static std::shared_ptr<USBMTPTransport> open(const USBMTPDeviceDescriptor& descriptor,
                                                 bool requestingRelease, std::stop_token token,
                                                 Environment environment);

    ~USBMTPTransport() override;

    qint64 maximumPacketSize() const override { return packetSize_; }
    void write(const QByteArray& data, MTPTimeout timeout) override;
    void writeZeroLengthPacket(MTPTimeout timeout) override;
    QByteArray read(qint64 maximumLength, MTPTimeout timeout) override;
    void close() override;
    void abort() override;
    bool cancelTransaction(quint32 transactionID) override;
    quint64 activity() const override { return activity_.load(); }

private:
    struct Request;
    struct Completion {
        int status = 0;
        int actualLength = 0;
        // From just before the request was submitted to its completion, on the environment's clock.
        std::chrono::steady_clock::duration outstanding{};
    };
    struct Endpoints {
        quint8 in = 0;
        quint8 out = 0;
        std::optional<quint8> events;
        qint64 eventPacketSize = 64;
    };

    USBMTPTransport(Environment environment, std::unique_ptr<USBDeviceConnection> connection,
                    QString deviceIdentity, int interfaceNumber, Endpoints endpoints, qint64 packetSize,
                    bool reattachKernelDriver);

    using Deadline = std::chrono::steady_clock::time_point;

    // Runs one request and waits for its completion. None when usbfs refused the length for
    // want of memory: the request limit was lowered and the caller sends a shorter request.
    // Recovery's own transfers run after close() too. The request's time-out is what is left of
    // the deadline when it is submitted, or with ownTimeout that whole time from its submission
    // (with withinDeadline, no longer than what is left of the deadline).
    std::optional<Completion> transfer(quint8 endpoint, unsigned char* buffer, qint64 length,
                                       Deadline deadline, bool evenIfClosed = false,
                                       std::optional<std::chrono::duration<double>> ownTimeout = std::nullopt,
                                       bool withinDeadline = false);
    // The completion handler of a request: records how it ended and wakes its waiter.
    USBTransferCompletion completionOf(std::shared_ptr<Request> request);
    // A bulk IN request without time-out left in flight (InputDuringControl); none when it could not
    // be submitted. Its completion: none while it waits, unless cancel asks to cancel and wait.
    std::shared_ptr<Request> submitPendingRead(unsigned char* buffer, qint64 length);
    std::optional<Completion> pendingReadCompletion(const std::shared_ptr<Request>& request, bool cancel);
    // Marks a worker inside a transfer call, runs it, and on the way out recovers the device after
    // a failure and tears down when close() came meanwhile.
    template <typename Fn> auto operation(const QString& context, Fn fn);
    void writeUnlogged(const QByteArray& data, Deadline deadline);
    QByteArray readUnlogged(qint64 maximumLength, Deadline deadline);
    // Fills whole packets into the receive buffer; returns the completion of the last request.
    Completion receive(qint64 wanted, Deadline deadline, bool evenIfClosed);
    // One read of whole packets up to a stray's length, with the deadline or its own window, that
    // leaves the following of containers alone. timedOut: it ended so, with what came by then.
    struct RawRead {
        QByteArray bytes;
        bool timedOut = false;
    };
    RawRead readRaw(Deadline deadline, std::optional<std::chrono::duration<double>> window = std::nullopt);

    // The settling of usb_mtp_transport_settling.cpp. A command container sent whole between
    // transactions: its bytes go again while the device does not take them (none moved), after
    // reading away what holds the device.
    void writeCommand(const QByteArray& data, Deadline deadline);
    // Asks where the device stands and reads until that is answered, and every copy of the question
    // that went out is answered or over; fails as a timed-out transfer when it is not answered in
    // time, the question left open for the recovery.
    void askWhereTheDeviceStands(Deadline deadline, Deadline now);
    // The transaction of the next copy of the question; first: the first copy of a question.
    quint32 questionCopyTransaction(bool first);
    // Reads the input for a window while a command waits to be taken: whole containers of earlier
    // transactions are dropped; false when anything else came.
    bool readAwayStrays(std::chrono::duration<double> window);
    // Drops whole containers of earlier transactions at the start of an awaited answer; reads on
    // within the deadline while only those came.
    QByteArray dropStrays(QByteArray received, qint64 maximumLength, Deadline deadline);
    // A container header of another transaction this transport sent, whose container is small enough
    // to be a late answer.
    bool isStray(const QByteArray& header) const;
    // Logs and counts a dropped container.
    void noteStray(const QByteArray& header, const char* during);
    Deadline deadlineAfter(MTPTimeout timeout) const;
    static Deadline deadlineAfter(MTPTimeout timeout, Deadline now);
    [[noreturn]] void failCompletion(int status);
    // The longest request, a whole number of packets, given what usbfs accepted so far.
    qint64 requestLength() const;
    void clearHalt(quint8 endpoint);

    // Follows the containers on the wire, to know the transaction in flight and how far its
    // outgoing data phase got: noteWritten with what each request moved, `completed` when it
    // ended without a failure.
    void noteSent(const QByteArray& data);
    // A command goes out, the transport's own question included: its transaction is in flight.
    void noteCommand(quint16 operation, quint32 transaction);
    void noteWritten(qint64 moved, bool completed);
    void noteReceived(const char* bytes, qint64 count, bool transferEnded);
    // A whole response came: it ends the transaction in flight when it is that transaction's.
    void responseReceived();
    // Sets transactionOpen_ and its copy for other threads.
    void setTransactionOpen(bool open);
    // The data phase of the transaction in flight is noted in the record's file while it runs: every
    // one the host sends, from its command on, or one the device sends that is longer than the next
    // open's drain reads away at once. A killed process leaves that note for the next start. An
    // upload's note stays until the device showed it left the data phase (its answer, busy with a
    // cancel and then no longer, a reset): an acknowledged Cancel Request is no such sign.
    void noteLive(bool sending, bool mayAwaitTail);
    void dropLiveNote();
    // Whether a device left inside the outgoing data phase now would take a short packet (any
    // question of the next open) as the object's end: whenever that data phase is under way.
    bool outgoingTailMayRemain() const;
    // Whether the device waits for data of the host now: inside the outgoing data phase, or after
    // the command of an operation whose data the host sends, before its first byte.
    bool awaitsHostData() const;
    // It waits for that data, and no byte of it has crossed the bus.
    bool noHostDataWent() const;
    USBAbandonedTransactions& abandoned() const;
    // With the lock held, on the worker: whether the transaction in flight is one a caller asked to
    // cancel. A request for a transaction that is over is dropped here.
    bool cancelRequestedLocked();

    // Brings the device back to idle; each step is bounded by the environment's time-outs. Not idle
    // when the device is gone, came back from a port reset as another device, or is still sending
    // after the port reset, the last step. idleAfterReset: idle, but only after a Device Reset or a
    // port reset, which end the device's session too.
    // idleUnconfirmed: idle and quiet after the cancel of an outgoing data phase, without a sign
    // that the device left it.
    // stopped: the open was asked to stop while it read away what the device still sends; the
    // transaction is left to the next open.
    enum class Recovery { idle, idleUnconfirmed, idleAfterReset, gone, reenumerated, stillSending, stopped };
    static bool isIdle(Recovery recovery) {
        return recovery == Recovery::idle || recovery == Recovery::idleUnconfirmed ||
               recovery == Recovery::idleAfterReset;
    }
    // sending: the transaction was cut short inside its outgoing data phase. keepUnconfirmed: a
    // device that shows no sign of having left that data phase is not reset for it (a cancel the
    // caller asked for, where the next command is checked instead).
    // nameStaleInput (at open): input that answers no command is not drained away as it comes but
    // named (staleTransaction()), cancelled, and then drained.
    // leftUpload (at open, where an upload was left): how its zero-length packet ended.
    struct LeftUploadEnding {
        // Nothing came within emptyDataAnswerTimeout: Device Reset goes before the device's status is
        // asked.
        bool unanswered = false;
        // What was read after it and is not the upload's answer: the drain's first input.
        QByteArray input;
    };
    Recovery recover(std::optional<quint32> transactionID, bool sending, bool keepUnconfirmed,
                     bool nameStaleInput, const LeftUploadEnding& leftUpload);
    // The transaction input that answers no command belongs to, from its first bytes: the one its
    // data container states when that container is longer than any late answer or is the earlier
    // attachment's; without a container's header, the earlier attachment's. None for a late answer,
    // and for bytes without a header where no earlier attachment is known.
    std::optional<quint32> staleTransaction(const QByteArray& head) const;
    // The question on a device a recovery reset was not answered in time, twice: the transport
    // closes with the error that says so.
    [[noreturn]] void failFirstExchange();
    // What the drains of one recovery know of the input: whether it is followed container by
    // container from the transaction's command on, and whether the transaction's response has come.
    struct DrainFraming {
        bool followed = false;
        bool ended = false;
        // The first bytes the recovery read (a container's header at most), and all it read.
        QByteArray head;
        qint64 read = 0;
        void noteRead(const unsigned char* bytes, qint64 count);
    };
    // The length of a recovery's next read: what the device may send. An answer, in the fewest whole
    // packets that hold it; where data may be under way (flowing: the last read came back full; data
    // that ended no transaction came in this recovery; at open, an earlier attachment was left inside
    // a download; the incoming data phase the worker followed has bytes left), a drain's read, or the
    // rest of that data phase and its response when shorter.
    qint64 recoveryReadLength(const DrainFraming& framing, bool flowing) const;
    // Reads stale input until the device is quiet, or a limit of the environment is passed; logs
    // what came. unsettled: the device went on sending after the drain began, well past what was
    // under way, and then fell quiet without ending its transaction. It ignored the stop and may
    // only be pausing, so it does not count as idle. stale: with stopAtInput, input came; the
    // drain stopped at it. stopped, gone: the open was asked to stop, the device went from the bus
    // (readAwayWhileFlowing()).
    enum class Drain { ended, unsettled, stoppedAtLimit, failed, stale, stopped, gone };
    // drainedBefore: bytes the recovery already read away (see InputDuringControl).
    Drain drainInput(DrainFraming& framing, qint64 drainedBefore = 0, bool stopAtInput = false);
    // At open, after a Cancel Request or Device Reset the device let run out of its time-out while
    // the drain found its data still coming: reads on for as long as it comes, without a limit,
    // telling the environment how far it got. ended: the transaction's response came, or its data
    // reached the end its container's header stated, and then the pipe was quiet; unsettled: it
    // stopped flowing before either; stopped: the open's token asked to stop. transaction: the one
    // the input belongs to; none: the one its container's header names, if the input began with one.
    Drain readAwayWhileFlowing(DrainFraming& framing, std::optional<quint32> transaction);
    class InputDuringControl;
    // After a cancel asked for inside an outgoing data phase, the host ends that data phase itself
    // and reads the device's answer, which ends the transaction: before a byte of the data went, with
    // a data container without a payload; after whole packets of it, with a zero-length packet,
    // which a device following USB takes as a short packet. No class request goes, as a responder
    // waiting for a container, or for the rest of its first buffer, may take one for a lost link.
    // False when neither applies, the device took nothing, or no answer came within
    // emptyDataAnswerTimeout: the recovery, the Cancel Request first, takes over.
    bool endDataPhaseAfterCancel();
    // At open, where an earlier attachment was left inside an upload: a zero-length packet ends
    // that data phase where the device is still in it, with the bytes the host sent, and is nothing
    // to a device waiting for a command or for a data phase's first packet; then the device's answer
    // is read, within emptyDataAnswerTimeout.
    LeftUploadEnding endDataPhaseLeftByEarlierAttachment();
    // Writes the bytes that end a data phase (none: a zero-length packet) within the deadline, even
    // after a cancel. None when the device took them all; else the transfer's status.
    std::optional<int> writeEnding(const QByteArray& bytes, Deadline deadline);
    // Reads until the transaction's response or the deadline. Late answers that come first are
    // dropped (at open: any small container). `step` names the log line. The input read beyond the
    // answer, or instead of it, comes back with it.
    enum class EndedData { answered, unanswered, otherInput, failed };
    struct EndedDataAnswer {
        EndedData how = EndedData::failed;
        QByteArray input;
    };
    EndedDataAnswer readEndedDataAnswer(quint32 transaction, Deadline deadline, const char* step);
    // The device's status code and the endpoints it reports halted; none when it refuses the
    // class request. Polls while it reports busy.
    struct DeviceStatus {
        quint16 code = 0;
        QList<quint8> halted;
        // It answered busy before this answer: it was working through the request.
        bool wasBusy = false;
    };
    std::optional<DeviceStatus> settledStatus(bool* gone, InputDuringControl& input);
    // A control request of the recovery with its time-out, cut short by the recovery's stop; none
    // is sent once the stop's time is over (LIBUSB_ERROR_INTERRUPTED). An answer counts as activity.
    int controlRequest(quint8 requestType, quint8 request, quint16 index, unsigned char* data,
                       quint16 length);
    void clearReportedHalts(const std::optional<DeviceStatus>& status);

    // The device went from the bus (not through this transport's own port reset): with the lock
    // held, leaves the transaction in flight to a later open, which finds out whether the device is
    // still in it, and nothing more at close.
    void noteGoneLocked();

    // A worker's recovery: stopped by close() or a cancel of the transaction while it runs, and over
    // within stopTimeLimit of the stop that began it (stoppedAt). At open the open's token stops it.
    void beginRecovery(std::optional<Deadline> stoppedAt);
    void endRecovery();
    bool recoveryStopped() const;
    bool recoveryStopped(Deadline now) const;
    std::stop_token recoveryStopToken() const;
    // What is left of the recovery's time at `now`; none: no limit.
    std::optional<std::chrono::duration<double>> recoveryTimeLeft(Deadline now) const;

    void startEventRead();
    // The first close(): cancels what is in flight and, unless a worker is in a transfer call,
    // releases the interface.
    void closeLocked(std::unique_lock<std::mutex>& lock);
    void teardown(std::unique_lock<std::mutex>& lock);

    Environment environment_;
    // The key of the device in USBAbandonedTransactions.
    const QString deviceIdentity_;
    const int interfaceNumber_;
    const Endpoints endpoints_;
    const qint64 packetSize_;
    const bool reattachKernelDriver_;

    // Guards everything below: the state flags, the connection and the requests in flight.
    mutable std::mutex mutex_;
    std::condition_variable completed_;
    bool closed_ = false;
    bool released_ = false;
    bool operationActive_ = false;
    bool deviceGone_ = false;
    std::unique_ptr<USBDeviceConnection> connection_;
    std::vector<std::shared_ptr<Request>> inFlight_;
    std::atomic<qint64> requestLimit_;
    // Bulk transfers the device completed and class or standard requests it answered.
    std::atomic<quint64> activity_ = 0;
    // The transaction between its command and its response, as the worker last saw it, and the one
    // a caller asked to cancel.
    std::optional<quint32> liveTransaction_;
    std::optional<quint32> cancelRequested_;
    // When that cancel was asked, and when the first close() came, on the environment's clock.
    Deadline cancelRequestedAt_{};
    std::optional<Deadline> closedAt_;
    // A worker recovers the device; its stop, which a cancel of the transaction or close() asks for
    // then.
    bool recovering_ = false;
    std::stop_source recoveryStop_{std::nostopstate};

    // Used only by the one worker in a transfer call (or the recovery it runs).
    QByteArray received_; // whole packets received beyond what was asked
    std::optional<MTPProtocolError> pendingFailure_;
    std::optional<quint32> transactionID_;
    bool transactionOpen_ = false;
    // After a cancel that kept the session the next command must be taken within
    // settlingCommandTimeout.
    bool commandBounded_ = false;
    // The device is asked where it stands before the next command: on the first exchange and after
    // an upload cancel it did not confirm. Bounded: the answer is due within settlingCommandTimeout
    // (after a reset, after a cancel, while an earlier attachment may still run). askOnceMore: the
    // device was reset, or an earlier attachment may still run, and a question it did not answer is
    // asked once more after its recovery.
    bool askDue_ = true;
    bool askBounded_ = false;
    bool askOnceMore_ = false;
    // What an earlier attachment of the device was inside and may still be running
    // (USBAbandonedTransactions), until the device shows where it stands: cancelled once input that
    // answers no command comes, or the first question goes unanswered; dropped once the question is
    // answered. The first bytes of input that came instead of an answer to the question.
    struct EarlierAttachment {
        quint32 transaction = 0;
        bool sending = false;
        bool mayAwaitTail = false;
    };
    std::optional<EarlierAttachment> earlier_;
    QByteArray inputInsteadOfAnswer_;
    // The question is on the wire: a recovery now treats the device as possibly inside an object.
    bool asking_ = false;
    // The first copy of a question goes under transaction 0, as a device outside a session expects,
    // unless a copy under 0 that went unanswered may still be answered. Every other copy goes under a
    // transaction of its own, counted down from here (below 0xFFFFFFFF, which PTP reserves): asked
    // again, the question is never confused with a command under 0, the session's first ones, nor
    // with its own earlier copies.
    quint32 nextQuestionCopy_ = 0xFFFFFFFE;
    bool questionZeroOpen_ = false;
    // The upload whose cancel left the question due, for the next open when the transport closes
    // before another command.
    std::optional<quint32> unconfirmedUpload_;
    // Nothing of the current transaction's answer came yet; the code of its command.
    bool awaitingAnswer_ = false;
    quint16 currentOperation_ = 0;
    // Transactions of the commands this transport sent lately, its own question's included: a
    // container of one of them that is not the current one is a late answer.
    std::vector<quint32> recentTransactions_;
    // While open() recovers the device: its token. Only then may a recovery read a flowing
    // transfer away for as long as it lasts.
    std::optional<std::stop_token> opening_;
    // When the worker's recovery must be over: the stop that began it and stopTimeLimit.
    std::optional<Deadline> recoveryDeadline_;
    // How the last recovery of this transport ended.
    std::optional<Recovery> lastRecovery_;
    // The device was reset by this transport's recoveries, or by an earlier connection's.
    bool resetSeen_ = false;
    // The data phase noted in the record's file (noteLive), and whether that note says the device
    // may wait for the object's tail.
    struct LiveNote {
        quint32 transaction = 0;
        bool mayAwaitTail = false;
    };
    std::optional<LiveNote> liveNote_;
    // The outgoing data phase of the transaction in flight: none yet, under way (the bytes its
    // container states still to go, or until a short packet when it states no length), or over.
    enum class Outgoing { none, open, over };
    Outgoing outgoing_ = Outgoing::none;
    // Bytes of that data phase the device took.
    qint64 outgoingMoved_ = 0;
    qint64 outgoingRemaining_ = 0;
    bool outgoingUnbounded_ = false;
    QByteArray incomingHeader_;
    qint64 incomingRemaining_ = 0;
    bool incomingUnbounded_ = false;
    quint16 incomingType_ = 0;
    quint32 incomingTransaction_ = 0;
    // The transaction of the last whole response received.
    std::optional<quint32> lastResponse_;
    std::vector<unsigned char> eventBuffer_;
    // Submits the next event read; owned here so that its completions can reach it.
    std::shared_ptr<std::function<void()>> eventReader_;
};

} // namespace kestrune
