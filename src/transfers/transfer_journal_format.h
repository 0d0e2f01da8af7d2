#pragma once

#include "base/errors.h"
#include "base/failure_reason.h"
#include "base/json_coding.h"
#include "base/local_file_fingerprint.h"
#include "base/raw_value_enum.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <memory>
#include <optional>
#include <utility>

namespace kestrune {

// The journal's own failures: a file of another format, and a request that cannot be stored.
class TransferJournalError : public KestruneError {
public:
    enum class Case {
        unsupportedSchema = 1,
        // A local path Qt could only decode with replacement characters (its bytes are not UTF-8):
        // stored, it would name another item, so recovery would act on the wrong thing.
        unrepresentableLocalPath = 2,
    };

    static TransferJournalError unsupportedSchema();
    static TransferJournalError unrepresentableLocalPath(QString path);

    Case errorCase() const { return case_; }
    QString errorDomain() const override { return QStringLiteral("Kestrune.TransferJournal"); }
    long errorCode() const override { return static_cast<long>(case_); }
    QString englishDescription() const override;
    QString errorDescription() const override;

private:
    TransferJournalError(Case errorCase, QString path)
        : case_(errorCase)
        , path_(std::move(path)) {}
    Case case_;
    QString path_;
};

// The stored form of one transfer request: the local side as its fingerprint (flattened into
// "local..." keys in the file), the remote side by names (handles do not survive a reconnection).
struct TransferJournalRequest {
    enum class Kind { upload, download };

    Kind kind = Kind::upload;
    QString localPath; // standardised: the upload's source, the download's destination
    // What stood at localPath when the request was made.
    LocalFileFingerprint localFingerprint;
    // Whether the fingerprint's `exists` was journalled. Records written before it was leave
    // "localExisted" out: their local side can never be proved unchanged, and `exists` reads false.
    bool localExistenceKnown = false;
    QString storageName;
    quint64 storageCapacity = 0;
    QStringList parentPathNames;
    std::optional<bool> parentPathKnown;
    std::optional<QString> backupManifestPath;
    std::optional<QUuid> backupManifestID;
    std::optional<QString> backupManifestDigest;
    std::optional<QUuid> backupManifestEntryID;
    std::optional<QString> agentOperationID;
    std::optional<LocalFileFingerprintTree> expectedSourceTree;
    // Present for a download, absent for an upload.
    std::optional<QString> remoteName;
    std::optional<quint64> remoteSize;
    std::optional<QDateTime> remoteCreatedAt;
    std::optional<QDateTime> remoteModifiedAt;
    std::optional<bool> remoteIsFolder;
    bool replaceExisting = false; // false for an upload

    // The local side: the path standardised, the fingerprint with its existence known.
    void setLocal(const QString& path, const LocalFileFingerprint& fingerprint);
    // A copy aimed at another local location, fingerprinted now; every other field is kept.
    TransferJournalRequest replacingLocalDestination(const QString& path) const;

    // Throws TransferJournalError::unrepresentableLocalPath when a local path or source-tree name
    // cannot be stored faithfully as UTF-8 text.
    void checkRepresentable() const;

    static QString rawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(const QString& text);

