#include "translations/managed_translation_remote_store.h"

#include "base/errors.h"
#include "base/file_system.h"
#include "base/local_file_fingerprint.h"
#include "base/name_collation.h"
#include "mtp/mtp_codes.h"
#include "mtp/mtp_sentinels.h"
#include "session/mtp_device_session.h"
#include "session/name_rules.h"
#include "session/object_edits.h"
#include "session/object_listing.h"
#include "translations/translation_temporary_folder.h"

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <algorithm>

namespace kestrune {

namespace {

using Error = ManagedTranslationManagementError;

[[noreturn]] void changed(const QString& path) {
    throw Error(Error::Case::changedDestination, path);
}

ManagedTranslationRemoteSnapshot snapshotOf(const QString& path, const MTPObject& object) {
    return ManagedTranslationRemoteSnapshot{
        .path = path,
        .bytes = object.size,
        .objectID = object.id,
        .isFolder = object.isFolder(),
        .name = object.name,
        .createdAt = object.createdAt,
        .modifiedAt = object.modifiedAt,
    };
}

} // namespace

bool managedTranslationExpectationMatches(const std::optional<ManagedTranslationRemoteSnapshot>& expected,
                                          const std::optional<MTPObject>& object) {
    if (!expected)
        return !object;
    if (!expected->objectID || !object)
        return false;
    if (object->id != *expected->objectID || object->size != expected->bytes)
        return false;
    if (object->isFolder() != expected->isFolder.value_or(false))
        return false;
    if (expected->name && !namesEqualIgnoringCase(object->name, *expected->name))
        return false;
    if (expected->createdAt && object->createdAt != expected->createdAt)
        return false;
    if (expected->modifiedAt && object->modifiedAt != expected->modifiedAt)
        return false;
    return true;
}

MTPManagedTranslationRemoteStore::MTPManagedTranslationRemoteStore(std::shared_ptr<MTPDeviceSession> session,
                                                                   quint32 storageID, QString temporaryRoot)
    : session_(std::move(session))
    , storageID_(storageID)
    , temporaryRoot_(std::move(temporaryRoot)) {}

QStringList MTPManagedTranslationRemoteStore::components(const QString& path) {
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.isEmpty() || pieces.contains(QStringLiteral(".")) || pieces.contains(QStringLiteral("..")))
        changed(path);
    return pieces;
}

QList<MTPObject> MTPManagedTranslationRemoteStore::named(quint32 parentID, const QString& name,
                                                         const std::stop_token& token) {
    MTPTransactionChannel& channel = session_->channel();
    const QList<quint32> handles = listing::objectHandles(channel, storageID_, parentID, token);
    const std::lock_guard lock(mutex_);
    QHash<quint32, MTPObject>& seen = folders_[parentID];
    QHash<quint32, MTPObject> current;
    current.reserve(handles.size());
    QList<MTPObject> result;
    for (const quint32 handle : handles) {
        checkCancellation(token);
        auto known = seen.constFind(handle);
        // An item that may match is judged, so it is read afresh; the others only when unseen.
        MTPObject object = known == seen.cend() || namesEqualIgnoringCase(known->name, name)
                               ? listing::objectInfo(channel, handle, token)
                               : *known;
        if (namesEqualIgnoringCase(object.name, name))
            result.append(object);
        current.insert(handle, std::move(object));
    }
    seen = std::move(current);
    return result;
}

std::optional<MTPObject> MTPManagedTranslationRemoteStore::resolve(const QString& path,
                                                                   const std::stop_token& token) {
    const QStringList pieces = components(path);
    quint32 parent = mtp::rootParent;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QList<MTPObject> found = named(parent, pieces[i], token);
        if (found.size() > 1)
            changed(path);
        if (found.isEmpty())
            return std::nullopt;
        if (i + 1 == pieces.size())
            return found.first();
        if (!found.first().isFolder())
            return std::nullopt;
        parent = found.first().id;
    }
    return std::nullopt;
}

quint32 MTPManagedTranslationRemoteStore::resolveParent(const QString& path, const std::stop_token& token) {
    const QStringList pieces = components(path);
    quint32 parent = mtp::rootParent;
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        const QList<MTPObject> found = named(parent, pieces[i], token);
        if (found.size() > 1)
            changed(pieces[i]);
        if (found.size() == 1) {
            if (!found.first().isFolder())
                changed(pieces[i]);
            parent = found.first().id;
            continue;
        }
        const QDateTime now = QDateTime::currentDateTimeUtc();
        parent = session_->sendObjectInfo(MTPUploadInfo{.storageID = storageID_,
                                                        .parentID = parent,
                                                        .name = edits::validatedName(pieces[i]),
                                                        .size = 0,
                                                        .isFolder = true,
                                                        .createdAt = now,
                                                        .modifiedAt = now},
                                          token);
        // A folder made just now holds nothing.
        const std::lock_guard lock(mutex_);
        folders_[parent];
    }
    return parent;
}

