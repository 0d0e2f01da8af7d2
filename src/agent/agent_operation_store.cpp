/*
 * Journals agent requests in one JSON file, so that a repeated request can be answered from its
 * record instead of being run again. The file is read at construction and once more when
 * acquireOwnership() gets the lock; until then changes are refused. reserve() writes a record
 * before the work starts, update() moves its state, bindPlan() ties a commit to its plan, and
 * reconcileInterrupted() closes records left open. Each change rewrites the whole file through
 * persistLocked(), which also prunes old records. mutex_ guards the shared state, and methods
 * ending in Locked expect the caller to hold it.
 */
#include "agent/agent_operation_store.h"

#include "agent/agent_private_folder.h"
#include "base/file_system.h"
#include "base/hex_text.h"
#include "base/kestrune_log.h"
#include "base/local_file.h"
#include "base/own_file.h"
#include "base/private_json_store.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

// A journal file that reads but breaks the journal's own rules.
class AgentOperationJournalError : public KestruneError {
public:
    // Code 1 stands for an unsupported schema and any other code for a bad record; loadLocked()
    // throws 1 and 2.
    explicit AgentOperationJournalError(long code)
        : code_(code) {}
    QString errorDomain() const override { return QStringLiteral("Kestrune.AgentOperationStore"); }
    long errorCode() const override { return code_; }
    QString englishDescription() const override {
        return code_ == 1 ? QStringLiteral("Unsupported agent operation journal schema.")
                          : QStringLiteral("Invalid agent operation journal record.");
    }

private:
    long code_;
};

QString dateText(const QDateTime& date) {
    return json::internetDateTimeText(date);
}

// Whole seconds in UTC with "Z": the one form the journal writes, and the only one it reads.
QDateTime readDate(const json::ObjectReader& reader, const char* key) {
    const QString text = reader.string(key);
    const auto date =
        text.endsWith(QLatin1Char('Z')) ? json::parseInternetDateTime(text, false) : std::nullopt;
    // A valid moment in another form is refused too: "2024-05-01T10:00:00+02:00" does not end in
    // "Z", so it is not even parsed.
    if (!date)
        throw JSONDecodingError::dataCorrupted(
            reader.pathOf(key), QStringLiteral("Expected date string to be ISO8601-formatted."));
    return json::journalDateTime(*date, reader.pathOf(key));
}

// A SHA-256 digest is 32 bytes, so 64 hex digits. Both letter cases pass here, and loadLocked()
// lowers them afterwards.
bool isHexDigest(const QString& text) {
    if (text.size() != 64)
        return false;
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    });
}

QDateTime wholeSeconds(const QDateTime& date) {
    return QDateTime::fromSecsSinceEpoch(date.toSecsSinceEpoch(), Qt::UTC);
}

} // namespace

// Only the four open states are listed, so a state added later counts as final unless it is added
// here. Final records can be pruned and are skipped by reconcileInterrupted().
bool isFinal(AgentOperationState state) {
    switch (state) {
    case AgentOperationState::pending:
    case AgentOperationState::planned:
    case AgentOperationState::queued:
    case AgentOperationState::running:
        return false;
    default:
        return true;
    }
}

// The lower-case form matters, because reserve() compares digests as plain text.
QString agentPayloadHash(const QByteArray& payload) {
    return lowercaseHexString(QCryptographicHash::hash(payload, QCryptographicHash::Sha256));
}

