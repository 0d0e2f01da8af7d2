#include "agent/agent_access_page_model.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Snapshot = AgentAccessStore::Snapshot;

struct Page {
    std::shared_ptr<SettingsStore> defaults = SettingsStore::inMemory();
    AgentAccessStore store{defaults};
    QStringList copied;
    AgentAccessPageModel model{&store, QStringLiteral("/opt/kestrune/bin/kestrune"),
                               [this](const QString& text) { copied.append(text); }};
};

// Each control changes its own rule and no other, starting from rules that differ from the
// defaults everywhere.
TEST(AgentAccessPageModel, EachControlWritesOnlyItsOwnRule) {
    struct Row {
        const char* control;
        std::function<void(AgentAccessPageModel&)> act;
        std::function<void(Snapshot&)> expect;
    };
    const std::vector<Row> rows = {
        {"bridge switch", [](AgentAccessPageModel& m) { m.setEnabled(false); },
         [](Snapshot& s) { s.enabled = false; }},
        {"remove source", [](AgentAccessPageModel& m) { m.removeSourceRoot(QStringLiteral("/home/a")); },
         [](Snapshot& s) { s.sourceRoots = {QStringLiteral("/home/b")}; }},
        {"add destination",
         [](AgentAccessPageModel& m) {
             m.setDestinationDraft(QStringLiteral(" /b/ "));
             m.addDestinationRoot();
         },
         [](Snapshot& s) {
             s.destinationRoots = {QStringLiteral("/b"), QStringLiteral("/c")};
         }},
        {"remove destination", [](AgentAccessPageModel& m) { m.removeDestinationRoot(QStringLiteral("/c")); },
         [](Snapshot& s) { s.destinationRoots = {}; }},
        {"action off",
         [](AgentAccessPageModel& m) { m.setActionAllowed(QStringLiteral("transfer.plan"), false); },
         [](Snapshot& s) { s.actions.remove(QStringLiteral("transfer.plan")); }},
        {"action on", [](AgentAccessPageModel& m) { m.setActionAllowed(QStringLiteral("files.list"), true); },
         [](Snapshot& s) { s.actions.insert(QStringLiteral("files.list")); }},
        {"unattended transfers", [](AgentAccessPageModel& m) { m.setUnattendedTransfers(false); },
         [](Snapshot& s) { s.unattendedTransfers = false; }},
        {"unattended replacements", [](AgentAccessPageModel& m) { m.setUnattendedReplacements(true); },
         [](Snapshot& s) { s.unattendedReplacements = true; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.control);
        Page page;
        page.store.set(true, QStringList{QStringLiteral("/home/a"), QStringLiteral("/home/b")},
                       QStringList{QStringLiteral("/c")},
                       QSet<QString>{QStringLiteral("transfer.plan"), QStringLiteral("device.status")}, true,
                       false);
        Snapshot expected = page.store.snapshot();
        row.expect(expected);
        row.act(page.model);
        EXPECT_EQ(page.store.snapshot(), expected);
        // Written through to the stored keys: a fresh store reads the same rules.
        EXPECT_EQ(AgentAccessStore(page.defaults).snapshot(), expected);
    }
}

TEST(AgentAccessPageModel, RefusedDraftStaysWithAnErrorUntilAnAdditionSucceeds) {
    Page page;
    page.store.set(std::nullopt, std::nullopt, QStringList{QStringLiteral("/switch")});
    EXPECT_FALSE(page.model.canAddDestination());
    page.model.setDestinationDraft(QStringLiteral("  "));
    EXPECT_FALSE(page.model.canAddDestination());

    page.model.setDestinationDraft(QStringLiteral("/a/../b"));
    page.model.addDestinationRoot();
    EXPECT_EQ(page.model.destinationDraft(), QStringLiteral("/a/../b"));
    EXPECT_EQ(page.model.destinationError(),
              QStringLiteral("Enter an absolute path without . or .. components."));
    EXPECT_EQ(page.store.allowedDestinationRoots(), QStringList{QStringLiteral("/switch")});

    // A root already allowed is not added again, yet the field and the error clear.
    page.model.setDestinationDraft(QStringLiteral("/switch/"));
    page.model.addDestinationRoot();
    EXPECT_TRUE(page.model.destinationDraft().isEmpty());
    EXPECT_TRUE(page.model.destinationError().isEmpty());
    EXPECT_EQ(page.store.allowedDestinationRoots(), QStringList{QStringLiteral("/switch")});
}

TEST(AgentAccessPageModel, ReplacementSwitchIsInertWhileTransfersNeedApproval) {
    Page page;
    page.store.set(std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, true);
    page.model.setUnattendedTransfers(false);
    EXPECT_FALSE(page.model.canSetUnattendedReplacements());
    page.model.setUnattendedReplacements(false);
    // Kept while disabled.
    EXPECT_TRUE(page.store.unattendedReplacements());
}

TEST(AgentAccessPageModel, SourceRootsAreStoredResolvedSortedAndOnce) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString real = QDir(root.path()).canonicalPath();
    ASSERT_TRUE(QDir().mkpath(real + QStringLiteral("/b/games")));
    ASSERT_TRUE(QDir().mkpath(real + QStringLiteral("/a")));
    ASSERT_TRUE(QFile::link(real + QStringLiteral("/b/games"), real + QStringLiteral("/link")));

    Page page;
    page.model.addSourceRoot(real + QStringLiteral("/link/"));
    page.model.addSourceRoot(real + QStringLiteral("/b/./games"));
    page.model.addSourceRoot(real + QStringLiteral("/a"));
    page.model.addSourceRoot(real + QStringLiteral("/missing"));
    EXPECT_EQ(page.store.allowedSourceRoots(),
              (QStringList{real + QStringLiteral("/a"), real + QStringLiteral("/b/games")}));
}

TEST(AgentAccessPageModel, CopiedConfirmationEndsAfterItsDelay) {
    Page page;
    page.model.copyCommand();
    EXPECT_EQ(page.copied, QStringList{QStringLiteral("'/opt/kestrune/bin/kestrune' --agent device.status")});
    EXPECT_TRUE(page.model.commandCopied());
    // However late a busy machine gets to its timer.
    while (page.model.commandCopied())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_FALSE(page.model.commandCopied());
}

} // namespace
} // namespace kestrune
