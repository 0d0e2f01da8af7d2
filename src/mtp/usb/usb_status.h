#pragma once

#include <QString>

namespace kestrune {

// libusb's English text for a LIBUSB_ERROR_* code, or "libusb error <code>" for an unknown one.
QString usbErrorText(int error);

} // namespace kestrune
