#include "mtp/simulator/simulator_folder_index.h"

#include <QDir>
#include <QFile>
#include <QMultiHash>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <numeric>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace kestrune::simfs {

namespace {

// Longer than any clock tick a file system stamps its times with: a folder whose time is older
// than this when checked gets a later time from any later change.
constexpr qint64 settledNanoseconds = 100'000'000;
// Above this many names reported by a folder's watch it is read whole instead.
constexpr size_t changedNamesHeld = 4096;
// Above this many new names the list is sorted whole instead of taking them one by one.
constexpr size_t insertedOneByOne = 16;

qint64 nanoseconds(const struct timespec& time) {
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

qint64 now() {
    struct timespec time {};
    ::clock_gettime(CLOCK_REALTIME, &time);
    return nanoseconds(time);
}

QString child(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

} // namespace

struct FolderIndex::Listing {
    struct Known {
        quint64 inode = 0;
        unsigned char type = DT_UNKNOWN; // as the folder tells it: a freed number is soon reused
        QString name;                    // empty when the name does not survive decoding
        quint64 seen = 0;
    };

    bool checked = false;
    QString folder;
    // Watched for names made, removed or moved; -1 when not (no watches left: the time decides).
    int watch = -1;
    // Names the watch reported since the listing was last brought up to date.
    std::vector<std::string> changedNames;
    // Something the watch could not name: the folder itself, or events lost.
    bool dirty = false;
    FileIdentity identity;
    qint64 modifiedAt = 0;
    // Checked within a clock tick of its last change: the time alone cannot tell a later change.
    bool racy = true;
    quint64 lastUse = 0;
    quint64 generation = 0;
    // Every name of the folder, listed or not, by its bytes.
    std::unordered_map<std::string, Known, NameHash, std::equal_to<>> known;
    // The decoded names of `known` by their case folding: a name check of an upload or a rename
    // looks up one name instead of comparing every name of a big folder.
    QMultiHash<QString, QString> folded;
    std::shared_ptr<std::vector<Entry>> entries = std::make_shared<std::vector<Entry>>();
    // The sort key of each entry, in the same order.
    std::vector<QCollatorSortKey> keys;

    void remember(const std::string& bytes, Known item) {
        const auto [at, made] = known.try_emplace(bytes);
        if (!made)
            forgetName(at->second.name);
        if (!item.name.isEmpty())
            folded.insert(item.name.toCaseFolded(), item.name);
        at->second = std::move(item);
    }
    void forgetName(const QString& name) {
        if (!name.isEmpty())
            folded.remove(name.toCaseFolded(), name);
    }

    void clear() {
        known.clear();
        folded.clear();
        entries = std::make_shared<std::vector<Entry>>();
        keys.clear();
    }
};

FolderIndex::FolderIndex(const QCollator& collator, bool watchesFolders)
    : collator_(collator)
    , notifier_(watchesFolders ? -1 : -2) {}

FolderIndex::~FolderIndex() {
    if (notifier_ >= 0)
        ::close(notifier_);
}

void FolderIndex::unwatch(Listing& listing) {
    if (listing.watch < 0)
        return;
    watched_.remove(listing.watch);
    ::inotify_rm_watch(notifier_, listing.watch);
    listing.watch = -1;
}

void FolderIndex::watch(Listing& listing) {
    if (notifier_ == -1) {
        notifier_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (notifier_ < 0)
            notifier_ = -2; // none to be had: every folder goes by its time
    }
    if (notifier_ < 0)
        return;
    const int watch = ::inotify_add_watch(notifier_, fs::encodedPath(listing.folder).constData(),
                                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                              IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    // The same folder under another path already has this watch: that listing keeps it.
    if (watch < 0 || watched_.contains(watch))
        return;
    listing.watch = watch;
    watched_.insert(watch, listing.folder);
}

void FolderIndex::drainEvents() {
    if (notifier_ < 0)
        return;
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(notifier_, buffer, sizeof buffer);
        if (count <= 0)
            return;
        for (ssize_t offset = 0; offset < count;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(struct inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                for (const std::shared_ptr<Listing>& each : std::as_const(listings_))
                    each->dirty = true;
                continue;
            }
            const QString folder = watched_.value(event->wd);
            const std::shared_ptr<Listing> listing = folder.isNull() ? nullptr : listings_.value(folder);
            if (!listing || listing->watch != event->wd)
                continue;
            if (event->mask & IN_IGNORED) {
                watched_.remove(listing->watch);
                listing->watch = -1;
                listing->dirty = true;
            } else if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) || event->len == 0 ||
                       listing->changedNames.size() >= changedNamesHeld) {
                listing->dirty = true;
            } else {
                listing->changedNames.emplace_back(event->name);
            }
        }
    }
}

std::shared_ptr<std::vector<FolderIndex::Entry>> FolderIndex::entries(const QString& folder) {
    return current(folder)->entries;
}

