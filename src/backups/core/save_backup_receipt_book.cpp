#include "backups/core/save_backup_receipt_book.h"

#include "backups/core/save_backup_folder.h"
#include "backups/core/save_backup_integrity_error.h"
#include "backups/core/save_backup_manifest_store.h"
#include "base/errors.h"
#include "base/file_system.h"
#include "base/held_folder.h"
#include "base/local_file.h"
#include "base/private_json_store.h"
#include "base/private_json_writer.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

namespace kestrune {

namespace {

using State = SaveBackupManifest::Entry::State;
using Status = SaveBackupManifest::Status;
namespace store = SaveBackupManifestStore;

bool sameText(const QString& a, const QString& b) {
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool hasReceipt(const SaveBackupManifest::Entry& entry) {
    return entry.state == State::completed && entry.actualBytes && entry.sha256;
}

// The stamp of the manifest in the held folder, as fileStamp gives one, without following a link.
// Not opened: on FUSE a file just closed may still count as open when the writer replaces it.
store::FileStamp manifestStampIn(const SaveBackupFolder& folder) {
    const QString path = QDir(folder.path()).filePath(QString::fromUtf8(SaveBackupManifest::fileName));
    struct stat info {};
    if (::fstatat(folder.held().descriptor(), SaveBackupManifest::fileName, &info, AT_SYMLINK_NOFOLLOW) != 0)
        throw SaveBackupIntegrityError::unsupportedEntry(path);
    if (S_ISLNK(info.st_mode))
        throw SaveBackupIntegrityError::symlink(path);
    if (!S_ISREG(info.st_mode))
        throw SaveBackupIntegrityError::unsupportedEntry(path);
    return store::stampOf(info);
}

} // namespace

struct SaveBackupReceiptBook::Copy {
    SaveBackupManifest manifest;
    QString digest;
    // Queue ids are unique in a valid manifest: each names at most one entry.
    QHash<QUuid, qsizetype> byQueueID;
    // encodedEntry() of each entry, in order; a changed one is encoded by the writer (`changed`).
    QList<QByteArray> entries;
    // The entries changed since they were last encoded here, with the number of their change.
    QHash<qsizetype, std::pair<quint64, SaveBackupManifest::Entry>> changed;
    quint64 changes = 0;
    // What the writer encoded of them, taken back by the next submit while the entry is unchanged.
    struct Encoded {
        std::mutex mutex;
        QHash<qsizetype, std::pair<quint64, QByteArray>> entries;
    };
    std::shared_ptr<Encoded> encoded = std::make_shared<Encoded>();

    void change(qsizetype index) { changed.insert(index, {++changes, manifest.files.at(index)}); }
    // Entries completed with their receipt.
    qsizetype receipted = 0;
    FileStamp stamp;
    // The files receipted through this copy, by entry, as they were measured.
    QHash<qsizetype, FileStamp> named;
};

// The final check a write of a completed manifest makes, on the writer thread, right before it.
struct SaveBackupReceiptBook::CompletionCheck {
    QString backupFolder;
    std::shared_ptr<const SaveBackupFolder> folder;
    QList<SaveBackupManifest::Entry> entries;
    QList<SaveBackupManifestStore::SavedFile> files;

    std::mutex mutex;
    // The entries whose receipts the write took back.
    QList<qsizetype> takenBack;

    // The entry of each file checked: only the receipted ones are.
    QList<qsizetype> indexes;

    QList<qsizetype> run() const {
        QList<qsizetype> changed;
        if (folder) {
            folder->check();
            changed = SaveBackupManifestStore::changedSaves(folder->held(), files);
        } else {
            changed = SaveBackupManifestStore::changedSaves(*fs::HeldFolder::hold(backupFolder), files);
        }
        for (qsizetype& index : changed)
            index = indexes.at(index);
        return changed;
    }
};

struct SaveBackupReceiptBook::Manifest {
    explicit Manifest(const QString& manifestPath)
        : path(manifestPath)
        , file(StoreLocation(manifestPath),
               {QStringLiteral("save-backup-manifest"), PrivateJsonStore::UnreadableFile::replace,
                /*logsPermissionFailures=*/false,
                [this](const QString& target, const QByteArray& bytes) { write(target, bytes); },
                // The backup folder's claim sweeps it, on the file worker.
                /*removesAbandonedTemporaries=*/false, /*logsReplacedFile=*/false,
                // The run made the folder: one moved away is never made again for the manifest.
                /*createsFolder=*/false,
                // Its path was resolved when the run made it.
                /*resolvesFolder=*/false})
        , writer(std::make_unique<PrivateJsonWriter>(file)) {
        writer->setMinimumInterval(writeInterval, false);
        // A write that failed leaves the file as it was before it: the copy no longer matches.
        QObject::connect(writer.get(), &PrivateJsonWriter::writeEnded, writer.get(),
                         [this](quint64, bool succeeded) {
                             if (!succeeded)
                                 forget();
                         });
    }

