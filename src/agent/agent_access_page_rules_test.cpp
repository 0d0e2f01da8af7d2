/*
 * Checks the path, list and command rules mostly through tables of input and expected result, one
 * loop per table. The quoting is checked twice: first as exact text, then by letting a real shell
 * run the command against a small script that reports what it received. The tests share no state,
 * and the shell test makes its own temporary folder.
 */
#include "agent/agent_access_page_rules.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(AgentAccessPageRules, CanonicalDestinationRootAcceptsOnlyPlainAbsolutePaths) {
    struct Row {
        QString text;
        std::optional<QString> expected;
    };
    // An absent expected value means the text must be refused. The rows cover a trailing "/", the
    // bare root, relative and empty text, doubled slashes, and dot pieces in the middle and at the
    // end.
    const std::vector<Row> rows = {
        {QStringLiteral("/switch/"), QStringLiteral("/switch")},
        {QStringLiteral("/switch"), QStringLiteral("/switch")},
        {QStringLiteral("/"), QStringLiteral("/")},
        {QStringLiteral("/Nintendo/Album"), QStringLiteral("/Nintendo/Album")},
        // Dots inside a name are not "." pieces.
        {QStringLiteral("/a/.hidden/b..c"), QStringLiteral("/a/.hidden/b..c")},
        {QStringLiteral("switch"), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("/a//b"), std::nullopt},
        {QStringLiteral("//"), std::nullopt},
        {QStringLiteral("/a/./b"), std::nullopt},
        {QStringLiteral("/a/../b"), std::nullopt},
        {QStringLiteral("/a/.."), std::nullopt},
        {QStringLiteral("/a/b/."), std::nullopt},
        {QStringLiteral("/a") + QChar(u'\0') + QStringLiteral("b"), std::nullopt},
    };
    // Both sides are optionals, so one comparison covers acceptance as well as the exact canonical
    // text. The text is printed on failure to tell the rows apart.
    for (const Row& row : rows)
        EXPECT_EQ(canonicalDestinationRoot(row.text), row.expected) << row.text.toStdString();
}

TEST(AgentAccessPageRules, OnlyLaunchesThatStartTheBridgeServeAgents) {
    using Mode = AppConfiguration::Mode;
    struct Row {
        Mode mode;
        // The start of the expected explanation, or null for a mode that serves agents and so has
        // none.
        const char* says;
    };
    const std::vector<Row> rows = {
        {Mode::production, nullptr},
        {Mode::staging, nullptr},
        {Mode::demo, "Demo mode does not serve agents"},
        {Mode::switchSimulator, "The switch simulator does not serve agents"},
        {Mode::test, "This launch does not serve agents"},
    };
    for (const Row& row : rows) {
        // Adds the mode's name to a failure inside the loop, which would otherwise show only the
        // shared line.
        SCOPED_TRACE(modeName(row.mode).toStdString());
        AppConfiguration configuration;
        configuration.mode = row.mode;
        const std::optional<QString> absence = agentBridgeAbsence(configuration);
        // The explanation must be there exactly when the row has text. This has to be an ASSERT,
        // since the comparison below reads the row's text and may not run with a null pointer.
        ASSERT_EQ(absence.has_value(), row.says != nullptr);
        if (absence) {
            EXPECT_TRUE(absence->startsWith(QString::fromUtf8(row.says))) << absence->toStdString();
        }
    }
}

