#include "mtp/mtp_codes.h"

namespace kestrune {

std::optional<MTPOperation> mtpOperation(quint16 rawValue) {
    switch (static_cast<MTPOperation>(rawValue)) {
    case MTPOperation::getDeviceInfo:
    case MTPOperation::openSession:
    case MTPOperation::closeSession:
    case MTPOperation::getStorageIDs:
    case MTPOperation::getStorageInfo:
    case MTPOperation::getObjectHandles:
    case MTPOperation::getObjectInfo:
    case MTPOperation::getObject:
    case MTPOperation::getThumb:
    case MTPOperation::deleteObject:
    case MTPOperation::sendObjectInfo:
    case MTPOperation::sendObject:
    case MTPOperation::getObjectPropValue:
    case MTPOperation::setObjectPropValue:
    case MTPOperation::getObjectPropList:
        return static_cast<MTPOperation>(rawValue);
    }
    return std::nullopt;
}

std::optional<MTPResponse> mtpResponse(quint16 rawValue) {
    switch (static_cast<MTPResponse>(rawValue)) {
    case MTPResponse::ok:
    case MTPResponse::generalError:
    case MTPResponse::sessionNotOpen:
    case MTPResponse::invalidTransactionID:
    case MTPResponse::operationNotSupported:
    case MTPResponse::invalidStorageID:
    case MTPResponse::invalidObjectHandle:
    case MTPResponse::storeFull:
    case MTPResponse::storeReadOnly:
    case MTPResponse::accessDenied:
    case MTPResponse::deviceBusy:
    case MTPResponse::invalidParentObject:
    case MTPResponse::invalidParameter:
    case MTPResponse::sessionAlreadyOpen:
        return static_cast<MTPResponse>(rawValue);
    }
    return std::nullopt;
}

} // namespace kestrune
