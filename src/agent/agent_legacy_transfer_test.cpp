/*
 * Sends enqueue requests that wait on a confirmation sheet and follows each to its reply. A test
 * lays out files under source() and device() and connects. Then it either scripts the sheet with
 * answerSheet() before a legacy() call that returns the reply, or keeps the unfinished
 * acceptAgentTransfer() task and acts while it waits. Besides the reply, the tests check what is
 * left behind: the pending request, the transfer and operation IDs, the error line and the upload
 * count. A transport wrapper that stalls one write keeps device work in progress for the
 * disconnect test.
 */
#include "agent/testing/agent_transfer_fixture.h"

#include <condition_variable>
#include <mutex>
#include <utime.h>

namespace kestrune::testing::agent_transfers {
namespace {

// The request says /games/sub while the device has Games/Sub, so each folder on the way has to be
// matched ignoring case for the file to land in the existing one.
TEST_F(AgentTransferTest, LegacyTransferResolvesIgnoringCaseAndAnswersQueued) {
    writeFile(source(QStringLiteral("a.nsp")), QByteArray(900, 'a'));
    QDir().mkpath(device(QStringLiteral("Games/Sub")));
    connect();
    answerSheet(Answer::transfer);
    const AgentIPCResponse reply =
        legacy(enqueue(1, source(QStringLiteral("a.nsp")), Kind::file, QStringLiteral("/games/sub/a.nsp")));
    // An assertion rather than an expectation, because the lines below dereference the result.
    ASSERT_TRUE(reply.ok) << qPrintable(message(reply));
    EXPECT_EQ(reply.id, uuid(1));
    EXPECT_EQ(reply.result->state, QStringLiteral("queued"));
    EXPECT_FALSE(reply.result->operationId);
    EXPECT_EQ(fronts, 1);
    // The reply only says the transfer is queued. The device file and the cleared IDs can be
    // checked once the upload has ended.
    ASSERT_TRUE(uploadEnded());
    EXPECT_EQ(readFile(device(QStringLiteral("Games/Sub/a.nsp"))), QByteArray(900, 'a'));
    EXPECT_FALSE(commands->activeAgentTransferID);
    EXPECT_FALSE(commands->pendingAgentTransfer());
    EXPECT_FALSE(commands->agentCommandOperationID);
}

// Four requests run in turn on one connected console. Each must be refused with the given code and
// text, show the same text on the error line and leave no transfer or operation ID behind.
TEST_F(AgentTransferTest, LegacyRefusals) {
    writeFile(source(QStringLiteral("a.nsp")), "a");
    writeFile(source(QStringLiteral("Name.nsp")), "n");
    QDir().mkpath(source(QStringLiteral("real")));
    writeFile(source(QStringLiteral("real/b.nsp")), "b");
    QDir().mkpath(device(QStringLiteral("Games")));
    connect();
    struct Case {
        const char* name;
        AgentTransferRequest request;
        std::function<void()> beforeAnswer;
        const char* code;
        QString message;
    };
    int id = 1;
    // Takes the next request id on each call, so the cases get 1 to 4. All four requests are built
    // with the list, before the first beforeAnswer runs, so the edits to the source come after the
    // request was made.
    const auto file = [&](const QString& name, const QString& destination) {
        return enqueue(id++, source(name), Kind::file, destination);
    };
    const QList<Case> cases{
        {"source edited before the answer", file(QStringLiteral("a.nsp"), QStringLiteral("/games/a.nsp")),
         [&] {
             // Moves only the file times and leaves the content at its single byte, so the refusal
             // cannot come from a different size or different bytes.
             struct utimbuf times {
                 1000000000, 1000000000
             };
             ::utime(QFile::encodeName(source(QStringLiteral("a.nsp"))).constData(), &times);
         },
         "SOURCE_CHANGED", QStringLiteral("Source changed before confirmation.")},
        // The folder on the way was swapped for a link to the same content after the request.
        {"a folder on the way became a link",
         file(QStringLiteral("real/b.nsp"), QStringLiteral("/games/b.nsp")),
         [&] {
             // The rename has to come first: QFile::link() does not overwrite an existing entry,
             // so the name must be free.
             QDir().rename(source(QStringLiteral("real")), source(QStringLiteral("moved")));
             QFile::link(source(QStringLiteral("moved")), source(QStringLiteral("real")));
         },
         "SOURCE_CHANGED", QStringLiteral("Source changed before confirmation.")},
        // The validator keeps this out; a request that reaches the sheet is checked again.
        {"root destination",
         [&] {
             // Built with a valid destination and then changed in that one field, so the
             // destination is the only thing wrong with the request.
             AgentTransferRequest atRoot =
                 file(QStringLiteral("Name.nsp"), QStringLiteral("/games/Name.nsp"));
             atRoot.destination = QStringLiteral("/Name.nsp");
             return atRoot;
         }(),
         {},
         "BAD_REQUEST",
         QStringLiteral("Invalid destination filename.")},
        {"missing second folder, first found ignoring case",
         file(QStringLiteral("Name.nsp"), QStringLiteral("/games/sub/Name.nsp")),
         {},
         "BAD_REQUEST",
         QStringLiteral("Switch destination folder does not exist: /games/sub")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.beforeAnswer)
            c.beforeAnswer();
        // The answer is scripted before the request is sent, because legacy() returns only once
        // the reply is there.
        answerSheet(Answer::transfer);
        const AgentIPCResponse reply = legacy(c.request);
        EXPECT_EQ(code(reply), QString::fromUtf8(c.code));
        EXPECT_EQ(message(reply), c.message);
        EXPECT_EQ(console.model->errorMessage(), std::optional(c.message));
        EXPECT_FALSE(commands->activeAgentTransferID);
        EXPECT_FALSE(commands->agentCommandOperationID);
        // The next case must not start while this one still holds the console's operation token.
        EXPECT_TRUE(runEventsUntil([&] { return !console.model->operationToken(); }));
        // The first two cases expect the same text, so a message left over from one could make the
        // next pass.
        console.model->setErrorMessage(std::nullopt);
    }
    // Counted over all the cases: a refusal must come before any upload starts.
    EXPECT_EQ(uploadCalls, 0);
}

// Folders on the device are matched ignoring case, but the file name is not: name.nsp sent as
// Name.nsp is refused even though the folder matches exactly.
TEST_F(AgentTransferTest, LegacyCaseMismatchInTheNameIsRefused) {
    writeFile(source(QStringLiteral("name.nsp")), "n");
    QDir().mkpath(device(QStringLiteral("games")));
    connect();
    // The validator compares the name exactly too; a request that reaches the sheet is checked again.
    AgentTransferRequest request =
        enqueue(1, source(QStringLiteral("name.nsp")), Kind::file, QStringLiteral("/games/name.nsp"));
    request.destination = QStringLiteral("/games/Name.nsp");
    answerSheet(Answer::transfer);
    EXPECT_EQ(message(legacy(request)), QStringLiteral("Invalid destination filename."));
}

// A second request must be turned away without replacing or answering the one already on the
// sheet.
TEST_F(AgentTransferTest, LegacyWhileASheetIsUpIsBusyAndTheFirstIsUnaffected) {
    writeFile(source(QStringLiteral("a.nsp")), "a");
    connect();
    // No sheet answer is scripted here, so this task stays unfinished and its request stays
    // pending until the cancel below.
    auto first = commands->acceptAgentTransfer(
        enqueue(1, source(QStringLiteral("a.nsp")), Kind::file, QStringLiteral("/games/a.nsp")));
    const AgentIPCResponse second =
        legacy(enqueue(2, source(QStringLiteral("a.nsp")), Kind::file, QStringLiteral("/games/a.nsp")));
    EXPECT_EQ(code(second), QStringLiteral("BUSY"));
    EXPECT_EQ(message(second), QStringLiteral("Another Kestrune transfer is already active."));
    ASSERT_TRUE(commands->pendingAgentTransfer());
    EXPECT_EQ(commands->pendingAgentTransfer()->id, uuid(1));

    // "operation.cancel" for the waiting request answers it and closes the sheet.
    AgentBridgeRequest cancel;
    // The cancel has its own id and names the waiting request through operationID, so two replies
    // follow: one to the cancel itself and one to the first request.
    cancel.id = uuid(3);
    cancel.method = Method::operationCancel;
    cancel.params.operationID = uuid(1);
    EXPECT_TRUE(QCoro::waitFor(commands->handleAgentCommand(cancel)).ok);
    const AgentIPCResponse answered = QCoro::waitFor(std::move(first));
    EXPECT_EQ(code(answered), QStringLiteral("CANCELLED"));
    EXPECT_EQ(message(answered), QStringLiteral("Transfer cancelled in Kestrune."));
    EXPECT_FALSE(commands->pendingAgentTransfer());
}

// Holds the first command written after arm() until the test lets it go (or the transport is
// closed): the device work it belongs to is certainly still running while the test acts.
class HeldCommandTransport final : public MTPTransport {
public:
    explicit HeldCommandTransport(std::shared_ptr<MTPTransport> inner)
        : inner_(std::move(inner)) {}

