#pragma once

#include "base/settings_store.h"
#include "browser/browser_view_model.h"
#include "connection/app_model.h"
#include "connection/device_file_service.h"
#include "connection/device_session_controller.h"
#include "connection/operation_admission_controller.h"
#include "library/game_library.h"
#include "testing/counting_mtp_transport.h"
#include "testing/log_recorder.h"
#include "testing/stalling_link.h"
#include "transfers/transfer_journal_store.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace kestrune::testing {

// The library of a console on the switch simulator: a real controller, browser and model core, the
// session's commands counted and its object bytes held on demand. Files are laid out under the
// console folder before connect() (the SD card is its root).
class LibraryOnSimulator : public ::testing::Test {
protected:
    static constexpr quint16 getObject = 0x1009;
    // The storage folders of the simulated console, relative to its root.
    static inline const QString installedGames = QStringLiteral("Nintendo/Contents/registered");
    static inline const QString installer = QStringLiteral(".KestruneSimulator/Install");
    static inline const QString companion = QStringLiteral("switch/Kestrune");

    void SetUp() override;
    void TearDown() override;

    void writeFile(const QString& relativePath, const QByteArray& bytes);
    QCoro::Task<std::shared_ptr<DeviceSessionBoundary>> open(std::stop_token token);
    // A PNG of that size, one colour.
    static QByteArray png(int width, int height);
    // Connects and waits until the connection is ready; the browser then shows the SD card's root.
    void connect();
    // Runs a load to its end.
    void loadLibrary();
    // The titles of the published snapshot, in order.
    QStringList titles() const;

    QTemporaryDir console;
    QTemporaryDir stores;
    std::shared_ptr<HeldLink> link = std::make_shared<HeldLink>();
    std::shared_ptr<CountingMTPTransport> counter;
    LogRecorder log;
    std::unique_ptr<DeviceSessionController> controller;
    std::shared_ptr<DeviceFileService> fileService;
    std::unique_ptr<BrowserViewModel> browser;
    std::unique_ptr<OperationAdmissionController> admission;
    std::unique_ptr<TransferJournalStore> journal;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<GameLibrary> library;
};

} // namespace kestrune::testing
