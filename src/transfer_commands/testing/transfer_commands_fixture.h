#pragma once

#include "base/errors.h"
#include "base/local_file_io.h"
#include "connection/connection_test_support.h"
#include "dialogs/file_dialogs.h"
#include "mtp/mtp_protocol_error.h"
#include "transfer_commands/transfer_browser.h"
#include "transfer_commands/transfer_commands.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/testing/engine_console.h"

#include <QDir>
#include <gtest/gtest.h>
#include <memory>

namespace kestrune::testing {

// The browser at the SD card's root, with a listing and a selection the test sets.
class FakeBrowser final : public TransferBrowser, public BrowserPresentation {
public:
    std::optional<BrowserLocation> location() const override { return BrowserLocation{1, {}}; }
    LoadPhase loadPhase() const override { return LoadPhase::idle; }
    QList<MTPObject> listedObjects() const override { return listed; }
    QList<MTPObject> selectedObjects() const override { return selected; }
    void clearSelection() override { selected.clear(); }
    quint64 requestID() const override { return 1; }
    QCoro::Task<void> reloadCurrentFolder() override {
        ++reloads;
        if (failReload)
            throw MTPProtocolError::malformedData(QStringLiteral("listing failed"));
        // Another navigation replaced the reload.
        if (supersedeReload)
            throw CancellationError();
        co_return;
    }

    QList<MTPObject> listed;
    QList<MTPObject> selected;
    int reloads = 0;
    bool failReload = false;
    bool supersedeReload = false;
};

inline QUuid recoveryID() {
    return QUuid::fromString(QStringLiteral("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}"));
}

// The transfer commands on a simulated console, with the browser, the dialogs and the clock the
// tests drive.
class TransferCommandsTest : public ::testing::Test {
protected:
    using State = TransferQueueItem::State;
    using Verification = TransferQueueItem::Verification;

    void SetUp() override {
        EngineConsole::Options options = consoleOptions;
        options.engine.pause = clock.pause();
        console = std::make_unique<EngineConsole>(std::move(options));
        executor = std::make_unique<ItemExecutor>(*console->engine, fileIO);
        TransferCommands::Options chosen;
        chosen.temporaryRoot = console->dataPath(QStringLiteral("tmp"));
        chosen.makeUUID = [] { return recoveryID(); };
        chosen.clock = [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)); };
        commands = std::make_unique<TransferCommands>(*console->engine, *executor, browser, console->dialogs,
                                                      fileDialogs, chosen);
        console->model->setBrowser(&browser, &browserLifetime);
    }
    void TearDown() override {
        commands.reset();
        if (console)
            console->stop();
        executor.reset();
        console.reset();
        clock.advance(std::chrono::hours{1});
        settle();
    }
    void connect() { ASSERT_TRUE(console->connect()); }
    // The next alert is answered with `button` only after the connection was dropped and a new
    // one became ready, as when the console reconnects while the alert is shown.
    void answerAfterReconnecting(qsizetype button) {
        UserDialogs::Presenter presenter;
        presenter.alert = [this, button](const UserDialogs::Alert&) -> std::optional<qsizetype> {
            console->controller->disconnect(true);
            // A new attempt waits for the close of the dropped session.
            if (!runEventsUntil([this] { return !console->controller->isClosing(); }) || !console->connect())
                return std::nullopt;
            return button;
        };
        console->dialogs = UserDialogs(std::move(presenter));
    }
    bool runEnded() {
        return pumpUntil(
            [&] { return !console->engine->isTransferring() && !console->model->hasOperationTask(); });
    }
    QList<State> states() const { return console->queueStates(); }
    QList<Verification> verifications() const { return console->queueVerifications(); }
    // The edits run as one operation: its token is back when the task ended.
    bool operationEnded() {
        return pumpUntil([&] { return !console->model->operationToken().has_value(); });
    }
    // What the test put on the SD card's root, beside the console's own folders.
    QStringList consoleNames() const {
        return QDir(console->console.path())
            .entryList({QStringLiteral("*.txt"), QStringLiteral("Saves*")},
                       QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }

    // What a fixture built on this one chooses of the console (its link, its chunk size).
    EngineConsole::Options consoleOptions;
    ManualClock clock;
    LocalFileIO fileIO;
    FakeBrowser browser;
    QObject browserLifetime;
    FileDialogs fileDialogs;
    std::unique_ptr<EngineConsole> console;
    std::unique_ptr<ItemExecutor> executor;
    std::unique_ptr<TransferCommands> commands;
};

// An object listed once whose handle the device no longer knows.
inline MTPObject vanished(const MTPObject& listed) {
    MTPObject object = listed;
    object.id = 0x7FFF0000;
    return object;
}

} // namespace kestrune::testing
