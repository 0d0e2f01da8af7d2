/*
 * Turns whatever ended a connection attempt into texts for the user. The pointer overload rethrows
 * its error to learn the type and hands standard exceptions to the reference overload, which picks
 * the texts by protocol case. Errors without a case of their own keep their own description under
 * a general title.
 */
#include "connection/connection_issue.h"

#include "base/errors.h"
#include "base/localization.h"
#include "mtp/mtp_protocol_error.h"

namespace kestrune {

namespace {

// Both texts arrive already localized, so an issue keeps its language even if the interface
// language changes later.
ConnectionIssue made(QString title, QString message, bool canRequestInterfaceRelease) {
    return {QUuid::createUuid(), std::move(title), std::move(message), canRequestInterfaceRelease};
}

} // namespace

ConnectionIssue ConnectionIssue::from(const std::exception& error) {
    // The pointer form of the cast gives null for a foreign error instead of throwing, so a
    // std::runtime_error skips the switch and gets the general title.
    if (const auto* protocol = dynamic_cast<const MTPProtocolError*>(&error)) {
        switch (protocol->errorCase()) {
        case MTPProtocolError::Case::interfaceBusy:
            // The transport's own text names the holder; the issue gives the way out instead.
            return made(localized("USB Interface Is Busy"),
                        localized("Another app or a desktop MTP service is using this device. Unmount or "
                                  "eject it in your file manager (GNOME Files, Dolphin), close other MTP "
                                  "apps, then try again. Kestrune can take the interface over only from a "
                                  "kernel driver; it never stops other programs."),
                        true);
        case MTPProtocolError::Case::interfaceReleaseFailed:
            return made(localized("Could Not Take USB Control"),
                        localized("Kestrune could not take the USB interface from its kernel driver. Close "
                                  "other device apps, reconnect the cable, and try again."),
                        false);
        case MTPProtocolError::Case::disconnected:
            return made(localized("Device Disconnected"), protocol->errorDescription(), false);
        default:
            // A missing udev rule arrives here as a transport error whose text names the rule file.
            break;
        }
    }
    return made(localized("Could Not Connect"), describeError(error), false);
}

ConnectionIssue ConnectionIssue::from(const std::exception_ptr& error) {
    try {
        // Rethrowing a null exception_ptr is undefined behaviour, so a null error goes straight to
        // the unknown-error text.
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        // Caught by reference, the error keeps its dynamic type, so the cast in the other overload
        // still finds a protocol error.
        return from(thrown);
    } catch (...) {
    }
    return made(localized("Could Not Connect"), localized("An unknown error occurred."), false);
}

bool ConnectionIssue::presentsSameAs(const ConnectionIssue& other) const {
    return title == other.title && message == other.message &&
           canRequestInterfaceRelease == other.canRequestInterfaceRelease;
}

} // namespace kestrune