// Rebuilds the reply for a repeated request from the record, under the id of the new request. A
// failure still carries a result beside the error, so the caller learns the state and the
// operation ID either way.
AgentIPCResponse AgentOperationRecord::replay(const QString& requestID) const {
    const bool storedOK = response && response->ok;
    // An open record succeeds with no response yet or with an ok one. A completed record needs a
    // stored ok response: completed without a response gives false && true || true && false, so it
    // is reported as a failure. Other final states fail whatever was stored.
    const bool success = (state == AgentOperationState::completed || !isFinal(state)) &&
                         (storedOK || (!response && !isFinal(state)));
    AgentIPCResponse reply;
    reply.id = requestID;
    reply.ok = success;
    AgentIPCResponse::Result result;
    result.requestId = requestID;
    result.state = rawValue(state);
    result.operationId = operationID;
    // Only the plan ID and the details are taken from the stored result; lists such as files or
    // favorites are not repeated.
    const auto& storedResult = response ? response->result : std::nullopt;
    // The record's own plan ID wins over the one in the stored response.
    result.planId = planID ? planID : (storedResult ? storedResult->planId : std::nullopt);
    if (storedResult)
        result.details = storedResult->details;
    reply.result = std::move(result);
    if (success)
        return reply;
    // A stored error is repeated unchanged. Without one the state decides: a cancelled record gets
    // the cancelled code, and an interrupted one gets internalError with a hint to check the
    // device.
    if (response && response->error) {
        reply.error = response->error;
    } else {
        reply.error = AgentIPCResponse::Failure{rawValue(state == AgentOperationState::cancelled
                                                             ? AgentIPCError::Code::cancelled
                                                             : AgentIPCError::Code::internalError),
                                                QStringLiteral("Operation outcome: ") + rawValue(state) +
                                                    QStringLiteral(". Check the device before retrying."),
                                                std::nullopt, std::nullopt};
    }
    return reply;
}

// An empty response or plan ID leaves its key out, which fromJson() reads back as empty.
Json AgentOperationRecord::toJson() const {
    Json object = {{"requestID", requestID.toStdString()},
                   {"operationID", operationID.toStdString()},
                   {"method", method.toStdString()},
                   {"payloadHash", payloadHash.toStdString()},
                   {"state", rawValue(state).toStdString()},
                   {"createdAt", dateText(createdAt).toStdString()},
                   {"updatedAt", dateText(updatedAt).toStdString()}};
    if (response)
        object["response"] = response->toJson();
    if (planID)
        object["planID"] = planID->toStdString();
    return object;
}

AgentOperationRecord AgentOperationRecord::fromJson(const Json& value, const QString& codingPath) {
    const json::ObjectReader reader(value, codingPath);
    AgentOperationRecord record;
    record.requestID = reader.string("requestID");
    record.operationID = reader.string("operationID");
    record.method = reader.string("method");
    record.payloadHash = reader.string("payloadHash");
    const auto state = fromRawValue<AgentOperationState>(reader.string("state"));
    // An unknown state word throws, and since loadLocked() accepts the file as a whole, one such
    // record rejects the entire journal.
    if (!state)
        throw JSONDecodingError::dataCorrupted(reader.pathOf("state"),
                                               QStringLiteral("Cannot initialize AgentOperationState"));
    record.state = *state;
    if (const Json* response = reader.optional("response"))
        record.response = AgentIPCResponse::fromJson(*response, reader.pathOf("response"));
    record.planID = reader.optionalString("planID");
    record.createdAt = readDate(reader, "createdAt");
    record.updatedAt = readDate(reader, "updatedAt");
    return record;
}

// The path is made absolute, so a later change of working directory does not move the journal.
// Loading here happens without the ownership lock: records can be read at once, but writes have to
// wait for acquireOwnership().
AgentOperationStore::AgentOperationStore(QString filePath, Environment environment)
    : filePath_(QFileInfo(filePath).absoluteFilePath())
    , environment_(std::move(environment)) {
    if (!environment_.clock)
        environment_.clock = [] { return QDateTime::currentDateTimeUtc(); };
    if (!environment_.writeFile)
        environment_.writeFile = [](const QString& path, const QByteArray& bytes) {
            fs::writeFileAtomically(path, bytes, 0600);
        };
    removeAbandonedStoreTemporaries(filePath_, QStringLiteral("agent-operations"));
    const std::lock_guard guard(mutex_);
    loadLocked();
}

AgentOperationStore::~AgentOperationStore() {
    releaseOwnership();
}

