#include "mtp/mtp_byte_reader.h"

#include "mtp/mtp_protocol_error.h"

#include <QtEndian>

namespace kestrune {

namespace {

template <typename T> T readLittleEndian(const QByteArray& data, qsizetype& offset, const char* missing) {
    if (data.size() - offset < qsizetype(sizeof(T)))
        throw MTPProtocolError::malformedData(QString::fromLatin1(missing));
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData()) + offset;
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        value |= T(bytes[i]) << (8 * i);
    offset += sizeof(T);
    return value;
}

// Grows the buffer in place: datasets are built from thousands of these small appends.
template <typename T> void appendLittleEndian(QByteArray& buffer, T value) {
    const qsizetype at = buffer.size();
    buffer.resize(at + qsizetype(sizeof(T)));
    char* bytes = buffer.data() + at;
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = char((value >> (8 * i)) & 0xFF);
}

// Every surrogate in a pair, high before low.
bool isValidUtf16(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        if (unit.isLowSurrogate())
            return false;
        if (unit.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
                return false;
            ++i;
        }
    }
    return true;
}

} // namespace

quint8 MTPByteReader::readUInt8() {
    return readLittleEndian<quint8>(data_, offset_, QT_TRID_NOOP("missing UInt8"));
}

quint16 MTPByteReader::readUInt16() {
    return readLittleEndian<quint16>(data_, offset_, QT_TRID_NOOP("missing UInt16"));
}

quint32 MTPByteReader::readUInt32() {
    return readLittleEndian<quint32>(data_, offset_, QT_TRID_NOOP("missing UInt32"));
}

quint64 MTPByteReader::readUInt64() {
    return readLittleEndian<quint64>(data_, offset_, QT_TRID_NOOP("missing UInt64"));
}

QList<quint16> MTPByteReader::readUInt16Array() {
    const quint32 count = readUInt32();
    // Checked before anything is reserved: a hostile count cannot make us allocate.
    if (count > quint64(remaining()) / 2)
        throw MTPProtocolError::malformedData(QString::fromUtf8(QT_TRID_NOOP("invalid UInt16 array")));
    QList<quint16> values;
    values.reserve(count);
    for (quint32 i = 0; i < count; ++i)
        values.append(readUInt16());
    return values;
}

QList<quint32> MTPByteReader::readUInt32Array() {
    const quint32 count = readUInt32();
    if (count > quint64(remaining()) / 4)
        throw MTPProtocolError::malformedData(QString::fromUtf8(QT_TRID_NOOP("invalid UInt32 array")));
    // Bounds checked once for the whole array: a folder's handles are read again for every file
    // uploaded into it.
    QList<quint32> values(count);
    quint32* value = values.data();
    const auto* bytes = reinterpret_cast<const uchar*>(data_.constData()) + offset_;
    for (quint32 i = 0; i < count; ++i, bytes += 4)
        value[i] = qFromLittleEndian<quint32>(bytes);
    offset_ += 4 * qsizetype(count);
    return values;
}

QString MTPByteReader::readPTPString() {
    const quint8 count = readUInt8();
    if (count == 0)
        return QString();
    if (remaining() < 2 * qsizetype(count))
        throw MTPProtocolError::malformedData(QString::fromUtf8(QT_TRID_NOOP("truncated PTP string")));
    const auto* bytes = reinterpret_cast<const uchar*>(data_.constData()) + offset_;
    // The last unit is the terminator, skipped whatever its value. The units are taken as they
    // stand: a decoder that honours a byte-order mark would drop a first U+FEFF and byte-swap the
    // rest after a first U+FFFE, turning a device's name into another name.
    const qsizetype units = count - 1;
    QString text(units, Qt::Uninitialized);
    QChar* into = text.data();
    for (qsizetype i = 0; i < units; ++i)
        into[i] = QChar(char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    // Checked on the text as built, so nothing can change it after the check.
    if (!isValidUtf16(text))
        throw MTPProtocolError::malformedData(QString::fromUtf8(QT_TRID_NOOP("invalid UTF-16 string")));
    offset_ += 2 * qsizetype(count);
    return text;
}

void appendPTPString(QByteArray& buffer, const QString& text) {
    if (text.isEmpty()) {
        appendUInt8(buffer, 0);
        return;
    }
    if (text.size() > ptpStringMaximumUnits || text.contains(QChar(u'\0')))
        throw MTPProtocolError::unsupported(QStringLiteral(QT_TRID_NOOP(
            "The name exceeds the MTP limit of 254 UTF-16 units or contains a null character.")));
    const qsizetype at = buffer.size();
    buffer.resize(at + 1 + 2 * (text.size() + 1));
    char* bytes = buffer.data() + at;
    *bytes++ = char(text.size() + 1);
    for (const QChar unit : text) {
        *bytes++ = char(unit.unicode() & 0xFF);
        *bytes++ = char(unit.unicode() >> 8);
    }
    bytes[0] = bytes[1] = 0; // the terminator
}

void appendUInt8(QByteArray& buffer, quint8 value) {
    buffer.append(char(value));
}

void appendUInt16(QByteArray& buffer, quint16 value) {
    appendLittleEndian(buffer, value);
}

void appendUInt32(QByteArray& buffer, quint32 value) {
    appendLittleEndian(buffer, value);
}

void appendUInt64(QByteArray& buffer, quint64 value) {
    appendLittleEndian(buffer, value);
}

} // namespace kestrune
