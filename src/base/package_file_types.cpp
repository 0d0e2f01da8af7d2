/*
 * Finds a file name's extension and maps it to a package format.
 */
#include "base/package_file_types.h"

#include <QList>

namespace kestrune {

std::optional<SwitchPackageFormat> SwitchPackageFormat::fromFileName(const QString& fileName) {
    return fromRawValue(pathExtension(fileName).toLower());
}

QString pathExtension(const QString& fileName) {
    const QString last = fileName.section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // Covers both no dot (-1) and a leading dot (0); "Game." passes and yields an empty text.
    if (dot <= 0)
        return {};
    return last.mid(dot + 1);
}

} // namespace kestrune
