#include "agent/testing/agent_transfer_fixture.h"
#include "testing/stalling_link.h"

#include <utime.h>

namespace kestrune::testing::agent_transfers {
namespace {

// Moves a file's modification time on without changing its content.
void touch(const QString& path) {
    struct utimbuf times {
        1000000000, 1000000000
    };
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

TEST_F(AgentTransferTest, CommitRefusalStages) {
    writeFile(source(QStringLiteral("Mods/a.bin")), QByteArray(20, 'a'));
    QDir().mkpath(device(QStringLiteral("games")));
    connect();
    allowUnattended(true);

    struct Case {
        const char* name;
        std::function<void()> between;
        const char* code;
        const char* message;
        bool bound;
    };
    std::optional<AppModel::OperationToken> held;
    const QList<Case> cases{
        {"a file inside the folder touched", [&] { touch(source(QStringLiteral("Mods/a.bin"))); },
         "SOURCE_CHANGED", "The approved transfer source or access scope changed. Create a new plan.", false},
        {"access narrowed", [&] { access->set(std::nullopt, QStringList{root + QStringLiteral("/Other")}); },
         "SOURCE_CHANGED", "The approved transfer source or access scope changed. Create a new plan.", false},
        {"reconnected",
         [&] {
             console.controller->disconnect(false);
             QCoro::waitFor(console.controller->settled());
             ASSERT_TRUE(console.connect());
         },
         "BAD_REQUEST", "The transfer plan is missing, stale, or not confirmed.", false},
        {"folder made again with a new handle",
         [&] {
             // The old folder stays (under another name), so the new one cannot reuse its identity.
             ASSERT_TRUE(QDir().rename(device(QStringLiteral("games")), device(QStringLiteral("games-old"))));
             ASSERT_TRUE(QDir().mkpath(device(QStringLiteral("games"))));
         },
         "SOURCE_CHANGED", "The approved destination changed. Create a new plan.", true},
        {"admission refused", [&] { held = console.model->beginOperation(AppModel::OperationKind::read); },
         "BUSY", "Kestrune is busy.", true},
    };
    int id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        access->set(std::nullopt, QStringList{root});
        const int planID = id++;
        const AgentIPCResponse planned = journalled(
            plan(planID, source(QStringLiteral("Mods")), Kind::folder, QStringLiteral("/games/Mods")));
        ASSERT_TRUE(planned.ok) << qPrintable(message(planned));
        c.between();
        const AgentIPCResponse reply = journalled(commit(id++, planID));
        EXPECT_EQ(code(reply), QString::fromUtf8(c.code));
        EXPECT_EQ(message(reply), QString::fromUtf8(c.message));
        EXPECT_EQ(operations->recordForPlanID(uuid(planID)).has_value(), c.bound);
        // A failed commit blocks nothing that follows.
        EXPECT_FALSE(commands->agentCommandOperationID);
        EXPECT_FALSE(commands->agentTransferResolutionActive);
        EXPECT_EQ(uploadCalls, 0);
        if (held)
            console.model->finishOperation(*held, std::nullopt);
        held.reset();
        EXPECT_FALSE(console.model->operationToken());
    }
}

TEST_F(AgentTransferTest, ACommittedPlanUploadsOnceAndItsRecordReachesCompletedOnDisk) {
    writeFile(source(QStringLiteral("a.nsp")), QByteArray(5000, 'n'));
    QDir().mkpath(device(QStringLiteral("games")));
    connect();
    allowUnattended(true);
    ASSERT_TRUE(
        journalled(plan(1, source(QStringLiteral("a.nsp")), Kind::file, QStringLiteral("/games/a.nsp"))).ok);

    const AgentIPCResponse first = journalled(commit(2, 1));
    ASSERT_TRUE(first.ok) << qPrintable(message(first));
    EXPECT_EQ(first.result->state, QStringLiteral("queued"));
    EXPECT_EQ(first.result->operationId, uuid(2));
    EXPECT_EQ(first.result->planId, uuid(1));
    EXPECT_EQ(sheetsShown, 0); // unattended
    EXPECT_FALSE(commands->agentPreparedPlans.contains(uuid(1)));
    ASSERT_TRUE(uploadEnded());
    EXPECT_EQ(readFile(device(QStringLiteral("games/a.nsp"))), QByteArray(5000, 'n'));
    for (const TransferQueueRequest& request : console.engine->transferRequests())
        EXPECT_EQ(request.binding().agentOperationID, std::optional(uuid(2)));
    EXPECT_FALSE(commands->agentCommandOperationID);

    // Read back from the file, as the next start would.
    AgentOperationStore reread(journalPath());
    const std::optional<AgentOperationRecord> record = reread.record(uuid(2));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, AgentOperationState::completed);
    EXPECT_EQ(record->planID, std::optional(uuid(1)));
    ASSERT_TRUE(record->response && record->response->result);
    EXPECT_EQ(record->response->result->state, QStringLiteral("completed"));
    EXPECT_EQ(record->response->result->planId, std::optional(uuid(1)));

