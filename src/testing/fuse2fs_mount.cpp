#include "testing/fuse2fs_mount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStandardPaths>
#include <csignal>
#include <sys/vfs.h>
#include <unistd.h>

namespace kestrune::testing {

namespace {

constexpr quint32 fuseMagic = 0x65735546;

QString tool(const QString& name) {
    const QString found = QStandardPaths::findExecutable(name);
    if (!found.isEmpty())
        return found;
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                 QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

bool isFuse(const QString& path) {
    struct statfs info {};
    return ::statfs(QFile::encodeName(path).constData(), &info) == 0 && quint32(info.f_type) == fuseMagic;
}

// Runs a tool to its end, however long a busy machine takes; empty when it succeeded, else what it
// said.
QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(-1))
        return program + QStringLiteral(" did not run: ") + process.errorString();
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return {};
    const QString said = QString::fromLocal8Bit(process.readAll()).trimmed();
    return program + QStringLiteral(": ") + (said.isEmpty() ? QStringLiteral("failed") : said);
}

} // namespace

Fuse2fsMount::Fuse2fsMount(const QString& folder, Options options)
    : mountPoint_(folder + QStringLiteral("/mount"))
    , logPath_(folder + QStringLiteral("/fuse2fs.log")) {
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
        skipReason_ = QStringLiteral("/dev/fuse is missing: FUSE is not available here");
        return;
    }
    const QString fuse2fs = tool(QStringLiteral("fuse2fs"));
    const QString mkfs = tool(QStringLiteral("mkfs.ext4"));
    if (fuse2fs.isEmpty() || mkfs.isEmpty()) {
        skipReason_ =
            QStringLiteral("fuse2fs or mkfs.ext4 is not installed (Debian packages fuse2fs, e2fsprogs)");
        return;
    }
    const QString image = folder + QStringLiteral("/volume.img");
    {
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(options.sizeMiB) << 20)) {
            skipReason_ = QStringLiteral("cannot make the image file");
            return;
        }
    }
    // Without a journal, which fuse2fs does not write; the root belongs to whoever runs the test.
    if (const QString failed =
            run(mkfs, {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-O"),
                       QStringLiteral("^has_journal"), QStringLiteral("-E"),
                       QStringLiteral("root_owner=%1:%2").arg(::getuid()).arg(::getgid()), image});
        !failed.isEmpty()) {
        skipReason_ = failed;
        return;
    }
    QDir().mkpath(mountPoint_);
    // -d: the server's debug log, in the foreground; -f: the foreground alone.
    server_.setProcessChannelMode(QProcess::MergedChannels);
    server_.setStandardOutputFile(logPath_);
    server_.start(fuse2fs,
                  {image, mountPoint_, options.debugLog ? QStringLiteral("-d") : QStringLiteral("-f")});
    // No time limit: a busy machine may take many times as long as alone, and a mount given up on
    // too early would skip the tests that need it. ctest's time-out ends a server that hangs.
    if (!server_.waitForStarted(-1)) {
        skipReason_ = QStringLiteral("fuse2fs did not start: ") + server_.errorString();
        return;
    }
    // The mount is there once the kernel shows FUSE at the mount point; a server that ends first
    // could not mount (no right to, or FUSE refused in this container).
    while (!isFuse(mountPoint_)) {
        if (server_.waitForFinished(20)) {
            QFile log(logPath_);
            const QString said =
                log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()).trimmed() : QString();
            skipReason_ = QStringLiteral("fuse2fs could not mount the image") +
                          (said.isEmpty() ? QString() : QStringLiteral(": ") + said.right(400));
            unmount();
            return;
        }
    }
    mounted_ = true;
}

void Fuse2fsMount::setServerStopped(bool stopped) {
    if (server_.state() == QProcess::Running)
        ::kill(pid_t(server_.processId()), stopped ? SIGSTOP : SIGCONT);
}

Fuse2fsMount::~Fuse2fsMount() {
    unmount();
}

void Fuse2fsMount::unmount() {
    if (server_.state() == QProcess::NotRunning)
        return;
    // A server a test stopped answers the unmount.
    setServerStopped(false);
    bool unmounted = true;
    if (isFuse(mountPoint_)) {
        const QString fusermount = !tool(QStringLiteral("fusermount")).isEmpty()
                                       ? tool(QStringLiteral("fusermount"))
                                       : tool(QStringLiteral("fusermount3"));
        if (fusermount.isEmpty() || !run(fusermount, {QStringLiteral("-u"), mountPoint_}).isEmpty())
            unmounted = run(tool(QStringLiteral("umount")), {mountPoint_}).isEmpty();
    }
    // The server ends by itself once unmounted, however long that takes; one still mounted is
    // stopped, and its mount let go of lazily.
    if (!unmounted)
        server_.kill();
    server_.waitForFinished(-1);
    if (!unmounted)
        run(tool(QStringLiteral("umount")), {QStringLiteral("-l"), mountPoint_});
    mounted_ = false;
}

QString Fuse2fsMount::unmountAndReadLog() {
    unmount();
    QFile log(logPath_);
    return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
}

Fuse2fsMount::Names Fuse2fsMount::namesGivenAfterFsync(const QString& log) {
    // The lines of libfuse's high-level debug log that matter, a file handle in brackets:
    //    create[<fh>] flags: 0x8041 /path        open[<fh>] flags: 0x8000 /path
    // fsync[<fh>] datasync: 0    rename /from /to    link /from /to (a name given without replacing)
    // A handle stands for the file of the newest open or create that returned it. Paths with spaces
    // are left out of renames and links.
    static const QRegularExpression opened(
        QStringLiteral("^(?:open|create)\\[(\\d+)\\] flags: 0x[0-9a-f]+ (/.*)$"));
    static const QRegularExpression synced(QStringLiteral("^fsync\\[(\\d+)\\] datasync: \\d+$"));
    static const QRegularExpression named(QStringLiteral("^(?:rename|link) (/\\S+) (/\\S+)$"));
    QHash<QString, QString> handles;
    QSet<QString> syncedPaths;
    Names names;
    for (const QString& raw : log.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (const QRegularExpressionMatch open = opened.match(line); open.hasMatch()) {
            handles.insert(open.captured(1), open.captured(2));
        } else if (const QRegularExpressionMatch sync = synced.match(line); sync.hasMatch()) {
            if (handles.contains(sync.captured(1)))
                syncedPaths.insert(handles.value(sync.captured(1)));
        } else if (const QRegularExpressionMatch name = named.match(line); name.hasMatch()) {
            names.given.insert(name.captured(2));
            if (syncedPaths.contains(name.captured(1)))
                names.afterFsync.insert(name.captured(2));
        }
    }
    return names;
}

} // namespace kestrune::testing
