#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_codes.h"
#include "mtp/mtp_date.h"
#include "mtp/mtp_sentinels.h"
#include "mtp/simulator/local_switch_response_codes.h"
#include "mtp/simulator/local_switch_transport_state.h"

#include <QDir>
#include <QUuid>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>

namespace kestrune {

namespace {

using namespace SimulatorResponse;

constexpr quint64 largestReportedBytes = 0x40000000; // 1 GiB
constexpr int deepestListing = 256;
constexpr quint32 anyDepth = 0;
// An ObjectInfo dataset with names and dates of usual length fits without growing.
constexpr qsizetype objectInfoReserve = 256;

QString child(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString parentOf(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : clean.first(slash);
}

QString lastComponent(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    return clean.sliced(clean.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

// MARK: registry

quint32 LocalSwitchMTPTransport::State::registerObject(quint32 storageID, const QString& url) {
    simfs::FileIdentity fileNumber;
    if (const auto status = simfs::itemStatusIfPresent(url))
        fileNumber = status->identity;
    return registerObject(storageID, url, fileNumber);
}

quint32 LocalSwitchMTPTransport::State::registerObject(quint32 storageID, const QString& url,
                                                       const simfs::FileIdentity& fileNumber) {
    const IdentityKey key{storageID, url, fileNumber};
    if (const auto found = handlesByIdentity_.constFind(key); found != handlesByIdentity_.constEnd())
        return found.value();
    const quint32 handle = nextObjectHandle_;
    nextObjectHandle_ = handle + 1 == 0 ? 1 : handle + 1;
    objectsByHandle_.insert(handle, {storageID, url, fileNumber});
    handlesByIdentity_.insert(key, handle);
    return handle;
}

LocalSwitchMTPTransport::State::CurrentObject LocalSwitchMTPTransport::State::object(quint32 handle) const {
    const auto found = objectsByHandle_.constFind(handle);
    if (found == objectsByHandle_.constEnd())
        throw ResponseFailure(invalidObjectHandle);
    const ObjectReference& reference = found.value();
    // The item itself, never followed: a link, a missing item or another item at the path is refused.
    const auto status = simfs::itemStatusIfPresent(reference.url);
    if (!status || status->type == simfs::ItemType::symbolicLink || status->identity != reference.fileNumber)
        throw ResponseFailure(invalidObjectHandle);
    // An item that is no link lies where its folder lies, so resolving the folder's path is enough.
    if (!isWithinRootResolved(QDir::cleanPath(reference.url)) || !isWithinRoot(parentOf(reference.url)))
        throw ResponseFailure(invalidObjectHandle);
    return {reference, *status};
}

const LocalSwitchMTPTransport::State::Storage* LocalSwitchMTPTransport::State::storage(quint32 id) const {
    for (const Storage& each : storages_)
        if (each.id == id)
            return &each;
    return nullptr;
}

// MARK: listings

QByteArray LocalSwitchMTPTransport::State::storageInfoPayload(const Storage& storage) const {
    const simfs::VolumeSpace volume = readVolumeSpace();
    const quint64 capacity = std::min(volume.totalBytes, largestReportedBytes);
    const quint64 freeSpace = std::min(volume.freeBytes, capacity);
    QByteArray payload;
    appendUInt16(payload, 0x0003);                             // StorageType: fixed RAM
    appendUInt16(payload, 0x0002);                             // FilesystemType: generic hierarchical
    appendUInt16(payload, storage.writable ? 0x0000 : 0x0001); // AccessCapability
    appendUInt64(payload, capacity);
    appendUInt64(payload, freeSpace);
    appendUInt32(payload, 0); // FreeSpaceInObjects
    appendPTPString(payload, storage.description);
    appendPTPString(payload, storage.volumeLabel);
    return payload;
}

QByteArray LocalSwitchMTPTransport::State::objectHandlesPayload(const QList<quint32>& parameters) {
    if (parameters.size() < 3)
        throw ResponseFailure(invalidParameter);
    const quint32 storageID = parameters.at(0);
    const quint32 format = parameters.at(1);
    const quint32 parent = parameters.at(2);
    QList<const Storage*> selected;
    for (const Storage& each : storages_)
        if (storageID == mtp::allStorages || each.id == storageID)
            selected.append(&each);
    if (selected.isEmpty())
        throw ResponseFailure(invalidStorageID);

    QList<quint32> handles;
    for (const Storage* each : selected) {
        QString start = each->root;
        if (parent != anyDepth && parent != mtp::rootParent) {
            const CurrentObject folder = object(parent);
            if (folder.reference.storageID != each->id || !folder.isFolder())
                throw ResponseFailure(invalidParentObject);
            start = folder.reference.url;
        }
        collectHandles(*each, start, parent == anyDepth, format, handles, 0);
    }
    // Written in place: a folder of thousands is listed again for every file uploaded into it.
    QByteArray payload(4 * (handles.size() + 1), Qt::Uninitialized);
    char* at = payload.data();
    qToLittleEndian<quint32>(quint32(handles.size()), at);
    for (const quint32 handle : handles)
        qToLittleEndian<quint32>(handle, at += 4);
    return payload;
}

void LocalSwitchMTPTransport::State::collectHandles(const Storage& storage, const QString& parent,
                                                    bool recursive, quint32 format, QList<quint32>& handles,
                                                    int depth) {
    if (depth >= deepestListing)
        throw ResponseFailure(generalError);
    walkFolder(storage, parent, [&](const simfs::FolderIndex::Entry& entry, quint32 handle) {
        const bool isFolder = entry.isFolder();
        const bool listed =
            format == 0 || format == (isFolder ? MTPObjectFormat::association : MTPObjectFormat::undefined);
        if (listed)
            handles.append(handle);
        if (recursive && isFolder)
            collectHandles(storage, entry.path, recursive, format, handles, depth + 1);
    });
}

void LocalSwitchMTPTransport::State::walkFolder(
    const Storage& storage, const QString& folder,
    const std::function<void(const simfs::FolderIndex::Entry& entry, quint32 handle)>& visit) {
    std::shared_ptr<std::vector<simfs::FolderIndex::Entry>> entries;
    try {
        entries = folders_->entries(folder);
    } catch (const FileSystemError&) {
        throw ResponseFailure(invalidParentObject);
    }
    // An entry that is no link lies where its folder lies, so the folder is checked once for all;
    // links are not listed whatever they point at.
    if (!isWithinRoot(folder))
        return;
    const bool isStorageRootOfCard = storage.id == 1 && QDir::cleanPath(folder) == root;
    for (simfs::FolderIndex::Entry& entry : *entries) {
        if (isStorageRootOfCard && entry.name == QStringLiteral(".KestruneSimulator"))
            continue;
        if (entry.handleStorage != storage.id || entry.handle == 0) {
            entry.handle = registerObject(storage.id, entry.path, entry.identity);
            entry.handleStorage = storage.id;
        }
        visit(entry, entry.handle);
    }
}

QByteArray LocalSwitchMTPTransport::State::objectInfoPayload(const CurrentObject& current) {
    const ObjectReference& object = current.reference;
    const simfs::ItemStatus& status = current.status;
    const bool isFolder = current.isFolder();
    const quint64 size = isFolder ? 0 : quint64(std::max<qint64>(status.size, 0));

    quint32 parentHandle = mtp::rootParent;
    const QString parent = parentOf(object.url);
    const Storage* home = storage(object.storageID);
    if (!home || parent != QDir::cleanPath(home->root))
        parentHandle = registerObject(object.storageID, parent);

    QByteArray payload;
    payload.reserve(objectInfoReserve);
    appendUInt32(payload, object.storageID);
    appendUInt16(payload, isFolder ? MTPObjectFormat::association : MTPObjectFormat::undefined);
    appendUInt16(payload, 0); // ProtectionStatus
    appendUInt32(payload, size >= mtp::saturatedSize ? mtp::saturatedSize : quint32(size));
    appendUInt16(payload, 0); // ThumbFormat
    for (int field = 0; field < 6; ++field)
        appendUInt32(payload, 0); // thumbnail and image sizes, bit depth
    appendUInt32(payload, parentHandle);
    appendUInt16(payload, isFolder ? 1 : 0); // AssociationType
    appendUInt32(payload, 0);                // AssociationDesc
    appendUInt32(payload, 0);                // SequenceNumber
    appendPTPString(payload, lastComponent(object.url));
    appendPTPString(payload, status.createdAt ? MTPDate::encode(*status.createdAt) : QString());
    appendPTPString(payload, status.modifiedAt ? MTPDate::encode(*status.modifiedAt) : QString());
    appendPTPString(payload, QString()); // Keywords
    return payload;
}

// MARK: reading, deleting

void LocalSwitchMTPTransport::State::beginObjectRead(const CurrentObject& current,
                                                     const MTPContainer& command) {
    const ObjectReference& object = current.reference;
    if (current.isFolder())
        throw ResponseFailure(invalidObjectHandle);
    // Non-blocking, so a special file swapped in cannot hold the open; it is refused below.
    fs::OpenResult opened = fs::openFile(object.url, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!opened.fd.isOpen())
        throw ResponseFailure(invalidObjectHandle);
    const auto status = simfs::openedItemStatus(opened.fd.get());
    if (!status || status->type != simfs::ItemType::regularFile)
        throw ResponseFailure(invalidObjectHandle);
    const quint64 size = quint64(std::max<qint64>(status->size, 0));
    const QByteArray okResponse = response(command.code, command.transactionID, ok);

    outgoingFile_.close();
    outgoingResponse_.reset();
    outgoingFileRemaining_ = 0;
    outgoingTransaction_ = command.transactionID;
    if (size == 0) {
        // Closed before anything is queued, so a failure cannot leave a lone data header behind.
        if (const int code = opened.fd.close(); code != 0)
            throw FileSystemError(QStringLiteral(QT_TRID_NOOP("close")), object.url, code);
        outgoingData_ += MTPContainer::dataHeader(command.code, command.transactionID, 0);
        outgoingData_ += okResponse;
        return;
    }
    ++objectTransfers_;
    outgoingFile_ = std::move(opened.fd);
    outgoingFilePath_ = object.url;
    outgoingFileRemaining_ = size;
    outgoingData_ += MTPContainer::dataHeader(command.code, command.transactionID, size);
    outgoingResponse_ = okResponse;
}

void LocalSwitchMTPTransport::State::deleteObject(const CurrentObject& current) {
    const ObjectReference& object = current.reference;
    const Storage* home = storage(object.storageID);
    if (!home || !home->writable)
        throw ResponseFailure(storeReadOnly);
    if (!isWithinRoot(object.url) || QDir::cleanPath(object.url) == QDir::cleanPath(home->root))
        throw ResponseFailure(accessDenied);
    if (current.isFolder())
        folders_->forget(QDir::cleanPath(object.url));
    try {
        simfs::removeItemRecursively(object.url);
    } catch (...) {
        throw ResponseFailure(generalError);
    }
}

// MARK: names

void LocalSwitchMTPTransport::State::checkName(const QString& name) {
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..") ||
        name.size() > ptpStringMaximumUnits || name.contains(QLatin1Char('/')) ||
        name.contains(QLatin1Char(':')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(u'\0')))
        throw ResponseFailure(invalidParameter);
}

void LocalSwitchMTPTransport::State::checkNameClash(const QString& folder, const QString& name,
                                                    const std::optional<QString>& own) {
    if (folders_->hasNameIgnoringCase(folder, name, own ? QDir::cleanPath(*own) : QString()))
        throw ResponseFailure(generalError);
}

// MARK: uploads and renames

LocalSwitchMTPTransport::State::PendingUpload
LocalSwitchMTPTransport::State::prepareUpload(const QByteArray& data, const QList<quint32>& parameters) {
    MTPByteReader reader(data);
    const quint32 storageID = reader.readUInt32();
    const quint16 format = reader.readUInt16();
    reader.readUInt16(); // ProtectionStatus
    const quint64 size = reader.readUInt32();
    reader.readUInt16(); // ThumbFormat
    for (int field = 0; field < 6; ++field)
        reader.readUInt32(); // thumbnail and image sizes, bit depth
    const quint32 parent = reader.readUInt32();
    reader.readUInt16(); // AssociationType
    reader.readUInt32(); // AssociationDesc
    reader.readUInt32(); // SequenceNumber
    const QString name = reader.readPTPString();
    const auto createdAt = MTPDate::parse(reader.readPTPString());
    const auto modifiedAt = MTPDate::parse(reader.readPTPString());
    reader.readPTPString(); // Keywords

    if (parameters.at(0) != storageID || parameters.at(1) != parent)
        throw ResponseFailure(invalidStorageID);
    const Storage* home = storage(storageID);
    if (!home)
        throw ResponseFailure(invalidStorageID);
    if (!home->writable)
        throw ResponseFailure(storeReadOnly);
    checkName(name);
    const bool isFolder = format == MTPObjectFormat::association;
    if (size > largestReportedBytes || (!isFolder && volumeFreeSpace() < size))
        throw ResponseFailure(storeFull);

    QString destination = home->root;
    if (parent != 0 && parent != mtp::rootParent) {
        // object() has checked that the folder is no link and lies inside the root.
        const CurrentObject folder = object(parent);
        if (folder.reference.storageID != storageID || !folder.isFolder())
            throw ResponseFailure(invalidParentObject);
        destination = folder.reference.url;
    }
    checkNameClash(destination, name, std::nullopt);
    const QString target = child(destination, name);
    if (!isWithinRoot(target))
        throw ResponseFailure(invalidParameter);

    PendingUpload upload;
    upload.storageID = storageID;
    upload.parentID = parent == 0 ? mtp::rootParent : parent;
    upload.url = target;
    upload.size = size;
    upload.createdAt = createdAt;
    upload.modifiedAt = modifiedAt;
    upload.isFolder = isFolder;
    if (isFolder) {
        if (::mkdir(fs::encodedPath(target).constData(), 0777) != 0)
            throw FileSystemError(QStringLiteral(QT_TRID_NOOP("create the folder")), target, errno);
        upload.handle = registerObject(storageID, target);
        if (const auto status = simfs::itemStatusIfPresent(target))
            upload.identity = status->identity;
        return upload;
    }
    if (!home->installsPackages) {
        fs::OpenResult created = fs::openFile(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (!created.fd.isOpen())
            throw ResponseFailure(created.error == ENOSPC ? storeFull : generalError);
        upload.handle = registerObject(storageID, target);
        if (const auto status = simfs::itemStatusIfPresent(target))
            upload.identity = status->identity;
        return upload;
    }
    // A package is received aside and named only when complete; its handle is the final name's
    // with the received file's identity, which the rename keeps.
    upload.temporaryURL =
        child(incomingFolder(), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    fs::OpenResult created =
        fs::openFile(upload.temporaryURL, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!created.fd.isOpen())
        throw ResponseFailure(created.error == ENOSPC ? storeFull : generalError);
    ::flock(created.fd.get(), LOCK_EX | LOCK_NB);
    if (const auto status = simfs::openedItemStatus(created.fd.get()))
        upload.identity = status->identity;
    upload.file = std::make_shared<fs::UniqueFd>(std::move(created.fd));
    upload.handle = registerObject(storageID, target, upload.identity);
    return upload;
}

void LocalSwitchMTPTransport::State::renameObject(quint32 handle, const QString& name) {
    const ObjectReference reference = object(handle).reference;
    const Storage* home = storage(reference.storageID);
    if (!home || !home->writable)
        throw ResponseFailure(storeReadOnly);
    checkName(name);
    const QString folder = parentOf(reference.url);
    const QString renamed = child(folder, name);
    checkNameClash(folder, name, reference.url);
    if (!isWithinRoot(renamed))
        throw ResponseFailure(invalidParameter);
    // Never over an item that appeared meanwhile: a plain rename would silently replace it.
    try {
        fs::renameNoReplace(reference.url, renamed);
    } catch (...) {
        throw ResponseFailure(generalError);
    }
    // Listings below a moved folder name paths that are gone.
    folders_->forget(QDir::cleanPath(reference.url));
    simfs::FileIdentity fileNumber;
    if (const auto status = simfs::itemStatusIfPresent(renamed))
        fileNumber = status->identity;
    objectsByHandle_.insert(handle, {reference.storageID, renamed, fileNumber});
    handlesByIdentity_.insert({reference.storageID, renamed, fileNumber}, handle);
}

quint64 LocalSwitchMTPTransport::State::volumeFreeSpace() const {
    try {
        return readVolumeSpace().freeBytes;
    } catch (...) {
        return 0;
    }
}

} // namespace kestrune
