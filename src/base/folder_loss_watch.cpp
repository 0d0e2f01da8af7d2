#include "base/local_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

// The watch that tells a download its folder went: one thread and one inotify instance for the
// whole process.
namespace kestrune::fs {

namespace {

// The one thread and the one inotify instance behind every FolderLossWatch. Closing an inotify
// instance that had watches waits for the kernel's grace period (milliseconds, once per file of a
// tree), while a watch added to and removed from a lasting one costs microseconds. Made at the
// first watch and kept for the life of the process.
//
// The inotify watches of a folder and the folders above it (a chain) are shared by every watch of
// that folder, and kept for the next one a while after the last ended: a batch of small downloads
// into one folder sets them up once, not twice a file. A chain kept idle holds no descriptor (a
// mount stays free to unmount); the first event that concerns it, or a folder of another identity
// at its path, retires it, and the next watch of that path sets up its own.
//
// No file-system call is made under the lock that starting and ending a watch take: on FUSE or a
// network share each is a round trip to another process, and a look at thousands of folders would
// hold every writer up. The looks take turns in rounds, at most FolderLossWatch::looksPerSecond in
// all: a backup that watches thousands of folders costs its disk what one watching a hundred does.
class FolderLossService {
public:
    using Clock = std::chrono::steady_clock;

    static FolderLossService& instance() {
        static FolderLossService* const service = new FolderLossService;
        return *service;
    }

    // The entry to remove later; 0 when the folder was gone already (told here) or nothing watches.
    quint64 add(const WatchedFolder& folder, std::function<void()> gone, FolderLossWatch::Options options) {
        std::shared_ptr<Chain> chain;
        bool joined = false;
        bool settingUp = false;
        {
            const std::lock_guard lock(mutex_);
            if (start() && options.notifications && notifier_.isOpen()) {
                chain = joinChain(folder);
                joined = chain != nullptr;
                settingUp = !joined;
                if (settingUp)
                    ++settingUp_;
            }
        }
        // The kernel resolves each path of the chain: out of the lock.
        const Watches watches = settingUp ? addWatches(folder.folder()) : Watches{};
        quint64 id = 0;
        {
            const std::lock_guard lock(mutex_);
            if (settingUp) {
                chain = registerChain(folder, watches);
                if (--settingUp_ == 0)
                    removeUnusedWatches();
            }
            if (running_) {
                id = nextId_++;
                const Clock::time_point nextLook = Clock::now() + options.lookInterval;
                QString group = QFileInfo(folder.folder()).path();
                groups_[group].emplace(nextLook, id);
                entries_.emplace(id, Entry{folder.held(), std::move(group), std::move(gone),
                                           options.lookInterval, nextLook, chain, false, false});
                schedule_.emplace(nextLook, id);
                // The thread sets its next look anew, unless it wakes before this one is due anyway.
                if (nextLook < plannedWake_) {
                    plannedWake_ = nextLook;
                    const quint64 one = 1;
                    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
                }
            } else {
                release(chain);
            }
        }
        // A chain taken over watched this very folder since before the writer opened it: whatever
        // happened to it since is an event the thread has yet to take, or took and retired the
        // chain for. Otherwise one look after the watches were set, so that nothing falls between.
        if (joined || !folder.isGone())
            return id;
        std::function<void()> call;
        {
            const std::lock_guard lock(mutex_);
            if (id == 0) {
                call = std::move(gone);
                // Its path may name another folder by now, or none: the chain is no use to the next.
                if (chain)
                    retire(chain);
                release(chain);
            } else {
                const auto found = entries_.find(id);
                // The thread told it first: ending the watch waits for that call.
                if (found == entries_.end() || found->second.told)
                    return id;
                call = std::move(found->second.gone);
                if (found->second.chain)
                    retire(found->second.chain);
                end(found);
                entries_.erase(found);
            }
        }
        call();
        return 0;
    }

    // Waits for a call of `gone` under way.
    void remove(quint64 id) {
        std::unique_lock lock(mutex_);
        auto found = entries_.find(id);
        while (found != entries_.end() && found->second.calling) {
            told_.wait(lock);
            found = entries_.find(id);
        }
        if (found == entries_.end())
            return;
        if (!found->second.told)
            end(found);
        entries_.erase(found);
    }

    quint64 watchesAdded() {
        const std::lock_guard lock(mutex_);
        return watchesAdded_;
    }

