/*
 * Tests how a finished download is judged and how the item executor carries a transfer to its end.
 * The table test hands verifyDownloadedObject made-up objects and byte counts, so it needs no
 * console. The fixture tests put a file on a simulated console, connect, and start the executor's
 * coroutine through performInto, then pump until its result slot is filled. A verification and an
 * error come back in the same variant, so a test checks which of the two it holds before reading
 * it.
 */
#include "backups/core/save_backup_integrity_error.h"
#include "base/local_file_io.h"
#include "connection/connection_test_support.h"
#include "mtp/mtp_protocol_error.h"
#include "testing/local_test_files.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/testing/engine_console.h"
#include "transfer_engine/transfer_failure.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <variant>

namespace kestrune::testing {
namespace {

using Verification = TransferQueueItem::Verification;
using Purpose = TransferQueueItem::Purpose;

// The default format makes a plain file; the folder cases pass 0x3001 instead.
MTPObject fileObject(quint64 size, quint16 format = 0x3000) {
    MTPObject object;
    object.id = 42;
    object.name = QStringLiteral("a.bin");
    object.format = format;
    object.size = size;
    return object;
}

// Checked as the session wrote it, never by looking the name up again. What arrived short of the
// device's size is the device's; a file that does not hold what arrived is this computer's.
TEST(DownloadVerification, ClaimsOnlyWhatTheWrittenCopyProves) {
    // Received and written are set apart so that a case can make them differ: 5 and 4 is a loss on
    // this computer, while 5 and 5 against a listed 6 is a shortfall of the device.
    const auto file = [](quint64 received, quint64 written) {
        return DownloadedItem{.isFolder = false, .bytesReceived = received, .bytesWritten = written};
    };
    const DownloadedItem folder{.isFolder = true};
    enum class Blame { none, device, computer };
    struct Case {
        const char* label;
        MTPObject object;
        DownloadedItem written;
        // The size the device gives when asked apart from the listing; empty when there is no such
        // answer.
        std::optional<quint64> confirmed;
        std::optional<Verification> verification; // nothing: refused
        // Decides which exception type a refused case must throw; accepted cases carry none.
        Blame blame;
        const char* text;
    };
    // A listed size of 0 or 0xFFFFFFFF counts as unknown. With 5 bytes on disk, a confirmed 5 then
    // gives localBytesVerified and a confirmed 4 is refused, while a listed 0 with no confirmation
    // earns no more than deviceAccepted.
    const QList<Case> cases = {
        {"listed size matches",
         fileObject(5),
         file(5, 5),
         {},
         Verification::localBytesVerified,
         Blame::none,
         ""},
        {"truncated copy",
         fileObject(6),
         file(5, 5),
         {},
         std::nullopt,
         Blame::device,
         "The downloaded file size does not match the device."},
        {"unknown size, property agrees", fileObject(0xFFFFFFFF), file(5, 5), 5,
         Verification::localBytesVerified, Blame::none, ""},
        {"unknown size, property disagrees", fileObject(0xFFFFFFFF), file(5, 5), 4, std::nullopt,
         Blame::device, "The downloaded file size does not match the device."},
        {"zero size, nobody confirms",
         fileObject(0),
         file(5, 5),
         {},
         Verification::deviceAccepted,
         Blame::none,
         ""},
        {"folder arrived as a folder",
         fileObject(0, 0x3001),
         folder,
         {},
         Verification::deviceAccepted,
         Blame::none,
         ""},
        {"folder arrived as a file",
         fileObject(0, 0x3001),
         file(5, 5),
         {},
         std::nullopt,
         Blame::computer,
         "The downloaded folder could not be verified on this computer."},
        {"file written short of what arrived",
         fileObject(5),
         file(5, 4),
         {},
         std::nullopt,
         Blame::computer,
         "The downloaded file could not be verified on this computer."},
        {"file grown past what arrived, size unknown",
         fileObject(0),
         file(5, 9),
         {},
         std::nullopt,
         Blame::computer,
         "The downloaded file could not be verified on this computer."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        if (test.verification) {
            EXPECT_EQ(verifyDownloadedObject(test.object, test.written, test.confirmed), *test.verification);
            continue;
        }
        try {
            verifyDownloadedObject(test.object, test.written, test.confirmed);
            // Reached only when the call returns without throwing. The failure is not fatal, so
            // the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const MTPProtocolError& error) {
            // The type caught is itself the verdict: a protocol error blames the device,
            // DownloadNotVerified blames this computer. Any other type escapes and fails the test.
            EXPECT_EQ(test.blame, Blame::device);
            EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::malformedData);
            EXPECT_EQ(error.text(), QString::fromUtf8(test.text));
        } catch (const DownloadNotVerified& error) {
            EXPECT_EQ(test.blame, Blame::computer);
            EXPECT_EQ(error.englishDescription(), QString::fromUtf8(test.text));
        }
    }
}

// Turns both endings of the executor's task into a value in the caller's slot, so an empty slot
// means it is still running. The executor and the slot are reached by reference and pointer, and
// must outlive the coroutine.
QCoro::Task<void> performInto(ItemExecutor& executor, TransferQueueRequest request, Purpose purpose,
                              SessionLease lease, std::shared_ptr<MTPDeviceSession> session,
                              std::optional<std::variant<Verification, std::exception_ptr>>* result) {
    try {
        auto performing = executor.perform(std::move(request), purpose, lease, std::move(session),
                                           QUuid::createUuid(), std::nullopt, {});
        *result = co_await std::move(performing);
    } catch (...) {
        *result = std::current_exception();
    }
}

// The item executor on a simulated console.
class ItemExecutionTest : public ::testing::Test {
protected:
    // The executor is built on the console's engine, so the console has to exist first.
    void SetUp() override {
        console = std::make_unique<EngineConsole>();
        executor = std::make_unique<ItemExecutor>(*console->engine, fileIO);
    }
    void TearDown() override {
        // Null if SetUp threw before the console was made, since TearDown runs even then.
        if (console)
            console->stop();
        // The executor goes before the console, which owns the engine it was built on.
        executor.reset();
        console.reset();
        settle();
    }
    void connect() { ASSERT_TRUE(console->connect()); }
    // Runs the executor to its end; the verification, or the error it threw.
    std::variant<Verification, std::exception_ptr> perform(TransferQueueRequest request, Purpose purpose) {
        std::optional<std::variant<Verification, std::exception_ptr>> result;
        auto running = performInto(*executor, std::move(request), purpose, console->lease(),
                                   console->session(), &result);
        EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }));
        // If the pump gave up, the slot is empty and a null exception_ptr is returned, which a
        // test expecting a Verification still rejects.
        return result.value_or(std::exception_ptr{});
    }

    // Members are destroyed in reverse order, so the file access declared first outlasts the
    // executor that was given it.
    LocalFileIO fileIO;
    std::unique_ptr<EngineConsole> console;
    std::unique_ptr<ItemExecutor> executor;
};

