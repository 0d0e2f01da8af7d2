#include "base/held_folder.h"

#include "base/file_system.h"
#include "base/localization.h"
#include "base/private_folder_records.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUuid>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::fs {

namespace {

[[noreturn]] void fail(const char* operation, const QString& path, int code) {
    throw FileSystemError(QString::fromLatin1(operation), path, code > 0 ? code : EIO);
}

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// A folder is held with read access where there is some (so that it can be synced and listed); one
// the user may only write into is held all the same.
UniqueFd openFolderAt(int parent, const QByteArray& name, int extraFlags) {
    UniqueFd opened(::openat(parent, name.constData(), folderFlags | extraFlags));
    if (!opened.isOpen() && errno == EACCES)
        opened.reset(::openat(parent, name.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC | extraFlags));
    return opened;
}

QString privateFolderName() {
    return QStringLiteral(".kestrune-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

HeldFolder::HeldFolder(const QString& path, UniqueFd descriptor)
    : watched_(path, std::move(descriptor)) {}

std::shared_ptr<const HeldFolder> HeldFolder::hold(const QString& path, Links links) {
    const QString cleaned = QDir::cleanPath(path);
    UniqueFd descriptor =
        openFolderAt(AT_FDCWD, encodedPath(cleaned), links == Links::refused ? O_NOFOLLOW : 0);
    if (!descriptor.isOpen())
        fail(QT_TRID_NOOP("open"), cleaned, errno);
    std::shared_ptr<const HeldFolder> held(new HeldFolder(cleaned, std::move(descriptor)));
    if (!held->watched_.isHeld())
        fail(QT_TRID_NOOP("open"), cleaned, EIO);
    return held;
}

std::shared_ptr<const HeldFolder> HeldFolder::make(const QString& path) {
    const QString cleaned = QDir::cleanPath(path);
    const QFileInfo info(cleaned);
    if (info.fileName().isEmpty() || info.path() == cleaned)
        fail(QT_TRID_NOOP("create the folder"), cleaned, EEXIST);
    std::shared_ptr<const HeldFolder> parent;
    try {
        parent = hold(info.path(), Links::followed);
    } catch (const FileSystemError& error) {
        fail(QT_TRID_NOOP("create the folder"), cleaned, error.code());
    }
    return parent->makeFolder(info.fileName(), Existing::refused);
}

std::optional<HeldFolder::Loss> HeldFolder::loss() const noexcept {
    if (!watched_.isGone())
        return std::nullopt;
    // A link left dangling there leads nowhere: the folder is gone.
    struct stat named {};
    return ::stat(encodedPath(path()).constData(), &named) == 0 ? Loss::replaced : Loss::gone;
}

QString HeldFolder::pathOf(const QString& name) const {
    return path() == QLatin1String("/") ? QLatin1Char('/') + name : path() + QLatin1Char('/') + name;
}

std::shared_ptr<const HeldFolder> HeldFolder::openChild(const HeldFolder& parent, const QString& name,
                                                        int& error) {
    UniqueFd opened = openFolderAt(parent.descriptor(), QFile::encodeName(name), O_NOFOLLOW);
    if (!opened.isOpen()) {
        error = errno > 0 ? errno : EIO;
        return nullptr;
    }
    std::shared_ptr<const HeldFolder> child(new HeldFolder(parent.pathOf(name), std::move(opened)));
    if (!child->watched_.isHeld()) {
        error = EIO;
        return nullptr;
    }
    return child;
}

std::shared_ptr<const HeldFolder> HeldFolder::makeFolder(const QString& name, Existing existing) const {
    const QString path = pathOf(name);
    int error = 0;
    // A file or a link at the name (ENOTDIR, ELOOP) is no folder to merge into.
    const auto existingOne = [&]() -> std::shared_ptr<const HeldFolder> {
        if (std::shared_ptr<const HeldFolder> found = openChild(*this, name, error))
            return found;
        fail(QT_TRID_NOOP("create the folder"), path, error == ELOOP ? ENOTDIR : error);
    };
    if (existing == Existing::merged) {
        if (std::shared_ptr<const HeldFolder> found = openChild(*this, name, error))
            return found;
        if (error != ENOENT)
            fail(QT_TRID_NOOP("create the folder"), path, error == ELOOP ? ENOTDIR : error);
    }
    // A folder made under its own name could be swapped for another program's between the mkdir and
    // the open that holds it. Nobody knows the private name before it is there, and the folder is
    // held before it takes the name the user sees.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString hidden = privateFolderName();
        const QByteArray encoded = QFile::encodeName(hidden);
        if (::mkdirat(descriptor(), encoded.constData(), 0777) != 0) {
            if (errno == EEXIST)
                continue;
            fail(QT_TRID_NOOP("create the folder"), path, errno);
        }
        const auto removeHidden = [&] { ::unlinkat(descriptor(), encoded.constData(), AT_REMOVEDIR); };
        UniqueFd made = openFolderAt(descriptor(), encoded, O_NOFOLLOW);
        if (!made.isOpen()) {
            const int code = errno;
            removeHidden();
            fail(QT_TRID_NOOP("create the folder"), path, code);
        }
        // A kill before the folder has its name leaves it under the private one: the record lets the
        // next start find that very folder and remove it.
        struct stat identity {};
        const std::optional<PrivateFolderRecords::Record> record =
            ::fstat(made.get(), &identity) == 0 ? PrivateFolderRecords::note(this->path(), hidden, identity)
                                                : std::nullopt;
        PrivateFolderRecords::beforeNaming(PrivateFolderRecords::Moment::privateFolderMade);
        try {
            renameNoReplaceAt(descriptor(), this->path(), hidden, name);
        } catch (const FileSystemError& refused) {
            removeHidden();
            if (refused.code() == EEXIST && existing == Existing::merged)
                return existingOne();
            fail(QT_TRID_NOOP("create the folder"), path, refused.code());
        }
        // Where an fsync of a file does not commit the whole journal (xfs, btrfs), the files that will
        // be synced and called verified in the folder would be lost with it in a power cut unless its
        // name is durable first.
        sync();
        std::shared_ptr<const HeldFolder> held(new HeldFolder(path, std::move(made)));
        if (!held->watched_.isHeld())
            fail(QT_TRID_NOOP("create the folder"), path, EIO);
        return held;
    }
    fail(QT_TRID_NOOP("create the folder"), path, EEXIST);
}

std::shared_ptr<const HeldFolder> HeldFolder::folderBelow(const QString& relative, bool creating) const {
    const QStringList pieces = QDir::cleanPath(relative).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    std::shared_ptr<const HeldFolder> current(
        new HeldFolder(path(), UniqueFd(::fcntl(descriptor(), F_DUPFD_CLOEXEC, 0))));
    for (const QString& piece : pieces) {
        if (piece == QLatin1String("."))
            continue;
        const QString path = current->pathOf(piece);
        if (piece == QLatin1String(".."))
            fail(QT_TRID_NOOP("open"), path, EINVAL);
        if (creating) {
            current = current->makeFolder(piece, Existing::merged);
            continue;
        }
        int error = 0;
        std::shared_ptr<const HeldFolder> next = openChild(*current, piece, error);
        if (!next)
            fail(QT_TRID_NOOP("open"), path, error);
        current = std::move(next);
    }
    if (!current->watched_.isHeld())
        fail(QT_TRID_NOOP("open"), current->path(), EIO);
    return current;
}

bool HeldFolder::hasEntry(const QString& name) const noexcept {
    struct stat info {};
    return ::fstatat(descriptor(), QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool HeldFolder::names(const QString& name, const struct stat& file) const noexcept {
    struct stat info {};
    return ::fstatat(descriptor(), QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           info.st_dev == file.st_dev && info.st_ino == file.st_ino;
}

PrivateTemporaryFile HeldFolder::createTemporary(const QString& name, mode_t mode) const {
    return PrivateTemporaryFile::createAt(descriptor(), path(), name, mode);
}

PrivateTemporaryFile HeldFolder::createTemporaryFor(const QString& targetName, mode_t mode) const {
    return PrivateTemporaryFile::createBesideAt(descriptor(), path(), targetName, mode);
}

void HeldFolder::writeFileAtomically(const QString& name, const QByteArray& bytes, mode_t mode) const {
    const QString target = pathOf(name);
    std::optional<PrivateTemporaryFile> file;
    try {
        file.emplace(createTemporaryFor(name, mode));
        file->write(bytes);
        file->sync();
    } catch (const FileSystemError& error) {
        fail(error.operation() == QLatin1String("write") ? QT_TRID_NOOP("write") : QT_TRID_NOOP("save"),
             target, error.code());
    }
    try {
        file->publishAs(name, PrivateTemporaryFile::Replacing::anything);
        file->close();
    } catch (const FileSystemError& error) {
        fail(QT_TRID_NOOP("replace"), target, error.code());
    }
}

void HeldFolder::removeEntry(const QString& name) const noexcept {
    ::unlinkat(descriptor(), QFile::encodeName(name).constData(), 0);
}

void HeldFolder::sync() const noexcept {
    ::fsync(descriptor());
}

} // namespace kestrune::fs
