#pragma once

#include "base/local_file.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDate>
#include <sys/stat.h>

// The descriptor-relative file work of the diagnostic log. Every call walks from "/" with
// no-follow opens; failures throw LogFileError (see kestrune_log.h).
namespace kestrune::LogFiles {

// A file a log line may roll over beyond.
inline constexpr qint64 rollOverBytes = 2'097'152;

// The longest existing folder above the given absolute path, resolved with realpath, followed by
// the rest of the path as written. Resolves links above the root only: the last component is kept.
QByteArray resolveAbove(const QByteArray& absolutePath);

// The folder of a log file (the root or a direct child), created 0700 where missing; from the
// root down each folder must be the user's own and is set to 0700.
fs::UniqueFd openLogDirectory(const QByteArray& filePath, const QByteArray& rootPath);
// A regular file of the user with exactly one link, set to 0600.
struct stat secureLogFile(int fd);
QByteArrayList directoryNames(int fd);
void removeLogDirectory(int parentFd, const QByteArray& name);

// Appends one line to a log file in one write, rolling the file over to "<name>.previous.log"
// first when it is larger than rollOverBytes.
void appendLine(const QByteArray& filePath, const QByteArray& rootPath, const QByteArray& line);

// Removes the user's day folders dated before the cut-off day.
void pruneDayDirectories(const QByteArray& rootPath, QDate cutOff);

// Reads a whole file without following a link at its last component.
QByteArray readFile(const QByteArray& filePath);

} // namespace kestrune::LogFiles
