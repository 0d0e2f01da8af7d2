/*
 * Exercises the access rules from three sides: summary() and agentPathIsContained() through tables
 * of cases, a live store through set() followed by its checks, and persistence by building another
 * store over the same settings. The fixture's in-memory settings are shared by the stores a test
 * makes, so what one writes the next one reads. Within a test the set() calls build on each other,
 * since an absent argument keeps its rule, so their order matters.
 */
#include "agent/agent_access_store.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Snapshot = AgentAccessStore::Snapshot;

// Lets the tables state actions as wire texts, the form in which they are stored, rather than as
// enum values.
QSet<QString> set(std::initializer_list<const char*> texts) {
    QSet<QString> result;
    for (const char* text : texts)
        result.insert(QString::fromLatin1(text));
    return result;
}

// A stored switch counts in the summary only if it can take effect. Transfers need access enabled,
// the transfer.commit action and their own switch; replacements need all of that and their switch
// too.
TEST(AgentAccessSummary, UnattendedSwitchesAreReportedAsEffectiveValues) {
    struct Case {
        const char* name;
        Snapshot snapshot;
        bool transfers;
        bool replacements;
    };
    // Snapshot is filled by position: enabled, source roots, destination roots, actions,
    // unattended transfers, unattended replacements. Reordering its fields would change what these
    // rows mean.
    const QList<Case> cases{
        {"disabled", {false, {}, {}, set({"files.list", "device.status"}), true, true}, false, false},
        {"replacements alone", {true, {}, {}, set({"transfer.commit"}), false, true}, false, false},
        {"no commit action", {true, {}, {}, set({"transfer.plan"}), true, true}, false, false},
        {"both on", {true, {}, {}, set({"transfer.commit"}), true, true}, true, true},
        {"transfers only", {true, {}, {}, set({"transfer.commit"}), true, false}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AgentAccessSummary summary = AgentAccessStore::summary(c.snapshot);
        EXPECT_EQ(summary.unattendedTransfers, c.transfers);
        EXPECT_EQ(summary.unattendedReplacements, c.replacements);
    }
    // A QSet has no fixed order, so the summary must sort. The actions are listed even though
    // access is disabled in this case.
    EXPECT_EQ(AgentAccessStore::summary(cases.at(0).snapshot).allowedActions,
              (QStringList{QStringLiteral("device.status"), QStringLiteral("files.list")}));
}

TEST(AgentPathContainment, ExactTextAfterLexicalStandardisation) {
    // Containment works on whole components: "/Volumes/Data2/a" begins with the text
    // "/Volumes/Data" but is a sibling of it. ".." is resolved before the comparison, so
    // "/switch/../etc/passwd" becomes "/etc/passwd" and falls outside "/switch".
    const QList<std::tuple<const char*, const char*, bool>> cases{
        {"/Volumes/Data", "/Volumes/Data", true},
        {"/Volumes/Data/a", "/Volumes/Data", true},
        {"/Volumes/Data2/a", "/Volumes/Data", false},
        {"/anything/at/all", "/", true},
        {"/switch/a", "/switch/", true},
        {"/switch/a", "/switch/./", true},
        {"/switch/a", "/Switch", false},
        {"/switch/../etc/passwd", "/switch", false},
        {"/switch//a/./b", "/switch/a", true},
        {"/anything", "", false},
        {"switch/a", "/switch", false},
        {"switch/a", "/", false},
    };
    for (const auto& [path, root, contained] : cases) {
        SCOPED_TRACE(std::string(path) + " in " + root);
        EXPECT_EQ(agentPathIsContained(QString::fromLatin1(path), {QString::fromLatin1(root)}), contained);
    }
    // With no roots there is nothing to lie under, so the answer is no rather than "unrestricted".
    EXPECT_FALSE(agentPathIsContained(QStringLiteral("/a"), {}));
}

class AgentAccessStoreTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so every test starts with empty settings.
    std::shared_ptr<SettingsStore> defaults = SettingsStore::inMemory();
};

