#pragma once

#include "mtp/mtp_protocol_error.h"

#include <QString>

namespace kestrune {

// libusb's English text for a LIBUSB_ERROR_* code, or "libusb error <code>" for an unknown one.
QString usbErrorText(int error);

// True for a transport failure that libusb reported as a time-out.
bool isUSBTimeOut(const MTPProtocolError& error);

} // namespace kestrune