// A configured storage root wins, even in tests and demo mode. Those otherwise use a temporary
// folder with the process ID in its name, so two running processes do not share a journal.
QString AgentOperationStore::filePath(const AppConfiguration& configuration,
                                      const AppConfiguration::Environment& environment, bool isTesting) {
    if (configuration.storageRoot)
        return *configuration.storageRoot + QStringLiteral("/agent-operations.json");
    if (isTesting || environment.value(QStringLiteral("KESTRUNE_DEMO")) == QLatin1String("1"))
        return agentPrivateTemporaryFolder(environment) + QStringLiteral("/Kestrune-agent-tests-") +
               QString::number(QCoreApplication::applicationPid()) + QStringLiteral("/operations.json");
    return StoreLocation::defaultDataFolder() + QStringLiteral("/agent-operations-v1.json");
}

// Loads all or nothing. A missing file gives an empty store without an error; any failure also
// leaves the store empty but sets loadError_.
void AgentOperationStore::loadLocked() {
    records_.clear();
    loadError_ = nullptr;
    writePending_ = false;
    try {
        const std::optional<QByteArray> bytes = fs::readOwnFile(filePath_, maximumFileSize);
        if (!bytes)
            return;
        const Json document = json::parse(*bytes);
        const json::ObjectReader envelope(document, QString());
        const Json& schema = envelope.required("schema");
        if (!schema.is_number_integer() && !json::isDecimal(schema))
            throw JSONDecodingError::typeMismatch(envelope.pathOf("schema"), QStringLiteral("a number"));
        const Json& recordsJson = envelope.required("records");
        if (!recordsJson.is_object())
            throw JSONDecodingError::typeMismatch(envelope.pathOf("records"), QStringLiteral("an object"));
        // Records are collected aside and moved into records_ only after every one has passed the
        // checks below.
        QMap<QString, AgentOperationRecord> loaded;
        for (auto it = recordsJson.begin(); it != recordsJson.end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            loaded.insert(key, AgentOperationRecord::fromJson(it.value(), QStringLiteral("records.") + key));
        }
        // Checked after the records are decoded, so a file with schema 2 and an undecodable record
        // reports the record's error, not the schema's.
        if (!schema.is_number_integer() || schema.get<qint64>() != 1)
            throw AgentOperationJournalError(1);
        for (auto it = loaded.begin(); it != loaded.end(); ++it) {
            AgentOperationRecord& record = it.value();
            // The key must equal the record's own request ID, because lookups go by key while
            // pruneLocked() removes by requestID.
            if (it.key() != record.requestID || !isUuidText(record.requestID) ||
                !isUuidText(record.operationID) || !fromRawValue<AgentBridgeMethod>(record.method) ||
                !isHexDigest(record.payloadHash))
                throw AgentOperationJournalError(2);
            // New digests are lower-case; an upper-case one would never match a replay.
            record.payloadHash = record.payloadHash.toLower();
        }
        records_ = std::move(loaded);
    } catch (const std::exception& error) {
        records_.clear();
        // While this is set, writableLocked() is false, so a journal that could not be read is not
        // overwritten with an empty one. A later successful load clears it.
        loadError_ = std::current_exception();
        // Once: a start loads the file twice, when the store is made and when it is owned.
        if (!loadFailureLogged_) {
            loadFailureLogged_ = true;
            KestruneLog::error(error, QStringLiteral("agent-operations.load.failed"));
        }
    }
}

// Makes this store the journal's single writer. Calling it again while owning does nothing; after
// releaseOwnership() it throws, so a closed store cannot come back.
void AgentOperationStore::acquireOwnership() {
    const std::lock_guard guard(mutex_);
    if (ownershipDescriptor_ >= 0)
        return;
    if (ownershipClosed_)
        throw AgentIPCError(AgentIPCError::Code::busy,
                            QStringLiteral("This agent operation store has already been closed."));
    const QString folder = QFileInfo(filePath_).path();
    if (!QFileInfo(folder).exists())
        fs::ensurePrivateDirectory(folder, 0700);
    fs::UniqueFd fd = fs::openFileOrThrow(lockFilePath(filePath_), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    // LOCK_NB makes a second store fail at once instead of waiting. If it throws, fd closes the
    // file, and the member stays negative.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        throw AgentIPCError(AgentIPCError::Code::busy,
                            QStringLiteral("Another Kestrune agent operation store is already running."));
    // Handed over only once the lock is held, so a non-negative descriptor means ownership
    // everywhere else in the class.
    ownershipDescriptor_ = fd.release();
    // Another owner may have written the file between the constructor's load and this lock, so the
    // earlier copy cannot be relied on.
    loadLocked();
}

