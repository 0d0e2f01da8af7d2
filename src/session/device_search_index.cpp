/*
 * Finds objects on a device by name and keeps what it read for later searches. The search takes
 * the storages in turn: it either gets a flat index of the storage and rebuilds the paths from
 * parent handles, or walks the folders, which it does for one device profile and whenever an index
 * fails on an open channel. Kept indexes are shared behind a mutex and stamped with a generation
 * that moves when the contents change or the indexes are dropped. A build must note the generation
 * before its first request and hand it back at the end, so that a result overtaken by a change is
 * refused.
 */
#include "session/device_search_index.h"

#include "base/errors.h"
#include "base/localization.h"
#include "base/name_collation.h"
#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_codes.h"
#include "mtp/mtp_object_property_list.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_sentinels.h"
#include "session/kept_listings.h"
#include "session/name_rules.h"
#include "session/object_listing.h"

#include <QElapsedTimer>
#include <QSet>
#include <algorithm>
#include <numeric>
#include <vector>

namespace kestrune {

// --- DeviceSearchIndexes ---

quint64 DeviceSearchIndexes::currentGeneration(const MTPTransactionChannel& channel) const {
    // The caller must hold the mutex, since the drop count is a plain member. With a contents
    // generation of 7 and 2 drops this gives 9; a change on the device or another drop gives 10,
    // and whatever was stamped 9 is stale.
    return channel.contentsGeneration() + drops_;
}

quint64 DeviceSearchIndexes::generation(const MTPTransactionChannel& channel) const {
    std::lock_guard lock(mutex_);
    return currentGeneration(channel);
}

// Clearing alone would not be enough: a build still under way could store its old result
// afterwards. Raising the count makes keepIndex() and keepPropertyLists() refuse it.
quint64 DeviceSearchIndexes::drop(const MTPTransactionChannel& channel) {
    std::lock_guard lock(mutex_);
    ++drops_;
    all_.clear();
    folders_.clear();
    propertyLists_.reset();
    return currentGeneration(channel);
}

// No value means that nothing usable is kept, while an empty list is a valid answer for a storage
// without matching objects. A stale entry is passed over here and stays until it is replaced or
// dropped.
std::optional<QList<MTPObject>> DeviceSearchIndexes::index(const MTPTransactionChannel& channel,
                                                           quint32 storageID, DeviceSearchScope scope) const {
    std::lock_guard lock(mutex_);
    const QHash<quint32, Kept>& kept = scope == DeviceSearchScope::all ? all_ : folders_;
    const auto found = kept.constFind(storageID);
    if (found == kept.constEnd() || found->generation != currentGeneration(channel))
        return std::nullopt;
    return found->objects;
}

// Hands out shared ownership, so a reader can go on using the lists after a drop has released them
// here.
std::shared_ptr<const DeviceSearchIndexes::PropertyLists>
DeviceSearchIndexes::propertyLists(const MTPTransactionChannel& channel) const {
    std::lock_guard lock(mutex_);
    if (!propertyLists_ || propertyListsGeneration_ != currentGeneration(channel))
        return nullptr;
    return propertyLists_;
}

// Compares and stores under one lock, so no drop can come between the two. A build begun at
// generation 9 is refused once the generation is 10, and the caller learns it from the result.
bool DeviceSearchIndexes::keepIndex(const MTPTransactionChannel& channel, quint64 generation,
                                    quint32 storageID, DeviceSearchScope scope, QList<MTPObject> objects) {
    std::lock_guard lock(mutex_);
    if (generation != currentGeneration(channel))
        return false;
    (scope == DeviceSearchScope::all ? all_ : folders_)
        .insert(storageID, Kept{generation, std::move(objects)});
    return true;
}

// There is one slot for the whole device, not one per storage, so its generation is held beside
// it.
bool DeviceSearchIndexes::keepPropertyLists(const MTPTransactionChannel& channel, quint64 generation,
                                            std::shared_ptr<const PropertyLists> lists) {
    std::lock_guard lock(mutex_);
    if (generation != currentGeneration(channel))
        return false;
    propertyListsGeneration_ = generation;
    propertyLists_ = std::move(lists);
    return true;
}

namespace deviceSearch {

namespace {

// Each entry costs one request over the whole device. A property added here also needs a case in
// merge(), or its values are fetched and then dropped.
constexpr quint16 indexedProperties[] = {
    MTPObjectPropertyCode::storageID,      MTPObjectPropertyCode::objectFormat,
    MTPObjectPropertyCode::objectSize,     MTPObjectPropertyCode::parentObject,
    MTPObjectPropertyCode::objectFileName,
};

// Every object of the device at every depth.
constexpr quint32 allObjects = 0xFFFFFFFF;
constexpr quint32 allDepths = 0xFFFFFFFF;

// The limit is written out in the text, so a change of maximumFolderDepth needs a new message too.
MTPProtocolError tooDeep() {
    return MTPProtocolError::unsupported(
        QT_TRID_NOOP("The device reports folders nested more than 255 levels deep, so the search stopped."));
}

QString durationText(double seconds) {
    return QString::number(seconds, 'f', 3) + QLatin1Char('s');
}

// Matches the held type exactly and never widens: a quint16 asked for as quint32 gives no value.
// For a required property that leaves the object out of the index.
template <typename T> std::optional<T> valueAs(const MTPObjectPropertyValue& value) {
    if (const T* held = std::get_if<T>(&value))
        return *held;
    return std::nullopt;
}

// The later entry for the same handle and property replaces the earlier one.
void merge(DeviceSearchIndexes::ListedObject& object, quint16 property, const MTPObjectPropertyValue& value) {
    switch (property) {
    case MTPObjectPropertyCode::storageID:
        object.storageID = valueAs<quint32>(value);
        break;
    case MTPObjectPropertyCode::objectFormat:
        object.format = valueAs<quint16>(value);
        break;
    case MTPObjectPropertyCode::objectSize:
        // Takes either width, and falls back to 0 for any other type, so an odd size does not cost
        // the object its place in the index.
        if (const auto wide = valueAs<quint64>(value))
            object.size = *wide;
        else if (const auto narrow = valueAs<quint32>(value))
            object.size = *narrow;
        else
            object.size = 0;
        break;
    case MTPObjectPropertyCode::parentObject:
        object.parentID = valueAs<quint32>(value);
        break;
    case MTPObjectPropertyCode::objectFileName:
        object.name = valueAs<QString>(value);
        break;
    default:
        break;
    }
}

// The five lists of the whole device, asked once per generation whatever the number of storages.
std::shared_ptr<const DeviceSearchIndexes::PropertyLists> devicePropertyLists(MTPTransactionChannel& channel,
                                                                              DeviceSearchIndexes& indexes,
                                                                              quint64 generation,
                                                                              const std::stop_token& token) {
    if (auto kept = indexes.propertyLists(channel))
        return kept;
    auto lists = std::make_shared<DeviceSearchIndexes::PropertyLists>();
    for (const quint16 property : indexedProperties) {
        // One property per request. The zeros ask for no format filter and no property group, the
        // latter because the property is named.
        const QByteArray data = channel.requestData(MTPOperation::getObjectPropList,
                                                    {allObjects, 0, property, 0, allDepths}, token);
        const QList<MTPObjectPropertyEntry> entries = MTPObjectPropertyList::decode(data);
        for (const MTPObjectPropertyEntry& entry : entries) {
            // An object may turn up first in any of the lists, so each list can add one. The order
            // list records when a handle was first seen, which gives the index a fixed sequence.
            auto found = lists->objects.find(entry.handle);
            if (found == lists->objects.end()) {
                lists->order.append(entry.handle);
                found = lists->objects.insert(entry.handle, {});
            }
            merge(*found, entry.property, entry.value);
        }
    }
    // A refusal is not looked at here, because finishIndex() tests the same generation again
    // before the index is used.
    indexes.keepPropertyLists(channel, generation, lists);
    return lists;
}

QList<MTPObject> propertyListSearchIndex(MTPTransactionChannel& channel, DeviceSearchIndexes& indexes,
                                         quint64 generation, quint32 storageID,
                                         const std::stop_token& token) {
    const std::shared_ptr<const DeviceSearchIndexes::PropertyLists> lists =
        devicePropertyLists(channel, indexes, generation, token);
    QList<MTPObject> objects;
    for (const quint32 handle : lists->order) {
        // Every handle in the order list was given its entry at the same moment, so the lookup
        // needs no check for a miss.
        const DeviceSearchIndexes::ListedObject& listed = *lists->objects.constFind(handle);
        // A missing storage ID compares unequal too, so such an object belongs to no storage.
        // Format, parent and name are required; the size is not.
        if (listed.storageID != storageID || !listed.format || !listed.parentID || !listed.name)
            continue;
        MTPObject object;
        object.id = handle;
        object.storageID = storageID;
        object.format = *listed.format;
        object.size = listed.size;
        object.parentID = *listed.parentID;
        // None of the lists carries an association type, so it is filled in from whether the
        // object is a folder.
        object.associationType = object.isFolder() ? 1 : 0;
        // An empty name still gets something to show: handle 0x1A2B becomes "Item 00001A2B" in
        // English. An object with no name value at all was skipped above.
        object.name = listed.name->isEmpty()
                          ? localized("Item %1").arg(
                                QString::number(handle, 16).toUpper().rightJustified(8, QLatin1Char('0')))
                          : *listed.name;
        objects.append(std::move(object));
    }
    return objects;
}

// Keeps a finished index when nothing overtook it; else the index is of no use.
QList<MTPObject> finishIndex(MTPTransactionChannel& channel, DeviceSearchIndexes& indexes, quint64 generation,
                             quint32 storageID, DeviceSearchScope scope, QList<MTPObject> objects,
                             const std::stop_token& token) {
    // Comes first, so that a cancelled search ends as cancelled and not as a lost connection.
    checkCancellation(token);
    // Also thrown when the channel is open but the generation has moved. In that case search()
    // catches it and walks the storage afresh.
    if (!channel.isOpen() || !indexes.keepIndex(channel, generation, storageID, scope, objects))
        throw MTPProtocolError::disconnected();
    return objects;
}

// One folder of the walk: GetObjectHandles, then only what the session does not keep of it already
// (a listing of the browser, an upload or an earlier search, which the session's own changes keep
// current), read with property lists where the device's are usable and more objects need reading
// than the lists cost, else one ObjectInfo each. What was read is kept for the next step that lists
// the folder. Folders first, then by name.
QList<MTPObject> walkedFolder(MTPTransactionChannel& channel, const MTPDeviceFacts& facts, quint32 storageID,
                              quint32 parentID, const std::stop_token& token) {
    KeptListings& kept = channel.keptListings();
    // Taken before the handles are requested and given to keep() afterwards, so that keep() knows
    // from which state the reading began.
    const quint64 noted = kept.changesNoted();
    std::optional<KeptListings::Folder> known = kept.find(storageID, parentID);
    const QList<quint32> handles = listing::objectHandles(channel, storageID, parentID, token);
    qsizetype freshCount = handles.size();
    if (known) {
        freshCount = 0;
        for (const quint32 handle : handles)
            freshCount += known->objects.contains(handle) ? 0 : 1;
    }
    std::optional<QList<MTPObject>> read;
    // The lists cover the whole folder at a fixed number of requests, while single reads cost one
    // per new object. If that number were 5, a folder of 40 with 38 known would read 2 objects
    // singly, and one with 6 new objects would use the lists.
    if (freshCount > listing::propertyListRequestCount() && facts.supports(MTPOperation::getObjectPropList))
        read = listing::objectsFromPropertyLists(channel, storageID, parentID, handles, token);
    QList<MTPObject> objects;
    objects.reserve(handles.size());
    if (read) {
        objects = *read;
    } else {
        // From here this holds just the newly read objects. The known ones go into the walk's
        // result but not back to keep(), which receives the full list of handles beside them.
        read.emplace();
        for (const quint32 handle : handles) {
            checkCancellation(token);
            if (known) {
                const auto found = known->objects.constFind(handle);
                if (found != known->objects.cend()) {
                    objects.append(*found);
                    continue;
                }
            }
            objects.append(listing::objectInfo(channel, handle, token));
            read->append(objects.last());
        }
    }
    // The kept listing changes below; a copy still held would be copied whole.
    known.reset();
    kept.keep(storageID, parentID, handles, *read, noted);
    sortInFileManagerOrder(objects);
    return objects;
}

// Walks one storage depth first, pre-order, without recursion: each folder is listed once and its
// children visited in listing order before the next sibling.
void walkStorage(MTPTransactionChannel& channel, const MTPDeviceFacts& facts, const QString& query,
                 const MTPStorage& storage, DeviceSearchScope scope, DeviceSearchScan& scan,
                 const std::stop_token& token) {
    // One open folder of the walk: its children, the position of the next one to visit, and the
    // path down to the folder itself, which is empty for the root.
    struct Frame {
        QList<MTPObject> children;
        qsizetype next = 0;
        QList<RemotePathComponent> path;
    };
    const QString storageName = storage.displayName();
    QSet<quint32> visited;
    std::vector<Frame> frames;
    frames.push_back({walkedFolder(channel, facts, storage.id, mtp::rootParent, token), 0, {}});
    while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.next == frame.children.size()) {
            frames.pop_back();
            continue;
        }
        // A copy, and the position moves on first: the push further down may relocate the frames,
        // and the walk must resume at the next sibling when it returns here.
        const MTPObject child = frame.children[frame.next++];
        checkCancellation(token);
        const bool isFolder = child.isFolder();
        // The path counts the folders above the child. With a limit of 255, a folder with 254
        // above it passes and one with 255 stops the search; files at that depth are still listed.
        if (isFolder && frame.path.size() >= maximumFolderDepth)
            throw tooDeep();
        // In the folder scope files are left out of both lists, but folders are still opened
        // further down whether or not their names match.
        if (scope == DeviceSearchScope::all || isFolder) {
            QStringList pathNames;
            pathNames.reserve(frame.path.size());
            for (const RemotePathComponent& component : frame.path)
                pathNames.append(component.name);
            // The catalogue takes every object in scope, whatever the query, so that it describes
            // the storage and not this one search.
            scan.catalogEntries.append(
                {storageName, storage.capacity, std::move(pathNames), child.name, isFolder, child.size});
            if (deviceSearchNameMatches(child.name, query))
                scan.results.append({storage.id, storageName, frame.path, child, false});
        }
        // A folder met again is recorded once more but not opened again, so a device that reports
        // a folder inside itself cannot keep the walk going for ever.
        if (isFolder && !visited.contains(child.id)) {
            visited.insert(child.id);
            QList<RemotePathComponent> path = frame.path;
            path.append({child.id, child.name});
            // `frame` is not used after this: the push may move it.
            QList<MTPObject> children = walkedFolder(channel, facts, storage.id, child.id, token);
            frames.push_back({std::move(children), 0, std::move(path)});
        }
    }
}

} // namespace

