/*
 * Drives the Wi-Fi window's view through a real model and real portals, and checks the texts,
 * buttons, focus-free clicks and heights a user would meet. A test sets the host or port it needs,
 * queues the folder with setNextAnswer, and only then starts the portal, by the view's button or
 * through the model. The model's change signal makes the view swap its content, while the portal
 * reaches its state later, so the tests wait for that with waitUntil before they read labels.
 * Several tests also render what they reached in both appearances.
 */
#include "base/settings_store.h"
#include "connection/app_model.h"
#include "connection/device_session_controller.h"
#include "connection/operation_admission_controller.h"
#include "dialogs/file_dialogs.h"
#include "testing/local_test_files.h"
#include "transfers/transfer_journal_store.h"
#include "ui/testing/render_capture.h"
#include "ui/view_environment.h"
#include "wifi/wifi_portal_model.h"
#include "wifi/wifi_portal_status_text.h"
#include "wifi/wifi_test_client.h"
#include "wifi/wifi_transfer_view.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QGraphicsEffect>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using wifi::WiFiPortal;
using wifi::testing::waitUntil;

// Builds the chain the view needs, from settings and controllers up to the portal model, and
// leaves the view at its least size without showing it. Tests that depend on visibility show it or
// a window of their own.
class WiFiTransferViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        share = dir.filePath(QStringLiteral("share"));
        testing::writeFile(share + QStringLiteral("/a.txt"), "hello");
        DeviceSessionController::Options options;
        options.automaticConnectionPolicy = [] { return false; };
        controller = std::make_unique<DeviceSessionController>(std::move(options));
        admission = std::make_unique<OperationAdmissionController>(readySessionPolicy(controller.get()));
        journal =
            std::make_unique<TransferJournalStore>(StoreLocation(dir.filePath(QStringLiteral("j.json"))));
        model =
            std::make_unique<AppModel>(AppModel::Services{{}, defaults, *journal, *controller, *admission});
        // Called when a portal starts, not here: port is copied into the options at that moment
        // and host is read when the portal asks for it. A test may therefore change both after
        // SetUp, as long as it does so before starting.
        wifiModel = std::make_unique<WiFiPortalModel>(*model, dialogs, [this](const QString& folder) {
            WiFiPortal::Options portalOptions;
            portalOptions.hostAddress = [this] { return host; };
            portalOptions.port = port;
            return std::make_unique<WiFiPortal>(folder, portalOptions);
        });
        view = std::make_unique<WiFiTransferView>(*wifiModel);
        view->resize(WiFiTransferView::minimumWidth, WiFiTransferView::minimumHeight);
    }

    // A missing label gives an empty text, so a comparison with a real text also proves that the
    // label exists.
    QString text(const char* objectName) const {
        auto* label = view->findChild<QLabel*>(QString::fromLatin1(objectName));
        return label ? label->text() : QString();
    }
    QPushButton* button(const char* objectName) const {
        return view->findChild<QPushButton*>(QString::fromLatin1(objectName));
    }
    void renderBoth(const QString& name) {
        render::renderInAppearance(*view, name, false);
        render::renderInAppearance(*view, name, true);
    }

    // Members are destroyed in reverse order: the view goes before the model it refers to, and the
    // temporary folder outlives the portals that share it.
    QTemporaryDir dir;
    QString share;
    quint16 port = 0;
    QString host = QStringLiteral("192.168.1.20");
    std::shared_ptr<SettingsStore> defaults = SettingsStore::inMemory();
    std::unique_ptr<DeviceSessionController> controller;
    std::unique_ptr<OperationAdmissionController> admission;
    std::unique_ptr<TransferJournalStore> journal;
    std::unique_ptr<AppModel> model;
    FileDialogs dialogs;
    std::unique_ptr<WiFiPortalModel> wifiModel;
    std::unique_ptr<WiFiTransferView> view;
};

