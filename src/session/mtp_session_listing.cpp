/*
 * Lists folders and reads small objects into memory. list() asks for the handles; objects() then
 * fetches the details of one handle after another and sorts the result. The inline reads exchange
 * command, data and response by hand under a TransactionGuard and must either consume the whole
 * exchange or mark the session closed, since leftover bytes would be taken for the next answer.
 * previewData() and inlineData() put size limits around that read. objectPayloadLength() decides
 * how many bytes a data phase holds.
 */
#include "base/errors.h"
#include "base/kestrune_log.h"
#include "base/localization.h"
#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_protocol_error.h"
#include "session/mtp_device_session.h"
#include "session/name_order.h"

#include <QFileInfo>
#include <QtEndian>

namespace kestrune {

namespace {

// The size in ObjectInfo has 32 bits; with all of them set it stands for 4 GB or more, and the
// exact value must be asked for separately.
constexpr quint32 saturatedSize = 0xFFFFFFFF;

QString lowerExtension(const QString& name) {
    return QFileInfo(name).suffix().toLower();
}

bool isPreviewExtension(const QString& extension) {
    static const QStringList extensions{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                        QStringLiteral("heic"), QStringLiteral("gif")};
    return extensions.contains(extension);
}

} // namespace

// The 0 asks for objects of any format. parentID is sent as given, so the root must be passed as
// 0xFFFFFFFF.
QList<MTPObject> MTPDeviceSession::list(quint32 storageID, quint32 parentID, std::stop_token token) {
    const QByteArray data = requestData(MTPOperation::getObjectHandles, {storageID, 0, parentID}, token);
    MTPByteReader reader(data);
    return objects(reader.readUInt32Array(), token);
}

// Needs one request per handle, plus one for each file with a saturated size, so a folder of 500
// small files costs 500. Failing to get the details of one object fails the whole listing.
QList<MTPObject> MTPDeviceSession::objects(const QList<quint32>& handles, std::stop_token token) {
    QList<MTPObject> result;
    result.reserve(handles.size());
    for (const quint32 handle : handles) {
        checkCancellation(token);
        MTPObject object =
            MTPObject::decode(handle, requestData(MTPOperation::getObjectInfo, {handle}, token));
        if (!object.isFolder() && object.size == saturatedSize) {
            try {
                object.size = objectSize(handle, token);
            } catch (...) {
                // The listing is still useful with the saturated size.
            }
        }
        result.append(std::move(object));
    }
    sortInFileManagerOrder(result);
    return result;
}

quint64 MTPDeviceSession::objectSize(quint32 handle, std::stop_token token) {
    const QByteArray data =
        requestData(MTPOperation::getObjectPropValue, {handle, MTPObjectPropertyCode::objectSize}, token);
    MTPByteReader reader(data);
    // The length of the answer tells its width: eight bytes or more are read as 64 bits, fewer as
    // 32.
    if (data.size() >= 8)
        return reader.readUInt64();
    return reader.readUInt32();
}

// With the 12-byte header, a container length of 1036 gives 1024. If the object size is trusted
// and says 2000, the result is 2000; a size of 0 or a saturated one falls back to 1024. With an
// unknown container length the object size is used, and a saturated one is refused.
quint64 MTPDeviceSession::objectPayloadLength(quint32 containerLength, quint64 objectSize,
                                              bool trustObjectSize) {
    if (containerLength == MTPContainer::unknownLength) {
        if (objectSize == saturatedSize)
            throw MTPProtocolError::unsupported(
                localized("The device did not report the exact size of a file larger than 4 GB."));
        return objectSize;
    }
    // Keeps the unsigned subtraction below from wrapping: 8 less 12 would give 4294967292.
    if (containerLength < MTPContainer::headerLength)
        throw MTPProtocolError::malformedData(QStringLiteral(QT_TRID_NOOP("invalid GetObject length")));
    if (trustObjectSize && objectSize != 0 && objectSize != saturatedSize)
        return objectSize;
    return containerLength - MTPContainer::headerLength;
}

QByteArray MTPDeviceSession::requestInlineObjectData(const MTPObject& object, std::stop_token token) {
    return requestInlineObjectData(object, InlinePurpose::read, token);
}

QByteArray MTPDeviceSession::requestInlineObjectData(const MTPObject& object, InlinePurpose purpose,
                                                     const std::stop_token& token) {
    TransactionGuard guard(*this, token);
    const quint32 transactionID = takeTransactionID();
    writeUSB(MTPContainer::command(rawValue(MTPOperation::getObject), transactionID, {object.id}),
             commandTimeout);
    const QByteArray header = readExact(MTPContainer::headerLength);
    const auto [length, type, code, containerTransaction] = MTPContainerHeader::read(header);

    // The device answered without a data phase. Once such a response has been read in full,
    // nothing is left over, so an error code in it need not close the session.
    if (type == MTPContainerType::response) {
        QByteArray bytes = header;
        try {
            const quint32 parameterLength = metadataPayloadLength(length, type);
            if (parameterLength > 0)
                bytes.append(readExact(parameterLength));
            acceptResponse(MTPContainer::decode(bytes), MTPOperation::getObject, transactionID);
        } catch (const MTPProtocolError& error) {
            // A response whose length was refused leaves unread bytes behind.
            if (error.errorCase() == MTPProtocolError::Case::malformedData)
                markClosed();
            throw;
        }
        throw MTPProtocolError::malformedData(QStringLiteral(QT_TRID_NOOP("GetObject did not return data")));
    }
    if (type != MTPContainerType::data || code != rawValue(MTPOperation::getObject) ||
        containerTransaction != transactionID) {
        markClosed();
        throw MTPProtocolError::unexpectedContainer(MTPContainerType::data, type);
    }

    const bool trusted = profile() == MTPDeviceProfile::dbi;
    quint64 payloadLength = 0;
    try {
        payloadLength = objectPayloadLength(length, object.size, trusted);
    } catch (...) {
        // The data phase is still on its way: the stream cannot be resynchronised.
        markClosed();
        throw;
    }
    if (length != MTPContainer::unknownLength &&
        payloadLength != quint64(length) - MTPContainer::headerLength) {
        logWarn(QStringLiteral("mtp.inline.size-mismatch file=") + object.name +
                QStringLiteral(" object-bytes=") + QString::number(object.size) +
                QStringLiteral(" container-bytes=") + QString::number(length - MTPContainer::headerLength) +
                QStringLiteral(" using-bytes=") + QString::number(payloadLength) +
                QStringLiteral(" transaction=") + QString::number(transactionID));
    }
    // The payload is on its way and will not be read, so refusing it costs the session.
    // previewData() and inlineData() compare the reported size first, which usually avoids this.
    if (payloadLength > maximumInlinePayload) {
        markClosed();
        throw MTPProtocolError::unsupported(purpose == InlinePurpose::preview
                                                ? localized("The image is too large to preview.")
                                                : localized("The item is too large to read."));
    }
    try {
        QByteArray payload = readExact(qint64(payloadLength));
        acceptResponse(readContainer(), MTPOperation::getObject, transactionID);
        return payload;
    } catch (...) {
        if (shouldCloseSession(std::current_exception()))
            markClosed();
        throw;
    }
}

std::optional<QByteArray> MTPDeviceSession::previewData(const MTPObject& object, std::stop_token token) {
    if (!isPreviewExtension(lowerExtension(object.name)))
        return std::nullopt;
    checkCancellation(token);
    const std::optional<MTPDeviceInfo> info = deviceInfo();
    const MTPDeviceProfile currentProfile = profile();
    // A thumbnail is cheaper to fetch than the whole image. A failure or an empty answer falls
    // through to the image itself, unless the failure closed the session.
    if (currentProfile != MTPDeviceProfile::dbi && info &&
        info->supportedOperations.contains(rawValue(MTPOperation::getThumb))) {
        QByteArray thumbnail;
        try {
            thumbnail = requestData(MTPOperation::getThumb, {object.id}, token);
        } catch (...) {
            if (!isOpen())
                throw;
        }
        if (!thumbnail.isEmpty())
            return normalizedPreviewData(thumbnail, object);
    }
    const quint64 cap =
        currentProfile == MTPDeviceProfile::dbi ? maximumDBIPreviewSize : maximumInlinePayload;
    // A size of 0 yields no preview here, whereas inlineData() goes on and lets the transfer show
    // the length.
    if (object.size == 0 || object.size > cap)
        return std::nullopt;
    checkCancellation(token);
    const QByteArray data = requestInlineObjectData(object, InlinePurpose::preview, token);
    if (data.isEmpty())
        return std::nullopt;
    return normalizedPreviewData(data, object);
}

std::optional<QByteArray> MTPDeviceSession::inlineData(const MTPObject& object, quint64 maximumSize,
                                                       std::stop_token token) {
    if (object.isFolder())
        return std::nullopt;
    if (object.size != 0 && object.size > std::min(maximumSize, maximumInlinePayload))
        return std::nullopt;
    checkCancellation(token);
    QByteArray data = requestInlineObjectData(object, InlinePurpose::read, token);
    // Checked again on the bytes received, as the container may have carried more than the
    // reported size.
    if (data.isEmpty() || quint64(data.size()) > maximumSize)
        return std::nullopt;
    return data;
}

// Adds the end marker to a JPEG that lacks it: FF D8 … 12 34 becomes FF D8 … 12 34 FF D9. Data
// that already ends in FF D9, does not start with FF D8 or belongs to a name with another
// extension comes back unchanged.
QByteArray MTPDeviceSession::normalizedPreviewData(const QByteArray& data, const MTPObject& object) {
    const QString extension = lowerExtension(object.name);
    if (extension != QLatin1String("jpg") && extension != QLatin1String("jpeg"))
        return data;
    if (data.size() < 2 || uchar(data[0]) != 0xFF || uchar(data[1]) != 0xD8)
        return data;
    if (uchar(data[data.size() - 2]) == 0xFF && uchar(data[data.size() - 1]) == 0xD9)
        return data;
    return data + QByteArray("\xFF\xD9", 2);
}

} // namespace kestrune
