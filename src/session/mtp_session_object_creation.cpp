#include "base/localization.h"
#include "mtp/mtp_protocol_error.h"
#include "session/mtp_device_session.h"

namespace kestrune {

namespace {

quint32 newObjectHandle(const MTPContainer& response) {
    const QList<quint32> parameters = response.parameters();
    if (parameters.size() < 3)
        throw MTPProtocolError::malformedData(localized("SendObjectInfo did not return a handle"));
    return parameters[2];
}

} // namespace

quint32 MTPDeviceSession::sendObjectInfo(const MTPUploadInfo& info, std::stop_token token) {
    const QList<quint32> parameters{info.storageID, info.parentID};
    // A name the device cannot take fails here, before the lock is taken or anything is sent.
    const QByteArray dataset = info.encode();
    MTPContainer response;
    {
        TransactionGuard guard(*this, token);
        response = requestDataOutUnlocked(MTPOperation::sendObjectInfo, parameters, dataset);
    }
    const quint32 handle = newObjectHandle(response);
    clearSearchIndexes();
    return handle;
}

quint32 MTPDeviceSession::sendFileObject(const MTPUploadInfo& info, const QString& url,
                                         const std::optional<QString>& progressName,
                                         const ProgressCallback& progress, std::stop_token token) {
    // Held from SendObjectInfo to the end of SendObject: MTP wants the two back to back.
    TransactionGuard guard(*this, token);
    const QString fields = QStringLiteral("file=") + info.name + QStringLiteral(" bytes=") +
                           QString::number(info.size) + QStringLiteral(" storage=") +
                           QString::number(info.storageID) + QStringLiteral(" parent=") +
                           QString::number(info.parentID);
    logInfo(QStringLiteral("mtp.upload.info ") + fields);
    MTPContainer response;
    try {
        const QByteArray dataset = info.encode();
        response =
            requestDataOutUnlocked(MTPOperation::sendObjectInfo, {info.storageID, info.parentID}, dataset);
    } catch (const std::exception& error) {
        logError(error, QStringLiteral("mtp.upload.info.failed ") + fields);
        throw;
    }
    // The object the device has just made stays; the caller decides what to do with it.
    checkCancellation(token);
    const quint32 handle = newObjectHandle(response);
    sendFileUnlocked(url, progressName.value_or(info.name), info.size, progress, token);
    return handle;
}

} // namespace kestrune
