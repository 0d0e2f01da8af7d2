#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <sys/types.h>

namespace kestrune::testing {

// Reads a whole local file; empty when it cannot be read.
QByteArray fileContents(const QString& path);
// Writes a whole local file, creating its folders.
void writeFile(const QString& path, const QByteArray& bytes);
// Names of a local folder's entries, hidden ones included, sorted.
QStringList folderEntries(const QString& path);
// The permission bits (07777) of the item itself, a link not followed; 0 when it is missing.
mode_t fileMode(const QString& path);
// Bytes that differ from their neighbours and do not repeat within 4 KiB, so a shifted, lost or
// repeated piece shows.
QByteArray pattern(qsizetype size);

} // namespace kestrune::testing