    // Field by field; replacing a record's request by an unequal one forgets its acknowledgements.
    friend bool operator==(const TransferJournalRequest&, const TransferJournalRequest&) = default;
};

// A whole save backup run as one request: the backup folder as a folder download bound to its
// manifest, with no manifest entry of its own. The manifest says which saves are still to come.
bool isSaveBackupRun(const TransferJournalRequest& request);

template <> struct RawTexts<TransferJournalRequest::Kind> {
    static constexpr std::array cases{
        RawText<TransferJournalRequest::Kind>{TransferJournalRequest::Kind::upload, "upload"},
        RawText<TransferJournalRequest::Kind>{TransferJournalRequest::Kind::download, "download"},
    };
};

// One queue item as journalled. The item's texts are kept as they stand: only the store decides
// what a record with an unknown text means.
struct TransferJournalRecord {
    QUuid id;      // the queue item's id
    QUuid batchID; // shared by the items of one queue preparation
    QString deviceIdentity;
    QString profile; // "DBI", "Switch Media", "Android" or "MTP"
    TransferJournalRequest request;
    QString name;
    QString direction;
    QString purpose;
    quint64 completed = 0;
    quint64 total = 0;
    QString state;
    std::optional<QString> error;
    // The error in every interface language by raw language value, for showing it in the language
    // of now (see failure_reason.h); empty when only the text as written is known, as in files of
    // earlier versions, which read the file without it.
    TextInLanguages errorInLanguages;
    QString verification;
    QDateTime updatedAt;
    // Raw values of ReliabilityWarning::RecoveryReason the user acknowledged for this item.
    std::optional<QSet<QString>> dismissedRecoveryReasons;
    std::optional<QDateTime> recoveryDismissedAt;

    friend bool operator==(const TransferJournalRecord&, const TransferJournalRecord&) = default;
};

// The journal file: {"records":[...],"schema":1}.
namespace TransferJournalFormat {

constexpr qint64 schema = 1;

// Compact, sorted keys, "/" escaped, dates as seconds since 1970 with every nanosecond kept.
QByteArray encode(const QList<TransferJournalRecord>& records);

// Records shared between the store and its writer, in file order: a record that did not change is
// the same object in the next snapshot, and a record object never changes once shared. The
// pointers sit in chunks that snapshots share too, so replacing one record copies its chunk and
// the short list of chunks rather than a pointer per record: handing a journal of thousands of
// records over after one change costs about the same as handing over a short one.
class SharedJournalRecords {
public:
    using Record = std::shared_ptr<const TransferJournalRecord>;
    static constexpr qsizetype chunkSize = 64;

    SharedJournalRecords() = default;
    // Every record of the list, each pointing into it: nothing is copied.
    explicit SharedJournalRecords(const std::shared_ptr<const QList<TransferJournalRecord>>& whole);

    qsizetype size() const { return size_; }
    const Record& at(qsizetype index) const { return chunks_.at(index / chunkSize).at(index % chunkSize); }
    void replace(qsizetype index, Record record);

    template <typename Visit> void forEach(Visit visit) const {
        for (const QList<Record>& chunk : chunks_)
            for (const Record& record : chunk)
                visit(record);
    }

private:
    // Implicitly shared at both levels: a snapshot is a copy, and a change detaches only what it
    // touches.
    QList<QList<Record>> chunks_;
    qsizetype size_ = 0;
};

// The encoded bytes of the records of the last encode, so that a journal written again after a
// few records changed encodes only those. One thread at a time.
class EncodeCache {
public:
    // The same bytes as encode() of the records.
    QByteArray encode(const SharedJournalRecords& records);

private:
    QHash<const TransferJournalRecord*, std::pair<std::shared_ptr<const TransferJournalRecord>, QByteArray>>
        encoded_;
};
// All or nothing: one bad record makes the whole file unreadable (JSONDecodingError). A schema
// other than 1 throws TransferJournalError::unsupportedSchema.
QList<TransferJournalRecord> decode(const QByteArray& bytes);

} // namespace TransferJournalFormat

namespace json {

Json journalRequest(const TransferJournalRequest& request);
TransferJournalRequest readJournalRequest(const Json& value, const QString& codingPath);
Json journalRecord(const TransferJournalRecord& record);
TransferJournalRecord readJournalRecord(const Json& value, const QString& codingPath);

// A fingerprint as a JSON object keyed by its field names; absent fields are left out and the
// date is in the journal's form.
Json fingerprint(const LocalFileFingerprint& fingerprint);
Json fingerprintTree(const LocalFileFingerprintTree& tree);
LocalFileFingerprint readFingerprint(const Json& value, const QString& codingPath);
LocalFileFingerprintTree readFingerprintTree(const Json& value, const QString& codingPath);

} // namespace json
} // namespace kestrune
