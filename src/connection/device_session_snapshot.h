#pragma once

#include "mtp/mtp_device_info.h"
#include "mtp/mtp_device_profile.h"
#include "mtp/mtp_storage.h"
#include "mtp/usb/usb_mtp_device_descriptor.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace kestrune {

// Where the connection stands. Only `connecting` carries a value: the device's display name.
class ConnectionPhase {
public:
    enum class Kind { connecting, disconnected, discovering, initializing, recovering, ready, failed };

    constexpr ConnectionPhase() = default;
    static ConnectionPhase connecting(QString deviceName) {
        return {Kind::connecting, std::move(deviceName)};
    }
    static ConnectionPhase disconnected() { return {Kind::disconnected, {}}; }
    static ConnectionPhase discovering() { return {Kind::discovering, {}}; }
    static ConnectionPhase initializing() { return {Kind::initializing, {}}; }
    static ConnectionPhase recovering() { return {Kind::recovering, {}}; }
    static ConnectionPhase ready() { return {Kind::ready, {}}; }
    static ConnectionPhase failed() { return {Kind::failed, {}}; }

    Kind kind() const { return kind_; }
    // The name of a `connecting` phase; empty otherwise.
    const QString& deviceName() const { return deviceName_; }

    friend bool operator==(const ConnectionPhase&, const ConnectionPhase&) = default;

private:
    ConnectionPhase(Kind kind, QString deviceName)
        : kind_(kind)
        , deviceName_(std::move(deviceName)) {}

    Kind kind_ = Kind::disconnected;
    QString deviceName_;
};

// Names one connection attempt: the controller's epoch right after the attempt raised it. Other
// layers keep the raw value as the connection generation of what they bind to the session.
struct ConnectionToken {
    quint64 rawValue = 0;
    friend bool operator==(const ConnectionToken&, const ConnectionToken&) = default;
};

inline size_t qHash(ConnectionToken token, size_t seed = 0) noexcept {
    return ::qHash(token.rawValue, seed);
}

// Proof that a caller still talks to the session and attempt it started with.
struct SessionLease {
    ConnectionToken token;
    // The identity of the session object (its address); compared, never dereferenced.
    quintptr sessionID = 0;
    friend bool operator==(const SessionLease&, const SessionLease&) = default;
};

// The connection picture the controller publishes.
struct DeviceSessionSnapshot {
    ConnectionPhase phase;
    // Absent when disconnected, discovering, failed, and in a presentation snapshot.
    std::optional<ConnectionToken> token;
    std::optional<USBMTPDeviceDescriptor> device;
    std::optional<MTPDeviceInfo> deviceInfo;
    MTPDeviceProfile profile = MTPDeviceProfile::generic;
    QList<MTPStorage> storages;

    static DeviceSessionSnapshot disconnected() { return {}; }

    friend bool operator==(const DeviceSessionSnapshot&, const DeviceSessionSnapshot&) = default;
};

} // namespace kestrune

Q_DECLARE_METATYPE(kestrune::ConnectionToken)
Q_DECLARE_METATYPE(kestrune::DeviceSessionSnapshot)
