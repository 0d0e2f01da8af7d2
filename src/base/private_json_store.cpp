/*
 * Keeps one file's bytes on disk for a store, reading them through load and replacing them through
 * persist, both on the path the constructor fixed. Helpers below these two throw, and load and
 * persist catch, log and turn the exception into state. Under the protect rule that state is
 * persistenceError_, guarded by errorMutex_, and once it is set persist refuses to write. Call
 * load before the first persist: otherwise an unreadable file is overwritten before the protect
 * rule could notice it.
 */
#include "base/private_json_store.h"

#include "base/file_system.h"
#include "base/kestrune_log.h"
#include "base/local_file.h"
#include "base/log_line.h"
#include "base/own_file.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

// A code of zero or below, as when errno was never set, becomes EIO, so the exception always
// carries a real error number.
[[noreturn]] void fail(const char* operation, const QString& path, int code) {
    throw FileSystemError(QString::fromLatin1(operation), path, code > 0 ? code : EIO);
}

// Creates the missing folders of an already resolved path, each 0700, and checks that every
// folder made or found below the existing part is a real folder of ours.
void createPrivateFolders(const QString& folder) {
    const QByteArray encoded = fs::encodedPath(folder);
    struct stat info {};
    if (::lstat(encoded.constData(), &info) != 0) {
        if (errno != ENOENT)
            fail(QT_TRID_NOOP("inspect the folder"), folder, errno);
        // Recursion makes the outermost missing folder first: for "/a/b/c" with only "/a" present,
        // "/a/b" is made before "/a/b/c". The root is its own parent, which ends the climb.
        const QString parent = QFileInfo(folder).path();
        if (parent != folder)
            createPrivateFolders(parent);
        // EEXIST is accepted because another process may make the folder between the lstat and
        // this call. What now stands there is judged below.
        if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
            fail(QT_TRID_NOOP("create the folder"), folder, errno);
        // The first lstat failed and filled in nothing, so the type check needs this second look.
        if (::lstat(encoded.constData(), &info) != 0)
            fail(QT_TRID_NOOP("inspect the folder"), folder, errno);
    }
    // Since lstat does not follow links, a link at this place fails here too, even one that leads
    // to a folder.
    if (!S_ISDIR(info.st_mode))
        fail(QT_TRID_NOOP("use the folder"), folder, ENOTDIR);
}

} // namespace

void removeAbandonedStoreTemporaries(const QString& filePath, const QString& logName) {
    const QStringList removed = fs::removeAbandonedTemporariesBeside(filePath);
    if (!removed.isEmpty())
        KestruneLog::info(
            LogLine(logName + QStringLiteral(".leftovers.removed")).field("count", removed.size()));
}

StoreLocation StoreLocation::forLaunch(const AppConfiguration& configuration,
                                       const QString& nameUnderStorageRoot, const QString& defaultFileName) {
    // A file in the storage root leaves managesFolderPermissions false, so the root keeps its
    // mode.
    if (configuration.storageRoot)
        return StoreLocation(*configuration.storageRoot + QLatin1Char('/') + nameUnderStorageRoot);
    StoreLocation location(defaultDataFolder() + QLatin1Char('/') + defaultFileName);
    location.managesFolderPermissions = true;
    return location;
}

QString StoreLocation::defaultDataFolder() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    return base + QStringLiteral("/Kestrune");
}

PrivateJsonStore::PrivateJsonStore(StoreLocation location, Options options)
    : filePath_(QFileInfo(location.filePath).absoluteFilePath())
    , managesFolderPermissions_(location.managesFolderPermissions)
    , options_(std::move(options)) {
    if (!options_.writeFile)
        options_.writeFile = [](const QString& path, const QByteArray& bytes) {
            fs::writeFileAtomically(path, bytes, 0600);
        };
    // Resolved once: the folders below the resolved part are created and checked without links.
    folder_ = options_.resolvesFolder ? fs::resolveExistingPart(QFileInfo(filePath_).absolutePath())
                                      : QDir::cleanPath(QFileInfo(filePath_).absolutePath());
    resolvedFilePath_ = folder_ + QLatin1Char('/') + QFileInfo(filePath_).fileName();
    // The sweep needs the resolved path, so it comes last.
    if (options_.removesAbandonedTemporaries)
        removeAbandonedStoreTemporaries(resolvedFilePath_, options_.logName);
}

std::exception_ptr PrivateJsonStore::persistenceError() const {
    std::lock_guard lock(errorMutex_);
    return persistenceError_;
}