    // A second commit of the plan is told what the first one's record says.
    const AgentIPCResponse second = journalled(commit(3, 1));
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.id, uuid(3));
    EXPECT_EQ(second.result->state, QStringLiteral("completed"));
    EXPECT_EQ(uploadCalls, 1);
}

TEST_F(AgentTransferTest, ADeclinedApprovalIsReplayedWithoutAskingAgain) {
    writeFile(source(QStringLiteral("a.nsp")), "a");
    QDir().mkpath(device(QStringLiteral("games")));
    connect();
    ASSERT_TRUE(
        journalled(plan(1, source(QStringLiteral("a.nsp")), Kind::file, QStringLiteral("/games/a.nsp"))).ok);
    answerSheet(Answer::cancel);
    const AgentIPCResponse declined = journalled(commit(2, 1));
    EXPECT_EQ(code(declined), QStringLiteral("CANCELLED"));
    EXPECT_EQ(message(declined), QStringLiteral("Transfer plan was not approved in Kestrune."));
    EXPECT_EQ(sheetsShown, 1);
    EXPECT_EQ(fronts, 1);
    EXPECT_EQ(shownDetails.value(QStringLiteral("files")), QStringLiteral("1"));
    EXPECT_EQ(shownDetails.value(QStringLiteral("bytes")), QStringLiteral("1"));
    EXPECT_FALSE(commands->pendingAgentTransfer());
    EXPECT_FALSE(commands->agentApprovalPlanID());
    EXPECT_FALSE(commands->agentCommandOperationID);

    const AgentIPCResponse again = journalled(commit(3, 1));
    EXPECT_EQ(code(again), QStringLiteral("CANCELLED"));
    EXPECT_EQ(again.id, uuid(3));
    EXPECT_EQ(sheetsShown, 1);
    EXPECT_EQ(uploadCalls, 0);
}

TEST_F(AgentTransferTest, ApprovalIsDecidedAtCommitFromTheCurrentSettings) {
    writeFile(source(QStringLiteral("a.nsp")), "a");
    writeFile(source(QStringLiteral("b.nsp")), "b");
    QDir().mkpath(device(QStringLiteral("games")));
    connect();

    // Planned asking the user; switched to unattended before the commit: not asked.
    AgentIPCResponse planned =
        journalled(plan(1, source(QStringLiteral("a.nsp")), Kind::file, QStringLiteral("/games/a.nsp")));
    EXPECT_TRUE(planned.result->plan->requiresConfirmation);
    allowUnattended(true);
    ASSERT_TRUE(journalled(commit(2, 1)).ok);
    EXPECT_EQ(sheetsShown, 0);
    ASSERT_TRUE(uploadEnded());

    // Planned unattended; switched off before the commit: asked.
    planned =
        journalled(plan(3, source(QStringLiteral("b.nsp")), Kind::file, QStringLiteral("/games/b.nsp")));
    EXPECT_FALSE(planned.result->plan->requiresConfirmation);
    allowUnattended(false);
    answerSheet(Answer::cancel);
    EXPECT_EQ(code(journalled(commit(4, 3))), QStringLiteral("CANCELLED"));
    EXPECT_EQ(sheetsShown, 1);
}

