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
#include <gtest/gtest.h>
#include <vector>

namespace kestrune::testing {
namespace {

const QString temporaryA = QStringLiteral(".kestrune-aaaaaaaa-0000-4000-8000-000000000001.uploading");
const QString temporaryB = QStringLiteral(".kestrune-bbbbbbbb-0000-4000-8000-000000000002.uploading");
const QString temporaryC = QStringLiteral(".kestrune-cccccccc-0000-4000-8000-000000000003.uploading");
const QString temporaryD = QStringLiteral(".kestrune-dddddddd-0000-4000-8000-000000000004.uploading");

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

TEST(LeftUploadTemporaries, KeepsWhatSessionsLeftByDeviceUntilTheNextSessionWithItTakesIt) {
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
    EXPECT_EQ(left.take(QStringLiteral("console")),
              (QList<UploadTemporary>{{1, 5, temporaryA, 44}, {1, 6, temporaryB, std::nullopt}}));
    EXPECT_TRUE(left.take(QStringLiteral("console")).isEmpty()) << "taken once";
    EXPECT_TRUE(left.take(QStringLiteral("third")).isEmpty());
    EXPECT_EQ(LeftUploadTemporaries{StoreLocation(file)}.entries(),
              (QList<std::pair<QString, QList<UploadTemporary>>>{
                  {QStringLiteral("other"), {{2, 7, temporaryC, 9}}}}));

    // Bounded: the device remembered longest ago goes first.
    for (int device = 0; device < LeftUploadTemporaries::maximumDevices; ++device)
        left.keep(QString::number(device), {{1, 5, temporaryD, std::nullopt}});
    EXPECT_TRUE(left.take(QStringLiteral("other")).isEmpty());
    EXPECT_EQ(left.entries().size(), LeftUploadTemporaries::maximumDevices);
}

TEST(LeftUploadTemporaries, AFileThatNamesAnythingButATemporaryIsNotTrusted) {
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString file = data.filePath(QStringLiteral("left.json"));
    writeFile(file, R"({"devices":[{"device":"console","temporaries":[)"
                    R"({"name":"saves.bin","parentID":4294967295,"storageID":1}]}],"version":1})");
    LeftUploadTemporaries left{StoreLocation(file)};
    EXPECT_TRUE(left.take(QStringLiteral("console")).isEmpty());
}

// A link whose close() leaves the console as it is, as an unplug does: the simulator would delete
// a partly received object when its own transport closes.
class UnpluggableLink final : public MTPTransport {
public:
    explicit UnpluggableLink(std::shared_ptr<FailingMTPTransport> inner)
        : inner_(std::move(inner)) {}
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
        if (closed_)
            throw MTPProtocolError::disconnected();
    }
    const std::shared_ptr<FailingMTPTransport> inner_;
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
    std::shared_ptr<MTPDeviceSession> open(std::shared_ptr<LeftUploadTemporaries> left,
                                           std::shared_ptr<FailingMTPTransport>* failing = nullptr) {
        LocalSwitchMTPTransport::Options options;
        options.pacer = std::make_shared<UnpacedSimulatorPacer>();
        simulators.push_back(std::make_shared<LocalSwitchMTPTransport>(
            console.path(), false, LocalSwitchMTPTransport::Environment{}, options));
        auto link = std::make_shared<FailingMTPTransport>(simulators.back());
        if (failing)
            *failing = link;
        return MTPDeviceSession::open(
            std::make_shared<UnpluggableLink>(link), QStringLiteral("Nintendo Switch"), {},
            {.transferChunkSize = 1 << 16, .uptime = {}, .logObserver = log.observer()}, std::move(left));
    }
    QStringList temporariesOnConsole() const {
        QStringList found;
        for (const QString& name : folderEntries(console.path()))
            if (name.endsWith(QLatin1String(".uploading")))
                found.append(name);
        return found;
    }

    static constexpr quint32 sdCard = 1;
    QTemporaryDir console;
    QTemporaryDir data;
    LogRecorder log;
    // Alive to the end: each would delete what it was receiving when it closes.
    std::vector<std::shared_ptr<LocalSwitchMTPTransport>> simulators;
};

TEST_F(LeftTemporariesOnSimulator, AnUploadWhoseLinkDiedLeavesItsTemporaryToTheNextSessionToRemove) {
    const QString source = data.filePath(QStringLiteral("film.bin"));
    writeFile(source, pattern(1 << 20));
    std::shared_ptr<FailingMTPTransport> link;
    const std::shared_ptr<MTPDeviceSession> lost = open(record(), &link);
    // The link dies once the first chunk of the film crossed.
    const auto unplugAfterTheFirstChunk = [&link](const MTPTransferProgress& progress) {
        if (progress.phase == MTPTransferProgress::Phase::transferring)
            link->failAtCall(1);
    };
    EXPECT_THROW(lost->upload(uploadOf(source).into(sdCard), unplugAfterTheFirstChunk), MTPProtocolError);
    ASSERT_FALSE(lost->isOpen());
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

} // namespace
} // namespace kestrune::testing