bool FolderIndex::hasNameIgnoringCase(const QString& folder, const QString& name, const QString& own) {
    const std::shared_ptr<Listing> listing = current(folder);
    // Folding code point by code point is what comparing ignoring case does.
    const QString key = name.toCaseFolded();
    for (auto named = listing->folded.constFind(key); named != listing->folded.cend() && named.key() == key;
         ++named) {
        if (!own.isEmpty() && QDir::cleanPath(child(folder, *named)) == own)
            continue;
        return true;
    }
    return false;
}

void FolderIndex::forget(const QString& folder) {
    const QString below = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    listings_.removeIf([&](const auto& each) {
        if (each.key() != folder && !each.key().startsWith(below))
            return false;
        unwatch(*each.value());
        return true;
    });
}

void FolderIndex::drop(const QString& folder) {
    if (const std::shared_ptr<Listing> listing = listings_.value(folder)) {
        unwatch(*listing);
        listings_.remove(folder);
    }
}

std::shared_ptr<FolderIndex::Listing> FolderIndex::current(const QString& folder) {
    // The time is taken before the folder is read: a change made while reading leaves a later one.
    const qint64 checkedAt = now();
    struct stat status {};
    if (::stat(fs::encodedPath(folder).constData(), &status) != 0) {
        const int code = errno;
        drop(folder);
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("read the folder")), folder, code);
    }
    if (!S_ISDIR(status.st_mode)) {
        drop(folder);
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("read the folder")), folder, ENOTDIR);
    }
    const FileIdentity identity{quint64(status.st_dev), quint64(status.st_ino)};
    const qint64 modifiedAt = nanoseconds(status.st_mtim);

    auto found = listings_.find(folder);
    if (found == listings_.end()) {
        if (listings_.size() >= heldFolders) {
            // The one used longest ago makes room.
            auto oldest = listings_.begin();
            for (auto it = listings_.begin(); it != listings_.end(); ++it)
                if (it.value()->lastUse < oldest.value()->lastUse)
                    oldest = it;
            unwatch(*oldest.value());
            listings_.erase(oldest);
        }
        found = listings_.insert(folder, std::make_shared<Listing>());
        found.value()->folder = folder;
    }
    const std::shared_ptr<Listing> listing = found.value();
    listing->lastUse = ++uses_;
    drainEvents();
    if (listing->checked && listing->identity == identity) {
        // Watched: exactly the names reported are looked at again.
        if (listing->watch >= 0 && !listing->dirty) {
            if (!listing->changedNames.empty()) {
                try {
                    update(*listing);
                } catch (...) {
                    drop(folder);
                    throw;
                }
            }
            return listing;
        }
        if (listing->watch < 0 && !listing->dirty && listing->modifiedAt == modifiedAt && !listing->racy)
            return listing;
    }
    try {
        // Watched before it is read, so no change after the reading goes unreported.
        if (listing->identity != identity)
            unwatch(*listing);
        if (listing->watch < 0)
            watch(*listing);
        listing->changedNames.clear();
        listing->dirty = false;
        refresh(*listing, folder, identity);
    } catch (...) {
        drop(folder);
        throw;
    }
    listing->checked = true;
    listing->modifiedAt = modifiedAt;
    listing->racy = modifiedAt > checkedAt - settledNanoseconds;
    return listing;
}

void FolderIndex::refresh(Listing& listing, const QString& folder, const FileIdentity& identity) {
    if (listing.identity != identity) {
        listing.clear();
        listing.identity = identity;
    }
    DIR* dir = ::opendir(fs::encodedPath(folder).constData());
    if (!dir)
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("read the folder")), folder, errno);
    struct Closer {
        DIR* dir;
        ~Closer() { ::closedir(dir); }
    } closer{dir};

    // The names the listing holds are marked; the others are new or took an earlier name's place.
    const quint64 generation = ++listing.generation;
    std::vector<Added> added;
    size_t matched = 0;
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0)
                throw FileSystemError(QStringLiteral(QT_TRID_NOOP("read the folder")), folder, errno);
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const auto found = listing.known.find(name);
        if (found != listing.known.end() && found->second.inode == quint64(entry->d_ino) &&
            found->second.type == entry->d_type) {
            found->second.seen = generation;
            ++matched;
        } else {
            added.push_back({std::string(name), quint64(entry->d_ino), entry->d_type});
        }
    }
    if (added.empty() && matched == listing.known.size())
        return;

    // Gone, or replaced by another item under the same name.
    QSet<QString> removed;
    for (auto it = listing.known.begin(); it != listing.known.end();) {
        if (it->second.seen == generation) {
            ++it;
            continue;
        }
        if (!it->second.name.isEmpty())
            removed.insert(it->second.name);
        listing.forgetName(it->second.name);
        it = listing.known.erase(it);
    }
    removeEntries(listing, removed);
    addNames(listing, folder, ::dirfd(dir), added);
}

