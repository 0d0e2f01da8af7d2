/*
 * Gives each error code its fixed advice for an automated agent. AgentIPCResponse::failure looks
 * the text up by code and sends it as nextAction beside the error's own message, so the advice
 * depends on the code alone and not on the particular failure.
 */
#include "agent/agent_ipc_error.h"

namespace kestrune {

QString AgentIPCError::nextAction(Code code) {
    // There is no default branch, so a compiler that checks enum switches can point out a new code
    // that has no text.
    switch (code) {
    case Code::badRequest:
        return QStringLiteral(
            "Read METHOD --help, correct its parameters, and use identifiers returned by Kestrune.");
    case Code::unsupported:
        return QStringLiteral("Run Kestrune --agent capabilities or METHOD --help; use a listed method.");
    case Code::bridgeUnavailable:
        return QStringLiteral("Start Kestrune; enable Settings > Agent Access. Do not resubmit an uncertain "
                              "write with a new UUID.");
    case Code::unauthorized:
        return QStringLiteral(
            "In Kestrune Settings > Agent Access, enable access, the named action and necessary "
            "source/destination roots. Ask the user; do not change permissions yourself.");
    case Code::sourceChanged:
        return QStringLiteral(
            "Inspect the source and destination, create a fresh plan and obtain fresh approval.");
    case Code::invalidPackage:
        return QStringLiteral(
            "Check the local package structure; LayeredFS requires atmosphere/contents/<title ID>.");
    case Code::noDevice:
        return QStringLiteral(
            "Connect Switch/DBI; call device.status again and use fresh deviceId, connectionId "
            "and storageId values. Replan after reconnect.");
    // Reads may simply be repeated. A write may already have happened, so it is looked up under
    // its original UUID.
    case Code::busy:
        return QStringLiteral("Wait and retry reads. For an uncertain write, operation.get --operation-id "
                              "ORIGINAL_REQUEST_UUID; never create a new write UUID.");
    case Code::cancelled:
        return QStringLiteral("The operation was cancelled. Check operation.get and the destination before "
                              "planning another transfer.");
    case Code::internalError:
        return QStringLiteral("Check operation.get using the original request UUID before retrying a write; "
                              "report this error if it persists.");
    }
    // Reached only with a value outside the enumerators. failure() would then send an empty
    // nextAction, not omit it.
    return {};
}

} // namespace kestrune
