/*
 * Opens a simulator session on a fresh temporary folder, expects the DBI profile and at least one
 * storage, then checks that closing the session ends its open state.
 */
#include "connection/simulator_connector.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(SimulatorConnector, OpensASessionOnAConsoleFolder) {
    QTemporaryDir console;
    ASSERT_TRUE(console.isValid());
    auto session = connectSimulator(console.path(), false);
    EXPECT_TRUE(session->isOpen());
    EXPECT_EQ(session->profile(), MTPDeviceProfile::dbi);
    EXPECT_FALSE(session->storages().isEmpty());
    session->close();
    EXPECT_FALSE(session->isOpen());
}

} // namespace
} // namespace kestrune
