#pragma once

#include "agent/agent_access_store.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

namespace kestrune {

// What the Agent Access settings page does, apart from drawing: every control writes its one
// rule through AgentAccessStore::set and leaves the others as they are; the page itself keeps
// only the destination draft, its error and the copy confirmation. Main thread.
class AgentAccessPageModel : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds copiedDuration{1500};
    using CopyText = std::function<void(const QString&)>;

    // copiedFor: how long the copy button reads "Copied" (tests shorten it).
    AgentAccessPageModel(AgentAccessStore* store, QString executablePath, CopyText copyText,
                         QObject* parent = nullptr, std::chrono::milliseconds copiedFor = copiedDuration);

    AgentAccessStore& store() const { return *store_; }

    void setEnabled(bool enabled);
    // A folder chosen in the dialog; links are resolved first. A folder that no longer exists, or
    // one already allowed, changes nothing.
    void addSourceRoot(const QString& chosenFolder);
    void removeSourceRoot(const QString& root);

    const QString& destinationDraft() const { return destinationDraft_; }
    void setDestinationDraft(const QString& draft);
    // The Add button: enabled for a draft that is not blank.
    bool canAddDestination() const { return !destinationDraft_.trimmed().isEmpty(); }
    // Add or Return: a refused draft stays with an error under the field.
    void addDestinationRoot();
    const QString& destinationError() const { return destinationError_; }
    void removeDestinationRoot(const QString& root);

    void setActionAllowed(const QString& wireName, bool allowed);
    void setUnattendedTransfers(bool unattended);
    // The replacement switch only acts while transfers run unattended; its stored value is kept
    // while it is disabled.
    bool canSetUnattendedReplacements() const { return store_->unattendedTransfers(); }
    void setUnattendedReplacements(bool unattended);

    // The socket the application listens on and the one the client uses by default; the command
    // names the first when they differ.
    void setSocketPath(QString socketPath, QString defaultSocketPath);
    QString command() const;
    void copyCommand();
    bool commandCopied() const { return commandCopied_; }

signals:
    // The draft, its error, the copy confirmation or (through this model) a rule changed.
    void changed();

private:
    AgentAccessStore* store_;
    QString executablePath_;
    QString socketPath_;
    QString defaultSocketPath_;
    CopyText copyText_;
    QString destinationDraft_;
    QString destinationError_;
    bool commandCopied_ = false;
    QTimer copiedTimer_;
};

} // namespace kestrune