TEST_F(AgentTransferTest, ASensitiveStorageAlwaysAsks) {
    writeFile(source(QStringLiteral("a.nsp")), "a");
    QDir().mkpath(device(QStringLiteral("games")));
    connect();
    allowUnattended(true, true);
    // The SD card, named as a system storage is.
    QList<MTPStorage> storages = console.controller->snapshot().storages;
    storages[0].description = QStringLiteral("NAND User");
    console.controller->updateStorages(storages, console.lease());

    const AgentIPCResponse planned =
        journalled(plan(1, source(QStringLiteral("a.nsp")), Kind::file, QStringLiteral("/games/a.nsp")));
    ASSERT_TRUE(planned.ok) << qPrintable(message(planned));
    EXPECT_TRUE(planned.result->plan->requiresConfirmation);
    answerSheet(Answer::cancel);
    EXPECT_EQ(code(journalled(commit(2, 1))), QStringLiteral("CANCELLED"));
    EXPECT_EQ(sheetsShown, 1);
    EXPECT_EQ(shownDetails.value(QStringLiteral("storage")), QStringLiteral("NAND User"));
}

TEST_F(AgentTransferTest, AnApprovalThatCannotBeShownLeavesThePlanFree) {
    writeFile(source(QStringLiteral("a.nsp")), "a");
    QDir().mkpath(device(QStringLiteral("games")));
    connect();
    ASSERT_TRUE(
        journalled(plan(1, source(QStringLiteral("a.nsp")), Kind::file, QStringLiteral("/games/a.nsp"))).ok);

    // A one-step request waits for the user.
    auto waiting = commands->acceptAgentTransfer(
        enqueue(9, source(QStringLiteral("a.nsp")), Kind::file, QStringLiteral("/games/a.nsp")));
    ASSERT_TRUE(commands->pendingAgentTransfer());
    const AgentIPCResponse busy = journalled(commit(2, 1));
    EXPECT_EQ(code(busy), QStringLiteral("BUSY"));
    EXPECT_EQ(message(busy), QStringLiteral("Kestrune is busy."));
    EXPECT_FALSE(operations->recordForPlanID(uuid(1)));
    commands->cancelAgentTransfer();
    EXPECT_EQ(message(QCoro::waitFor(std::move(waiting))), QStringLiteral("Transfer cancelled in Kestrune."));

    // Once the sheet is free the plan can still be approved and committed.
    answerSheet(Answer::transfer);
    const AgentIPCResponse committed = journalled(commit(3, 1));
    ASSERT_TRUE(committed.ok) << qPrintable(message(committed));
    ASSERT_TRUE(uploadEnded());
    EXPECT_EQ(readFile(device(QStringLiteral("games/a.nsp"))), QByteArray("a"));
}

TEST_F(AgentTransferTest, ACommitBetweenBindingAndApprovalKeepsTheSheetFromOneStepRequests) {
    writeFile(source(QStringLiteral("a.nsp")), "a");
    QDir().mkpath(device(QStringLiteral("games")));
    connect();
    ASSERT_TRUE(
        journalled(plan(1, source(QStringLiteral("a.nsp")), Kind::file, QStringLiteral("/games/a.nsp"))).ok);
    ASSERT_EQ(operations->reserve(uuid(2), Method::transferCommit, "{}").outcome,
              AgentOperationReservation::Outcome::newRequest);
    // The commit runs until its second source check, which waits on a worker.
    auto committing = commands->handleAgentCommand(commit(2, 1));
    ASSERT_TRUE(runEventsUntil([&] { return operations->recordForPlanID(uuid(1)).has_value(); }));
    const AgentIPCResponse refused = QCoro::waitFor(commands->acceptAgentTransfer(
        enqueue(9, source(QStringLiteral("a.nsp")), Kind::file, QStringLiteral("/games/a.nsp"))));
    EXPECT_EQ(message(refused), QStringLiteral("Another Kestrune transfer is already active."));

    ASSERT_TRUE(runEventsUntil([&] { return commands->agentApprovalPlanID().has_value(); }));
    commands->cancelPendingTransfer();
    EXPECT_EQ(message(QCoro::waitFor(std::move(committing))),
              QStringLiteral("Transfer plan was not approved in Kestrune."));
}

