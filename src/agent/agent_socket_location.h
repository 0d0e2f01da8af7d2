#pragma once

#include <QMap>
#include <QString>

namespace kestrune {

// Where the production application listens for agents and where the client looks by default:
// "$XDG_RUNTIME_DIR/Kestrune/agent-v1.sock" when the variable names an absolute folder (the
// per-user runtime folder is the home of sockets), else "Kestrune/agent-v1.sock" in the user's
// data folder. Only computes the path; nothing is created.
QString agentDefaultSocketPath(const QMap<QString, QString>& environment);

} // namespace kestrune