QList<MTPObject> searchIndex(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                             DeviceSearchIndexes& indexes, quint32 storageID, const std::stop_token& token) {
    if (std::optional<QList<MTPObject>> kept = indexes.index(channel, storageID, DeviceSearchScope::all))
        return *kept;
    // Must be read before the first request: taken later, it would hide a change that came while
    // the objects were being read.
    const quint64 generation = indexes.generation(channel);
    QElapsedTimer timer;
    timer.start();
    QList<MTPObject> objects;
    if (facts.supports(MTPOperation::getObjectPropList)) {
        objects = propertyListSearchIndex(channel, indexes, generation, storageID, token);
    } else {
        // A zero format means no filter, and a zero parent means the objects at every depth, not
        // those of the root folder.
        const QByteArray data = channel.requestData(MTPOperation::getObjectHandles, {storageID, 0, 0}, token);
        MTPByteReader reader(data);
        objects = listing::objects(channel, reader.readUInt32Array(), token);
    }
    objects = finishIndex(channel, indexes, generation, storageID, DeviceSearchScope::all, std::move(objects),
                          token);
    channel.logInfo(QStringLiteral("search.index.ready storage=%1 objects=%2 duration=%3")
                        .arg(storageID)
                        .arg(objects.size())
                        .arg(durationText(double(timer.nsecsElapsed()) / 1e9)));
    return objects;
}

