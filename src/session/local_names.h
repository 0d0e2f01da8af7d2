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
// mkdir with mode 0700: exactly one folder, never an existing item.
void createDirectoryExclusively(const QString& path);

} // namespace kestrune::localnames
