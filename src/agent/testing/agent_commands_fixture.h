#pragma once

// The agent's commands over the switch simulator, with their access rules, operation journal and
// favourites, for the tests of each group of methods.
#include "agent/agent_commands.h"
#include "base/settings_store.h"
#include "transfer_engine/testing/engine_console.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace kestrune::testing::agent_commands {

using Method = AgentBridgeMethod;

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

inline AgentBridgeRequest request(Method method, AgentBridgeParameters params = {}) {
    AgentBridgeRequest result;
    result.v = 1;
    result.id = QStringLiteral("req-1");
    result.method = method;
    result.params = std::move(params);
    return result;
}

class AgentCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        access = std::make_unique<AgentAccessStore>(SettingsStore::inMemory());
        access->set(true, QStringList{}, QStringList{QStringLiteral("/")});
        operations =
            std::make_shared<AgentOperationStore>(journal.filePath(QStringLiteral("agent-operations.json")));
        operations->acquireOwnership();
    }

    // Builds the commands; call after the console's files are in place and it is connected.
    void makeCommands() {
        commands = std::make_unique<AgentCommands>(AgentCommands::Services{*console.model,
                                                                           *console.engine,
                                                                           *console.journal,
                                                                           *access,
                                                                           operations,
                                                                           nullptr,
                                                                           [this] { return favorites; },
                                                                           {}},
                                                   AgentCommands::Options{[this] { return now; }, {}});
    }
    void connect() {
        ASSERT_TRUE(console.connect());
        makeCommands();
    }

    AgentIPCResponse run(const AgentBridgeRequest& sent) {
        return QCoro::waitFor(commands->handleAgentCommand(sent));
    }
    QString connection() const { return QString::number(console.lease().token.rawValue); }
    quint32 sdCard() const { return console.controller->snapshot().storages.value(0).id; }

    EngineConsole console;
    QTemporaryDir journal;
    std::unique_ptr<AgentAccessStore> access;
    std::shared_ptr<AgentOperationStore> operations;
    QList<FavoriteLocation> favorites;
    std::chrono::steady_clock::time_point now{};
    std::unique_ptr<AgentCommands> commands;
};

inline QString code(const AgentIPCResponse& reply) {
    return reply.error ? reply.error->code : QStringLiteral("OK");
}

} // namespace kestrune::testing::agent_commands