void FolderIndex::update(Listing& listing) {
    std::vector<std::string> names = std::move(listing.changedNames);
    listing.changedNames.clear();
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    const fs::UniqueFd folder(
        ::open(fs::encodedPath(listing.folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen())
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("read the folder")), listing.folder, errno);

    // Each name as it stands now: gone, the item the listing holds, or another.
    QSet<QString> removed;
    std::vector<Added> added;
    for (const std::string& name : names) {
        struct statx info {};
        const bool present = ::statx(folder.get(), name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                                     STATX_TYPE | STATX_INO, &info) == 0;
        const auto found = listing.known.find(std::string_view(name));
        if (found != listing.known.end()) {
            if (present && found->second.inode == info.stx_ino && found->second.type == IFTODT(info.stx_mode))
                continue;
            if (!found->second.name.isEmpty())
                removed.insert(found->second.name);
            listing.forgetName(found->second.name);
            listing.known.erase(found);
        }
        if (present)
            added.push_back({name, quint64(info.stx_ino), static_cast<unsigned char>(IFTODT(info.stx_mode))});
    }
    removeEntries(listing, removed);
    addNames(listing, listing.folder, folder.get(), added);
}

void FolderIndex::removeEntries(Listing& listing, const QSet<QString>& removed) {
    if (removed.isEmpty())
        return;
    // Copied when someone still holds the list: what they hold stays as it was.
    if (listing.entries.use_count() > 1)
        listing.entries = std::make_shared<std::vector<Entry>>(*listing.entries);
    std::vector<Entry>& entries = *listing.entries;
    std::vector<QCollatorSortKey>& keys = listing.keys;
    // A change of a name or two is the common case: comparing with them rejects most names by their
    // length alone, where a set look-up would hash every name of the folder.
    const QStringList few = removed.size() <= 8 ? removed.values() : QStringList();
    const auto isRemoved = [&](const QString& name) {
        if (few.isEmpty())
            return removed.contains(name);
        return std::any_of(few.cbegin(), few.cend(),
                           [&](const QString& gone) { return gone.size() == name.size() && gone == name; });
    };
    size_t kept = 0;
    for (size_t index = 0; index < entries.size(); ++index) {
        if (isRemoved(entries[index].name))
            continue;
        if (kept != index) {
            entries[kept] = std::move(entries[index]);
            keys[kept] = std::move(keys[index]);
        }
        ++kept;
    }
    entries.erase(entries.begin() + qsizetype(kept), entries.end());
    keys.erase(keys.begin() + qsizetype(kept), keys.end());
}

void FolderIndex::addNames(Listing& listing, const QString& folder, int folderFd,
                           const std::vector<Added>& added) {
    if (added.empty())
        return;
    if (listing.entries.use_count() > 1)
        listing.entries = std::make_shared<std::vector<Entry>>(*listing.entries);
    std::vector<Entry>& entries = *listing.entries;
    std::vector<QCollatorSortKey>& keys = listing.keys;
    const auto before = [](const QCollatorSortKey& key, const QString& name, const QCollatorSortKey& otherKey,
                           const QString& otherName) {
        const int order = key.compare(otherKey);
        return order != 0 ? order < 0 : name < otherName;
    };
    const bool oneByOne = added.size() <= insertedOneByOne;
    for (const Added& each : added) {
        const QByteArray encoded(each.name.data(), qsizetype(each.name.size()));
        const QString decoded = QFile::decodeName(encoded);
        const bool decodable = QFile::encodeName(decoded) == encoded;
        listing.remember(each.name,
                         {each.inode, each.type, decodable ? decoded : QString(), listing.generation});
        if (!decodable)
            continue;
        struct statx info {};
        if (::statx(folderFd, each.name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                    STATX_BASIC_STATS, &info) != 0)
            continue; // gone meanwhile: reported again, or the folder's newer time brings the next check
        ItemType itemType = ItemType::other;
        if (S_ISDIR(info.stx_mode))
            itemType = ItemType::directory;
        else if (S_ISREG(info.stx_mode))
            itemType = ItemType::regularFile;
        else
            continue;
        Entry entry;
        entry.name = decoded;
        entry.path = child(folder, decoded);
        entry.type = itemType;
        entry.identity = {(quint64(info.stx_dev_major) << 32) | info.stx_dev_minor, info.stx_ino};
        QCollatorSortKey key = collator_.sortKey(decoded);
        if (oneByOne) {
            size_t low = 0;
            size_t high = entries.size();
            while (low < high) {
                const size_t middle = (low + high) / 2;
                if (before(key, decoded, keys[middle], entries[middle].name))
                    high = middle;
                else
                    low = middle + 1;
            }
            entries.insert(entries.begin() + qsizetype(low), std::move(entry));
            keys.insert(keys.begin() + qsizetype(low), std::move(key));
        } else {
            entries.push_back(std::move(entry));
            keys.push_back(std::move(key));
        }
    }
    if (!oneByOne) {
        std::vector<size_t> order(entries.size());
        std::iota(order.begin(), order.end(), size_t(0));
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return before(keys[a], entries[a].name, keys[b], entries[b].name);
        });
        std::vector<Entry> sortedEntries;
        std::vector<QCollatorSortKey> sortedKeys;
        sortedEntries.reserve(entries.size());
        sortedKeys.reserve(keys.size());
        for (const size_t index : order) {
            sortedEntries.push_back(std::move(entries[index]));
            sortedKeys.push_back(std::move(keys[index]));
        }
        entries = std::move(sortedEntries);
        keys = std::move(sortedKeys);
    }
}

} // namespace kestrune::simfs
