/*
 * Supplies the one shared list of keys at which the diagnostic log cuts a line short.
 */
#include "base/log_line.h"

namespace kestrune {

const QStringList& LogLine::redactedKeys() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // Keys match whole: "file" does not cover "filename".
    static const QStringList keys{
        QStringLiteral("file"),      QStringLiteral("filename"),      QStringLiteral("name"),
        QStringLiteral("path"),      QStringLiteral("source"),        QStringLiteral("destination"),
        QStringLiteral("storage"),   QStringLiteral("storages"),      QStringLiteral("description"),
        QStringLiteral("error"),     QStringLiteral("from"),          QStringLiteral("to"),
        QStringLiteral("directory"), QStringLiteral("folder"),        QStringLiteral("token"),
        QStringLiteral("signature"), QStringLiteral("authorization"), QStringLiteral("auth"),
        QStringLiteral("password"),  QStringLiteral("secret"),
    };
    return keys;
}

} // namespace kestrune