bool AgentOperationStore::ownsJournal() const {
    const std::lock_guard guard(mutex_);
    return ownershipDescriptor_ >= 0;
}

// Stops further writes but keeps the lock, so no other store can take the journal until
// releaseOwnership() runs.
void AgentOperationStore::markClosed() {
    const std::lock_guard guard(mutex_);
    ownershipClosed_ = true;
}

// Does nothing for a store that owns nothing, so the destructor may follow an explicit release. In
// that case the store is not marked closed either.
void AgentOperationStore::releaseOwnership() {
    const std::lock_guard guard(mutex_);
    if (ownershipDescriptor_ < 0)
        return;
    ::flock(ownershipDescriptor_, LOCK_UN);
    ::close(ownershipDescriptor_);
    ownershipDescriptor_ = -1;
    ownershipClosed_ = true;
}

// Every change has to pass this first: the journal was read without error, the store is not closed
// and the lock is held.
bool AgentOperationStore::writableLocked() const {
    return !loadError_ && !ownershipClosed_ && ownershipDescriptor_ >= 0;
}

// With whole seconds, two changes can carry the same time, so sorting by date needs a rule for
// ties.
QDateTime AgentOperationStore::now() const {
    return wholeSeconds(environment_.clock());
}

// Does not ask for ownership: a loaded store that has no lock yet counts as available, while
// reserve() still answers unavailable.
bool AgentOperationStore::isAvailable() const {
    const std::lock_guard guard(mutex_);
    return !loadError_ && !ownershipClosed_;
}

// Prunes in two steps, first by age and then by count. Open records and those of a held plan are
// neither removed nor counted toward the limit.
void AgentOperationStore::pruneLocked() {
    const QDateTime cutoff = now().addDays(-retentionDays);
    QList<const AgentOperationRecord*> finals;
    const auto held = [this](const AgentOperationRecord& record) {
        return record.planID && heldPlans_.contains(*record.planID);
    };
    for (auto it = records_.begin(); it != records_.end();) {
        // The comparison is strict, so a record updated exactly at the cutoff stays.
        if (isFinal(it->state) && it->updatedAt < cutoff && !held(*it)) {
            it = records_.erase(it);
            continue;
        }
        if (isFinal(it->state) && !held(*it))
            finals.append(&it.value());
        ++it;
    }
    if (finals.size() <= maximumFinalRecords)
        return;
    // Oldest first, with the request ID settling equal times so that the choice does not vary.
    std::sort(finals.begin(), finals.end(), [](const AgentOperationRecord* a, const AgentOperationRecord* b) {
        return a->updatedAt != b->updatedAt ? a->updatedAt < b->updatedAt : a->requestID < b->requestID;
    });
    // The IDs are copied before anything is removed, because finals points into records_ and a
    // removal ends the life of the record it points to. With three records over the limit, the
    // first three IDs are taken.
    QStringList oldest;
    for (qsizetype i = 0; i < finals.size() - maximumFinalRecords; ++i)
        oldest.append(finals.at(i)->requestID);
    for (const QString& id : oldest)
        records_.remove(id);
}