TEST_F(AgentTransferTest, OperationCancelAndUnplugEndAWaitingApproval) {
    writeFile(source(QStringLiteral("a.nsp")), "a");
    QDir().mkpath(device(QStringLiteral("games")));
    connect();
    ASSERT_TRUE(
        journalled(plan(1, source(QStringLiteral("a.nsp")), Kind::file, QStringLiteral("/games/a.nsp"))).ok);
    ASSERT_TRUE(
        journalled(plan(2, source(QStringLiteral("a.nsp")), Kind::file, QStringLiteral("/games/a.nsp"))).ok);
    operations->reserve(uuid(3), Method::transferCommit, "{}");
    auto first = commands->handleAgentCommand(commit(3, 1));
    ASSERT_TRUE(runEventsUntil([&] { return commands->agentApprovalPlanID().has_value(); }));

    // Another identifier leaves it alone; the commit's own ends it.
    AgentBridgeRequest cancel;
    cancel.id = uuid(4);
    cancel.method = Method::operationCancel;
    cancel.params.operationID = uuid(8);
    EXPECT_EQ(code(QCoro::waitFor(commands->handleAgentCommand(cancel))), QStringLiteral("BAD_REQUEST"));
    EXPECT_TRUE(commands->pendingAgentTransfer());
    cancel.params.operationID = uuid(3);
    EXPECT_TRUE(QCoro::waitFor(commands->handleAgentCommand(cancel)).ok);
    EXPECT_FALSE(commands->pendingAgentTransfer());
    // The agent withdrew it; the user refused nothing.
    const AgentIPCResponse withdrawn = QCoro::waitFor(std::move(first));
    EXPECT_EQ(code(withdrawn), QStringLiteral("CANCELLED"));
    EXPECT_EQ(message(withdrawn), QStringLiteral("Agent operation cancelled."));
    EXPECT_FALSE(commands->agentCommandOperationID);
    EXPECT_EQ(operations->record(uuid(3))->state, AgentOperationState::cancelled);

    // An unplug closes the sheet, declines, and forgets every plan.
    operations->reserve(uuid(5), Method::transferCommit, "{}");
    auto second = commands->handleAgentCommand(commit(5, 2));
    ASSERT_TRUE(runEventsUntil([&] { return commands->agentApprovalPlanID().has_value(); }));
    console.controller->disconnect(false);
    EXPECT_EQ(message(QCoro::waitFor(std::move(second))),
              QStringLiteral("Transfer plan was not approved in Kestrune."));
    EXPECT_FALSE(commands->pendingAgentTransfer());
    EXPECT_TRUE(commands->agentPreparedPlans.isEmpty());
}

TEST_F(AgentTransferTest, QuittingAnswersAWaitingApprovalAsClosed) {
    writeFile(source(QStringLiteral("a.nsp")), "a");
    QDir().mkpath(device(QStringLiteral("games")));
    connect();
    ASSERT_TRUE(
        journalled(plan(1, source(QStringLiteral("a.nsp")), Kind::file, QStringLiteral("/games/a.nsp"))).ok);
    operations->reserve(uuid(2), Method::transferCommit, "{}");
    auto committing = commands->handleAgentCommand(commit(2, 1));
    ASSERT_TRUE(runEventsUntil([&] { return commands->agentApprovalPlanID().has_value(); }));
    commands->stopRuntime();
    const AgentIPCResponse closed = QCoro::waitFor(std::move(committing));
    EXPECT_EQ(code(closed), QStringLiteral("CANCELLED"));
    EXPECT_EQ(message(closed), QStringLiteral("Kestrune closed before the agent transfer completed."));
}

