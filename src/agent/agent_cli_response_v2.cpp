/*
 * Turns a version-1 reply, whose numbers travel as text, into the typed version-2 document and
 * then into JSON. Control enters at AgentCLIResponseV2::from, which hands each part of the reply
 * to a small converter, and the document's toJson later calls the toJson of the parts that are
 * present. A number that cannot be read becomes an empty optional on the way in. On the way out
 * that usually means a missing key; a file size is written as null instead, and paging falls back
 * to other sources.
 */
#include "agent/agent_cli_response_v2.h"

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace kestrune {

namespace agent_numbers {

namespace {

// The sign is kept apart from the digits so that each caller can judge "-0" and the lowest signed
// value by its own rule.
struct SignedDigits {
    bool negative = false;
    std::string digits;
};

// Takes off at most one sign and demands digits for the rest. "+" alone leaves nothing and fails;
// "--1" leaves "-1", whose minus is not a digit.
std::optional<SignedDigits> splitSign(const QString& text) {
    const std::string bytes = text.toStdString();
    SignedDigits result;
    std::size_t at = 0;
    if (!bytes.empty() && (bytes[0] == '+' || bytes[0] == '-')) {
        result.negative = bytes[0] == '-';
        at = 1;
    }
    result.digits = bytes.substr(at);
    if (result.digits.empty())
        return std::nullopt;
    // Compares UTF-8 bytes with the ASCII digits, so digits of other scripts, spaces, points and
    // exponents are refused.
    for (const char c : result.digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    return result;
}

// The magnitude of the digits, or no value when it exceeds the limit.
std::optional<quint64> magnitude(const std::string& digits, quint64 limit) {
    quint64 value = 0;
    for (const char c : digits) {
        const quint64 digit = static_cast<quint64>(c - '0');
        // Tests before multiplying, so the arithmetic never wraps. With the limit
        // 18446744073709551615 and 1844674407370955161 read so far, a next digit 5 gives the bound
        // 1844674407370955161 and passes, while 6 gives 1844674407370955160 and is refused. Both
        // callers pass limits far above 9, so limit - digit cannot go below zero.
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::optional<quint64> readUInt64(const QString& text) {
    const auto parts = splitSign(text);
    if (!parts)
        return std::nullopt;
    const auto value = magnitude(parts->digits, std::numeric_limits<quint64>::max());
    // "-0" reads as 0, but "-1" has no unsigned form and gives no value.
    if (!value || (parts->negative && *value != 0))
        return std::nullopt;
    return value;
}

std::optional<qint64> readInt64(const QString& text) {
    const auto parts = splitSign(text);
    if (!parts)
        return std::nullopt;
    // The negative range reaches one further than the positive one: 9223372036854775808 is
    // accepted after a minus and refused without it.
    const quint64 limit =
        static_cast<quint64>(std::numeric_limits<qint64>::max()) + (parts->negative ? 1 : 0);
    const auto value = magnitude(parts->digits, limit);
    if (!value)
        return std::nullopt;
    if (!parts->negative)
        return static_cast<qint64>(*value);
    // This magnitude is one more than qint64 can hold, so casting and negating it as below would
    // not work; the lowest value is returned directly.
    if (*value == limit)
        return std::numeric_limits<qint64>::min();
    return -static_cast<qint64>(*value);
}

// A number too large for a double is not refused here: "1e400" comes back as infinity. Callers
// that need a finite value must check, as finiteDouble does. The locale object is created on the
// first call and kept for later ones.
std::optional<double> readDouble(const QString& text) {
    const std::string bytes = text.toStdString();
    // The end check below would let both cases through: strtod skips leading white space by
    // itself, and for empty text it stops where it started, which is also the end. The cast is
    // needed because isspace is undefined for negative char values.
    if (bytes.empty() || std::isspace(static_cast<unsigned char>(bytes[0])))
        return std::nullopt;
    // The process locale may use a decimal comma; the wire never does.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    char* end = nullptr;
    const double value = strtod_l(bytes.c_str(), &end, cLocale);
    // Anything left over refuses the whole text: "1,5" stops at the comma and "1 " at the space.
    if (end != bytes.c_str() + bytes.size())
        return std::nullopt;
    return value;
}

} // namespace agent_numbers

namespace {

using namespace agent_numbers;

// The tests compare these hints with literal text, so a change of wording here has to be made
// there as well.
const QString kConnectedNext =
    QStringLiteral("Choose a storageId from storages; files.list --storage-id ID --path /.");
const QString kDisconnectedNext = QStringLiteral("Connect Switch by USB, start DBI > Run MTP responder, and "
                                                 "connect it in Kestrune; repeat device.status.");
const QString kFinishedNext = QStringLiteral("Finished. Inspect succeeded, message and verification. "
                                             "completed describes transfer, not console installation.");

// Works for any record with a const toJson, including AgentFavorite from outside this document.
// Starting from an explicit array makes an empty list print as [].
template <class Record> Json list(const QList<Record>& records) {
    Json array = Json::array();
    for (const Record& record : records)
        array.push_back(record.toJson());
    return array;
}

// Lists the states still in progress, so a word it does not know, such as "sideways", counts as
// terminal and the client is told to stop polling. A new in-progress state must be added here.
bool isTerminal(const QString& state) {
    static const QStringList running{QStringLiteral("cancelling"), QStringLiteral("pending"),
                                     QStringLiteral("planned"), QStringLiteral("queued"),
                                     QStringLiteral("running")};
    return !running.contains(state);
}

// A rate or a time that JSON can hold; infinities and not-a-number are left out.
std::optional<double> finiteDouble(const AgentDetails& details, const QString& key) {
    if (!details.contains(key))
        return std::nullopt;
    const auto value = readDouble(details.value(key));
    // Catches the texts "inf" and "nan" as well as "1e400", which only becomes infinite while
    // being read.
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

// A missing key and an unreadable text give the same answer, so callers cannot tell them apart.
std::optional<quint64> detailUInt64(const AgentDetails& details, const QString& key) {
    if (!details.contains(key))
        return std::nullopt;
    return readUInt64(details.value(key));
}

// Signed, so a negative offset in the details survives instead of falling back to a default.
std::optional<qint64> detailInt64(const AgentDetails& details, const QString& key) {
    if (!details.contains(key))
        return std::nullopt;
    return readInt64(details.value(key));
}

// Unlike the number readers, this keeps an empty text that is present: the field then appears as
// an empty string.
std::optional<QString> detail(const AgentDetails& details, const QString& key) {
    if (!details.contains(key))
        return std::nullopt;
    return details.value(key);
}

// Serves both the operation a reply names and the entries of an operations list. Each number is
// read on its own, so one bad text drops just that field. "completed" is the one state that
// succeeds; "failed" gives terminal true and succeeded false.
AgentCLIResponseV2::Operation operation(const QString& id, const QString& state, const AgentDetails& details,
                                        const std::optional<QString>& message) {
    AgentCLIResponseV2::Operation op;
    op.operationId = id;
    op.state = state;
    op.terminal = isTerminal(state);
    op.succeeded = state == QLatin1String("completed");
    // Needs the exact lower-case text. It is read without regard to the state, which is why from
    // looks at terminal first.
    op.awaitingUserConfirmation =
        details.value(QStringLiteral("awaitingUserConfirmation")) == QLatin1String("true");
    op.completedBytes = detailUInt64(details, QStringLiteral("completedBytes"));
    op.totalBytes = detailUInt64(details, QStringLiteral("totalBytes"));
    op.bytesPerSecond = finiteDouble(details, QStringLiteral("bytesPerSecond"));
    op.etaSeconds = finiteDouble(details, QStringLiteral("etaSeconds"));
    op.verification = detail(details, QStringLiteral("verification"));
    op.message = message;
    return op;
}

// Unreadable and unknown sizes are both left empty, while a readable zero is kept: "12x" gives no
// value, "+0" gives 0.
AgentCLIResponseV2::Storage storage(const AgentStorage& s) {
    const auto bytes = [](const QString& text) -> std::optional<quint64> {
        const auto value = readUInt64(text);
        // All bits set is how a device says it does not know.
        if (value == std::numeric_limits<quint64>::max())
            return std::nullopt;
        return value;
    };
    // The order must follow the fields of Storage. Capacity and free space have the same type, so
    // swapping them would still compile.
    return {s.id, s.name, s.writable, bytes(s.capacity), bytes(s.freeSpace), s.role};
}

AgentCLIResponseV2::File file(const AgentFile& f) {
    AgentCLIResponseV2::File entry;
    entry.name = f.name;
    entry.type = f.isFolder ? QStringLiteral("directory") : QStringLiteral("file");
    // The parents come first, then the entry's own name: "switch", "x" and "a.txt" give
    // "/switch/x/a.txt", and an entry without parents gives "/mods". Names are joined as they are,
    // without escaping.
    entry.path = QLatin1Char('/') + (f.pathNames + QStringList{f.name}).join(QLatin1Char('/'));
    // Folders keep an empty size even when the reply carries a number for them.
    if (!f.isFolder) {
        const auto size = readUInt64(f.bytes);
        // 32 and 64 bits all set are the unknown sizes of the two MTP size fields.
        if (size != std::numeric_limits<quint32>::max() && size != std::numeric_limits<quint64>::max())
            entry.sizeBytes = size;
    }
    return entry;
}

// Offset and limit are each looked up in the reply's details first, then in the request, and
// otherwise keep the defaults of the struct. fileCount is the number of entries in this reply.
AgentCLIResponseV2::Pagination pagination(const AgentDetails& details, qsizetype fileCount,
                                          const std::optional<AgentBridgeRequest>& request) {
    AgentCLIResponseV2::Pagination page;
    const AgentBridgeParameters* params = request ? &request->params : nullptr;
    if (const auto offset = detailInt64(details, QStringLiteral("offset")))
        page.offset = *offset;
    else if (params && params->offset)
        page.offset = *params->offset;
    // An unreadable detail falls through as if it were missing: limit "x" with a requested limit
    // of 20 gives 20.
    if (const auto limit = detailInt64(details, QStringLiteral("limit")))
        page.limit = *limit;
    else if (params && params->limit)
        page.limit = *params->limit;
    // This flag is spelled "yes", unlike the "true" of the other flags.
    page.truncated = details.value(QStringLiteral("truncated")) == QLatin1String("yes");
    page.totalCount = detailInt64(details, QStringLiteral("count"));
    page.omittedInvalidNames = detailInt64(details, QStringLiteral("omittedInvalidNames")).value_or(0);
    // A cut-off listing can be continued by offset. A cut-off search gets no offset, only the
    // advice to narrow it.
    const bool isListing = request && request->method == AgentBridgeMethod::filesList;
    if (isListing && page.truncated) {
        qint64 next = 0;
        // The application keeps offsets small; a sum past the range stays at its end.
        if (__builtin_add_overflow(page.offset, static_cast<qint64>(fileCount), &next))
            next = std::numeric_limits<qint64>::max();
        // Counts from the entries received, not from the limit: offset 0 with 100 files continues
        // at 100.
        page.nextOffset = next;
    }
    if (page.truncated) {
        page.nextAction =
            page.nextOffset
                ? QStringLiteral("Repeat files.list with the same storage/path and --offset %1.")
                      .arg(*page.nextOffset)
                : QStringLiteral("Search was incomplete; narrow --path or --query and repeat files.search.");
    }
    return page;
}

} // namespace

// Fills the result part by part. nextAction can be set by the device, the operation and the plan
// in that order, and the later one wins, so the order of these blocks matters.
AgentCLIResponseV2 AgentCLIResponseV2::from(const AgentIPCResponse& reply,
                                            const std::optional<AgentBridgeRequest>& request) {
    AgentCLIResponseV2 document;
    document.requestId = reply.id;
    document.ok = reply.ok;
    document.error = reply.error;
    // A plain failure ends here and carries its error without a result.
    if (!reply.result)
        return document;
    const AgentIPCResponse::Result& r = *reply.result;
    // Missing details become an empty map, so every lookup below simply finds nothing.
    const AgentDetails details = r.details.value_or(AgentDetails{});
    const auto isMethod = [&request](AgentBridgeMethod method) {
        return request && request->method == method;
    };

    Result result;
    result.state = r.state;
    if (isMethod(AgentBridgeMethod::deviceStatus)) {
        Device device;
        device.connected = details.value(QStringLiteral("connected")) == QLatin1String("true");
        // The identifiers are copied only for a live connection; a device name left in a
        // disconnected reply is dropped.
        if (device.connected) {
            device.deviceId = detail(details, QStringLiteral("device"));
            device.connectionId = detail(details, QStringLiteral("connection"));
        }
        result.nextAction = device.connected ? kConnectedNext : kDisconnectedNext;
        result.device = device;
    }
    if (r.storages) {
        QList<Storage> storages;
        for (const AgentStorage& s : *r.storages)
            storages.append(storage(s));
        result.storages = storages;
    }
    if (r.files) {
        QList<File> files;
        for (const AgentFile& f : *r.files)
            files.append(file(f));
        result.files = files;
        // Paging accompanies every file list, even an empty one, and is absent when the reply has
        // no list.
        result.pagination = pagination(details, r.files->size(), request);
    }
    if (r.operations) {
        QList<Operation> operations;
        for (const AgentOperationSummary& summary : *r.operations)
            operations.append(operation(summary.id, summary.state, summary.details, summary.message));
        result.operations = operations;
    }
    // A plan reply names its plan as the operation; the plan itself is what matters there.
    if (r.operationId && !isMethod(AgentBridgeMethod::transferPlan)) {
        const QString& id = *r.operationId;
        // Stays null when the reply has no summary with this identifier; the details of the reply
        // itself are used then.
        const AgentOperationSummary* summary = nullptr;
        if (r.operations) {
            for (const AgentOperationSummary& candidate : *r.operations) {
                if (candidate.id == id) {
                    summary = &candidate;
                    break;
                }
            }
        }
        // A requested cancellation hides the reported state: "running" with targetState
        // "cancelling" is shown as "cancelling", which is not terminal, so polling goes on.
        const QString state = details.value(QStringLiteral("targetState")) == QLatin1String("cancelling")
                                  ? QStringLiteral("cancelling")
                                  : r.state;
        result.state = state;
        // The operation's own message comes first; the error of the reply fills in only when there
        // is none.
        std::optional<QString> message = summary ? summary->message : std::nullopt;
        if (!message && reply.error)
            message = reply.error->message;
        // A matching summary replaces the reply's details as a whole; the two are not merged.
        const Operation op = operation(id, state, summary ? summary->details : details, message);
        // Terminal is tested first, so a confirmation flag left on a finished operation does not
        // ask the user for anything.
        if (op.terminal)
            result.nextAction = kFinishedNext;
        else if (op.awaitingUserConfirmation)
            result.nextAction =
                QStringLiteral("Ask the user to approve the shown plan in Kestrune. Poll "
                               "operation.get --operation-id %1; do not submit another write.")
                    .arg(id);
        else
            result.nextAction =
                QStringLiteral("Poll operation.get --operation-id %1 until terminal is true; do not submit "
                               "another write.")
                    .arg(id);
        result.operation = op;
    }
    // Comes after the device and operation blocks so that the plan's own advice replaces theirs.
    if (r.plan)
        result.nextAction = r.plan->nextAction;
    result.favorites = r.favorites;
    result.planId = r.planId;
    result.plan = r.plan;
    result.access = r.access;
    document.result = result;
    return document;
}

Json AgentCLIResponseV2::Device::toJson() const {
    Json object = {{"connected", connected}};
    if (deviceId)
        object["deviceId"] = deviceId->toStdString();
    if (connectionId)
        object["connectionId"] = connectionId->toStdString();
    return object;
}

// Unknown sizes are left out rather than written as 0, which would read as a full or empty
// storage.
Json AgentCLIResponseV2::Storage::toJson() const {
    Json object = {{"storageId", storageId},
                   {"name", name.toStdString()},
                   {"writable", writable},
                   {"role", role.toStdString()}};
    if (capacityBytes)
        object["capacityBytes"] = *capacityBytes;
    if (freeBytes)
        object["freeBytes"] = *freeBytes;
    return object;
}

Json AgentCLIResponseV2::File::toJson() const {
    Json object = {{"name", name.toStdString()}, {"type", type.toStdString()}, {"path", path.toStdString()}};
    // Both branches are wrapped in Json because the conditional operator needs one common type.
    object["sizeBytes"] = sizeBytes ? Json(*sizeBytes) : Json(nullptr);
    return object;
}

Json AgentCLIResponseV2::Pagination::toJson() const {
    Json object = {{"offset", offset},
                   {"limit", limit},
                   {"truncated", truncated},
                   {"omittedInvalidNames", omittedInvalidNames}};
    if (totalCount)
        object["totalCount"] = *totalCount;
    if (nextOffset)
        object["nextOffset"] = *nextOffset;
    if (nextAction)
        object["nextAction"] = nextAction->toStdString();
    return object;
}

// The identifier, the state and the three flags are always written; progress and texts appear only
// when known.
Json AgentCLIResponseV2::Operation::toJson() const {
    Json object = {{"operationId", operationId.toStdString()},
                   {"state", state.toStdString()},
                   {"terminal", terminal},
                   {"succeeded", succeeded},
                   {"awaitingUserConfirmation", awaitingUserConfirmation}};
    if (completedBytes)
        object["completedBytes"] = *completedBytes;
    if (totalBytes)
        object["totalBytes"] = *totalBytes;
    if (bytesPerSecond)
        object["bytesPerSecond"] = *bytesPerSecond;
    if (etaSeconds)
        object["etaSeconds"] = *etaSeconds;
    if (verification)
        object["verification"] = verification->toStdString();
    if (message)
        object["message"] = message->toStdString();
    return object;
}

// The order of these assignments does not show in the output: the tests expect keys in
// alphabetical order.
Json AgentCLIResponseV2::Result::toJson() const {
    Json object = {{"state", state.toStdString()}};
    if (device)
        object["device"] = device->toJson();
    if (storages)
        object["storages"] = list(*storages);
    if (files)
        object["files"] = list(*files);
    if (pagination)
        object["pagination"] = pagination->toJson();
    if (favorites)
        object["favorites"] = list(*favorites);
    if (planId)
        object["planId"] = planId->toStdString();
    if (plan)
        object["plan"] = plan->toJson();
    if (operation)
        object["operation"] = operation->toJson();
    if (operations)
        object["operations"] = list(*operations);
    if (nextAction)
        object["nextAction"] = nextAction->toStdString();
    if (access)
        object["access"] = access->toJson();
    return object;
}

// Result and error are independent: a failed operation can carry both, so neither may be taken to
// exclude the other.
Json AgentCLIResponseV2::toJson() const {
    Json object = {{"v", v}, {"requestId", requestId.toStdString()}, {"ok", ok}};
    if (result)
        object["result"] = result->toJson();
    if (error)
        object["error"] = error->toJson();
    return object;
}

} // namespace kestrune
