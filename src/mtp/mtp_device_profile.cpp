#include "mtp/mtp_device_profile.h"

#include "mtp/mtp_device_info.h"

namespace kestrune {

MTPDeviceProfile MTPDeviceProfile::detect(const MTPDeviceInfo& deviceInfo, const QString& usbName) {
    // One joined text, so a phrase may span two fields ("Nintendo" + "Switch").
    const QString joined =
        QStringList{deviceInfo.manufacturer, deviceInfo.model, deviceInfo.vendorExtensionDescription, usbName}
            .join(QLatin1Char(' '))
            .toLower();
    if (joined.contains(QLatin1String("dbi")))
        return dbi;
    if (joined.contains(QLatin1String("nintendo switch")))
        return switchMedia;
    if (joined.contains(QLatin1String("android")))
        return android;
    return generic;
}

} // namespace kestrune
