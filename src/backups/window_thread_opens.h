#pragma once

// Tests only: which files the window's thread (the process's main thread) opens in some folders
// while the watch lives, as the kernel reports each open with the id of the thread that made it
// (fanotify). Whatever other threads open there is left out: a worker may do any disk work, the
// window's thread none.
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/fanotify.h>
#include <unistd.h>

namespace kestrune::testing {

class WindowThreadOpens {
public:
    WindowThreadOpens()
        : notifier_(::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_TID,
                                    O_RDONLY | O_LARGEFILE | O_CLOEXEC)) {
        if (notifier_ < 0)
            skipReason_ = std::string("fanotify is not available here: ") + std::strerror(errno);
    }
    ~WindowThreadOpens() {
        if (notifier_ >= 0)
            ::close(notifier_);
    }
    WindowThreadOpens(const WindowThreadOpens&) = delete;
    WindowThreadOpens& operator=(const WindowThreadOpens&) = delete;

    // Empty when the watch works; else why not (fanotify needs CAP_SYS_ADMIN).
    const std::string& skipReason() const { return skipReason_; }

    // Watches the folder itself and what lies directly in it, folders included; false when the
    // kernel refused.
    bool watch(const QString& folder) {
        return notifier_ >= 0 &&
               ::fanotify_mark(notifier_, FAN_MARK_ADD, FAN_OPEN | FAN_ONDIR | FAN_EVENT_ON_CHILD, AT_FDCWD,
                               QFile::encodeName(folder).constData()) == 0;
    }

    // The paths the window's thread opened in the watched folders so far.
    QStringList paths() {
        alignas(struct fanotify_event_metadata) char buffer[8192];
        for (ssize_t got; notifier_ >= 0 && (got = ::read(notifier_, buffer, sizeof buffer)) > 0;) {
            auto* event = reinterpret_cast<struct fanotify_event_metadata*>(buffer);
            for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd < 0)
                    continue;
                if (event->pid == ::getpid())
                    opened_.append(pathOf(event->fd));
                ::close(event->fd);
            }
        }
        return opened_;
    }

private:
    static QString pathOf(int fd) {
        char target[PATH_MAX];
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
        return length > 0 ? QFile::decodeName(QByteArray(target, int(length))) : QStringLiteral("?");
    }

    int notifier_;
    std::string skipReason_;
    QStringList opened_;
};

} // namespace kestrune::testing
