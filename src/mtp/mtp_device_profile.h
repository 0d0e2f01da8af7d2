#pragma once

#include <QHash>
#include <QString>
#include <functional>
#include <optional>

namespace kestrune {

struct MTPDeviceInfo;

// The device family, decided once per session. The raw values are stored in journals, plans and
// favourites and in the device identity text: they never change.
class MTPDeviceProfile {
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

    QString rawValue() const;
    // No value for an unknown text (exact, case-sensitive).
    static std::optional<MTPDeviceProfile> fromRawValue(const QString& rawValue);

    // Substring tests on the lower-cased "manufacturer model vendorExtensionDescription usbName":
    // "dbi", then "nintendo switch", then "android"; else generic.
    static MTPDeviceProfile detect(const MTPDeviceInfo& deviceInfo, const QString& usbName);

private:
    Value value_ = generic;
};

inline size_t qHash(MTPDeviceProfile profile, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(profile.value()), seed);
}

} // namespace kestrune

template <> struct std::hash<kestrune::MTPDeviceProfile> {
    size_t operator()(kestrune::MTPDeviceProfile profile) const noexcept {
        return std::hash<int>{}(static_cast<int>(profile.value()));
    }
};
