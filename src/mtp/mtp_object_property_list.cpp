/*
 * Decodes a property list: a 32-bit count, then that many entries of handle, property code,
 * datatype code and a value whose length follows from the datatype.
 */
#include "mtp/mtp_object_property_list.h"

#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_protocol_error.h"

namespace kestrune::MTPObjectPropertyList {

QList<MTPObjectPropertyEntry> decode(const QByteArray& bytes) {
    MTPByteReader reader(bytes);
    // With 20 bytes left after the count at most two entries fit (20 / 8), so a count of 3 is
    // refused.
    const quint32 count = reader.readUInt32();
    // Each entry takes at least its handle, code and datatype: 8 bytes. Checked before reserving.
    if (count > quint64(reader.remaining()) / 8)
        throw MTPProtocolError::malformedData(
            QString::fromUtf8(QT_TRID_NOOP("invalid object property list")));
    QList<MTPObjectPropertyEntry> entries;
    entries.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        MTPObjectPropertyEntry entry;
        entry.handle = reader.readUInt32();
        entry.property = reader.readUInt16();
        switch (reader.readUInt16()) {
        case datatypeUInt16:
            entry.value = reader.readUInt16();
            break;
        case datatypeUInt32:
            entry.value = reader.readUInt32();
            break;
        case datatypeUInt64:
            entry.value = reader.readUInt64();
            break;
        case datatypeString:
            entry.value = reader.readPTPString();
            break;
        // An entry of another datatype cannot be skipped: its length is not known here, so the
        // start of the next entry would be lost.
        default:
            throw MTPProtocolError::malformedData(
                QString::fromUtf8(QT_TRID_NOOP("unsupported object property data type")));
        }
        entries.append(std::move(entry));
    }
    return entries;
}

} // namespace kestrune::MTPObjectPropertyList
