/*
 * Derives the user's name and folders from an environment map given by the caller, falling back to
 * the account entry or Qt's folders when a variable gives nothing usable. Only
 * privateTemporaryFolder creates anything; the other functions just return text.
 */
#include "base/user_folders.h"

#include "base/file_system.h"

#include <QDir>
#include <pwd.h>
#include <unistd.h>

namespace kestrune {

uid_t effectiveUserID() {
    return ::geteuid();
}

QString userName(const QMap<QString, QString>& environment) {
    const QString user = environment.value(QStringLiteral("USER"));
    if (!user.isEmpty())
        return user;
    // getpwuid returns storage that a later call may overwrite, so the name is copied out at once.
    if (const struct passwd* entry = ::getpwuid(effectiveUserID()))
        return QString::fromLocal8Bit(entry->pw_name);
    return {};
}

QString userTemporaryFolder(const QMap<QString, QString>& environment) {
    const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        return QDir::cleanPath(runtime) + QStringLiteral("/Kestrune");
    return QDir::tempPath() + QStringLiteral("/Kestrune-") + QString::number(effectiveUserID());
}

QString userCacheFolder(const QMap<QString, QString>& environment) {
    const QString cache = environment.value(QStringLiteral("XDG_CACHE_HOME"));
    if (!cache.isEmpty() && QDir::isAbsolutePath(cache))
        return QDir::cleanPath(cache) + QStringLiteral("/Kestrune");
    QString home = environment.value(QStringLiteral("HOME"));
    if (home.isEmpty() || !QDir::isAbsolutePath(home)) {
        if (const struct passwd* entry = ::getpwuid(effectiveUserID()))
            home = QString::fromLocal8Bit(entry->pw_dir);
    }
    // Checked a second time because the account may have no entry, or one without an absolute
    // home.
    if (home.isEmpty() || !QDir::isAbsolutePath(home))
        home = QDir::homePath();
    return QDir::cleanPath(home) + QStringLiteral("/.cache/Kestrune");
}

QString privateTemporaryFolder(const QMap<QString, QString>& environment) {
    const QString cache = userCacheFolder(environment);
    // Both levels are checked: the cache folder holds other private files too.
    fs::ensurePrivateDirectory(cache, 0700);
    // Reached only once the cache folder has passed; a refusal there throws first and leaves no
    // tmp inside it.
    const QString folder = cache + QStringLiteral("/tmp");
    fs::ensurePrivateDirectory(folder, 0700);
    return folder;
}

} // namespace kestrune