// Asks for folders alone, level by level, which spares reading the details of the files on a
// device that honours the filter. Parents come before their subfolders in the result.
QList<MTPObject> folderSearchIndex(MTPTransactionChannel& channel, DeviceSearchIndexes& indexes,
                                   quint32 storageID, const std::stop_token& token) {
    if (std::optional<QList<MTPObject>> kept = indexes.index(channel, storageID, DeviceSearchScope::folders))
        return *kept;
    const quint64 generation = indexes.generation(channel);
    QElapsedTimer timer;
    timer.start();

    const auto subfolders = [&](quint32 parentID) {
        const QByteArray data = channel.requestData(
            MTPOperation::getObjectHandles, {storageID, MTPObjectFormat::association, parentID}, token);
        MTPByteReader reader(data);
        return listing::objects(channel, reader.readUInt32Array(), token);
    };
    struct Frame {
        QList<MTPObject> children;
        qsizetype next = 0;
        int depth = 1; // of the children
    };
    QList<MTPObject> folders;
    QSet<quint32> visited;
    std::vector<Frame> frames;
    frames.push_back({subfolders(mtp::rootParent), 0, 1});
    while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.next == frame.children.size()) {
            frames.pop_back();
            continue;
        }
        const MTPObject child = frame.children[frame.next++];
        // A device may ignore the format filter.
        if (!child.isFolder() || visited.contains(child.id))
            continue;
        // The same limit as in walkStorage(), counted from 1 for the children of the root: with
        // 255, depth 255 passes and 256 throws.
        if (frame.depth > maximumFolderDepth)
            throw tooDeep();
        const int depth = frame.depth + 1;
        visited.insert(child.id);
        folders.append(child);
        frames.push_back({subfolders(child.id), 0, depth});
    }
    folders = finishIndex(channel, indexes, generation, storageID, DeviceSearchScope::folders,
                          std::move(folders), token);
    channel.logInfo(QStringLiteral("search.folders.ready storage=%1 folders=%2 duration=%3")
                        .arg(storageID)
                        .arg(folders.size())
                        .arg(durationText(double(timer.nsecsElapsed()) / 1e9)));
    return folders;
}

