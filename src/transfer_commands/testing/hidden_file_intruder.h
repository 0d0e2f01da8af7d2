#pragma once

#include "base/local_file.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kestrune::testing {

// Another program on the user's machine that acts the moment one of the app's hidden temporaries
// (".kestrune-…") appears in the watched folder or in a folder made in it: a thread told by inotify,
// not by the app. It writes bytes of its own into the hidden file, past where any download of the
// tests ends (a tool that opened the new file and wrote into it), or it swaps the file's folder:
// moves it into `elsewhere` and makes a new, empty folder under its name.
class HiddenFileIntruder {
public:
    enum class Action { writeInto, swapFolder };

    HiddenFileIntruder(QString folder, Action action, QString elsewhere = {})
        : elsewhere_(std::move(elsewhere))
        , action_(action)
        , notifier_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
        , wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (!elsewhere_.isEmpty())
            QDir().mkpath(elsewhere_);
        watch(folder);
        watching_ = wake_.isOpen() && !watches_.empty();
        thread_ = std::thread([this] { run(); });
    }
    ~HiddenFileIntruder() {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
        thread_.join();
    }
    HiddenFileIntruder(const HiddenFileIntruder&) = delete;
    HiddenFileIntruder& operator=(const HiddenFileIntruder&) = delete;

    // How many times it acted.
    int acted() const { return acted_.load(); }
    bool isWatching() const { return watching_; }

    // Where it writes into a file, and what: well past the 12 MiB the tests download.
    static constexpr off_t writeOffset = off_t(16) << 20;
    static QByteArray ownBytes() { return QByteArrayLiteral("another program's bytes"); }

private:
    void watch(const QString& path) {
        const int watch =
            ::inotify_add_watch(notifier_.get(), QFile::encodeName(path).constData(), IN_CREATE | IN_ONLYDIR);
        if (watch >= 0)
            watches_[watch] = path;
    }

    void act(const QString& parent, const QString& name, bool isFolder) {
        const QString path = parent + QLatin1Char('/') + name;
        // Once per name: the folder it makes in place of another is its own.
        if (!seen_.insert(path).second)
            return;
        if (isFolder) {
            watch(path);
            // What appeared before the watch did is acted on as it is found.
            for (const QString& entry : QDir(path).entryList({QStringLiteral(".kestrune-*")},
                                                             QDir::Files | QDir::Hidden | QDir::System))
                act(path, entry, false);
            return;
        }
        if (!name.startsWith(QStringLiteral(".kestrune-")))
            return;
        bool done = false;
        switch (action_) {
        case Action::writeInto: {
            const fs::UniqueFd file(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC));
            const QByteArray bytes = ownBytes();
            done = file.isOpen() && ::pwrite(file.get(), bytes.constData(), size_t(bytes.size()),
                                             writeOffset) == ssize_t(bytes.size());
            break;
        }
        case Action::swapFolder: {
            const QString movedTo = elsewhere_ + QLatin1Char('/') + QDir(parent).dirName();
            done = std::rename(QFile::encodeName(parent).constData(),
                               QFile::encodeName(movedTo).constData()) == 0 &&
                   ::mkdir(QFile::encodeName(parent).constData(), 0755) == 0;
            seen_.insert(parent);
            break;
        }
        }
        if (done)
            ++acted_;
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
                    if (event->len == 0 || parent == watches_.end())
                        continue;
                    act(parent->second, QFile::decodeName(event->name), (event->mask & IN_ISDIR) != 0);
                }
            }
        }
    }

    const QString elsewhere_;
    const Action action_;
    fs::UniqueFd notifier_;
    fs::UniqueFd wake_;
    // Only the intruder's thread adds to them once it runs.
    std::map<int, QString> watches_;
    std::set<QString> seen_;
    bool watching_ = false;
    std::atomic<int> acted_ = 0;
    std::thread thread_;
};

} // namespace kestrune::testing
