#include "mtp/mtp_protocol_error.h"
#include "mtp/usb/usb_mtp_transport.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Runs against this machine's USB: a machine without devices, or without USB at all (a container),
// is a valid answer; what matters is a list or a typed error, and no crash.
TEST(LibusbBackendTest, DiscoveryOnThisMachineGivesAListOrATransportError) {
    for (int round = 0; round < 2; ++round) {
        try {
            const QList<USBMTPDeviceDescriptor> found = USBMTPTransport::discover();
            for (const USBMTPDeviceDescriptor& descriptor : found) {
                EXPECT_NE(descriptor.vendorID, 0x05AC);
                EXPECT_FALSE(descriptor.displayName().isEmpty());
            }
        } catch (const MTPProtocolError& error) {
            EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::transport);
            EXPECT_FALSE(error.text().isEmpty());
        }
    }
}

TEST(LibusbBackendTest, OpeningAnInterfaceThatIsNotThereIsDisconnected) {
    const USBMTPDeviceDescriptor absent{0x0123456789ABCDEF, 0x057E, 0x201D, "Nintendo Switch", "Nintendo"};
    try {
        USBMTPTransport::open(absent, false);
        FAIL() << "opened an interface that does not exist";
    } catch (const MTPProtocolError& error) {
        EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::disconnected);
    }
}

} // namespace
} // namespace kestrune
