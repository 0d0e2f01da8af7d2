#include "base/file_system.h"
#include "base/kestrune_log.h"
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "session/mtp_device_session.h"
#include "session/upload_temporaries.h"
#include "testing/failing_mtp_transport.h"
#include "testing/local_test_files.h"
#include "testing/log_recorder.h"
#include "testing/upload_request_builder.h"

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrune::testing {
namespace {

const QString temporaryA = QStringLiteral(".kestrune-aaaaaaaa-0000-4000-8000-000000000001.uploading");
const QString temporaryB = QStringLiteral(".kestrune-bbbbbbbb-0000-4000-8000-000000000002.uploading");
const QString temporaryC = QStringLiteral(".kestrune-cccccccc-0000-4000-8000-000000000003.uploading");
const QString temporaryD = QStringLiteral(".kestrune-dddddddd-0000-4000-8000-000000000004.uploading");

QString logReport() {
    return kestrune::testing::diagnosticLogSoFar();
}

QStringList names(const QList<UploadTemporary>& temporaries) {
    QStringList found;
    for (const UploadTemporary& temporary : temporaries)
        found.append(temporary.name);
    return found;
}

TEST(UploadTemporaries, FollowsATemporaryFromItsAnnouncementUntilItIsGoneOrNamed) {
    UploadTemporaries followed;
    followed.noteSending(1, 5, QStringLiteral("film.bin"));
    EXPECT_TRUE(followed.outstanding().isEmpty()) << "only temporary names are followed";

    followed.noteSending(1, 5, temporaryA);
    ASSERT_EQ(followed.outstanding(), (QList<UploadTemporary>{{1, 5, temporaryA, std::nullopt}}))
        << "before the device answers: a lost session may have made it all the same";
    followed.noteCreated(temporaryA, 40);
    EXPECT_EQ(followed.outstanding().value(0).handle, 40u);

    followed.noteSending(1, 5, temporaryB);
    followed.noteRefused(temporaryB);
    followed.noteSending(1, 5, temporaryC);
    followed.noteCreated(temporaryC, 41);
    followed.noteRenamed(41, 1, 5, QStringLiteral("film.bin"));
    EXPECT_EQ(names(followed.outstanding()), QStringList{temporaryA}) << "refused, and committed";

    // A commit that failed moves the new object aside under a fresh temporary name.
    followed.noteRenamed(42, 1, 5, temporaryD);
    followed.noteDeleted(40);
    EXPECT_EQ(followed.outstanding(), (QList<UploadTemporary>{{1, 5, temporaryD, 42}}));
}

TEST(LeftUploadTemporaries, KeepsWhatSessionsLeftByDeviceUntilASessionWithItForgetsIt) {
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString file = data.filePath(QStringLiteral("left.json"));
    {
        LeftUploadTemporaries left{StoreLocation(file)};
        left.keep(QStringLiteral("console"), {{1, 5, temporaryA, 40}});
        left.keep(QStringLiteral("console"), {{1, 5, temporaryA, 44}, {1, 6, temporaryB, std::nullopt}});
        left.keep(QStringLiteral("other"), {{2, 7, temporaryC, 9}});
    }
    // The next launch.
    LeftUploadTemporaries left{StoreLocation(file)};
    const QList<UploadTemporary> console{{1, 5, temporaryA, 44}, {1, 6, temporaryB, std::nullopt}};
    EXPECT_EQ(left.pending(QStringLiteral("console")), console);
    EXPECT_EQ(LeftUploadTemporaries{StoreLocation(file)}.pending(QStringLiteral("console")), console)
        << "still in the file while nothing is removed";
    EXPECT_TRUE(left.pending(QStringLiteral("third")).isEmpty());

    left.forget(QStringLiteral("console"), {temporaryA});
    EXPECT_EQ(LeftUploadTemporaries{StoreLocation(file)}.pending(QStringLiteral("console")),
              (QList<UploadTemporary>{{1, 6, temporaryB, std::nullopt}}));
    left.forget(QStringLiteral("console"), {temporaryB});
    EXPECT_EQ(LeftUploadTemporaries{StoreLocation(file)}.entries(),
              (QList<std::pair<QString, QList<UploadTemporary>>>{
                  {QStringLiteral("other"), {{2, 7, temporaryC, 9}}}}));

    // Bounded: the device remembered longest ago goes first.
    for (int device = 0; device < LeftUploadTemporaries::maximumDevices; ++device)
        left.keep(QString::number(device), {{1, 5, temporaryD, std::nullopt}});
    EXPECT_TRUE(left.pending(QStringLiteral("other")).isEmpty());
    EXPECT_EQ(left.entries().size(), LeftUploadTemporaries::maximumDevices);
}

TEST(LeftUploadTemporaries, AFileThatNamesAnythingButATemporaryIsNotTrusted) {
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString file = data.filePath(QStringLiteral("left.json"));
    writeFile(file, R"({"devices":[{"device":"console","temporaries":[)"
                    R"({"name":"saves.bin","parentID":4294967295,"storageID":1}]}],"version":1})");
    const QString refusal = QStringLiteral("left-upload-temporaries.load.failed");
    const qsizetype before = logReport().count(refusal);
    LeftUploadTemporaries left{StoreLocation(file)};
    EXPECT_TRUE(left.pending(QStringLiteral("console")).isEmpty());
    left.keep(QStringLiteral("console"), {{1, 5, temporaryA, std::nullopt}});
    EXPECT_EQ(left.pending(QStringLiteral("console")).size(), 1);
    const QString report = logReport();
    EXPECT_EQ(report.count(refusal), before + 1) << "the refused file is logged, once";
    EXPECT_FALSE(report.contains(QStringLiteral("saves.bin")));
}

// A link whose close() leaves the console as it is, as an unplug does: the simulator would delete
// a partly received object when its own transport closes. beforeEachCall sees the moments between
// the steps of the session's work, where a kill could strike.
class UnpluggableLink final : public MTPTransport {
public:
    explicit UnpluggableLink(std::shared_ptr<FailingMTPTransport> inner, std::function<void()> beforeEachCall)
        : inner_(std::move(inner))
        , beforeEachCall_(std::move(beforeEachCall)) {}
    qint64 maximumPacketSize() const override { return inner_->maximumPacketSize(); }
    void write(const QByteArray& data, MTPTimeout timeout) override {
        passOpen();
        inner_->write(data, timeout);
    }
    void writeZeroLengthPacket(MTPTimeout timeout) override {
        passOpen();
        inner_->writeZeroLengthPacket(timeout);
    }
    QByteArray read(qint64 maximumLength, MTPTimeout timeout) override {
        passOpen();
        return inner_->read(maximumLength, timeout);
    }
    void close() override { closed_ = true; }

private:
    void passOpen() const {
        if (beforeEachCall_)
            beforeEachCall_();
        if (closed_)
            throw MTPProtocolError::disconnected();
    }
    const std::shared_ptr<FailingMTPTransport> inner_;
    const std::function<void()> beforeEachCall_;
    std::atomic<bool> closed_ = false;
};

// Sessions on the switch simulator over one console folder, each on a transport of its own, that
// keep what they leave in one record kept in a file.
class LeftTemporariesOnSimulator : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(console.isValid() && data.isValid()); }

    std::shared_ptr<LeftUploadTemporaries> record() const {
        return std::make_shared<LeftUploadTemporaries>(
            StoreLocation(data.filePath(QStringLiteral("left.json"))));
    }
    // failAtCall: the link dies at that call of the opening (0: never).
    std::shared_ptr<MTPDeviceSession> open(std::shared_ptr<LeftUploadTemporaries> left,
                                           std::shared_ptr<FailingMTPTransport>* failing = nullptr,
                                           quint64 failAtCall = 0,
                                           std::function<void()> beforeEachCall = {}) {
        LocalSwitchMTPTransport::Options options;
        options.pacer = std::make_shared<UnpacedSimulatorPacer>();
        simulators.push_back(std::make_shared<LocalSwitchMTPTransport>(
            console.path(), false, LocalSwitchMTPTransport::Environment{}, options));
        auto link = std::make_shared<FailingMTPTransport>(simulators.back());
        link->failAtCall(failAtCall);
        if (failing)
            *failing = link;
        return MTPDeviceSession::open(
            std::make_shared<UnpluggableLink>(link, std::move(beforeEachCall)),
            QStringLiteral("Nintendo Switch"), {},
            {.transferChunkSize = 1 << 16, .uptime = {}, .logObserver = log.observer()}, std::move(left));
    }
    QStringList temporariesOnConsole() const {
        QStringList found;
        for (const QString& name : folderEntries(console.path()))
            if (name.endsWith(QLatin1String(".uploading")))
                found.append(name);
        return found;
    }

    // The key of the console's temporaries in the record.
    QString consoleKey() {
        const std::shared_ptr<MTPDeviceSession> session = open({});
        const QString key = session->leftTemporariesKey();
        session->close();
        return key;
    }
    // An upload into the console whose link dies once its first chunk crossed, leaving its
    // temporary there.
    std::shared_ptr<MTPDeviceSession> uploadWhoseLinkDies(std::shared_ptr<LeftUploadTemporaries> left) {
        const QString source = data.filePath(QStringLiteral("film.bin"));
        writeFile(source, pattern(1 << 20));
        std::shared_ptr<FailingMTPTransport> link;
        const std::shared_ptr<MTPDeviceSession> lost = open(std::move(left), &link);
        const auto unplugAfterTheFirstChunk = [&link](const MTPTransferProgress& progress) {
            if (progress.phase == MTPTransferProgress::Phase::transferring)
                link->failAtCall(1);
        };
        EXPECT_THROW(lost->upload(uploadOf(source).into(sdCard), unplugAfterTheFirstChunk), MTPProtocolError);
        EXPECT_FALSE(lost->isOpen());
        return lost;
    }

    static constexpr quint32 sdCard = 1;
    QTemporaryDir console;
    QTemporaryDir data;
    LogRecorder log;
    // Alive to the end: each would delete what it was receiving when it closes.
    std::vector<std::shared_ptr<LocalSwitchMTPTransport>> simulators;
};

