#include "agent/agent_commands.h"
#include "agent/kestrune_agent_service.h"
#include "agent/testing/agent_commands_fixture.h"
#include "base/settings_store.h"
#include "connection/device_identity.h"
#include "mtp/mtp_codes.h"
#include "mtp/mtp_object.h"
#include "testing/stalling_link.h"
#include "transfer_engine/testing/engine_console.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <qcoro/qcorotask.h>

namespace kestrune {
namespace {

using testing::EngineConsole;
using namespace testing::agent_commands;

TEST_F(AgentCommandsTest, DispatcherRefusalsAndPagingLimits) {
    connect();
    struct Case {
        const char* name;
        Method method;
        AgentBridgeParameters params;
        QStringList destinationRoots;
        const char* code;
        const char* message;
    };
    const QStringList games{QStringLiteral("/games")};
    auto limit = [](quint32 value) {
        AgentBridgeParameters params;
        params.limit = value;
        return params;
    };
    auto offset = [](quint32 value) {
        AgentBridgeParameters params;
        params.offset = value;
        return params;
    };
    AgentBridgeParameters pathOutsideDestinationInside;
    pathOutsideDestinationInside.path = QStringLiteral("/other");
    pathOutsideDestinationInside.destination = QStringLiteral("/games");
    AgentBridgeParameters pathInsideDestinationOutside;
    pathInsideDestinationOutside.path = QStringLiteral("/games");
    pathInsideDestinationOutside.destination = QStringLiteral("/other");
    AgentBridgeParameters wrongDevice;
    wrongDevice.deviceID = QStringLiteral("0000:0000:DBI");
    AgentBridgeParameters staleConnection;
    staleConnection.connectionID = QStringLiteral("0");
    AgentBridgeParameters currentConnection;
    currentConnection.connectionID = connection();
    currentConnection.deviceID = deviceIdentity(console.controller->snapshot());
    AgentBridgeParameters planCancel;
    planCancel.operationID = QStringLiteral("plan-request");

    const QList<Case> cases{
        {"path is what the rules check", Method::favoritesList, pathOutsideDestinationInside, games,
         "UNAUTHORIZED", "This request is not permitted by Agent Access."},
        {"destination is not checked beside path", Method::favoritesList, pathInsideDestinationOutside, games,
         "OK", ""},
        {"no destination roots",
         Method::favoritesList,
         pathInsideDestinationOutside,
         {},
         "UNAUTHORIZED",
         "This request is not permitted by Agent Access."},
        {"other device", Method::deviceStatus, wrongDevice, games, "BAD_REQUEST",
         "deviceID does not match the connected device."},
        {"stale connection", Method::operationCancel, staleConnection, games, "NO_DEVICE",
         "connectionID no longer matches the active device connection."},
        {"current claims", Method::deviceStatus, currentConnection, games, "OK", ""},
        {"limit 0, operations", Method::operationsList, limit(0), games, "BAD_REQUEST",
         "Use a limit from 1 to 200 and an offset up to 100000."},
        {"limit 201, favourites", Method::favoritesList, limit(201), games, "BAD_REQUEST",
         "Use a limit from 1 to 200 and an offset up to 100000."},
        {"offset 100001, operations", Method::operationsList, offset(100001), games, "BAD_REQUEST",
         "Use a limit from 1 to 200 and an offset up to 100000."},
        {"limit 200 and offset 100000", Method::favoritesList,
         [] {
             AgentBridgeParameters params;
             params.limit = 200;
             params.offset = 100000;
             return params;
         }(),
         games, "OK", ""},
        {"legacy enqueue",
         Method::transferEnqueue,
         {},
         games,
         "BAD_REQUEST",
         "This method is handled by the Agent Bridge transport."},
        {"cancel without id",
         Method::operationCancel,
         {},
         games,
         "BAD_REQUEST",
         "operation.cancel requires operationID."},
        {"cancel of a plan request", Method::operationCancel, planCancel, games, "BAD_REQUEST",
         "Operation is not cancellable by this client."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        access->set(true, QStringList{}, c.destinationRoots);
        const AgentIPCResponse reply = run(request(c.method, c.params));
        EXPECT_EQ(reply.id, QStringLiteral("req-1"));
        EXPECT_EQ(code(reply), QString::fromUtf8(c.code));
        if (reply.error) {
            EXPECT_FALSE(reply.ok);
            EXPECT_FALSE(reply.result);
            EXPECT_EQ(reply.error->message, QString::fromUtf8(c.message));
            EXPECT_TRUE(reply.error->nextAction && !reply.error->nextAction->isEmpty());
        }
    }
}

TEST_F(AgentCommandsTest, DeviceStatusWithoutDeviceAcceptsConnectionZero) {
    makeCommands();
    AgentBridgeParameters params;
    params.connectionID = QStringLiteral("0");
    const AgentIPCResponse reply = run(request(Method::deviceStatus, params));
    ASSERT_TRUE(reply.ok);
    const AgentDetails details = *reply.result->details;
    EXPECT_EQ(details.value(QStringLiteral("connected")), QStringLiteral("false"));
    EXPECT_EQ(details.value(QStringLiteral("connection")), QStringLiteral("0"));
    EXPECT_EQ(details.value(QStringLiteral("storages")), QStringLiteral("0"));
    EXPECT_EQ(details.value(QStringLiteral("device")), deviceIdentity(DeviceSessionSnapshot{}));
    EXPECT_EQ(reply.result->storages, QList<AgentStorage>{});
    EXPECT_EQ(reply.result->access->destinationRoots, QStringList{QStringLiteral("/")});
    EXPECT_FALSE(reply.result->files);

    // Folder methods need a device first.
    AgentBridgeParameters list;
    list.storageID = 1;
    list.path = QStringLiteral("/");
    const AgentIPCResponse refused = run(request(Method::filesList, list));
    EXPECT_EQ(code(refused), QStringLiteral("NO_DEVICE"));
}

TEST_F(AgentCommandsTest, DeviceStatusDescribesTheConnection) {
    connect();
    const AgentIPCResponse reply = run(request(Method::deviceStatus));
    ASSERT_TRUE(reply.ok);
    const AgentDetails details = *reply.result->details;
    EXPECT_EQ(details.value(QStringLiteral("connected")), QStringLiteral("true"));
    EXPECT_EQ(details.value(QStringLiteral("connection")), connection());
    EXPECT_EQ(details.value(QStringLiteral("device")), deviceIdentity(console.controller->snapshot()));
    const QList<MTPStorage> storages = console.controller->snapshot().storages;
    ASSERT_EQ(reply.result->storages->size(), storages.size());
    EXPECT_EQ(details.value(QStringLiteral("storages")), QString::number(storages.size()));
    EXPECT_EQ(reply.result->storages->at(0).id, storages.at(0).id);
    EXPECT_EQ(reply.result->storages->at(0).name, storages.at(0).displayName());
    EXPECT_EQ(reply.result->storages->at(0).capacity, QString::number(storages.at(0).capacity));
}

TEST_F(AgentCommandsTest, LocationTable) {
    connect();
    const quint32 storage = sdCard();
    const QString storageName = console.controller->snapshot().storages.value(0).displayName();
    const QString profile = console.controller->snapshot().profile.rawValue();
    const FavoriteLocation good{QUuid::createUuid(), profile, storageName, {QStringLiteral("games")}};
    const FavoriteLocation traversal{QUuid::createUuid(), profile, storageName, {QStringLiteral("..")}};
    const FavoriteLocation otherProfile{QUuid::createUuid(), QStringLiteral("Android"), storageName, {}};
    favorites = {good, traversal, otherProfile};

    struct Case {
        const char* name;
        AgentBridgeParameters params;
        QStringList roots;
        const char* code;
        QString destination;
    };
    auto byPath = [&](std::optional<QString> path, std::optional<QString> destination = std::nullopt,
                      std::optional<QStringList> parentPath = std::nullopt) {
        AgentBridgeParameters params;
        params.storageID = storage;
        params.path = path;
        params.destination = destination;
        params.parentPath = parentPath;
        return params;
    };
    auto byFavorite = [](const QString& id) {
        AgentBridgeParameters params;
        params.favoriteID = id;
        return params;
    };
    const QStringList all{QStringLiteral("/")};
    const QString a = QStringLiteral("/a");
    const QList<Case> cases{
        {"root", byPath(QStringLiteral("/")), all, "OK", QStringLiteral("/")},
        {"trailing slash", byPath(QStringLiteral("/a/")), all, "BAD_REQUEST", {}},
        {"doubled slash", byPath(QStringLiteral("/a//b")), all, "BAD_REQUEST", {}},
        {"no leading slash", byPath(QStringLiteral("a")), all, "BAD_REQUEST", {}},
        {"agreeing legacy fields", byPath(a, a, QStringList{QStringLiteral("a")}), all, "OK", a},
        {"disagreeing destination", byPath(a, QStringLiteral("/b")), all, "BAD_REQUEST", {}},
        {"disagreeing parentPath",
         byPath(a, std::nullopt, QStringList{QStringLiteral("b")}),
         all,
         "BAD_REQUEST",
         {}},
        {"destination alone", byPath(std::nullopt, a), all, "OK", a},
        {"dot dot", byPath(QStringLiteral("/a/../b")), all, "UNAUTHORIZED", {}},
        {"outside the roots", byPath(a), {QStringLiteral("/games")}, "UNAUTHORIZED", {}},
        {"no roots", byPath(QStringLiteral("/")), {}, "UNAUTHORIZED", {}},
        {"unknown storage",
         [&] {
             AgentBridgeParameters params = byPath(a);
             params.storageID = 0x7777;
             return params;
         }(),
         all,
         "BAD_REQUEST",
         {}},
        {"favourite", byFavorite(good.id.toString()), all, "OK", QStringLiteral("/games")},
        {"favourite with a second location",
         [&] {
             AgentBridgeParameters params = byFavorite(good.id.toString());
             params.path = a;
             return params;
         }(),
         all,
         "BAD_REQUEST",
         {}},
        {"favourite id not a UUID", byFavorite(QStringLiteral("games")), all, "BAD_REQUEST", {}},
        {"favourite with ..", byFavorite(traversal.id.toString()), all, "UNAUTHORIZED", {}},
        {"favourite of another profile", byFavorite(otherProfile.id.toString()), all, "BAD_REQUEST", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        access->set(true, QStringList{}, c.roots);
        try {
            const AgentCommands::Location location =
                commands->agentBrowserLocation(request(Method::filesList, c.params));
            EXPECT_STREQ(c.code, "OK");
            EXPECT_EQ(location.destination, c.destination);
            EXPECT_EQ(location.storage.id, storage);
            EXPECT_EQ(location.path, c.destination.split(u'/', Qt::SkipEmptyParts));
        } catch (const AgentIPCError& error) {
            EXPECT_EQ(rawValue(error.code()), QString::fromUtf8(c.code)) << qPrintable(error.message());
        }
    }
}

TEST_F(AgentCommandsTest, FavoriteMatchingTwoStoragesNeedsOneStorage) {
    connect();
    DeviceSessionSnapshot snapshot = console.controller->snapshot();
    ASSERT_FALSE(snapshot.storages.isEmpty());
    MTPStorage twin = snapshot.storages.at(0);
    twin.id = 0x00020001;
    QList<MTPStorage> storages = snapshot.storages;
    storages.append(twin);
    console.controller->updateStorages(storages, console.lease());
    favorites = {FavoriteLocation{QUuid::createUuid(), snapshot.profile.rawValue(), twin.displayName(), {}}};

    AgentBridgeParameters params;
    params.favoriteID = favorites.at(0).id.toString();
    try {
        commands->agentBrowserLocation(request(Method::filesList, params));
        ADD_FAILURE() << "a favourite of two storages resolved";
    } catch (const AgentIPCError& error) {
        EXPECT_EQ(error.code(), AgentIPCError::Code::noDevice);
    }
    // The list shows it, but not as a place to go.
    const AgentIPCResponse listed = run(request(Method::favoritesList));
    ASSERT_TRUE(listed.ok);
    ASSERT_EQ(listed.result->favorites->size(), 1);
    EXPECT_FALSE(listed.result->favorites->at(0).available);
    EXPECT_FALSE(listed.result->favorites->at(0).storageID);
    EXPECT_FALSE(listed.result->favorites->at(0).writable);
}

TEST_F(AgentCommandsTest, SearchIsBoundedByResultsFoldersAndTime) {
    // 120 folders in a row under the root, each with one matching file.
    for (int index = 0; index < 120; ++index)
        writeFile(console.consolePath(QStringLiteral("f%1/Save-%1.bin").arg(index, 3, 10, QChar(u'0'))), "x");
    connect();
    auto search = [&](const QString& query, std::optional<quint32> limit) {
        AgentBridgeParameters params;
        params.storageID = sdCard();
        params.path = QStringLiteral("/");
        params.query = query;
        params.limit = limit;
        return run(request(Method::filesSearch, params));
    };

    const AgentIPCResponse limited = search(QStringLiteral(" SAVE "), 5);
    ASSERT_TRUE(limited.ok) << qPrintable(limited.error->message);
    EXPECT_EQ(limited.result->files->size(), 5);
    EXPECT_EQ(limited.result->details->value(QStringLiteral("truncated")), QStringLiteral("yes"));

    const AgentIPCResponse folders = search(QStringLiteral("save"), 200);
    ASSERT_TRUE(folders.ok);
    EXPECT_EQ(folders.result->details->value(QStringLiteral("scannedFolders")), QStringLiteral("100"));
    EXPECT_EQ(folders.result->details->value(QStringLiteral("truncated")), QStringLiteral("yes"));
    // The root and the simulator's own folders take visits too: fewer than 120 files are found.
    EXPECT_GT(folders.result->files->size(), 80);
    EXPECT_LT(folders.result->files->size(), 100);
    for (const AgentFile& file : *folders.result->files)
        EXPECT_EQ(file.pathNames.size(), 1);

    // A clock that jumps past the deadline after the first folder.
    int reads = 0;
    commands = std::make_unique<AgentCommands>(
        AgentCommands::Services{*console.model,
                                *console.engine,
                                *console.journal,
                                *access,
                                operations,
                                nullptr,
                                [this] { return favorites; },
                                {}},
        AgentCommands::Options{[&reads] {
                                   return std::chrono::steady_clock::time_point{} +
                                          (reads++ < 2 ? std::chrono::seconds(0) : std::chrono::seconds(8));
                               },
                               {}});
    const AgentIPCResponse timed = search(QStringLiteral("save"), 200);
    ASSERT_TRUE(timed.ok);
    EXPECT_EQ(timed.result->details->value(QStringLiteral("scannedFolders")), QStringLiteral("1"));
    EXPECT_EQ(timed.result->details->value(QStringLiteral("truncated")), QStringLiteral("yes"));

    const AgentIPCResponse accent = search(QStringLiteral("sävé"), 200);
    ASSERT_TRUE(accent.ok);
    EXPECT_EQ(accent.result->files->size(), 0);

    for (const QString& bad : {QStringLiteral("  "), QString(257, u'a')})
        EXPECT_EQ(code(search(bad, 10)), QStringLiteral("BAD_REQUEST"));
    EXPECT_FALSE(console.model->operationToken());
}

TEST_F(AgentCommandsTest, SearchLeavesOutFoldersBelowThirtyTwoNames) {
    // d1/d2/.../d33/deep.bin: the folder d33 sits 33 names below the root.
    QStringList names;
    for (int depth = 1; depth <= 33; ++depth)
        names.append(QStringLiteral("d%1").arg(depth));
    writeFile(console.consolePath(names.join(u'/') + QStringLiteral("/deep.bin")), "x");
    writeFile(console.consolePath(names.mid(0, 32).join(u'/') + QStringLiteral("/near.bin")), "x");
    connect();
    AgentBridgeParameters params;
    params.storageID = sdCard();
    params.path = QStringLiteral("/d1");
    params.query = QStringLiteral(".bin");
    const AgentIPCResponse reply = run(request(Method::filesSearch, params));
    ASSERT_TRUE(reply.ok) << qPrintable(reply.error->message);
    ASSERT_EQ(reply.result->files->size(), 1);
    EXPECT_EQ(reply.result->files->at(0).name, QStringLiteral("near.bin"));
    EXPECT_EQ(reply.result->files->at(0).pathNames, names.mid(0, 32));
    EXPECT_EQ(reply.result->details->value(QStringLiteral("scannedFolders")), QStringLiteral("32"));
    EXPECT_EQ(reply.result->details->value(QStringLiteral("truncated")), QStringLiteral("yes"));
}

TEST_F(AgentCommandsTest, SearchAnswersNoDeviceAfterReconnect) {
    for (int index = 0; index < 3; ++index)
        writeFile(console.consolePath(QStringLiteral("f%1/x.bin").arg(index)), "x");
    connect();
    // The second reading of the clock comes after the first listing: reconnect there.
    int reads = 0;
    commands = std::make_unique<AgentCommands>(
        AgentCommands::Services{*console.model,
                                *console.engine,
                                *console.journal,
                                *access,
                                operations,
                                nullptr,
                                [this] { return favorites; },
                                {}},
        AgentCommands::Options{[&] {
                                   if (reads++ == 1) {
                                       console.stop();
                                       console.connect();
                                   }
                                   return std::chrono::steady_clock::time_point{};
                               },
                               {}});
    AgentBridgeParameters params;
    params.storageID = sdCard();
    params.path = QStringLiteral("/");
    params.query = QStringLiteral("x");
    const AgentIPCResponse reply = run(request(Method::filesSearch, params));
    EXPECT_EQ(code(reply), QStringLiteral("NO_DEVICE"));
    EXPECT_EQ(reply.error->message, QStringLiteral("The device connection changed during this request."));
}

TEST_F(AgentCommandsTest, CancelBranches) {
    connect();
    auto cancel = [&](const QString& id) {
        AgentBridgeParameters params;
        params.operationID = id;
        return run(request(Method::operationCancel, params));
    };
    ASSERT_EQ(operations->reserve(QStringLiteral("legacy"), Method::transferEnqueue, "{}").outcome,
              AgentOperationReservation::Outcome::newRequest);
    ASSERT_EQ(operations->reserve(QStringLiteral("commit"), Method::transferCommit, "{}").outcome,
              AgentOperationReservation::Outcome::newRequest);

    // The one-step transfer being confirmed.
    AgentTransferRequest waiting;
    waiting.id = QStringLiteral("legacy");
    auto legacy = commands->acceptAgentTransfer(waiting);
    AgentIPCResponse reply = cancel(QStringLiteral("legacy"));
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.result->state, QStringLiteral("cancelled"));
    EXPECT_EQ(reply.result->operationId, QStringLiteral("legacy"));
    EXPECT_FALSE(reply.result->details);
    const AgentIPCResponse legacyEnded = QCoro::waitFor(std::move(legacy));
    EXPECT_EQ(legacyEnded.error->message, QStringLiteral("Transfer cancelled in Kestrune."));
    EXPECT_FALSE(commands->activeAgentTransferID);
    EXPECT_EQ(operations->record(QStringLiteral("legacy"))->state, AgentOperationState::cancelled);

    // A commit waiting for the user's approval ends as cancelled by the agent, not declined.
    commands->agentCommandOperationID = QStringLiteral("commit");
    auto approval = commands->requestAgentPlanApproval(QStringLiteral("plan"), waiting,
                                                       QStringLiteral("commit"), std::nullopt);
    EXPECT_EQ(commands->agentApprovalRequestID, std::optional<QString>(QStringLiteral("commit")));
    reply = cancel(QStringLiteral("commit"));
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(QCoro::waitFor(std::move(approval)), AgentCommands::PlanApproval::cancelledByAgent);
    EXPECT_FALSE(commands->agentApprovalRequestID);
    EXPECT_EQ(operations->record(QStringLiteral("commit"))->state, AgentOperationState::cancelled);

    // The owning command while a re-resolution holds the token: the resolution is stopped.
    commands->agentCommandOperationID = QStringLiteral("commit");
    commands->agentTransferResolutionActive = true;
    commands->agentTransferResolutionTask = std::stop_source{};
    reply = cancel(QStringLiteral("commit"));
    ASSERT_TRUE(reply.ok);
    EXPECT_TRUE(commands->agentTransferResolutionTask->stop_requested());
    EXPECT_FALSE(commands->agentCommandOperationID);

    // The owning command with no transfer and no resolution: the owner is cleared.
    commands->agentTransferResolutionActive = false;
    commands->agentCommandOperationID = QStringLiteral("commit");
    reply = cancel(QStringLiteral("commit"));
    ASSERT_TRUE(reply.ok);
    EXPECT_FALSE(commands->agentCommandOperationID);
    EXPECT_FALSE(reply.result->details);

    // Once cleared, the identifier is no longer cancellable.
    EXPECT_EQ(cancel(QStringLiteral("commit")).error->message,
              QStringLiteral("Operation is not cancellable by this client."));
}

TEST_F(AgentCommandsTest, OperationsListAndGetFromTheJournal) {
    makeCommands();
    ASSERT_EQ(operations->reserve(QStringLiteral("first"), Method::transferCommit, "{}").outcome,
              AgentOperationReservation::Outcome::newRequest);
    ASSERT_EQ(operations->reserve(QStringLiteral("plan"), Method::transferPlan, "{}").outcome,
              AgentOperationReservation::Outcome::newRequest);
    AgentIPCResponse failed = AgentIPCResponse::failure(
        QStringLiteral("first"), AgentIPCError(AgentIPCError::Code::cancelled, QStringLiteral("Stopped.")));
    ASSERT_TRUE(operations->update(QStringLiteral("first"), AgentOperationState::cancelled, failed));
    commands->agentApprovalRequestID = QStringLiteral("first");

    const AgentIPCResponse listed = run(request(Method::operationsList));
    ASSERT_TRUE(listed.ok);
    ASSERT_EQ(listed.result->operations->size(), 1); // plans are not transfers
    const AgentOperationSummary summary = listed.result->operations->at(0);
    EXPECT_EQ(summary.id, QStringLiteral("first"));
    EXPECT_EQ(summary.state, QStringLiteral("cancelled"));
    EXPECT_EQ(summary.message, QStringLiteral("Stopped."));
    EXPECT_EQ(summary.details.value(QStringLiteral("awaitingUserConfirmation")), QStringLiteral("true"));
    EXPECT_EQ(summary.details.value(QStringLiteral("method")), QStringLiteral("transfer.commit"));

    AgentBridgeParameters get;
    get.operationID = QStringLiteral("first");
    const AgentIPCResponse got = run(request(Method::operationGet, get));
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.result->state, QStringLiteral("cancelled"));
    EXPECT_EQ(got.result->operationId, QStringLiteral("first"));
    EXPECT_EQ(got.result->operations, QList<AgentOperationSummary>{summary});

    get.operationID = QStringLiteral("unknown");
    EXPECT_EQ(
        run(request(Method::operationGet, get)).error->message,
        QStringLiteral("operation.get requires a known operationID and no device or connection claims."));
}

TEST_F(AgentCommandsTest, BrowserOpenShowsTheFolderAndAnswersAtOnce) {
    QDir().mkpath(console.consolePath(QStringLiteral("games")));
    ASSERT_TRUE(console.connect());
    int fronts = 0;
    commands = std::make_unique<AgentCommands>(AgentCommands::Services{*console.model,
                                                                       *console.engine,
                                                                       *console.journal,
                                                                       *access,
                                                                       operations,
                                                                       nullptr,
                                                                       [this] { return favorites; },
                                                                       {}},
                                               AgentCommands::Options{{}, [&fronts] { ++fronts; }});
    int reveals = 0;
    QObject::connect(commands.get(), &AgentCommands::browserRevealRequested, [&reveals] { ++reveals; });

    AgentBridgeParameters params;
    params.storageID = sdCard();
    params.path = QStringLiteral("/games");
    const AgentIPCResponse reply = run(request(Method::browserOpen, params));
    ASSERT_TRUE(reply.ok) << qPrintable(reply.error->message);
    EXPECT_EQ(reply.result->details, std::optional<AgentDetails>(AgentDetails{
                                         {QStringLiteral("destination"), QStringLiteral("/games")},
                                         {QStringLiteral("storage"),
                                          console.controller->snapshot().storages.value(0).displayName()}}));
    EXPECT_FALSE(reply.result->files);
    EXPECT_EQ(reveals, 1);
    EXPECT_EQ(fronts, 1);
    EXPECT_FALSE(console.model->operationToken());

    // Refused before anything is shown.
    params.path = QStringLiteral("/absent");
    EXPECT_EQ(code(run(request(Method::browserOpen, params))), QStringLiteral("BAD_REQUEST"));
    EXPECT_EQ(reveals, 1);
    EXPECT_FALSE(console.model->operationToken());
}

TEST_F(AgentCommandsTest, ARunningAgentUploadShowsInItsOperationAndCancelsAsCancelling) {
    auto link = std::make_shared<testing::HeldLink>(/*held=*/true);
    console.options.pacer = link;
    QTemporaryDir local;
    const QString source = local.filePath(QStringLiteral("upload.bin"));
    writeFile(source, QByteArray(1 << 20, 'u'));
    connect();
    ASSERT_EQ(operations->reserve(QStringLiteral("commit"), Method::transferCommit, "{}").outcome,
              AgentOperationReservation::Outcome::newRequest);
    ASSERT_TRUE(operations->update(QStringLiteral("commit"), AgentOperationState::queued));

    TransferQueueRequest upload = testing::uploadRequest(console, source);
    std::get<TransferQueueRequest::Upload>(upload.value).binding.agentOperationID = QStringLiteral("commit");
    ASSERT_TRUE(testing::startRun(*console.engine, {upload}, AppModel::OperationKind::mutate, console.lease(),
                                  console.session()));
    ASSERT_TRUE(testing::runEventsUntil([&] {
        return link->stuck() && console.queueStates() ==
                                    QList<TransferQueueItem::State>{TransferQueueItem::State::transferring};
    }));

    const AgentOperationSummary summary =
        commands->agentOperationSummary(*operations->record(QStringLiteral("commit")));
    EXPECT_EQ(summary.state, QStringLiteral("running")); // the journal still says queued
    EXPECT_EQ(summary.details.value(QStringLiteral("names")), QStringLiteral("upload.bin"));
    EXPECT_EQ(summary.details.value(QStringLiteral("totalBytes")), QString::number(1 << 20));
    EXPECT_EQ(summary.details.value(QStringLiteral("verification")), QStringLiteral("pending"));

    commands->agentCommandOperationID = QStringLiteral("commit");
    AgentBridgeParameters params;
    params.operationID = QStringLiteral("commit");
    const AgentIPCResponse reply = run(request(Method::operationCancel, params));
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.result->state, QStringLiteral("cancelled"));
    EXPECT_EQ(reply.result->details, std::optional<AgentDetails>(AgentDetails{
                                         {QStringLiteral("targetState"), QStringLiteral("cancelling")}}));
    // The transfer's own ending writes the journal, not the cancel.
    EXPECT_EQ(operations->record(QStringLiteral("commit"))->state, AgentOperationState::queued);
    EXPECT_EQ(commands->agentCommandOperationID, std::optional<QString>(QStringLiteral("commit")));