    quint64 looksMade() const { return looksMade_.load(); }

private:
    struct Chain {
        QString path;
        dev_t device = 0;
        ino_t inode = 0;
        std::vector<int> watches = {};
        int parentWatch = -1;
        QByteArray name = {};
        int users = 0;
        // Found at `path` by the next watch of it; false once an event may have changed what the
        // path names.
        bool current = true;
    };
    struct Entry {
        std::shared_ptr<const WatchedFolder::Held> folder;
        // The folder it lies in: looks take turns between such folders first.
        QString group;
        std::function<void()> gone;
        std::chrono::milliseconds interval;
        Clock::time_point nextLook;
        // None: the looks alone.
        std::shared_ptr<Chain> chain;
        // A look found it gone: told (once), and no longer looked at.
        bool told;
        // Its `gone` runs now, out of the lock.
        bool calling;
    };
    using Entries = std::unordered_map<quint64, Entry>;
    // What the kernel gave for a chain's paths, before it is registered.
    struct Watches {
        std::vector<int> watches;
        int parentWatch = -1;
        QByteArray name;
        bool complete = false;
    };
    struct Event {
        int watch;
        QByteArray name;
    };
    struct Look {
        quint64 id;
        std::shared_ptr<const WatchedFolder::Held> folder;
    };

    // Chains kept after their last watch ended, the oldest dropped first.
    static constexpr std::size_t keptIdleChains = 16;
    // Rounds of looks at most this far apart in time, so that a thousand watches started one after
    // another wake the thread a few dozen times a second, not a thousand.
    static constexpr std::chrono::milliseconds roundGap{20};
    static constexpr int looksPerRound = int(FolderLossWatch::looksPerSecond * roundGap.count() / 1000);

    // Under the lock: the thread, and inotify when it can be had; whether the thread runs.
    bool start() {
        if (started_)
            return running_;
        started_ = true;
        notifier_.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wake_.isOpen())
            return false;
        try {
            std::thread([this] { run(); }).detach();
            running_ = true;
        } catch (const std::system_error&) {
            // No thread to spare: writers look between their own steps, as they always do.
        }
        return running_;
    }

    // Under the lock: the current chain of the folder, taken over; none when a new one is needed.
    std::shared_ptr<Chain> joinChain(const WatchedFolder& folder) {
        const auto found = chains_.find(folder.folder());
        if (found == chains_.end())
            return nullptr;
        const std::shared_ptr<Chain> chain = found->second;
        if (chain->device == folder.device() && chain->inode == folder.inode()) {
            if (chain->users++ == 0)
                idle_.erase(std::find(idle_.begin(), idle_.end(), chain));
            return chain;
        }
        // Another folder stands at the path now: what the chain watches says nothing of it.
        retire(chain);
        return nullptr;
    }

    // Out of the lock. Masks add up where two paths name one folder (a link above) instead of the
    // last replacing the first. The folder's own removal shows only once nothing holds it open, and
    // the writer does: its parent tells at once.
    Watches addWatches(const QString& folder) const {
        constexpr quint32 selfMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR | IN_MASK_ADD;
        Watches added;
        const auto add = [&](const QString& path, quint32 mask) {
            const int watch = ::inotify_add_watch(notifier_.get(), encodedPath(path).constData(), mask);
            if (watch >= 0)
                added.watches.push_back(watch);
            return watch;
        };
        QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
        const bool self = add(path, selfMask) >= 0;
        if (path == QStringLiteral("/")) {
            added.complete = self;
            return added;
        }
        added.name = QFile::encodeName(QFileInfo(path).fileName());
        path = QFileInfo(path).path();
        added.parentWatch = add(path, selfMask | IN_DELETE | IN_MOVED_FROM);
        for (int level = 0; level < FolderLossWatch::watchedAncestors && path != QStringLiteral("/");
             ++level) {
            path = QFileInfo(path).path();
            add(path, selfMask);
        }
        added.complete = self && added.parentWatch >= 0;
        return added;
    }

    // Under the lock: a chain of the watches the kernel gave. Only one that sees the folder removed
    // or moved is taken over: one short of a watch (the kernel's limit reached, a parent that may
    // not be read) serves this watch alone, and so does one set up beside another of the same path.
    std::shared_ptr<Chain> registerChain(const WatchedFolder& folder, const Watches& watches) {
        auto chain = std::make_shared<Chain>();
        chain->path = folder.folder();
        chain->device = folder.device();
        chain->inode = folder.inode();
        chain->users = 1;
        chain->watches = watches.watches;
        chain->parentWatch = watches.parentWatch;
        chain->name = watches.name;
        for (const int watch : chain->watches) {
            ++watchesAdded_;
            ++users_[watch];
        }
        if (watches.complete && chains_.find(chain->path) == chains_.end())
            chains_.emplace(chain->path, chain);
        else
            chain->current = false;
        return chain;
    }

