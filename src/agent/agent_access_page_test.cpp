/*
 * Drives the Agent Access page as a user would, with clicks and keys, and checks both what it
 * shows and what reaches the store. The settings live in memory, folder choices are answered in
 * advance through FileDialogs, and copied text lands in a list, so neither a real chooser nor the
 * clipboard takes part. Widgets are found by object name, which makes those names part of what the
 * tests rely on. The last tests also hand pages to the settings renderer.
 */
#include "agent/agent_access_page.h"
#include "agent/agent_access_page_rules.h"
#include "agent/agent_access_store.h"
#include "dialogs/file_dialogs.h"
#include "settings/testing/settings_page_render.h"
#include "testing/no_time_limit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// What a page needs to run in a test. The settings are declared before the store because members
// are initialised in that order and the store reads them when it is built. Each fixture starts
// from empty settings, so no rule carries over from another test.
struct Fixture {
    std::shared_ptr<SettingsStore> defaults = SettingsStore::inMemory();
    AgentAccessStore store{defaults};
    FileDialogs dialogs;
    QStringList copied;

    AgentAccessPage::Options options(QString executable = QStringLiteral("/usr/bin/kestrune")) {
        AgentAccessPage::Options chosen;
        chosen.executablePath = std::move(executable);
        // The callback keeps a pointer to this fixture, so the fixture must outlive each page
        // built from these options and must not be moved. The tests declare the fixture first, and
        // the page is then destroyed before it.
        chosen.copyText = [this](const QString& text) { copied.append(text); };
        // A short time, so that the wait for the button to return from "Copied" to its normal text
        // ends soon.
        chosen.copiedFor = std::chrono::milliseconds(30);
        return chosen;
    }
};

// Searches all descendants, not just direct children, and gives null when none has both this type
// and this name. Tests rely on the null to prove that a control does not exist.
template <class T> T* child(const QWidget& page, const QString& name) {
    return page.findChild<T*>(name);
}

// Reads a list of roots as the accessible names of its rows, so comparing the result with the
// store checks the text offered to assistive technology as well as the order. The named list must
// exist on the page, because the lookup is used without a check.
QStringList rowTexts(const QWidget& page, const char* list) {
    QStringList texts;
    for (QWidget* row :
         child<QWidget>(page, QString::fromLatin1(list))->findChildren<QWidget*>(QStringLiteral("rootRow")))
        texts.append(row->accessibleName());
    return texts;
}

