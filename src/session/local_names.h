#pragma once

#include <QSet>
#include <QString>

// Local names for device items.
namespace kestrune::localnames {

// A local file name for a device name: controls, "/" and ":" become "_", trimmed, at most 255
// bytes; the fallback for an empty name, "." and "..".
QString safeDownloadName(const QString& name, const QString& fallback);
// The candidate, or "name (n).ext", free on disk and not in reservedPaths; reserves it.
QString uniqueLocalDestination(const QString& candidate, QSet<QString>& reservedPaths);
// mkdir with mode 0777 & ~umask: exactly one folder, never an existing item.
void createDirectoryExclusively(const QString& path);
// The name base + tail within 255 bytes: the base is cut at a character boundary; a tail of up
// to 80 bytes is kept whole, a longer one is cut with it.
QString nameWithTail(const QString& base, const QString& tail);

} // namespace kestrune::localnames
