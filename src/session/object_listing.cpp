#include "session/object_listing.h"

#include "base/errors.h"
#include "base/localization.h"
#include "base/log_line.h"
#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_protocol_error.h"
#include "session/name_order.h"

#include <QFileInfo>
#include <algorithm>

namespace kestrune::listing {

namespace {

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

QList<MTPObject> listFolder(MTPTransactionChannel& channel, const MTPDeviceFacts& facts, quint32 storageID,
                            quint32 parentID, const std::stop_token& token) {
    (void)facts;
    return objects(channel, objectHandles(channel, storageID, parentID, token), token);
}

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
    if (!object.isFolder() && object.size == saturatedSize) {
        try {
            object.size = objectSize(channel, handle, token);
        } catch (...) {
            // The listing is still useful with the saturated size.
        }
    }
    return object;
}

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
    if (read.containerLength != MTPContainer::unknownLength &&
        read.payloadLength != quint64(read.containerLength) - MTPContainer::headerLength) {
        channel.logWarn(LogLine(QStringLiteral("mtp.inline.size-mismatch"))
                            .field("object-bytes", object.size)
                            .field("container-bytes", read.containerLength - MTPContainer::headerLength)
                            .field("using-bytes", read.payloadLength)
                            .field("transaction", read.transactionID)
                            .field("file", object.name));
    }
    if (read.payloadLength > maximumInlinePayload)
        throw MTPProtocolError::unsupported(purpose == InlinePurpose::preview
                                                ? localized("The image is too large to preview.")
                                                : localized("The item is too large to read."));
    QByteArray payload = transaction.readExact(qint64(read.payloadLength));
    transaction.finish(MTPOperation::getObject, read.transactionID);
    return payload;
}

std::optional<QByteArray> previewData(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                                      const MTPObject& object, const std::stop_token& token) {
    if (!isPreviewExtension(lowerExtension(object.name)))
        return std::nullopt;
    checkCancellation(token);
    if (facts.profile != MTPDeviceProfile::dbi && facts.supports(MTPOperation::getThumb)) {
        QByteArray thumbnail;
        try {
            thumbnail = channel.requestData(MTPOperation::getThumb, {object.id}, token);
        } catch (...) {
            if (!channel.isOpen())
                throw;
        }
        if (!thumbnail.isEmpty())
            return normalizedPreviewData(thumbnail, object);
    }
    const quint64 cap = facts.profile == MTPDeviceProfile::dbi ? maximumDBIPreviewSize : maximumInlinePayload;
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
    if (object.size != 0 && object.size > std::min(maximumSize, maximumInlinePayload))
        return std::nullopt;
    checkCancellation(token);
    QByteArray data = inlineObjectData(channel, facts, object, InlinePurpose::read, token);
    if (data.isEmpty() || quint64(data.size()) > maximumSize)
        return std::nullopt;
    return data;
}

QByteArray normalizedPreviewData(const QByteArray& data, const MTPObject& object) {
    const QString extension = lowerExtension(object.name);
    if (extension != QLatin1String("jpg") && extension != QLatin1String("jpeg"))
        return data;
    if (data.size() < 2 || uchar(data[0]) != 0xFF || uchar(data[1]) != 0xD8)
        return data;
    if (uchar(data[data.size() - 2]) == 0xFF && uchar(data[data.size() - 1]) == 0xD9)
        return data;
    return data + QByteArray("\xFF\xD9", 2);
}

} // namespace kestrune::listing
