/*
 * Tests the request validator against real files in a temporary folder. Table-driven cases pair a
 * bad request with the exact code and message expected, since the agent is shown that text. The
 * fixture builds a small file and a nested tree with known sizes, and its transfer helper makes
 * requests that single tests then spoil in one place. Later tests change the disk after a check to
 * see that the recorded fingerprints notice it.
 */
#include "agent/agent_ipc_error.h"
#include "agent/agent_request_validator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrune {
namespace {

using Code = AgentIPCError::Code;
// Written in lower case on purpose: one test checks that the ID is returned with its case
// unchanged.
const char* const kID = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";

// Gives nothing when the call succeeds, so ASSERT_TRUE on the result fails a test whose request
// was wrongly accepted. Other exception types are not caught here and fail the test by themselves.
template <class Call> std::optional<AgentIPCError> failureOf(Call call) {
    try {
        call();
    } catch (const AgentIPCError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(AgentRequestValidator, DecodeCommandRefusals) {
    // Pastes its arguments in as raw JSON, so the caller supplies the quotes around text and can
    // pass a number such as 2 for the version.
    const auto line = [](const char* v, const char* id, const char* method) {
        return QByteArray(R"({"v":)") + v + R"(,"id":)" + id + R"(,"method":)" + method + R"(,"params":{}})";
    };
    const QByteArray id = QByteArray("\"") + kID + "\"";
    // The unknown-method line has no version, ID or params and must still be reported as
    // unsupported, which fixes the order of checks in decodeCommand. The lines built by the helper
    // are well formed apart from the one thing their name tells.
    const QList<std::tuple<const char*, QByteArray, Code, const char*>> cases{
        {"not JSON", "hello", Code::badRequest, "Malformed agent-v1 request."},
        {"unknown method", R"({"method":"files.delete"})", Code::unsupported,
         "Unsupported method. Run Kestrune --agent capabilities."},
        {"method not text", R"({"method":5})", Code::badRequest, "Malformed agent-v1 request."},
        {"version 2", line("2", id, "\"device.status\""), Code::badRequest, "Malformed agent-v1 request."},
        {"id not a UUID", line("1", "\"abc\"", "\"device.status\""), Code::badRequest,
         "Malformed agent-v1 request."},
        {"id in braces", line("1", "\"{0a1b2c3d-4e5f-6789-abcd-ef0123456789}\"", "\"device.status\""),
         Code::badRequest, "Malformed agent-v1 request."},
        // A NUL byte does not end the line's JSON, wherever it stands after the value.
        {"NUL then more", line("1", id, "\"device.status\"") + QByteArray(1, '\0') + "anything",
         Code::badRequest, "Malformed agent-v1 request."},
        {"NUL at the end", line("1", id, "\"device.status\"") + QByteArray(1, '\0'), Code::badRequest,
         "Malformed agent-v1 request."},
        {"bad path", R"({"v":1,"id":)" + id + R"(,"method":"files.list","params":{"path":"/a/"}})",
         Code::badRequest,
         "path must be canonical, relative to the storage root /, and must match any legacy "
         "destination/parentPath."},
    };
    // Code and message are both compared, because several refusals share badRequest and differ
    // only in the text.
    for (const auto& [name, bytes, code, message] : cases) {
        SCOPED_TRACE(name);
        const auto error = failureOf([&] { AgentRequestValidator::decodeCommand(bytes); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), code);
        EXPECT_EQ(error->message(), QString::fromUtf8(message));
    }
    // The accepted counterpart: resolvePath moves the path into destination and clears path, so
    // later code has one field to read.
    const AgentBridgeRequest request = AgentRequestValidator::decodeCommand(
        R"({"v":1,"id":")" + QByteArray(kID) + R"(","method":"files.list","params":{"path":"/switch/a"}})");
    EXPECT_EQ(request.id, QString::fromLatin1(kID)) << "kept in lower case as written";
    EXPECT_EQ(request.params.destination, QStringLiteral("/switch/a"));
    EXPECT_FALSE(request.params.path);
}

// Holds the files shared by the transfer tests. gtest builds a new fixture for each test, so one
// test may change or replace files without disturbing the next.
class AgentTransferValidationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        // The validator refuses a source reached through a link. Where the system's temporary
        // folder lies behind one, the plain path would make every case fail for that reason.
        root = QDir(folder.path()).canonicalPath();
        file = root + QStringLiteral("/game.nsp");
        write(file, "0123456789");
        // Below Tree stand two folders and three files of 10, 20 and 30 bytes. The sizes differ,
        // so a file left out of the total of 60 can be told from the result; the deepest file is
        // hidden to show that such names are walked too.
        tree = root + QStringLiteral("/Tree");
        QDir().mkpath(tree + QStringLiteral("/one/two"));
        write(tree + QStringLiteral("/a.bin"), QByteArray(10, 'a'));
        write(tree + QStringLiteral("/one/b.bin"), QByteArray(20, 'b'));
        write(tree + QStringLiteral("/one/two/.c.bin"), QByteArray(30, 'c'));
    }
    // Returns void because the fatal gtest assertions need that. The file is closed when the
    // function returns, so its bytes are on disk before a fingerprint is taken. Opening it for
    // writing empties an existing file but keeps its inode.
    static void write(const QString& path, const QByteArray& bytes) {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    // Leaves confirm and storageID unset. That is enough for a plan, which counts as confirmed,
    // while a commit needs confirm set by the test.
    AgentBridgeRequest transfer(AgentBridgeMethod method, const QString& source, AgentTransferKind kind,
                                const QString& destination) const {
        AgentBridgeRequest request{1, QString::fromLatin1(kID), method, {}};
        request.params.source = source;
        request.params.kind = kind;
        request.params.destination = destination;
        return request;
    }

    // Removes the folder and everything in it when the fixture is destroyed.
    QTemporaryDir folder;
    QString root;
    QString file;
    QString tree;
};

TEST_F(AgentTransferValidationTest, TransferCommandRefusals) {
    using K = AgentTransferKind;
    using M = AgentBridgeMethod;
    struct Case {
        const char* name;
        AgentBridgeRequest request;
        Code code;
        const char* message;
    };
    AgentBridgeRequest noKind = transfer(M::transferPlan, file, K::file, QStringLiteral("/switch/game.nsp"));
    noKind.params.kind.reset();
    // Accepted after the loop below, while the same request without a storage ID is one of the
    // refused cases.
    AgentBridgeRequest withStorage = transfer(M::transferPlan, file, K::file, QStringLiteral("/game.nsp"));
    withStorage.params.storageID = 65537;
    // Every path in it is valid, so the missing confirm is the only cause left for the refusal.
    AgentBridgeRequest unconfirmed =
        transfer(M::transferCommit, file, K::file, QStringLiteral("/switch/game.nsp"));
    // The cases down to the name in other case are refused by decodeTransferCommand itself. Those
    // from the unconfirmed commit on pass its checks and are refused by decode, which shows that
    // decode's code and message come through unchanged. Each destination that is not itself under
    // test ends in the right name, so that an earlier check does not answer first.
    const QList<Case> cases{
        {"missing kind", noKind, Code::badRequest,
         "Transfer requests require source, kind, and destination."},
        {"read method", transfer(M::filesList, file, K::file, QStringLiteral("/switch/game.nsp")),
         Code::badRequest, "Transfer requests require source, kind, and destination."},
        {"relative source",
         transfer(M::transferPlan, QStringLiteral("game.nsp"), K::file, QStringLiteral("/s/game.nsp")),
         Code::badRequest, "Transfer paths must be absolute."},
        {"doubled slash", transfer(M::transferPlan, file, K::file, QStringLiteral("/switch//game.nsp")),
         Code::badRequest, "Transfer paths must be absolute."},
        {"trailing slash", transfer(M::transferPlan, file, K::file, QStringLiteral("/switch/")),
         Code::badRequest, "Transfer destination contains traversal or is not canonical."},
        {"dot piece", transfer(M::transferPlan, file, K::file, QStringLiteral("/a/./game.nsp")),
         Code::badRequest, "Transfer destination contains traversal or is not canonical."},
        {"file to root", transfer(M::transferPlan, file, K::file, QStringLiteral("/")), Code::badRequest,
         "File destination must include the source filename."},
        {"layeredfs elsewhere", transfer(M::transferPlan, tree, K::layeredfs, QStringLiteral("/atmosphere")),
         Code::badRequest, "LayeredFS destination must be /."},
        {"one piece without storage", transfer(M::transferPlan, file, K::file, QStringLiteral("/game.nsp")),
         Code::badRequest, "File destination must include the source filename."},
        {"name in other case", transfer(M::transferPlan, file, K::file, QStringLiteral("/switch/Game.nsp")),
         Code::badRequest, "File destination must include the source filename."},
        {"commit without confirm", unconfirmed, Code::badRequest, "Unsupported or invalid agent-v1 request."},
        {"file kind for a folder", transfer(M::transferPlan, tree, K::file, QStringLiteral("/switch/Tree")),
         Code::badRequest, "File destination must include the unchanged filename in a non-root folder."},
        {"folder kind for a file",
         transfer(M::transferPlan, file, K::folder, QStringLiteral("/switch/game.nsp")), Code::badRequest,
         "File destination must include the unchanged filename in a non-root folder."},
        {"layeredfs of a file", transfer(M::transferPlan, file, K::layeredfs, QStringLiteral("/")),
         Code::badRequest, "LayeredFS requires a directory source and destination=/."},
        // Told what is missing, not an "unsupported entry" at a path that does not exist.
        {"layeredfs without atmosphere", transfer(M::transferPlan, tree, K::layeredfs, QStringLiteral("/")),
         Code::invalidPackage, "The selected folder does not contain an atmosphere/contents package."},
        {"gone",
         transfer(M::transferPlan, root + QStringLiteral("/gone.nsp"), K::file,
                  QStringLiteral("/s/gone.nsp")),
         Code::sourceChanged, "Source no longer exists or is unreadable."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = failureOf([&] { AgentRequestValidator::decodeTransferCommand(c.request); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        // A case with a null message would check the code alone.
        if (c.message) {
            EXPECT_EQ(error->message(), QString::fromUtf8(c.message));
        }
    }
    // Naming a storage lets a destination with a single piece pass both the check before the
    // rebuild and the one in decode.
    EXPECT_EQ(AgentRequestValidator::decodeTransferCommand(withStorage).destination,
              QStringLiteral("/game.nsp"));
    // ".." in a source is allowed as long as no link is involved: the text is cleaned to the path
    // of game.nsp, and that path is what the request then holds.
    const AgentTransferRequest viaDots = AgentRequestValidator::decodeTransferCommand(transfer(
        M::transferPlan, root + QStringLiteral("/Tree/../game.nsp"), K::file, QStringLiteral("/s/game.nsp")));
    EXPECT_EQ(viaDots.source, file);
    EXPECT_EQ(viaDots.byteCount(), 10u);
}

// Covers both places where links are caught: on the path to the source, by comparing it with its
// canonical form, and inside a tree, by the type test of the walk.
TEST_F(AgentTransferValidationTest, LinksAndSpecialItemsAreRefused) {
    const QString linkedFolder = root + QStringLiteral("/linked");
    ASSERT_EQ(::symlink(QFile::encodeName(tree).constData(), QFile::encodeName(linkedFolder).constData()), 0);
    const QString linkedFile = root + QStringLiteral("/link.nsp");
    ASSERT_EQ(::symlink(QFile::encodeName(file).constData(), QFile::encodeName(linkedFile).constData()), 0);
    // The first source is a real file reached through a linked folder, the second is a link
    // itself. The destination takes the name of the source, so the name check cannot be what
    // refuses them.
    for (const QString& source : {linkedFolder + QStringLiteral("/a.bin"), linkedFile}) {
        const auto request = transfer(AgentBridgeMethod::transferPlan, source, AgentTransferKind::file,
                                      QStringLiteral("/s/") + QFileInfo(source).fileName());
        const auto error = failureOf([&] { AgentRequestValidator::decodeTransferCommand(request); });
        ASSERT_TRUE(error) << source.toStdString();
        EXPECT_EQ(error->message(), QStringLiteral("Source must be an absolute canonical path."));
    }

    // Puts the item one folder down, so the refusal has to come out of the recursive call. The
    // temporary folder goes away when the lambda returns, and each kind of item starts from an
    // empty one.
    const auto badItem = [&](const std::function<void(const QString&)>& make) {
        QTemporaryDir inner(root + QStringLiteral("/bad-XXXXXX"));
        QDir().mkpath(inner.path() + QStringLiteral("/deep"));
        make(inner.path() + QStringLiteral("/deep/item"));
        return failureOf([&] { AgentRequestValidator::treeFingerprints(inner.path()); });
    };
    // The link points to an existing regular file, so a walk that followed links would accept it.
    const QList<std::pair<const char*, std::function<void(const QString&)>>> items{
        {"link", [&](const QString& at) { ::symlink("/etc/passwd", QFile::encodeName(at).constData()); }},
        {"fifo", [](const QString& at) { ::mkfifo(QFile::encodeName(at).constData(), 0600); }},
        {"socket",
         [](const QString& at) {
             // Binding creates the socket file, and closing the descriptor leaves it in place for
             // the walk to find.
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // The address starts zeroed and one byte is held back, so the path stays terminated.
             std::strncpy(address.sun_path, QFile::encodeName(at).constData(), sizeof(address.sun_path) - 1);
             ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
             ::close(fd);
         }},
    };
    for (const auto& [name, make] : items) {
        SCOPED_TRACE(name);
        const auto error = badItem(make);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), Code::invalidPackage);
        EXPECT_EQ(error->message(),
                  QStringLiteral("Transfer source contains an unsupported or unreadable item."));
    }
}

TEST_F(AgentTransferValidationTest, FolderTotalsAndChangesAfterValidation) {
    AgentBridgeRequest request = transfer(AgentBridgeMethod::transferCommit, tree, AgentTransferKind::folder,
                                          QStringLiteral("/switch/Tree"));
    // A commit is refused without this, whereas the plan requests in this file do without it.
    request.params.confirm = true;
    const AgentTransferRequest checked = AgentRequestValidator::decodeTransferCommand(request);
    // Counts "one" and "one/two"; Tree itself is the source and is not included.
    EXPECT_EQ(checked.folderCount(), 2);
    EXPECT_EQ(checked.byteCount(), 60u);
    // Two folders and three files, the hidden one among them.
    EXPECT_EQ(checked.treeFingerprints.size(), 5) << "hidden items are included";
    EXPECT_TRUE(checked.sourceIsUnchanged());

    // A stopped token has two outcomes: sourceIsUnchanged answers false although nothing changed,
    // while the walk throws, because it has no complete map to return.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(checked.sourceIsUnchanged(stop.get_token()));
    EXPECT_THROW(AgentRequestValidator::treeFingerprints(tree, stop.get_token()), CancellationError);

    // The same bytes under a new inode are another file.
    const QString inner = tree + QStringLiteral("/one/b.bin");
    // Copying and then renaming over the original gives the name a new inode. It also changes the
    // folder "one", so more than one recorded entry can differ.
    ASSERT_TRUE(QFile::copy(inner, inner + QStringLiteral(".new")));
    ASSERT_EQ(::rename(QFile::encodeName(inner + QStringLiteral(".new")).constData(),
                       QFile::encodeName(inner).constData()),
              0);
    EXPECT_FALSE(checked.sourceIsUnchanged());

    // An empty folder is a valid source. The destination is built from the generated folder name,
    // since the last piece must match it.
    QTemporaryDir empty(root + QStringLiteral("/Empty-XXXXXX"));
    const auto emptyChecked = AgentRequestValidator::decodeTransferCommand(
        transfer(AgentBridgeMethod::transferPlan, empty.path(), AgentTransferKind::folder,
                 QStringLiteral("/switch/") + QFileInfo(empty.path()).fileName()));
    EXPECT_TRUE(emptyChecked.treeFingerprints.isEmpty());
    EXPECT_EQ(emptyChecked.byteCount(), 0u);
    EXPECT_EQ(emptyChecked.folderCount(), 0);

    const auto fingerprint = AgentSourceFingerprint::at(file);
    ASSERT_TRUE(fingerprint);
    // Rewrites the file in place with 11 bytes instead of 10. The inode stays the same, so the
    // size alone is enough for the mismatch even if the clock has not moved on.
    write(file, "01234567890");
    EXPECT_FALSE(fingerprint->matchesCurrentItem(file)) << "resized";
    EXPECT_FALSE(AgentSourceFingerprint::at(root + QStringLiteral("/missing")));
}

TEST_F(AgentTransferValidationTest, LegacyFormAndLayeredFSPackages) {
    // Builds the one-shot form around the given params, so each case below spells out only the
    // part it tests.
    const auto legacy = [&](const QByteArray& params) {
        return QByteArray(R"({"v":1,"id":")") + kID + R"(","method":"transfer.enqueue","params":)" + params +
               "}";
    };
    const QByteArray source = file.toUtf8();
    // A missing confirm and a false one get different messages: the first fails while the fields
    // are read, the second is read and then refused.
    const auto missingConfirm = failureOf([&] {
        AgentRequestValidator::decode(
            legacy(R"({"source":")" + source + R"(","kind":"file","destination":"/s/game.nsp"})"), false);
    });
    ASSERT_TRUE(missingConfirm);
    EXPECT_EQ(missingConfirm->message(), QStringLiteral("Malformed agent-v1 request."));
    const auto declined = failureOf([&] {
        AgentRequestValidator::decode(
            legacy(R"({"source":")" + source +
                   R"(","kind":"file","destination":"/s/game.nsp","confirm":false})"),
            false);
    });
    ASSERT_TRUE(declined);
    EXPECT_EQ(declined->message(), QStringLiteral("Unsupported or invalid agent-v1 request."));
    // With allowStorageRoot false, the single piece in "/game.nsp" is too short even though the
    // name matches.
    const auto rootFile = failureOf([&] {
        AgentRequestValidator::decode(legacy(R"({"source":")" + source +
                                             R"(","kind":"file","destination":"/game.nsp","confirm":true})"),
                                      false);
    });
    ASSERT_TRUE(rootFile);
    EXPECT_EQ(rootFile->message(),
              QStringLiteral("File destination must include the unchanged filename in a non-root folder."));
    // The destination comes back exactly as given, with its capitals and its non-ASCII letter.
    EXPECT_EQ(AgentRequestValidator::validateDestination(QStringLiteral("/Switch/Ä")),
              QStringLiteral("/Switch/Ä"));