DeviceSearchScan search(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                        DeviceSearchIndexes& indexes, const QString& query, const QList<MTPStorage>& storages,
                        DeviceSearchScope scope, const std::stop_token& token) {
    DeviceSearchScan scan;
    for (const MTPStorage& storage : storages) {
        checkCancellation(token);
        // This profile is walked in both scopes and gets no index, so repeated searches gain from
        // the kept folder listings alone.
        if (facts.profile == MTPDeviceProfile::dbi) {
            walkStorage(channel, facts, query, storage, scope, scan, token);
            continue;
        }
        QList<MTPObject> objects;
        try {
            objects = scope == DeviceSearchScope::all
                          ? searchIndex(channel, facts, indexes, storage.id, token)
                          : folderSearchIndex(channel, indexes, storage.id, token);
        } catch (const CancellationError&) {
            // Caught on its own because the handler below would otherwise answer a cancellation
            // with a full walk.
            throw;
        } catch (const std::exception& error) {
            // A walk needs the same channel, so a closed one ends the search here.
            if (!channel.isOpen())
                throw;
            channel.logWarn(QStringLiteral("search.index.fallback storage=%1 error=%2")
                                .arg(storage.id)
                                .arg(describeError(error)));
            // The failed index has added nothing to the scan yet, so the walk cannot double any
            // entry. An error from the walk itself is not caught and ends the whole search.
            walkStorage(channel, facts, query, storage, scope, scan, token);
            continue;
        }
        scan.results.append(searchResults(query, storage, objects));
        scan.catalogEntries.append(catalogEntries(storage, objects));
    }
    // Sorts the hits of all storages together. The catalogue entries stay in storage order.
    sortResults(scan.results);
    return scan;
}