TEST(AgentAccessPage, ControlsWriteTheirRulesAndShowTheStoredOnes) {
    Fixture fixture;
    AgentAccessPage page(fixture.store, fixture.dialogs, fixture.options());
    // The visibility checks below need this: a child widget does not count as visible until its
    // window is shown.
    page.show();
    // The store's defaults: bridge off, no roots, every method allowed, nothing unattended.
    auto* bridge = child<QAbstractButton>(page, QStringLiteral("bridgeSwitch"));
    auto* transfers = child<QAbstractButton>(page, QStringLiteral("unattendedTransfersSwitch"));
    auto* replacements = child<QAbstractButton>(page, QStringLiteral("unattendedReplacementsSwitch"));
    ASSERT_TRUE(bridge && transfers && replacements);
    EXPECT_FALSE(bridge->isChecked());
    EXPECT_EQ(bridge->accessibleName(), QStringLiteral("Enable local automation bridge"));
    // Replacing files unattended depends on unattended transfers, so this switch cannot be used
    // while the other is off.
    EXPECT_FALSE(replacements->isEnabled());
    const QList<QCheckBox*> boxes = page.findChildren<QCheckBox*>();
    // There is one box for each bridge method, and by default all are ticked. Clearing one below
    // therefore leaves ten allowed actions in the store.
    EXPECT_EQ(boxes.size(), 11);
    for (QCheckBox* box : boxes)
        EXPECT_TRUE(box->isChecked()) << box->objectName().toStdString();
    EXPECT_TRUE(rowTexts(page, "sourceRoots").isEmpty());
    EXPECT_TRUE(child<QWidget>(page, QStringLiteral("sourceRoots"))
                    ->findChildren<QLabel*>()
                    .first()
                    ->text()
                    .contains(QStringLiteral("No source folders allowed.")));

    // From here each click is checked in the store, not just on the control, to show that the page
    // writes the rule at once.
    bridge->click();
    EXPECT_TRUE(fixture.store.enabled());
    child<QCheckBox>(page, QStringLiteral("action.transfer.plan"))->click();
    EXPECT_FALSE(fixture.store.allowedActions().contains(QStringLiteral("transfer.plan")));
    EXPECT_EQ(fixture.store.allowedActions().size(), 10);
    transfers->click();
    EXPECT_TRUE(fixture.store.unattendedTransfers());
    EXPECT_TRUE(replacements->isEnabled());
    replacements->click();
    EXPECT_TRUE(fixture.store.unattendedReplacements());
    // Turning transfers off must not clear the replacement rule, so that turning them on again
    // brings back the user's choice.
    transfers->click();
    // Disabled again, and its stored value kept.
    EXPECT_FALSE(replacements->isEnabled());
    EXPECT_TRUE(replacements->isChecked());

    // Destination roots: Return and Add run the same check; a refused draft stays with its error.
    auto* field = child<QLineEdit>(page, QStringLiteral("destinationField"));
    auto* add = child<QPushButton>(page, QStringLiteral("addDestinationButton"));
    auto* error = child<QLabel>(page, QStringLiteral("destinationError"));
    ASSERT_TRUE(field && add && error);
    EXPECT_FALSE(add->isEnabled());
    // Blank text cannot name a root, so spaces alone must leave Add disabled.
    QTest::keyClicks(field, QStringLiteral("  "));
    EXPECT_FALSE(add->isEnabled());
    // The spaces are still in the field and would otherwise come before the next text.
    field->clear();
    QTest::keyClicks(field, QStringLiteral("/a/../b"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), QStringLiteral("/a/../b"));
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("Enter an absolute path without . or .. components."));
    // The refused text was kept, so it is selected first and the typing replaces it.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("/switch/"));
    // This draft is accepted through the button and the next through Return. An accepted draft
    // empties the field and hides the earlier error.
    add->click();
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_FALSE(error->isVisible());
    QTest::keyClicks(field, QStringLiteral("/atmosphere"));
    QTest::keyClick(field, Qt::Key_Return);
    // "/switch/" was entered first, yet it comes second and without its trailing "/": the roots
    // are stored canonical and sorted.
    EXPECT_EQ(fixture.store.allowedDestinationRoots(),
              (QStringList{QStringLiteral("/atmosphere"), QStringLiteral("/switch")}));
    EXPECT_EQ(rowTexts(page, "destinationRoots"), fixture.store.allowedDestinationRoots());

    // Each row's Remove takes its own root away.
    const QList<QPushButton*> removes =
        child<QWidget>(page, QStringLiteral("destinationRoots"))->findChildren<QPushButton*>();
    ASSERT_EQ(removes.size(), 2);
    // The button's name includes its root, so a screen reader can tell one Remove from another.
    EXPECT_EQ(removes.first()->accessibleName(), QStringLiteral("Remove /atmosphere"));
    removes.first()->click();
    EXPECT_EQ(fixture.store.allowedDestinationRoots(), QStringList{QStringLiteral("/switch")});
    EXPECT_EQ(rowTexts(page, "destinationRoots"), QStringList{QStringLiteral("/switch")});
}

