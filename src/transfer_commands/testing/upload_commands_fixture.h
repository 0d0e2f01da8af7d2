#pragma once

// The upload commands over the switch simulator for their tests: a console, the engine and a fake
// browser showing one of its folders.
#include "base/errors.h"
#include "base/kestrune_log.h"
#include "base/local_file_fingerprint.h"
#include "base/local_file_io.h"
#include "connection/connection_test_support.h"
#include "dialogs/file_dialogs.h"
#include "mtp/mtp_protocol_error.h"
#include "testing/failing_mtp_transport.h"
#include "transfer_commands/transfer_browser.h"
#include "transfer_commands/upload_commands.h"
#include "transfer_commands/upload_execution.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/testing/engine_console.h"
#include "transfers/transfer_queue_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <gtest/gtest.h>

namespace kestrune::testing::upload_testing {

using State = TransferQueueItem::State;
using Verification = TransferQueueItem::Verification;
using Purpose = TransferQueueItem::Purpose;

inline constexpr quint32 sdCard = 1;
inline constexpr quint32 installStorage = 3;
inline constexpr quint32 root = 0xFFFFFFFF;

inline QByteArray pattern(qint64 size, int seed = 3) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 index = 0; index < size; ++index)
        bytes[index] = char(index * 7 + seed);
    return bytes;
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The browser showing a folder of the SD card; a navigation moves its request id on. Its reload
// can be superseded the way the real browser's is: another navigation wins and the reload throws
// CancellationError.
class FakeBrowser final : public TransferBrowser, public BrowserPresentation {
public:
    std::optional<BrowserLocation> location() const override { return shown; }
    LoadPhase loadPhase() const override { return LoadPhase::idle; }
    QList<MTPObject> listedObjects() const override { return {}; }
    QList<MTPObject> selectedObjects() const override { return {}; }
    void clearSelection() override {}
    quint64 requestID() const override { return request; }
    QCoro::Task<void> reloadCurrentFolder() override {
        ++reloads;
        ++request;
        if (supersedeReload) {
            navigate(BrowserLocation{sdCard, {{77, QStringLiteral("Elsewhere")}}});
            throw CancellationError{};
        }
        co_return;
    }
    void navigate(BrowserLocation location) {
        shown = std::move(location);
        ++request;
    }

    std::optional<BrowserLocation> shown = BrowserLocation{sdCard, {}};
    quint64 request = 1;
    int reloads = 0;
    bool supersedeReload = false;
};

// Everything started has gone on as far as it can, however long a busy machine takes: work on the
// event loop's next turns and on the device workers.
inline void settleEvents() {
    settle();
}

class UploadCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        useEnglishInterface();
        EngineConsole::Options options;
        options.engine.pause = clock.pause();
        if (noticesOnTheClock)
            options.model.pause = clock.pause();
        options.beforeStores = beforeStores;
        options.engine.restoreJournalRequests = [this](SessionLease lease) -> QCoro::Task<void> {
            // Before the run's ending.
            EXPECT_TRUE(console->engine->isTransferring());
            restoredAfterStaleHandle.append(lease);
            co_return;
        };
        console = std::make_unique<EngineConsole>(std::move(options));
        executor = std::make_unique<ItemExecutor>(*console->engine, fileIO);
        uploads = std::make_unique<UploadCommands>(*console->engine, *executor, browser, fileDialogs);
        console->model->setBrowser(&browser, &browserLifetime);
        QObject::connect(console->controller.get(), &DeviceSessionController::snapshotDidChange,
                         [this](const DeviceSessionSnapshot&) { ++snapshotChanges; });
        QObject::connect(console->controller.get(), &DeviceSessionController::invalidated,
                         [this](ConnectionToken, bool reconnect) { disconnects.append(reconnect); });
        QObject::connect(console->engine.get(), &TransferEngine::browserReloadRequested,
                         [this] { ++recoveryReloads; });
        QObject::connect(console->queue.get(), &TransferQueueStore::itemsChanged, [this] { queueChanged(); });
    }
    void TearDown() override {
        // A worker held at a transport call would keep the console from stopping.
        if (link)
            link->release();
        uploads.reset();
        if (console)
            console->stop();
        executor.reset();
        console.reset();
        clock.advance(std::chrono::hours{1});
    }
    void connect() { ASSERT_TRUE(console->connect()); }
    bool runEnded() {
        return pumpUntil(
            [&] { return !console->engine->isTransferring() && !console->model->hasOperationTask(); });
    }
    QString local(const QString& name) const { return console->dataPath(QStringLiteral("src/") + name); }
    QString device(const QString& relative) const { return console->consolePath(relative); }
    QList<State> states() const { return console->queueStates(); }
    QList<Verification> verifications() const { return console->queueVerifications(); }
    std::optional<MTPStorage> storage(quint32 id) const {
        for (const MTPStorage& listed : console->controller->snapshot().storages)
            if (listed.id == id)
                return listed;
        return std::nullopt;
    }
    UploadCommands::Arguments sources(QStringList paths) const {
        UploadCommands::Arguments arguments;
        arguments.localPaths = std::move(paths);
        return arguments;
    }
    // Nothing was queued, no token is held, nothing was said.
    void expectUntouched() const {
        EXPECT_TRUE(console->engine->transferQueue().isEmpty());
        EXPECT_FALSE(console->model->operationToken().has_value());
        EXPECT_FALSE(console->model->noticeMessage().has_value());
    }

    // Every transport of the console from now on passes through `link`, which can fail or hold.
    void useFailingTransport() {
        console->wrapTransport =
            [this](std::shared_ptr<MTPTransport> inner) -> std::shared_ptr<MTPTransport> {
            link = std::make_shared<FailingMTPTransport>(std::move(inner));
            return link;
        };
    }
    // Runs `act` once, the first time item `index` is in `state`. An item is marked transferring
    // before its device work is sent off, so an act then comes before the item's first call.
    void onceItemIs(qsizetype index, State state, std::function<void()> act) {
        triggers.append({index, state, std::move(act)});
    }
    void queueChanged() {
        const QList<TransferQueueItem>& queue = console->engine->transferQueue();
        for (const TransferQueueItem& item : queue)
            if (item.state == State::transferring)
                started.insert(item.name);
        for (qsizetype at = 0; at < triggers.size(); ++at) {
            const Trigger& trigger = triggers.at(at);
            if (trigger.index < queue.size() && queue.at(trigger.index).state == trigger.state) {
                const std::function<void()> act = trigger.act;
                triggers.removeAt(at);
                act();
                return;
            }
        }
    }
    // The uploads' failure lines written to the diagnostic log so far.
    static qsizetype uploadFailureLines() {
        return KestruneLog::diagnosticReport().count(QStringLiteral(" upload.file file="));
    }

    struct Trigger {
        qsizetype index;
        State state;
        std::function<void()> act;
    };

    ManualClock clock;
    // Set before SetUp: the model's notices wait on `clock` too, rather than on a timer.
    bool noticesOnTheClock = false;
    // Set before SetUp: called with the data folder before the stores read it.
    std::function<void(const QString& dataFolder)> beforeStores;
    LocalFileIO fileIO;
    FakeBrowser browser;
    QObject browserLifetime;
    FileDialogs fileDialogs;
    std::unique_ptr<EngineConsole> console;
    std::unique_ptr<ItemExecutor> executor;
    std::unique_ptr<UploadCommands> uploads;
    int snapshotChanges = 0;
    std::shared_ptr<FailingMTPTransport> link;
    QList<Trigger> triggers;
    // Names of the items that were ever sent.
    QSet<QString> started;
    // The reconnect flag of every connection the controller dropped.
    QList<bool> disconnects;
    QList<SessionLease> restoredAfterStaleHandle;
    int recoveryReloads = 0;
};

} // namespace kestrune::testing::upload_testing