// Writes the complete journal. On failure the records stay in memory and writePending_ is set, so
// the next write or flushPendingWrite() carries them. Pruning comes first and is not undone by a
// failed write.
bool AgentOperationStore::persistLocked() {
    try {
        pruneLocked();
        const QString folder = QFileInfo(filePath_).path();
        if (!QFileInfo(folder).exists())
            fs::ensurePrivateDirectory(folder, 0700);
        Json recordsJson = Json::object();
        for (auto it = records_.cbegin(); it != records_.cend(); ++it)
            recordsJson[it.key().toStdString()] = it->toJson();
        const Json envelope = {{"schema", 1}, {"records", std::move(recordsJson)}};
        environment_.writeFile(filePath_, json::serialize(envelope));
        // The writer can be replaced through the environment, so the owner-only mode is set here
        // as well. A failure counts as a failed write.
        if (::chmod(fs::encodedPath(filePath_).constData(), 0600) != 0)
            throw FileSystemError(QStringLiteral("protect"), filePath_, errno);
        writePending_ = false;
        return true;
    } catch (const std::exception& error) {
        writePending_ = true;
        KestruneLog::error(error, QStringLiteral("agent-operations.persist.failed"));
        return false;
    }
}

// True means nothing is left to write. With a write pending but the store not writable, it returns
// false and the change stays in memory.
bool AgentOperationStore::flushPendingWrite() {
    const std::lock_guard guard(mutex_);
    if (!writePending_)
        return true;
    if (!writableLocked())
        return false;
    return persistLocked();
}

// Treats every open record as left over from an earlier run, so it must run before new work is
// reserved; otherwise live operations would be marked interrupted too.
void AgentOperationStore::reconcileInterrupted() {
    const std::lock_guard guard(mutex_);
    if (!writableLocked())
        return;
    bool changed = false;
    for (AgentOperationRecord& record : records_) {
        if (isFinal(record.state))
            continue;
        // The state has to be set before replay() is called, since replay() reads it. A running
        // record without a response then stores a failure, which later repeats return as it is.
        record.state = AgentOperationState::interrupted;
        record.response = record.replay(record.requestID);
        record.updatedAt = now();
        changed = true;
    }
    if (changed)
        persistLocked();
}

// Returns a copy, so the caller can keep it after the lock is gone.
std::optional<AgentOperationRecord> AgentOperationStore::record(const QString& requestID) const {
    const std::lock_guard guard(mutex_);
    const auto found = records_.constFind(requestID);
    if (found == records_.cend())
        return std::nullopt;
    return *found;
}

// The pointer leads into records_ and is good only while the caller holds mutex_ and changes
// nothing in the map.
const AgentOperationRecord* AgentOperationStore::commitForPlanLocked(const QString& planID) const {
    const QString commit = rawValue(AgentBridgeMethod::transferCommit);
    for (const AgentOperationRecord& record : records_) {
        if (record.method == commit && record.planID == planID)
            return &record;
    }
    return nullptr;
}

std::optional<AgentOperationRecord> AgentOperationStore::recordForPlanID(const QString& planID) const {
    const std::lock_guard guard(mutex_);
    if (const AgentOperationRecord* record = commitForPlanLocked(planID))
        return *record;
    return std::nullopt;
}

// Newest first; records with the same time keep their order by request ID from the map. A negative
// limit returns all of them, and zero returns none.
QList<AgentOperationRecord> AgentOperationStore::recentTransfers(qsizetype limit) const {
    const std::lock_guard guard(mutex_);
    QList<AgentOperationRecord> transfers;
    const QString commit = rawValue(AgentBridgeMethod::transferCommit);
    const QString enqueue = rawValue(AgentBridgeMethod::transferEnqueue);
    for (const AgentOperationRecord& record : records_) {
        if (record.method == commit || record.method == enqueue)
            transfers.append(record);
    }
    std::stable_sort(transfers.begin(), transfers.end(),
                     [](const AgentOperationRecord& a, const AgentOperationRecord& b) {
                         return a.updatedAt > b.updatedAt;
                     });
    if (limit >= 0 && transfers.size() > limit)
        transfers.resize(limit);
    return transfers;
}

QMap<QString, AgentOperationRecord> AgentOperationStore::records() const {
    const std::lock_guard guard(mutex_);
    return records_;
}

