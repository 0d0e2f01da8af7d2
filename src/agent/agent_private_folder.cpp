#include "agent/agent_private_folder.h"

#include "base/file_system.h"

#include <QDir>
#include <unistd.h>

namespace kestrune {

QString agentPrivateTemporaryFolder(const QMap<QString, QString>& environment) {
    const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    const QString folder =
        !runtime.isEmpty() && QDir::isAbsolutePath(runtime)
            ? QDir::cleanPath(runtime) + QStringLiteral("/Kestrune")
            : QDir::tempPath() + QStringLiteral("/Kestrune-") + QString::number(::geteuid());
    fs::ensurePrivateDirectory(folder, 0700);
    return folder;
}

} // namespace kestrune