    // The writer thread: the folders of the saves it records, then the manifest writer's checks,
    // then the atomic, synced write.
    void write(const QString& target, const QByteArray& bytes) {
        QSet<QString> folders;
        std::shared_ptr<const SaveBackupFolder> held;
        {
            std::lock_guard lock(mutex);
            folders.swap(unsyncedFolders);
            held = folder;
        }
        // A receipt claims a save that is there after a crash: its name in its folder is durable
        // before the manifest is written (its bytes were, before it took the name).
        for (const QString& folder : std::as_const(folders))
            fs::syncFolder(folder);
        try {
            store::rejectSymlinkAncestors(target);
            struct stat info {};
            if (::lstat(fs::encodedPath(target).constData(), &info) == 0 && S_ISLNK(info.st_mode))
                throw SaveBackupIntegrityError::symlink(target);
            std::lock_guard writing(known->writing());
            // Last, right before the write: a folder moved away keeps its manifest, and one put
            // in its place never gets this one.
            if (held) {
                held->check();
                // Through the held folder: into it wherever it is now, never into one put in its place.
                held->writeFileAtomically(QFileInfo(target).fileName(), bytes);
            } else {
                fs::writeFileAtomically(target, bytes);
            }
            // Stamped where it was written: another program may move the folder away right after
            // the write, and the manifest then written is in the file all the same.
            known->add(held ? manifestStampIn(*held) : store::fileStamp(target, true));
            std::lock_guard lock(mutex);
            writeFailure = nullptr;
        } catch (...) {
            std::lock_guard lock(mutex);
            writeFailure = std::current_exception();
            throw;
        }
    }

    void forget() {
        copy.reset();
        known->clear();
    }

    bool hasPendingWrites() const { return !writer->outcome(writer->lastSubmitted()).has_value(); }

    // The copy holds changes not yet handed to the writer (a group being recorded).
    bool unsubmitted = false;

    QString path;
    std::shared_ptr<Copy> copy;
    quint64 lastUse = 0;

    // Shared with the writer thread and the workers.
    std::shared_ptr<KnownStamps> known = std::make_shared<KnownStamps>();
    mutable std::mutex mutex;
    std::exception_ptr writeFailure;
    // The folders of the saves received since the last write began.
    QSet<QString> unsyncedFolders;
    // The backup folder the manifest is written into only while it stands at its path.
    std::shared_ptr<const SaveBackupFolder> folder;
    // Main thread: the final checks of the writes not ended yet, by sequence, and the newest write
    // that made one.
    QHash<quint64, std::shared_ptr<CompletionCheck>> checks;
    quint64 checkedSequence = 0;