namespace {

QHash<quint32, MTPObject> objectsByID(const QList<MTPObject>& objects) {
    QHash<quint32, MTPObject> byID;
    byID.reserve(objects.size());
    for (const MTPObject& object : objects)
        if (!byID.contains(object.id)) // the first keeps the place
            byID.insert(object.id, object);
    return byID;
}

} // namespace

QList<DeviceSearchResult> searchResults(const QString& query, const MTPStorage& storage,
                                        const QList<MTPObject>& objects) {
    // Paths are found within this list, so it must hold the folders above an object; one that is
    // missing shortens the path.
    const QHash<quint32, MTPObject> byID = objectsByID(objects);
    const QString storageName = storage.displayName();
    QList<DeviceSearchResult> results;
    for (const MTPObject& object : objects)
        if (deviceSearchNameMatches(object.name, query))
            results.append({storage.id, storageName, pathTo(object, byID), object, false});
    return results;
}

QList<DeviceSearchCatalogEntry> catalogEntries(const MTPStorage& storage, const QList<MTPObject>& objects) {
    const QHash<quint32, MTPObject> byID = objectsByID(objects);
    const QString storageName = storage.displayName();
    QList<DeviceSearchCatalogEntry> entries;
    entries.reserve(objects.size());
    for (const MTPObject& object : objects) {
        QStringList pathNames;
        for (const RemotePathComponent& component : pathTo(object, byID))
            pathNames.append(component.name);
        entries.append({storageName, storage.capacity, std::move(pathNames), object.name, object.isFolder(),
                        object.size});
    }
    return entries;
}

