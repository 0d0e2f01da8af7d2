#pragma once

#include "agent/agent_bridge_request.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kestrune {

// What an agent can learn without the application running: one fixed help record per method,
// printed as text by "--help" and as JSON by "--agent capabilities".
namespace AgentCommandHelp {

struct Method {
    QString name;
    QString effect; // "read", "navigate", "plan", "write" or "cancel"
    QStringList required;
    QStringList optional;
    QString confirmation;
    QString example;

    Json toJson() const;
    friend bool operator==(const Method&, const Method&) = default;
};

struct Capabilities {
    QList<qint64> cliResponseVersions{1, 2};
    qint64 defaultResponseVersion = 1;
    qint64 recommendedResponseVersion = 2;
    qint64 socketProtocolVersion = 1;
    QString appVersion;
    QList<Method> methods;
    QString pathRules;
    QString access;
    QString retry;
    QString ids;
    QString documentation;
    QString websiteDocumentationURL;

    Json toJson() const;
};

// Where the running build finds its version and its agent guide.
struct Installation {
    QString appVersion;          // "development" when empty
    QStringList resourceFolders; // searched in order for the guide
};

Method description(AgentBridgeMethod method);
// Every method in wire order.
QList<Method> allMethods();

// The guide's absolute path in the first resource folder that holds it, else "Docs/AI_AGENTS.md".
QString documentationPath(const QStringList& resourceFolders);

Capabilities capabilities(const Installation& installation);

// The help text for these process arguments: one method when "--agent" is followed by its name,
// all of them otherwise. Lines joined by line feeds, no final line feed.
QString text(const QStringList& arguments, const Installation& installation);

} // namespace AgentCommandHelp
} // namespace kestrune
