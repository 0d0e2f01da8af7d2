#pragma once

#include "base/local_file.h"

#include <QFile>
#include <QString>
#include <cerrno>
#include <cstdint>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace kestrune::testing {

// Another program's thread, told by inotify (not by the app) the moment a name appears in a watched
// folder. A subclass says what it does then in appeared(), which runs on that thread; it calls
// start() once it is built and stop() before it goes, so that the thread never runs on a half-made
// or half-gone object.
class FolderWatchThread {
public:
    FolderWatchThread(const FolderWatchThread&) = delete;
    FolderWatchThread& operator=(const FolderWatchThread&) = delete;

    bool isWatching() const { return watching_; }

protected:
    explicit FolderWatchThread(std::uint32_t events)
        : events_(events)
        , notifier_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
        , wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    virtual ~FolderWatchThread() { stop(); }

    // A name that appeared in `parent`; a folder is watched only once the subclass asks.
    virtual void appeared(const QString& parent, const QString& name, bool isFolder) = 0;

    // Before start() on the test's thread, after it only on the watching thread.
    void watch(const QString& path) {
        const int watch =
            ::inotify_add_watch(notifier_.get(), QFile::encodeName(path).constData(), events_ | IN_ONLYDIR);
        if (watch >= 0)
            watches_[watch] = path;
    }

    void start() {
        watching_ = wake_.isOpen() && !watches_.empty();
        thread_ = std::thread([this] { run(); });
    }

    void stop() {
        if (!thread_.joinable())
            return;
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
        thread_.join();
    }

private:
    void run() {
        struct pollfd waits[2] = {{wake_.get(), POLLIN, 0}, {notifier_.get(), POLLIN, 0}};
        alignas(struct inotify_event) char buffer[4096];
        for (;;) {
            if (::poll(waits, 2, -1) < 0 && errno != EINTR)
                return;
            if (waits[0].revents != 0)
                return;
            for (;;) {
                const ssize_t count = ::read(notifier_.get(), buffer, sizeof buffer);
                if (count <= 0)
                    break;
                for (ssize_t offset = 0; offset < count;) {
                    const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
                    offset += ssize_t(sizeof(struct inotify_event) + event->len);
                    const auto parent = watches_.find(event->wd);
                    if (event->len == 0 || parent == watches_.end())
                        continue;
                    appeared(parent->second, QFile::decodeName(event->name), (event->mask & IN_ISDIR) != 0);
                }
            }
        }
    }

    const std::uint32_t events_;
    fs::UniqueFd notifier_;
    fs::UniqueFd wake_;
    // Only the watching thread adds to it once it runs.
    std::map<int, QString> watches_;
    bool watching_ = false;
    std::thread thread_;
};

} // namespace kestrune::testing