TEST_F(LeftTemporariesOnSimulator, AnUploadWhoseLinkDiedLeavesItsTemporaryToTheNextSessionToRemove) {
    const std::shared_ptr<MTPDeviceSession> lost = uploadWhoseLinkDies(record());
    const QStringList left = temporariesOnConsole();
    ASSERT_EQ(left.size(), 1) << "the clean-up could not reach the console";
    lost->close();
    EXPECT_EQ(names(record()->entries().value(0).second), left) << "kept, in the file";

    // The next launch, the next session with the console.
    const std::shared_ptr<LeftUploadTemporaries> next = record();
    const std::shared_ptr<MTPDeviceSession> session = open(next);
    EXPECT_TRUE(temporariesOnConsole().isEmpty());
    EXPECT_TRUE(next->entries().isEmpty());
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("INFO mtp.upload.temporary-removed")).size(), 1);
    session->close();
    EXPECT_TRUE(record()->entries().isEmpty()) << "nothing left by a session that removed it all";
}

// Each temporary is found by its handle while the device still gives it its name, else by its exact
// name in its folder; one that is not there any more, or whose folder is gone, is forgotten. Another
// device's, and every other object, stay.
TEST_F(LeftTemporariesOnSimulator, EachLeftTemporaryIsFoundByHandleOrNameAndWhatIsGoneIsForgotten) {
    writeFile(console.filePath(temporaryA), "partial a");
    writeFile(console.filePath(temporaryB), "partial b");
    writeFile(console.filePath(QStringLiteral("keep.txt")), "mine");
    QString device;
    quint32 handleOfA = 0;
    {
        const std::shared_ptr<MTPDeviceSession> first = open({});
        device = first->leftTemporariesKey();
        for (const MTPObject& object : first->list(sdCard, mtp::rootParent))
            if (object.name == temporaryA)
                handleOfA = object.id;
        first->close();
    }
    ASSERT_FALSE(device.isEmpty());
    ASSERT_NE(handleOfA, 0u);
    const std::shared_ptr<LeftUploadTemporaries> left = record();
    left->keep(device, {{sdCard, mtp::rootParent, temporaryA, handleOfA},
                        // A handle the device now gives another object, or none.
                        {sdCard, mtp::rootParent, temporaryB, 0x7777},
                        {sdCard, mtp::rootParent, temporaryC, std::nullopt},
                        {sdCard, 0x4242, temporaryD, std::nullopt}});
    left->keep(QStringLiteral("another console"), {{sdCard, mtp::rootParent, temporaryA, std::nullopt}});

    const std::shared_ptr<MTPDeviceSession> session = open(left);
    EXPECT_TRUE(temporariesOnConsole().isEmpty());
    EXPECT_EQ(fileContents(console.filePath(QStringLiteral("keep.txt"))), QByteArray("mine"));
    EXPECT_EQ(left->entries().size(), 1);
    EXPECT_EQ(left->entries().value(0).first, QStringLiteral("another console"));
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("INFO mtp.upload.temporary-removed")).size(), 2);
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("INFO mtp.upload.temporary-gone")).size(), 2);
    session->close();
    EXPECT_EQ(record()->entries().size(), 1);
}

