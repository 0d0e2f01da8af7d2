#include "agent/agent_package_folder.h"

#include "agent/agent_request_validator.h"

#include <QDir>
#include <QFileInfo>

namespace kestrune {

QString agentAtmosphereFolder(const QString& source) {
    AgentRequestValidator::checkAtmospherePackage(source);
    const QString chosen = QDir::cleanPath(source);
    if (QFileInfo(chosen).fileName().compare(QLatin1String("atmosphere"), Qt::CaseInsensitive) == 0)
        return chosen;
    return chosen + QStringLiteral("/atmosphere");
}

} // namespace kestrune
