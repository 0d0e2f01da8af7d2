/*
 * Reads folders and single objects from an MTP device through the transaction channel, and fetches
 * small contents for previews and reading. A listing starts with the folder's handles; the details
 * come from property lists, one request per property for the whole folder, or else from one
 * ObjectInfo request per object. Both ways fill parent and size alike, so callers need not know
 * which was used. Folder reads go into the channel's kept listings together with a change count
 * noted before the first request, and namedObjects uses these to read again just what it must.
 */
#include "session/object_listing.h"

#include "base/errors.h"
#include "base/localization.h"
#include "base/log_line.h"
#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_date.h"
#include "mtp/mtp_object_property_list.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_sentinels.h"
#include "session/name_rules.h"

#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <iterator>

namespace kestrune::listing {

namespace {

// GetObjectPropList names the root of the storages by handle 0.
constexpr quint32 propertyListRoot = 0;

// One request each: a device lists only the properties it was asked for, so entries of types the
// decoder refuses never come.
constexpr quint16 listedProperties[] = {
    MTPObjectPropertyCode::storageID,    MTPObjectPropertyCode::objectFormat,
    MTPObjectPropertyCode::objectSize,   MTPObjectPropertyCode::objectFileName,
    MTPObjectPropertyCode::dateCreated,  MTPObjectPropertyCode::dateModified,
    MTPObjectPropertyCode::parentObject,
};

// An object put together from property entries: one bit per listed property seen.
struct ListedObject {
    // The ID is set from the requested handles before any entry arrives; the other fields are
    // filled entry by entry.
    MTPObject object;
    // Bit p stands for listedProperties[p]. A bit that is already set reveals a duplicate entry,
    // and an object is complete when all seven bits are set, 0x7F.
    quint32 seen = 0;
};

// Takes one entry into the object; false when its type or value cannot stand for what ObjectInfo
// would say (another storage or parent than the folder asked for).
bool takeEntry(ListedObject& listed, const MTPObjectPropertyEntry& entry, quint32 storageID,
               quint32 parentID) {
    MTPObject& object = listed.object;
    const MTPObjectPropertyValue& value = entry.value;
    switch (entry.property) {
    case MTPObjectPropertyCode::storageID: {
        // get_if gives null when the entry carries another type. There is no conversion between
        // integer widths: a value of the wrong type refuses the entry, and with it the property
        // lists for this folder.
        const auto* id = std::get_if<quint32>(&value);
        // A request across all storages accepts whatever storage the entry names; otherwise it
        // must be the one asked for.
        if (!id || (storageID != mtp::allStorages && *id != storageID))
            return false;
        object.storageID = *id;
        return true;
    }
    case MTPObjectPropertyCode::objectFormat: {
        const auto* format = std::get_if<quint16>(&value);
        if (!format)
            return false;
        object.format = *format;
        // Not listed: the values ObjectInfo gives for a writable file or a generic folder.
        object.protectionStatus = 0;
        // Has to follow the assignment of the format: the properties are requested in array order,
        // so nothing else that could tell a folder from a file is filled in yet.
        object.associationType = object.isFolder() ? 1 : 0;
        return true;
    }
    case MTPObjectPropertyCode::objectSize: {
        const auto* size = std::get_if<quint64>(&value);
        if (!size)
            return false;
        // The value has 64 bits, so sizes beyond 4 GB arrive whole and need no second request,
        // unlike in objectInfo.
        object.size = *size;
        return true;
    }
    case MTPObjectPropertyCode::objectFileName: {
        const auto* name = std::get_if<QString>(&value);
        if (!name)
            return false;
        object.name = *name;
        return true;
    }
    case MTPObjectPropertyCode::dateCreated:
    case MTPObjectPropertyCode::dateModified: {
        // Both dates come as text and differ just in the field they fill.
        const auto* text = std::get_if<QString>(&value);
        if (!text)
            return false;
        (entry.property == MTPObjectPropertyCode::dateCreated ? object.createdAt : object.modifiedAt) =
            MTPDate::parse(*text);
        return true;
    }
    case MTPObjectPropertyCode::parentObject: {
        const auto* parent = std::get_if<quint32>(&value);
        if (!parent)
            return false;
        // For the root, an entry may name the parent as 0 or as mtp::rootParent, and both are
        // accepted. For any other folder the handle must match exactly.
        const bool inFolder =
            parentID == mtp::rootParent ? (*parent == 0 || *parent == mtp::rootParent) : *parent == parentID;
        if (!inFolder)
            return false;
        // Stores 0 for the root, the same form objectInfo produces, so objects from either way
        // compare equal in this field.
        object.parentID = parentID == mtp::rootParent ? 0 : parentID;
        return true;
    }
    default:
        return false;
    }
}

// Takes what follows the last dot: "a.b.JPG" gives "jpg", and a name without a dot gives an empty
// string.
QString lowerExtension(const QString& name) {
    return QFileInfo(name).suffix().toLower();
}

// Expects an extension already in lower case, as lowerExtension returns it; the comparison itself
// is case-sensitive.
bool isPreviewExtension(const QString& extension) {
    static const QStringList extensions{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                        QStringLiteral("heic"), QStringLiteral("gif")};
    return extensions.contains(extension);
}

} // namespace

QList<MTPObject> listFolder(MTPTransactionChannel& channel, const MTPDeviceFacts& facts, quint32 storageID,
                            quint32 parentID, const std::stop_token& token) {
    // Every object is read afresh; the session keeps what it read for later steps that re-check.
    KeptListings& kept = channel.keptListings();
    // Noted before the first request, so that keep() can take into account changes noted while the
    // folder was being read.
    const quint64 noted = kept.changesNoted();
    const QList<quint32> handles = objectHandles(channel, storageID, parentID, token);
    std::optional<QList<MTPObject>> listed;
    // An empty folder skips this step, since seven requests could add nothing.
    if (!handles.isEmpty() && facts.supports(MTPOperation::getObjectPropList))
        listed = objectsFromPropertyLists(channel, storageID, parentID, handles, token);
    // Reached without a list when the device lacks the operation or its property lists could not
    // be used. Whatever was gathered that way is dropped and each object is read singly.
    if (!listed) {
        listed.emplace();
        listed->reserve(handles.size());
        for (const quint32 handle : handles) {
            checkCancellation(token);
            listed->append(objectInfo(channel, handle, token));
        }
    }
    // The objects are handed over in the order of the handles; sorting is for the caller and comes
    // afterwards.
    kept.keep(storageID, parentID, handles, *listed, noted);
    sortInFileManagerOrder(*listed);
    return *listed;
}

// Finds the objects of a folder whose names match nameKeys, which must have the form
// nameKeyIgnoringCase gives. If checkedAt is still the revision of the kept listing, just the kept
// matches are read again. Otherwise the handles are requested and compared with the kept listing,
// and at least the unknown and the matching objects are read.
NamedLook namedObjects(MTPTransactionChannel& channel, const MTPDeviceFacts& facts, quint32 storageID,
                       quint32 parentID, const QSet<QString>& nameKeys, std::optional<quint64> checkedAt,
                       const std::stop_token& token) {
    KeptListings& kept = channel.keptListings();
    // Matches by the names just read, not the kept ones, so an object renamed in the meantime
    // drops out. Names that differ only in case share a key: "Save.txt" and "save.TXT" become two
    // objects under one entry.
    const auto found = [&](const QList<MTPObject>& read, std::optional<quint64> revision) {
        NamedLook look{{}, revision};
        for (const MTPObject& object : read) {
            const QString key = nameKeyIgnoringCase(object.name);
            if (nameKeys.contains(key))
                look.named[key].append(object);
        }
        return look;
    };

    if (checkedAt) {
        const std::optional<KeptListings::Judged> known = kept.judged(storageID, parentID, nameKeys, {});
        // The short way needs a kept listing that can answer for these names and that is still at
        // the revision the caller checked. Otherwise the handles are requested again.
        if (known && known->revision == *checkedAt) {
            QList<MTPObject> read;
            read.reserve(known->objects.size());
            bool stands = true;
            // If the kept listing has no object of these names, the loop sends nothing and the
            // look comes back empty.
            for (const MTPObject& object : known->objects) {
                checkCancellation(token);
                try {
                    read.append(objectInfo(channel, object.id, token));
                } catch (const MTPProtocolError& error) {
                    // Deleted on the console since the re-check: the folder is asked again. Any
                    // other failure is the look's.
                    if (error.errorCase() != MTPProtocolError::Case::response || !channel.isOpen())
                        throw;
                    stands = false;
                    break;
                }
                // objectInfo reports the root as 0, while the caller may pass mtp::rootParent, so
                // both sides are brought to one form before they are compared.
                if (listableParent(read.last().parentID) != listableParent(parentID)) {
                    stands = false; // moved away on the console
                    break;
                }
            }
            if (stands) {
                // The fresh details replace the kept ones. The handles were not requested here, so
                // the look carries the revision the caller came with.
                kept.refresh(storageID, parentID, read);
                return found(read, checkedAt);
            }
        }
    }

    // As in listFolder, this has to come before the handles are requested.
    const quint64 noted = kept.changesNoted();
    const QList<quint32> current = objectHandles(channel, storageID, parentID, token);
    const KeptListings::Comparison compared = kept.compare(storageID, parentID, current, nameKeys, {});
    // An unknown object might bear one of the names, and a known match might have changed, so both
    // are read. Known objects with other names are left alone.
    QList<quint32> fresh = compared.unknown;
    for (const MTPObject& object : compared.judged)
        fresh.append(object.id);
    std::optional<QList<MTPObject>> read;
    // Property lists cost seven requests however many objects there are, ObjectInfo costs one per
    // object. With 7 objects to read, single requests are used; with 8, the lists. The lists
    // answer for the whole folder, so all current handles are passed, not just the fresh ones.
    if (facts.supports(MTPOperation::getObjectPropList) && fresh.size() > propertyListRequestCount())
        read = objectsFromPropertyLists(channel, storageID, parentID, current, token);
    if (!read) {
        read.emplace();
        read->reserve(fresh.size());
        for (const quint32 handle : std::as_const(fresh)) {
            checkCancellation(token);
            read->append(objectInfo(channel, handle, token));
        }
    }
    // The comparison goes along because the objects read may be just a part of the folder.
    return found(*read, kept.keep(storageID, parentID, current, *read, noted, &compared));
}

// Derived from the array, so the choice made in namedObjects follows when a property is added or
// removed.
qsizetype propertyListRequestCount() {
    return qsizetype(std::size(listedProperties));
}

// Gives the objects in the order of the handles, or nullopt when the caller should read them one
// by one instead. Cancellation and failures that break the exchange are thrown. Nothing partial is
// returned: one object without all its properties gives up the whole folder.
std::optional<QList<MTPObject>> objectsFromPropertyLists(MTPTransactionChannel& channel, quint32 storageID,
                                                         quint32 parentID, const QList<quint32>& handles,
                                                         const std::stop_token& token) {
    // Known from an earlier folder: no request would be of use.
    if (channel.propertyListsUnusable())
        return std::nullopt;
    // Entries may come in any order, so each handle is mapped to its place in the result.
    QHash<quint32, qsizetype> positions;
    positions.reserve(handles.size());
    QList<ListedObject> listed(handles.size());
    for (qsizetype i = 0; i < handles.size(); ++i) {
        positions.insert(handles[i], i);
        listed[i].object.id = handles[i];
    }
    // Gives up on property lists for this folder alone; the next folder tries them again. Stopping
    // for the whole session is done separately below.
    const auto unusable = [&](const QString& reason) -> std::optional<QList<MTPObject>> {
        channel.logInfo(LogLine(QStringLiteral("mtp.list.property-lists-unused"))
                            .field("parent", parentID)
                            .field("objects", handles.size())
                            .field("reason", reason));
        return std::nullopt;
    };
    const quint32 folder = parentID == mtp::rootParent ? propertyListRoot : parentID;
    for (std::size_t p = 0; p < std::size(listedProperties); ++p) {
        const quint16 property = listedProperties[p];
        checkCancellation(token);
        QList<MTPObjectPropertyEntry> entries;
        try {
            // The parameters are the folder's handle, format 0 for all formats, the property,
            // group 0 for none, and depth 1 for the folder's direct contents.
            entries = MTPObjectPropertyList::decode(
                channel.requestData(MTPOperation::getObjectPropList, {folder, 0, property, 0, 1}, token));
        } catch (const MTPProtocolError& failure) {
            // A refusal or a list the decoder cannot read leaves the session as it was; anything that
            // broke the exchange does not.
            const bool refused = failure.errorCase() == MTPProtocolError::Case::response ||
                                 failure.errorCase() == MTPProtocolError::Case::malformedData;
            // Falling back needs a channel that can still carry requests, so even a refusal is
            // passed on once the channel has closed.
            if (!refused || !channel.isOpen())
                throw;
            return unusable(failure.englishDescription());
        }
        // Some devices answer every depth-1 request with the folder's own entry alone: no folder
        // will ever list its objects this way, so the session stops asking at the first such answer.
        const auto ofFolder = [folder](const MTPObjectPropertyEntry& entry) {
            return entry.handle == folder;
        };
        // all_of is true for an empty list, hence the check before it. An empty answer does not
        // turn the lists off for the session; it ends below as a missing entry.
        if (!entries.isEmpty() && std::all_of(entries.cbegin(), entries.cend(), ofFolder)) {
            if (channel.markPropertyListsUnusable())
                channel.logInfo(LogLine(QStringLiteral("mtp.list.property-lists-off"))
                                    .field("parent", parentID)
                                    .field("objects", handles.size())
                                    .field("reason", "only the folder's own entry"));
            return std::nullopt;
        }
        const quint32 bit = 1u << p;
        for (const MTPObjectPropertyEntry& entry : entries) {
            if (entry.property != property)
                return unusable(QStringLiteral("another property"));
            const auto position = positions.constFind(entry.handle);
            // The root of the storages lists every storage; only the handles asked for count.
            if (position == positions.cend())
                continue;
            ListedObject& object = listed[*position];
            // A second entry for the same object and property is refused before takeEntry could
            // overwrite the first value.
            if ((object.seen & bit) != 0 || !takeEntry(object, entry, storageID, parentID))
                return unusable(QStringLiteral("unusable entry"));
            object.seen |= bit;
        }
    }
    constexpr quint32 everyProperty = (1u << std::size(listedProperties)) - 1;
    QList<MTPObject> result;
    result.reserve(listed.size());
    for (ListedObject& object : listed) {
        // Covers handles that got no entry at all as well as those lacking a single property, such
        // as a date.
        if (object.seen != everyProperty)
            return unusable(QStringLiteral("missing entry"));
        // The handle stands in for an empty name, in eight hexadecimal digits: 0x1A2 gives "Item
        // 000001A2".
        if (object.object.name.isEmpty())
            object.object.name = localized("Item %1").arg(
                QString::number(object.object.id, 16).toUpper().rightJustified(8, QLatin1Char('0')));
        result.append(std::move(object.object));
    }
    return result;
}

// The parameters are storage, format 0 for all formats, and parent. For the root, pass
// mtp::rootParent: a parent of 0 asks for the objects of all folders.
QList<quint32> objectHandles(MTPTransactionChannel& channel, quint32 storageID, quint32 parentID,
                             const std::stop_token& token) {
    const QByteArray data =
        channel.requestData(MTPOperation::getObjectHandles, {storageID, 0, parentID}, token);
    MTPByteReader reader(data);
    return reader.readUInt32Array();
}

MTPObject objectInfo(MTPTransactionChannel& channel, quint32 handle, const std::stop_token& token) {
    MTPObject object =
        MTPObject::decode(handle, channel.requestData(MTPOperation::getObjectInfo, {handle}, token));
    // ObjectInfo holds the size in 32 bits, so a larger file shows the saturated value, and its
    // real size is requested as a property.
    if (!object.isFolder() && object.size == mtp::saturatedSize) {
        try {
            object.size = objectSize(channel, handle, token);
        } catch (...) {
            // The listing is still useful with the saturated size.
        }
    }
    // Some devices name the root by its special handle. Storing 0 keeps the result in line with
    // objects built from property lists.
    if (object.parentID == mtp::rootParent)
        object.parentID = 0;
    return object;
}

// One request per handle, without touching the kept listings. The first read that fails ends the
// call, and the objects already read are lost.
QList<MTPObject> objects(MTPTransactionChannel& channel, const QList<quint32>& handles,
                         const std::stop_token& token) {
    QList<MTPObject> result;
    result.reserve(handles.size());
    for (const quint32 handle : handles) {
        checkCancellation(token);
        result.append(objectInfo(channel, handle, token));
    }
    sortInFileManagerOrder(result);
    return result;
}

quint64 objectSize(MTPTransactionChannel& channel, quint32 handle, const std::stop_token& token) {
    const QByteArray data = channel.requestData(MTPOperation::getObjectPropValue,
                                                {handle, MTPObjectPropertyCode::objectSize}, token);
    MTPByteReader reader(data);
    // The width is taken from the reply: eight bytes or more are read as a 64-bit size, a shorter
    // reply as a 32-bit one.
    if (data.size() >= 8)
        return reader.readUInt64();
    return reader.readUInt32();
}

QByteArray inlineObjectData(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                            const MTPObject& object, InlinePurpose purpose, const std::stop_token& token) {
    auto transaction = channel.begin(token);
    // Any failure before the response was read leaves the exchange open, and the channel closes
    // with the transaction.
    const auto read = transaction.startObjectRead(MTPOperation::getObject, {object.id}, object.size,
                                                  facts.profile == MTPDeviceProfile::dbi);
    // The container length includes the header, 12 bytes in MTP: a length of 1012 announces 1000
    // bytes of payload. A difference is logged, and the read goes on with payloadLength. A
    // container of unknown length has nothing to compare.
    if (read.containerLength != MTPContainer::unknownLength &&
        read.payloadLength != quint64(read.containerLength) - MTPContainer::headerLength) {
        channel.logWarn(LogLine(QStringLiteral("mtp.inline.size-mismatch"))
                            .field("object-bytes", object.size)
                            .field("container-bytes", read.containerLength - MTPContainer::headerLength)
                            .field("using-bytes", read.payloadLength)
                            .field("transaction", read.transactionID)
                            .field("file", object.name));
    }
    // Thrown while the payload is still unread, so this refusal costs the channel. That is why the
    // callers compare the listed size with their limit before they start.
    if (read.payloadLength > maximumInlinePayload)
        throw MTPProtocolError::unsupported(purpose == InlinePurpose::preview
                                                ? QT_TRID_NOOP("The image is too large to preview.")
                                                : QT_TRID_NOOP("The item is too large to read."));
    QByteArray payload = transaction.readExact(qint64(read.payloadLength));
    // The response follows the data, so the payload must have been read completely first.
    transaction.finish(MTPOperation::getObject, read.transactionID);
    return payload;
}

std::optional<QByteArray> previewData(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                                      const MTPObject& object, const std::stop_token& token) {
    // Decided by the name alone, so other files cause no traffic.
    if (!isPreviewExtension(lowerExtension(object.name)))
        return std::nullopt;
    checkCancellation(token);
    if (facts.profile != MTPDeviceProfile::dbi && facts.supports(MTPOperation::getThumb)) {
        QByteArray thumbnail;
        try {
            thumbnail = channel.requestData(MTPOperation::getThumb, {object.id}, token);
        } catch (...) {
            // A failed thumbnail is no reason to give up while the channel is open: the image
            // itself is tried next. On a closed channel that would fail too, so the error is
            // passed on.
            if (!channel.isOpen())
                throw;
        }
        // An empty thumbnail counts as none and leads on to reading the image.
        if (!thumbnail.isEmpty())
            return normalizedPreviewData(thumbnail, object);
    }
    const quint64 cap = facts.profile == MTPDeviceProfile::dbi ? maximumDBIPreviewSize : maximumInlinePayload;
    // A size of 0 means no preview here, whereas inlineData still reads such an object.
    if (object.size == 0 || object.size > cap)
        return std::nullopt;
    checkCancellation(token);
    const QByteArray data = inlineObjectData(channel, facts, object, InlinePurpose::preview, token);
    if (data.isEmpty())
        return std::nullopt;
    return normalizedPreviewData(data, object);
}

std::optional<QByteArray> inlineData(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                                     const MTPObject& object, quint64 maximumSize,
                                     const std::stop_token& token) {
    if (object.isFolder())
        return std::nullopt;
    // A listed size of 0 is not relied on: the object is read and judged by what arrives.
    if (object.size != 0 && object.size > std::min(maximumSize, maximumInlinePayload))
        return std::nullopt;
    checkCancellation(token);
    QByteArray data = inlineObjectData(channel, facts, object, InlinePurpose::read, token);
    // Checked again on the bytes received, since the listed size may have been 0 or wrong. An
    // empty file also gives nullopt, so callers cannot tell it from one that is too large.
    if (data.isEmpty() || quint64(data.size()) > maximumSize)
        return std::nullopt;
    return data;
}

// Completes a JPEG that lacks its end marker, FF D9, and returns other data unchanged.
QByteArray normalizedPreviewData(const QByteArray& data, const MTPObject& object) {
    const QString extension = lowerExtension(object.name);
    if (extension != QLatin1String("jpg") && extension != QLatin1String("jpeg"))
        return data;
    // The name may say JPEG while the data is of another kind, so the start marker FF D8 must be
    // there. The length check also makes the access to the last two bytes below valid.
    if (data.size() < 2 || uchar(data[0]) != 0xFF || uchar(data[1]) != 0xD8)
        return data;
    if (uchar(data[data.size() - 2]) == 0xFF && uchar(data[data.size() - 1]) == 0xD9)
        return data;
    // Just the marker is added: data ending in 12 34 then ends in 12 34 FF D9. The image bytes
    // themselves are not altered.
    return data + QByteArray("\xFF\xD9", 2);
}

} // namespace kestrune::listing
