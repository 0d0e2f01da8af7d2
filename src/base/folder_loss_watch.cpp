#include "base/local_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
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
class FolderLossService {
public:
    using Clock = std::chrono::steady_clock;

    static FolderLossService& instance() {
        static FolderLossService* const service = new FolderLossService;
        return *service;
    }

    // The entry to remove later; 0 when the folder was gone already (told here) or nothing watches.
    quint64 add(const WatchedFolder& folder, std::function<void()> gone, FolderLossWatch::Options options) {
        const std::lock_guard lock(mutex_);
        Entry entry{&folder, std::move(gone), options.lookInterval, Clock::now() + options.lookInterval, {}};
        bool joined = false;
        if (start() && options.notifications)
            entry.chain = chainFor(folder, joined);
        // After the watches were set, so that nothing falls between the two. A chain taken over
        // watched this very folder since before the writer opened it: whatever happened to it since
        // is an event the thread has yet to take, or took and retired the chain for.
        if (!joined && folder.isGone()) {
            // Its path may name another folder by now, or none: the chain is no use to the next.
            if (entry.chain)
                retire(entry.chain);
            release(entry.chain);
            entry.gone();
            return 0;
        }
        if (!running_) {
            release(entry.chain);
            return 0;
        }
        const quint64 id = nextId_++;
        // The thread sets its next look anew, unless it wakes before this one is due anyway.
        if (entry.nextLook < plannedWake_) {
            plannedWake_ = entry.nextLook;
            const quint64 one = 1;
            [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
        }
        entries_.emplace(id, std::move(entry));
        return id;
    }

    // Waits for a call of `gone` under way.
    void remove(quint64 id) {
        const std::lock_guard lock(mutex_);
        const auto found = entries_.find(id);
        if (found == entries_.end())
            return;
        release(found->second.chain);
        entries_.erase(found);
    }

    quint64 watchesAdded() {
        const std::lock_guard lock(mutex_);
        return watchesAdded_;
    }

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
        const WatchedFolder* folder;
        std::function<void()> gone;
        std::chrono::milliseconds interval;
        Clock::time_point nextLook;
        // None: the looks alone.
        std::shared_ptr<Chain> chain;
    };
    struct Event {
        int watch;
        QByteArray name;
    };

    // Chains kept after their last watch ended, the oldest dropped first.
    static constexpr std::size_t keptIdleChains = 16;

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

    // The current chain of the folder, taken over (joined), or a new one; none without inotify.
    std::shared_ptr<Chain> chainFor(const WatchedFolder& folder, bool& joined) {
        if (!notifier_.isOpen())
            return nullptr;
        const auto found = chains_.find(folder.folder());
        if (found != chains_.end()) {
            const std::shared_ptr<Chain> chain = found->second;
            if (chain->device == folder.device() && chain->inode == folder.inode()) {
                if (chain->users++ == 0)
                    idle_.erase(std::find(idle_.begin(), idle_.end(), chain));
                joined = true;
                return chain;
            }
            // Another folder stands at the path now: what the chain watches says nothing of it.
            retire(chain);
        }
        auto chain = std::make_shared<Chain>();
        chain->path = folder.folder();
        chain->device = folder.device();
        chain->inode = folder.inode();
        chain->users = 1;
        // Only a chain that sees the folder removed or moved is taken over: one short of a watch
        // (the kernel's limit reached, a parent that may not be read) serves this watch alone.
        if (watch(*chain))
            chains_.emplace(chain->path, chain);
        else
            chain->current = false;
        return chain;
    }

    // A watch of the chain ended: kept idle while it is current, else its inotify watches go.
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

    // No later watch takes the chain over; an idle one goes at once, one in use with its last watch.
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

