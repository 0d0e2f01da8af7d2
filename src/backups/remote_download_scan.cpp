/*
 * Walks remote folders depth first and gives each file to fetch a local destination, without
 * putting any file there itself. One walk, scanRemoteDownloads, compares files with the local
 * disk, counts the outcomes and leaves the destination folders as they are; the other,
 * collectRemoteDownloads, makes the local folders as it goes and skips matching files only when
 * asked. Both list a level on the device, make each name safe, choose its path with a
 * ReservedDestinations set that lives for that level, and recurse with childLevel. Names on the
 * disk, reserved paths and numbered copies must all be compared through comparisonKey, or two
 * spellings of one name would pass as two.
 */
#include "backups/remote_download_scan.h"

#include "backups/core/save_backup_folder.h"
#include "base/app_configuration.h"
#include "base/errors.h"
#include "base/feature_temporary_directory.h"
#include "base/file_system.h"
#include "base/local_file_fingerprint.h"
#include "base/local_file_io.h"
#include "base/local_item_status.h"
#include "base/user_folders.h"
#include "connection/run_on_device.h"
#include "mtp/remote_file_metadata.h"
#include "session/local_names.h"
#include "session/mtp_device_session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QRegularExpression>
#include <cerrno>
#include <dirent.h>
#include <qcoro/qcorofuture.h>
#include <sys/stat.h>

namespace kestrune {

namespace {

// Composing first makes "e" plus a combining accent equal to the single letter, and lowering makes
// "IMG.JPG" equal to "img.jpg". The result is for comparing only: paths are built from the name as
// it was spelled.
QString comparisonKey(const QString& text) {
    return text.normalized(QString::NormalizationForm_C).toLower();
}

// The test matters for a folder such as "/", which would otherwise give "//name".
QString appending(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// An empty parent is the top of the walk: "DCIM" stays relative there instead of becoming "/DCIM".
QString childPath(const QString& parent, const QString& name) {
    return parent.isEmpty() ? name : parent + QLatin1Char('/') + name;
}

// Every entry of the folder, hidden ones included, as comparison keys; empty when unreadable.
QSet<QString> takenNames(const QString& folder) {
    QSet<QString> names;
    DIR* directory = ::opendir(fs::encodedPath(folder).constData());
    if (!directory)
        return names;
    while (const dirent* entry = ::readdir(directory)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.insert(comparisonKey(name));
    }
    ::closedir(directory);
    return names;
}

// The extension of a name the way file URLs see it: after the last dot, none for a leading dot.
std::pair<QString, QString> splitExtension(const QString& name) {
    // "a.tar.gz" gives "a.tar" and "gz"; ".nomedia" and "name." stay whole. Callers put the dot
    // back only when the extension is not empty, so a trailing dot has to stay in the base or it
    // would be lost.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return {name, QString()};
    return {name.left(dot), name.mid(dot + 1)};
}

// False for a missing path and also for a file of that name, so a file standing in a folder's
// place sends the walks on to a numbered folder name.
bool isLocalDirectory(const QString& path) {
    const std::optional<fs::ItemStatus> status = fs::itemStatusIfPresent(path);
    return status && status->type == fs::ItemType::directory;
}

void createFolders(const QString& path) {
    if (isLocalDirectory(path))
        return;
    // QDir reports failure only as false, so the cause is read from errno. It is cleared first so
    // that an older error is not told as this one; if nothing set it, EIO stands in.
    errno = 0;
    if (!QDir().mkpath(path)) {
        const int code = errno != 0 ? errno : EIO;
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("create the folder")), path, code);
    }
}

// The arguments are taken by value because the coroutine outlives the caller's expressions once it
// suspends, and the lambda's own copy of the session pointer keeps the session alive while the
// device call runs.
QCoro::Task<QList<MTPObject>> listFolder(std::shared_ptr<MTPDeviceSession> session, quint32 storageID,
                                         quint32 parentID, std::stop_token token) {
    checkCancellation(token);
    auto listing = runOnDevice(
        [session, storageID, parentID, token] { return session->list(storageID, parentID, token); });
    co_return co_await std::move(listing);
}

// Skipping empty parts makes the top level's empty path an empty list instead of a list with one
// empty piece. "DCIM/Camera" gives "DCIM" and "Camera".
QStringList remoteParentPieces(const QString& remotePath) {
    return remotePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// The two paths differ on purpose: the relative path is built from safe names, the remote path
// from the names the device gave. A destination that had to be numbered changes neither, so a
// folder stored as "Camera (2)" still has "Camera" in its relative path.
RemoteWalkLevel childLevel(const RemoteWalkLevel& level, const MTPObject& object, const QString& safeName,
                           const QString& destination) {
    return {level.storageID, object.id, destination, childPath(level.relativePath, safeName),
            childPath(level.remotePath, object.name)};
}

// The numbered names the unique-name search gave in one local folder ("photo (2).jpg"), by the
// key of the name they were numbered from. Listed once per folder, only when a capture needs it.
using NumberedNames = QHash<QString, QStringList>;

NumberedNames numberedNames(const QString& folder) {
    // The first group is greedy, so only the last number is taken off: "photo (2) (3)" counts as
    // numbered from "photo (2)".
    static const QRegularExpression numbered(QStringLiteral("^(.*) \\(([0-9]+)\\)$"));
    NumberedNames names;
    DIR* directory = ::opendir(fs::encodedPath(folder).constData());
    if (!directory)
        return names;
    while (const dirent* entry = ::readdir(directory)) {
        const QString name = QFile::decodeName(entry->d_name);
        const auto [base, extension] = splitExtension(name);
        const QRegularExpressionMatch match = numbered.match(base);
        // uniqueLocalDestination starts counting at 2, so "photo (1).jpg" is not one of its names.
        // A number too long for the type converts to 0 and is passed over as well.
        if (!match.hasMatch() || match.captured(2).toLongLong() < 2)
            continue;
        // The number sits before the extension, so the name is put together again without it:
        // "photo (2).jpg" splits into "photo (2)" and "jpg" and is filed under "photo.jpg".
        const QString from = extension.isEmpty() ? match.captured(1) : match.captured(1) + u'.' + extension;
        names[comparisonKey(from)].append(name);
    }
    ::closedir(directory);
    return names;
}

// Whether the two local files hold the same bytes; false when either cannot be read.
bool sameContents(const QString& one, const QString& other) {
    QFile first(one);
    QFile second(other);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) ||
        first.size() != second.size())
        return false;
    constexpr qint64 piece = 1 << 20;
    while (!first.atEnd()) {
        // An empty read before the end is a read error and counts as different. Two empty files
        // never enter the loop and count as the same.
        const QByteArray a = first.read(piece);
        if (a.isEmpty() || a != second.read(piece))
            return false;
    }
    return true;
}