QString PrivateJsonStore::persistenceErrorDescription() const {
    const std::exception_ptr error = persistenceError();
    if (!error)
        return {};
    try {
        // Rethrowing is the only way to reach the text of a stored exception_ptr. One that is not
        // a std::exception yields an empty description, though the store is still degraded.
        std::rethrow_exception(error);
    } catch (const std::exception& error) {
        return describeError(error);
    } catch (...) {
        return {};
    }
}

void PrivateJsonStore::load(const std::function<void(const QByteArray&)>& decode) {
    try {
        const fs::UniqueFd fd = fs::openOwnFile(resolvedFilePath_, maximumFileSize);
        if (!fd.isOpen())
            return;
        // Best effort: an older build may have left the file readable by others.
        const QString logContext = options_.logName + QStringLiteral(".permissions.failed");
        if (managesFolderPermissions_ && ::chmod(fs::encodedPath(folder_).constData(), 0700) != 0 &&
            options_.logsPermissionFailures)
            KestruneLog::error(
                FileSystemError(QStringLiteral(QT_TRID_NOOP("protect the folder")), folder_, errno),
                logContext);
        // One byte more than allowed tells a file that grew since it was opened.
        const QByteArray bytes = fs::readUpTo(fd.get(), maximumFileSize + 1, filePath_);
        // With the limit at 268435456 bytes, up to 268435457 are read. Getting that extra byte
        // proves the file is too large, where a read of exactly the limit could not tell a full
        // file from a cut one.
        if (bytes.size() > maximumFileSize)
            throw RefusedFileError(resolvedFilePath_, RefusedFileError::Reason::tooLarge, bytes.size(),
                                   maximumFileSize);
        // A decode that refuses the bytes must throw a std::exception, as anything else passes the
        // handler below and leaves load. Its throw also skips the fchmod.
        decode(bytes);
        // Only a file the store took is made private: a refused one stays exactly as the user has
        // it, mode included, for whoever inspects or moves it.
        if (::fchmod(fd.get(), 0600) != 0 && options_.logsPermissionFailures)
            KestruneLog::error(FileSystemError(QStringLiteral(QT_TRID_NOOP("protect")), filePath_, errno),
                               logContext);
    } catch (const std::exception& error) {
        // Returning with persistenceError_ still null is what lets the next persist overwrite the
        // file.
        if (options_.unreadableFile == UnreadableFile::replace) {
            if (options_.logsReplacedFile)
                KestruneLog::error(error, options_.logName + QStringLiteral(".load.failed"));
            return;
        }
        {
            // The inner scope releases the mutex before the logging, so readers of the state don't
            // wait for it.
            std::lock_guard lock(errorMutex_);
            persistenceError_ = std::current_exception();
            loadFailure_ = persistenceError_;
        }
        KestruneLog::error(error, options_.logName + QStringLiteral(".load.failed"));
    }
}

std::exception_ptr PrivateJsonStore::loadFailure() const {
    std::lock_guard lock(errorMutex_);
    return loadFailure_;
}

void PrivateJsonStore::ensureFolder() const {
    createPrivateFolders(folder_);
    struct stat info {};
    // Looked at again because createPrivateFolders keeps its result to itself, and the owner and
    // mode are needed here.
    if (::lstat(fs::encodedPath(folder_).constData(), &info) != 0)
        fail(QT_TRID_NOOP("inspect the folder"), folder_, errno);
    if (!managesFolderPermissions_)
        return;
    // The owner is checked before the mode, since a process run as root could change the mode of
    // another user's folder without an error.
    if (info.st_uid != ::geteuid())
        fail(QT_TRID_NOOP("use the folder"), folder_, EPERM);
    // The mask takes in the setuid, setgid and sticky bits, so 02700 is reset to 0700 as 0755 is.
    if ((info.st_mode & 07777) != 0700 && ::chmod(fs::encodedPath(folder_).constData(), 0700) != 0)
        fail(QT_TRID_NOOP("protect the folder"), folder_, errno);
}

bool PrivateJsonStore::persist(const QByteArray& bytes) {
    // A degraded store never writes: the file may hold what the user still needs.
    if (isDegraded())
        return false;
    try {
        if (options_.createsFolder)
            ensureFolder();
        options_.writeFile(resolvedFilePath_, bytes);
        return true;
    } catch (const std::exception& error) {
        // Under the replace rule nothing is remembered, so the next persist tries again. Under
        // protect only persistenceError_ changes, and loadFailure_ keeps telling whether the load
        // was what failed.
        if (options_.unreadableFile == UnreadableFile::protect) {
            std::lock_guard lock(errorMutex_);
            persistenceError_ = std::current_exception();
        }
        KestruneLog::error(error, options_.logName + QStringLiteral(".persist.failed"));
        return false;
    }
}

} // namespace kestrune
