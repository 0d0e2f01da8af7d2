/*
 * Opens a device session over a transport rooted at a local folder, giving that transport a copy
 * of the process environment as it is at the time of the call.
 */
#include "connection/simulator_connector.h"

#include "mtp/simulator/local_switch_mtp_transport.h"

#include <QProcessEnvironment>

namespace kestrune {

std::shared_ptr<MTPDeviceSession> connectSimulator(const QString& root, bool requiresDedicatedVolume,
                                                   std::stop_token token,
                                                   std::shared_ptr<LeftUploadTemporaries> leftTemporaries) {
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    LocalSwitchMTPTransport::Environment environment;
    for (const QString& name : system.keys())
        environment.insert(name, system.value(name));
    auto transport = std::make_shared<LocalSwitchMTPTransport>(root, requiresDedicatedVolume, environment);
    // The empty braces leave the fourth argument at its default value, so that the keeper of left
    // uploads can be passed as the fifth.
    return MTPDeviceSession::open(std::move(transport), QStringLiteral("Nintendo Switch"), token, {},
                                  std::move(leftTemporaries));
}

} // namespace kestrune
