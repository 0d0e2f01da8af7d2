#pragma once

#include "mtp/mtp_protocol_error.h"

#include <QString>

namespace kestrune {

// libusb's English text for a LIBUSB_ERROR_* code, or "libusb error <code>" for an unknown one.
QString usbErrorText(int error);

// What a LIBUSB_ERROR_* code means to the user, as a sentence of its own (an English text marked
// for translation); null for a code without one (LIBUSB_ERROR_OTHER, codes libusb may add).
const char* usbErrorSentence(int error);

// A failed libusb call as the transport's error: the code as its platform status, libusb's text for
// the log (the udev rule's advice for a refused access), and for the user the code's sentence, or
// libusb's text as the system message.
MTPProtocolError usbFailure(int error);
// The same for an interface that could not be taken from its kernel driver.
MTPProtocolError usbInterfaceReleaseFailure(int error);

// True for a transport failure that libusb reported as a time-out.
bool isUSBTimeOut(const MTPProtocolError& error);

} // namespace kestrune
