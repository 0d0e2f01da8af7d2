#include "agent/testing/agent_transfer_fixture.h"
#include "connection/device_identity.h"

namespace kestrune::testing::agent_transfers {
namespace {

TEST_F(AgentTransferTest, PlansOfAFileAFolderAndAPackage) {
    writeFile(source(QStringLiteral("a.nsp")), QByteArray(300, 'a'));
    writeFile(source(QStringLiteral("Mods/romfs/data.bin")), QByteArray(70, 'd'));
    writeFile(source(QStringLiteral("Mods/readme.txt")), QByteArray(5, 'r'));
    QDir().mkpath(source(QStringLiteral("Empty")));
    const QString package = QStringLiteral("Pkg/atmosphere/contents/0100000000010000/romfs/text.bin");
    writeFile(source(package), QByteArray(40, 't'));
    writeFile(source(QStringLiteral("Pkg/kestrune-package.json")), "{}");
    // Folder names on the console differ in case from the request.
    writeFile(device(QStringLiteral("Games/a.nsp")), "old");
    QDir().mkpath(device(QStringLiteral("Games/Mods/romfs")));
    QDir().mkpath(device(QStringLiteral("atmosphere/contents")));
    connect();

    struct Case {
        const char* name;
        QString from;
        Kind kind;
        QString destination;
        qint64 files;
        qint64 folders;
        quint64 bytes;
        QStringList conflicts;
        bool replacements;
    };
    const QStringList atmosphereConflicts{QStringLiteral("atmosphere"),
                                          QStringLiteral("atmosphere/contents")};
    const QList<Case> cases{
        {"file replacing one", source(QStringLiteral("a.nsp")), Kind::file, QStringLiteral("/games/a.nsp"), 1,
         0, 300, QStringList{QStringLiteral("a.nsp")}, true},
        {"folder merging into one", source(QStringLiteral("Mods")), Kind::folder,
         QStringLiteral("/games/Mods"), 2, 1, 75,
         QStringList{QStringLiteral("Mods"), QStringLiteral("Mods/romfs")}, false},
        {"empty folder counts one file", source(QStringLiteral("Empty")), Kind::folder,
         QStringLiteral("/games/Empty"), 1, 0, 0, QStringList{}, false},
        // The package folder and its atmosphere folder plan the same device paths.
        {"package folder", source(QStringLiteral("Pkg")), Kind::layeredfs, QStringLiteral("/"), 1, 3, 40,
         atmosphereConflicts, false},
        {"atmosphere folder", source(QStringLiteral("Pkg/atmosphere")), Kind::layeredfs, QStringLiteral("/"),
         1, 3, 40, atmosphereConflicts, false},
    };
    int id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AgentIPCResponse reply = journalled(plan(id, c.from, c.kind, c.destination));
        ASSERT_TRUE(reply.ok) << qPrintable(message(reply));
        EXPECT_EQ(reply.result->state, QStringLiteral("planned"));
        EXPECT_EQ(reply.result->planId, uuid(id));
        EXPECT_EQ(reply.result->operationId, uuid(id));
        const AgentPlanSummary summary = *reply.result->plan;
        EXPECT_EQ(summary.source, c.from);
        EXPECT_EQ(summary.fileCount, c.files);
        EXPECT_EQ(summary.folderCount, c.folders);
        EXPECT_EQ(summary.sizeBytes, c.bytes);
        EXPECT_EQ(summary.conflicts, c.conflicts);
        EXPECT_EQ(summary.connectionId, QString::number(console.lease().token.rawValue));
        EXPECT_EQ(summary.deviceId, deviceIdentity(console.controller->snapshot()));
        EXPECT_TRUE(summary.requiresConfirmation);
        const AgentDetails details = *reply.result->details;
        EXPECT_EQ(details.value(QStringLiteral("files")), QString::number(c.files));
        EXPECT_EQ(details.value(QStringLiteral("replacements")),
                  c.replacements ? QStringLiteral("yes") : QStringLiteral("no"));
        EXPECT_EQ(details.value(QStringLiteral("storage")), QStringLiteral("SD Card"));
        EXPECT_TRUE(commands->agentPreparedPlans.contains(uuid(id)));
        ++id;
    }
    // Planning reads only: nothing moved, no token is kept.
    EXPECT_EQ(readFile(device(QStringLiteral("Games/a.nsp"))), QByteArray("old"));
    EXPECT_FALSE(console.model->operationToken());
    EXPECT_EQ(commands->agentPreparedPlans.value(uuid(4)).uploadSource,
              source(QStringLiteral("Pkg/atmosphere")));
    EXPECT_EQ(commands->agentPreparedPlans.value(uuid(5)).uploadSource,
              source(QStringLiteral("Pkg/atmosphere")));
}

TEST_F(AgentTransferTest, PlanningRefusals) {
    writeFile(source(QStringLiteral("a.nsp")), "a");
    writeFile(source(QStringLiteral("Pkg/atmosphere/contents/x.bin")), "x");
    QDir().mkpath(device(QStringLiteral("a")));
    QDir().mkpath(device(QStringLiteral("Twin")));
    QDir().mkpath(device(QStringLiteral("twin")));
    QDir().mkpath(source(QStringLiteral("real")));
    writeFile(source(QStringLiteral("real/b.nsp")), "b");
    ASSERT_TRUE(QFile::link(source(QStringLiteral("real")), source(QStringLiteral("via"))));
    connect();
    struct Case {
        const char* name;
        AgentBridgeRequest request;
        const char* code;
        QString message;
    };
    const QList<Case> cases{
        {"a missing second folder names the whole parent path",
         plan(1, source(QStringLiteral("a.nsp")), Kind::file, QStringLiteral("/a/b/a.nsp")), "BAD_REQUEST",
         QStringLiteral("Switch destination folder is missing or ambiguous: /a/b")},
        {"two folders differing by case",
         plan(2, source(QStringLiteral("a.nsp")), Kind::file, QStringLiteral("/TWIN/a.nsp")), "BAD_REQUEST",
         QStringLiteral("Switch destination folder is missing or ambiguous: /TWIN")},
        {"read-only storage",
         plan(3, source(QStringLiteral("a.nsp")), Kind::file, QStringLiteral("/a/a.nsp"), 2), "BAD_REQUEST",
         QStringLiteral("Choose a writable storageID returned by device.status.")},
        {"unknown storage",
         plan(4, source(QStringLiteral("a.nsp")), Kind::file, QStringLiteral("/a/a.nsp"), 99), "BAD_REQUEST",
         QStringLiteral("Choose a writable storageID returned by device.status.")},
        {"LayeredFS off the SD card, after the device reads",
         plan(5, source(QStringLiteral("Pkg")), Kind::layeredfs, QStringLiteral("/"), 3), "BAD_REQUEST",
         QStringLiteral("LayeredFS requires the DBI SD card storage.")},
        {"a folder on the way is a link, inside the roots",
         plan(6, source(QStringLiteral("via/b.nsp")), Kind::file, QStringLiteral("/a/b.nsp")), "BAD_REQUEST",
         QStringLiteral("Source must be an absolute canonical path.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AgentIPCResponse reply = journalled(c.request);
        EXPECT_EQ(code(reply), QString::fromUtf8(c.code));
        EXPECT_EQ(message(reply), c.message);
        EXPECT_FALSE(commands->agentPreparedPlans.contains(c.request.id));
        EXPECT_FALSE(console.model->operationToken());
    }

    // Without a device.
    console.stop();
    const AgentIPCResponse reply =
        journalled(plan(7, source(QStringLiteral("a.nsp")), Kind::file, QStringLiteral("/a/a.nsp")));
    EXPECT_EQ(message(reply), QStringLiteral("Connect a Switch before planning a transfer."));
}

TEST(AgentPlanPaths, CanonicalRemotePaths) {
    const QList<std::pair<const char*, bool>> cases{
        {"/", true},      {"/a/b", true},    {"/a/", true},  {"a", false},     {"", false},
        {"/a//b", false}, {"/a/./b", false}, {"/..", false}, {"/a/..b", true},
    };
    for (const auto& [path, canonical] : cases)
        EXPECT_EQ(AgentCommands::isCanonicalRemotePath(QString::fromUtf8(path)), canonical) << path;
}

} // namespace
} // namespace kestrune::testing::agent_transfers
