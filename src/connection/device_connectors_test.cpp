#include "connection/device_connectors.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// What a USB device was left inside outlives the process in the user's state folder, beside the
// logs; a launch with a storage root of its own keeps it there and never touches the user's.
TEST(USBNoteFolder, IsInTheUsersStateFolderOrTheLaunchsStorageRoot) {
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/srv/state");
    EXPECT_EQ(usbNoteFolder(AppConfiguration{}), QStringLiteral("/srv/state/Kestrune/Devices"));
    AppConfiguration isolated;
    isolated.mode = AppConfiguration::Mode::demo;
    isolated.storageRoot = QStringLiteral("/tmp/launch");
    EXPECT_EQ(usbNoteFolder(isolated), QStringLiteral("/tmp/launch/Devices"));
    if (saved.isNull())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", saved);
}

} // namespace
} // namespace kestrune
