/*
 * Wires a device search to a scripted device so that a test can drive it from the outside and read
 * its hits, its errors and its catalogue file. The constructor builds the parts from the device
 * upwards and opens no session; a test that wants a live search calls connect() first and then
 * searchFor(), which waits until the search has settled. Two gates can stop a worker midway, one
 * in a device request and one in a read of the catalogue file. The destructor opens both before it
 * waits, because a worker held at a shut gate would never come back.
 */
#pragma once

// Test support: the device search over a scripted device behind the real session controller.
#include "base/errors.h"
#include "browser/browser_test_support.h"
#include "browser/browser_view_model.h"
#include "connection/app_model.h"
#include "connection/connection_test_support.h"
#include "connection/device_connectors.h"
#include "connection/device_session_controller.h"
#include "connection/operation_admission_controller.h"
#include "connection/run_on_device.h"
#include "search/device_search.h"
#include "testing/scripted_device.h"
#include "transfers/transfer_journal_store.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace kestrune::testing {

// Keeps the order and the duplicates of the results, so a comparison with a list of names checks
// the sorting as well.
inline QStringList hitNames(const QList<DeviceSearchResult>& results) {
    QStringList names;
    for (const DeviceSearchResult& result : results)
        names.append(result.object.name);
    return names;
}

// The search over a scripted device behind the real controller, with the model core, a browser on
// a scripted file service and a catalogue file in a temporary folder.
class DeviceSearchTest : public ::testing::Test {
public:
    explicit DeviceSearchTest(AppConfiguration::Mode mode = AppConfiguration::Mode::production) {
        useEnglishInterface();
        device.storages = {testStorage(0x10001, QStringLiteral("SD Card"))};
        device.add(testFolder(1, QStringLiteral("Games")));
        device.add(testFile(2, QStringLiteral("a.nsp"), 10, 1));
        device.add(testFolder(3, QStringLiteral("Saves"), 1));
        device.add(testFile(4, QStringLiteral("Game.NSP"), 20));

        DeviceSessionController::Options controllerOptions;
        // Ignores the descriptor, the flag and the stop token: whatever connect() is given, the
        // session is opened on the one scripted device.
        controllerOptions.connector = [this](USBMTPDeviceDescriptor, bool, std::stop_token) {
            return openDevice(&device);
        };
        controllerOptions.automaticConnectionPolicy = [] { return false; };
        controller = std::make_unique<DeviceSessionController>(std::move(controllerOptions));
        admission = std::make_unique<OperationAdmissionController>(readySessionPolicy(controller.get()));
        journal = std::make_unique<TransferJournalStore>(
            StoreLocation(dir.filePath(QStringLiteral("journal.json"))));
        AppConfiguration configuration;
        configuration.mode = mode;
        model = std::make_unique<AppModel>(
            AppModel::Services{configuration, nullptr, *journal, *controller, *admission});
        model->followSessionController();
        browser = std::make_unique<BrowserViewModel>(files);

        DeviceSearchCatalogStore::Options storeOptions;
        // Runs the work inside the call itself, so it is finished when the call returns and no
        // test has to wait for it.
        storeOptions.runInBackground = [](std::function<void()> work) { work(); };
        // Looks the hook up when a read starts, so a test can set or change beforeRead after
        // construction.
        storeOptions.beforeRead = [this] {
            if (beforeRead)
                beforeRead();
        };
        storeOptions.whileReadingFile = [this] { fileGate.pass(); };
        store = std::make_shared<DeviceSearchCatalogStore>(
            StoreLocation(dir.filePath(QStringLiteral("search-catalog.json"))), std::move(storeOptions));
        DeviceSearch::Options options;
        // Reads the member on each call, so a test moves the clock by assigning to it.
        options.now = [this] { return now; };
        options.logError = [this](const std::exception& error, const QString& context) {
            errorLines.append(context + QStringLiteral(" description=") + describeError(error));
        };
        search = std::make_unique<DeviceSearch>(DeviceSearch::Services{*model, *browser, store},
                                                std::move(options));
    }

    ~DeviceSearchTest() override {
        gate.open();
        fileGate.open();
        finish(search->searchSettled());
        finish(controller->stop());
        // Every worker back, however long a busy machine takes: what they use goes next.
        deviceWorkerPool()->waitForDone();
    }

    // A function with a parameter, not a coroutine lambda: the pointer is kept in the coroutine's
    // frame and outlasts a suspension. The device itself must live until the task ends.
    static QCoro::Task<std::shared_ptr<DeviceSessionBoundary>> openDevice(ScriptedDevice* target) {
        auto opening =
            runOnDevice([target] { return std::static_pointer_cast<DeviceSessionBoundary>(target->open()); });
        co_return co_await std::move(opening);
    }

    // Returns whether the session became ready while events were pumped; a test should assert it
    // before it relies on the session.
    bool connect() {
        controller->connect(simulatorDeviceDescriptor(), false);
        return pumpUntil(
            [this] { return controller->snapshot().phase.kind() == ConnectionPhase::Kind::ready; });
    }
    std::shared_ptr<MTPDeviceSession> session() const {
        return controller->mtpSession(controller->capturedLease().value_or(SessionLease{}));
    }

    // Starts a search and runs it to its end.
    void searchFor(const QString& query, DeviceSearchScope scope = DeviceSearchScope::all) {
        search->setSearchQuery(query);
        search->setSearchScope(scope);
        search->performSearch();
        // A failed assertion returns from this helper alone; the calling test runs on unless it
        // checks for the failure itself.
        ASSERT_TRUE(finish(search->searchSettled()));
    }
    // Holds the next live search in its first device request until the gate opens.
    void holdLiveSearch() {
        // The gate is shut before the intercept is installed, so no request can slip past it. A
        // search answered by property lists or a kept index sends no GetObjectHandles and is not
        // held.
        gate.shut();
        device.intercept = [this](ScriptedDevice&, const DeviceCommand& command) {
            if (command.operation == rawValue(MTPOperation::getObjectHandles))
                gate.pass();
            return false;
        };
    }
    QString catalogPath() const { return store->filePath(); }

    // Members go in reverse order: the search before the store, browser and model it works with,
    // and the controller before the device it opens. The gates at the end go first of all, so no
    // worker may still be using them by then.
    QTemporaryDir dir;
    ScriptedDevice device;
    ScriptedFileService files;
    std::unique_ptr<DeviceSessionController> controller;
    std::unique_ptr<OperationAdmissionController> admission;
    std::unique_ptr<TransferJournalStore> journal;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<BrowserViewModel> browser;
    std::shared_ptr<DeviceSearchCatalogStore> store;
    std::unique_ptr<DeviceSearch> search;
    std::function<void()> beforeRead;
    // A fixed moment in UTC, so results depend neither on the machine's clock nor on its time
    // zone.
    QDateTime now = QDateTime(QDate(2026, 12, 13), QTime(9, 0), QTimeZone::utc());
    QStringList errorLines;
    ThreadGate gate;
    // Holds a read of the catalogue file while it is shut.
    ThreadGate fileGate;
};

} // namespace kestrune::testing