// A capture whose natural name another file took was imported under a numbered name: a file of
// the capture's size there holding its bytes. The capture is read from the device only when such
// a file exists.
QCoro::Task<bool> importedUnderNumberedName(std::shared_ptr<MTPDeviceSession> session, MTPObject object,
                                            QString folder, QStringList candidates, QString temporaryRoot,
                                            std::stop_token token) {
    QStringList sameSize;
    for (const QString& name : candidates) {
        const std::optional<fs::ItemStatus> status = fs::itemStatusIfPresent(appending(folder, name));
        // The sign is tested before the cast, since a negative size would turn into a huge
        // unsigned one.
        if (status && status->type == fs::ItemType::regularFile && status->size >= 0 &&
            quint64(status->size) == object.size)
            sameSize.append(appending(folder, name));
    }
    if (sameSize.isEmpty())
        co_return false;
    checkCancellation(token);
    QString copyFolder;
    try {
        const QString root = temporaryRoot.isEmpty()
                                 ? privateTemporaryFolder(AppConfiguration::processEnvironment())
                                 : temporaryRoot;
        copyFolder = featureTemporaryDirectory(root, QString::fromUtf8(TemporaryFeature::captureImport));
    } catch (const FileSystemError&) {
        // Nothing can be compared: the capture is judged by its natural path alone, as ever.
        co_return false;
    }
    const QString copy = appending(copyFolder, QStringLiteral("capture"));
    bool imported = false;
    // The exception is kept and not thrown on at once, so that the temporary copy is removed on
    // every way out before the caller sees the failure.
    std::exception_ptr failure;
    try {
        auto reading = runOnDevice([session, object, copy, token] {
            DownloadRequest request{object, copy, false, std::nullopt};
            // The app's own temporary folder: nobody else takes it away.
            request.watchesFolder = false;
            session->downloadFile(request, {}, token);
        });
        co_await std::move(reading);
        // One equal candidate is enough; once it is found, the short circuit keeps the remaining
        // files from being read.
        for (const QString& candidate : std::as_const(sameSize))
            imported = imported || sameContents(copy, candidate);
    } catch (const FileSystemError&) {
        // A local copy that could not be written (the device answered): not known to be imported.
    } catch (...) {
        failure = std::current_exception();
    }
    removeTemporaryTree(copyFolder);
    if (failure)
        std::rethrow_exception(failure);
    co_return imported;
}

} // namespace

