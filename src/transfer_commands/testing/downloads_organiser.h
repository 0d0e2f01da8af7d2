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
class DownloadsOrganiser final : public FolderWatchThread {
public:
    enum class Action { moveAway, remove, replace, moveFolderAway };

    DownloadsOrganiser(QString folder, QString elsewhere, Action action)
        : FolderWatchThread(IN_CREATE | IN_MOVED_TO)
        , folder_(std::move(folder))
        , elsewhere_(std::move(elsewhere))
        , action_(action) {
        QDir().mkpath(elsewhere_);
        watch(folder_);
        start();
    }
    ~DownloadsOrganiser() override { stop(); }

    // How many items the organiser took.
    int taken() const { return taken_.load(); }

    // What the organiser puts in the place of a file it replaces.
    static QByteArray ownBytes() { return QByteArrayLiteral("the organiser's own file"); }

private:
    void appeared(const QString& parent, const QString& name, bool isFolder) override {
        if (!name.startsWith(QLatin1Char('.')))
            take(parent, name, isFolder);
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

    const QString folder_;
    const QString elsewhere_;
    const Action action_;
    // Only the organiser's thread adds to it once it runs.
    std::set<QString> seen_;
    std::atomic<int> taken_ = 0;
};

} // namespace kestrune::testing