    // Masks add up where two paths name one folder (a link above) instead of the last replacing
    // the first. The folder's own removal shows only once nothing holds it open, and the writer
    // does: its parent tells at once. Whether the folder and its parent are both watched.
    bool watch(Chain& chain) {
        constexpr quint32 selfMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR | IN_MASK_ADD;
        const auto add = [&](const QString& path, quint32 mask) {
            const int watch = ::inotify_add_watch(notifier_.get(), encodedPath(path).constData(), mask);
            if (watch >= 0) {
                ++watchesAdded_;
                chain.watches.push_back(watch);
                ++users_[watch];
            }
            return watch;
        };
        QString path = QDir::cleanPath(QFileInfo(chain.path).absoluteFilePath());
        const bool self = add(path, selfMask) >= 0;
        if (path == QStringLiteral("/"))
            return self;
        chain.name = QFile::encodeName(QFileInfo(path).fileName());
        path = QFileInfo(path).path();
        chain.parentWatch = add(path, selfMask | IN_DELETE | IN_MOVED_FROM);
        for (int level = 0; level < FolderLossWatch::watchedAncestors && path != QStringLiteral("/");
             ++level) {
            path = QFileInfo(path).path();
            add(path, selfMask);
        }
        return self && chain.parentWatch >= 0;
    }

    void unwatch(Chain& chain) {
        for (const int watch : chain.watches) {
            const auto found = users_.find(watch);
            if (found == users_.end() || --found->second > 0)
                continue;
            users_.erase(found);
            ::inotify_rm_watch(notifier_.get(), watch);
        }
        chain.watches.clear();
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

    void run() {
        struct pollfd waits[2] = {{wake_.get(), POLLIN, 0},
                                  {notifier_.isOpen() ? notifier_.get() : -1, POLLIN, 0}};
        for (;;) {
            int timeout = -1;
            {
                const std::lock_guard lock(mutex_);
                const Clock::time_point now = Clock::now();
                plannedWake_ = Clock::time_point::max();
                for (const auto& [id, entry] : entries_) {
                    plannedWake_ = std::min(plannedWake_, entry.nextLook);
                    const auto left =
                        std::chrono::ceil<std::chrono::milliseconds>(entry.nextLook - now).count();
                    const int wait = int(std::clamp<qint64>(left, 0, INT_MAX));
                    timeout = timeout < 0 ? wait : std::min(timeout, wait);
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
            const std::lock_guard lock(mutex_);
            const auto touched = [&events](const std::shared_ptr<Chain>& chain) {
                return chain && std::any_of(events.cbegin(), events.cend(),
                                            [&chain](const Event& event) { return concerns(*chain, event); });
            };
            const Clock::time_point now = Clock::now();
            for (auto it = entries_.begin(); it != entries_.end();) {
                Entry& entry = it->second;
                const bool due = entry.nextLook <= now;
                const bool told = touched(entry.chain);
                if (due)
                    entry.nextLook = now + entry.interval;
                if ((due || told) && entry.folder->isGone()) {
                    entry.gone();
                    if (entry.chain)
                        retire(entry.chain);
                    release(entry.chain);
                    it = entries_.erase(it);
                    continue;
                }
                ++it;
            }
            if (!events.empty()) {
                std::vector<std::shared_ptr<Chain>> stale;
                for (const auto& [path, chain] : chains_)
                    if (touched(chain))
                        stale.push_back(chain);
                for (const std::shared_ptr<Chain>& chain : stale)
                    retire(chain);
            }
        }
    }

    std::mutex mutex_;
    std::map<quint64, Entry> entries_;
    // The current chain of each folder path, in use or idle.
    std::unordered_map<QString, std::shared_ptr<Chain>> chains_;
    // Current chains no watch uses, the oldest first.
    std::deque<std::shared_ptr<Chain>> idle_;
    // How many chains hold each inotify watch: the kernel keeps one per folder and instance.
    std::unordered_map<int, int> users_;
    quint64 watchesAdded_ = 0;
    quint64 nextId_ = 1;
    // When the thread wakes next by itself; max: only when woken.
    Clock::time_point plannedWake_ = Clock::time_point::max();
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

} // namespace kestrune::fs