    // Called after connect(), so the commands of the connection itself pass through unheld.
    void arm() {
        const std::lock_guard lock(mutex_);
        armed_ = true;
    }
    // True while a writer is parked in write(). The test polls it from its own event loop, hence
    // the lock.
    bool holding() const {
        const std::lock_guard lock(mutex_);
        return holding_;
    }
    // released_ is not set back, so a write that arrives after this passes without waiting, even
    // if arm() was called. The lock is dropped before the notification so the woken writer can
    // take it at once.
    void letGo() {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        wake_.notify_all();
    }

    qint64 maximumPacketSize() const override { return inner_->maximumPacketSize(); }
    void write(const QByteArray& data, MTPTimeout timeout) override {
        {
            // Clearing armed_ before the wait means a single write is held and later ones go
            // straight through. The lock ends with this block, so the inner write does not run
            // under mutex_.
            std::unique_lock lock(mutex_);
            if (armed_) {
                armed_ = false;
                holding_ = true;
                wake_.wait(lock, [this] { return released_; });
                holding_ = false;
            }
        }
        inner_->write(data, timeout);
    }
    void writeZeroLengthPacket(MTPTimeout timeout) override { inner_->writeZeroLengthPacket(timeout); }
    QByteArray read(qint64 maximumLength, MTPTimeout timeout) override {
        return inner_->read(maximumLength, timeout);
    }
    // Releases the writer first; otherwise a thread parked in write() would stay blocked after the
    // transport is closed.
    void close() override {
        letGo();
        inner_->close();
    }

private:
    const std::shared_ptr<MTPTransport> inner_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool armed_ = false;
    bool holding_ = false;
    bool released_ = false;
};

TEST_F(AgentTransferTest, AnUnplugDuringResolutionAnswersOnce) {
    writeFile(source(QStringLiteral("a.nsp")), "a");
    QDir().mkpath(device(QStringLiteral("games")));
    std::shared_ptr<HeldCommandTransport> held;
    // Installed before connect() so that the connection uses the wrapper. The reference to held
    // lets the test reach it afterwards.
    console.wrapTransport = [&held](std::shared_ptr<MTPTransport> inner) -> std::shared_ptr<MTPTransport> {
        held = std::make_shared<HeldCommandTransport>(std::move(inner));
        return held;
    };
    connect();
    auto waiting = commands->acceptAgentTransfer(
        enqueue(1, source(QStringLiteral("a.nsp")), Kind::file, QStringLiteral("/games/a.nsp")));
    // The resolution's listing is held at the device until the console has gone away.
    held->arm();
    commands->confirmPendingTransfer();
    // Both conditions are needed: a command is parked at the transport and the destination is
    // being resolved, so the disconnect below falls in the middle of that work.
    ASSERT_TRUE(runEventsUntil([&] { return held->holding() && commands->agentTransferResolutionActive; }));
    console.controller->disconnect(false);
    held->letGo();
    const AgentIPCResponse reply = QCoro::waitFor(std::move(waiting));
    // The loss handled first cancels; the listing's failure first answers with it. The second is
    // dropped and leaves the error line alone.
    EXPECT_TRUE(code(reply) == QStringLiteral("CANCELLED") || code(reply) == QStringLiteral("NO_DEVICE"))
        << qPrintable(message(reply));
    if (code(reply) == QStringLiteral("CANCELLED")) {
        EXPECT_EQ(message(reply), QStringLiteral("Transfer cancelled in Kestrune."));
        EXPECT_FALSE(console.model->errorMessage());
    } else {
        EXPECT_EQ(console.model->errorMessage(), std::optional(message(reply)));
    }
    EXPECT_TRUE(runEventsUntil([&] { return !console.model->operationToken(); }));
    EXPECT_FALSE(commands->agentTransferResolutionOwnerID);
    EXPECT_EQ(uploadCalls, 0);
}

// Stopping answers the waiting request at once, and later calls for the same sheet must not answer
// it again.
TEST_F(AgentTransferTest, QuittingAnswersTheWaitingRequestOnce) {
    writeFile(source(QStringLiteral("a.nsp")), "a");
    connect();
    auto waiting = commands->acceptAgentTransfer(
        enqueue(1, source(QStringLiteral("a.nsp")), Kind::file, QStringLiteral("/games/a.nsp")));
    commands->stopRuntime();
    // Whatever happens to the sheet afterwards, nothing is said again.
    commands->cancelPendingTransfer();
    commands->confirmPendingTransfer();
    const AgentIPCResponse reply = QCoro::waitFor(std::move(waiting));
    EXPECT_EQ(reply.id, uuid(1));
    EXPECT_EQ(code(reply), QStringLiteral("CANCELLED"));
    // The text shows who answered: cancelPendingTransfer() would have given "Transfer cancelled in
    // Kestrune." instead.
    EXPECT_EQ(message(reply), QStringLiteral("Kestrune closed before the agent transfer completed."));
    // A request after the stop is not shown.
    const AgentIPCResponse late =
        legacy(enqueue(2, source(QStringLiteral("a.nsp")), Kind::file, QStringLiteral("/games/a.nsp")));
    EXPECT_EQ(message(late), QStringLiteral("Agent transfer cancelled while Kestrune was stopping."));
    EXPECT_FALSE(commands->pendingAgentTransfer());
}

// The source may be the folder that contains atmosphere or the atmosphere folder itself. Both must
// give the same path on the device, without doubling or dropping the atmosphere level.
TEST_F(AgentTransferTest, LegacyLayeredFSUploadsTheAtmosphereFolderFromEitherForm) {
    const QString file = QStringLiteral("atmosphere/contents/0100000000010000/romfs/text.bin");
    writeFile(source(QStringLiteral("Pkg/") + file), QByteArray(32, 'p'));
    connect();
    for (const QString& form : {QStringLiteral("Pkg"), QStringLiteral("Pkg/atmosphere")}) {
        SCOPED_TRACE(qPrintable(form));
        // Removes what the previous form uploaded, so the second pass cannot succeed on the first
        // one's file.
        QDir(device(QStringLiteral("atmosphere"))).removeRecursively();
        answerSheet(Answer::transfer);
        const AgentIPCResponse reply = legacy(enqueue(1, source(form), Kind::layeredfs, QStringLiteral("/")));
        ASSERT_TRUE(reply.ok) << qPrintable(message(reply));
        EXPECT_FALSE(reply.result->operationId);
        ASSERT_TRUE(uploadEnded());
        EXPECT_EQ(readFile(device(file)), QByteArray(32, 'p'));
        EXPECT_EQ(
            console.model->noticeMessage(),
            std::optional(QStringLiteral("Translation files were copied to the Switch. Restart the game.")));
    }
    // Allowed to enqueue but not to commit: refused.
    QSet<QString> actions;
    // Starts from every known method and takes away the commit alone, so the enqueue itself stays
    // allowed.
    for (const auto& method : RawTexts<AgentBridgeMethod>::cases)
        actions.insert(QString::fromUtf8(method.text));
    actions.remove(QStringLiteral("transfer.commit"));
    access->set(std::nullopt, std::nullopt, std::nullopt, actions);
    // The sheet is still set to accept, so the refusal comes from the narrowed access and not from
    // the user's answer.
    answerSheet(Answer::transfer);
    const AgentIPCResponse refused =
        legacy(enqueue(2, source(QStringLiteral("Pkg")), Kind::layeredfs, QStringLiteral("/")));
    EXPECT_EQ(message(refused), QStringLiteral("The transfer is outside the configured agent scope."));
}

} // namespace
} // namespace kestrune::testing::agent_transfers
