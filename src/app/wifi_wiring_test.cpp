// The Wi-Fi portal in the assembled window: the sidebar opens the sheet, closing the sheet stops
// the portal, and the run-time stop leaves the stopped portal held.
#include "app/app_container.h"
#include "app/app_test_support.h"
#include "app/main_window_assembly.h"
#include "app/main_window_shell.h"
#include "app/shortcut_help_sheet.h"
#include "app/wifi_wiring.h"
#include "dialogs/file_dialogs.h"
#include "testing/local_test_files.h"
#include "wifi/wifi_portal_model.h"
#include "wifi/wifi_test_client.h"
#include "window/device_doctor_sheet.h"
#include "window/main_root_view.h"
#include "window/sidebar_view.h"

#include <QAbstractButton>
#include <QDialog>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using testing::ContainerOnSimulator;
using wifi::WiFiPortal;
using wifi::testing::waitUntil;

struct WiFiWindow {
    explicit WiFiWindow(AppContainer& container)
        : shell(nullptr, [&container] { return new MainRootView(MainWindowAssembly::context(container)); })
        , assembly(container, shell) {
        shell.resize(1100, 720);
    }
    SidebarView& sidebar() const { return *qobject_cast<MainRootView*>(shell.rootContent())->sidebar(); }
    QDialog* sheet() const { return shell.findChild<QDialog*>(QStringLiteral("wifiSheet")); }

    MainWindowShell shell;
    MainWindowAssembly assembly;
};

TEST(WiFiWindow, TheSidebarOpensTheSheetAndClosingItStopsThePortal) {
    ContainerOnSimulator fixture;
    AppContainer& container = *fixture.container;
    WiFiWindow window(container);
    QTemporaryDir share;
    testing::writeFile(share.filePath(QStringLiteral("a.txt")), "hello");

    window.sidebar().wifiTransferButton()->click();
    ASSERT_TRUE(container.wifiPortal().isWiFiPresented());
    ASSERT_TRUE(waitUntil([&] { return window.sheet() != nullptr; }));
    container.fileDialogs().setNextAnswer(share.path());
    window.sheet()->findChild<QAbstractButton*>(QStringLiteral("wifiStart"))->click();
    WiFiPortal* portal = container.wifiPortal().wifiPortal();
    ASSERT_TRUE(portal);
    ASSERT_TRUE(waitUntil([&] { return portal->state() == WiFiPortal::State::ready(); }));

    // Escape, the window's close and "Close" all end in the dialog's rejection.
    window.sheet()->reject();
    EXPECT_FALSE(container.wifiPortal().isWiFiPresented());
    EXPECT_EQ(container.wifiPortal().wifiPortal(), nullptr);
}

TEST(WiFiWindow, TheRuntimeStopKeepsTheStoppedPortal) {
    ContainerOnSimulator fixture;
    AppContainer& container = *fixture.container;
    ASSERT_TRUE(fixture.startAndConnect());
    QTemporaryDir share;
    container.fileDialogs().setNextAnswer(share.path());
    container.wifiPortal().startWiFiPortal();
    WiFiPortal* portal = container.wifiPortal().wifiPortal();
    ASSERT_TRUE(portal);
    ASSERT_TRUE(fixture.stop());
    EXPECT_EQ(container.wifiPortal().wifiPortal(), portal);
    EXPECT_EQ(portal->state(), WiFiPortal::State::stopped());
}

} // namespace
} // namespace kestrune
