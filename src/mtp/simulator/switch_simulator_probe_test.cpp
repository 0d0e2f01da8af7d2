/*
 * Runs the probe on temporary directories with a stubbed volume query, once to a full snapshot and
 * once to a refusal.
 */
#include "mtp/mtp_protocol_error.h"
#include "mtp/simulator/switch_simulator_probe.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrune;

TEST(SwitchSimulatorProbe, ReportsTheDeviceAndItsFiveStorages) {
    QTemporaryDir dir;
    LocalSwitchMTPTransport::Options options;
    options.pacer = std::make_shared<UnpacedSimulatorPacer>();
    options.volumeSpace = [](const QString&) { return simfs::VolumeSpace{0x40000000, 0x30000000}; };
    const SwitchSimulatorSnapshot snapshot = probeSwitchSimulator(dir.path(), true, {}, options);
    // The root is compared in canonical form, since the temporary directory may be reached through
    // a symbolic link.
    EXPECT_EQ(snapshot.root, QDir(dir.path()).canonicalPath());
    EXPECT_EQ(snapshot.deviceInfo.model, QStringLiteral("Nintendo Switch"));
    // Fatal on a mismatch, so that at(0) and at(4) below stay within the list.
    ASSERT_EQ(snapshot.storages.size(), 5);
    EXPECT_EQ(snapshot.storages.at(0).displayName(), QStringLiteral("SD Card"));
    EXPECT_EQ(snapshot.storages.at(4).displayName(), QStringLiteral("Album"));
    // The second stubbed value comes back as free space.
    EXPECT_EQ(snapshot.storages.at(0).freeSpace, 0x30000000u);
}

TEST(SwitchSimulatorProbe, AVolumeThatIsNotDedicatedIsRefused) {
    QTemporaryDir dir;
    LocalSwitchMTPTransport::Options options;
    options.volumeSpace = [](const QString&) { return simfs::VolumeSpace{500'000'000'000ull, 1}; };
    EXPECT_THROW(probeSwitchSimulator(dir.path(), true, {}, options), MTPProtocolError);
}
