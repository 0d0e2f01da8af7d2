#pragma once

#include "base/local_file.h"

#include <QDateTime>
#include <QString>
#include <chrono>
#include <memory>

namespace kestrune {

// One per-use folder of staged copies, held for as long as another program may still take them.
// The hold is a shared lock on the folder, so it ends with this process however the process ends:
// the start-up clean-up of a later run removes whatever no running process holds.
class StagedFolder {
public:
    // Creates the folder `name` (0700, never one that exists) in `parent` and holds it. Throws
    // FileSystemError.
    static std::unique_ptr<StagedFolder> create(const QString& parent, const QString& name);
    // Holds a fresh folder made for it (a per-use folder of the staged export's feature folder).
    // Throws FileSystemError, also when a clean-up took the folder before it was held.
    static std::unique_ptr<StagedFolder> hold(const QString& path);
    // Removes the folder with everything in it. Blocking: the copies may be large.
    ~StagedFolder();
    StagedFolder(const StagedFolder&) = delete;
    StagedFolder& operator=(const StagedFolder&) = delete;

    const QString& path() const { return path_; }

    // Removes every folder in `parent` that no running process holds. Where the file system cannot
    // tell (no locks), a folder goes only once it was last changed more than `staleAge` before
    // `now`. Folders that cannot be removed are skipped. Blocking: run it off the main thread.
    static void removeUnheld(const QString& parent, const QDateTime& now, std::chrono::seconds staleAge);

private:
    StagedFolder(QString path, fs::UniqueFd fd);

    QString path_;
    fs::UniqueFd fd_;
};

} // namespace kestrune