// A kill may strike between any two steps of the removal, or the link die at any of them: the file
// names every temporary still on the console at each of those moments, and what was removed or
// found gone leaves it.
TEST_F(LeftTemporariesOnSimulator, ATemporaryLeavesTheFileOnlyOnceItIsRemovedOrFoundGone) {
    const QString device = consoleKey();
    ASSERT_FALSE(device.isEmpty());
    const QString file = data.filePath(QStringLiteral("left.json"));
    const auto fileCoversTheConsole = [&] {
        const QStringList kept = names(LeftUploadTemporaries{StoreLocation(file)}.pending(device));
        for (const QString& name : temporariesOnConsole())
            EXPECT_TRUE(kept.contains(name)) << qPrintable(name) << " is on the console, not in the file";
    };
    quint64 callsOfAWholeOpening = 0;
    for (quint64 failAt = 0; failAt == 0 || failAt <= callsOfAWholeOpening; ++failAt) {
        SCOPED_TRACE(failAt);
        writeFile(console.filePath(temporaryA), "partial a");
        writeFile(console.filePath(temporaryB), "partial b");
        QFile::remove(file);
        record()->keep(device, {{sdCard, mtp::rootParent, temporaryA, std::nullopt},
                                {sdCard, mtp::rootParent, temporaryC, std::nullopt},
                                {sdCard, mtp::rootParent, temporaryB, std::nullopt}});
        std::shared_ptr<FailingMTPTransport> link;
        std::shared_ptr<MTPDeviceSession> session;
        try {
            session = open(record(), &link, failAt, fileCoversTheConsole);
        } catch (const MTPProtocolError&) {
        }
        EXPECT_EQ(session != nullptr, failAt == 0);
        fileCoversTheConsole();
        if (failAt == 0) {
            callsOfAWholeOpening = link->calls();
            EXPECT_TRUE(temporariesOnConsole().isEmpty());
            EXPECT_TRUE(record()->entries().isEmpty()) << "all removed or gone";
            session->close();
        }
    }
    EXPECT_GT(callsOfAWholeOpening, 0u);
}