// Only this copy of the object loses its size; the console's file keeps its 70000 bytes. A result
// of localBytesVerified therefore shows that the size was confirmed from somewhere other than the
// listing.
TEST_F(ItemExecutionTest, ChecksAnUnknownListedSizeAgainstTheDevice) {
    writeFile(console->consolePath(QStringLiteral("big.nsp")), pattern(70000));
    connect();
    MTPObject object = console->object(QStringLiteral("big.nsp"));
    // As a package of 4 GiB and more is listed: the ObjectSize property tells the real size.
    object.size = 0xFFFFFFFF;
    const QString destination = console->dataPath(QStringLiteral("big.nsp"));
    const auto result = perform(downloadRequest(*console, object, destination), Purpose::fileTransfer);
    // Stops the test here on an error, because std::get on the wrong alternative would throw.
    ASSERT_TRUE(std::holds_alternative<Verification>(result));
    EXPECT_EQ(std::get<Verification>(result), Verification::localBytesVerified);
    EXPECT_EQ(fileContents(destination), pattern(70000));
}

TEST_F(ItemExecutionTest, RefusesASaveBackupWithoutItsManifestAfterTheDownload) {
    writeFile(console->consolePath(QStringLiteral("save.bin")), pattern(9));
    connect();
    const QString destination = console->dataPath(QStringLiteral("save.bin"));
    TransferQueueRequest request =
        downloadRequest(*console, console->object(QStringLiteral("save.bin")), destination);
    // The binding names a manifest that this test never writes, so the download can succeed while
    // the backup cannot be accepted.
    std::get<TransferQueueRequest::Download>(request.value).binding.backupManifestPath = QStringLiteral("/x");
    const auto result = perform(request, Purpose::saveBackup);
    ASSERT_TRUE(std::holds_alternative<std::exception_ptr>(result));
    EXPECT_THROW(std::rethrow_exception(std::get<std::exception_ptr>(result)), SaveBackupIntegrityError);
    // The complete 9 bytes at the destination show that the refusal came after the download and
    // left the copy in place.
    EXPECT_EQ(fileContents(destination), pattern(9));
}

} // namespace
} // namespace kestrune::testing
