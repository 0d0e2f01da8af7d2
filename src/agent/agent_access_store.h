#pragma once

#include "agent/agent_bridge_request.h"
#include "agent/agent_ipc_response.h"
#include "agent/agent_reply_records.h"
#include "base/settings_store.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrune {

// The agent access keys, kept with the bridge rather than in the shared table. The lists are
// stored as JSON array text: an INI file cannot tell an empty or one-element list from a missing
// key or a plain text, and an empty action list must stay "nothing allowed".
namespace AgentSettingKeys {
inline const SettingKey<bool> enabled{"Kestrune.Agent.enabled", SettingsScope::launch, false};
inline const char* const sourceRoots = "Kestrune.Agent.sourceRoots";
inline const char* const destinationRoots = "Kestrune.Agent.destinationRoots";
inline const char* const actions = "Kestrune.Agent.actions";
inline const SettingKey<bool> unattendedTransfers{"Kestrune.Agent.unattendedTransfers", SettingsScope::launch,
                                                  false};
inline const SettingKey<bool> unattendedReplacements{"Kestrune.Agent.unattendedReplacements",
                                                     SettingsScope::launch, false};
} // namespace AgentSettingKeys

// Whether a path lies at or under one of the roots: both standardised lexically ("." and repeated
// "/" removed, ".." resolved, no trailing "/"), then compared as exact, case-sensitive text.
// Links are never followed. An empty list or an empty root contains nothing, and a relative path
// lies under no root.
bool agentPathIsContained(const QString& path, const QStringList& roots);

// The user's grant to local automation, kept in the launch's user defaults. The rule properties
// belong to the main thread (the settings page); the checks read one consistent snapshot through
// a small locked gate and may run on any thread.
class AgentAccessStore : public QObject {
    Q_OBJECT

public:
    struct Snapshot {
        bool enabled = false;
        QStringList sourceRoots;
        QStringList destinationRoots;
        QSet<QString> actions;
        bool unattendedTransfers = false;
        bool unattendedReplacements = false;

        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    // Every method's wire text.
    static QSet<QString> defaultActions();

    // Reads the six keys; writes nothing.
    explicit AgentAccessStore(std::shared_ptr<SettingsStore> defaults, QObject* parent = nullptr);

    bool enabled() const { return enabled_; }
    const QStringList& allowedSourceRoots() const { return sourceRoots_; }
    const QStringList& allowedDestinationRoots() const { return destinationRoots_; }
    const QSet<QString>& allowedActions() const { return actions_; }
    bool unattendedTransfers() const { return unattendedTransfers_; }
    bool unattendedReplacements() const { return unattendedReplacements_; }

    // Main thread. Absent arguments keep their rule; the gate is replaced in one step and all six
    // keys are written, changed or not.
    void set(std::optional<bool> enabled, std::optional<QStringList> sourceRoots = std::nullopt,
             std::optional<QStringList> destinationRoots = std::nullopt,
             std::optional<QSet<QString>> actions = std::nullopt,
             std::optional<bool> unattendedTransfers = std::nullopt,
             std::optional<bool> unattendedReplacements = std::nullopt);

    // Any thread.
    Snapshot snapshot() const;
    bool permits(AgentBridgeMethod method, const std::optional<QString>& source,
                 const std::optional<QString>& destination) const;
    bool permitsUnattendedTransfer(const QString& source, const QString& destination,
                                   bool replacingFiles) const;
    // The UNAUTHORIZED reply to a request that permits() refused, naming the missing permission.
    AgentIPCResponse denial(const AgentBridgeRequest& request) const;

    static AgentAccessSummary summary(const Snapshot& snapshot);

signals:
    // Before the rules change, as the settings page expects.
    void rulesWillChange();

private:
    std::shared_ptr<SettingsStore> defaults_;
    mutable std::mutex gateLock_;
    Snapshot gate_;
    bool enabled_ = false;
    QStringList sourceRoots_;
    QStringList destinationRoots_;
    QSet<QString> actions_;
    bool unattendedTransfers_ = false;
    bool unattendedReplacements_ = false;
};

} // namespace kestrune
