#include "agent/agent_command_help.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

const QString kCommon = QStringLiteral("--id UUID; --api-version 1|2; --socket ABSOLUTE_PATH");

QStringList helpLines(std::initializer_list<const char*> words, const QStringList& resourceFolders = {}) {
    QStringList arguments{QStringLiteral("kestrune")};
    for (const char* word : words)
        arguments << QString::fromUtf8(word);
    return AgentCommandHelp::text(arguments, {QStringLiteral("1.0"), resourceFolders})
        .split(QLatin1Char('\n'));
}

qsizetype blockCount(const QStringList& lines) {
    return std::count_if(lines.cbegin(), lines.cend(),
                         [](const QString& line) { return line.startsWith(QStringLiteral("Example: ")); });
}

TEST(AgentCommandHelp, OneMethodOrAllOfThem) {
    const QStringList search = helpLines({"--agent", "files.search", "--help"});
    EXPECT_EQ(search.size(), 3 + 6 + 8);
    EXPECT_EQ(search.at(0),
              QStringLiteral("Usage: Kestrune --agent METHOD [--api-version 2] [--id UUID] [options]"));
    EXPECT_EQ(
        search.mid(3, 6),
        (QStringList{
            QString(), QStringLiteral("files.search [read]"),
            QStringLiteral("Required: --storage-id ID --path PATH (or --favorite-id UUID); --query TEXT"),
            QStringLiteral("Optional: --device-id ID; --connection-id ID; --limit 1..200; ") + kCommon,
            QStringLiteral("Agent Access method permission; no write confirmation."),
            QStringLiteral("Example: Kestrune --agent files.search --storage-id 1 --path / --query "
                           "mod --api-version 2")}));
    EXPECT_EQ(search.at(14),
              QStringLiteral("Exit codes: 0 success/help; 1 API rejection; 2 CLI/transport failure."));
    EXPECT_EQ(search.at(15), QStringLiteral("Guide: Docs/AI_AGENTS.md"));
    // Linux words: no other platform's account or temporary folder.
    EXPECT_TRUE(search.at(11).startsWith(QStringLiteral("Same user account; app running;")));
    const QString plan = helpLines({"--agent", "transfer.plan", "--help"}).join(QLatin1Char('\n'));
    EXPECT_TRUE(plan.contains(QStringLiteral(" --source /tmp/demo.txt "))) << plan.toStdString();
    EXPECT_FALSE(plan.contains(QStringLiteral("macOS")));
    EXPECT_FALSE(plan.contains(QStringLiteral("/private/")));

    for (const auto& words : {std::initializer_list<const char*>{"--agent", "--help"},
                              std::initializer_list<const char*>{"--agent", "capabilities", "-h"},
                              std::initializer_list<const char*>{"--agent", "Files.list", "-h"},
                              std::initializer_list<const char*>{"-h"}}) {
        const QStringList all = helpLines(words);
        EXPECT_EQ(blockCount(all), 11);
        EXPECT_EQ(all.size(), 3 + 11 * 6 + 8);
    }
}

TEST(AgentCommandHelp, MethodRecords) {
    const QList<AgentCommandHelp::Method> methods = AgentCommandHelp::allMethods();
    ASSERT_EQ(methods.size(), 11);
    QStringList names;
    for (const auto& method : methods) {
        names << method.name;
        EXPECT_TRUE(method.optional.join(QStringLiteral("; ")).endsWith(kCommon))
            << method.name.toStdString();
        EXPECT_TRUE(method.example.startsWith(QStringLiteral("Kestrune --agent ") + method.name));
        EXPECT_TRUE(method.example.endsWith(QStringLiteral(" --api-version 2")));
    }
    EXPECT_EQ(names, (QStringList{"device.status", "files.list", "files.search", "favorites.list",
                                  "browser.open", "operations.list", "transfer.plan", "transfer.commit",
                                  "operation.get", "operation.cancel", "transfer.enqueue"}));
    for (const int none : {0, 3, 5})
        EXPECT_TRUE(methods.at(none).required.isEmpty()) << names.at(none).toStdString();
    const auto optional = [&methods](int at) { return methods.at(at).optional; };
    EXPECT_TRUE(optional(1).contains(QStringLiteral("--offset N (use pagination.nextOffset)")));
    EXPECT_TRUE(optional(3).contains(QStringLiteral("--offset N")));
    for (const int at : {2, 4, 5}) {
        const QString joined = optional(at).join(u';');
        EXPECT_FALSE(joined.contains(QStringLiteral("--offset"))) << names.at(at).toStdString();
        EXPECT_EQ(joined.contains(QStringLiteral("--limit 1..200")), at != 4) << names.at(at).toStdString();
    }
    EXPECT_EQ(
        AgentCommandHelp::description(AgentBridgeMethod::transferCommit).example,
        QStringLiteral("Kestrune --agent transfer.commit --id COMMIT_UUID --plan-id PLAN_UUID --confirm "
                       "--api-version 2"));
    EXPECT_EQ(methods.at(9).effect, QStringLiteral("cancel"));
    EXPECT_EQ(methods.at(4).effect, QStringLiteral("navigate"));
}

TEST(AgentCommandHelp, CapabilitiesDocument) {
    const AgentCommandHelp::Capabilities bare = AgentCommandHelp::capabilities({QString(), {}});
    EXPECT_EQ(bare.appVersion, QStringLiteral("development"));
    EXPECT_EQ(bare.documentation, QStringLiteral("Docs/AI_AGENTS.md"));
    const QByteArray bytes = json::serialize(bare.toJson());
    QStringList keys;
    const Json document = json::parse(bytes);
    for (const auto& [key, value] : document.items())
        keys << QString::fromStdString(key);
    EXPECT_EQ(keys, (QStringList{"access", "appVersion", "cliResponseVersions", "defaultResponseVersion",
                                 "documentation", "exitCodes", "ids", "methods", "pathRules",
                                 "recommendedResponseVersion", "retry", "socketProtocolVersion",
                                 "websiteDocumentationURL"}));
    EXPECT_TRUE(bytes.startsWith(R"({"access":)"));
    EXPECT_EQ(document["cliResponseVersions"], Json::array({1, 2}));
    EXPECT_EQ(document["methods"][6]["name"], "transfer.plan") << "methods keep wire order";
    EXPECT_EQ(document["exitCodes"]["1"], "bridge rejected request");

    QTemporaryDir second;
    QFile guide(second.filePath(QStringLiteral("AI_AGENTS.md")));
    ASSERT_TRUE(guide.open(QIODevice::WriteOnly));
    guide.close();
    const QStringList folders{QStringLiteral("/nonexistent"), second.path()};
    EXPECT_EQ(AgentCommandHelp::capabilities({QStringLiteral("2.0"), folders}).documentation,
              guide.fileName());
    EXPECT_TRUE(helpLines({"--agent", "device.status"}, folders)
                    .contains(QStringLiteral("Guide: ") + guide.fileName()));
}

} // namespace
} // namespace kestrune