TEST(AgentAccessPage, SourceFoldersComeFromTheChooserResolved) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // The temporary folder may itself lie behind a symbolic link. The page stores resolved paths,
    // so the expected path has to start from a resolved one too.
    const QString real = QDir(root.path()).canonicalPath();
    ASSERT_TRUE(QDir().mkpath(real + QStringLiteral("/games/switch")));
    // The link "shortcut" points to "games/switch", so the chosen path and the path to be stored
    // differ.
    ASSERT_TRUE(QFile::link(real + QStringLiteral("/games/switch"), real + QStringLiteral("/shortcut")));

    Fixture fixture;
    AgentAccessPage page(fixture.store, fixture.dialogs, fixture.options());
    auto* add = child<QPushButton>(page, QStringLiteral("addSourceFolderButton"));
    ASSERT_TRUE(add);
    // Answers are set before the click that opens the chooser. The trailing "/" must not survive
    // in the stored root either.
    fixture.dialogs.setNextAnswer(real + QStringLiteral("/shortcut/"));
    add->click();
    // A dismissed chooser changes nothing.
    fixture.dialogs.setNextAnswer(std::nullopt);
    add->click();
    // Both clicks asked for a folder, which shows that the second changed nothing because it was
    // dismissed and not because no question was put.
    ASSERT_EQ(fixture.dialogs.askedFolders().size(), 2);
    EXPECT_EQ(fixture.dialogs.askedFolders().first(),
              (FileDialogs::ChooseFolder{QStringLiteral("Choose an allowed source folder"),
                                         QStringLiteral("Allow")}));
    // The store holds the folder behind the link, and only once.
    EXPECT_EQ(fixture.store.allowedSourceRoots(), QStringList{real + QStringLiteral("/games/switch")});
    EXPECT_EQ(rowTexts(page, "sourceRoots"), fixture.store.allowedSourceRoots());
}

TEST(AgentAccessPage, CopiedCommandRunsInAShellEvenWithAQuoteInThePath) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.filePath(QStringLiteral("it's here"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/kestrune");
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // "$0" is the path the script was started by, so the output proves that the shell found the
    // right program as well as the right arguments.
    script.write("#!/bin/sh\nprintf '%s|' \"$0\" \"$@\"\n");
    script.close();
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    Fixture fixture;
    AgentAccessPage::Options options = fixture.options(program);
    // The application listens where the client would not look: the command says where.
    const QString socket = folder + QStringLiteral("/agent.sock");
    options.socketPath = socket;
    // Differs from the socket above, which is what makes the command name it.
    options.defaultSocketPath = root.filePath(QStringLiteral("Kestrune/agent-v1.sock"));
    AgentAccessPage page(fixture.store, fixture.dialogs, options);
    auto* copy = child<QPushButton>(page, QStringLiteral("copyCommandButton"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->text(), QStringLiteral("Copy command"));
    // The label must show the same quoted text that is copied. The temporary path is inserted as
    // it is, which holds as long as it contains no quote of its own; only the folder "it's here"
    // needs the escape.
    EXPECT_EQ(child<QLabel>(page, QStringLiteral("cliCommand"))->text(),
              QStringLiteral("'") + root.path() +
                  QStringLiteral("/it'\\''s here/kestrune' --agent device.status") +
                  QStringLiteral(" --socket '") + root.path() + QStringLiteral("/it'\\''s here/agent.sock'"));
    copy->click();
    EXPECT_EQ(copy->text(), QStringLiteral("Copied"));
    // One click must copy exactly once, and the list is read by position below.
    ASSERT_EQ(fixture.copied.size(), 1);

    QProcess shell;
    // Runs the text the page really copied, not one rebuilt by the test.
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), fixture.copied.first()});
    ASSERT_TRUE(shell.waitForFinished(-1));
    EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()),
              program + QStringLiteral("|--agent|device.status|--socket|") + socket + QLatin1Char('|'));
    // The button goes back by itself after the 30 milliseconds set in the fixture. The wait
    // processes events, without which the change could not happen, and has no deadline, so a slow
    // machine does not fail it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return copy->text() == QStringLiteral("Copy command"); },
                                testing::noTimeLimit));
}

