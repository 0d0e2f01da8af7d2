#pragma once

#include "mtp/mtp_object.h"
#include "mtp/mtp_storage.h"
#include "session/device_facts.h"
#include "session/device_search_types.h"
#include "session/mtp_transaction_channel.h"

#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace kestrune {

// The search indexes of one session's storages. An index is kept under the generation it was built
// in and answers only while that generation stands: the channel's contents generation (every
// command that may change the device's contents raises it) plus the drops the search itself asks
// for. Thread-safe.
class DeviceSearchIndexes {
public:
    quint64 generation(const MTPTransactionChannel& channel) const;
    // Forgets every index and raises the generation; returns the new one, read in the same step.
    quint64 drop(const MTPTransactionChannel& channel);

    // What the property lists of the whole device said, per handle, in the order first seen: the
    // last value of each property, empty where it was missing or of another type.
    struct ListedObject {
        std::optional<quint32> storageID;
        std::optional<quint16> format;
        quint64 size = 0;
        std::optional<quint32> parentID;
        std::optional<QString> name;
    };
    struct PropertyLists {
        QList<quint32> order;
        QHash<quint32, ListedObject> objects;
    };

    // What was kept, while the generation it was built in is still the current one.
    std::optional<QList<MTPObject>> index(const MTPTransactionChannel& channel, quint32 storageID,
                                          DeviceSearchScope scope) const;
    std::shared_ptr<const PropertyLists> propertyLists(const MTPTransactionChannel& channel) const;
    // Kept only while `generation` is still the current one; answers whether it was.
    bool keepIndex(const MTPTransactionChannel& channel, quint64 generation, quint32 storageID,
                   DeviceSearchScope scope, QList<MTPObject> objects);
    bool keepPropertyLists(const MTPTransactionChannel& channel, quint64 generation,
                           std::shared_ptr<const PropertyLists> lists);

private:
    struct Kept {
        quint64 generation = 0;
        QList<MTPObject> objects;
    };
    quint64 currentGeneration(const MTPTransactionChannel& channel) const;

    mutable std::mutex mutex_;
    quint64 drops_ = 0;
    QHash<quint32, Kept> all_;
    QHash<quint32, Kept> folders_;
    // Shared by every storage's index: the lists cover the whole device.
    quint64 propertyListsGeneration_ = 0;
    std::shared_ptr<const PropertyLists> propertyLists_;
};

// The live device search: per-storage indexes built with as few transactions as the device
// allows, or a walk of the folders, each request under the transaction lock for that request only.
namespace deviceSearch {

// A device whose folders nest deeper than this (a chain of ever new folders, say) ends the
// search with an error instead of walking on.
constexpr int maximumFolderDepth = 255;

// Every object of the storage: from the device's property lists when it answers GetObjectPropList
// (five requests that cover every storage, made once per generation), else from GetObjectHandles
// of the whole storage and one ObjectInfo per object. Kept in the indexes; an index that a change
// of generation or the close of the session overtook is not kept and fails with
// MTPProtocolError::disconnected.
QList<MTPObject> searchIndex(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                             DeviceSearchIndexes& indexes, quint32 storageID, const std::stop_token& token);
// Every folder of the storage in depth-first pre-order, each folder's children in the file
// manager's order.
QList<MTPObject> folderSearchIndex(MTPTransactionChannel& channel, DeviceSearchIndexes& indexes,
                                   quint32 storageID, const std::stop_token& token);

// Searches the storages in order: DBI by walking its folders, other devices through the storage's
// index, walking a storage whose index fails while the session stays open (one WARN line). The walk
// lists each folder with GetObjectHandles and reads only the objects the session does not keep
// already, with property lists where the device's are usable.
DeviceSearchScan search(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                        DeviceSearchIndexes& indexes, const QString& query, const QList<MTPStorage>& storages,
                        DeviceSearchScope scope, const std::stop_token& token);

// The hits among an index's objects, in index order.
QList<DeviceSearchResult> searchResults(const QString& query, const MTPStorage& storage,
                                        const QList<MTPObject>& objects);
// One catalogue entry per object of an index, in index order.
QList<DeviceSearchCatalogEntry> catalogEntries(const MTPStorage& storage, const QList<MTPObject>& objects);
// The folders from the root down to the object's parent, as far as the index holds them; a cycle
// stops at its first repetition.
QList<RemotePathComponent> pathTo(const MTPObject& object, const QHash<quint32, MTPObject>& objectsByID);
// By name in the file manager's order, folders and files mixed; equal names keep their order.
void sortResults(QList<DeviceSearchResult>& results);

} // namespace deviceSearch

} // namespace kestrune
