#pragma once

#include <QStringList>

namespace kestrune {

// True when "--agent" stands anywhere in the arguments, the program name included.
bool hasAgentArgument(int argc, char** argv);

// The window-less command-line client; returns the process exit status.
int runAgentClient(const QStringList& arguments);

} // namespace kestrune