// The last owner of a session dropped without its close may be the main thread, which never writes
// the file: what the session left waits in memory, and the next session, on its worker, writes the
// file as it removes it.
TEST_F(LeftTemporariesOnSimulator, TheFileIsWrittenOnTheSessionsWorkerNeverWhereTheLastOwnerLetsGo) {
    std::mutex mutex;
    std::vector<std::thread::id> writers;
    const auto noteWriter = [&](const QString& path, const QByteArray& bytes) {
        {
            const std::lock_guard lock(mutex);
            writers.push_back(std::this_thread::get_id());
        }
        fs::writeFileAtomically(path, bytes, 0600);
    };
    const auto left = std::make_shared<LeftUploadTemporaries>(
        StoreLocation(data.filePath(QStringLiteral("left.json"))), noteWriter);
    std::shared_ptr<MTPDeviceSession> lost = uploadWhoseLinkDies(left);
    const QStringList leftOnConsole = temporariesOnConsole();
    ASSERT_EQ(leftOnConsole.size(), 1);
    lost.reset();
    EXPECT_TRUE(writers.empty());
    EXPECT_EQ(names(left->entries().value(0).second), leftOnConsole) << "kept in memory";

    std::shared_ptr<MTPDeviceSession> next;
    std::thread worker([&] {
        next = open(left);
        next->close();
    });
    const std::thread::id workerID = worker.get_id();
    worker.join();
    next.reset();
    EXPECT_TRUE(temporariesOnConsole().isEmpty());
    EXPECT_TRUE(left->entries().isEmpty());
    EXPECT_EQ(writers, std::vector<std::thread::id>{workerID});
}

} // namespace
} // namespace kestrune::testing
