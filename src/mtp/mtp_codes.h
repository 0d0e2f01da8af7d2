#pragma once

#include <QtGlobal>
#include <optional>

namespace kestrune {

// The operations the application issues, with their PTP/MTP codes.
enum class MTPOperation : quint16 {
    getDeviceInfo = 0x1001,
    openSession = 0x1002,
    closeSession = 0x1003,
    getStorageIDs = 0x1004,
    getStorageInfo = 0x1005,
    getObjectHandles = 0x1007,
    getObjectInfo = 0x1008,
    getObject = 0x1009,
    getThumb = 0x100A,
    deleteObject = 0x100B,
    sendObjectInfo = 0x100C,
    sendObject = 0x100D,
    getObjectPropValue = 0x9803,
    setObjectPropValue = 0x9804,
    getObjectPropList = 0x9805,
};

// The response codes the application can name (PTP names in the comments).
enum class MTPResponse : quint16 {
    ok = 0x2001,                    // OK
    generalError = 0x2002,          // General_Error
    sessionNotOpen = 0x2003,        // Session_Not_Open
    invalidTransactionID = 0x2004,  // Invalid_TransactionID
    operationNotSupported = 0x2005, // Operation_Not_Supported
    invalidStorageID = 0x2008,      // Invalid_StorageID
    invalidObjectHandle = 0x2009,   // Invalid_ObjectHandle
    storeFull = 0x200C,             // Store_Full
    storeReadOnly = 0x200E,         // Store_Read_Only
    accessDenied = 0x200F,          // Access_Denied
    deviceBusy = 0x2019,            // Device_Busy
    invalidParentObject = 0x201A,   // Invalid_ParentObject
    invalidParameter = 0x201D,      // Invalid_Parameter
    sessionAlreadyOpen = 0x201E,    // Session_Already_Open
};

// Unknown codes yield no value.
std::optional<MTPOperation> mtpOperation(quint16 rawValue);
std::optional<MTPResponse> mtpResponse(quint16 rawValue);

constexpr quint16 rawValue(MTPOperation operation) {
    return static_cast<quint16>(operation);
}
constexpr quint16 rawValue(MTPResponse response) {
    return static_cast<quint16>(response);
}

// Container types on the wire; events (4) are never sent or expected.
namespace MTPContainerType {
constexpr quint16 command = 1;
constexpr quint16 data = 2;
constexpr quint16 response = 3;
} // namespace MTPContainerType

// Object formats the application tells apart.
namespace MTPObjectFormat {
constexpr quint16 undefined = 0x3000;
constexpr quint16 association = 0x3001; // a folder
} // namespace MTPObjectFormat

// Object property codes read or written (names as in MTP).
namespace MTPObjectPropertyCode {
constexpr quint16 storageID = 0xDC01;
constexpr quint16 objectFormat = 0xDC02;
constexpr quint16 objectSize = 0xDC04;
constexpr quint16 objectFileName = 0xDC07;
constexpr quint16 dateCreated = 0xDC08;
constexpr quint16 dateModified = 0xDC09;
constexpr quint16 parentObject = 0xDC0B;
} // namespace MTPObjectPropertyCode

} // namespace kestrune
