#pragma once

#include <QMap>
#include <QString>

namespace kestrune {

// The user's own temporary folder: "$XDG_RUNTIME_DIR/Kestrune" when the variable names an
// absolute folder, else "Kestrune-<effective uid>" in the system temporary folder (userTemporaryFolder).
// Created 0700 and checked to be a real folder of this user, because a fixed name in a shared /tmp could be
// another user's. Throws FileSystemError when it cannot be made private.
QString agentPrivateTemporaryFolder(const QMap<QString, QString>& environment);

} // namespace kestrune
