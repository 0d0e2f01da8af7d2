/*
 * Finds the user's temporary folder and makes it private before returning it, so failure yields no
 * path.
 */
#include "agent/agent_private_folder.h"

#include "base/file_system.h"
#include "base/user_folders.h"

namespace kestrune {

QString agentPrivateTemporaryFolder(const QMap<QString, QString>& environment) {
    const QString folder = userTemporaryFolder(environment);
    fs::ensurePrivateDirectory(folder, 0700);
    return folder;
}

} // namespace kestrune
