#include "app/agent_entry.h"

#include <cstdio>
#include <cstring>

namespace kestrune {

bool hasAgentArgument(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        if (argv[i] && std::strcmp(argv[i], "--agent") == 0)
            return true;
    }
    return false;
}

int runAgentClient(const QStringList& arguments) {
    Q_UNUSED(arguments);
    // The socket client is not here yet: every command line is answered with the usage line.
    std::fputs("Usage: Kestrune --agent METHOD [options].\n", stderr);
    return 2;
}

} // namespace kestrune
