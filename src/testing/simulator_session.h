#pragma once

#include "mtp/mtp_sentinels.h"
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "session/mtp_device_session.h"
#include "testing/counting_mtp_transport.h"

#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace kestrune::testing {

// A session on the switch simulator in a fresh temporary folder, unpaced.
struct SimulatorSession {
    explicit SimulatorSession(MTPDeviceSession::Options options = {},
                              bool answersObjectPropertyLists = false);

    QString path(const QString& relative) const { return root.path() + QLatin1Char('/') + relative; }
    // The SD card storage (1) is the simulator root; its root folder is listed with 0xFFFFFFFF.
    static constexpr quint32 sdCard = 1;
    static constexpr quint32 installer = 3;
    static constexpr quint32 rootFolder = mtp::rootParent;

    QTemporaryDir root;
    std::shared_ptr<UnpacedSimulatorPacer> pacer = std::make_shared<UnpacedSimulatorPacer>();
    std::shared_ptr<LocalSwitchMTPTransport> transport;
    // The session's transport: counts the commands it sends.
    std::shared_ptr<CountingMTPTransport> counter;
    std::shared_ptr<MTPDeviceSession> session;
};

} // namespace kestrune::testing
