#pragma once

#include "mtp/mtp_object.h"
#include "mtp/mtp_sentinels.h"
#include "session/device_facts.h"
#include "session/mtp_transaction_channel.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>
#include <stop_token>

// Folder listings, object sizes and small whole-object reads.
namespace kestrune::listing {

// Whole-object reads into memory.
constexpr quint64 maximumInlinePayload = 12582912;
constexpr quint64 maximumDBIPreviewSize = 1048576;

// ObjectInfo gives 0 as the parent of a root item, while GetObjectHandles lists the root with
// 0xFFFFFFFF and would list the whole storage for 0.
constexpr quint32 listableParent(quint32 parentID) {
    return parentID == 0 ? mtp::rootParent : parentID;
}

// The objects of one folder (parentID mtp::rootParent for the storage root), folders first, then by
// name in the file manager's order. Devices that answer property lists are asked for a few of
// them instead of one ObjectInfo per object.
QList<MTPObject> listFolder(MTPTransactionChannel& channel, const MTPDeviceFacts& facts, quint32 storageID,
                            quint32 parentID, const std::stop_token& token);
// What a look at some names of a folder found.
struct NamedLook {
    // The objects of each name key looked up, every one read afresh.
    QHash<QString, QList<MTPObject>> named;
    // The kept revision the folder is complete at for the caller now; nothing when it could not be
    // kept.
    std::optional<quint64> checkedAt;
};
// The objects of some names (nameKeyIgnoringCase) in a folder, for a caller that keeps its own
// re-checks (see CheckedListings). While the kept listing still stands at `checkedAt`, its name index
// alone says which objects to read and no handles are asked for; otherwise, and when a kept object
// of one of the names is gone or moved, the folder is re-checked as the safe upload does it: the
// handles compared with the kept ones, what is not kept or is judged read, the folder kept again.
// Costs the objects of the names, not the folder, until a re-check.
NamedLook namedObjects(MTPTransactionChannel& channel, const MTPDeviceFacts& facts, quint32 storageID,
                       quint32 parentID, const QSet<QString>& nameKeys, std::optional<quint64> checkedAt,
                       const std::stop_token& token);
// GetObjectHandles of one folder, in the device's order.
QList<quint32> objectHandles(MTPTransactionChannel& channel, quint32 storageID, quint32 parentID,
                             const std::stop_token& token);
// GetObjectInfo of one object, a saturated file size replaced by the 64-bit ObjectSize property
// and a root-level object's parent given as 0, whichever of 0 or 0xFFFFFFFF the device says.
MTPObject objectInfo(MTPTransactionChannel& channel, quint32 handle, const std::stop_token& token);
// objectInfo for each handle, sorted as listFolder sorts.
QList<MTPObject> objects(MTPTransactionChannel& channel, const QList<quint32>& handles,
                         const std::stop_token& token);
// The objects named by `handles` (all of one folder, as GetObjectHandles gave them), read with one
// GetObjectPropList request per property instead of one GetObjectInfo per object, in the order of
// `handles` and with the fields objectInfo gives (sizes from the 64-bit ObjectSize). Nothing when the
// device refused a request or sent entries that cannot be used: the caller then asks per object. An
// answer with only the folder's own entry marks property lists unusable on the channel, and from
// then on this answers nothing without asking.
std::optional<QList<MTPObject>> objectsFromPropertyLists(MTPTransactionChannel& channel, quint32 storageID,
                                                         quint32 parentID, const QList<quint32>& handles,
                                                         const std::stop_token& token);
// The requests objectsFromPropertyLists makes for a folder.
qsizetype propertyListRequestCount();
// The 64-bit ObjectSize property.
quint64 objectSize(MTPTransactionChannel& channel, quint32 handle, const std::stop_token& token);

enum class InlinePurpose { read, preview };
// One GetObject read whole into memory (at most 12 MiB).
QByteArray inlineObjectData(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                            const MTPObject& object, InlinePurpose purpose, const std::stop_token& token);
// A small preview of an image file (thumbnail or whole object); nothing for other files.
std::optional<QByteArray> previewData(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                                      const MTPObject& object, const std::stop_token& token);
// A small file read into memory; nothing for folders, empty or oversized objects.
std::optional<QByteArray> inlineData(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                                     const MTPObject& object, quint64 maximumSize,
                                     const std::stop_token& token);
// Completes a JPEG preview cut short of its end marker.
QByteArray normalizedPreviewData(const QByteArray& data, const MTPObject& object);

} // namespace kestrune::listing
