#include "mtp/usb/usb_abandoned_transactions.h"

#include <algorithm>

namespace kestrune {

USBAbandonedTransactions& USBAbandonedTransactions::process() {
    static USBAbandonedTransactions record;
    return record;
}

QString USBAbandonedTransactions::identity(const USBDeviceInfo& device, quint8 interfaceNumber,
                                           const QString& serial) {
    return device.sysfsName() + QLatin1Char(':') + QString::number(interfaceNumber) + QLatin1Char('/') +
           serial;
}

void USBAbandonedTransactions::remember(const QString& device, quint32 transactionID, bool sending) {
    const std::lock_guard lock(mutex_);
    entries_.removeIf([&device](const Entry& entry) { return entry.device == device; });
    entries_.append({device, transactionID, sending});
    while (entries_.size() > capacity)
        entries_.removeFirst();
}

std::optional<quint32> USBAbandonedTransactions::pending(const QString& device) const {
    const std::lock_guard lock(mutex_);
    const auto found = std::find_if(entries_.cbegin(), entries_.cend(),
                                    [&device](const Entry& entry) { return entry.device == device; });
    if (found == entries_.cend())
        return std::nullopt;
    return found->transactionID;
}

bool USBAbandonedTransactions::pendingWhileSending(const QString& device) const {
    const std::lock_guard lock(mutex_);
    return std::any_of(entries_.cbegin(), entries_.cend(),
                       [&device](const Entry& entry) { return entry.device == device && entry.sending; });
}

void USBAbandonedTransactions::settle(const QString& device, quint32 transactionID) {
    const std::lock_guard lock(mutex_);
    entries_.removeIf(
        [&](const Entry& entry) { return entry.device == device && entry.transactionID == transactionID; });
}

void USBAbandonedTransactions::rememberReset(const QString& device) {
    const std::lock_guard lock(mutex_);
    resets_.removeAll(device);
    resets_.append(device);
    while (resets_.size() > capacity)
        resets_.removeFirst();
}

bool USBAbandonedTransactions::takeReset(const QString& device) {
    const std::lock_guard lock(mutex_);
    return resets_.removeAll(device) > 0;
}

} // namespace kestrune
