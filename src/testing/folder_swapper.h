#pragma once

#include "testing/folder_watch_thread.h"
#include "testing/local_test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/inotify.h>

namespace kestrune::testing {

// Another program that takes a folder away the moment something appears: a thread told by inotify
// (not by the app) of every name made or moved into the watched folder, and into each visible folder
// that appears below it. When `trigger` answers a folder's path for what appeared, it moves that
// folder into `elsewhere` and, unless told to leave the place empty, puts a folder of its own there
// in the same step, holding a file "theirs.txt": a sync tool, or a second download into the same
// name. It acts once.
class FolderSwapper final : public FolderWatchThread {
public:
    // What appeared: the folder it appeared in, its name, whether it is a folder. Answers the folder
    // to take away, or nothing.
    using Trigger = std::function<QString(const QString& parent, const QString& name, bool isFolder)>;

    FolderSwapper(const QString& watched, QString elsewhere, Trigger trigger, bool putsItsOwn = true)
        : FolderWatchThread(IN_CREATE | IN_MOVED_TO)
        , elsewhere_(std::move(elsewhere))
        , trigger_(std::move(trigger))
        , putsItsOwn_(putsItsOwn) {
        QDir().mkpath(elsewhere_);
        watch(watched);
        start();
    }
    ~FolderSwapper() override { stop(); }

    bool acted() const { return acted_.load(); }
    // Where the folder taken away went.
    QString movedTo(const QString& folder) const {
        return elsewhere_ + QLatin1Char('/') + QDir(folder).dirName();
    }

    static QByteArray ownBytes() { return QByteArrayLiteral("theirs"); }

private:
    void appeared(const QString& parent, const QString& name, bool isFolder) override {
        const QString path = parent + QLatin1Char('/') + name;
        if (!acted_)
            act(trigger_(parent, name, isFolder));
        // A private name is no place anything is written into under it.
        if (!isFolder || name.startsWith(QLatin1Char('.')) || acted_ || !watched_.insert(path).second)
            return;
        watch(path);
        // What appeared before the watch did is found here, folders and all.
        for (const QString& entry :
             QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            appeared(path, entry, QFileInfo(path + QLatin1Char('/') + entry).isDir());
    }

    void act(const QString& folder) {
        if (folder.isEmpty())
            return;
        const QByteArray path = QFile::encodeName(folder);
        const QByteArray moved = QFile::encodeName(movedTo(folder));
        if (putsItsOwn_) {
            // Its own folder is made aside and the two change places in one step: nobody ever finds
            // the name empty in between.
            writeFile(movedTo(folder) + QStringLiteral("/theirs.txt"), ownBytes());
            if (::renameat2(AT_FDCWD, path.constData(), AT_FDCWD, moved.constData(), RENAME_EXCHANGE) != 0)
                return;
        } else if (std::rename(path.constData(), moved.constData()) != 0) {
            return;
        }
        acted_ = true;
    }

    const QString elsewhere_;
    const Trigger trigger_;
    const bool putsItsOwn_;
    // Only the watching thread adds to it.
    std::set<QString> watched_;
    std::atomic<bool> acted_ = false;
};

} // namespace kestrune::testing