TEST_F(WiFiTransferViewTest, FollowsThePortalFromIntroductionToReadyAndBack) {
    ASSERT_TRUE(view->findChild<QWidget*>(QStringLiteral("wifiIntroduction")));
    renderBoth(QStringLiteral("wifi-introduction"));

    // Has to be in place before the click, which asks for the folder straight away.
    dialogs.setNextAnswer(share);
    QTest::mouseClick(view->findChild<QAbstractButton*>(QStringLiteral("wifiStart")), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_TRUE(view->statusView());
    WiFiPortal* portal = wifiModel->wifiPortal();
    ASSERT_TRUE(portal);
    ASSERT_TRUE(waitUntil([&] { return portal->state() == WiFiPortal::State::ready(); }));
    EXPECT_EQ(text("wifiStatusTitle"), QStringLiteral("Ready on local network"));
    EXPECT_EQ(text("wifiAddress"), portal->address());
    EXPECT_TRUE(button("wifiCopyAddress")->isEnabled());
    EXPECT_EQ(text("wifiCounter"), QStringLiteral("0 files transferred"));
    renderBoth(QStringLiteral("wifi-ready"));

    // The model owns the portal and lets go of it here, so the pointer taken above must not be
    // used after this click.
    QTest::mouseClick(button("wifiStop"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(wifiModel->wifiPortal(), nullptr);
    EXPECT_EQ(view->statusView(), nullptr);
}

TEST_F(WiFiTransferViewTest, AnAddressThePortalWouldRefuseIsNotOffered) {
    // The machine's only address is public: browsers that reach it are refused by the portal's own
    // private-peer rule, so it is not offered.
    host = QStringLiteral("203.0.113.7");
    dialogs.setNextAnswer(share);
    wifiModel->startWiFiPortal();
    WiFiPortal* portal = wifiModel->wifiPortal();
    ASSERT_TRUE(portal);
    ASSERT_TRUE(waitUntil([&] { return portal->state() == WiFiPortal::State::ready(); }));
    // The portal is ready all the same: the title is chosen from the address as well as the state,
    // and an unusable address replaces the ready text.
    EXPECT_EQ(text("wifiStatusTitle"),
              QStringLiteral("No private network address. Connect this computer to a local network."));
    // The view was never shown, so isVisible() would be false for any child. isVisibleTo() asks
    // whether the label would show along with the view, and it would not, since refresh() hides
    // the box around it.
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("wifiAddress"))->isVisibleTo(view.get()));
    EXPECT_FALSE(button("wifiCopyAddress")->isEnabled());
    renderBoth(QStringLiteral("wifi-no-private-address"));
}

TEST(WiFiAddress, OnlyAnAddressOtherDevicesCanUseIsUsable) {
    const std::vector<std::pair<const char*, bool>> rows = {
        {"http://192.168.1.20:8080/token/", true}, {"http://10.0.0.5:8080/token/", true},
        {"http://172.20.1.1:8080/token/", true},   {"http://203.0.113.7:8080/token/", false},
        {"http://127.0.0.1:8080/token/", false},   {"", false},
    };
    for (const auto& [address, usable] : rows)
        EXPECT_EQ(wifiAddressIsUsable(QString::fromLatin1(address)), usable) << address;
}

TEST_F(WiFiTransferViewTest, BeforeReadyThereIsNoAddressToCopy) {
    // Made directly and never started, so it stays in its first state for the whole test. Declared
    // before the status view, it also outlives it. The empty stop function is allowed: the
    // button's handler checks for one before calling it.
    WiFiPortal portal(share);
    WiFiPortalStatusView status(portal, {});
    status.resize(WiFiTransferView::minimumWidth, 360);
    EXPECT_EQ(status.findChild<QLabel*>(QStringLiteral("wifiStatusTitle"))->text(),
              QStringLiteral("Starting local portal…"));
    EXPECT_FALSE(status.findChild<QPushButton*>(QStringLiteral("wifiCopyAddress"))->isEnabled());
    EXPECT_TRUE(status.findChild<QPushButton*>(QStringLiteral("wifiStop"))->isEnabled());
    render::renderInAppearance(status, QStringLiteral("wifi-starting"), false);
    render::renderInAppearance(status, QStringLiteral("wifi-starting"), true);
}

TEST_F(WiFiTransferViewTest, AFailureIsShownVerbatimAndARuntimeStopShowsStopped) {
    QTcpServer blocker;
    // Port 0 lets the system pick a free port, which the blocker then holds until the test ends.
    // The portal is given the same number and cannot listen on it.
    ASSERT_TRUE(blocker.listen(QHostAddress::Any, 0));
    port = blocker.serverPort();
    dialogs.setNextAnswer(share);
    wifiModel->startWiFiPortal();
    WiFiPortal* portal = wifiModel->wifiPortal();
    // Only the kind is compared, since a failed state also carries a message that depends on the
    // system.
    ASSERT_TRUE(waitUntil([&] { return portal->state().kind == WiFiPortal::State::Kind::failed; }));
    EXPECT_EQ(text("wifiStatusTitle"), portal->state().message);
    renderBoth(QStringLiteral("wifi-failed"));
    // Unlike "Stop", which brings the introduction back, this leaves the status on show with its
    // last state.
    wifiModel->stopRuntime();
    QCoreApplication::processEvents();
    EXPECT_EQ(text("wifiStatusTitle"), QStringLiteral("Stopped"));
    renderBoth(QStringLiteral("wifi-stopped"));
}

TEST_F(WiFiTransferViewTest, CopyingShowsCopiedForAWhile) {
    // Static, so it applies to every status view in the process, and is put back at the end.
    // copyAddress() reads it as it starts the timer, so it must be set before the click.
    WiFiPortalStatusView::copiedMilliseconds = 100;
    dialogs.setNextAnswer(share);
    wifiModel->startWiFiPortal();
    WiFiPortal* portal = wifiModel->wifiPortal();
    ASSERT_TRUE(waitUntil([&] { return portal->state() == WiFiPortal::State::ready(); }));
    QTest::mouseClick(button("wifiCopyAddress"), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), portal->address());
    EXPECT_EQ(button("wifiCopyAddress")->text(), QStringLiteral("Copied"));
    // The label changes back from a timer, which fires only because waitUntil runs the events.
    EXPECT_TRUE(
        waitUntil([&] { return button("wifiCopyAddress")->text() == QStringLiteral("Copy Address"); }));
    WiFiPortalStatusView::copiedMilliseconds = 2000;
}