    // The source is the parent of the atmosphere folder, so the package check has to find the
    // child by itself.
    const QString package = root + QStringLiteral("/Mod");
    QDir().mkpath(package + QStringLiteral("/atmosphere/contents/0100000000010000"));
    const auto accepted =
        AgentRequestValidator::decode(legacy(R"({"source":")" + package.toUtf8() +
                                             R"(","kind":"layeredfs","destination":"/","confirm":true})"),
                                      false);
    // The folders "atmosphere", "atmosphere/contents" and the one inside it; the walk starts at
    // the package folder and not at atmosphere.
    EXPECT_EQ(accepted.treeFingerprints.size(), 3);
    QFile::remove(package + QStringLiteral("/atmosphere/contents/x"));
    QDir(package + QStringLiteral("/atmosphere/contents")).removeRecursively();
    // A regular file now takes the place of the contents folder. The atmosphere folder still
    // exists, so the refusal comes from the package validator and not from the check for a missing
    // atmosphere folder.
    write(package + QStringLiteral("/atmosphere/contents"), "not a folder");
    const auto missing = failureOf([&] {
        AgentRequestValidator::decode(legacy(R"({"source":")" + package.toUtf8() +
                                             R"(","kind":"layeredfs","destination":"/","confirm":true})"),
                                      false);
    });
    ASSERT_TRUE(missing);
    // decode turns the exception of the package check into invalidPackage and keeps its
    // description as the message.
    EXPECT_EQ(missing->code(), Code::invalidPackage);
    EXPECT_EQ(missing->message(),
              QStringLiteral("The selected folder does not contain an atmosphere/contents package."));
}

} // namespace
} // namespace kestrune
