/*
 * Compares a backup folder with the manifest in its root and sorts the differences into the lists
 * of a report. SaveBackupInspector::inspect() checks the root, reads the manifest, indexes its
 * entries by comparisonKey(), lets FolderWalk index the files on disk by the same key, and then
 * matches the two indexes in both directions. Differences between manifest and disk are collected,
 * while links, special files, duplicate paths and an unusable manifest end the inspection with an
 * exception. Sizes are compared before digests, so a file of the wrong length is not read.
 */
#include "backups/backup_folder_check.h"

#include "backups/core/backup_file_safety.h"
#include "backups/core/save_backup_integrity_error.h"
#include "backups/core/save_backup_manifest_store.h"
#include "backups/core/save_backup_manifest_validation.h"
#include "base/errors.h"
#include "base/file_system.h"

#include <QFile>
#include <QHash>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace kestrune {

namespace {

using SaveBackupManifestStore::validate;
using Entry = SaveBackupManifest::Entry;

const QString manifestName = QString::fromUtf8(SaveBackupManifest::fileName);

// Two paths are the same file here if they differ only in case or in how accents are composed:
// "Saves/A.dat" and "saves/a.dat" share one key. Manifest and disk must both go through this
// function, or their entries would not meet.
QString comparisonKey(const QString& path) {
    return path.normalized(QString::NormalizationForm_C).toLower();
}

// Orders by code point, not by UTF-16 unit as QString does. U+1F600 is stored as a pair starting
// with D83D and would sort before U+FF21 by units; by code points it comes after it.
void sortByScalars(QStringList& list) {
    std::stable_sort(list.begin(), list.end(), [](const QString& a, const QString& b) {
        const QList<uint> left = a.normalized(QString::NormalizationForm_C).toUcs4();
        const QList<uint> right = b.normalized(QString::NormalizationForm_C).toUcs4();
        return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
    });
}

QString joined(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// lstat: nothing is followed. The platform's error when the item cannot be examined.
struct stat examined(const QString& path) {
    struct stat info {};
    if (::lstat(fs::encodedPath(path).constData(), &info) != 0)
        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("inspect")), path, errno);
    return info;
}

// Every lstat failure gives nullopt, a denied permission as much as a missing item, so inspect()
// reports a manifest it cannot examine as unavailable.
std::optional<struct stat> examinedIfPresent(const QString& path) {
    struct stat info {};
    if (::lstat(fs::encodedPath(path).constData(), &info) != 0)
        return std::nullopt;
    return info;
}

// Integrity errors and cancellation pass through unchanged; any other failure on the way to a
// decoded manifest becomes malformedManifest. Without the separate catch, a cancelled inspection
// would look like a damaged backup.
SaveBackupManifest readManifest(const QString& path, const std::stop_token& token) {
    try {
        SaveBackupManifestStore::rejectSymlinkAncestors(path);
        SaveBackupManifestStore::fileStamp(path, true);
        return SaveBackupManifestStore::loadManifest(path, token);
    } catch (const SaveBackupIntegrityError&) {
        throw;
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        throw SaveBackupIntegrityError::malformedManifest();
    }
}

// The walk over the whole tree: regular files by comparison key. The first folder that cannot be
// listed is recorded and ends the walk; everything else that is wrong ends the inspection.
class FolderWalk {
public:
    // The token and the list are kept by reference and must outlive the walk.
    FolderWalk(QString root, const std::stop_token& token, QStringList& unreadable)
        : root_(std::move(root))
        , token_(token)
        , unreadable_(unreadable) {}

    QHash<QString, QString> files; // key -> relative path as on disk

    void walk() { visit(root_, QString()); }

private:
    // False once the walk has stopped.
    bool visit(const QString& folder, const QString& relativeFolder) {
        DIR* directory = ::opendir(fs::encodedPath(folder).constData());
        if (!directory) {
            unreadable_.append(folder);
            return false;
        }
        // The names are collected and the folder closed before any subfolder is visited, so a deep
        // tree does not hold one descriptor per level.
        QStringList names;
        // readdir returns null both at the end and on failure; only errno tells them apart, and it
        // has to be cleared first.
        errno = 0;
        while (const dirent* entry = ::readdir(directory)) {
            const QString name = QFile::decodeName(entry->d_name);
            if (name != QLatin1String(".") && name != QLatin1String(".."))
                names.append(name);
        }
        // Read before closedir, which may set errno itself.
        const bool failed = errno != 0;
        ::closedir(directory);
        if (failed) {
            unreadable_.append(folder);
            return false;
        }
        // readdir gives no fixed order. Sorting makes the walk meet the same problem first each
        // time the same tree is inspected.
        names.sort();
        for (const QString& name : std::as_const(names)) {
            checkCancellation(token_);
            const QString path = joined(folder, name);
            const QString relative =
                relativeFolder.isEmpty() ? name : relativeFolder + QLatin1Char('/') + name;
            validate(relative);
            // Only the manifest in the root is left out, as the relative path is compared: a file
            // of that name in a subfolder is treated like any other.
            if (relative == manifestName)
                continue;
            SaveBackupManifestStore::rejectSymlinkAncestors(path);
            const struct stat info = examined(path);
            if (S_ISLNK(info.st_mode))
                throw SaveBackupIntegrityError::symlink(relative);
            // Folders are entered but not recorded, so an empty one leaves no trace in the report.
            if (S_ISDIR(info.st_mode)) {
                if (!visit(path, relative))
                    return false;
                continue;
            }
            if (!S_ISREG(info.st_mode))
                throw SaveBackupIntegrityError::unsupportedEntry(relative);
            const QString key = comparisonKey(relative);
            // On a case-sensitive disk "a.dat" and "A.dat" can lie side by side. They share a key,
            // so the second one ends the inspection.
            if (files.contains(key))
                throw SaveBackupIntegrityError::duplicatePath(relative);
            files.insert(key, relative);
        }
        return true;
    }