// Climbs from the parent upwards and then turns the list round. For a file in Saves inside Games
// it collects Saves, Games and returns Games, Saves, without the file. It stops at a parent that
// is unknown, is no folder or was passed before; the last ends a loop such as 5 under 6 under 5.
QList<RemotePathComponent> pathTo(const MTPObject& object, const QHash<quint32, MTPObject>& objectsByID) {
    QList<RemotePathComponent> path;
    QSet<quint32> passed;
    quint32 parent = object.parentID;
    for (auto found = objectsByID.constFind(parent);
         found != objectsByID.constEnd() && found->isFolder() && !passed.contains(parent);
         found = objectsByID.constFind(parent)) {
        passed.insert(parent);
        path.append({found->id, found->name});
        parent = found->parentID;
    }
    std::reverse(path.begin(), path.end());
    return path;
}

void sortResults(QList<DeviceSearchResult>& results) {
    const QCollator collator = nameCollator();
    // One key per name, made ahead, so that the many comparisons of the sort do not collate the
    // same names again.
    std::vector<QCollatorSortKey> keys;
    keys.reserve(results.size());
    for (const DeviceSearchResult& result : results)
        keys.push_back(nameSortKey(collator, result.object.name));
    std::vector<qsizetype> order(results.size());
    std::iota(order.begin(), order.end(), 0);
    // Sorts positions, not results, so that each key still belongs to its result. Being stable, it
    // leaves equal names in the order in which the storages were searched.
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return keys[a].compare(keys[b]) < 0; });
    QList<DeviceSearchResult> sorted;
    sorted.reserve(results.size());
    // Every position occurs once, so no result is moved from twice. For the names b, a the order
    // is 1, 0.
    for (const qsizetype index : order)
        sorted.append(std::move(results[index]));
    results = std::move(sorted);
}

} // namespace deviceSearch

} // namespace kestrune