    PrivateJsonStore file;
    // Last: destroyed first, so that it drains into a file that still exists.
    std::unique_ptr<PrivateJsonWriter> writer;
};

SaveBackupReceiptBook::SaveBackupReceiptBook() = default;

SaveBackupReceiptBook::~SaveBackupReceiptBook() = default;

bool SaveBackupReceiptBook::KnownStamps::contains(const FileStamp& stamp) const {
    std::lock_guard lock(mutex_);
    return stamps_.contains(stamp);
}

void SaveBackupReceiptBook::KnownStamps::add(const FileStamp& stamp) {
    std::lock_guard lock(mutex_);
    // The newest few: the file is one of the last writes, or changed by someone else.
    if (stamps_.size() >= 16)
        stamps_.removeFirst();
    stamps_.append(stamp);
}

std::shared_ptr<const SaveBackupFolder> SaveBackupReceiptBook::KnownStamps::folder() const {
    std::lock_guard lock(mutex_);
    return folder_;
}

void SaveBackupReceiptBook::KnownStamps::setFolder(std::shared_ptr<const SaveBackupFolder> folder) {
    std::lock_guard lock(mutex_);
    folder_ = std::move(folder);
}

void SaveBackupReceiptBook::KnownStamps::clear() {
    std::lock_guard lock(mutex_);
    stamps_.clear();
}

std::shared_ptr<const SaveBackupReceiptBook::KnownStamps>
SaveBackupReceiptBook::knownStamps(const QString& manifestPath) {
    return manifestAt(manifestPath).known;
}

namespace {

// The engine's own measure of what arrived: a regular file of a known size, hashed once, or again
// where only its change time moved while it was read. On FUSE that happens to a save just named as
// the server drops the name it kept hidden (at the naming's release, or when another program that
// holds the file lets go), and anywhere another program may chmod or link the file.
store::StableDigest measureArrival(const QString& destination, store::FileStamp& arrived,
                                   const std::stop_token& token) {
    try {
        arrived = store::fileStamp(destination, false);
    } catch (const SaveBackupIntegrityError&) {
        throw SaveBackupIntegrityError::receiptMismatch();
    }
    if (arrived.fileType != S_IFREG || arrived.size < 0)
        throw SaveBackupIntegrityError::receiptMismatch();
    return store::settledDigest(destination, arrived, token);
}

// Where the file lies below the backup folder; its failure is thrown later, where recordReceipt
// makes it (after the manifest's own checks).
void placeArrival(SaveBackupReceiptBook::Measured& measured, const QString& manifestPath,
                  const QString& destination) {
    try {
        store::rejectSymlinkAncestors(destination);
        measured.place = store::relativePath(destination, QFileInfo(manifestPath).absolutePath());
    } catch (...) {
        measured.placeFailure = std::current_exception();
    }
}

} // namespace

SaveBackupReceiptBook::MeasuredGroup
SaveBackupReceiptBook::measureGroup(const QString& manifestPath, std::shared_ptr<const KnownStamps> known,
                                    const QStringList& destinations, const std::stop_token& token) {
    MeasuredGroup group;
    std::shared_ptr<Copy> loaded;
    std::exception_ptr manifestFailure;
    bool manifestMeasured = false;
    for (const QString& destination : destinations) {
        Measured measured;
        try {
            measured.digest = measureArrival(destination, measured.named, token);
            if (!manifestMeasured) {
                // The first file that arrived whole reads the manifest for the whole group.
                manifestMeasured = true;
                try {
                    loaded = measure(manifestPath, known, std::nullopt, token).loaded;
                } catch (...) {
                    manifestFailure = std::current_exception();
                }
            }
            if (manifestFailure)
                std::rethrow_exception(manifestFailure);
            measured.loaded = std::exchange(loaded, nullptr);
            placeArrival(measured, manifestPath, destination);
            group.files.append(std::move(measured));
            group.failures.append(nullptr);
        } catch (...) {
            group.files.append(std::nullopt);
            group.failures.append(std::current_exception());
        }
    }
    return group;
}

SaveBackupReceiptBook::Measured SaveBackupReceiptBook::measure(const QString& manifestPath,
                                                               std::shared_ptr<const KnownStamps> known,
                                                               const std::optional<QString>& destination,
                                                               const std::stop_token& token) {
    Measured measured;
    if (destination)
        measured.digest = measureArrival(*destination, measured.named, token);

    // Read through the folder the run holds: a manifest at the path in a folder another program
    // put there is never taken for the backup's (loadManifest proves the folder still stands there).
    const std::shared_ptr<const SaveBackupFolder> folder = known ? known->folder() : nullptr;
    const auto stampNow = [&] {
        return folder ? manifestStampIn(*folder) : store::fileStamp(manifestPath, true);
    };
    const auto load = [&] {
        return folder ? store::loadManifest(*folder, token) : store::loadManifest(manifestPath, token);
    };
    if (!folder)
        store::rejectSymlinkAncestors(manifestPath);
    // The book's writer replaces the file under this lock. Where a rename over the manifest is
    // not atomic for a reader (FUSE servers such as fuse2fs unlink the old name, then link the
    // new), the path is briefly missing: the stamp and any read are made with the writer held off.
    std::unique_lock<std::mutex> writing;
    if (known)
        writing = std::unique_lock(known->writing());
    FileStamp stamp = stampNow();
    if (!known || !known->contains(stamp)) {
        // The stamp before and after the read agree, so the copy is of the stamped file.
        for (int attempt = 0; attempt < 3 && !measured.loaded; ++attempt) {
            SaveBackupManifest manifest = load();
            const FileStamp after = stampNow();
            if (after != stamp) {
                stamp = after;
                continue;
            }
            auto copy = std::make_shared<Copy>();
            copy->digest = store::receiptContextDigest(manifest);
            copy->entries.reserve(manifest.files.size());
            for (qsizetype index = 0; index < manifest.files.size(); ++index) {
                const SaveBackupManifest::Entry& entry = manifest.files.at(index);
                if (entry.queueID)
                    copy->byQueueID.insert(*entry.queueID, index);
                if (hasReceipt(entry))
                    ++copy->receipted;
                copy->entries.append(SaveBackupManifest::encodedEntry(entry));
            }
            copy->manifest = std::move(manifest);
            copy->stamp = stamp;
            measured.loaded = std::move(copy);
        }
        if (!measured.loaded)
            throw SaveBackupIntegrityError::receiptMismatch();
    }
    if (writing.owns_lock())
        writing.unlock();

    if (destination)
        placeArrival(measured, manifestPath, *destination);
    return measured;
}

SaveBackupReceiptBook::Manifest& SaveBackupReceiptBook::manifestAt(const QString& manifestPath) {
    auto found = manifests_.find(manifestPath);
    if (found == manifests_.end()) {
        // A few recent manifests stay; a backup uses one at a time.
        release(3);
        found = manifests_.insert(manifestPath, std::make_shared<Manifest>(manifestPath));
        (*found)->folder = folders_.value(manifestPath);
        (*found)->known->setFolder((*found)->folder);
        // After the manifest's own handler, which forgets the copy of a failed write.
        QObject::connect((*found)->writer.get(), &PrivateJsonWriter::writeEnded, (*found)->writer.get(),
                         [this, manifestPath](quint64 sequence, bool succeeded) {
                             takeBackReceipts(manifestPath, sequence, succeeded);
                         });
    }
    (*found)->lastUse = ++uses_;
    return **found;
}

SaveBackupReceiptBook::Copy& SaveBackupReceiptBook::currentCopy(Manifest& manifest, Measured& measured) {
    // Writes still pending carry changes the file does not hold yet, and a file the book wrote
    // holds nothing its copy lacks: the kept copy is the truth then. Only a file changed by
    // someone else replaces it.
    if (manifest.copy && (manifest.unsubmitted || manifest.hasPendingWrites() || !measured.loaded ||
                          manifest.known->contains(measured.loaded->stamp)))
        return *manifest.copy;
    if (!measured.loaded) {
        // The copy went with a write that failed: what failed it is what the caller needs to hear
        // (the backup folder's loss, say).
        std::lock_guard lock(manifest.mutex);
        if (manifest.writeFailure)
            std::rethrow_exception(manifest.writeFailure);
        throw SaveBackupIntegrityError::manifestUnavailable();
    }
    manifest.copy = std::move(measured.loaded);
    manifest.known->clear();
    manifest.known->add(manifest.copy->stamp);
    return *manifest.copy;
}

quint64 SaveBackupReceiptBook::submit(Manifest& manifest, bool checksReceipts) {
    manifest.unsubmitted = false;
    Copy& copy = *manifest.copy;
    {
        // The entries the writer encoded already, unless they changed again since.
        std::lock_guard lock(copy.encoded->mutex);
        for (auto it = copy.encoded->entries.cbegin(); it != copy.encoded->entries.cend(); ++it) {
            const auto found = copy.changed.constFind(it.key());
            if (found == copy.changed.cend() || found->first != it->first)
                continue;
            copy.entries[it.key()] = it->second;
            copy.changed.erase(found);
        }
        copy.encoded->entries.clear();
    }
    // Shared, not copied: the lists detach only when the next change comes. The changed entries
    // are encoded on the writer's thread, never on the caller's.
    SaveBackupManifest header = copy.manifest;
    header.files.clear();
    auto encodeEntries = [entries = copy.entries, changed = copy.changed,
                          encoded = copy.encoded]() mutable -> QList<QByteArray> {
        QHash<qsizetype, std::pair<quint64, QByteArray>> made;
        for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
            QByteArray bytes = SaveBackupManifest::encodedEntry(it->second);
            entries[it.key()] = bytes;
            made.insert(it.key(), {it->first, std::move(bytes)});
        }
        {
            std::lock_guard lock(encoded->mutex);
            for (auto it = made.cbegin(); it != made.cend(); ++it) {
                auto& kept = encoded->entries[it.key()];
                if (kept.first < it->first)
                    kept = *it;
            }
        }
        return entries;
    };
    if (copy.manifest.status != Status::completed && !checksReceipts)
        return manifest.writer->submit(
            [header, encodeEntries]() mutable { return header.encoded(encodeEntries()); });

