// The agent's folder listings: canonical paths, the page of a listing, and files.list paging and
// freshness over the switch simulator.
#include "agent/agent_commands.h"
#include "agent/testing/agent_commands_fixture.h"
#include "mtp/mtp_codes.h"
#include "mtp/mtp_object.h"
#include "testing/counting_mtp_transport.h"

#include <QDir>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using testing::CountingMTPTransport;
using namespace testing::agent_commands;

// A path is canonical when it starts with exactly one slash, has no empty part in the middle and
// no part that is "." or "..". One trailing slash is accepted, and dots inside a longer name, as
// in "/a..b", are ordinary characters.
TEST(AgentRemotePath, CanonicalForms) {
    const QList<std::pair<const char*, bool>> cases{
        {"/", true},    {"/a/b", true},   {"/a/", true},   {"", false},      {"a", false},
        {"//a", false}, {"/a//b", false}, {"/./a", false}, {"/a/..", false}, {"/a..b", true},
    };
    for (const auto& [path, canonical] : cases)
        EXPECT_EQ(AgentCommands::isCanonicalRemotePath(QString::fromUtf8(path)), canonical) << path;
    // The NUL is appended as a QChar because a C string in the table above would end at it, and
    // the path would be tested without it.
    EXPECT_FALSE(AgentCommands::isCanonicalRemotePath(QStringLiteral("/a") + QChar(0)));
}

// Names that can't be one part of a path are dropped from the page, yet their objects still count
// towards the folder's totals, so an agent sees that the folder holds more than it is shown.
TEST(AgentFolderPage, InvalidNamesAreLeftOutButStillWeigh) {
    auto object = [](quint32 id, const QString& name, quint16 format, quint64 size) {
        MTPObject result;
        result.id = id;
        result.name = name;
        result.format = format;
        result.size = size;
        return result;
    };
    // Three names are unusable: ".", one with a slash and one with a NUL. Objects 3 and 4 remain,
    // one file and one folder, so both kinds are seen on the page.
    const QList<MTPObject> listing{
        object(1, QStringLiteral("."), 0x3001, 0),
        object(2, QStringLiteral("a/b"), 0x3000, 7),
        object(3, QStringLiteral("save.bin"), 0x3000, 5),
        object(4, QStringLiteral("mods"), 0x3001, 0),
        object(5, QStringLiteral("x") + QChar(0), 0x3000, 1),
    };
    const AgentFolderPage page = agentFolderPage(listing, 9, {QStringLiteral("games")}, 100, 0);
    // count covers only the two valid names, while bytes is 7 + 5 + 1 = 13 and folders counts both
    // "." and "mods", so those two totals include the omitted entries.
    EXPECT_EQ(page.details.value(QStringLiteral("count")), QStringLiteral("2"));
    EXPECT_EQ(page.details.value(QStringLiteral("omittedInvalidNames")), QStringLiteral("3"));
    EXPECT_EQ(page.details.value(QStringLiteral("bytes")), QStringLiteral("13"));
    EXPECT_EQ(page.details.value(QStringLiteral("folders")), QStringLiteral("2"));
    ASSERT_EQ(page.files.size(), 2);
    // The folder's handle 9 and its path names come from the arguments and are stamped on the
    // entry. The size travels as decimal text.
    EXPECT_EQ(
        page.files.at(0),
        (AgentFile{3, QStringLiteral("save.bin"), 9, {QStringLiteral("games")}, false, QStringLiteral("5")}));
    EXPECT_TRUE(page.files.at(1).isFolder);
}

