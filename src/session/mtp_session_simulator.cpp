/*
 * Opens a session on a simulated console rooted at a local folder, passing it a snapshot of the
 * process environment taken during the call and handing the new transport to open() under a fixed
 * device name.
 */
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "session/mtp_device_session.h"

#include <QProcessEnvironment>

namespace kestrune {

std::shared_ptr<MTPDeviceSession>
MTPDeviceSession::connectSimulator(const QString& root, bool requiresDedicatedVolume, std::stop_token token) {
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    LocalSwitchMTPTransport::Environment environment;
    for (const QString& name : system.keys())
        environment.insert(name, system.value(name));
    auto transport = std::make_shared<LocalSwitchMTPTransport>(root, requiresDedicatedVolume, environment);
    return open(std::move(transport), QStringLiteral("Nintendo Switch"), token);
}

} // namespace kestrune