    link->letGo();
    ASSERT_TRUE(testing::runEventsUntil(
        [&] { return !console.engine->isTransferring() && !console.model->hasOperationTask(); }));
}

// Raw lines from a client that is not ours, against the real socket service.
TEST_F(AgentCommandsTest, RawJsonLinesOverTheServiceSocket) {
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    writeFile(console.consolePath(QStringLiteral("games/a.nsp")), "12345");
    connect();
    const QString socketPath = journal.filePath(QStringLiteral("sock/agent.sock"));
    auto service = std::make_unique<KestruneAgentService>(
        socketPath, std::make_shared<AgentOperationStore>(journal.filePath(QStringLiteral("service.json"))),
        std::shared_ptr<AgentAccessStore>(access.get(), [](AgentAccessStore*) {}),
        KestruneAgentService::TransferHandler{},
        [this](AgentBridgeRequest sent) { return commands->handleAgentCommand(std::move(sent)); });
    service->start();

    auto exchange = [&](const QByteArray& line) {
        QProcess client;
        client.start(python, {QStringLiteral("-c"),
                              QStringLiteral("import socket,sys\n"
                                             "s=socket.socket(socket.AF_UNIX)\n"
                                             "s.connect(sys.argv[1])\n"
                                             "s.sendall(sys.argv[2].encode()+b'\\n')\n"
                                             "sys.stdout.buffer.write(s.makefile('rb').read())"),
                              socketPath, QString::fromUtf8(line)});
        // The handler runs on this thread: keep the event loop turning while the client waits.
        while (client.state() != QProcess::NotRunning)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
        const QByteArray reply = client.readAllStandardOutput();
        EXPECT_TRUE(reply.endsWith('\n')) << reply.toStdString();
        return Json::parse(reply.constData(), reply.constData() + reply.size(), nullptr, false);
    };

    const Json status = exchange(
        R"({"v":1,"id":"11111111-1111-4111-8111-111111111111","method":"device.status","params":{}})");
    ASSERT_TRUE(status.is_object()) << status.dump();
    EXPECT_EQ(status["ok"], true);
    EXPECT_EQ(status["id"], "11111111-1111-4111-8111-111111111111");
    EXPECT_EQ(status["result"]["details"]["connected"], "true");
    EXPECT_EQ(status["result"]["details"]["connection"], connection().toStdString());
    EXPECT_TRUE(status["result"]["storages"].is_array() && !status["result"]["storages"].empty());
    EXPECT_TRUE(status["result"]["access"]["destinationRoots"] == Json::array({"/"}));

    const QByteArray listLine =
        QStringLiteral(R"({"v":1,"id":"22222222-2222-4222-8222-222222222222",)"
                       R"("method":"files.list","params":{"storageID":%1,"path":"/games"}})")
            .arg(sdCard())
            .toUtf8();
    const Json listed = exchange(listLine);
    ASSERT_TRUE(listed.is_object()) << listed.dump();
    EXPECT_EQ(listed["ok"], true) << listed.dump();
    EXPECT_EQ(listed["result"]["details"]["count"], "1");
    ASSERT_EQ(listed["result"]["files"].size(), 1u);
    EXPECT_EQ(listed["result"]["files"][0]["name"], "a.nsp");
    EXPECT_EQ(listed["result"]["files"][0]["bytes"], "5");
    EXPECT_TRUE(listed["result"]["files"][0]["pathNames"] == Json::array({"games"}));
    service->stop();
}

} // namespace
} // namespace kestrune