TEST(AgentAccessPageRules, AddingADestinationRootKeepsOneSortedCopy) {
    struct Row {
        QStringList roots;
        QString draft;
        std::optional<QStringList> expected;
    };
    // The first row also shows the trimming: spaces and a line break around "/switch" do not
    // count. In the third, "/switch/" becomes "/switch" before the duplicate check, so the list
    // keeps one entry. Blank text trims to nothing and is refused as not absolute.
    const std::vector<Row> rows = {
        {{}, QStringLiteral("  /switch  \n"), QStringList{QStringLiteral("/switch")}},
        {{QStringLiteral("/c")},
         QStringLiteral("/b"),
         QStringList{QStringLiteral("/b"), QStringLiteral("/c")}},
        {{QStringLiteral("/switch")}, QStringLiteral("/switch/"), QStringList{QStringLiteral("/switch")}},
        // "/" sorts first and is a root like any other.
        {{QStringLiteral("/a")}, QStringLiteral("/"), QStringList{QStringLiteral("/"), QStringLiteral("/a")}},
        // Case is kept and sorts by text: upper case first.
        {{QStringLiteral("/a")},
         QStringLiteral("/B"),
         QStringList{QStringLiteral("/B"), QStringLiteral("/a")}},
        {{QStringLiteral("/a")}, QStringLiteral("switch"), std::nullopt},
        {{QStringLiteral("/a")}, QStringLiteral("   "), std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(destinationRootsAdding(row.roots, row.draft), row.expected) << row.draft.toStdString();
}

// The list holds "/c" twice and out of order, so the result shows that both copies go and that the
// rest is not sorted.
TEST(AgentAccessPageRules, RemovingARootDropsEveryEqualEntryAndKeepsTheOrder) {
    const QStringList roots{QStringLiteral("/c"), QStringLiteral("/a"), QStringLiteral("/c"),
                            QStringLiteral("/b")};
    EXPECT_EQ(rootsRemoving(roots, QStringLiteral("/c")),
              (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
    // The comparison is case-sensitive, so "/C" matches nothing and the list comes back unchanged.
    EXPECT_EQ(rootsRemoving(roots, QStringLiteral("/C")), roots);
}

TEST(AgentAccessPageRules, CommandQuotesTheExecutableForTheShell) {
    EXPECT_EQ(agentCliCommand(QStringLiteral("/opt/Kestrune/bin/kestrune")),
              QStringLiteral("'/opt/Kestrune/bin/kestrune' --agent device.status"));
    // In the C++ literal each "\\" is one backslash: the shell sees '/it'\''s', which it joins
    // into the single word /it's.
    EXPECT_EQ(shellQuoted(QStringLiteral("/it's")), QStringLiteral("'/it'\\''s'"));
}

// The command names the socket only where the client would not look by itself.
TEST(AgentAccessPageRules, CommandNamesASocketOtherThanTheDefault) {
    const QString program = QStringLiteral("/usr/bin/kestrune");
    const QString byDefault = QStringLiteral("/run/user/1000/Kestrune/agent-v1.sock");
    // The name is printed on failure and the socket is passed with the same default path in each
    // row. Only a socket that is neither empty nor equal to that default may appear in the
    // expected command.
    const struct {
        const char* name;
        QString socket;
        QString expected;
    } rows[] = {
        {"socket not known", QString(), QStringLiteral("'/usr/bin/kestrune' --agent device.status")},
        {"the default socket", byDefault, QStringLiteral("'/usr/bin/kestrune' --agent device.status")},
        {"a launch's own folder", QStringLiteral("/home/a/.local/share/Kestrune-staging/agent.sock"),
         QStringLiteral("'/usr/bin/kestrune' --agent device.status --socket "
                        "'/home/a/.local/share/Kestrune-staging/agent.sock'")},
        {"a quote in the folder", QStringLiteral("/tmp/it's/agent.sock"),
         QStringLiteral("'/usr/bin/kestrune' --agent device.status --socket '/tmp/it'\\''s/agent.sock'")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(agentCliCommand(program, row.socket, byDefault), row.expected) << row.name;
}

// The copied command runs as written: a program whose folder holds a quote, a space and a "$"
// is found and receives exactly its arguments, the socket in that folder included.
TEST(AgentAccessPageRules, CopiedCommandRunsThroughTheShell) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // Without quoting, the "'" would open a string, the space would split the path and $HOME would
    // be expanded.
    const QString folder = root.filePath(QStringLiteral("it's a $HOME"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/kestrune");
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script prints its argument count and then each argument. The shell's printf repeats its
    // format until the arguments are used up, so each value ends in "|" and a wrongly split path
    // would show as an extra field.
    script.write("#!/bin/sh\nprintf '%s|' \"$#\" \"$@\"\n");
    // Closing writes out the buffered text, and Linux refuses to execute a file that is still open
    // for writing.
    script.close();
    ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QProcess shell;
    const QString socket = folder + QStringLiteral("/agent.sock");
    // No default socket is given, so the command must name this one.
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), agentCliCommand(program, socket)});
    ASSERT_TRUE(shell.waitForFinished(-1));
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    // The four arguments are the two fixed words, the --socket option and its path. The path has
    // to arrive with its quote, space and "$" intact.
    EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()),
              QStringLiteral("4|--agent|device.status|--socket|") + socket + QLatin1Char('|'));
}

} // namespace
} // namespace kestrune
