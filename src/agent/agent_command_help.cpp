#include "agent/agent_command_help.h"

#include "agent/agent_reply_records.h"

#include <QFileInfo>

namespace kestrune::AgentCommandHelp {

namespace {

const QString kPathRules = QStringLiteral(
    "Paths are absolute within the selected storage; / is its root. --path is for reads. Transfer "
    "--destination includes the unchanged source filename (LayeredFS uses /).");
const QString kAccess = QStringLiteral(
    "Same user account; app running; Agent Access explicitly enabled with method and source/destination "
    "roots. "
    "device.status reports current access, including separate opt-in unattended transfer/replacement "
    "permissions. Discovery is offline.");
const QString kRetry = QStringLiteral(
    "Use an explicit --id UUID for plan/commit/cancel. Preserve the UUID and payload after timeouts. "
    "operation.get uses the original mutation UUID; reads return fresh state. Never automatically retry "
    "writes with a new UUID.");
const QString kIds = QStringLiteral(
    "deviceId identifies the current device; connectionId and storageId must be refreshed after reconnect. "
    "planId is session-bound and invalid after app restart/reconnect/source or destination changes. "
    "operationId is durable across app restarts; requestId correlates one invocation.");
const QString kDefaultConfirmation = QStringLiteral("Agent Access method permission; no write confirmation.");
const QString kWebsite = QStringLiteral("https://vardel.dev/kestrune/ai-agents");

const QString kLocation = QStringLiteral("--storage-id ID --path PATH (or --favorite-id UUID)");
const QString kDevice = QStringLiteral("--device-id ID");
const QString kConnection = QStringLiteral("--connection-id ID");
const QString kLimit = QStringLiteral("--limit 1..200");
const QString kSource = QStringLiteral("--source ABSOLUTE_CANONICAL_PATH");
const QString kKind = QStringLiteral("--kind file|folder|layeredfs");
const QString kDestination = QStringLiteral("--destination STORAGE_PATH");
const QString kTransferTail =
    QStringLiteral(" --source /tmp/demo.txt --kind file --destination /switch/demo.txt");

struct Entry {
    QString effect;
    QStringList required;
    QStringList optional;
    QString confirmation; // empty: the default
    QString exampleTail;
};

Entry entry(AgentBridgeMethod method) {
    using M = AgentBridgeMethod;
    switch (method) {
    case M::deviceStatus:
        return {QStringLiteral("read"), {}, {}, {}, {}};
    case M::filesList:
        return {QStringLiteral("read"),
                {kLocation},
                {kDevice, kConnection, kLimit, QStringLiteral("--offset N (use pagination.nextOffset)")},
                {},
                QStringLiteral(" --storage-id 1 --path /")};
    case M::filesSearch:
        return {QStringLiteral("read"),
                {kLocation, QStringLiteral("--query TEXT")},
                {kDevice, kConnection, kLimit},
                {},
                QStringLiteral(" --storage-id 1 --path / --query mod")};
    case M::favoritesList:
        return {QStringLiteral("read"), {}, {kLimit, QStringLiteral("--offset N")}, {}, {}};
    case M::browserOpen:
        return {QStringLiteral("navigate"),
                {kLocation},
                {kDevice, kConnection},
                {},
                QStringLiteral(" --storage-id 1 --path /")};
    case M::operationsList:
        return {QStringLiteral("read"), {}, {kLimit}, {}, {}};
    case M::transferPlan:
        return {
            QStringLiteral("plan"),
            {kSource, kKind, kDestination, QStringLiteral("--storage-id ID")},
            {kDevice, kConnection},
            QStringLiteral("Read-only plan; no writes. Inspect plan.requiresConfirmation and plan.conflicts "
                           "before commit."),
            kTransferTail + QStringLiteral(" --storage-id 1")};
    case M::transferCommit:
        return {
            QStringLiteral("write"),
            {QStringLiteral("--plan-id UUID"), QStringLiteral("--confirm")},
            {},
            QStringLiteral("--confirm commits the reviewed plan. By default the user approves in Kestrune; "
                           "Agent Access can preauthorize transfers and, separately, replacements. Check "
                           "device.status access and plan.requiresConfirmation."),
            QStringLiteral(" --id COMMIT_UUID --plan-id PLAN_UUID --confirm")};
    case M::operationGet:
        return {QStringLiteral("read"),
                {QStringLiteral("--operation-id UUID")},
                {},
                {},
                QStringLiteral(" --operation-id ORIGINAL_MUTATION_UUID")};
    case M::operationCancel:
        return {QStringLiteral("cancel"),
                {QStringLiteral("--operation-id UUID")},
                {},
                {},
                QStringLiteral(" --operation-id ORIGINAL_MUTATION_UUID")};
    case M::transferEnqueue:
        return {
            QStringLiteral("write"),
            {kSource, kKind, kDestination, QStringLiteral("--confirm")},
            {kDevice, kConnection},
            QStringLiteral("Legacy enqueue; approval in Kestrune. Prefer transfer.plan + transfer.commit."),
            kTransferTail + QStringLiteral(" --confirm")};
    }
    return {};
}

} // namespace

Json Method::toJson() const {
    return {{"name", name.toStdString()},
            {"effect", effect.toStdString()},
            {"required", agent_json::strings(required)},
            {"optional", agent_json::strings(optional)},
            {"confirmation", confirmation.toStdString()},
            {"example", example.toStdString()}};
}

Json Capabilities::toJson() const {
    Json versions = Json::array();
    for (const qint64 version : cliResponseVersions)
        versions.push_back(version);
    Json records = Json::array();
    for (const Method& method : methods)
        records.push_back(method.toJson());
    return {{"cliResponseVersions", versions},
            {"defaultResponseVersion", defaultResponseVersion},
            {"recommendedResponseVersion", recommendedResponseVersion},
            {"socketProtocolVersion", socketProtocolVersion},
            {"appVersion", appVersion.toStdString()},
            {"methods", records},
            {"pathRules", pathRules.toStdString()},
            {"access", access.toStdString()},
            {"retry", retry.toStdString()},
            {"ids", ids.toStdString()},
            {"exitCodes",
             {{"0", "success/help/discovery"},
              {"1", "bridge rejected request"},
              {"2", "invalid CLI request, unavailable bridge or uncertain transport result"}}},
            {"documentation", documentation.toStdString()},
            {"websiteDocumentationURL", websiteDocumentationURL.toStdString()}};
}

Method description(AgentBridgeMethod method) {
    const Entry e = entry(method);
    Method record;
    record.name = rawValue(method);
    record.effect = e.effect;
    record.required = e.required;
    record.optional =
        e.optional + QStringList{QStringLiteral("--id UUID"), QStringLiteral("--api-version 1|2"),
                                 QStringLiteral("--socket ABSOLUTE_PATH")};
    record.confirmation = e.confirmation.isEmpty() ? kDefaultConfirmation : e.confirmation;
    record.example = QStringLiteral("Kestrune --agent ") + record.name + e.exampleTail +
                     QStringLiteral(" --api-version 2");
    return record;
}

QList<Method> allMethods() {
    QList<Method> records;
    for (const AgentBridgeMethod method : allCases<AgentBridgeMethod>())
        records.append(description(method));
    return records;
}

QString documentationPath(const QStringList& resourceFolders) {
    for (const QString& folder : resourceFolders) {
        const QFileInfo guide(folder + QStringLiteral("/AI_AGENTS.md"));
        if (guide.isFile())
            return guide.absoluteFilePath();
    }
    return QStringLiteral("Docs/AI_AGENTS.md");
}

Capabilities capabilities(const Installation& installation) {
    Capabilities document;
    document.appVersion =
        installation.appVersion.isEmpty() ? QStringLiteral("development") : installation.appVersion;
    document.methods = allMethods();
    document.pathRules = kPathRules;
    document.access = kAccess;
    document.retry = kRetry;
    document.ids = kIds;
    document.documentation = documentationPath(installation.resourceFolders);
    document.websiteDocumentationURL = kWebsite;
    return document;
}

QString text(const QStringList& arguments, const Installation& installation) {
    QList<Method> methods;
    const qsizetype agent = arguments.indexOf(QStringLiteral("--agent"));
    if (agent >= 0 && agent + 1 < arguments.size()) {
        if (const auto method = fromRawValue<AgentBridgeMethod>(arguments.at(agent + 1)))
            methods.append(description(*method));
    }
    if (methods.isEmpty())
        methods = allMethods();

    QStringList lines{
        QStringLiteral("Usage: Kestrune --agent METHOD [--api-version 2] [--id UUID] [options]"),
        QStringLiteral("Offline JSON discovery: Kestrune --agent capabilities"),
        QStringLiteral(
            "Default output: legacy v1. Typed JSON: --api-version 2 (same v1 transport and operations)."),
    };
    for (const Method& method : methods) {
        lines << QString() << method.name + QStringLiteral(" [") + method.effect + QLatin1Char(']')
              << QStringLiteral("Required: ") + (method.required.isEmpty()
                                                     ? QStringLiteral("none")
                                                     : method.required.join(QStringLiteral("; ")))
              << QStringLiteral("Optional: ") + method.optional.join(QStringLiteral("; "))
              << method.confirmation << QStringLiteral("Example: ") + method.example;
    }
    lines << QString() << kPathRules << kAccess << kRetry << kIds
          << QStringLiteral("Exit codes: 0 success/help; 1 API rejection; 2 CLI/transport failure.")
          << QStringLiteral("Guide: ") + documentationPath(installation.resourceFolders)
          << QStringLiteral("Examples use placeholder IDs. Obtain real storage IDs from device.status. For "
                            "timeout after commit poll its ORIGINAL request UUID; approval can take longer "
                            "than the 15-second CLI timeout.");
    return lines.join(QLatin1Char('\n'));
}

} // namespace kestrune::AgentCommandHelp
