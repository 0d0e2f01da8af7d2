#include "mtp/usb/usb_status.h"

#include <libusb.h>

namespace kestrune {

namespace {

// The one remedy for a refused access on Linux, so it is the sentence wherever libusb refuses one.
const char* const accessDeniedSentence =
    QT_TRID_NOOP("Kestrune may not open this USB device. Install the udev rule 70-kestrune.rules (see the "
                 "README) so that the logged-in user can use the console, then reconnect the cable.");

} // namespace

QString usbErrorText(int error) {
    // libusb_strerror answers "Other error" for codes it does not know; keep the number then.
    const bool known =
        (error <= LIBUSB_SUCCESS && error >= LIBUSB_ERROR_NOT_SUPPORTED) || error == LIBUSB_ERROR_OTHER;
    const char* text = known ? libusb_strerror(error) : nullptr;
    return text ? QString::fromUtf8(text) : QStringLiteral("libusb error %1").arg(error);
}

const char* usbErrorSentence(int error) {
    switch (error) {
    case LIBUSB_ERROR_IO:
        return QT_TRID_NOOP("Data could not be exchanged with the device over USB. Check the cable, then try "
                            "again.");
    case LIBUSB_ERROR_INVALID_PARAM:
        return QT_TRID_NOOP("The computer's USB system refused the request as invalid.");
    case LIBUSB_ERROR_ACCESS:
        return accessDeniedSentence;
    case LIBUSB_ERROR_NO_DEVICE:
        return QT_TRID_NOOP("The device is no longer connected. Reconnect the cable and start MTP again.");
    case LIBUSB_ERROR_NOT_FOUND:
        return QT_TRID_NOOP("The device or its USB interface was not found. Reconnect the cable, then try "
                            "again.");
    case LIBUSB_ERROR_BUSY:
        return QT_TRID_NOOP("Another program is using the device's USB interface. Quit it, or unmount the "
                            "device in the file manager, then try again.");
    case LIBUSB_ERROR_TIMEOUT:
        return QT_TRID_NOOP("The device did not answer in time.");
    case LIBUSB_ERROR_OVERFLOW:
        return QT_TRID_NOOP("The device sent more data than was asked for.");
    case LIBUSB_ERROR_PIPE:
        return QT_TRID_NOOP("The device refused the request.");
    case LIBUSB_ERROR_INTERRUPTED:
        return QT_TRID_NOOP("The USB operation was interrupted.");
    case LIBUSB_ERROR_NO_MEM:
        return QT_TRID_NOOP("There is not enough memory for the USB operation.");
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return QT_TRID_NOOP("The computer's USB system does not support this operation.");
    default:
        return nullptr;
    }
}

MTPProtocolError usbFailure(int error) {
    const QString text =
        error == LIBUSB_ERROR_ACCESS ? QString::fromUtf8(accessDeniedSentence) : usbErrorText(error);
    return MTPProtocolError::transport(text).withPlatformStatus(error).withReason(usbErrorSentence(error),
                                                                                  usbErrorText(error));
}

MTPProtocolError usbInterfaceReleaseFailure(int error) {
    return MTPProtocolError::interfaceReleaseFailed(usbErrorText(error))
        .withPlatformStatus(error)
        .withReason(usbErrorSentence(error), usbErrorText(error));
}

bool isUSBTimeOut(const MTPProtocolError& error) {
    const std::optional<int> status = error.platformStatus();
    return status && (*status == LIBUSB_TRANSFER_TIMED_OUT || *status == LIBUSB_ERROR_TIMEOUT);
}

} // namespace kestrune
