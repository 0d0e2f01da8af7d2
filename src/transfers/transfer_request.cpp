/*
 * Answers questions about a queued upload or download from whichever of the two the variant holds,
 * and compares dates with a tolerance.
 */
#include "transfers/transfer_request.h"

#include <cstdlib>

namespace kestrune {

const TransferRequestBinding& TransferQueueRequest::binding() const {
    // The explicit return type keeps this a reference into `value`; with a deduced type the lambda
    // would return a copy and binding() would refer to a destroyed object.
    return std::visit([](const auto& request) -> const TransferRequestBinding& { return request.binding; },
                      value);
}

std::optional<quint64> TransferQueueRequest::expectedSize() const {
    if (const Upload* request = upload())
        return request->expectedSource.size;
    const Download& request = std::get<Download>(value);
    if (request.object.size == 0)
        return std::nullopt;
    return request.object.size;
}

bool TransferQueueRequest::isBound(const QString& deviceIdentity, quint64 connectionGeneration) const {
    const TransferRequestBinding& bound = binding();
    return bound.deviceIdentity == deviceIdentity && bound.connectionGeneration == connectionGeneration &&
           bound.remoteParentPath.has_value();
}

bool TransferFingerprint::timestampsMatch(const std::optional<QDateTime>& a,
                                          const std::optional<QDateTime>& b) {
    if (!a || !b || !a->isValid() || !b->isValid())
        return false;
    // The bound is inclusive and the order does not matter: 2000 ms apart matches, 2001 ms does
    // not.
    return std::llabs(a->msecsTo(*b)) <= 2000;
}

} // namespace kestrune