// The checks run from the strongest evidence to the weakest: presence, then kind and size, then
// date. A missing date never proves an import: without a local file it turns a new capture into an
// uncertain one, and with a file of equal size it does the same to a match.
CaptureImportDisposition classifyCapture(bool localExists, bool localIsRegularFile,
                                         std::optional<qint64> localSize,
                                         const std::optional<QDateTime>& localModifiedAt, quint64 remoteSize,
                                         const std::optional<QDateTime>& remoteModifiedAt) {
    using D = CaptureImportDisposition;
    if (!localExists)
        return remoteModifiedAt ? D::newCapture : D::metadataUncertain;
    if (!localIsRegularFile || !localSize || *localSize < 0 || quint64(*localSize) != remoteSize)
        return D::conflict;
    if (!localModifiedAt || !remoteModifiedAt)
        return D::metadataUncertain;
    const qint64 apart =
        std::abs(remoteModifiedAt->toMSecsSinceEpoch() - localModifiedAt->toMSecsSinceEpoch());
    // The limit is in milliseconds and inclusive: with equal sizes, files 2000 ms apart are the
    // same capture, while 2001 ms makes a conflict.
    return apart <= 2000 ? D::alreadyImported : D::conflict;
}

// The object id goes along as eight upper-case hex digits, padded with zeros: id 26 becomes
// "0000001A".
QString safeLocalName(const MTPObject& object) {
    return localnames::safeDownloadName(
        object.name, QStringLiteral("%1").arg(object.id, 8, 16, QLatin1Char('0')).toUpper());
}

// Standardizing before the key is made lets two spellings of one path meet in one entry. The
// lookup in contains must take the same two steps in the same order.
void ReservedDestinations::insert(const QString& path) {
    keys_.insert(comparisonKey(LocalFileFingerprint::standardizedPath(path)));
}

bool ReservedDestinations::contains(const QString& path) const {
    return keys_.contains(comparisonKey(LocalFileFingerprint::standardizedPath(path)));
}

// The path returned is already reserved but nothing is made on the disk, so callers must share one
// set for all names they choose in a folder. With "photo.jpg" on the disk and "photo (2).jpg"
// reserved, the search tries both and returns "photo (3).jpg".
QString uniqueLocalDestination(const QString& path, ReservedDestinations& reserved) {
    const QString standardized = LocalFileFingerprint::standardizedPath(path);
    const QFileInfo info(standardized);
    const QString parent = info.path();
    const QString name = info.fileName();
    const auto [base, extension] = splitExtension(name);
    // Read once per call. A scan may ask about a folder that is not made yet; the set is then
    // empty and the reservations alone decide.
    const QSet<QString> taken = takenNames(parent);

    QString candidate = name;
    // The first pass tries the plain name; a pass that finds its candidate taken prepares the
    // next, beginning with 2.
    for (int number = 2;; ++number) {
        const QString candidatePath = appending(parent, candidate);
        if (!taken.contains(comparisonKey(candidate)) && !reserved.contains(candidatePath)) {
            reserved.insert(candidatePath);
            return candidatePath;
        }
        QString tail = QStringLiteral(" (%1)").arg(number);
        if (!extension.isEmpty())
            tail += QLatin1Char('.') + extension;
        // Built from the original base each time, so the third try is "photo (3)" and not "photo
        // (2) (3)". A name without an extension gets the number at its end, as in ".nomedia (2)".
        candidate = localnames::nameWithTail(base, tail);
    }
}

bool localFileMatches(const QString& path, const MTPObject& object) {
    const std::optional<fs::ItemStatus> status = fs::itemStatusIfPresent(path);
    if (!status || status->type != fs::ItemType::regularFile)
        return false;
    return RemoteFileMetadata::matches(status->size, status->modifiedAt, object.size, object.modifiedAt);
}

