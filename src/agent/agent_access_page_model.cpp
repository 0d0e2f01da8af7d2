#include "agent/agent_access_page_model.h"

#include "agent/agent_access_page_rules.h"
#include "base/localization.h"

#include <QFileInfo>

namespace kestrune {

AgentAccessPageModel::AgentAccessPageModel(AgentAccessStore* store, QString executablePath, CopyText copyText,
                                           QObject* parent, std::chrono::milliseconds copiedFor)
    : QObject(parent)
    , store_(store)
    , executablePath_(std::move(executablePath))
    , copyText_(std::move(copyText)) {
    copiedTimer_.setSingleShot(true);
    copiedTimer_.setInterval(copiedFor);
    connect(&copiedTimer_, &QTimer::timeout, this, [this] {
        commandCopied_ = false;
        emit changed();
    });
}

void AgentAccessPageModel::setEnabled(bool enabled) {
    store_->set(enabled);
    emit changed();
}

void AgentAccessPageModel::addSourceRoot(const QString& chosenFolder) {
    // Resolves links and "." / ".." pieces, and drops a trailing "/".
    const QString root = QFileInfo(chosenFolder).canonicalFilePath();
    if (root.isEmpty() || store_->allowedSourceRoots().contains(root))
        return;
    store_->set(std::nullopt, rootsAdding(store_->allowedSourceRoots(), root));
    emit changed();
}

void AgentAccessPageModel::removeSourceRoot(const QString& root) {
    store_->set(std::nullopt, rootsRemoving(store_->allowedSourceRoots(), root));
    emit changed();
}

void AgentAccessPageModel::setDestinationDraft(const QString& draft) {
    destinationDraft_ = draft;
    emit changed();
}

void AgentAccessPageModel::addDestinationRoot() {
    const std::optional<QStringList> roots =
        destinationRootsAdding(store_->allowedDestinationRoots(), destinationDraft_);
    if (!roots) {
        destinationError_ = localized("Enter an absolute path without . or .. components.");
        emit changed();
        return;
    }
    if (*roots != store_->allowedDestinationRoots())
        store_->set(std::nullopt, std::nullopt, *roots);
    destinationDraft_.clear();
    destinationError_.clear();
    emit changed();
}

void AgentAccessPageModel::removeDestinationRoot(const QString& root) {
    store_->set(std::nullopt, std::nullopt, rootsRemoving(store_->allowedDestinationRoots(), root));
    emit changed();
}

void AgentAccessPageModel::setActionAllowed(const QString& wireName, bool allowed) {
    QSet<QString> actions = store_->allowedActions();
    if (allowed)
        actions.insert(wireName);
    else
        actions.remove(wireName);
    store_->set(std::nullopt, std::nullopt, std::nullopt, actions);
    emit changed();
}

void AgentAccessPageModel::setUnattendedTransfers(bool unattended) {
    store_->set(std::nullopt, std::nullopt, std::nullopt, std::nullopt, unattended);
    emit changed();
}

void AgentAccessPageModel::setUnattendedReplacements(bool unattended) {
    if (!canSetUnattendedReplacements())
        return;
    store_->set(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, unattended);
    emit changed();
}

void AgentAccessPageModel::setSocketPath(QString socketPath, QString defaultSocketPath) {
    socketPath_ = std::move(socketPath);
    defaultSocketPath_ = std::move(defaultSocketPath);
    emit changed();
}

QString AgentAccessPageModel::command() const {
    return agentCliCommand(executablePath_, socketPath_, defaultSocketPath_);
}

void AgentAccessPageModel::copyCommand() {
    copyText_(command());
    commandCopied_ = true;
    // A second press restarts the wait.
    copiedTimer_.start();
    emit changed();
}

} // namespace kestrune
