/*
 * Layers a session over a simulator on the temporary folder, with a counting transport between the
 * two, so the commands sent while opening pass through the counter too.
 */
#include "testing/simulator_session.h"

namespace kestrune::testing {

SimulatorSession::SimulatorSession(MTPDeviceSession::Options options, bool answersObjectPropertyLists) {
    LocalSwitchMTPTransport::Options simulator;
    simulator.answersObjectPropertyLists = answersObjectPropertyLists;
    simulator.pacer = pacer;
    // A fixed volume space keeps results independent of the host disk.
    simulator.volumeSpace = [](const QString&) { return simfs::VolumeSpace{0x40000000, 0x40000000}; };
    transport = std::make_shared<LocalSwitchMTPTransport>(root.path(), false,
                                                          LocalSwitchMTPTransport::Environment{}, simulator);
    counter = std::make_shared<CountingMTPTransport>(transport);
    session = MTPDeviceSession::open(counter, QStringLiteral("Nintendo Switch"), {}, std::move(options));
}

} // namespace kestrune::testing
