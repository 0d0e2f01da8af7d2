#include "agent/agent_socket_location.h"

#include <QDir>
#include <QStandardPaths>

namespace kestrune {

QString agentDefaultSocketPath(const QMap<QString, QString>& environment) {
    const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    const QString folder = !runtime.isEmpty() && QDir::isAbsolutePath(runtime)
                               ? QDir::cleanPath(runtime)
                               : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return folder + QStringLiteral("/Kestrune/agent-v1.sock");
}

} // namespace kestrune