std::optional<ManagedTranslationRemoteSnapshot>
MTPManagedTranslationRemoteStore::snapshot(const QString& path, const std::stop_token& token) {
    const std::optional<MTPObject> object = resolve(path, token);
    if (!object)
        return std::nullopt;
    return snapshotOf(path, *object);
}

void MTPManagedTranslationRemoteStore::download(const QString& path, const QString& destination,
                                                const std::stop_token& token) {
    const std::optional<MTPObject> object = resolve(path, token);
    if (!object || object->isFolder())
        changed(path);
    session_->downloadTree(DownloadRequest{.object = *object,
                                           .destination = destination,
                                           .replaceExisting = false,
                                           .expectedDestination = std::nullopt},
                           {}, token);
}

void MTPManagedTranslationRemoteStore::upload(const QString& path, const QString& source,
                                              const std::optional<ManagedTranslationRemoteSnapshot>& expected,
                                              const std::stop_token& token) {
    const quint32 parent = resolveParent(path, token);
    const QString name = components(path).last();
    const std::optional<MTPObject> current = resolve(path, token);
    if (!managedTranslationExpectationMatches(expected, current))
        changed(path);
    UploadReplacementSnapshot::Expected expectation = UploadReplacementSnapshot::Expected::absent();
    if (expected) {
        if (!expected->objectID || !expected->name)
            changed(path);
        expectation = UploadReplacementSnapshot::Expected::object(MTPObject{
            .id = *expected->objectID,
            .storageID = storageID_,
            .format = expected->isFolder.value_or(false) ? MTPObjectFormat::association
                                                         : MTPObjectFormat::undefined,
            .protectionStatus = 0,
            .size = expected->bytes,
            // What the device lists as the item's parent: a root item says 0.
            .parentID = current ? current->parentID : parent,
            .associationType = 0,
            .name = *expected->name,
            .createdAt = expected->createdAt,
            .modifiedAt = expected->modifiedAt,
        });
    }

    const QString staging =
        TranslationTemporaryFolder::make(temporaryRoot_, QStringLiteral("kestrune-managed-"));
    struct Cleanup {
        QString folder;
        ~Cleanup() { TranslationTemporaryFolder::remove(folder); }
    } cleanup{staging};
    // The session names the device object after the local file, so the copy carries the
    // destination's name.
    const QString staged = staging + QLatin1Char('/') + name;
    if (!QFile::copy(source, staged))
        throw FileSystemError(QStringLiteral("copy"), source, EIO);

    UploadRequest request;
    request.localPath = staged;
    request.storageID = storageID_;
    request.parentID = parent;
    request.mode = UploadMode::safeUpload;
    request.expectedSource = LocalFileFingerprint::read(staged);
    request.replacementSnapshot =
        UploadReplacementSnapshot{.entries = {{QString(), expectation}}, .requiresConfirmation = false};
    session_->upload(request, {}, token);
}

void MTPManagedTranslationRemoteStore::remove(const QString& path,
                                              const std::optional<ManagedTranslationRemoteSnapshot>& expected,
                                              const std::stop_token& token) {
    const std::optional<MTPObject> current = resolve(path, token);
    if (!managedTranslationExpectationMatches(expected, current))
        changed(path);
    if (!current)
        return;
    session_->deleteObject(*current, UploadReplacementSnapshot::Expected::object(*current), token);
}

QList<ManagedTranslationRemoteEntry>
MTPManagedTranslationRemoteStore::remoteEntries(const QStringList& paths, const std::stop_token& token) {
    QSet<QString> walked;
    QHash<QString, ManagedTranslationRemoteEntry> entries;
    QStringList order;
    for (const QString& path : paths) {
        if (walked.contains(pathKeyIgnoringCase(path)))
            continue;
        walked.insert(pathKeyIgnoringCase(path));
        const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        quint32 parent = mtp::rootParent;
        QString prefix;
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            const QString current = prefix.isEmpty() ? pieces[i] : prefix + QLatin1Char('/') + pieces[i];
            const QList<MTPObject> found = named(parent, pieces[i], token);
            if (found.size() > 1)
                changed(current);
            if (found.isEmpty())
                break;
            const MTPObject& object = found.first();
            // One folder reached by two spellings of a shared prefix is one entry, under the
            // spelling met first.
            const QString key = pathKeyIgnoringCase(current);
            if (!entries.contains(key))
                order.append(key);
            const QString spelled = entries.contains(key) ? entries.value(key).path : current;
            entries.insert(key, ManagedTranslationRemoteEntry{.path = spelled,
                                                              .objectID = object.id,
                                                              .parentID = object.parentID,
                                                              .bytes = object.size,
                                                              .isFolder = object.isFolder(),
                                                              .modifiedAt = object.modifiedAt});
            if (!object.isFolder())
                break;
            parent = object.id;
            prefix = current;
        }
    }
    QList<ManagedTranslationRemoteEntry> result;
    result.reserve(order.size());
    for (const QString& key : order)
        result.append(entries.value(key));
    const QCollator collator = nameCollator();
    std::stable_sort(result.begin(), result.end(), [&](const auto& a, const auto& b) {
        return compareNames(collator, a.path, b.path) < 0;
    });
    return result;
}

} // namespace kestrune
