/*
 * Keeps hold of a backup's folder and of the folders made below it, and reports when one of them
 * is lost during the backup. createFolders makes and records the subfolders, heldFolder hands them
 * out again, and a watch on each calls losePart, which sets a lasting flag and tells the
 * registered handler. loss and check combine that flag with the state of the main folder, so work
 * can stop with an error that names the case. Separate locks guard making folders, the table of
 * parts and the handler. Two error types build their texts here, in English and localized.
 */
#include "backups/core/save_backup_folder.h"

#include "base/file_system.h"
#include "base/localization.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>

namespace kestrune {

namespace {

// The English text is both the message and the key for its localized form, so the two descriptions
// of an error start from the same template.
const char* const goneText = QT_TRID_NOOP(
    "The backup folder “%1” no longer exists. It was moved or deleted while the backup was running.");
const char* const replacedText =
    QT_TRID_NOOP("The backup folder “%1” was replaced by another folder while the backup was running.");

const char* const partGoneText =
    QT_TRID_NOOP("A folder inside the backup folder “%1” was moved or deleted while the backup was running.");

const char* const saveChangedText = QT_TRID_NOOP(
    "“%1” in the backup folder was removed or changed by another program after it was saved. Choose "
    "Retry to fetch the save again.");

const char* templateOf(SaveBackupFolderGone::Case errorCase) {
    switch (errorCase) {
    case SaveBackupFolderGone::Case::gone:
        return goneText;
    case SaveBackupFolderGone::Case::replaced:
        return replacedText;
    case SaveBackupFolderGone::Case::partGone:
        return partGoneText;
    }
    // Reached only by a value outside the enumeration. With no default in the switch, a compiler
    // can warn when a new case has no text.
    return goneText;
}

} // namespace

QString SaveBackupFolderGone::englishDescription() const {
    return fillTemplate(QString::fromUtf8(templateOf(case_)), {folder_});
}

QString SaveBackupFolderGone::errorDescription() const {
    return localizedFormat(templateOf(case_)).arg(folder_);
}

// Shortens a save's path for a message: "/b/Run/a/s.bin" in "/b/Run" gives "a/s.bin". A save
// outside, such as "/b/Other/s.bin", would come out as "../Other/s.bin", so its path is returned
// as given.
QString savePlaceInBackup(const QString& save, const QString& backupFolder) {
    const QString relative = QDir(backupFolder).relativeFilePath(QDir::cleanPath(save));
    // An empty backup folder must be caught by itself, because QDir takes an empty path as the
    // current folder. A name that merely begins with two dots, such as "..old", is still inside.
    if (backupFolder.isEmpty() || relative.isEmpty() || relative == QLatin1String(".") ||
        relative == QLatin1String("..") || relative.startsWith(QLatin1String("../")) ||
        QDir::isAbsolutePath(relative))
        return save;
    return relative;
}

QString SaveBackupSaveChanged::englishDescription() const {
    return fillTemplate(QString::fromUtf8(saveChangedText), {savePlaceInBackup(save_, backupFolder_)});
}

QString SaveBackupSaveChanged::errorDescription() const {
    return localizedFormat(saveChangedText).arg(savePlaceInBackup(save_, backupFolder_));
}

// A folder below the backup's, held, and watched for as long as the backup holds it.
struct SaveBackupFolder::Part {
    std::shared_ptr<const fs::HeldFolder> folder;
    std::unique_ptr<fs::FolderLossWatch> watch;
};

// The path is read before the pointer is moved from. Members are initialized in the order they are
// declared, so path_ has to stay declared before held_.
SaveBackupFolder::SaveBackupFolder(std::shared_ptr<const fs::HeldFolder> held)
    : path_(held->path())
    , held_(std::move(held)) {}

SaveBackupFolder::~SaveBackupFolder() {
    // The watches end first: none reports into a half-destroyed holder.
    QHash<QString, std::shared_ptr<Part>> parts;
    {
        std::lock_guard lock(partsMutex_);
        parts.swap(parts_);
    }
    // Done on the swapped-out table after the lock is released, so no watch is ended while
    // partsMutex_ is held.
    for (const std::shared_ptr<Part>& part : std::as_const(parts))
        part->watch.reset();
}

std::shared_ptr<SaveBackupFolder> SaveBackupFolder::make(const QString& path) {
    // Held before it takes its name: a folder another program puts at the name is never the backup's.
    return std::shared_ptr<SaveBackupFolder>(new SaveBackupFolder(fs::HeldFolder::make(path)));
}

std::shared_ptr<SaveBackupFolder> SaveBackupFolder::hold(const QString& path) {
    return std::shared_ptr<SaveBackupFolder>(new SaveBackupFolder(fs::HeldFolder::hold(path)));
}

// The main folder's own loss comes first. A lost part is reported only while the main folder still
// stands, so during a removal of the whole tree the answer may go from partGone to gone.
std::optional<SaveBackupFolderGone> SaveBackupFolder::loss() const noexcept {
    const std::optional<fs::HeldFolder::Loss> loss = held_->loss();
    if (!loss) {
        if (partLost_.load())
            return SaveBackupFolderGone(SaveBackupFolderGone::Case::partGone, path_);
        return std::nullopt;
    }
    return SaveBackupFolderGone(*loss == fs::HeldFolder::Loss::replaced ? SaveBackupFolderGone::Case::replaced
                                                                        : SaveBackupFolderGone::Case::gone,
                                path_);
}

void SaveBackupFolder::check() const {
    if (std::optional<SaveBackupFolderGone> gone = loss())
        throw *gone;
}

// Compares names only, without asking the disk. cleanPath folds ".." first, so "/b/Run/a/../../x"
// becomes "/b/x" and is outside "/b/Run"; the folder itself gives "." and counts as inside.
bool SaveBackupFolder::contains(const QString& path) const {
    const QString relative = QDir(path_).relativeFilePath(QDir::cleanPath(path));
    return relative != QLatin1String("..") && !relative.startsWith(QLatin1String("../")) &&
           !QDir::isAbsolutePath(relative);
}

// Walks down from the held folder one name at a time, each made through its parent's handle and
// recorded under its relative path: "a/c" gives the entries "a" and "a/c". The backup folder
// itself yields the single piece ".", which is skipped, so held_ is returned.
std::shared_ptr<const fs::HeldFolder> SaveBackupFolder::createFolders(const QString& path) const {
    check();
    const auto refused = [&path](int code) {
        return FileSystemError(QStringLiteral(QT_TRID_NOOP("create the folder")), path, code);
    };
    if (!contains(path))
        throw refused(EINVAL);
    const QStringList pieces =
        QDir(path_).relativeFilePath(QDir::cleanPath(path)).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // One maker at a time, so that a folder is made once; the parts themselves are locked only to
    // be read or added, never across a call to the disk: the window's thread reads them.
    std::lock_guard making(makingMutex_);
    std::shared_ptr<const fs::HeldFolder> current = held_;
    QString relative;
    for (const QString& piece : pieces) {
        if (piece == QLatin1String("."))
            continue;
        if (piece == QLatin1String(".."))
            throw refused(EINVAL);
        relative = relative.isEmpty() ? piece : relative + QLatin1Char('/') + piece;
        std::shared_ptr<const fs::HeldFolder> known;
        {
            std::lock_guard lock(partsMutex_);
            if (const auto found = parts_.constFind(relative); found != parts_.cend())
                known = (*found)->folder;
        }
        if (known) {
            // This backup's own: taken as it holds it. Gone, it is never made again: a removal of the
            // tree is under way, and the backup stops as it would for its own folder.
            if (known->loss()) {
                // Sets the flag that check reads, so check is certain to throw and the lost folder
                // is never used below.
                losePart();
                check();
            }
            current = std::move(known);
            continue;
        }
        std::shared_ptr<const fs::HeldFolder> made;
        try {
            made = current->makeFolder(piece, fs::HeldFolder::Existing::merged);
        } catch (const FileSystemError& error) {
            // The error keeps its code but names the whole path asked for, not just the piece that
            // failed.
            throw refused(error.code());
        }
        auto part = std::make_shared<Part>();
        part->folder = made;
        // The callback holds a bare this, which is valid only because the destructor ends the
        // watches before the members go.
        part->watch = std::make_unique<fs::FolderLossWatch>(made->watched(), [this] { losePart(); });
        {
            std::lock_guard lock(partsMutex_);
            parts_.insert(relative, std::move(part));
        }
        current = std::move(made);
    }
    // Gone while it was made (its watch saw it): nothing goes into it.
    check();
    return current;
}

// Answers only what createFolders has recorded and makes nothing; null means outside, not made by
// this backup, or that some part is lost, even a different one.
std::shared_ptr<const fs::HeldFolder> SaveBackupFolder::heldFolder(const QString& path) const {
    if (partLost_.load() || !contains(path))
        return nullptr;
    const QString relative = QDir(path_).relativeFilePath(QDir::cleanPath(path));
    if (relative == QLatin1String("."))
        return held_;
    std::lock_guard lock(partsMutex_);
    const auto found = parts_.constFind(relative);
    return found == parts_.cend() ? nullptr : (*found)->folder;
}

// Stores the handler before it looks at the flag, while losePart sets the flag before it reads the
// handler, so a loss between the two is not missed. Both may then call it, so a handler has to
// bear running twice.
void SaveBackupFolder::setPartLossHandler(std::function<void()> handler) const {
    {
        std::lock_guard lock(handlerMutex_);
        partLossHandler_ = handler;
    }
    if (handler && partLost_.load())
        handler();
}

void SaveBackupFolder::losePart() const {
    // Only the first loss passes; later ones find the flag already set.
    if (partLost_.exchange(true))
        return;
    // Copied under the lock and called outside it, so the handler may itself call
    // setPartLossHandler without a deadlock.
    std::function<void()> handler;
    {
        std::lock_guard lock(handlerMutex_);
        handler = partLossHandler_;
    }
    if (handler)
        handler();
}

void SaveBackupFolder::writeFileAtomically(const QString& name, const QByteArray& bytes) const {
    held_->writeFileAtomically(name, bytes);
}

// Best effort: a path outside the folder is ignored, and a failure is swallowed, so the caller
// learns nothing of either.
void SaveBackupFolder::removeFile(const QString& path) const noexcept {
    try {
        if (!contains(path))
            return;
        const QString relative = QDir(path_).relativeFilePath(QDir::cleanPath(path));
        // Used only to split the name: "a/s.bin" gives the folder "a" and the entry "s.bin", and a
        // bare "s.bin" gives the folder ".".
        const QFileInfo info(relative);
        held_->folderBelow(info.path(), false)->removeEntry(info.fileName());
    } catch (...) {
    }
}

} // namespace kestrune
