#pragma once

#include "mtp/usb/usb_backend.h"

#include <QList>
#include <QString>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrune {

// What closed, failed or pulled USB connections left their devices inside, and may still be
// running there. One record serves the whole process, so whichever later open reaches the device
// (each connector builds its own transport environment) finds it. Nothing is sent for it up front:
// a device plugged back or restarted may know nothing of it. The open decides from what the device
// does: input that answers no command, or a first question it takes as data, gets the Cancel
// Request naming the transaction; a device that answers as a new one gets nothing. A device that
// had to be reset gets only seconds for the first command of its next session. Thread-safe, and
// bounded: at most `capacity` devices in each list, the one remembered longest ago dropped first.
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
    // The transaction was cancelled, or the device answered as one outside it: its entry goes, unless
    // a newer transaction has taken its place meanwhile.
    void settle(const QString& device, quint32 transactionID);

    // A recovery had to reset the device: it may still be busy with what it did before, for all
    // the host can tell. Taken (and forgotten) by the next open.
    void rememberReset(const QString& device);
    bool takeReset(const QString& device);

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
