#pragma once

#include "mtp/simulator/simulator_file_system.h"

#include <QByteArray>
#include <QCollator>
#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrune::simfs {

// The simulator's folders as it lists them: for each folder asked about, its folders and regular
// files in listing order, with their identities and sort keys, so that a listing costs neither a
// walk with a status per entry nor a sort.
//
// Each folder listed is watched (inotify) for names made, removed or moved in it, whoever changes
// it: the simulator itself or anyone working on the volume directly. The watch reports a change
// before the call that made it returns, so a listing is brought up to date by looking again at
// the names reported only. Where no watch can be had, a listing is trusted while its folder keeps
// its identity and modification time; a change in the same clock tick as the last check leaves
// the time unchanged, so a listing checked that recently is compared with the folder name by name
// (with file number and type) before it is used again.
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

    // Without watches every folder goes by its time, as where none can be had.
    explicit FolderIndex(const QCollator& collator, bool watchesFolders = true);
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
    struct Added {
        std::string name;
        quint64 inode = 0;
        unsigned char type = 0; // DT_*
    };
    std::shared_ptr<Listing> current(const QString& folder);
    // Reads the folder whole and takes in what differs.
    void refresh(Listing& listing, const QString& folder, const FileIdentity& identity);
    // Looks again at the names the folder's watch reported.
    void update(Listing& listing);
    void removeEntries(Listing& listing, const QSet<QString>& names);
    void addNames(Listing& listing, const QString& folder, int folderFd, const std::vector<Added>& added);
    void watch(Listing& listing);
    void unwatch(Listing& listing);
    // Hands the reports of every watch to their listings.
    void drainEvents();
    void drop(const QString& folder);

    QCollator collator_;
    QHash<QString, std::shared_ptr<Listing>> listings_;
    quint64 uses_ = 0;
    // The inotify instance, made with the first watch; -2 when none could be made.
    int notifier_ = -1;
    QHash<int, QString> watched_;
};

} // namespace kestrune::simfs
