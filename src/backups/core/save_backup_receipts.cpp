#include "backups/core/save_backup_receipts.h"

#include "backups/core/save_backup_manifest_store.h"
#include "base/errors.h"
#include "base/held_folder.h"
#include "base/hex_text.h"
#include "base/json_coding.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrune::SaveBackupManifestStore {

namespace {

using State = SaveBackupManifest::Entry::State;
using Status = SaveBackupManifest::Status;

Json contextEntry(const SaveBackupManifest::Entry& entry) {
    Json object = Json::object();
    object["id"] = json::uuid(entry.id);
    object["path"] = json::string(entry.path);
    if (entry.remoteParentPath) {
        Json names = Json::array();
        for (const QString& name : *entry.remoteParentPath)
            names.push_back(json::string(name));
        object["remoteParentPath"] = std::move(names);
    }
    if (entry.remoteName)
        object["remoteName"] = json::string(*entry.remoteName);
    if (entry.localPath)
        object["localPath"] = json::string(*entry.localPath);
    object["size"] = entry.size;
    return object;
}

bool sameText(const QString& a, const QString& b) {
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

Status statusAfterReceipt(const SaveBackupManifest& manifest) {
    if (manifest.files.isEmpty())
        return Status::empty;
    const bool allDone = std::all_of(manifest.files.begin(), manifest.files.end(), [](const auto& entry) {
        return entry.state == State::completed && entry.actualBytes && entry.sha256;
    });
    return allDone ? Status::completed : Status::partial;
}

bool sameChangeTime(const struct stat& info, const FileStamp& named) {
    return qint64(info.st_ctim.tv_sec) == named.changeSeconds &&
           qint64(info.st_ctim.tv_nsec) == named.changeNanoseconds;
}

// A change time without a fraction of a second comes from a file system that keeps whole seconds
// (fuse2fs, for one): a rewrite within the second of the stamp leaves it as it was, so there the
// stamp only rules out, and the file is read as well.
bool stampProvesAlone(const FileStamp& named) {
    return named.changeNanoseconds != 0;
}

enum class Read { matches, differs, changedWhileRead };

// One read of the file of that name in the folder, through a descriptor opened without following a
// link: whether it is the file `found` there (same identity, size and date) and hashes to `sha256`,
// and stayed the same while it was read.
Read readOnce(int folder, const QByteArray& name, const struct stat& found, const QString& sha256,
              const std::stop_token& token) {
    // Non-blocking: a FIFO put there since the caller's look would hold a plain open for good; it
    // is refused below as not a regular file.
    const int fd =
        ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return Read::differs;
    const std::unique_ptr<int, void (*)(int*)> closing(new int(fd), [](int* open) {
        ::close(*open);
        delete open;
    });
    struct stat before {};
    if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode) ||
        !sameFileAndDate(stampOf(before), stampOf(found)))
        return Read::differs;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(1 << 16, Qt::Uninitialized);
    quint64 read = 0;
    for (;;) {
        checkCancellation(token);
        const ssize_t got = ::read(fd, block.data(), size_t(block.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Read::differs;
        if (got == 0)
            break;
        read += quint64(got);
        hash.addData(QByteArrayView(block.constData(), got));
    }
    struct stat after {};
    if (::fstat(fd, &after) != 0 || read != quint64(found.st_size))
        return Read::differs;
    if (!sameFileAndDate(stampOf(after), stampOf(before)))
        return Read::differs;
    if (after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
        return Read::changedWhileRead;
    return QString::fromLatin1(hash.result().toHex()) == sha256 ? Read::matches : Read::differs;
}

// Whether the file found at the name hashes to the receipt's SHA-256, read whole by one read that
// met no change. A read during which only the change time moved (a chmod, a link, a FUSE server
// dropping a hidden name) is made again, three reads at most: what a rewrite in place did meanwhile
// shows in the next.
bool hashesTo(int folder, const QByteArray& name, const struct stat& found, const QString& sha256,
              const std::stop_token& token) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Read read = readOnce(folder, name, found, sha256, token);
        if (read != Read::changedWhileRead)
            return read == Read::matches;
    }
    return false;
}

} // namespace