TEST_F(AgentAccessStoreTest, PermitsAndDenialNameTheMissingPermission) {
    AgentAccessStore fresh(defaults);
    AgentBridgeRequest status{1, QStringLiteral("id"), AgentBridgeMethod::deviceStatus, {}};
    // Nothing is stored yet, so access is off and even a request without paths is refused.
    EXPECT_FALSE(fresh.permits(AgentBridgeMethod::deviceStatus, {}, {}));
    const AgentIPCResponse denial = fresh.denial(status);
    EXPECT_FALSE(denial.ok);
    EXPECT_EQ(denial.id, QStringLiteral("id"));
    EXPECT_EQ(denial.error->code, QStringLiteral("UNAUTHORIZED"));
    EXPECT_EQ(denial.error->message, QStringLiteral("This request is not permitted by Agent Access."));
    EXPECT_EQ(denial.error->details,
              (AgentDetails{{QStringLiteral("settings"), QStringLiteral("Agent Access")},
                            {QStringLiteral("method"), QStringLiteral("device.status")},
                            {QStringLiteral("requiredPermission"), QStringLiteral("enabled")}}));

    fresh.set(true);
    EXPECT_TRUE(fresh.permits(AgentBridgeMethod::transferPlan, {}, {}))
        << "absent actions allow every method";
    const std::optional<QString> source = QStringLiteral("/home/a/x.nsp");
    // Turning access on grants no paths: a request that names a source needs a root that contains
    // it.
    EXPECT_FALSE(fresh.permits(AgentBridgeMethod::transferPlan, source, {}));
    AgentBridgeRequest plan{1, QStringLiteral("id"), AgentBridgeMethod::transferPlan, {}};
    plan.params.source = source;
    EXPECT_EQ(fresh.denial(plan).error->details->value(QStringLiteral("requiredPermission")),
              QStringLiteral("sourceRoots or destinationRoots"));
    AgentBridgeRequest browse{1, QStringLiteral("id"), AgentBridgeMethod::browserOpen, {}};
    browse.params.destination = QStringLiteral("/switch");
    // The empty first argument keeps access enabled from the earlier call; only the two root lists
    // change.
    fresh.set({}, QStringList{QStringLiteral("/home/a")}, QStringList{QStringLiteral("/switch/games")});
    EXPECT_TRUE(
        fresh.permits(AgentBridgeMethod::transferPlan, source, QStringLiteral("/switch/games/x.nsp")));
    // "/switch" is the parent of the allowed "/switch/games", and a root grants nothing above
    // itself.
    EXPECT_FALSE(fresh.permits(AgentBridgeMethod::browserOpen, {}, browse.params.destination));
    EXPECT_EQ(fresh.denial(browse).error->details->value(QStringLiteral("requiredPermission")),
              QStringLiteral("destinationRoots"));

    // An empty set is a value, unlike the absent arguments before it: it replaces the rule and
    // allows no action. Access stays enabled, so the denial now names the action.
    fresh.set({}, {}, {}, QSet<QString>{});
    EXPECT_FALSE(fresh.permits(AgentBridgeMethod::deviceStatus, {}, {}));
    EXPECT_EQ(fresh.denial(status).error->details->value(QStringLiteral("requiredPermission")),
              QStringLiteral("action"));
}

TEST_F(AgentAccessStoreTest, UnattendedTransfersNeedCommitAndBothSwitchesForReplacements) {
    AgentAccessStore store(defaults);
    const QString source = QStringLiteral("/home/a/x.nsp");
    const QString destination = QStringLiteral("/switch/x.nsp");
    store.set(true, QStringList{QStringLiteral("/home/a")}, QStringList{QStringLiteral("/switch")}, {}, true,
              false);
    EXPECT_TRUE(store.permitsUnattendedTransfer(source, destination, false));
    // The paths and the transfer switch suffice for new files, but overwriting needs the second
    // switch as well.
    EXPECT_FALSE(store.permitsUnattendedTransfer(source, destination, true));
    store.set({}, {}, {}, {}, {}, true);
    EXPECT_TRUE(store.permitsUnattendedTransfer(source, destination, true));
    // The unattended switches do not widen the roots: "/home/b" is outside "/home/a".
    EXPECT_FALSE(store.permitsUnattendedTransfer(QStringLiteral("/home/b/x.nsp"), destination, false));
    // Planning and enqueueing are allowed here, yet without transfer.commit nothing may run
    // unattended.
    store.set({}, {}, {}, set({"transfer.plan", "transfer.enqueue"}));
    EXPECT_FALSE(store.permitsUnattendedTransfer(source, destination, false));
}

TEST_F(AgentAccessStoreTest, SetRewritesEveryKeyAndRulesSurviveARestart) {
    const auto store = defaults;
    {
        AgentAccessStore access(store);
        access.set(true);
        EXPECT_TRUE(store->contains(QStringLiteral("Kestrune.Agent.unattendedReplacements")));
        // Only enabled was passed to set(), yet the default actions are written out too, as sorted
        // JSON array text.
        EXPECT_EQ(
            store->value(QStringLiteral("Kestrune.Agent.actions")).toString(),
            QStringLiteral(R"(["browser.open","device.status","favorites.list","files.list","files.search",)"
                           R"("operation.cancel","operation.get","operations.list","transfer.commit",)"
                           R"("transfer.enqueue","transfer.plan"])"));
        access.set({}, QStringList{QStringLiteral("/one")}, QStringList{}, QSet<QString>{});
        store->sync();
    }
    AgentAccessStore reloaded(store);
    // The second store has only the settings to go by, so equality here shows that each rule made
    // the round trip.
    EXPECT_EQ(reloaded.snapshot(), (Snapshot{true, {QStringLiteral("/one")}, {}, {}, false, false}))
        << "an empty action list stays empty; a one-element list stays a list";

    // Two kinds of damage: text that is not JSON, and valid JSON whose element is not a string.
    // The actions fall back to the default set, the roots to an empty list.
    store->setValue(QStringLiteral("Kestrune.Agent.actions"), QStringLiteral("not a list"));
    store->setValue(QStringLiteral("Kestrune.Agent.sourceRoots"), QStringLiteral("[1]"));
    AgentAccessStore corrupted(store);
    EXPECT_EQ(corrupted.allowedActions(), AgentAccessStore::defaultActions());
    EXPECT_TRUE(corrupted.allowedSourceRoots().isEmpty());
}

} // namespace
} // namespace kestrune