    // Completed is told only of saves that stand where they were saved when it is written.
    auto check = std::make_shared<CompletionCheck>();
    check->backupFolder = QFileInfo(manifest.path).absolutePath();
    {
        std::lock_guard lock(manifest.mutex);
        check->folder = manifest.folder;
    }
    check->entries = copy.manifest.files;
    check->files.reserve(check->entries.size());
    for (qsizetype index = 0; index < check->entries.size(); ++index) {
        const SaveBackupManifest::Entry& entry = check->entries.at(index);
        if (!hasReceipt(entry))
            continue;
        check->indexes.append(index);
        SaveBackupManifestStore::SavedFile file;
        file.place = entry.localPlace();
        file.bytes = entry.actualBytes.value_or(0);
        file.sha256 = entry.sha256.value_or(QString());
        if (const auto named = copy.named.constFind(index); named != copy.named.cend())
            file.named = *named;
        check->files.append(std::move(file));
    }
    // The writer goes before the manifest's other members: the encoder may note its failure there.
    const quint64 sequence =
        manifest.writer->submit([header, encodeEntries, check, owner = &manifest]() mutable {
            const QList<QByteArray> entries = encodeEntries();
            QList<qsizetype> changed;
            try {
                changed = check->run();
            } catch (...) {
                // Nothing is written; the check's failure (the folder's loss) is the write's.
                std::lock_guard lock(owner->mutex);
                owner->writeFailure = std::current_exception();
                throw;
            }
            {
                std::lock_guard lock(check->mutex);
                check->takenBack = changed;
            }
            if (changed.isEmpty())
                return header.encoded(entries);
            // Their receipts go in the write that would have told them complete.
            SaveBackupManifest told = header;
            told.status = Status::failed;
            QList<QByteArray> written = entries;
            for (const qsizetype index : changed) {
                SaveBackupManifest::Entry entry = check->entries.at(index);
                entry.state = State::failed;
                entry.actualBytes.reset();
                entry.sha256.reset();
                written[index] = SaveBackupManifest::encodedEntry(entry);
            }
            return told.encoded(written);
        });
    manifest.checks.insert(sequence, check);
    manifest.checkedSequence = sequence;
    return sequence;
}

void SaveBackupReceiptBook::takeBackReceipts(const QString& manifestPath, quint64 sequence, bool succeeded) {
    const auto found = manifests_.constFind(manifestPath);
    if (found == manifests_.cend())
        return;
    Manifest& manifest = **found;
    QList<qsizetype> takenBack;
    for (auto it = manifest.checks.begin(); it != manifest.checks.end();) {
        if (it.key() > sequence) {
            ++it;
            continue;
        }
        {
            std::lock_guard lock((*it)->mutex);
            for (const qsizetype index : std::as_const((*it)->takenBack))
                if (!takenBack.contains(index))
                    takenBack.append(index);
        }
        it = manifest.checks.erase(it);
    }
    // A failed write took nothing back: the file holds what it held, and the copy is read again.
    if (!succeeded || takenBack.isEmpty() || !manifest.copy)
        return;
    Copy& copy = *manifest.copy;
    const QString folder = QFileInfo(manifestPath).absolutePath();
    for (const qsizetype index : std::as_const(takenBack)) {
        if (index >= copy.manifest.files.size())
            continue;
        SaveBackupManifest::Entry& entry = copy.manifest.files[index];
        if (!hasReceipt(entry))
            continue;
        entry.state = State::failed;
        entry.actualBytes.reset();
        entry.sha256.reset();
        copy.change(index);
        copy.named.remove(index);
        --copy.receipted;
        copy.manifest.status = Status::failed;
        if (entry.queueID)
            changed_[manifestPath].append({*entry.queueID, folder + QLatin1Char('/') + entry.localPlace()});
    }
}

quint64 SaveBackupReceiptBook::checkCompletion(const QString& manifestPath, Measured measured) {
    Manifest& manifest = manifestAt(manifestPath);
    Copy& copy = currentCopy(manifest, measured);
    if (copy.manifest.status != Status::completed || copy.manifest.files.isEmpty())
        return 0;
    // The newest write checked it already, and nothing changed since.
    const quint64 newest = manifest.writer->lastSubmitted();
    if (newest != 0 && manifest.checkedSequence == newest && manifest.writer->outcome(newest) != false)
        return newest;
    return submit(manifest);
}

quint64 SaveBackupReceiptBook::checkReceipts(const QString& manifestPath, Measured measured) {
    Manifest& manifest = manifestAt(manifestPath);
    Copy& copy = currentCopy(manifest, measured);
    if (copy.receipted == 0)
        return 0;
    return submit(manifest, true);
}

QList<SaveBackupReceiptBook::ChangedSave>
SaveBackupReceiptBook::takeChangedSaves(const QString& manifestPath) {
    return changed_.take(manifestPath);
}

quint64 SaveBackupReceiptBook::record(Receipt receipt, Measured measured, const std::stop_token& token) {
    Manifest& manifest = manifestAt(receipt.manifestPath);
    if (!change(manifest, receipt, measured, token))
        return manifest.writer->lastSubmitted();
    return submit(manifest);
}

SaveBackupReceiptBook::GroupRecorded
SaveBackupReceiptBook::recordGroup(QList<std::pair<Receipt, Measured>> receipts) {
    GroupRecorded recorded;
    recorded.failures.reserve(receipts.size());
    // The writer gets a manifest's changes once, after the last receipt of it in a row.
    std::shared_ptr<Manifest> unsubmitted;
    const auto submitChanges = [&] {
        if (unsubmitted)
            recorded.sequence = std::max(recorded.sequence, submit(*std::exchange(unsubmitted, nullptr)));
    };
    for (auto& [receipt, measured] : receipts) {
        if (unsubmitted && unsubmitted->path != receipt.manifestPath)
            submitChanges();
        try {
            Manifest& manifest = manifestAt(receipt.manifestPath);
            if (change(manifest, receipt, measured, {}))
                unsubmitted = manifests_.value(receipt.manifestPath);
            else
                recorded.sequence = std::max(recorded.sequence, manifest.writer->lastSubmitted());
            recorded.failures.append(nullptr);
        } catch (...) {
            recorded.failures.append(std::current_exception());
        }
    }
    submitChanges();
    return recorded;
}

bool SaveBackupReceiptBook::change(Manifest& manifest, const Receipt& receipt, Measured& measured,
                                   const std::stop_token& token) {
    Copy& copy = currentCopy(manifest, measured);

    if (receipt.expectedManifestID && *receipt.expectedManifestID != copy.manifest.id)
        throw SaveBackupIntegrityError::receiptMismatch();
    // Receipts and failure records never change what the digest covers: the one taken at the read
    // holds for every later state of the copy.
    if (receipt.expectedManifestDigest && *receipt.expectedManifestDigest != copy.digest)
        throw SaveBackupIntegrityError::receiptMismatch();
    if (measured.placeFailure)
        std::rethrow_exception(measured.placeFailure);
    if (copy.manifest.files.isEmpty())
        throw SaveBackupIntegrityError::receiptMismatch();
    const qsizetype index = copy.byQueueID.value(receipt.queueID, -1);
    if (index < 0)
        throw SaveBackupIntegrityError::receiptMismatch();
    SaveBackupManifest::Entry& entry = copy.manifest.files[index];
    if (!entry.localPath || !sameText(*entry.localPath, measured.place) ||
        (receipt.expectedEntryID && entry.id != *receipt.expectedEntryID))
        throw SaveBackupIntegrityError::receiptMismatch();

    const store::StableDigest& digest = measured.digest;
    if (entry.size != receipt.actualBytes || digest.bytes != receipt.actualBytes)
        throw SaveBackupIntegrityError::receiptMismatch();
    if (digest.sha256 != receipt.sha256)
        throw SaveBackupIntegrityError::receiptMismatch();
    {
        // Synced by the next write, before the manifest that claims the save.
        std::lock_guard lock(manifest.mutex);
        manifest.unsyncedFolders.insert(QFileInfo(receipt.destination).absolutePath());
    }

    if (entry.state == State::completed) {
        if (entry.actualBytes == receipt.actualBytes && entry.sha256 == receipt.sha256) {
            copy.named.insert(index, measured.named);
            return false;
        }
        throw SaveBackupIntegrityError::receiptAlreadyRecorded();
    }
    checkCancellation(token);
    copy.named.insert(index, measured.named);

    entry.state = State::completed;
    entry.size = receipt.actualBytes;
    entry.actualBytes = receipt.actualBytes;
    entry.sha256 = receipt.sha256;
    ++copy.receipted;
    // The copy passed validation when read and each change keeps it valid: the status below fits
    // the entries, and paths and ids never change.
    copy.manifest.status = copy.receipted == copy.manifest.files.size() ? Status::completed : Status::partial;
    copy.change(index);
    manifest.unsubmitted = true;
    return true;
}

quint64 SaveBackupReceiptBook::recordFailures(const QString& manifestPath, Measured measured,
                                              const QList<std::pair<QUuid, EntryState>>& failures) {
    Manifest& manifest = manifestAt(manifestPath);
    Copy& copy = currentCopy(manifest, measured);
    bool changed = false;
    for (const auto& [queueID, state] : failures) {
        if (state == State::pending || state == State::completed)
            continue;
        const qsizetype index = copy.byQueueID.value(queueID, -1);
        if (index < 0)
            continue;
        SaveBackupManifest::Entry& entry = copy.manifest.files[index];
        if (entry.state == State::completed)
            continue;
        entry.state = state;
        copy.manifest.status = state == State::failed      ? Status::failed
                               : state == State::cancelled ? Status::cancelled
                                                           : Status::interrupted;
        copy.change(index);
        changed = true;
    }
    return changed ? submit(manifest) : 0;
}

void SaveBackupReceiptBook::whenWritten(const QString& manifestPath, quint64 sequence,
                                        std::function<void(bool)> done, bool hurries) {
    const auto found = manifests_.constFind(manifestPath);
    if (found == manifests_.cend()) {
        done(sequence == 0);
        return;
    }
    (*found)->writer->whenWritten(sequence, std::move(done));
    if (hurries)
        (*found)->writer->hurry();
}

std::exception_ptr SaveBackupReceiptBook::writeFailure(const QString& manifestPath) const {
    const auto found = manifests_.constFind(manifestPath);
    if (found == manifests_.cend())
        return nullptr;
    std::lock_guard lock((*found)->mutex);
    return (*found)->writeFailure;
}

void SaveBackupReceiptBook::flush() {
    for (const std::shared_ptr<Manifest>& manifest : std::as_const(manifests_))
        manifest->writer->flush();
}

void SaveBackupReceiptBook::setFolder(const QString& manifestPath,
                                      std::shared_ptr<const SaveBackupFolder> folder) {
    if (folder)
        folders_.insert(manifestPath, folder);
    else
        folders_.remove(manifestPath);
    if (const auto found = manifests_.constFind(manifestPath); found != manifests_.cend()) {
        (*found)->known->setFolder(folder);
        std::lock_guard lock((*found)->mutex);
        (*found)->folder = std::move(folder);
    }
}

void SaveBackupReceiptBook::release(qsizetype kept) {
    QList<std::shared_ptr<Manifest>> idle;
    for (const std::shared_ptr<Manifest>& manifest : std::as_const(manifests_))
        if (!manifest->unsubmitted && !manifest->hasPendingWrites())
            idle.append(manifest);
    std::sort(idle.begin(), idle.end(), [](const auto& a, const auto& b) { return a->lastUse < b->lastUse; });
    for (const std::shared_ptr<Manifest>& manifest : std::as_const(idle)) {
        if (manifests_.size() <= kept)
            break;
        manifests_.remove(manifest->path);
    }
}

} // namespace kestrune
