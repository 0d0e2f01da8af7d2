#pragma once

#include "base/local_file.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDate>
#include <sys/stat.h>

// The descriptor-relative file work of the diagnostic log. Every call walks from "/" with
// no-follow opens (LogAppender keeps what it walked to); failures throw LogFileError (see
// kestrune_log.h).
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

// Appends lines to the log files of one log, keeping the root, the file's folder and the file open
// between lines. The full walk from "/" with every check is made when a file is first written and
// again whenever the root, the folder or the file is no longer the item it opened (removed,
// renamed, replaced by a link, given another link); between walks each line checks that with one
// status call per item and narrows widened modes again. After any failure the next line walks
// afresh. Used from one thread at a time.
class LogAppender {
public:
    LogAppender();
    ~LogAppender();
    LogAppender(const LogAppender&) = delete;
    LogAppender& operator=(const LogAppender&) = delete;

    // As appendLine.
    void append(const QByteArray& filePath, const QByteArray& rootPath, const QByteArray& line);
    // Closes what is held; the next line walks afresh.
    void close();

private:
    bool isCurrent(const QByteArray& filePath, const QByteArray& rootPath);
    void open(const QByteArray& filePath, const QByteArray& rootPath);

    QByteArray filePath_;
    QByteArray rootPath_;
    fs::UniqueFd root_;
    fs::UniqueFd folder_;
    fs::UniqueFd file_;
    struct stat rootStatus_ {};
    struct stat folderStatus_ {};
};

// Removes the user's day folders dated before the cut-off day.
void pruneDayDirectories(const QByteArray& rootPath, QDate cutOff);

// Reads a whole file without following a link at its last component.
QByteArray readFile(const QByteArray& filePath);

} // namespace kestrune::LogFiles
