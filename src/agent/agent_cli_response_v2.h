#pragma once

#include "agent/agent_bridge_request.h"
#include "agent/agent_ipc_response.h"

#include <QList>
#include <QString>
#include <optional>

namespace kestrune {

// The typed form of a reply that the command-line client prints with "--api-version 2": numbers
// instead of decimal texts, flags for every operation, paging and a next step for the agent. It
// is derived from the version-1 reply and the request alone and is only ever written.
struct AgentCLIResponseV2 {
    struct Device {
        bool connected = false;
        std::optional<QString> deviceId;
        std::optional<QString> connectionId;

        Json toJson() const;
        friend bool operator==(const Device&, const Device&) = default;
    };

    struct Storage {
        quint32 storageId = 0;
        QString name;
        bool writable = false;
        std::optional<quint64> capacityBytes;
        std::optional<quint64> freeBytes;
        QString role;

        Json toJson() const;
        friend bool operator==(const Storage&, const Storage&) = default;
    };

    struct File {
        QString name;
        QString type;
        QString path;
        std::optional<quint64> sizeBytes; // written as null when absent

        Json toJson() const;
        friend bool operator==(const File&, const File&) = default;
    };

    struct Pagination {
        std::optional<qint64> totalCount;
        qint64 offset = 0;
        qint64 limit = 100;
        bool truncated = false;
        std::optional<qint64> nextOffset;
        qint64 omittedInvalidNames = 0;
        std::optional<QString> nextAction;

        Json toJson() const;
        friend bool operator==(const Pagination&, const Pagination&) = default;
    };

    struct Operation {
        QString operationId;
        QString state;
        bool terminal = true;
        bool succeeded = false;
        bool awaitingUserConfirmation = false;
        std::optional<quint64> completedBytes;
        std::optional<quint64> totalBytes;
        // Only finite rates and times: JSON has no form for the others.
        std::optional<double> bytesPerSecond;
        std::optional<double> etaSeconds;
        std::optional<QString> verification;
        std::optional<QString> message;

        Json toJson() const;
        friend bool operator==(const Operation&, const Operation&) = default;
    };

    struct Result {
        QString state;
        std::optional<Device> device;
        std::optional<QList<Storage>> storages;
        std::optional<QList<File>> files;
        std::optional<Pagination> pagination;
        std::optional<QList<AgentFavorite>> favorites;
        std::optional<QString> planId;
        std::optional<AgentPlanSummary> plan;
        std::optional<Operation> operation;
        std::optional<QList<Operation>> operations;
        std::optional<QString> nextAction;
        std::optional<AgentAccessSummary> access;

        Json toJson() const;
        friend bool operator==(const Result&, const Result&) = default;
    };

    qint64 v = 2;
    QString requestId;
    bool ok = false;
    std::optional<Result> result;
    std::optional<AgentIPCResponse::Failure> error;

    // Pure and total: unreadable numbers leave fields out, missing paging falls back to the
    // request and then to offset 0 and limit 100.
    static AgentCLIResponseV2 from(const AgentIPCResponse& reply,
                                   const std::optional<AgentBridgeRequest>& request);

    Json toJson() const;
    friend bool operator==(const AgentCLIResponseV2&, const AgentCLIResponseV2&) = default;
};

// The number readings of the version-2 document. Decimal digits with an optional sign, nothing
// else; "-" gives an unsigned value only when every digit is zero. No value on overflow.
namespace agent_numbers {
std::optional<quint64> readUInt64(const QString& text);
std::optional<qint64> readInt64(const QString& text);
// strtod in the C locale over the whole text (hexadecimal, "inf" and "nan" included); no value
// for empty text or leading white space.
std::optional<double> readDouble(const QString& text);
} // namespace agent_numbers

} // namespace kestrune