    // Under the lock: a watch of the chain ended: kept idle while it is current, else its inotify
    // watches go.
    void release(const std::shared_ptr<Chain>& chain) {
        if (!chain || --chain->users > 0)
            return;
        if (!chain->current) {
            unwatch(*chain);
            return;
        }
        idle_.push_back(chain);
        if (idle_.size() > keptIdleChains) {
            const std::shared_ptr<Chain> oldest = idle_.front();
            retire(oldest);
        }
    }

    // Under the lock: no later watch takes the chain over; an idle one goes at once, one in use with
    // its last watch.
    void retire(const std::shared_ptr<Chain>& chain) {
        if (!chain->current)
            return;
        chain->current = false;
        const auto found = chains_.find(chain->path);
        if (found != chains_.end() && found->second == chain)
            chains_.erase(found);
        if (chain->users > 0)
            return;
        idle_.erase(std::find(idle_.begin(), idle_.end(), chain));
        unwatch(*chain);
    }

    // Under the lock. The kernel gives every chain of one folder the same inotify watch: one that a
    // watch starting now was given, before it could count itself, stays until that watch did.
    void unwatch(Chain& chain) {
        for (const int watch : chain.watches) {
            const auto found = users_.find(watch);
            if (found == users_.end() || --found->second > 0)
                continue;
            users_.erase(found);
            if (settingUp_ > 0)
                unused_.push_back(watch);
            else
                ::inotify_rm_watch(notifier_.get(), watch);
        }
        chain.watches.clear();
    }

    // Under the lock, once no watch is being set up.
    void removeUnusedWatches() {
        for (const int watch : unused_)
            if (users_.find(watch) == users_.end())
                ::inotify_rm_watch(notifier_.get(), watch);
        unused_.clear();
    }

    // Under the lock: the entry is no longer looked at, and its chain is given back.
    void end(Entries::iterator entry) {
        schedule_.erase({entry->second.nextLook, entry->first});
        const auto group = groups_.find(entry->second.group);
        group->second.erase({entry->second.nextLook, entry->first});
        if (group->second.empty())
            groups_.erase(group);
        release(entry->second.chain);
        entry->second.chain.reset();
    }

    // Another entry of a parent changing says nothing about a folder; everything else (the folder
    // or one above moved, removed or unmounted, a watch dropped, events lost) may.
    static bool concerns(const Chain& chain, const Event& event) {
        if (event.watch < 0)
            return true;
        if (!event.name.isEmpty())
            return event.watch == chain.parentWatch && event.name == chain.name;
        return std::find(chain.watches.cbegin(), chain.watches.cend(), event.watch) != chain.watches.cend();
    }

