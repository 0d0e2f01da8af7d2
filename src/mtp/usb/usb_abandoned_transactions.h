#pragma once

#include "mtp/usb/usb_backend.h"

#include <QList>
#include <QString>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrune {

// What closed or failed USB connections left on their devices. One record serves the whole
// process, so whichever later open reaches the device (each connector builds its own transport
// environment) deals with it before its first command: a transaction left running is cancelled,
// and a device that had to be reset gets only seconds for the first command of its next session.
// Thread-safe, and bounded: at most `capacity` devices in each list, the one remembered longest
// ago dropped first.
class USBAbandonedTransactions {
public:
    static constexpr qsizetype capacity = 16;

    static USBAbandonedTransactions& process();

    // The device's lasting identity: its place on the bus, its interface and its serial number. A
    // port reset that brings it back at a new address keeps it; another device in the same port
    // has another (or no) serial number.
    static QString identity(const USBDeviceInfo& device, quint8 interfaceNumber, const QString& serial);

    // Replaces what was remembered for the device. sending: the host was inside the transaction's
    // outgoing data phase, so the device may still take whatever comes next as its data.
    void remember(const QString& device, quint32 transactionID, bool sending = false);
    std::optional<quint32> pending(const QString& device) const;
    // Whether the pending transaction was left inside its outgoing data phase.
    bool pendingWhileSending(const QString& device) const;
    // The transaction was cancelled (or the device came back idle): its entry goes, unless a newer
    // transaction has taken its place meanwhile.
    void settle(const QString& device, quint32 transactionID);

    // A recovery had to reset the device: it may still be busy with what it did before, for all
    // the host can tell. Taken (and forgotten) by the next open.
    void rememberReset(const QString& device);
    bool takeReset(const QString& device);

    // The device went from the bus (unplugged, or its MTP mode stopped): what it was in the middle
    // of went with it, and a device plugged back at the same place starts afresh.
    void forget(const QString& device);

private:
    struct Entry {
        QString device;
        quint32 transactionID = 0;
        bool sending = false;
    };
    mutable std::mutex mutex_;
    // Oldest first.
    QList<Entry> entries_;
    QList<QString> resets_;
};

} // namespace kestrune
