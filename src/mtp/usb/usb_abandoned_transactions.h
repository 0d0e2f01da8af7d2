#pragma once

#include "mtp/usb/usb_backend.h"

#include <QList>
#include <QString>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrune {

// The transactions that closed or failed USB connections left running on their devices. One
// record serves the whole process, so whichever later open reaches the device (each connector
// builds its own transport environment) cancels what an earlier connection left there before its
// first command. Thread-safe, and bounded: at most `capacity` devices, the one remembered longest
// ago dropped first.
class USBAbandonedTransactions {
public:
    static constexpr qsizetype capacity = 16;

    static USBAbandonedTransactions& process();

    // The device's lasting identity: its place on the bus, its interface and its serial number. A
    // port reset that brings it back at a new address keeps it; another device in the same port
    // has another (or no) serial number.
    static QString identity(const USBDeviceInfo& device, quint8 interfaceNumber, const QString& serial);

    // Replaces what was remembered for the device.
    void remember(const QString& device, quint32 transactionID);
    std::optional<quint32> pending(const QString& device) const;
    // The transaction was cancelled (or the device came back idle): its entry goes, unless a newer
    // transaction has taken its place meanwhile.
    void settle(const QString& device, quint32 transactionID);

private:
    mutable std::mutex mutex_;
    // Oldest first.
    QList<std::pair<QString, quint32>> entries_;
};

} // namespace kestrune