// The demo and simulator launches never start the bridge: a command copied there would only fail,
// and a bridge shown on would promise what no request gets.
TEST(AgentAccessPage, ALaunchWithoutTheBridgeSaysSoAndOffersNoCommand) {
    Fixture fixture;
    // The stored rules say the bridge is on, so the switch shown off below must come from the
    // launch and not from the settings.
    fixture.store.set(true, QStringList{}, QStringList{QStringLiteral("/switch")});
    AgentAccessPage::Options options = fixture.options();
    AppConfiguration demo;
    demo.mode = AppConfiguration::Mode::demo;
    // Uses the real explanation for demo mode, so the page is tested with the text it gets from
    // agentBridgeAbsence.
    options.bridgeAbsence = agentBridgeAbsence(demo);
    AgentAccessPage page(fixture.store, fixture.dialogs, options);
    page.show();

    auto* note = child<QWidget>(page, QStringLiteral("bridgeAbsence"));
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->accessibleName(), *options.bridgeAbsence);
    EXPECT_TRUE(
        note->findChild<QLabel*>()->text().startsWith(QStringLiteral("Demo mode does not serve agents")));
    auto* bridge = child<QAbstractButton>(page, QStringLiteral("bridgeSwitch"));
    EXPECT_FALSE(bridge->isChecked());
    EXPECT_FALSE(bridge->isEnabled());
    // The lookup gives null, so the button is not on the page at all rather than just hidden.
    EXPECT_FALSE(child<QWidget>(page, QStringLiteral("copyCommandButton")));
    EXPECT_FALSE(child<QWidget>(page, QStringLiteral("cliCommand")));
    // Nothing on the page changes a rule; what is stored stays for a launch with a bridge.
    EXPECT_FALSE(child<QWidget>(page, QStringLiteral("agentRules"))->isVisible());
    // Goes through all widgets so that a control added later is covered too. Being hidden or
    // disabled is enough; only a button or field that is both visible and enabled fails.
    for (QWidget* control : page.findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractButton*>(control) || qobject_cast<QLineEdit*>(control)) {
            EXPECT_FALSE(control->isVisible() && control->isEnabled()) << control->objectName().toStdString();
        }
    }
    // Showing the page without a bridge must not write its "off" back to the store.
    EXPECT_TRUE(fixture.store.enabled());
    EXPECT_EQ(fixture.store.allowedDestinationRoots(), QStringList{QStringLiteral("/switch")});

    render::renderSettingsPage(QStringLiteral("settings-agent-access-unserved"), [&] {
        return std::make_unique<AgentAccessPage>(fixture.store, fixture.dialogs, options);
    });
}

TEST(AgentAccessPage, RendersInBothAppearancesAtEveryTextSize) {
    // Two fixtures keep the filled rules out of the empty page.
    Fixture empty;
    render::renderSettingsPage(QStringLiteral("settings-agent-access-empty"), [&] {
        return std::make_unique<AgentAccessPage>(empty.store, empty.dialogs, empty.options());
    });
    Fixture filled;
    // Long and short roots, only two of the methods allowed, and transfers on with replacements
    // off, so both states of the boxes and switches appear.
    filled.store.set(
        true, QStringList{QStringLiteral("/home/someone/Games/Switch dumps/with a rather long name")},
        QStringList{QStringLiteral("/switch"), QStringLiteral("/atmosphere/contents")},
        QSet<QString>{QStringLiteral("device.status"), QStringLiteral("files.list")}, true, false);
    render::renderSettingsPage(QStringLiteral("settings-agent-access-filled"), [&] {
        AgentAccessPage::Options options =
            filled.options(QStringLiteral("/home/someone/.local/opt/kestrune-1.4.2/bin/kestrune"));
        // A launch on a folder of its own: the command names the socket.
        options.socketPath = QStringLiteral("/home/someone/.local/share/Kestrune-staging/agent.sock");
        options.defaultSocketPath = QStringLiteral("/run/user/1000/Kestrune/agent-v1.sock");
        auto page = std::make_unique<AgentAccessPage>(filled.store, filled.dialogs, options);
        // The "." piece makes canonicalDestinationRoot refuse this draft, which puts the page in
        // its error state through the model, without typing.
        page->model().setDestinationDraft(QStringLiteral("/a/./b"));
        page->model().addDestinationRoot();
        return page;
    });
}

} // namespace
} // namespace kestrune
