#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <variant>

namespace kestrune {

// A property value of one of the four datatypes the application reads: UINT16, UINT32, UINT64 or
// a string.
using MTPObjectPropertyValue = std::variant<quint16, quint32, quint64, QString>;

// One entry of a GetObjectPropList answer.
struct MTPObjectPropertyEntry {
    quint32 handle = 0;
    quint16 property = 0; // MTPObjectPropertyCode
    MTPObjectPropertyValue value;

    friend bool operator==(const MTPObjectPropertyEntry&, const MTPObjectPropertyEntry&) = default;
};

namespace MTPObjectPropertyList {

// PTP datatype codes accepted in a list.
inline constexpr quint16 datatypeUInt16 = 0x0004;
inline constexpr quint16 datatypeUInt32 = 0x0006;
inline constexpr quint16 datatypeUInt64 = 0x0008;
inline constexpr quint16 datatypeString = 0xFFFF;

// The entries in wire order. Throws MTPProtocolError::malformedData: "invalid object property
// list" for a count the bytes cannot hold, "unsupported object property data type" for any other
// datatype (the whole list is refused), or the reader's error.
QList<MTPObjectPropertyEntry> decode(const QByteArray& bytes);

} // namespace MTPObjectPropertyList

} // namespace kestrune
