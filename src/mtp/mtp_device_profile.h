#pragma once

#include "base/raw_value_enum.h"

#include <QHash>
#include <QString>
#include <functional>
#include <optional>

namespace kestrune {

struct MTPDeviceInfo;

// The device family, decided once per session. The raw values are stored in journals, plans and
// favourites and in the device identity text: they never change.
class MTPDeviceProfile : public RawValueCases<MTPDeviceProfile> {
public:
    enum Value {
        dbi,         // "DBI"
        switchMedia, // "Switch Media"
        android,     // "Android"
        generic,     // "MTP"
    };

    // A new session is generic until detection has run.
    constexpr MTPDeviceProfile() = default;
    constexpr MTPDeviceProfile(Value value)
        : value_(value) {}
    constexpr operator Value() const { return value_; }
    constexpr Value value() const { return value_; }

    // Substring tests on the lower-cased "manufacturer model vendorExtensionDescription usbName":
    // "dbi", then "nintendo switch", then "android"; else generic.
    static MTPDeviceProfile detect(const MTPDeviceInfo& deviceInfo, const QString& usbName);

private:
    Value value_ = generic;
};

inline size_t qHash(MTPDeviceProfile profile, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(profile.value()), seed);
}

template <> struct RawTexts<MTPDeviceProfile::Value> {
    static constexpr std::array cases{
        RawText<MTPDeviceProfile::Value>{MTPDeviceProfile::Value::dbi, "DBI"},
        RawText<MTPDeviceProfile::Value>{MTPDeviceProfile::Value::switchMedia, "Switch Media"},
        RawText<MTPDeviceProfile::Value>{MTPDeviceProfile::Value::android, "Android"},
        RawText<MTPDeviceProfile::Value>{MTPDeviceProfile::Value::generic, "MTP"},
    };
};

} // namespace kestrune

template <> struct std::hash<kestrune::MTPDeviceProfile> {
    size_t operator()(kestrune::MTPDeviceProfile profile) const noexcept {
        return std::hash<int>{}(static_cast<int>(profile.value()));
    }
};
