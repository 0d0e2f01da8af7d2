#pragma once

#include <QProcess>
#include <QSet>
#include <QString>

namespace kestrune::testing {

// A small ext4 image mounted through FUSE by fuse2fs, in the server's debug mode: its log names
// every request the kernel passed on, so a test sees which files were really synced (an fsync of a
// file reaches the server; a syncfs of the mount does not). Where the machine has no FUSE, no
// fuse2fs or no right to mount, nothing is mounted and skipReason() says why.
class Fuse2fsMount {
public:
    struct Options {
        // The image's size (a sparse file): its inodes grow with it.
        int sizeMiB = 32;
        // The server's debug log (unmountAndReadLog); without it the server answers as fast as it
        // does for a user, as a benchmark wants.
        bool debugLog = true;
    };
    // The image and the mount point are made in the folder.
    explicit Fuse2fsMount(const QString& folder)
        : Fuse2fsMount(folder, Options{}) {}
    Fuse2fsMount(const QString& folder, Options options);
    ~Fuse2fsMount();
    Fuse2fsMount(const Fuse2fsMount&) = delete;
    Fuse2fsMount& operator=(const Fuse2fsMount&) = delete;

    // Empty once mounted.
    const QString& skipReason() const { return skipReason_; }
    const QString& mountPoint() const { return mountPoint_; }

    // Stops the server (SIGSTOP) or lets it go on (SIGCONT): while it is stopped, every call that
    // reaches it waits, as on a disk that stopped answering.
    void setServerStopped(bool stopped);

    // Unmounts (all the server was asked is then in its log) and answers the server's log.
    QString unmountAndReadLog();

    // From a server log: the paths (below the mount point, "/" first) given to a file by a rename or
    // a hard link, and those of them given only after an fsync of the file under its old name.
    struct Names {
        QSet<QString> given;
        QSet<QString> afterFsync;
    };
    static Names namesGivenAfterFsync(const QString& log);

private:
    void unmount();

    QString mountPoint_;
    QString logPath_;
    QString skipReason_;
    QProcess server_;
    bool mounted_ = false;
};

} // namespace kestrune::testing
