#pragma once

// The agent's transfers over the switch simulator: the commands, the real upload driver with the
// agent's seam, the journal in a temporary folder, and a stand-in for the confirmation sheet that
// answers on a later turn of the event loop, the way a person would.
#include "agent/agent_commands.h"
#include "base/local_file_io.h"
#include "base/settings_store.h"
#include "dialogs/file_dialogs.h"
#include "transfer_commands/transfer_browser.h"
#include "transfer_commands/upload_commands.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/testing/engine_console.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace kestrune::testing::agent_transfers {

using Method = AgentBridgeMethod;
using Kind = AgentTransferKind;

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Request identifiers as the protocol wants them.
inline QString uuid(int number) {
    return QStringLiteral("%1-1111-4111-8111-111111111111").arg(number, 8, 10, QLatin1Char('0'));
}

inline QString code(const AgentIPCResponse& reply) {
    return reply.error ? reply.error->code : QStringLiteral("OK");
}

inline QString message(const AgentIPCResponse& reply) {
    return reply.error ? reply.error->message : QString();
}

// A browser at the SD card's root; the agent's uploads never ask it where to go.
class RootBrowser final : public TransferBrowser {
public:
    std::optional<BrowserLocation> location() const override { return BrowserLocation{1, {}}; }
    QList<MTPObject> listedObjects() const override { return {}; }
    QList<MTPObject> selectedObjects() const override { return {}; }
    void clearSelection() override {}
    quint64 requestID() const override { return 1; }
    QCoro::Task<void> reloadCurrentFolder() override { co_return; }
};

class AgentTransferTest : public ::testing::Test {
public:
    enum class Answer { transfer, cancel, none };

    void SetUp() override {
        root = QFileInfo(local.path()).canonicalFilePath();
        access = std::make_unique<AgentAccessStore>(SettingsStore::inMemory());
        access->set(true, QStringList{root}, QStringList{QStringLiteral("/")});
        operations = std::make_shared<AgentOperationStore>(journalPath());
        operations->acquireOwnership();
        executor = std::make_unique<ItemExecutor>(*console.engine, fileIO);
        uploads = std::make_unique<UploadCommands>(
            *console.engine, *executor, browser, fileDialogs,
            UploadCommands::Options{AgentCommands::uploadSeam([this] { return commands.get(); })});
    }
    void TearDown() override {
        commands.reset();
        uploads.reset();
        console.stop();
    }

    QString journalPath() const { return journal.filePath(QStringLiteral("agent-operations.json")); }
    QString source(const QString& relative) const { return root + u'/' + relative; }
    QString device(const QString& relative) const { return console.consolePath(relative); }

    void connect() {
        ASSERT_TRUE(console.connect());
        commands = std::make_unique<AgentCommands>(
            AgentCommands::Services{*console.model,
                                    *console.engine,
                                    *console.journal,
                                    *access,
                                    operations,
                                    nullptr,
                                    {},
                                    [this](UploadCommands::Arguments arguments) {
                                        ++uploadCalls;
                                        return uploads->upload(std::move(arguments));
                                    }},
            AgentCommands::Options{{}, [this] { ++fronts; }});
        QObject::connect(commands.get(), &AgentCommands::pendingAgentTransferChanged,
                         [this] { sheetChanged(); });
    }

    // The sheet's next answer, given on a later turn once it is shown.
    void answerSheet(Answer answer) { answers.append(answer); }
    void sheetChanged() {
        if (!commands->pendingAgentTransfer())
            return;
        ++sheetsShown;
        shownDetails = commands->agentApprovalDetails();
        const Answer answer = answers.isEmpty() ? Answer::none : answers.takeFirst();
        if (answer == Answer::none)
            return;
        QTimer::singleShot(0, commands.get(), [this, answer] {
            if (answer == Answer::transfer)
                commands->confirmPendingTransfer();
            else
                commands->cancelPendingTransfer();
        });
    }

    // As the agent service does: the record first, the stored reply after.
    AgentIPCResponse journalled(const AgentBridgeRequest& sent) {
        EXPECT_NE(operations->reserve(sent.id, sent.method, sent.canonicalEncoding()).outcome,
                  AgentOperationReservation::Outcome::unavailable);
        const AgentIPCResponse reply = QCoro::waitFor(commands->handleAgentCommand(sent));
        AgentOperationState state = reply.ok ? AgentOperationState::completed : AgentOperationState::failed;
        if (reply.result) {
            if (const auto named = fromRawValue<AgentOperationState>(reply.result->state))
                state = *named;
        } else if (reply.error && reply.error->code == QStringLiteral("CANCELLED")) {
            state = AgentOperationState::cancelled;
        }
        operations->update(sent.id, state, reply);
        return reply;
    }

    AgentBridgeRequest plan(int id, const QString& from, Kind kind, const QString& destination,
                            quint32 storageID = 1) const {
        AgentBridgeRequest sent;
        sent.id = uuid(id);
        sent.method = Method::transferPlan;
        sent.params.source = from;
        sent.params.kind = kind;
        sent.params.destination = destination;
        sent.params.storageID = storageID;
        return sent;
    }
    AgentBridgeRequest commit(int id, int planID) const {
        AgentBridgeRequest sent;
        sent.id = uuid(id);
        sent.method = Method::transferCommit;
        sent.params.planID = uuid(planID);
        sent.params.confirm = true;
        return sent;
    }
    AgentTransferRequest enqueue(int id, const QString& from, Kind kind, const QString& destination) const {
        AgentBridgeRequest sent;
        sent.id = uuid(id);
        sent.method = Method::transferEnqueue;
        sent.params.source = from;
        sent.params.kind = kind;
        sent.params.destination = destination;
        sent.params.confirm = true;
        return AgentRequestValidator::decodeTransferCommand(sent);
    }
    AgentIPCResponse legacy(const AgentTransferRequest& request) {
        return QCoro::waitFor(commands->acceptAgentTransfer(request));
    }
    void allowUnattended(bool transfers, bool replacements = false) {
        access->set(std::nullopt, std::nullopt, std::nullopt, std::nullopt, transfers, replacements);
    }
    bool uploadEnded() {
        return runEventsUntil(
            [&] { return !console.engine->isTransferring() && !console.model->hasOperationTask(); });
    }

    EngineConsole console;
    QTemporaryDir local;
    QTemporaryDir journal;
    QString root;
    LocalFileIO fileIO;
    RootBrowser browser;
    FileDialogs fileDialogs;
    std::unique_ptr<AgentAccessStore> access;
    std::shared_ptr<AgentOperationStore> operations;
    std::unique_ptr<ItemExecutor> executor;
    std::unique_ptr<UploadCommands> uploads;
    std::unique_ptr<AgentCommands> commands;
    QList<Answer> answers;
    int sheetsShown = 0;
    int fronts = 0;
    int uploadCalls = 0;
    AgentDetails shownDetails;
};

} // namespace kestrune::testing::agent_transfers