QString backupRelativePath(const QString& path, const QString& root) {
    QString prefix = LocalFileFingerprint::standardizedPath(root);
    // The closing slash keeps a sibling from passing as a child: root "/a/b" must not match
    // "/a/bc/x". With it, "/a/b/c/x" gives "c/x", while a path outside the root falls back to its
    // file name alone.
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    const QString standardized = LocalFileFingerprint::standardizedPath(path);
    if (standardized.startsWith(prefix))
        return standardized.mid(prefix.size());
    return QFileInfo(standardized).fileName();
}

// The downloads keep the listing's order, with a folder's files at the place of the folder. A
// fresh reserved set for each level is enough, since the paths chosen in one level share one
// parent folder.
QCoro::Task<RemoteDownloadScan> scanRemoteDownloads(std::shared_ptr<MTPDeviceSession> session,
                                                    RemoteWalkLevel level, std::stop_token token,
                                                    QString temporaryRoot) {
    auto listing = listFolder(session, level.storageID, level.parentID, token);
    const QList<MTPObject> objects = co_await std::move(listing);
    RemoteDownloadScan scan;
    ReservedDestinations reserved;
    // Unset means the folder was not listed yet; an empty hash means it was listed and holds no
    // numbered names, so it is not read again.
    std::optional<NumberedNames> numbered;
    for (const MTPObject& object : objects) {
        checkCancellation(token);
        const QString safeName = safeLocalName(object);
        const QString natural = appending(level.destination, safeName);
        if (object.isFolder()) {
            QString destination;
            if (isLocalDirectory(natural)) {
                destination = LocalFileFingerprint::standardizedPath(natural);
                reserved.insert(destination);
            } else {
                // The folder is not made here, so the reservation is all that keeps a later
                // sibling of the same name off this path.
                destination = uniqueLocalDestination(natural, reserved);
            }
            auto scanning = scanRemoteDownloads(session, childLevel(level, object, safeName, destination),
                                                token, temporaryRoot);
            const RemoteDownloadScan inner = co_await std::move(scanning);
            scan.downloads.append(inner.downloads);
            scan.newCount += inner.newCount;
            scan.alreadyImportedCount += inner.alreadyImportedCount;
            scan.conflictCount += inner.conflictCount;
            scan.metadataUncertainCount += inner.metadataUncertainCount;
            continue;
        }
        const std::optional<fs::ItemStatus> status = fs::itemStatusIfPresent(natural);
        const bool regular = status && status->type == fs::ItemType::regularFile;
        // Size and date are handed over for regular files only, so a folder standing under the
        // capture's name comes out as a conflict.
        CaptureImportDisposition disposition = classifyCapture(
            status.has_value(), regular, regular ? std::optional<qint64>(status->size) : std::nullopt,
            regular ? status->modifiedAt : std::nullopt, object.size, object.modifiedAt);
        // Another file holds the natural name, so an earlier import numbered the capture.
        if (status && disposition != CaptureImportDisposition::alreadyImported) {
            if (!numbered)
                numbered = numberedNames(level.destination);
            const QStringList candidates = numbered->value(comparisonKey(safeName));
            if (!candidates.isEmpty()) {
                auto comparing = importedUnderNumberedName(session, object, level.destination, candidates,
                                                           temporaryRoot, token);
                if (co_await std::move(comparing))
                    disposition = CaptureImportDisposition::alreadyImported;
            }
        }
        switch (disposition) {
        case CaptureImportDisposition::newCapture:
            ++scan.newCount;
            break;
        case CaptureImportDisposition::alreadyImported:
            ++scan.alreadyImportedCount;
            // This continues the loop over the objects, not the switch: an imported capture is
            // counted but gets no download. The other three outcomes break and go on to a
            // destination, conflicts included.
            continue;
        case CaptureImportDisposition::conflict:
            ++scan.conflictCount;
            break;
        case CaptureImportDisposition::metadataUncertain:
            ++scan.metadataUncertainCount;
            break;
        }
        // The reserved test ignores case and composition like the unique-name search, so two
        // remote names that differ only so never share a destination.
        QString destination;
        // A free natural name is taken directly, without listing the folder; the search is left
        // for names that exist or are reserved.
        if (!status && !reserved.contains(natural)) {
            destination = LocalFileFingerprint::standardizedPath(natural);
            reserved.insert(destination);
        } else {
            destination = uniqueLocalDestination(natural, reserved);
        }
        scan.downloads.append({object, destination, childPath(level.relativePath, safeName),
                               remoteParentPieces(level.remotePath)});
    }
    co_return scan;
}

