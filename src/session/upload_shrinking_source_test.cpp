#include "mtp/simulator/local_switch_mtp_transport.h"
#include "session/mtp_device_session.h"
#include "testing/counting_mtp_transport.h"
#include "testing/error_capture.h"
#include "testing/local_test_files.h"
#include "testing/log_recorder.h"
#include "testing/send_object_pause.h"
#include "testing/upload_request_builder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <future>
#include <gtest/gtest.h>

// An upload whose local file is made shorter by someone else while it is sent (a log rotated, a
// file rewritten in place): the test's thread truncates the file while the upload's worker waits
// inside the SendObject, and the upload reads on in the shorter file.
namespace kestrune::testing {
namespace {

constexpr quint32 sdCard = 1;
constexpr quint32 installer = 3;
constexpr qint64 chunk = 1 << 16;
const QString sourceChanged =
    QStringLiteral("The upload source changed while it was being read. The destination was not replaced.");

class ShrinkingSource : public ::testing::Test {
protected:
    // A session on the simulator through the pause; `passesCancels` false stands for a transport
    // that cannot cancel a transaction.
    std::shared_ptr<MTPDeviceSession> open(bool passesCancels = true) {
        LocalSwitchMTPTransport::Options options;
        options.pacer = std::make_shared<UnpacedSimulatorPacer>();
        options.volumeSpace = [](const QString&) { return simfs::VolumeSpace{0x40000000, 0x40000000}; };
        const auto simulator = std::make_shared<LocalSwitchMTPTransport>(
            console->path(), false, LocalSwitchMTPTransport::Environment{}, options);
        pause = std::make_shared<SendObjectPause>(
            std::make_shared<CountingMTPTransport>(simulator, passesCancels));
        return MTPDeviceSession::open(
            pause, QStringLiteral("Nintendo Switch"), {},
            {.transferChunkSize = chunk, .uptime = {}, .logObserver = log.observer()});
    }
    QString local(const QString& name, qsizetype size) {
        const QString path = sources.filePath(name);
        writeFile(path, pattern(size));
        return path;
    }
    // The upload's error text, the file cut to `size` bytes once the SendObject's `writes` data writes
    // went (0: once its command went, before the first read).
    QString uploadCutting(MTPDeviceSession& session, const UploadRequest& request, int writes, qint64 size) {
        pause->arm(writes);
        std::future<QString> uploading = std::async(std::launch::async, [this, &session, request] {
            const QString text = errorText([&] { session.upload(request, {}); });
            pause->ended();
            return text;
        });
        if (pause->waitUntilHolding()) {
            EXPECT_TRUE(QFile::resize(request.localPath, size));
            pause->release();
        } else {
            ADD_FAILURE() << "the upload ended before it was held";
        }
        return uploading.get();
    }
    // The files at the root of the console's SD card, hidden ones included.
    QStringList onTheCard() const { return QDir(console->path()).entryList(QDir::Files | QDir::Hidden); }

    std::unique_ptr<QTemporaryDir> console = std::make_unique<QTemporaryDir>();
    QTemporaryDir sources;
    LogRecorder log;
    std::shared_ptr<SendObjectPause> pause;
};

// Wherever the file ends now, the upload is told as a changed source, the temporary object the
// console made goes, and the session goes on: a listing and the next upload work on it.
TEST_F(ShrinkingSource, IsToldAsAChangedSourceAndLeavesNothingWhileTheSessionGoesOn) {
    const struct {
        const char* what;
        qsizetype size;
        int writes;
        qint64 cutTo;
    } cases[] = {
        {"inside the second chunk", 200'000, 1, 100'000},
        {"at the end of the first chunk", 200'000, 1, chunk - 12},
        {"inside the first chunk, nothing of it sent yet", 200'000, 0, 1000},
        {"to nothing before the first chunk", 200'000, 0, 0},
        {"a file of one chunk, inside it", 5000, 0, 4000},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        console = std::make_unique<QTemporaryDir>();
        const std::shared_ptr<MTPDeviceSession> session = open();
        const QString path = local(QStringLiteral("u00.bin"), test.size);
        EXPECT_EQ(
            uploadCutting(*session, uploadOf(path).into(sdCard).fingerprinted(), test.writes, test.cutTo),
            sourceChanged);
        EXPECT_TRUE(session->isOpen());
        EXPECT_EQ(onTheCard(), QStringList()) << "no temporary object stays";
        EXPECT_TRUE(session->channel().uploadTemporaries().outstanding().isEmpty());

        const QString next = local(QStringLiteral("next.bin"), 70'000);
        EXPECT_EQ(errorText([&] { session->upload(uploadOf(next).into(sdCard).fingerprinted(), {}); }), "");
        EXPECT_EQ(fileContents(console->filePath(QStringLiteral("next.bin"))), pattern(70'000));
    }
    EXPECT_EQ(log.linesStartingWith("INFO mtp.upload.temporary-removed object=").size(),
              qsizetype(std::size(cases)));
}

// A package being installed that gets shorter: DBI is stopped before it has all of it, nothing is
// installed, and the session goes on.
TEST_F(ShrinkingSource, AShorterPackageIsNotInstalledAndTheSessionGoesOn) {
    const std::shared_ptr<MTPDeviceSession> session = open();
    const QString package = local(QStringLiteral("Game.nsp"), 300'000);
    EXPECT_EQ(uploadCutting(*session, uploadOf(package).into(installer).asPackageInstall().fingerprinted(), 1,
                            100'000),
              sourceChanged);
    EXPECT_TRUE(session->isOpen());
    EXPECT_TRUE(folderEntries(console->filePath(QStringLiteral(".KestruneSimulator/Install"))).isEmpty());
    EXPECT_NO_THROW(session->list(sdCard, mtp::rootParent));
}

// On a transport that cannot cancel, the console is left inside the data phase: the session ends,
// and the upload is still told as the change it was.
TEST_F(ShrinkingSource, OnATransportThatCannotCancelTheSessionEndsAndTheChangeIsStillTold) {
    const std::shared_ptr<MTPDeviceSession> session = open(false);
    const QString path = local(QStringLiteral("u00.bin"), 200'000);
    EXPECT_EQ(uploadCutting(*session, uploadOf(path).into(sdCard).fingerprinted(), 1, 100'000),
              sourceChanged);
    EXPECT_FALSE(session->isOpen());
    EXPECT_EQ(log.linesStartingWith("WARN mtp.upload.temporary-left reason=session-closed").size(), 1);
}

} // namespace
} // namespace kestrune::testing
