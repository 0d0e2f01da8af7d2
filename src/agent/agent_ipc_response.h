#pragma once

#include "agent/agent_ipc_error.h"
#include "agent/agent_reply_records.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace kestrune {

// Every answer to an agent request. The same coding serves the socket and the operations journal.
struct AgentIPCResponse {
    struct Result {
        QString requestId;
        QString state;
        std::optional<QString> operationId;
        std::optional<QString> planId;
        std::optional<AgentDetails> details;
        std::optional<QList<AgentFavorite>> favorites;
        std::optional<QList<AgentStorage>> storages;
        std::optional<QList<AgentFile>> files;
        std::optional<QList<AgentOperationSummary>> operations;
        std::optional<AgentPlanSummary> plan;
        std::optional<AgentAccessSummary> access;

        Json toJson() const;
        static Result fromJson(const Json& value, const QString& codingPath);
        friend bool operator==(const Result&, const Result&) = default;
    };

    struct Failure {
        // Plain text on reading: a code this build does not know is still read.
        QString code;
        QString message;
        std::optional<AgentDetails> details;
        std::optional<QString> nextAction;

        Json toJson() const;
        static Failure fromJson(const Json& value, const QString& codingPath);
        friend bool operator==(const Failure&, const Failure&) = default;
    };

    qint64 v = 1;
    QString id;
    bool ok = false;
    std::optional<Result> result;
    std::optional<Failure> error;

    // A success to the request with this id: the result carries the id and the state word.
    static AgentIPCResponse success(const QString& requestID, const QString& state);
    // A failure carrying the error's code, message and the code's next action.
    static AgentIPCResponse failure(const QString& requestID, const AgentIPCError& error,
                                    std::optional<AgentDetails> details = std::nullopt);

    Json toJson() const;
    // Requires "v", "id" and "ok"; does not check that "ok" agrees with the bodies.
    static AgentIPCResponse fromJson(const Json& value, const QString& codingPath = QString());
    // Compact with sorted keys (the agent encoder); the socket adds its line feed.
    QByteArray encoded() const;

    friend bool operator==(const AgentIPCResponse&, const AgentIPCResponse&) = default;
};

} // namespace kestrune
