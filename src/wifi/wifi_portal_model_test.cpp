#include "base/settings_store.h"
#include "connection/app_model.h"
#include "connection/device_session_controller.h"
#include "connection/operation_admission_controller.h"
#include "connection/testing/lasting_pause.h"
#include "dialogs/file_dialogs.h"
#include "testing/local_test_files.h"
#include "transfers/transfer_journal_store.h"
#include "wifi/wifi_portal_model.h"
#include "wifi/wifi_test_client.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using wifi::WiFiPortal;
using wifi::testing::waitUntil;
using State = WiFiPortal::State;

class WiFiPortalModelTest : public ::testing::Test {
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
        // A notice stays until replaced: the test reads it however late a busy machine gets there.
        model =
            std::make_unique<AppModel>(AppModel::Services{{}, defaults, *journal, *controller, *admission},
                                       AppModel::Options{kestrune::testing::lastingPause()});
        wifiModel = std::make_unique<WiFiPortalModel>(*model, dialogs, [this](const QString& folder) {
            return std::make_unique<WiFiPortal>(folder, portalOptions);
        });
    }

    WiFiPortal* startOn(const QString& folder) {
        dialogs.setNextAnswer(folder);
        wifiModel->startWiFiPortal();
        return wifiModel->wifiPortal();
    }

    QTemporaryDir dir;
    QString share;
    WiFiPortal::Options portalOptions;
    std::shared_ptr<SettingsStore> defaults = SettingsStore::inMemory();
    std::unique_ptr<DeviceSessionController> controller;
    std::unique_ptr<OperationAdmissionController> admission;
    std::unique_ptr<TransferJournalStore> journal;
    std::unique_ptr<AppModel> model;
    FileDialogs dialogs;
    std::unique_ptr<WiFiPortalModel> wifiModel;
};

TEST_F(WiFiPortalModelTest, ADismissedChooserLeavesTheRunningPortal) {
    WiFiPortal* portal = startOn(share);
    ASSERT_TRUE(portal);
    ASSERT_TRUE(waitUntil([&] { return portal->state() == State::ready(); }));
    dialogs.setNextAnswer(std::nullopt);
    wifiModel->startWiFiPortal();
    EXPECT_EQ(wifiModel->wifiPortal(), portal);
    EXPECT_EQ(portal->state(), State::ready());
    ASSERT_EQ(dialogs.askedFolders().size(), 2);
    EXPECT_EQ(dialogs.askedFolders().first(),
              (FileDialogs::ChooseFolder{QStringLiteral("Choose a Wi-Fi transfer folder"),
                                         QStringLiteral("Share Folder")}));
}

TEST_F(WiFiPortalModelTest, AnotherFolderStopsTheOldPortalFirst) {
    WiFiPortal* first = startOn(share);
    ASSERT_TRUE(waitUntil([&] { return first->state() == State::ready(); }));
    const QString oldAddress = first->address();
    const QByteArray oldToken = first->token().toLatin1();
    WiFiPortal* second = startOn(share);
    ASSERT_NE(second, first);
    ASSERT_TRUE(waitUntil([&] { return second->state() == State::ready(); }));
    EXPECT_NE(second->token(), QString::fromLatin1(oldToken));
    // The old address answers no more.
    EXPECT_EQ(
        wifi::testing::exchange(wifi::testing::portOf(oldAddress), "GET /" + oldToken + "/ HTTP/1.1\r\n\r\n")
            .bytes,
        QByteArray());
}

TEST_F(WiFiPortalModelTest, AFailedStartLeavesNoPortalAndShowsThePlatformText) {
    ASSERT_TRUE(QFile::link(share, dir.filePath(QStringLiteral("link"))));
    EXPECT_EQ(startOn(dir.filePath(QStringLiteral("link"))), nullptr);
    ASSERT_TRUE(model->errorMessage());
    EXPECT_TRUE(model->errorMessage()->contains(QStringLiteral("symbolic link")))
        << model->errorMessage()->toStdString();
}

TEST_F(WiFiPortalModelTest, AnIdleStopClearsThePortalWithOneNotice) {
    portalOptions.idleTimeout = 100ms;
    WiFiPortal* portal = startOn(share);
    ASSERT_TRUE(portal);
    ASSERT_TRUE(waitUntil([&] { return wifiModel->wifiPortal() == nullptr; }));
    EXPECT_EQ(model->noticeMessage(),
              QStringLiteral("The Wi-Fi portal stopped after being idle. Start it again to transfer."));
}

TEST_F(WiFiPortalModelTest, AReplacedPortalsIdleStopChangesNothing) {
    portalOptions.idleTimeout = 150ms;
    startOn(share);
    // A time no busy machine reaches while the first one's runs out.
    portalOptions.idleTimeout = 24h;
    WiFiPortal* second = startOn(share);
    EXPECT_FALSE(waitUntil([&] { return wifiModel->wifiPortal() != second; }, 400));
    EXPECT_EQ(model->noticeMessage(), std::nullopt);
}

TEST_F(WiFiPortalModelTest, UserStopForgetsAndRuntimeStopKeeps) {
    WiFiPortal* portal = startOn(share);
    wifiModel->stopRuntime();
    EXPECT_EQ(wifiModel->wifiPortal(), portal);
    EXPECT_EQ(portal->state(), State::stopped());
    wifiModel->stopWiFiPortal();
    EXPECT_EQ(wifiModel->wifiPortal(), nullptr);
}

} // namespace
} // namespace kestrune