// Commits an upload that sticks on the link, ends it with `end`, and checks the commit's record.
void endStuckAgentUpload(AgentTransferTest& test, const std::function<void(const QString&)>& end,
                         AgentOperationState expected) {
    SCOPED_TRACE(qPrintable(rawValue(expected)));
    auto link = std::make_shared<HeldLink>(/*held=*/true);
    test.console.options.pacer = link;
    writeFile(test.source(QStringLiteral("big.bin")), QByteArray(1 << 20, 'b'));
    QDir().mkpath(test.device(QStringLiteral("games")));
    test.connect();
    test.allowUnattended(true);
    const AgentIPCResponse planned = test.journalled(
        test.plan(1, test.source(QStringLiteral("big.bin")), Kind::file, QStringLiteral("/games/big.bin")));
    ASSERT_TRUE(planned.ok) << qPrintable(message(planned));
    ASSERT_TRUE(test.journalled(test.commit(2, 1)).ok);
    ASSERT_TRUE(runEventsUntil([&] { return link->stuck(); }));
    end(uuid(2));
    link->letGo();
    ASSERT_TRUE(test.uploadEnded());
    const std::optional<AgentOperationRecord> record = test.operations->record(uuid(2));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, expected);
    EXPECT_EQ(record->response->result->planId, std::optional(uuid(1)));
    EXPECT_FALSE(test.commands->agentCommandOperationID);
}

TEST_F(AgentTransferTest, AnAgentUploadCancelledByTheAgentEndsCancelled) {
    endStuckAgentUpload(
        *this,
        [&](const QString& operationID) {
            AgentBridgeRequest cancel;
            cancel.id = uuid(99);
            cancel.method = Method::operationCancel;
            cancel.params.operationID = operationID;
            const AgentIPCResponse reply = QCoro::waitFor(commands->handleAgentCommand(cancel));
            EXPECT_EQ(reply.result->details->value(QStringLiteral("targetState")),
                      QStringLiteral("cancelling"));
        },
        AgentOperationState::cancelled);
}

TEST_F(AgentTransferTest, AnAgentUploadCutByAnUnplugEndsInterrupted) {
    endStuckAgentUpload(
        *this, [&](const QString&) { console.controller->disconnect(false); },
        AgentOperationState::interrupted);
}

TEST_F(AgentTransferTest, AnApprovalTheUploadCannotMatchToAHeldPlanQueuesNothing) {
    writeFile(source(QStringLiteral("a.nsp")), "a");
    connect();
    UploadCommands::Arguments arguments;
    arguments.localPaths = QStringList{source(QStringLiteral("a.nsp"))};
    arguments.destinationStorage = console.controller->snapshot().storages.value(0);
    arguments.parentID = 0xFFFFFFFF;
    arguments.preparedReplacementSnapshots =
        QList<std::optional<UploadReplacementSnapshot>>{UploadReplacementSnapshot{}};
    arguments.agentApproval = UploadApproval{UploadApproval::Kind::unattended, uuid(1)};
    commands->agentCommandOperationID = uuid(2);
    EXPECT_FALSE(uploads->upload(arguments));
    EXPECT_TRUE(console.engine->transferQueue().isEmpty());
    EXPECT_FALSE(console.model->operationToken());
}

TEST_F(AgentTransferTest, LayeredFSLandsWhereLayeredFSLooks) {
    const QString file = QStringLiteral("atmosphere/contents/0100000000010000/romfs/text.bin");
    writeFile(source(QStringLiteral("Pkg/") + file), QByteArray(64, 't'));
    writeFile(source(QStringLiteral("Pkg/kestrune-package.json")), "{}");
    connect();
    allowUnattended(true);
    ASSERT_TRUE(journalled(plan(1, source(QStringLiteral("Pkg")), Kind::layeredfs, QStringLiteral("/"))).ok);
    const AgentIPCResponse reply = journalled(commit(2, 1));
    ASSERT_TRUE(reply.ok) << qPrintable(message(reply));
    ASSERT_TRUE(uploadEnded());
    EXPECT_EQ(readFile(device(file)), QByteArray(64, 't'));
    EXPECT_FALSE(QFileInfo::exists(device(QStringLiteral("Pkg"))));
    EXPECT_FALSE(QFileInfo::exists(device(QStringLiteral("kestrune-package.json"))));
    EXPECT_EQ(operations->record(uuid(2))->state, AgentOperationState::completed);
}

} // namespace
} // namespace kestrune::testing::agent_transfers