// Must succeed before a request is run. The same id with the same method and payload gives the
// existing record, and the same id with anything else is a conflict.
AgentOperationReservation AgentOperationStore::reserve(const QString& requestID, AgentBridgeMethod method,
                                                       const QByteArray& payload) {
    using Outcome = AgentOperationReservation::Outcome;
    const std::lock_guard guard(mutex_);
    if (!writableLocked())
        return {Outcome::unavailable, std::nullopt};
    // Hashes the raw bytes, so the same JSON with its keys in another order counts as a different
    // payload.
    const QString hash = agentPayloadHash(payload);
    const QString methodText = rawValue(method);
    if (const auto found = records_.constFind(requestID); found != records_.cend()) {
        if (found->payloadHash == hash && found->method == methodText)
            return {Outcome::existing, *found};
        return {Outcome::conflict, std::nullopt};
    }
    AgentOperationRecord record;
    record.requestID = requestID;
    // The operation ID is the request ID, which bindPlan() relies on when it compares the two.
    record.operationID = requestID;
    record.method = methodText;
    record.payloadHash = hash;
    record.state = method == AgentBridgeMethod::transferPlan ? AgentOperationState::planned
                                                             : AgentOperationState::pending;
    record.createdAt = now();
    record.updatedAt = record.createdAt;
    // Inserted before the write, because persistLocked() saves whatever is in records_.
    records_.insert(requestID, record);
    if (!persistLocked()) {
        // The request must not run without its record on disk.
        records_.remove(requestID);
        return {Outcome::unavailable, std::nullopt};
    }
    return {Outcome::newRequest, record};
}

bool AgentOperationStore::update(const QString& requestID, AgentOperationState state,
                                 const std::optional<AgentIPCResponse>& response) {
    const std::lock_guard guard(mutex_);
    if (!writableLocked())
        return false;
    const auto found = records_.find(requestID);
    if (found == records_.end())
        return false;
    AgentOperationRecord& record = found.value();
    // A late progress report must not reopen a finished operation. It is ignored and still returns
    // true; a change from one final state to another goes through.
    if (isFinal(record.state) && !isFinal(state))
        return true;
    record.state = state;
    // Without a response the stored one is kept. A plan request learns its plan ID here, as
    // reserve() leaves it empty, and from then on the record can be held by setHeldPlans().
    if (response) {
        record.response = response;
        if (record.method == rawValue(AgentBridgeMethod::transferPlan) && response->result &&
            response->result->planId)
            record.planID = response->result->planId;
    }
    record.updatedAt = now();
    // Memory stays authoritative when the write fails: the next write carries the change, so a
    // finished operation is never reported open again because of one failed write.
    return persistLocked();
}

// Replaces the whole set instead of adding to it. It lives in memory only and takes effect at the
// next prune, for the plan's own record and the commit bound to it alike.
void AgentOperationStore::setHeldPlans(QSet<QString> planIDs) {
    const std::lock_guard guard(mutex_);
    heldPlans_ = std::move(planIDs);
}

// Lets one commit claim a plan. Repeating the call for the same pair returns true, while a second
// commit for the same plan gets false.
bool AgentOperationStore::bindPlan(const QString& planID, const QString& commitRequestID) {
    const std::lock_guard guard(mutex_);
    if (!writableLocked())
        return false;
    const auto found = records_.find(commitRequestID);
    if (found == records_.end())
        return false;
    if (const AgentOperationRecord* bound = commitForPlanLocked(planID))
        return bound->operationID == commitRequestID;
    // A record keeps the plan it already has, so asking for a different one fails.
    if (found->planID)
        return *found->planID == planID;
    found->planID = planID;
    // Writing also prunes records_, so the record is looked up again instead of going through
    // found.
    if (!persistLocked()) {
        // The commit gives up on false, so the plan must stay free for another attempt.
        if (const auto again = records_.find(commitRequestID); again != records_.end())
            again->planID.reset();
        return false;
    }
    return true;
}

} // namespace kestrune
