/*
 * Creates private folders with unique names and removes them again, looking only one level deep. A
 * folder is claimed by the mkdir call itself, and removal checks each path with lstat before
 * touching it.
 */
#include "translations/translation_temporary_folder.h"

#include "base/file_system.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::TranslationTemporaryFolder {

QString make(const QString& root, const QString& prefix) {
    const QString folder =
        root + QLatin1Char('/') + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // mkdir fails on a name that already exists, so success means this call made the folder.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        throw FileSystemError(QStringLiteral("mkdir"), folder, errno);
    return folder;
}

void remove(const QString& folder) {
    const QByteArray encoded = QFile::encodeName(folder);
    struct stat status {};
    // Only a real folder is emptied: a link there is not ours to follow.
    if (::lstat(encoded.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return;
    // Hidden and System also list dot files and broken links; one left behind would make rmdir
    // fail.
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QByteArray entry = QFile::encodeName(folder + QLatin1Char('/') + name);
        struct stat entryStatus {};
        // A link to a folder is no folder to lstat, so the link goes and its target stays.
        if (::lstat(entry.constData(), &entryStatus) == 0 && !S_ISDIR(entryStatus.st_mode))
            ::unlink(entry.constData());
    }
    ::rmdir(encoded.constData());
}

} // namespace kestrune::TranslationTemporaryFolder
