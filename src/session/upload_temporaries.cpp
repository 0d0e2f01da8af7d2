/*
 * Tracks temporary upload objects in two stages. UploadTemporaries follows those of one session in
 * memory, from before the object is sent until it is refused, deleted or renamed.
 * LeftUploadTemporaries keeps leftovers by device: merging adds them, pending() hands them out,
 * and forget() drops them. Its file is read once, at the first use, and each write puts out the
 * whole list. Each class guards its list with its own mutex, and the methods ending in Locked
 * expect the caller to hold it.
 */
#include "session/upload_temporaries.h"

#include "base/json_coding.h"
#include "base/kestrune_log.h"
#include "base/log_line.h"
#include "session/upload_leftovers.h"

#include <algorithm>

namespace kestrune {

namespace {

// persistLocked() writes this number and loadLocked() rejects a file with any other, so raising it
// gives up the names in existing files.
constexpr int formatVersion = 1;

// Compares names exactly, case included, and returns -1 when none is equal. Callers use it before
// appending so that a name is listed once.
qsizetype indexOfName(const QList<UploadTemporary>& entries, const QString& name) {
    for (qsizetype index = 0; index < entries.size(); ++index)
        if (entries.at(index).name == name)
            return index;
    return -1;
}

Json encodeTemporary(const UploadTemporary& temporary) {
    Json object = Json::object();
    object["storageID"] = temporary.storageID;
    object["parentID"] = temporary.parentID;
    object["name"] = json::string(temporary.name);
    // Left out when unknown, which decodeTemporary() reads back as no handle.
    if (temporary.handle)
        object["handle"] = *temporary.handle;
    return object;
}

UploadTemporary decodeTemporary(const Json& value, const QString& path) {
    const json::ObjectReader reader(value, path);
    UploadTemporary temporary;
    temporary.storageID = reader.uint32("storageID");
    temporary.parentID = reader.uint32("parentID");
    temporary.name = reader.string("name");
    if (reader.optional("handle"))
        temporary.handle = reader.uint32("handle");
    // Only ever a name of ours: the file must not be able to name anything else for deletion.
    if (!leftovers::isTemporaryUploadName(temporary.name))
        throw JSONDecodingError::dataCorrupted(reader.pathOf("name"), QStringLiteral("Not a temporary name"));
    return temporary;
}

} // namespace

// --- UploadTemporaries ---

void UploadTemporaries::noteSending(quint32 storageID, quint32 parentID, const QString& name) {
    if (!leftovers::isTemporaryUploadName(name))
        return;
    const std::lock_guard lock(mutex_);
    // A name already followed keeps its entry, with the handle it may have been given.
    if (indexOfName(entries_, name) < 0)
        entries_.append({storageID, parentID, name, std::nullopt});
}

void UploadTemporaries::noteCreated(const QString& name, quint32 handle) {
    const std::lock_guard lock(mutex_);
    const qsizetype index = indexOfName(entries_, name);
    // A name that is not followed is ignored; noteCreated() never adds an entry.
    if (index >= 0)
        entries_[index].handle = handle;
}

void UploadTemporaries::noteRefused(const QString& name) {
    // Takes no lock here: forget() locks the mutex itself, and std::mutex must not be locked twice
    // by one thread.
    forget(name);
}

void UploadTemporaries::noteDeleted(quint32 handle) {
    const std::lock_guard lock(mutex_);
    // An entry without a handle equals no number, so it stays until it is forgotten by name.
    entries_.removeIf([handle](const UploadTemporary& entry) { return entry.handle == handle; });
}

void UploadTemporaries::noteRenamed(quint32 handle, quint32 storageID, quint32 parentID,
                                    const QString& newName) {
    const std::lock_guard lock(mutex_);
    // The old entry goes whatever the new name is. Removing it before the check below also lets a
    // rename to the same name put it back with its new storage and parent.
    entries_.removeIf([handle](const UploadTemporary& entry) { return entry.handle == handle; });
    // A commit that failed moves the new object out of the final name under a fresh temporary one.
    if (leftovers::isTemporaryUploadName(newName) && indexOfName(entries_, newName) < 0)
        entries_.append({storageID, parentID, newName, handle});
}

void UploadTemporaries::adopt(const QList<UploadTemporary>& temporaries) {
    const std::lock_guard lock(mutex_);
    for (const UploadTemporary& temporary : temporaries)
        if (indexOfName(entries_, temporary.name) < 0)
            entries_.append(temporary);
}

void UploadTemporaries::forget(const QString& name) {
    const std::lock_guard lock(mutex_);
    entries_.removeIf([&name](const UploadTemporary& entry) { return entry.name == name; });
}

QList<UploadTemporary> UploadTemporaries::outstanding() const {
    const std::lock_guard lock(mutex_);
    return entries_;
}

// --- LeftUploadTemporaries ---

LeftUploadTemporaries::LeftUploadTemporaries(StoreLocation location, WriteFile writeFile)
    : file_(std::make_unique<PrivateJsonStore>(
          std::move(location),
          PrivateJsonStore::Options{QStringLiteral("left-upload-temporaries"),
                                    PrivateJsonStore::UnreadableFile::replace,
                                    /*logsPermissionFailures=*/true, std::move(writeFile),
                                    /*removesAbandonedTemporaries=*/true, /*logsReplacedFile=*/true})) {}

StoreLocation LeftUploadTemporaries::location(const AppConfiguration& configuration) {
    return StoreLocation::forLaunch(configuration, QStringLiteral("left-upload-temporaries.json"),
                                    QStringLiteral("left-upload-temporaries-v1.json"));
}

void LeftUploadTemporaries::loadLocked() {
    if (loaded_ || !file_)
        return;
    // Set before reading, so a file that fails to load is not tried again at every call. Without a
    // file, entries_ alone holds the names.
    loaded_ = true;
    // An unreadable file costs only the names it held, logged once: the next write replaces it.
    file_->load([this](const QByteArray& bytes) {
        const Json document = json::parse(bytes);
        const json::ObjectReader root(document, QString());
        if (root.int64("version") != formatVersion)
            throw JSONDecodingError::dataCorrupted(root.pathOf("version"), QStringLiteral("Unknown version"));
        const Json& devices = root.required("devices");
        if (!devices.is_array())
            throw JSONDecodingError::typeMismatch(root.pathOf("devices"), QStringLiteral("array"));
        // Gathered aside and moved into entries_ only at the end: an exception from any entry
        // leaves entries_ as it was, not half filled.
        QList<std::pair<QString, QList<UploadTemporary>>> loaded;
        for (size_t index = 0; index < devices.size(); ++index) {
            const QString path = QStringLiteral("devices[%1]").arg(index);
            const json::ObjectReader device(devices[index], path);
            const Json& list = device.required("temporaries");
            if (!list.is_array())
                throw JSONDecodingError::typeMismatch(device.pathOf("temporaries"), QStringLiteral("array"));
            QList<UploadTemporary> temporaries;
            for (size_t at = 0; at < list.size(); ++at)
                temporaries.append(
                    decodeTemporary(list[at], device.pathOf("temporaries") + QStringLiteral("[%1]").arg(at)));
            loaded.append({device.string("device"), temporaries});
        }
        entries_ = std::move(loaded);
    });
}

void LeftUploadTemporaries::persistLocked() {
    if (!file_)
        return;
    Json devices = Json::array();
    // Written in list order, so that after a restart the oldest devices and names still come first
    // and are the first to be dropped.
    for (const auto& [device, temporaries] : std::as_const(entries_)) {
        Json list = Json::array();
        for (const UploadTemporary& temporary : temporaries)
            list.push_back(encodeTemporary(temporary));
        Json entry = Json::object();
        entry["device"] = json::string(device);
        entry["temporaries"] = std::move(list);
        devices.push_back(std::move(entry));
    }
    Json document = Json::object();
    document["version"] = formatVersion;
    document["devices"] = std::move(devices);
    // A failed write is logged by the file; the names stay in memory for this launch.
    file_->persist(json::serialize(document));
}

void LeftUploadTemporaries::mergeLocked(const QString& device, const QList<UploadTemporary>& temporaries) {
    // Loading has to come first: a later load would replace what is merged here, and a write
    // before it would wipe the names still in the file.
    loadLocked();
    QList<UploadTemporary> kept;
    for (qsizetype index = 0; index < entries_.size(); ++index) {
        if (entries_.at(index).first == device) {
            // Taken out here and appended again below, which makes this device the most recent
            // one.
            kept = entries_.takeAt(index).second;
            break;
        }
    }
    for (const UploadTemporary& temporary : temporaries) {
        const qsizetype index = indexOfName(kept, temporary.name);
        // The newer record replaces the kept one in its old position, so a handle learned since
        // then is taken over without the name counting as newer.
        if (index >= 0)
            kept[index] = temporary;
        else
            kept.append(temporary);
    }
    // Cuts from the front, where the oldest are: 250 kept and 10 new names make 260, so the first
    // 4 go.
    if (kept.size() > maximumPerDevice)
        kept.remove(0, kept.size() - maximumPerDevice);
    entries_.append({device, kept});
    // A seventeenth device pushes out the first. The device just merged is last and so remains.
    while (entries_.size() > maximumDevices)
        entries_.removeFirst();
}

void LeftUploadTemporaries::keep(const QString& device, const QList<UploadTemporary>& temporaries) {
    if (temporaries.isEmpty())
        return;
    const std::lock_guard lock(mutex_);
    mergeLocked(device, temporaries);
    persistLocked();
}

void LeftUploadTemporaries::keepWithNextWrite(const QString& device,
                                              const QList<UploadTemporary>& temporaries) {
    if (temporaries.isEmpty())
        return;
    const std::lock_guard lock(mutex_);
    // Nothing is written here, but the first use of the store still reads the file through
    // mergeLocked().
    mergeLocked(device, temporaries);
}

QList<UploadTemporary> LeftUploadTemporaries::pending(const QString& device) {
    const std::lock_guard lock(mutex_);
    loadLocked();
    for (const auto& [kept, temporaries] : std::as_const(entries_))
        if (kept == device)
            return temporaries;
    return {};
}

void LeftUploadTemporaries::forget(const QString& device, const QStringList& names) {
    if (names.isEmpty())
        return;
    const std::lock_guard lock(mutex_);
    loadLocked();
    for (qsizetype index = 0; index < entries_.size(); ++index) {
        if (entries_.at(index).first != device)
            continue;
        QList<UploadTemporary>& temporaries = entries_[index].second;
        const qsizetype dropped = temporaries.removeIf(
            [&names](const UploadTemporary& temporary) { return names.contains(temporary.name); });
        // None of the names was kept, so the file is left untouched.
        if (dropped == 0)
            return;
        // A device with nothing left would otherwise still take up one of the maximumDevices
        // places. The reference into entries_ is invalid after the removal and is not used again.
        if (temporaries.isEmpty())
            entries_.removeAt(index);
        persistLocked();
        return;
    }
}

QList<std::pair<QString, QList<UploadTemporary>>> LeftUploadTemporaries::entries() {
    const std::lock_guard lock(mutex_);
    loadLocked();
    return entries_;
}

} // namespace kestrune
