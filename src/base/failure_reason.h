#pragma once

#include <QString>

namespace kestrune {

// A failure is told to the user in two sentences of their own: what failed, then why. The reasons
// come from the system or a library (errno values, libusb codes), whose texts are English whatever
// language the interface speaks, so the reasons users meet are said in our words; any other follows
// as the outside text itself, set apart after the sentence rather than put into it. The English
// descriptions for the log keep the outside text as it was.

// The reason as a sentence in the interface language: `sentence` (an English text marked with
// QT_TRID_NOOP, looked up now), or when there is none, "System message: <outsideText>".
QString reasonSentence(const char* sentence, const QString& outsideText);

// "<what failed> <why>".
QString withReason(const QString& whatFailed, const QString& reason);

// The system's own text for an errno value (strerror, in the C library's language).
QString systemErrorText(int code);
// The reason an errno value gives, as reasonSentence says it: the common ones (permission, space,
// a missing item, ...) in the user's words, the others as the system's text.
QString systemErrorReason(int code);

} // namespace kestrune
