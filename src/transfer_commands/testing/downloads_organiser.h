#pragma once

#include "base/local_file.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace kestrune::testing {

// Another program on the user's machine that takes a new download the moment it appears, as a
// downloads organiser or a sync tool does: a thread told by inotify, not by the app, when a visible
// name appears in the watched folder. It moves the item into `elsewhere`, removes it, or puts a
// file of its own in its place. A folder that appears is watched too, and is moved away whole once
// a file appears in it. Hidden names (the app's temporaries) are left alone.
class DownloadsOrganiser {
public:
    enum class Action { moveAway, remove, replace, moveFolderAway };

    DownloadsOrganiser(QString folder, QString elsewhere, Action action)
        : folder_(std::move(folder))
        , elsewhere_(std::move(elsewhere))
        , action_(action)
        , notifier_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
        , wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        QDir().mkpath(elsewhere_);
        watch(folder_);
        watching_ = wake_.isOpen() && !watches_.empty();
        thread_ = std::thread([this] { run(); });
    }
    ~DownloadsOrganiser() {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
        thread_.join();
    }
    DownloadsOrganiser(const DownloadsOrganiser&) = delete;
    DownloadsOrganiser& operator=(const DownloadsOrganiser&) = delete;

    // How many items the organiser took.
    int taken() const { return taken_.load(); }
    bool isWatching() const { return watching_; }

    // What the organiser puts in the place of a file it replaces.
    static QByteArray ownBytes() { return QByteArrayLiteral("the organiser's own file"); }

private:
    void watch(const QString& path) {
        const int watch = ::inotify_add_watch(notifier_.get(), QFile::encodeName(path).constData(),
                                              IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
        if (watch >= 0)
            watches_[watch] = path;
    }

    void take(const QString& parent, const QString& name, bool isFolder) {
        const QString path = parent + QLatin1Char('/') + name;
        // Once per name: what it put in a place itself is its own.
        if (!seen_.insert(path).second)
            return;
        const QByteArray encoded = QFile::encodeName(path);
        if (isFolder) {
            if (action_ != Action::moveFolderAway)
                return;
            watch(path);
            // What arrived before the watch did is taken as it is found.
            for (const QString& entry : QDir(path).entryList(QDir::Files))
                take(path, entry, false);
            return;
        }
        bool done = false;
        switch (action_) {
        case Action::moveAway:
            done = std::rename(encoded.constData(),
                               QFile::encodeName(elsewhere_ + QLatin1Char('/') + name).constData()) == 0;
            break;
        case Action::remove:
            done = ::unlink(encoded.constData()) == 0;
            break;
        case Action::replace: {
            const QString own = parent + QStringLiteral("/.organiser-") + name;
            QFile file(own);
            done = file.open(QIODevice::WriteOnly) && file.write(ownBytes()) == ownBytes().size();
            file.close();
            done = done && std::rename(QFile::encodeName(own).constData(), encoded.constData()) == 0;
            break;
        }
        case Action::moveFolderAway:
            // A file in a folder that appeared: the folder goes whole.
            if (parent != folder_)
                done = std::rename(QFile::encodeName(parent).constData(),
                                   QFile::encodeName(elsewhere_ + QLatin1Char('/') + QDir(parent).dirName())
                                       .constData()) == 0;
            break;
        }
        if (done)
            ++taken_;
    }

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
                    if (event->len == 0 || parent == watches_.end() || event->name[0] == '.')
                        continue;
                    take(parent->second, QFile::decodeName(event->name), (event->mask & IN_ISDIR) != 0);
                }
            }
        }
    }

    const QString folder_;
    const QString elsewhere_;
    const Action action_;
    fs::UniqueFd notifier_;
    fs::UniqueFd wake_;
    // Only the organiser's thread adds to it once it runs.
    std::map<int, QString> watches_;
    std::set<QString> seen_;
    bool watching_ = false;
    std::atomic<int> taken_ = 0;
    std::thread thread_;
};

} // namespace kestrune::testing