    std::vector<Event> takeEvents() {
        std::vector<Event> events;
        alignas(struct inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t count = ::read(notifier_.get(), buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return events;
            for (ssize_t offset = 0; offset < count;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
                offset += ssize_t(sizeof(struct inotify_event) + event->len);
                events.push_back({event->wd, event->len > 0 ? QByteArray(event->name) : QByteArray()});
            }
        }
    }

    // Under the lock: the folders to look at now. Those an event concerns at once; of those due, the
    // longest due first, as many as a round allows, each due again an interval after this look.
    std::vector<Look> takeLooks(const std::vector<Event>& events, Clock::time_point now) {
        std::vector<Look> looks;
        if (!events.empty()) {
            const auto touched = [&events](const std::shared_ptr<Chain>& chain) {
                return chain && std::any_of(events.cbegin(), events.cend(),
                                            [&chain](const Event& event) { return concerns(*chain, event); });
            };
            for (const auto& [id, entry] : entries_)
                if (!entry.told && touched(entry.chain))
                    looks.push_back({id, entry.folder});
            std::vector<std::shared_ptr<Chain>> stale;
            for (const auto& [path, chain] : chains_)
                if (touched(chain))
                    stale.push_back(chain);
            for (const std::shared_ptr<Chain>& chain : stale)
                retire(chain);
        }
        if (now < lastRound_ + roundGap)
            return looks;
        // The folders due take turns by the folder they lie in: a backup's thousand folders share
        // their turns, and the backup's own folder, alone in the one the user chose, is looked at as
        // often as if it were watched alone. Each pass takes one from every folder that has one
        // due, the longest due first, until the round is full.
        int taken = 0;
        for (bool progressed = true; progressed && taken < looksPerRound;) {
            progressed = false;
            auto group = groups_.upper_bound(lastGroup_);
            for (std::size_t visited = 0; visited < groups_.size() && taken < looksPerRound;
                 ++visited, ++group) {
                if (group == groups_.end())
                    group = groups_.begin();
                if (group->second.begin()->first > now)
                    continue;
                const quint64 id = group->second.begin()->second;
                Entry& entry = entries_.at(id);
                group->second.erase(group->second.begin());
                schedule_.erase({entry.nextLook, id});
                entry.nextLook = now + entry.interval;
                group->second.emplace(entry.nextLook, id);
                schedule_.emplace(entry.nextLook, id);
                looks.push_back({id, entry.folder});
                lastGroup_ = group->first;
                progressed = true;
                ++taken;
            }
        }
        if (taken > 0)
            lastRound_ = now;
        return looks;
    }

    // Tells the watches of the folders found gone, each once, out of the lock.
    void tell(const std::vector<quint64>& gone) {
        std::vector<std::pair<quint64, std::function<void()>>> calls;
        {
            const std::lock_guard lock(mutex_);
            for (const quint64 id : gone) {
                const auto found = entries_.find(id);
                if (found == entries_.end() || found->second.told)
                    continue;
                Entry& entry = found->second;
                entry.told = true;
                entry.calling = true;
                if (entry.chain)
                    retire(entry.chain);
                end(found);
                calls.emplace_back(id, std::move(entry.gone));
            }
        }
        for (auto& [id, call] : calls)
            call();
        {
            const std::lock_guard lock(mutex_);
            for (const auto& [id, call] : calls)
                entries_.erase(id);
        }
        told_.notify_all();
    }

    void run() {
        struct pollfd waits[2] = {{wake_.get(), POLLIN, 0},
                                  {notifier_.isOpen() ? notifier_.get() : -1, POLLIN, 0}};
        for (;;) {
            int timeout = -1;
            {
                const std::lock_guard lock(mutex_);
                if (!schedule_.empty()) {
                    plannedWake_ = std::max(schedule_.begin()->first, lastRound_ + roundGap);
                    const auto left =
                        std::chrono::ceil<std::chrono::milliseconds>(plannedWake_ - Clock::now()).count();
                    timeout = int(std::clamp<qint64>(left, 0, INT_MAX));
                } else {
                    plannedWake_ = Clock::time_point::max();
                }
            }
            if (::poll(waits, 2, timeout) < 0 && errno != EINTR) {
                const std::lock_guard lock(mutex_);
                running_ = false;
                return;
            }
            if (waits[0].revents != 0) {
                quint64 count = 0;
                [[maybe_unused]] const ssize_t read = ::read(wake_.get(), &count, sizeof count);
            }
            const std::vector<Event> events = waits[1].revents != 0 ? takeEvents() : std::vector<Event>();
            std::vector<Look> looks;
            {
                const std::lock_guard lock(mutex_);
                looks = takeLooks(events, Clock::now());
            }
            std::vector<quint64> gone;
            for (const Look& look : looks)
                if (look.folder->isGone())
                    gone.push_back(look.id);
            looksMade_ += looks.size();
            if (!gone.empty())
                tell(gone);
        }
    }

    std::mutex mutex_;
    // Signalled when calls of `gone` ended.
    std::condition_variable told_;
    Entries entries_;
    // When each entry is due for a look, the soonest first; and the same by the folder each lies in.
    using Schedule = std::set<std::pair<Clock::time_point, quint64>>;
    Schedule schedule_;
    std::map<QString, Schedule> groups_;
    // The folder whose entry a round took last: the next round begins after it.
    QString lastGroup_;
    // The current chain of each folder path, in use or idle.
    std::unordered_map<QString, std::shared_ptr<Chain>> chains_;
    // Current chains no watch uses, the oldest first.
    std::deque<std::shared_ptr<Chain>> idle_;
    // How many chains hold each inotify watch: the kernel keeps one per folder and instance.
    std::unordered_map<int, int> users_;
    // Watches being set up out of the lock; while any is, watches no chain holds any more wait in
    // unused_ instead of being removed, as the kernel may have just given one of them to it.
    int settingUp_ = 0;
    std::vector<int> unused_;
    quint64 watchesAdded_ = 0;
    std::atomic<quint64> looksMade_ = 0;
    quint64 nextId_ = 1;
    // When the thread wakes next by itself; max: only when woken.
    Clock::time_point plannedWake_ = Clock::time_point::max();
    Clock::time_point lastRound_ = {};
    bool started_ = false;
    bool running_ = false;
    UniqueFd notifier_;
    UniqueFd wake_;
};

} // namespace

FolderLossWatch::FolderLossWatch(const WatchedFolder& folder, std::function<void()> gone, Options options) {
    if (folder.isHeld())
        id_ = FolderLossService::instance().add(folder, std::move(gone), options);
}

FolderLossWatch::~FolderLossWatch() {
    if (id_ != 0)
        FolderLossService::instance().remove(id_);
}

quint64 FolderLossWatch::watchesAdded() {
    return FolderLossService::instance().watchesAdded();
}

quint64 FolderLossWatch::looksMade() {
    return FolderLossService::instance().looksMade();
}

} // namespace kestrune::fs