QList<qsizetype> changedSaves(const fs::HeldFolder& folder, const QList<SavedFile>& files,
                              const std::stop_token& token) {
    QList<qsizetype> changed;
    // Each folder opened once, below the held one; one that cannot be, for every save in it.
    QHash<QString, std::shared_ptr<const fs::HeldFolder>> folders;
    for (qsizetype index = 0; index < files.size(); ++index) {
        checkCancellation(token);
        const SavedFile& file = files.at(index);
        const qsizetype slash = file.place.lastIndexOf(QLatin1Char('/'));
        const QString parent = slash < 0 ? QString() : file.place.left(slash);
        const QByteArray name = QFile::encodeName(file.place.mid(slash + 1));
        auto found = folders.find(parent);
        if (found == folders.end()) {
            std::shared_ptr<const fs::HeldFolder> opened;
            try {
                opened = folder.folderBelow(parent, false);
            } catch (const std::exception&) {
            }
            found = folders.insert(parent, std::move(opened));
        }
        bool stands = false;
        if (*found && !name.isEmpty()) {
            struct stat info {};
            // The very file named, its size and date as measured: unread where its stamp proves it
            // unchanged, else judged by its bytes (only its change time moved: another program's
            // chmod or link, or on FUSE the server dropping the name it kept hidden).
            if (::fstatat((*found)->descriptor(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(info.st_mode) && quint64(info.st_size) == file.bytes &&
                (!file.named || sameFileAndDate(stampOf(info), *file.named)))
                stands = (file.named && sameChangeTime(info, *file.named) && stampProvesAlone(*file.named)) ||
                         hashesTo((*found)->descriptor(), name, info, file.sha256, token);
        }
        if (!stands)
            changed.append(index);
    }
    return changed;
}

QString receiptContextDigest(const SaveBackupManifest& manifest) {
    std::vector<const SaveBackupManifest::Entry*> entries;
    entries.reserve(static_cast<std::size_t>(manifest.files.size()));
    for (const SaveBackupManifest::Entry& entry : manifest.files)
        entries.push_back(&entry);
    // Upper-case canonical texts all have one shape, so this is also the order of their bytes.
    std::stable_sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
        return json::uuidText(a->id) < json::uuidText(b->id);
    });

    Json context = Json::object();
    context["id"] = json::uuid(manifest.id);
    context["device"] = json::string(manifest.device);
    if (manifest.deviceIdentity)
        context["deviceIdentity"] = json::string(*manifest.deviceIdentity);
    context["profile"] = json::string(manifest.profile);
    context["storage"] = json::string(manifest.storage);
    Json files = Json::array();
    for (const auto* entry : entries)
        files.push_back(contextEntry(*entry));
    context["files"] = std::move(files);
    return lowercaseHexString(QCryptographicHash::hash(json::serialize(context), QCryptographicHash::Sha256));
}

SaveBackupManifest recordReceipt(const Receipt& receipt, const std::stop_token& token) {
    SaveBackupManifest manifest = loadManifest(receipt.manifestPath, token);
    if (receipt.expectedManifestID && *receipt.expectedManifestID != manifest.id)
        throw SaveBackupIntegrityError::receiptMismatch();
    if (receipt.expectedManifestDigest && *receipt.expectedManifestDigest != receiptContextDigest(manifest))
        throw SaveBackupIntegrityError::receiptMismatch();

    const QString backupFolder = QFileInfo(receipt.manifestPath).absolutePath();
    rejectSymlinkAncestors(receipt.destination);
    const QString place = relativePath(receipt.destination, backupFolder);
    if (manifest.files.isEmpty())
        throw SaveBackupIntegrityError::receiptMismatch();
    const auto found = std::find_if(manifest.files.begin(), manifest.files.end(), [&](const auto& entry) {
        return entry.queueID && *entry.queueID == receipt.queueID && entry.localPath &&
               sameText(*entry.localPath, place) &&
               (!receipt.expectedEntryID || entry.id == *receipt.expectedEntryID);
    });
    if (found == manifest.files.end())
        throw SaveBackupIntegrityError::receiptMismatch();

    // Hashed again here, whatever the caller measured: the receipt vouches for what is on disk.
    const StableDigest digest = stableDigest(receipt.destination, token);
    if (found->size != receipt.actualBytes || digest.bytes != receipt.actualBytes)
        throw SaveBackupIntegrityError::receiptMismatch();
    if (digest.sha256 != receipt.sha256)
        throw SaveBackupIntegrityError::receiptMismatch();

    if (found->state == State::completed) {
        if (found->actualBytes == receipt.actualBytes && found->sha256 == receipt.sha256)
            return manifest;
        throw SaveBackupIntegrityError::receiptAlreadyRecorded();
    }
    found->state = State::completed;
    found->size = receipt.actualBytes;
    found->actualBytes = receipt.actualBytes;
    found->sha256 = receipt.sha256;
    manifest.status = statusAfterReceipt(manifest);

    checkCancellation(token);
    save(manifest, receipt.manifestPath, token);
    return manifest;
}

void recordFailure(const QString& manifestPath, const QUuid& queueID, State state) {
    if (state == State::pending || state == State::completed)
        throw SaveBackupIntegrityError::receiptMismatch();
    SaveBackupManifest manifest = loadManifest(manifestPath);
    const auto found = std::find_if(manifest.files.begin(), manifest.files.end(), [&](const auto& entry) {
        return entry.queueID && *entry.queueID == queueID;
    });
    if (found == manifest.files.end())
        throw SaveBackupIntegrityError::receiptMismatch();
    if (found->state == State::completed)
        return;
    found->state = state;
    manifest.status = state == State::failed      ? Status::failed
                      : state == State::cancelled ? Status::cancelled
                                                  : Status::interrupted;
    save(manifest, manifestPath);
}

} // namespace kestrune::SaveBackupManifestStore
