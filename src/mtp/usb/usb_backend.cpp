/*
 * Builds a device's sysfs folder name from its bus and port path: bus 1 with ports 4 and 1 gives
 * "1-4.1".
 */
#include "mtp/usb/usb_backend.h"

#include <QStringList>

namespace kestrune {

QString USBDeviceInfo::sysfsName() const {
    if (portNumbers.isEmpty())
        return QStringLiteral("usb%1").arg(busNumber);
    QStringList ports;
    for (quint8 port : portNumbers)
        ports.append(QString::number(port));
    return QString::number(busNumber) + QLatin1Char('-') + ports.join(QLatin1Char('.'));
}

} // namespace kestrune
