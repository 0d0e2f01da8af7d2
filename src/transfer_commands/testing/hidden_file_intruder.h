#pragma once

#include "base/local_file.h"
#include "testing/folder_watch_thread.h"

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
// (".kestrune-…") appears in the watched folder or in a folder made in it (or moved in under its
// name): a thread told by inotify, not by the app. It writes bytes of its own into the hidden file,
// past where any download of the tests ends (a tool that opened the new file and wrote into it), or
// it swaps the file's folder: moves it into `elsewhere` and makes a new, empty folder under its name.
class HiddenFileIntruder final : public FolderWatchThread {
public:
    enum class Action { writeInto, swapFolder };

    HiddenFileIntruder(QString folder, Action action, QString elsewhere = {})
        : FolderWatchThread(IN_CREATE | IN_MOVED_TO)
        , elsewhere_(std::move(elsewhere))
        , action_(action) {
        if (!elsewhere_.isEmpty())
            QDir().mkpath(elsewhere_);
        watch(folder);
        start();
    }
    ~HiddenFileIntruder() override { stop(); }

    // How many times it acted.
    int acted() const { return acted_.load(); }

    // Where it writes into a file, and what: well past the 12 MiB the tests download.
    static constexpr off_t writeOffset = off_t(16) << 20;
    static QByteArray ownBytes() { return QByteArrayLiteral("another program's bytes"); }

private:
    void appeared(const QString& parent, const QString& name, bool isFolder) override {
        act(parent, name, isFolder);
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

    const QString elsewhere_;
    const Action action_;
    // Only the intruder's thread adds to it once it runs.
    std::set<QString> seen_;
    std::atomic<int> acted_ = 0;
};

} // namespace kestrune::testing
