#pragma once

#include "mtp/simulator/simulator_file_system.h"

#include <QByteArray>
#include <QCollator>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrune::simfs {

// The simulator's folders as it lists them: for each folder asked about, its folders and regular
// files in listing order, with their identities and sort keys, so that a listing costs neither a
// walk with a status per entry nor a sort.
//
// A listing is trusted while its folder keeps its identity and modification time. A change in the
// same clock tick as the last check leaves the time unchanged, so a listing checked that recently
// is compared name by name (and by inode) with the folder before it is used again. Whatever
// changes the folder, the simulator itself or anyone working on the volume directly, is seen.
class FolderIndex {
public:
    struct Entry {
        QString name;
        QString path;
        ItemType type = ItemType::other; // directory or regularFile
        FileIdentity identity;
        // The handle last given for this entry, and the storage it was given in: a folder shared by
        // two storages has a handle in each.
        quint32 handle = 0;
        quint32 handleStorage = 0;

        bool isFolder() const { return type == ItemType::directory; }
    };

    explicit FolderIndex(const QCollator& collator);
    ~FolderIndex();
    FolderIndex(const FolderIndex&) = delete;
    FolderIndex& operator=(const FolderIndex&) = delete;

    // The folders and regular files of the folder in listing order (collation, then code units),
    // current with the folder. Entries may be changed (their handles), not added or removed; the
    // list stays valid while held, also when later calls drop the folder from the index. Throws
    // FileSystemError when the folder cannot be read.
    std::shared_ptr<std::vector<Entry>> entries(const QString& folder);
    // Whether any item of the folder, listed or not (links and other special files count), has
    // the name up to letter case, other than the item at `own`. Throws FileSystemError.
    bool hasNameIgnoringCase(const QString& folder, const QString& name, const QString& own = {});
    // Drops the listings of the folder and of every folder below it: it was removed or moved.
    void forget(const QString& folder);

    // How many folders are held; the oldest are dropped above this.
    static constexpr int heldFolders = 1024;

private:
    struct Listing;
    std::shared_ptr<Listing> current(const QString& folder);
    void refresh(Listing& listing, const QString& folder, const FileIdentity& identity);

    QCollator collator_;
    QHash<QString, std::shared_ptr<Listing>> listings_;
    quint64 uses_ = 0;
};

} // namespace kestrune::simfs
