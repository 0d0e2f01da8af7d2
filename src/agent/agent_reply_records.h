#pragma once

#include "base/json_coding.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrune {

// The records inside a successful agent reply. Each reads strictly (required keys present and
// not null, numbers in range) and writes its absent optionals by leaving them out. Byte counts of
// storages and files travel as decimal text.

using AgentDetails = QMap<QString, QString>;

struct AgentFavorite {
    QString id;
    QString title;
    QString profile;
    QString storageName;
    std::optional<quint32> storageID;
    QStringList pathNames;
    bool available = false;
    bool writable = false;

    Json toJson() const;
    static AgentFavorite fromJson(const Json& value, const QString& codingPath);
    friend bool operator==(const AgentFavorite&, const AgentFavorite&) = default;
};

struct AgentStorage {
    quint32 id = 0;
    QString name;
    bool writable = false;
    QString capacity;
    QString freeSpace;
    QString role;

    Json toJson() const;
    static AgentStorage fromJson(const Json& value, const QString& codingPath);
    friend bool operator==(const AgentStorage&, const AgentStorage&) = default;
};

struct AgentFile {
    quint32 id = 0;
    QString name;
    quint32 storageID = 0;
    QStringList pathNames;
    bool isFolder = false;
    QString bytes;

    Json toJson() const;
    static AgentFile fromJson(const Json& value, const QString& codingPath);
    friend bool operator==(const AgentFile&, const AgentFile&) = default;
};

struct AgentOperationSummary {
    QString id;
    QString state;
    QString method;
    std::optional<QString> message;
    AgentDetails details;

    Json toJson() const;
    static AgentOperationSummary fromJson(const Json& value, const QString& codingPath);
    friend bool operator==(const AgentOperationSummary&, const AgentOperationSummary&) = default;
};

struct AgentAccessSummary {
    QStringList allowedActions;
    QStringList sourceRoots;
    QStringList destinationRoots;
    bool unattendedTransfers = false;
    bool unattendedReplacements = false;

    Json toJson() const;
    static AgentAccessSummary fromJson(const Json& value, const QString& codingPath);
    friend bool operator==(const AgentAccessSummary&, const AgentAccessSummary&) = default;
};

struct AgentPlanSummary {
    QString source;
    QString kind;
    QString deviceId;
    QString connectionId;
    quint32 storageId = 0;
    QString destination;
    qint64 fileCount = 0;
    qint64 folderCount = 0;
    quint64 sizeBytes = 0;
    QStringList conflicts;
    bool requiresConfirmation = true;
    QString nextAction;

    // The guidance for the agent, chosen by whether the user must approve the plan.
    static QString nextActionText(bool requiresConfirmation);

    Json toJson() const;
    static AgentPlanSummary fromJson(const Json& value, const QString& codingPath);
    friend bool operator==(const AgentPlanSummary&, const AgentPlanSummary&) = default;
};

// Shared coding helpers of the agent records.
namespace agent_json {
Json strings(const QStringList& list);
QStringList readStrings(const Json& value, const QString& codingPath);
Json details(const AgentDetails& map);
AgentDetails readDetails(const Json& value, const QString& codingPath);
} // namespace agent_json

} // namespace kestrune
