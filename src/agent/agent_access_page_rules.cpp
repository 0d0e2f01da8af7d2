/*
 * Turns the text a user types for a destination root into a canonical list of roots, and builds
 * the text that tells an agent how to reach the application or why it cannot. A draft goes through
 * trimming, then canonicalDestinationRoot, then the duplicate check and the sorted insert. The
 * functions keep no state: lists come in by constant reference and go out as new values.
 */
#include "agent/agent_access_page_rules.h"

#include "base/localization.h"

#include <algorithm>

namespace kestrune {

std::optional<QString> canonicalDestinationRoot(const QString& text) {
    if (!text.startsWith(QLatin1Char('/')) || text.contains(QChar(u'\0')) ||
        text.contains(QStringLiteral("//")))
        return std::nullopt;
    // With "//" refused above, only a leading or trailing "/" can yield an empty piece, so
    // skipping those loses nothing else. "/switch/" gives one piece and is rebuilt as "/switch";
    // "/" gives none and is rebuilt as "/".
    const QStringList pieces = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        if (piece == QStringLiteral(".") || piece == QStringLiteral(".."))
            return std::nullopt;
    }
    return QStringLiteral("/") + pieces.join(QLatin1Char('/'));
}

QStringList rootsAdding(const QStringList& roots, const QString& root) {
    QStringList result = roots;
    if (!result.contains(root))
        result.append(root);
    std::sort(result.begin(), result.end());
    return result;
}

std::optional<QStringList> destinationRootsAdding(const QStringList& roots, const QString& draft) {
    const std::optional<QString> root = canonicalDestinationRoot(draft.trimmed());
    if (!root)
        return std::nullopt;
    // A root already present returns the list in its given order, without sorting.
    if (roots.contains(*root))
        return roots;
    return rootsAdding(roots, *root);
}

QStringList rootsRemoving(const QStringList& roots, const QString& root) {
    QStringList result = roots;
    result.removeAll(root);
    return result;
}

QString shellQuoted(const QString& text) {
    QString escaped = text;
    // The shell has no escape inside single quotes, so each quote closes the word, adds an escaped
    // quote and opens it again.
    escaped.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

QString agentCliCommand(const QString& executablePath, const QString& socketPath,
                        const QString& defaultSocketPath) {
    QString command = shellQuoted(executablePath) + QStringLiteral(" --agent device.status");
    // An empty socket path means it is not known, so the client is left to find it.
    if (!socketPath.isEmpty() && socketPath != defaultSocketPath)
        command += QStringLiteral(" --socket ") + shellQuoted(socketPath);
    return command;
}

bool launchServesAgents(const AppConfiguration& configuration) {
    return configuration.isExternal();
}

std::optional<QString> agentBridgeAbsence(const AppConfiguration& configuration) {
    if (launchServesAgents(configuration))
        return std::nullopt;
    switch (configuration.mode) {
    case AppConfiguration::Mode::demo:
        return localized("Demo mode does not serve agents: the bridge is not listening, so no command "
                         "reaches Kestrune. Agents are served when Kestrune runs normally or in staging.");
    case AppConfiguration::Mode::switchSimulator:
        return localized("The switch simulator does not serve agents: the bridge is not listening, so no "
                         "command reaches Kestrune. Agents are served when Kestrune runs normally or in "
                         "staging.");
    default:
        return localized("This launch does not serve agents: the bridge is not listening, so no command "
                         "reaches Kestrune. Agents are served when Kestrune runs normally or in staging.");
    }
}

} // namespace kestrune
