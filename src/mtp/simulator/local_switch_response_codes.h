/*
 * Gives handlers the MTPResponse enumerators as quint16 constants, so they can be thrown in a
 * ResponseFailure or passed to queueResponse without a conversion at each use. The numbers
 * themselves come from MTPResponse, so a value is changed there and not here. A new refusal needs
 * a line here before handlers can use it by this short form.
 */
#pragma once

#include "mtp/mtp_codes.h"

// The response codes the simulator answers with, as the raw values its containers carry.
namespace kestrune::SimulatorResponse {

inline constexpr quint16 ok = rawValue(MTPResponse::ok);
inline constexpr quint16 generalError = rawValue(MTPResponse::generalError);
inline constexpr quint16 operationNotSupported = rawValue(MTPResponse::operationNotSupported);
inline constexpr quint16 invalidStorageID = rawValue(MTPResponse::invalidStorageID);
inline constexpr quint16 invalidObjectHandle = rawValue(MTPResponse::invalidObjectHandle);
inline constexpr quint16 storeFull = rawValue(MTPResponse::storeFull);
inline constexpr quint16 storeReadOnly = rawValue(MTPResponse::storeReadOnly);
inline constexpr quint16 accessDenied = rawValue(MTPResponse::accessDenied);
inline constexpr quint16 invalidParentObject = rawValue(MTPResponse::invalidParentObject);
inline constexpr quint16 invalidParameter = rawValue(MTPResponse::invalidParameter);
inline constexpr quint16 sessionAlreadyOpen = rawValue(MTPResponse::sessionAlreadyOpen);

} // namespace kestrune::SimulatorResponse
