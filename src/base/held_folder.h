#pragma once

#include "base/local_file.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

namespace kestrune::fs {

// A folder the app writes into, held open from the moment it made or found it. Everything the
// writer puts there goes in through the held descriptor: folders made below, private temporaries,
// the names they take, removals. So wherever another program moves the folder, the writer's files
// follow it and nothing of them lands in a folder put at its old place; loss() tells the writer
// that its path no longer names it, and a FolderLossWatch on watched() tells it the moment that
// happens. The path serves the messages, the watch and loss() alone.
//
// Thread-safe: every member only reads what the constructor set.
class HeldFolder {
public:
    // What became of a folder its path no longer names.
    enum class Loss {
        // Nothing stands at the path any more (a link that leads nowhere, at most).
        gone,
        // Another item stands at the path: a folder put there, or one made again.
        replaced,
    };
    // Whether a symbolic link at the path is followed (a folder the user chose may be one).
    enum class Links { followed, refused };
    // What makeFolder does when a folder already stands at the name.
    enum class Existing { refused, merged };

    // Holds the folder the path names now. Throws FileSystemError("open").
    static std::shared_ptr<const HeldFolder> hold(const QString& path, Links links = Links::refused);
    // Makes the folder in its parent, which must be there (the folder the user chose, a link
    // followed), as makeFolder does, and holds it. Throws FileSystemError("create the folder"),
    // EEXIST when anything already stands at the path.
    static std::shared_ptr<const HeldFolder> make(const QString& path);

    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    const QString& path() const { return watched_.folder(); }
    int descriptor() const { return watched_.descriptor(); }
    const WatchedFolder& watched() const { return watched_; }
    // What became of the folder; nothing while its path still names it. One system call, two on
    // a loss; never throws.
    std::optional<Loss> loss() const noexcept;

    // The folder `name` in this one, made under a private name, held, and only then given its own
    // without replacing anything: a folder another program puts at the name meanwhile is never taken
    // for it. This folder is then synced, so the new name is durable before anything is written into
    // it. While the folder stands under the private name it is recorded (PrivateFolderRecords), so
    // that a start after a kill removes it.
    // With `merged`, a real folder already standing at the name (never a link) is held instead.
    // Throws FileSystemError("create the folder") naming the new folder's path, EEXIST when the name
    // is taken (by anything, or by a file when merging).
    std::shared_ptr<const HeldFolder> makeFolder(const QString& name, Existing existing) const;
    // The folder a relative path below this one names, each piece opened through the one above it
    // and never through a link; with `creating`, a missing one is made (makeFolder, merged). Throws
    // FileSystemError("create the folder") or ("open").
    std::shared_ptr<const HeldFolder> folderBelow(const QString& relative, bool creating) const;

    // Whether an entry of that name stands in the folder (a link is not followed).
    bool hasEntry(const QString& name) const noexcept;
    // Whether the name in the folder stands for this very file (device and inode).
    bool names(const QString& name, const struct stat& file) const noexcept;
    // A private file of exactly this name in the folder (PrivateTemporaryFile::createAt).
    PrivateTemporaryFile createTemporary(const QString& name, mode_t mode = 0600) const;
    // A locked private file beside `targetName` (PrivateTemporaryFile::createBesideAt).
    PrivateTemporaryFile createTemporaryFor(const QString& targetName, mode_t mode = 0600) const;
    // Writes a file directly in the folder atomically: a temporary beside it (createTemporaryFor),
    // synced, renamed over the file, then the folder synced. Throws FileSystemError naming the
    // file's path: "write", "save" or "replace".
    void writeFileAtomically(const QString& name, const QByteArray& bytes, mode_t mode = 0600) const;
    // Removes the file of that name. Best effort.
    void removeEntry(const QString& name) const noexcept;
    // fsync of the folder, so that a name given in it survives a crash. Best effort.
    void sync() const noexcept;

private:
    HeldFolder(const QString& path, UniqueFd descriptor);

    // The folder of that name below this one, no link followed; the errno of a failure.
    static std::shared_ptr<const HeldFolder> openChild(const HeldFolder& parent, const QString& name,
                                                       int& error);
    QString pathOf(const QString& name) const;

    WatchedFolder watched_;
};

} // namespace kestrune::fs