    const QString root_;
    const std::stop_token& token_;
    QStringList& unreadable_;
};

} // namespace

// A legacy manifest is never verified, even if every byte matches.
bool SaveBackupIntegrityReport::isVerified() const {
    return manifest && manifest->isCompleted() && missing.isEmpty() && changed.isEmpty() && extra.isEmpty() &&
           unreadable.isEmpty() && incomplete.isEmpty() && !legacy;
}

SaveBackupIntegrityReport SaveBackupInspector::inspect(const QString& chosen, const std::stop_token& token) {
    QString root = chosen;
    // lstat follows a link when the path ends in a slash, which would hide that the root itself is
    // a link. "/backup//" becomes "/backup", and "/" is kept.
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);

    SaveBackupManifestStore::rejectSymlinkAncestors(root);
    const struct stat folder = examined(root);
    if (!S_ISDIR(folder.st_mode))
        throw S_ISLNK(folder.st_mode) ? SaveBackupIntegrityError::symlink(root)
                                      : SaveBackupIntegrityError::unsupportedEntry(root);

    const QString manifestPath = joined(root, manifestName);
    const std::optional<struct stat> manifestInfo = examinedIfPresent(manifestPath);
    if (manifestInfo && S_ISLNK(manifestInfo->st_mode))
        throw SaveBackupIntegrityError::symlink(manifestName);
    if (!manifestInfo || !S_ISREG(manifestInfo->st_mode))
        throw SaveBackupIntegrityError::manifestUnavailable();
    SaveBackupIntegrityReport report;
    report.manifest = readManifest(manifestPath, token);
    const SaveBackupManifest& manifest = *report.manifest;

    // The pointers lead into report.manifest, which must not be changed while this index is in
    // use.
    QHash<QString, const Entry*> entries;
    for (const Entry& entry : manifest.files) {
        checkCancellation(token);
        const QString& place = entry.localPlace();
        validate(place);
        const QString key = comparisonKey(place);
        if (entries.contains(key))
            throw SaveBackupIntegrityError::duplicatePath(place);
        entries.insert(key, &entry);
        // An entry that lacks a receipt is noted here but still compared below, so it can also
        // appear among the missing or changed files.
        if (!entry.localPath || !entry.queueID || !entry.sha256 || !entry.actualBytes ||
            entry.state != Entry::State::completed)
            report.incomplete.append(place);
    }

    // If a folder cannot be listed, the walk stops there, and entries it had not reached are then
    // listed as missing beside the unreadable folder.
    FolderWalk walk(root, token, report.unreadable);
    walk.walk();

    for (auto found = entries.cbegin(); found != entries.cend(); ++found) {
        checkCancellation(token);
        const Entry& entry = **found;
        const QString& place = entry.localPlace();
        const auto file = walk.files.constFind(found.key());
        if (file == walk.files.cend()) {
            report.missing.append(place);
            continue;
        }
        if (entry.state != Entry::State::completed || !entry.sha256 || !entry.actualBytes) {
            report.incomplete.append(place);
            continue;
        }
        // Opened under the spelling found on disk, while the report names the place as the
        // manifest spells it.
        const QString path = joined(root, *file);
        const struct stat info = examined(path);
        if (!S_ISREG(info.st_mode)) {
            report.unreadable.append(place);
            continue;
        }
        const quint64 size = info.st_size > 0 ? quint64(info.st_size) : 0;
        // A save recorded with 4096 bytes and found with 4097 is changed whatever its digest, so
        // the file need not be read.
        if (size != *entry.actualBytes) {
            report.changed.append(place);
            continue;
        }
        try {
            if (SaveBackupManifestStore::stableDigest(path, token).sha256 != *entry.sha256)
                report.changed.append(place);
        } catch (...) {
            report.changed.append(place);
        }
    }

    // The other direction: files on disk that no manifest entry claims.
    for (auto file = walk.files.cbegin(); file != walk.files.cend(); ++file)
        if (!entries.contains(file.key()))
            report.extra.append(*file);

    sortByScalars(report.missing);
    sortByScalars(report.changed);
    sortByScalars(report.extra);
    sortByScalars(report.unreadable);
    // An unfinished entry whose file exists is added twice, once while indexing and once while
    // comparing.
    report.incomplete.removeDuplicates();
    sortByScalars(report.incomplete);
    report.legacy = manifest.schemaVersion < 2;
    return report;
}

} // namespace kestrune