namespace {

// A listed object of the collection walk with its local place: a file to download, or a folder,
// made already, to walk into.
struct PlacedObject {
    // For a folder only the object and the destination are filled in; they serve to build the next
    // level, and the entry itself never reaches the result.
    RemoteDownload download;
    QString safeName;
    bool isFolder = false;
};

// Blocking: the local names and folders of one listed level, in the listing's order, each folder
// made before the next name is chosen (a later file never takes its name).
QList<PlacedObject> placeLevel(const QList<MTPObject>& objects, const RemoteWalkLevel& level,
                               bool skipMatchingFiles, const std::shared_ptr<const SaveBackupFolder>& held,
                               const std::stop_token& token) {
    QList<PlacedObject> placed;
    ReservedDestinations reserved;
    for (const MTPObject& object : objects) {
        // A stop between two objects leaves the folders made so far in place.
        checkCancellation(token);
        const QString safeName = safeLocalName(object);
        const QString natural = appending(level.destination, safeName);
        if (object.isFolder()) {
            QString destination;
            // An existing folder is joined only when matching files are skipped. Otherwise a
            // second "saves" becomes "saves (2)", so that the new files do not mix with the old
            // ones.
            if (skipMatchingFiles && isLocalDirectory(natural)) {
                destination = LocalFileFingerprint::standardizedPath(natural);
                reserved.insert(destination);
            } else {
                destination = uniqueLocalDestination(natural, reserved);
            }
            if (held)
                held->createFolders(destination);
            else
                createFolders(destination);
            placed.append({{object, destination, {}, {}}, safeName, true});
            continue;
        }
        // No reservation is needed for a skipped file: it is on the disk, where the unique-name
        // search finds it.
        if (skipMatchingFiles && localFileMatches(natural, object))
            continue;
        // A file that stands under this name but does not match is left alone, and the new one is
        // numbered beside it: "save.bin" leads to "save (2).bin".
        placed.append({{object, uniqueLocalDestination(natural, reserved),
                        childPath(level.relativePath, safeName), remoteParentPieces(level.remotePath)},
                       safeName,
                       false});
    }
    return placed;
}

} // namespace

// The session, the held folder and the token are passed down to every level. The file worker is a
// plain pointer used again after each suspension, so it must outlive the whole walk.
QCoro::Task<QList<RemoteDownload>> collectRemoteDownloads(std::shared_ptr<MTPDeviceSession> session,
                                                          RemoteWalkLevel level, bool skipMatchingFiles,
                                                          std::stop_token token,
                                                          std::shared_ptr<const SaveBackupFolder> held,
                                                          LocalFileIO* fileIO) {
    auto listing = listFolder(session, level.storageID, level.parentID, token);
    const QList<MTPObject> objects = co_await std::move(listing);
    // The level's local side in one go, on the file worker when there is one: a folder of a thousand
    // saves is listed and its folders made while the window goes on answering.
    QList<PlacedObject> placed;
    if (fileIO) {
        // The lambda owns copies of all it needs, as it runs on another thread while this
        // coroutine is suspended, and it checks the token the worker hands it.
        QFuture<QList<PlacedObject>> placing = fileIO->run(
            [objects, level, skipMatchingFiles, held](std::stop_token stop) {
                return placeLevel(objects, level, skipMatchingFiles, held, stop);
            },
            token);
        placed = co_await placing;
    } else {
        placed = placeLevel(objects, level, skipMatchingFiles, held, token);
    }
    QList<RemoteDownload> downloads;
    // Subfolders are walked only after the whole level is placed, so each child level finds its
    // parent folder made and its final name, numbered or not, settled.
    for (const PlacedObject& object : std::as_const(placed)) {
        if (!object.isFolder) {
            downloads.append(object.download);
            continue;
        }
        auto walking = collectRemoteDownloads(
            session, childLevel(level, object.download.object, object.safeName, object.download.destination),
            skipMatchingFiles, token, held, fileIO);
        downloads.append(co_await std::move(walking));
    }
    co_return downloads;
}

} // namespace kestrune
