#pragma once

#include <QString>

namespace kestrune {

// The connection as the user sees it, mirrored from the session controller's phase. Only
// `connecting` carries a value: the device's display name, which may be empty.
class ConnectionState {
public:
    enum class Kind { connecting, scanning, connected, failed };

    ConnectionState() = default;
    static ConnectionState connecting(QString deviceName) {
        return {Kind::connecting, std::move(deviceName)};
    }
    static ConnectionState scanning() { return {Kind::scanning, {}}; }
    static ConnectionState connected() { return {Kind::connected, {}}; }
    static ConnectionState failed() { return {Kind::failed, {}}; }

    Kind kind() const { return kind_; }
    // The name of a `connecting` state; empty otherwise.
    const QString& deviceName() const { return deviceName_; }
    // In the current interface language, looked up on every call.
    QString label() const;

    friend bool operator==(const ConnectionState&, const ConnectionState&) = default;

private:
    ConnectionState(Kind kind, QString deviceName)
        : kind_(kind)
        , deviceName_(std::move(deviceName)) {}

    Kind kind_ = Kind::scanning;
    QString deviceName_;
};

} // namespace kestrune
