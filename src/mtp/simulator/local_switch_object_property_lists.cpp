#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_codes.h"
#include "mtp/mtp_date.h"
#include "mtp/mtp_object_property_list.h"
#include "mtp/simulator/local_switch_response_codes.h"
#include "mtp/simulator/local_switch_transport_state.h"

#include <algorithm>

// GetObjectPropList, for hosts that list a folder a property at a time instead of an object at a
// time. Only the one form such a host needs is answered: the children of one folder (or the
// root-level objects of every storage), one property per request.
namespace kestrune {

namespace {

using namespace SimulatorResponse;

// MTP's own refusals of this operation: selection by format, by property group, by depth.
constexpr quint16 refusedByFormat = 0xA806;
constexpr quint16 refusedByGroup = 0xA807;
constexpr quint16 refusedByDepth = 0xA808;
constexpr quint16 invalidObjectPropCode = 0xA80A;

constexpr quint32 rootOfStorages = 0;

constexpr quint16 answeredProperties[] = {
    MTPObjectPropertyCode::storageID,    MTPObjectPropertyCode::objectFormat,
    MTPObjectPropertyCode::objectSize,   MTPObjectPropertyCode::objectFileName,
    MTPObjectPropertyCode::dateCreated,  MTPObjectPropertyCode::dateModified,
    MTPObjectPropertyCode::parentObject,
};

QString dateText(const std::optional<QDateTime>& date) {
    return date ? MTPDate::encode(*date) : QString();
}

// One entry: handle, property code, datatype, value. Values are those ObjectInfo gives, except the
// size (exact in 64 bits) and the parent of a root-level object (0, where ObjectInfo has 0xFFFFFFFF).
void appendEntry(QByteArray& payload, quint32 handle, quint16 property, quint32 storageID, quint32 parent,
                 const QString& name, const simfs::ItemStatus& status) {
    const bool isFolder = status.type == simfs::ItemType::directory;
    appendUInt32(payload, handle);
    appendUInt16(payload, property);
    switch (property) {
    case MTPObjectPropertyCode::storageID:
        appendUInt16(payload, MTPObjectPropertyList::datatypeUInt32);
        appendUInt32(payload, storageID);
        break;
    case MTPObjectPropertyCode::objectFormat:
        appendUInt16(payload, MTPObjectPropertyList::datatypeUInt16);
        appendUInt16(payload, isFolder ? MTPObjectFormat::association : MTPObjectFormat::undefined);
        break;
    case MTPObjectPropertyCode::objectSize:
        appendUInt16(payload, MTPObjectPropertyList::datatypeUInt64);
        appendUInt64(payload, isFolder ? 0 : quint64(std::max<qint64>(status.size, 0)));
        break;
    case MTPObjectPropertyCode::objectFileName:
        appendUInt16(payload, MTPObjectPropertyList::datatypeString);
        appendPTPString(payload, name);
        break;
    case MTPObjectPropertyCode::dateCreated:
        appendUInt16(payload, MTPObjectPropertyList::datatypeString);
        appendPTPString(payload, dateText(status.createdAt));
        break;
    case MTPObjectPropertyCode::dateModified:
        appendUInt16(payload, MTPObjectPropertyList::datatypeString);
        appendPTPString(payload, dateText(status.modifiedAt));
        break;
    case MTPObjectPropertyCode::parentObject:
        appendUInt16(payload, MTPObjectPropertyList::datatypeUInt32);
        appendUInt32(payload, parent);
        break;
    }
}

} // namespace

// Parameters: ObjectHandle (0: the root of every storage), ObjectFormatCode 0, ObjectPropCode,
// ObjectPropGroupCode 0, Depth 1. Missing parameters count as 0.
QByteArray LocalSwitchMTPTransport::State::objectPropertyListPayload(const QList<quint32>& parameters) {
    if (!options_.answersObjectPropertyLists)
        throw ResponseFailure(operationNotSupported);
    const quint32 handle = parameters.value(0);
    const quint32 format = parameters.value(1);
    const quint32 property = parameters.value(2);
    const quint32 group = parameters.value(3);
    const quint32 depth = parameters.value(4);
    if (depth != 1)
        throw ResponseFailure(refusedByDepth);
    if (group != 0)
        throw ResponseFailure(refusedByGroup);
    if (format != 0)
        throw ResponseFailure(refusedByFormat);
    if (std::find(std::begin(answeredProperties), std::end(answeredProperties), property) ==
        std::end(answeredProperties))
        throw ResponseFailure(invalidObjectPropCode);

    const bool readsStatus = property == MTPObjectPropertyCode::objectSize ||
                             property == MTPObjectPropertyCode::dateCreated ||
                             property == MTPObjectPropertyCode::dateModified;
    QByteArray entries;
    quint32 count = 0;
    const auto list = [&](const Storage& storage, const QString& folder, quint32 parent) {
        walkFolder(storage, folder, [&](const simfs::FolderIndex::Entry& entry, quint32 listed) {
            simfs::ItemStatus status;
            status.type = entry.type;
            status.identity = entry.identity;
            if (readsStatus) {
                // Sizes and dates change without the folder changing: read fresh for every answer.
                // An item replaced since the folder was read waits for the next listing.
                const auto fresh = simfs::itemStatusIfPresent(entry.path);
                if (!fresh || fresh->identity != entry.identity || fresh->type != entry.type)
                    return;
                status = *fresh;
            }
            appendEntry(entries, listed, quint16(property), storage.id, parent, entry.name, status);
            ++count;
        });
    };
    if (handle == rootOfStorages) {
        for (const Storage& each : storages_)
            list(each, each.root, 0);
    } else {
        const CurrentObject folder = object(handle);
        const Storage* home = storage(folder.reference.storageID);
        // The children of a file: a host asking that has lost track of what the handle is.
        if (!folder.isFolder() || !home)
            throw ResponseFailure(invalidObjectHandle);
        list(*home, folder.reference.url, handle);
    }
    QByteArray payload;
    payload.reserve(4 + entries.size());
    appendUInt32(payload, count);
    payload += entries;
    return payload;
}

} // namespace kestrune