// The totals describe the whole folder on every page: three entries, 5 + 3 = 8 bytes and one
// folder, whatever limit and offset select.
TEST_F(AgentCommandsTest, FilesListPagesValidEntries) {
    writeFile(console.consolePath(QStringLiteral("games/a.nsp")), "12345");
    writeFile(console.consolePath(QStringLiteral("games/b.nsp")), "123");
    QDir().mkpath(console.consolePath(QStringLiteral("games/mods")));
    connect();

    struct Case {
        std::optional<quint32> limit;
        std::optional<quint32> offset;
        qsizetype files;
        const char* truncated;
    };
    // A page is truncated when offset plus limit falls short of the count: 0 + 2 < 3 gives "yes",
    // 1 + 2 = 3 gives "no". An offset past the end is an empty page, not an error.
    const QList<Case> cases{
        {std::nullopt, std::nullopt, 3, "no"},
        {2, std::nullopt, 2, "yes"},
        {2, 1, 2, "no"}, // offset plus limit is exactly the count
        {1, 5, 0, "no"}, // past the end
    };
    for (const Case& c : cases) {
        AgentBridgeParameters params;
        params.storageID = sdCard();
        params.path = QStringLiteral("/GAMES"); // folder names match ignoring case
        params.limit = c.limit;
        params.offset = c.offset;
        const AgentIPCResponse reply = run(request(Method::filesList, params));
        ASSERT_TRUE(reply.ok) << qPrintable(reply.error->message);
        const AgentDetails details = *reply.result->details;
        EXPECT_EQ(reply.result->files->size(), c.files);
        EXPECT_EQ(details.value(QStringLiteral("count")), QStringLiteral("3"));
        EXPECT_EQ(details.value(QStringLiteral("bytes")), QStringLiteral("8"));
        EXPECT_EQ(details.value(QStringLiteral("folders")), QStringLiteral("1"));
        EXPECT_EQ(details.value(QStringLiteral("omittedInvalidNames")), QStringLiteral("0"));
        // The limit in force is reported back, so a request without one shows the default of 100.
        EXPECT_EQ(details.value(QStringLiteral("limit")), QString::number(c.limit.value_or(100)));
        EXPECT_EQ(details.value(QStringLiteral("truncated")), QString::fromUtf8(c.truncated));
        // The entries carry the folder name as the request spelled it, not as it is spelled on the
        // console.
        for (const AgentFile& file : *reply.result->files)
            EXPECT_EQ(file.pathNames, QStringList{QStringLiteral("GAMES")});
    }
    // The read token went back every time.
    EXPECT_FALSE(console.model->operationToken());

    // The path resolves, but the parentID sent along names another folder. The request is refused
    // rather than answered from either one.
    AgentBridgeParameters wrongParent;
    wrongParent.storageID = sdCard();
    wrongParent.path = QStringLiteral("/games");
    wrongParent.parentID = 4242;
    EXPECT_EQ(run(request(Method::filesList, wrongParent)).error->message,
              QStringLiteral("parentID does not match the resolved device path."));
    // Clearing parentID leaves the absent folder as the only reason to refuse, so the message
    // checked below comes from path resolution.
    AgentBridgeParameters missing = wrongParent;
    missing.parentID.reset();
    missing.path = QStringLiteral("/games/absent");
    EXPECT_EQ(run(request(Method::filesList, missing)).error->message,
              QStringLiteral("Switch destination folder is missing or ambiguous: /games/absent"));
    // The refused requests must give the read token back too, or later work on the device would
    // find it still held.
    EXPECT_FALSE(console.model->operationToken());
}

