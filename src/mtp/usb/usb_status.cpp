#include "mtp/usb/usb_status.h"

#include <libusb.h>

namespace kestrune {

QString usbErrorText(int error) {
    // libusb_strerror answers "Other error" for codes it does not know; keep the number then.
    const bool known =
        (error <= LIBUSB_SUCCESS && error >= LIBUSB_ERROR_NOT_SUPPORTED) || error == LIBUSB_ERROR_OTHER;
    const char* text = known ? libusb_strerror(error) : nullptr;
    return text ? QString::fromUtf8(text) : QStringLiteral("libusb error %1").arg(error);
}

bool isUSBTimeOut(const MTPProtocolError& error) {
    const std::optional<int> status = error.platformStatus();
    return status && (*status == LIBUSB_TRANSFER_TIMED_OUT || *status == LIBUSB_ERROR_TIMEOUT);
}

} // namespace kestrune
