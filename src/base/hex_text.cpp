/*
 * Turns raw digest bytes into text through Qt's hex encoder.
 */
#include "base/hex_text.h"

namespace kestrune {

QString lowercaseHexString(const QByteArray& digest) {
    return QString::fromLatin1(digest.toHex());
}

} // namespace kestrune
