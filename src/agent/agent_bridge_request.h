#pragma once

#include "base/json_coding.h"
#include "base/raw_value_enum.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace kestrune {

// What an agent request asks for. The wire texts are also the stored form of allowed actions.
enum class AgentBridgeMethod {
    deviceStatus,
    filesList,
    filesSearch,
    favoritesList,
    browserOpen,
    operationsList,
    transferPlan,
    transferCommit,
    operationGet,
    operationCancel,
    transferEnqueue,
};

template <> struct RawTexts<AgentBridgeMethod> {
    using M = AgentBridgeMethod;
    static constexpr std::array cases{
        RawText<M>{M::deviceStatus, "device.status"},
        RawText<M>{M::filesList, "files.list"},
        RawText<M>{M::filesSearch, "files.search"},
        RawText<M>{M::favoritesList, "favorites.list"},
        RawText<M>{M::browserOpen, "browser.open"},
        RawText<M>{M::operationsList, "operations.list"},
        RawText<M>{M::transferPlan, "transfer.plan"},
        RawText<M>{M::transferCommit, "transfer.commit"},
        RawText<M>{M::operationGet, "operation.get"},
        RawText<M>{M::operationCancel, "operation.cancel"},
        RawText<M>{M::transferEnqueue, "transfer.enqueue"},
    };
};

// What the source of an agent transfer is.
enum class AgentTransferKind { layeredfs, file, folder };

template <> struct RawTexts<AgentTransferKind> {
    using K = AgentTransferKind;
    static constexpr std::array cases{RawText<K>{K::layeredfs, "layeredfs"}, RawText<K>{K::file, "file"},
                                      RawText<K>{K::folder, "folder"}};
};

// A request identifier as the protocol accepts it: exactly 8-4-4-4-12 hexadecimal digits, either
// case. QUuid also accepts braces and other forms, so it cannot be the judge.
bool isUuidText(const QString& text);

// The arguments of an agent request. Every field is optional; null on the wire reads as absent,
// and absent fields are never written.
struct AgentBridgeParameters {
    std::optional<QString> source;
    std::optional<AgentTransferKind> kind;
    std::optional<QString> destination;
    std::optional<bool> confirm;
    std::optional<QString> planID;
    std::optional<QString> operationID;
    std::optional<QString> deviceID;
    std::optional<QString> connectionID;
    std::optional<quint32> storageID;
    std::optional<quint32> parentID;
    std::optional<QStringList> parentPath;
    std::optional<QString> action;
    std::optional<QString> favoriteID;
    std::optional<QString> query;
    std::optional<quint32> limit;
    std::optional<quint32> offset;
    std::optional<QString> path;

    // Folds "path" into "destination" and "parentPath" after checking that it is canonical and
    // agrees with them; throws AgentIPCError (BAD_REQUEST) and changes nothing on failure.
    void resolvePath();

    Json toJson() const;
    // Strict: wrong types, unknown kinds and out-of-range numbers throw JSONDecodingError.
    static AgentBridgeParameters fromJson(const Json& value, const QString& codingPath);

    friend bool operator==(const AgentBridgeParameters&, const AgentBridgeParameters&) = default;
};

// One agent request: one JSON object on one line.
struct AgentBridgeRequest {
    qint64 v = 1;
    QString id;
    AgentBridgeMethod method = AgentBridgeMethod::deviceStatus;
    AgentBridgeParameters params;

    Json toJson() const;
    // Requires "v", "id", "method" and "params"; checks types only, not the version or the id.
    static AgentBridgeRequest fromJson(const Json& value);
    // Compact, sorted keys, "\/" escaped, UTF-8 unescaped, no line feed: the bytes the client
    // sends and whose digest the operations journal keeps.
    QByteArray canonicalEncoding() const;

    friend bool operator==(const AgentBridgeRequest&, const AgentBridgeRequest&) = default;
};

} // namespace kestrune
