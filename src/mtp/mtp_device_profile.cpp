#include "mtp/mtp_device_profile.h"

#include "mtp/mtp_device_info.h"

namespace kestrune {

QString MTPDeviceProfile::rawValue() const {
    switch (value_) {
    case dbi:
        return QStringLiteral("DBI");
    case switchMedia:
        return QStringLiteral("Switch Media");
    case android:
        return QStringLiteral("Android");
    case generic:
        break;
    }
    return QStringLiteral("MTP");
}

std::optional<MTPDeviceProfile> MTPDeviceProfile::fromRawValue(const QString& rawValue) {
    for (const Value value : {dbi, switchMedia, android, generic})
        if (MTPDeviceProfile(value).rawValue() == rawValue)
            return MTPDeviceProfile(value);
    return std::nullopt;
}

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
