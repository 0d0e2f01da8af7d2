#pragma once

#include "mtp/mtp_device_info.h"
#include "mtp/mtp_storage.h"
#include "mtp/simulator/local_switch_mtp_transport.h"

#include <QList>
#include <QString>

namespace kestrune {

// What the simulator answers on its root: the device and its storages, in device order.
struct SwitchSimulatorSnapshot {
    QString root;
    MTPDeviceInfo deviceInfo;
    QList<MTPStorage> storages;
};

// Opens the simulator on the root as a connection would, asks for the device information and the
// storages in one short session, and closes it again. Blocking: call it off the main thread.
// Throws the transport's construction error, or MTPProtocolError for a refused operation.
SwitchSimulatorSnapshot probeSwitchSimulator(const QString& root, bool requiresDedicatedVolume,
                                             const LocalSwitchMTPTransport::Environment& environment,
                                             LocalSwitchMTPTransport::Options options = {});

} // namespace kestrune
