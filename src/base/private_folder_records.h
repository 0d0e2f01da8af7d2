#pragma once

#include "base/app_configuration.h"
#include "base/local_file.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <sys/stat.h>

namespace kestrune::fs {

// The private folders a HeldFolder makes before they take their names (".kestrune-<UUID>"), recorded
// while they stand under that name: a process killed in that moment leaves one behind, and the next
// start removes it. The same for the empty folder or file that reserves a name where the file system refuses
// RENAME_NOREPLACE (renameNoReplace), while it stands in for the item to be renamed over it. A record is a
// small file "<UUID>.naming" in a private folder of the application, holding the item's parent, its name
// and its identity (device, inode and change time), locked by the process that made it until it is removed.
// A start removes only an empty folder, or an empty file, that is still that very one, so nothing another
// program made at the name or put into a reservation is ever taken.
//
// Thread-safe. Blocking: the file worker, and HeldFolder's callers, which already work on disk.
namespace PrivateFolderRecords {

// Where this process records; nothing is recorded before it is set or after it is cleared (tests and
// tools that keep no data folder).
void setRecordFolder(std::optional<QString> folder);
std::optional<QString> recordFolder();
// "private-folders-being-named" in the launch's storage root, else in the user's data folder.
QString recordFolderFor(const AppConfiguration& configuration);

// The record of one private folder, removed when this ends. Move-only.
class Record {
public:
    Record(QString path, UniqueFd fd)
        : path_(std::move(path))
        , fd_(std::move(fd)) {}
    Record(Record&&) = default;
    Record& operator=(Record&&) = delete;
    ~Record();

    int descriptor() const { return fd_.get(); }

private:
    QString path_;
    UniqueFd fd_;
};

// Records the private folder (or reservation, folder or file) `name`, held as `held`, in the folder at
// `parent`. Nothing when no record folder is set or the record cannot be written: the item is made all
// the same (what a kill leaves of it then stays). Never throws.
std::optional<Record> note(const QString& parent, const QString& name, const struct stat& held) noexcept;

// At a start: for every record that no running process holds, the private folder it names goes if it
// is still that very folder and empty, and then the record goes. Answers the folders removed. Never
// throws.
QStringList removeLeftoversOfEndedRuns() noexcept;

// For tests: called in the naming thread once the private folder is made and held, and where the
// file system refuses RENAME_NOREPLACE, once the name is reserved too (`fileReserved` for a file's);
// each just before the rename.
enum class Moment { privateFolderMade, reserved, fileReserved };
void setBeforeNaming(void (*hook)(Moment));
void beforeNaming(Moment moment);

} // namespace PrivateFolderRecords

} // namespace kestrune::fs