// An agent pages through a folder. A first page (offset 0) always shows the device as it is now; a
// later page may come from the first page's listing for a few seconds, at the cost of one
// GetObjectHandles whatever the path's depth, unless the console added or removed something or the
// session changed anything itself.
TEST_F(AgentCommandsTest, ListingFreshnessByOffsetAndChange) {
    // Stays null until the wrapper below runs while connecting, so it may be used only after
    // connect().
    std::shared_ptr<CountingMTPTransport> counting;
    // Must be set before connect(), since the session's transport is wrapped as it is made. The
    // counter then sits between the session and the simulated console and sees each operation
    // sent.
    console.wrapTransport =
        [&counting](std::shared_ptr<MTPTransport> inner) -> std::shared_ptr<MTPTransport> {
        counting = std::make_shared<CountingMTPTransport>(std::move(inner));
        return counting;
    };
    const QString folder = console.consolePath(QStringLiteral("games"));
    // Rebuilds the folder as four one-byte files, f0 to f3, undoing whatever the previous case
    // grew, added, renamed or removed.
    const auto fill = [&] {
        QDir(folder).removeRecursively();
        for (int index = 0; index < 4; ++index)
            writeFile(console.consolePath(QStringLiteral("games/f%1.nsp").arg(index)), "x");
    };
    fill();
    connect();
    // With two entries to a page, offset 0 gives f0 and f1, and offset 2 gives f2 and f3.
    const auto page = [&](quint32 offset) {
        AgentBridgeParameters params;
        params.storageID = sdCard();
        params.path = QStringLiteral("/games");
        params.limit = 2;
        params.offset = offset;
        return run(request(Method::filesList, params));
    };
    // "name:bytes ... of count", or the refusal.
    const auto shown = [](const AgentIPCResponse& reply) {
        if (!reply.ok)
            return reply.error->message;
        QStringList files;
        for (const AgentFile& file : reply.result->files.value_or(QList<AgentFile>{}))
            files.append(file.name + QLatin1Char(':') + file.bytes);
        return files.join(u' ') + QStringLiteral(" of ") +
               reply.result->details->value(QStringLiteral("count"));
    };
    // Rewrites a file under its own name, so its size changes while the set of names in the folder
    // does not.
    const auto grow = [&](const char* name) {
        writeFile(console.consolePath(QStringLiteral("games/") + QString::fromLatin1(name)),
                  QByteArray(5000, 'g'));
    };
    // Looks the handle up when the case acts, because fill() has recreated the files by then and
    // an earlier handle might no longer fit.
    const auto handleOf = [&](const char* name) {
        return console.object(QString::fromLatin1(name), console.object(QStringLiteral("games")).id).id;
    };
    using namespace std::chrono_literals;

    // One round: list the first page, let act change something, then ask for the page at offset
    // and compare both its text and the operations it cost.
    struct Case {
        const char* change;
        quint32 offset;
        std::function<void()> act;
        const char* shows;
        // Cut from the first page's listing: one GetObjectHandles and nothing else.
        bool kept;
    };
    // Expected pages are in name order. Adding e.nsp gives e, f0, f1, f2, f3, so offset 2 now
    // starts at f1. Renaming f0 to z gives f1, f2, f3, z, so offset 2 starts at f3. Both would
    // differ if the old listing were cut.
    const QList<Case> cases{
        {"nothing", 0, [] {}, "f0.nsp:1 f1.nsp:1 of 4", false},
        {"nothing", 2, [] {}, "f2.nsp:1 f3.nsp:1 of 4", true},
        {"grown in place on the console", 0, [&] { grow("f0.nsp"); }, "f0.nsp:5000 f1.nsp:1 of 4", false},
        // Same handle, same set: briefly, the later page still shows what the first page listed.
        {"grown in place on the console", 2, [&] { grow("f2.nsp"); }, "f2.nsp:1 f3.nsp:1 of 4", true},
        {"grown in place, time short of the bound", 2,
         [&] {
             grow("f2.nsp");
             // One millisecond before the bound the listing still serves, so the old size of 1 is
             // shown.
             now += AgentCommands::keptPageDuration - 1ms;
         },
         "f2.nsp:1 f3.nsp:1 of 4", true},
        {"grown in place, then the bound passed", 2,
         [&] {
             grow("f2.nsp");
             // At exactly the bound the listing has expired. The folder is read again and the new
             // size of 5000 appears.
             now += AgentCommands::keptPageDuration;
         },
         "f2.nsp:5000 f3.nsp:1 of 4", false},
        {"added on the console", 2,
         [&] { writeFile(console.consolePath(QStringLiteral("games/e.nsp")), "x"); },
         "f1.nsp:1 f2.nsp:1 of 5", false},
        {"folder removed on the console", 2, [&] { QDir(folder).removeRecursively(); },
         "Switch destination folder is missing or ambiguous: /games", false},
        {"renamed by the session", 2,
         [&] { console.session()->rename(handleOf("f0.nsp"), QStringLiteral("z.nsp")); },
         "f3.nsp:1 z.nsp:1 of 4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.change) + " offset " + std::to_string(c.offset));
        fill();
        // Makes the listing that a later page may be cut from. It has to follow fill() and come
        // before act(), so that the case's change is the only one between the two pages.
        const AgentIPCResponse first = page(0);
        ASSERT_TRUE(first.ok) << qPrintable(first.error->message);
        c.act();
        // Counting starts after act(), which leaves out the first page's operations and those of a
        // rename sent by the session itself.
        counting->reset();
        counting->record();
        const AgentIPCResponse reply = page(c.offset);
        counting->record(false);
        EXPECT_EQ(shown(reply), QString::fromUtf8(c.shows));
        const QList<quint16> sent = counting->operations();
        // A kept page still asks for the handles once, which is how an addition or removal is
        // noticed. Every other case, the refusal included, has to send more than that.
        if (c.kept)
            EXPECT_EQ(sent, QList<quint16>{rawValue(MTPOperation::getObjectHandles)});
        else
            EXPECT_GT(sent.size(), 1);
        // The read token went back every time.
        EXPECT_FALSE(console.model->operationToken());
    }
}

} // namespace
} // namespace kestrune
