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

void USBAbandonedTransactions::remember(const QString& device, quint32 transactionID) {
    const std::lock_guard lock(mutex_);
    entries_.removeIf([&device](const auto& entry) { return entry.first == device; });
    entries_.append({device, transactionID});
    while (entries_.size() > capacity)
        entries_.removeFirst();
}

std::optional<quint32> USBAbandonedTransactions::pending(const QString& device) const {
    const std::lock_guard lock(mutex_);
    const auto found = std::find_if(entries_.cbegin(), entries_.cend(),
                                    [&device](const auto& entry) { return entry.first == device; });
    if (found == entries_.cend())
        return std::nullopt;
    return found->second;
}

void USBAbandonedTransactions::settle(const QString& device, quint32 transactionID) {
    const std::lock_guard lock(mutex_);
    entries_.removeIf(
        [&](const auto& entry) { return entry.first == device && entry.second == transactionID; });
}

} // namespace kestrune
