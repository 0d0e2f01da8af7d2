#pragma once

#include "base/app_configuration.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace kestrune {

// The canonical form of a console destination root typed by the user (already trimmed): an
// absolute path without "//", "." or ".." pieces or NUL, with no trailing "/" ("/" itself stays).
// Nothing when the text is not acceptable. Case is kept; the device is not asked.
std::optional<QString> canonicalDestinationRoot(const QString& text);

// The destination roots after adding a draft from the text field: nothing when the draft is
// refused; otherwise the roots with the canonical draft added once, sorted.
std::optional<QStringList> destinationRootsAdding(const QStringList& roots, const QString& draft);
// A root added once to a list kept in ascending text order.
QStringList rootsAdding(const QStringList& roots, const QString& root);
// Every entry equal to the root removed, the others in their order.
QStringList rootsRemoving(const QStringList& roots, const QString& root);

// A path as one word for a POSIX shell: single-quoted, each "'" written as '\''.
QString shellQuoted(const QString& text);
// The command with which an agent reaches the running application from a shell. It names the
// socket the application listens on unless that is the one the client finds by itself (an
// application on a folder of its own, as a staging launch is, would otherwise be out of reach).
QString agentCliCommand(const QString& executablePath, const QString& socketPath = {},
                        const QString& defaultSocketPath = {});

// Whether this launch serves agents at all: only production and staging launches start the bridge.
// The application's start, the Agent Access page and the Device Doctor all ask here.
bool launchServesAgents(const AppConfiguration& configuration);

// Why agents cannot reach this launch of Kestrune, in plain words for the Agent Access page and the
// Device Doctor; nothing when it serves them (launchServesAgents).
std::optional<QString> agentBridgeAbsence(const AppConfiguration& configuration);

} // namespace kestrune
