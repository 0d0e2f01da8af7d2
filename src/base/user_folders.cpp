#include "base/user_folders.h"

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

} // namespace kestrune