TEST_F(WiFiTransferViewTest, NewContentFadesInUnlessMotionIsReduced) {
    for (const bool reduce : {false, true}) {
        // fadeIn() animates only while there is a shared environment, so this one has to live
        // through the whole round.
        ViewEnvironment environment;
        environment.setReduceMotion(reduce);
        // Without this the view would be invisible when its content changes, and fadeIn() would
        // return before making an effect in either round.
        view->show();
        dialogs.setNextAnswer(share);
        wifiModel->startWiFiPortal();
        ASSERT_TRUE(view->statusView());
        // Checked right after the start, before any events run: the fade lasts 300 ms and removes
        // its effect when it finishes.
        EXPECT_EQ(view->statusView()->graphicsEffect() != nullptr, !reduce);
        // The effect goes once the content is fully shown.
        EXPECT_TRUE(waitUntil([&] { return view->statusView()->graphicsEffect() == nullptr; }));
        // Back to the introduction, so that the next round starts a new portal and changes the
        // content again.
        wifiModel->stopWiFiPortal();
        view->hide();
    }
}

// The window as the application shows it: the header as high as its texts at the window's width,
// in every language and text size, also after the view had a moment at a child's first, narrow
// size; the window stands at its least height: it grows for the portal's status where that needs
// more, and shrinks back once the portal stopped.
TEST_F(WiFiTransferViewTest, TheHeaderAndTheWindowFitTheirTextsAtTheWindowsWidth) {
    // Kept so that the tests after this one find the settings they would have had without the
    // variants.
    const std::shared_ptr<SettingsStore> kept = interfaceSettingsStore();
    // No private address: the longest status title, for which the window grows at large sizes.
    host = QStringLiteral("203.0.113.7");
    render::forEachLanguageAndTextSize([&](const QString& variant) {
        SCOPED_TRACE(variant.toStdString());
        QDialog window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // A new view for each variant, because the texts are looked up while the view is built.
        // The window owns it and deletes it at the end of the round.
        auto* shown = new WiFiTransferView(*wifiModel, &window);
        layout->addWidget(shown);
        window.show();
        // The header stays while the content below it is swapped, so this pointer holds through
        // the portal's start and stop.
        const QWidget* header = shown->findChild<QWidget*>(QStringLiteral("wifiHeader"));
        ASSERT_TRUE(header);
        // Evaluated anew on each pass of the wait, because the window follows its least height in
        // a queued call, after the layout has run.
        const auto fitted = [&] {
            return header->height() == header->heightForWidth(header->width()) &&
                   window.height() == window.minimumHeight();
        };
        const auto expectFitted = [&](const char* moment) {
            EXPECT_TRUE(waitUntil(fitted))
                << moment << ": header " << header->height() << " high for texts of "
                << header->heightForWidth(header->width()) << ", window " << window.height() << " high for "
                << window.minimumHeight();
        };
        expectFitted("introduction");
        const int introduction = window.height();
        render::renderInAppearance(window, QStringLiteral("wifi-window-introduction-") + variant, false);
        render::renderInAppearance(window, QStringLiteral("wifi-window-introduction-") + variant, true);

        // Far below the least width of 620. minimumSizeHint() measures at the larger of the two,
        // so 100 counts as 620 and the window does not grow for texts wrapped into a narrow
        // column.
        shown->resize(100, 30);
        expectFitted("after a narrow moment");

        dialogs.setNextAnswer(share);
        wifiModel->startWiFiPortal();
        ASSERT_TRUE(
            waitUntil([&] { return wifiModel->wifiPortal()->state() == WiFiPortal::State::ready(); }));
        expectFitted("ready");
        render::renderInAppearance(window, QStringLiteral("wifi-window-started-") + variant, false);
        render::renderInAppearance(window, QStringLiteral("wifi-window-started-") + variant, true);

        wifiModel->stopWiFiPortal();
        expectFitted("stopped");
        // Fitting alone would not show that the window came back: this compares it with the height
        // noted before the portal started. It shrinks because it stood at its least height, not at
        // one set by the user.
        EXPECT_EQ(window.height(), introduction);
    });
    setInterfaceSettingsStore(kept);
}

TEST_F(WiFiTransferViewTest, CloseDismissesTheWindow) {
    // Set first, so that the false below can only come from the click. No window is involved:
    // "Close" just changes the model's flag.
    wifiModel->setWiFiPresented(true);
    QTest::mouseClick(button("wifiClose"), Qt::LeftButton);
    EXPECT_FALSE(wifiModel->isWiFiPresented());
}

} // namespace
} // namespace kestrune
