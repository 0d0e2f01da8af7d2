#include "app/agent_entry.h"

#include "agent/agent_cli.h"

#include <QDir>
#include <QFileInfo>
#include <cstring>

namespace kestrune {

namespace {

// Where the agent guide may lie: an installation's share folder, a build tree's resources, the
// source tree. Found from the executable itself, because no application object exists yet.
QStringList resourceFolders() {
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    QStringList folders;
    if (!executable.isEmpty()) {
        const QString dir = QFileInfo(executable).absolutePath();
        folders << QDir::cleanPath(dir + QStringLiteral("/../share/kestrune"))
                << dir + QStringLiteral("/resources");
    }
    folders << QStringLiteral(KESTRUNE_SOURCE_RESOURCES);
    return folders;
}

} // namespace

bool hasAgentArgument(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        if (argv[i] && std::strcmp(argv[i], "--agent") == 0)
            return true;
    }
    return false;
}

int runAgentClient(const QStringList& arguments) {
    return AgentCLI::run(arguments, AgentCLI::processSetup(resourceFolders()));
}

} // namespace kestrune
