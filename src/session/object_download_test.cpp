#include "base/file_system.h"
#include "base/local_file.h"
#include "mtp/mtp_protocol_error.h"
#include "session/download_failures.h"
#include "session/mtp_device_session.h"
#include "session/object_download.h"
#include "testing/counting_mtp_transport.h"
#include "testing/folder_swapper.h"
#include "testing/local_test_files.h"
#include "testing/log_recorder.h"
#include "testing/scoped_file_size_limit.h"
#include "testing/scoped_umask.h"
#include "testing/scripted_device.h"
#include "testing/session_on_simulator.h"
#include "testing/stalling_link.h"
#include "testing/test_waits.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kestrune::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr qint64 chunk = 1048576;

template <typename Action> std::exception_ptr failure(Action action) {
    try {
        action();
    } catch (...) {
        return std::current_exception();
    }
    ADD_FAILURE() << "no failure";
    return {};
}

QString textOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MTPProtocolError& failure) {
        return failure.text();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    }
}

QByteArray getObjectData(quint32 transactionID, quint32 declaredLength, const QByteArray& payload) {
    QByteArray data = dataContainer(MTPOperation::getObject, transactionID, payload);
    qToLittleEndian<quint32>(declaredLength, data.data());
    return data;
}

class ObjectDownload : public ::testing::Test {
protected:
    std::shared_ptr<MTPDeviceSession> open(std::function<double()> uptime = {}) {
        return device.open(
            {.transferChunkSize = chunk, .uptime = std::move(uptime), .logObserver = log.observer()});
    }
    QString path(const QString& name) const { return folder.filePath(name); }
    // The folder holds nothing but what the test put there: no temporary file stays behind.
    QStringList leftovers() const {
        return folderEntries(folder.path()).filter(QStringLiteral(".kestrune-"));
    }

    ScriptedDevice device;
    LogRecorder log;
    QTemporaryDir folder;
    QList<MTPTransferProgress> reports;
    MTPDeviceSession::ProgressCallback record = [this](const MTPTransferProgress& progress) {
        reports.append(progress);
    };
};

TEST_F(ObjectDownload, APublishedFileHasTheUmasksModeWhetherNewOrReplacingOne) {
    struct Case {
        mode_t mask;
        std::optional<mode_t> existing;
    };
    const Case cases[] = {{022, std::nullopt}, {027, std::nullopt}, {077, std::nullopt}, {002, std::nullopt},
                          {022, 0644},         {027, 0644},         {077, 0644},         {002, 0600}};
    const auto objectFor = [](quint32 index) {
        return testFile(8 + index, QStringLiteral("f%1.bin").arg(index), 3);
    };
    for (quint32 index = 0; index < std::size(cases); ++index)
        device.add(objectFor(index), "new");
    auto session = open();
    for (quint32 index = 0; index < std::size(cases); ++index) {
        const Case& item = cases[index];
        SCOPED_TRACE(QStringLiteral("umask %1, existing %2")
                         .arg(item.mask, 0, 8)
                         .arg(item.existing ? *item.existing : 0, 0, 8)
                         .toStdString());
        const MTPObject object = objectFor(index);
        const QString target = path(object.name);
        if (item.existing) {
            writeFile(target, "old");
            ASSERT_EQ(::chmod(fs::encodedPath(target).constData(), *item.existing), 0);
        }
        const ScopedUmask chosen(item.mask);
        session->downloadFile({object, target, item.existing.has_value(), std::nullopt}, {});
        EXPECT_EQ(fileContents(target), QByteArray("new"));
        EXPECT_EQ(fileMode(target), 0666 & ~item.mask);
    }
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(ObjectDownload, StreamsTheFileAndMovesItIntoPlaceWithItsDate) {
    const QByteArray contents = pattern(5 * chunk + 123);
    MTPObject object = testFile(8, QStringLiteral("game.nsp"), contents.size());
    device.add(object, contents);
    auto session = open();
    session->downloadFile({object, path(QStringLiteral("sub/dir/game.nsp")), false, std::nullopt}, record);

    const QString target = path(QStringLiteral("sub/dir/game.nsp"));
    EXPECT_EQ(fileContents(target), contents);
    EXPECT_EQ(QFileInfo(target).lastModified(), *object.modifiedAt);
    EXPECT_EQ(fileMode(target), 0666 & ~fs::fileCreationMask());
    EXPECT_TRUE(folderEntries(path(QStringLiteral("sub/dir"))) == QStringList{QStringLiteral("game.nsp")});
    EXPECT_TRUE(session->isOpen());
    EXPECT_FALSE(session->channel().transactionLocked());
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(),
              (MTPTransferProgress{QStringLiteral("game.nsp"), quint64(contents.size()),
                                   quint64(contents.size()), MTPTransferProgress::Direction::download,
                                   MTPTransferProgress::Phase::transferring}));
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[2], QStringLiteral("INFO mtp.download.start bytes=5243003 transaction=3 file=game.nsp"));
    EXPECT_THAT(lines[3].toStdString(), HasSubstr("INFO mtp.download.data payload-bytes=5243003 "));
    EXPECT_THAT(lines[3].toStdString(), HasSubstr(" usb-read-bytes=1048576 transaction=3 file=game.nsp"));
    EXPECT_THAT(lines[4].toStdString(), HasSubstr("INFO mtp.download.complete bytes=5243003 duration="));
}

TEST_F(ObjectDownload, ReportsTheFirstAndLastChunkAndOtherwiseAtMostEvery50Milliseconds) {
    const QByteArray contents = pattern(6 * chunk);
    const MTPObject object = testFile(8, QStringLiteral("a.bin"), contents.size());
    const struct {
        double step; // seconds of up-time between two readings of the clock
        QList<quint64> reportedChunks;
    } cases[] = {{0.0, {1, 6}}, {0.03, {1, 3, 5, 6}}, {0.06, {1, 2, 3, 4, 5, 6}}};
    for (const auto& item : cases) {
        ScriptedDevice fake;
        fake.add(object, contents);
        double now = 100;
        auto session = fake.open(
            {.transferChunkSize = chunk, .uptime = [&] { return now += item.step; }, .logObserver = {}});
        reports.clear();
        session->downloadFile({object, path(QStringLiteral("a.bin")), true, std::nullopt}, record);
        QList<quint64> completed;
        for (const MTPTransferProgress& report : reports)
            completed.append(report.completed / chunk);
        EXPECT_EQ(completed, item.reportedChunks) << item.step;
    }
}

TEST_F(ObjectDownload, AnEmptyObjectBecomesAnEmptyFileWithoutProgress) {
    const MTPObject object = testFile(8, QStringLiteral("empty.txt"), 0);
    device.add(object);
    auto session = open();
    session->downloadFile({object, path(QStringLiteral("empty.txt")), false, std::nullopt}, record);
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("empty.txt"))));
    EXPECT_EQ(QFileInfo(path(QStringLiteral("empty.txt"))).size(), 0);
    EXPECT_EQ(QFileInfo(path(QStringLiteral("empty.txt"))).lastModified(), *object.modifiedAt);
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_TRUE(session->isOpen());
}

TEST_F(ObjectDownload, TheContainerOrTheListedSizeDecidesByProfile) {
    const struct {
        bool dbi;
        quint32 declaredPayload; // 0xFFFFFFFF: unknown length
        quint64 listedSize;
        qsizetype expectedBytes;
        bool mismatchLine;
    } cases[] = {
        {true, 0xFFFFFFFF, 3 * chunk + 5, 3 * chunk + 5, false},
        {true, 2000, 1000, 1000, true},
        {false, 2000, 1000, 2000, false},
        {false, 1000, 2000, 1000, false},
    };
    for (const auto& item : cases) {
        ScriptedDevice fake;
        if (item.dbi)
            fake.vendorExtension = QStringLiteral("DBI");
        LogRecorder lines;
        auto session = fake.open({.transferChunkSize = chunk, .uptime = {}, .logObserver = lines.observer()});
        const QByteArray contents = pattern(item.expectedBytes);
        fake.intercept = [&](ScriptedDevice& device, const DeviceCommand& command) {
            const quint32 declared =
                item.declaredPayload == 0xFFFFFFFF ? 0xFFFFFFFF : item.declaredPayload + 12;
            device.queue(getObjectData(command.transactionID, declared, contents) +
                         okResponse(command.transactionID));
            return true;
        };
        const MTPObject object = testFile(8, QStringLiteral("f.bin"), item.listedSize);
        const QString target = path(QStringLiteral("f%1.bin").arg(item.expectedBytes));
        session->downloadFile({object, target, true, std::nullopt}, {});
        EXPECT_EQ(fileContents(target), contents);
        EXPECT_TRUE(session->isOpen());
        const QStringList mismatches =
            lines.linesStartingWith(QStringLiteral("WARN mtp.download.size-mismatch"));
        if (item.mismatchLine) {
            EXPECT_THAT(mismatches,
                        ElementsAre(QStringLiteral("WARN mtp.download.size-mismatch object-bytes=1000 "
                                                   "container-bytes=2000 using-bytes=1000 "
                                                   "transaction=3 file=f.bin")));
        } else {
            EXPECT_TRUE(mismatches.isEmpty());
        }
    }
}

// Asked to, a download checks the file's size against the device's before the file takes its name:
// the listing's, or where the listing did not know it, the ObjectSize property's. A file that
// differed once took the chosen name (over the user's own file) and was found wrong only later, so a
// retry then met a file it did not expect; now nothing of it is left, the chosen name holds what it
// held, and the session goes on. A download not asked to check takes what came, as before.
TEST_F(ObjectDownload, ASizeCheckedFileThatDiffersFromTheDeviceNeverTakesTheChosenName) {
    const QByteArray contents = pattern(1500);
    const struct {
        const char* label;
        quint64 listedSize;
        std::optional<quint64> property;
        bool checks;
        bool fails;
        std::optional<quint64> confirmed;
    } rows[] = {
        {"listed size differs", 1000, std::nullopt, true, true, std::nullopt},
        {"size unknown, the property differs", 0, 1200, true, true, std::nullopt},
        {"size unknown, the property agrees", 0, 1500, true, false, 1500},
        {"size unknown, no property", 0, std::nullopt, true, false, std::nullopt},
        {"listed size differs, no check asked", 1000, std::nullopt, false, false, std::nullopt},
    };
    quint32 handle = 8;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        ScriptedDevice fake;
        const MTPObject object = testFile(handle++, QStringLiteral("f.bin"), row.listedSize);
        fake.add(object, contents);
        if (row.property)
            fake.sizeProperties.insert(object.id, *row.property);
        auto session = fake.open({.transferChunkSize = chunk, .uptime = {}, .logObserver = {}});
        const QString target = path(QStringLiteral("f.bin"));
        writeFile(target, "old");
        DownloadRequest request{object, target, true, LocalFileFingerprint::read(target)};
        request.checksDeviceSize = row.checks;
        std::optional<DownloadedItem> delivered;
        try {
            delivered = session->downloadFile(request, {});
            EXPECT_FALSE(row.fails) << "the file took its name";
        } catch (const MTPProtocolError& error) {
            EXPECT_TRUE(row.fails) << error.text().toStdString();
            EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::malformedData);
            EXPECT_EQ(error.text(), QStringLiteral("The downloaded file size does not match the device."));
        }
        EXPECT_EQ(fileContents(target), row.fails ? QByteArray("old") : contents);
        if (delivered) {
            EXPECT_EQ(delivered->confirmedSize, row.confirmed);
        }
        EXPECT_TRUE(leftovers().isEmpty());
        EXPECT_TRUE(session->isOpen());
        EXPECT_EQ(fake.count(MTPOperation::getObjectPropValue), row.checks && row.listedSize == 0 ? 1 : 0);
    }
}

// Every failure before the device's response was accepted closes the session and leaves neither
// the destination nor a temporary file behind.
TEST_F(ObjectDownload, ExchangeFailuresCloseTheSessionAndRemoveTheTemporaryFile) {
    const struct {
        const char* label;
        quint64 listedSize;
        std::function<void(ScriptedDevice&, const DeviceCommand&)> answer;
        const char* text;
        bool failureLine;
    } cases[] = {
        {"invalid handle", 10,
         [](ScriptedDevice& fake, const DeviceCommand& command) {
             fake.respond(rawValue(MTPResponse::invalidObjectHandle), command.transactionID);
         },
         "", false},
        {"success without data", 10,
         [](ScriptedDevice& fake, const DeviceCommand& command) {
             fake.respond(0x2001, command.transactionID);
         },
         "GetObject did not return data", false},
        {"unknown size", 0xFFFFFFFF,
         [](ScriptedDevice& fake, const DeviceCommand& command) {
             fake.queue(getObjectData(command.transactionID, 0xFFFFFFFF, QByteArray(10, 'a')));
         },
         "The device did not report the exact size of a file larger than 4 GB.", false},
        {"too short a length", 10,
         [](ScriptedDevice& fake, const DeviceCommand& command) {
             fake.queue(getObjectData(command.transactionID, 8, QByteArray()));
         },
         "invalid GetObject length", false},
        {"another transaction", 10,
         [](ScriptedDevice& fake, const DeviceCommand& command) {
             fake.queue(getObjectData(command.transactionID + 1, 22, QByteArray(10, 'a')));
         },
         "", false},
        {"fewer bytes than announced", 3 * chunk,
         [](ScriptedDevice& fake, const DeviceCommand& command) {
             fake.queue(getObjectData(command.transactionID, 3 * chunk + 12, QByteArray(chunk + 7, 'a')));
             for (int index = 0; index < 3; ++index)
                 fake.transport()->queueEmptyRead();
         },
         "the device returned an empty packet three times", true},
        {"a failing response", 10,
         [](ScriptedDevice& fake, const DeviceCommand& command) {
             fake.queue(getObjectData(command.transactionID, 22, QByteArray(10, 'a')));
             fake.respond(rawValue(MTPResponse::generalError), command.transactionID);
         },
         "", true},
    };
    for (const auto& item : cases) {
        ScriptedDevice fake;
        LogRecorder lines;
        auto session = fake.open({.transferChunkSize = chunk, .uptime = {}, .logObserver = lines.observer()});
        fake.intercept = [&](ScriptedDevice& device, const DeviceCommand& command) {
            item.answer(device, command);
            return true;
        };
        const std::exception_ptr error = failure([&] {
            session->downloadFile({testFile(8, QStringLiteral("f.bin"), item.listedSize),
                                   path(QStringLiteral("f.bin")), false, std::nullopt},
                                  {});
        });
        if (*item.text) {
            EXPECT_EQ(textOf(error), QString::fromUtf8(item.text)) << item.label;
        }
        EXPECT_FALSE(session->isOpen()) << item.label;
        EXPECT_FALSE(session->channel().transactionLocked()) << item.label;
        EXPECT_TRUE(folderEntries(folder.path()).isEmpty()) << item.label;
        const QStringList failed = lines.linesStartingWith(QStringLiteral("ERROR mtp.download.failed"));
        EXPECT_EQ(failed.size(), item.failureLine ? 1 : 0) << item.label;
        if (item.failureLine && QByteArray(item.label) == "fewer bytes than announced") {
            EXPECT_THAT(failed.value(0).toStdString(),
                        HasSubstr("bytes-received=1048576 bytes-total=3145728 duration="));
        }
    }
}

TEST_F(ObjectDownload, AnExistingDestinationIsRefusedBeforeAnythingIsSent) {
    writeFile(path(QStringLiteral("a.txt")), "mine");
    device.add(testFile(8, QStringLiteral("a.txt"), 3), "new");
    auto session = open();
    device.clearCommands();
    const std::exception_ptr error = failure([&] {
        session->downloadFile(
            {testFile(8, QStringLiteral("a.txt"), 3), path(QStringLiteral("a.txt")), false, std::nullopt},
            {});
    });
    EXPECT_EQ(textOf(error), QStringLiteral("A file already exists at the selected destination."));
    EXPECT_TRUE(device.commands().isEmpty());
    EXPECT_EQ(fileContents(path(QStringLiteral("a.txt"))), QByteArray("mine"));
    EXPECT_TRUE(session->isOpen());
}

TEST_F(ObjectDownload, ReplacesAnUnchangedDestinationOnlyOnceEverythingArrived) {
    writeFile(path(QStringLiteral("a.txt")), "mine");
    const LocalFileFingerprint before = LocalFileFingerprint::read(path(QStringLiteral("a.txt")));
    const QByteArray contents = pattern(2 * chunk + 1);
    device.add(testFile(8, QStringLiteral("a.txt"), contents.size()), contents);
    auto session = open();
    QByteArray seenDuringTransfer;
    session->downloadFile(
        {testFile(8, QStringLiteral("a.txt"), contents.size()), path(QStringLiteral("a.txt")), true, before},
        [&](const MTPTransferProgress&) {
            if (seenDuringTransfer.isEmpty())
                seenDuringTransfer = fileContents(path(QStringLiteral("a.txt")));
        });
    EXPECT_EQ(seenDuringTransfer, QByteArray("mine"));
    EXPECT_EQ(fileContents(path(QStringLiteral("a.txt"))), contents);

    // A destination that no longer matches its fingerprint is refused up front.
    writeFile(path(QStringLiteral("a.txt")), "changed again");
    const std::exception_ptr error = failure([&] {
        session->downloadFile({testFile(8, QStringLiteral("a.txt"), contents.size()),
                               path(QStringLiteral("a.txt")), true, before},
                              {});
    });
    EXPECT_EQ(textOf(error), QStringLiteral("The selected destination changed before the download started."));
}

TEST_F(ObjectDownload, ADestinationThatAppearsMeanwhileIsLeftAloneAndTheSessionStaysOpen) {
    const struct {
        bool withFingerprint;
        const char* text;
    } cases[] = {
        {false, "A file already exists at the selected destination."},
        {true, "The selected destination changed while the download was running."},
    };
    const QByteArray contents = pattern(3 * chunk);
    device.add(testFile(8, QStringLiteral("a.txt"), contents.size()), contents);
    auto session = open();
    for (const auto& item : cases) {
        const QString target = path(QStringLiteral("a%1.txt").arg(item.withFingerprint));
        std::optional<LocalFileFingerprint> expected;
        if (item.withFingerprint)
            expected = LocalFileFingerprint::read(target);
        const std::exception_ptr error = failure([&] {
            session->downloadFile(
                {testFile(8, QStringLiteral("a.txt"), contents.size()), target, false, expected},
                [&](const MTPTransferProgress&) {
                    if (!QFileInfo::exists(target))
                        writeFile(target, "someone else's");
                });
        });
        EXPECT_EQ(textOf(error), QString::fromUtf8(item.text));
        EXPECT_EQ(fileContents(target), QByteArray("someone else's"));
        EXPECT_TRUE(session->isOpen());
        EXPECT_TRUE(leftovers().isEmpty());
    }
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("ERROR mtp.download.failed")).size(), 2);
}

TEST_F(ObjectDownload, ACancelledDownloadClosesTheSession) {
    const QByteArray contents = pattern(4 * chunk);
    device.add(testFile(8, QStringLiteral("a.bin"), contents.size()), contents);
    auto session = open();
    std::stop_source stop;
    const std::exception_ptr error = failure([&] {
        session->downloadFile(
            {testFile(8, QStringLiteral("a.bin"), contents.size()), path(QStringLiteral("a.bin")), false,
             std::nullopt},
            [&](const MTPTransferProgress&) { stop.request_stop(); }, stop.get_token());
    });
    EXPECT_THROW(std::rethrow_exception(error), CancellationError);
    EXPECT_FALSE(session->isOpen());
    EXPECT_TRUE(folderEntries(folder.path()).isEmpty());
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("ERROR mtp.download.failed")).size(), 1);
}

// A stop is noticed only before the first chunk and between chunks: a file of one chunk whose stop
// lands with its last bytes, before the device's response is read, finishes, and the session and
// its transport stay open. A stall is ended by abort() instead.
TEST_F(ObjectDownload, AStopAfterTheOnlyChunkLetsTheFileFinishAndKeepsTheSession) {
    device.add(testFile(8, QStringLiteral("a.bin"), 4), "data");
    auto session = open();
    std::stop_source stop;
    const QString target = path(QStringLiteral("a.bin"));
    session->downloadFile(
        {testFile(8, QStringLiteral("a.bin"), 4), target, true, std::nullopt},
        [&](const MTPTransferProgress&) { stop.request_stop(); }, stop.get_token());
    EXPECT_EQ(fileContents(target), QByteArray("data"));
    EXPECT_TRUE(session->isOpen());
    EXPECT_FALSE(device.transport()->isClosed());
    EXPECT_EQ(session->list(0x10001, 0xFFFFFFFF).size(), 1);
}

TEST_F(ObjectDownload, AbortDuringADownloadFailsItAndLeavesTheSessionClosed) {
    device.add(testFile(8, QStringLiteral("a.bin"), 100));
    auto session = open();
    device.intercept = [](ScriptedDevice& fake, const DeviceCommand& command) {
        fake.queue(getObjectData(command.transactionID, 112, QByteArray(10, 'a')));
        fake.transport()->blockNextReadUntilClosed();
        return true;
    };
    std::thread aborter([&] {
        // Aborts even when the read was slow to block: a late abort still ends the download.
        EXPECT_TRUE(device.transport()->waitForBlockedRead());
        session->abort();
    });
    const std::exception_ptr error = failure([&] {
        session->downloadFile(
            {testFile(8, QStringLiteral("a.bin"), 100), path(QStringLiteral("a.bin")), false, std::nullopt},
            {});
    });
    aborter.join();
    EXPECT_THROW(std::rethrow_exception(error), MTPProtocolError);
    EXPECT_FALSE(session->isOpen());
    session->close(); // sends nothing that reaches the device, and does not fail
    EXPECT_TRUE(folderEntries(folder.path()).isEmpty());
}

TEST_F(ObjectDownload, AFolderInTheWayFailsTheMoveButKeepsAHealthySessionOpen) {
    QDir(folder.path()).mkpath(QStringLiteral("a.bin/inside"));
    device.add(testFile(8, QStringLiteral("a.bin"), 4), "data");
    auto session = open();
    const std::exception_ptr error = failure([&] {
        session->downloadFile(
            {testFile(8, QStringLiteral("a.bin"), 4), path(QStringLiteral("a.bin")), true, std::nullopt}, {});
    });
    EXPECT_THROW(std::rethrow_exception(error), FileSystemError);
    // Named after the destination: the hidden temporary file means nothing to the user.
    try {
        std::rethrow_exception(error);
    } catch (const FileSystemError& failure) {
        EXPECT_EQ(failure.path().toStdString(), path(QStringLiteral("a.bin")).toStdString());
        EXPECT_EQ(failure.operation().toStdString(), "save");
    }
    EXPECT_TRUE(session->isOpen());
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("a.bin/inside"))).isDir());
}

TEST(TreeDownloadLimits, CyclesAndOversizedWalksAreRefusedBeforeAnyTraffic) {
    ScriptedDevice device;
    MTPDeviceSession session(device.transport());
    QTemporaryDir folder;
    const MTPObject file = testFile(7, QStringLiteral("a"), 1);
    const auto refused = [&](QSet<quint32> visited, int depth) {
        try {
            download::downloadTree(session.channel(), session.facts(),
                                   {file, folder.filePath(QStringLiteral("a")), false, std::nullopt}, {},
                                   visited, depth, {});
        } catch (const MTPProtocolError& error) {
            return error.errorCase() == MTPProtocolError::Case::malformedData &&
                   error.text() ==
                       QStringLiteral("Remote folder tree is cyclic or exceeds the supported size.");
        }
        return false;
    };
    EXPECT_TRUE(refused({7}, 0));
    EXPECT_TRUE(refused({}, 256));
    QSet<quint32> full;
    for (quint32 handle = 100; handle < 100100; ++handle)
        full.insert(handle);
    EXPECT_TRUE(refused(full, 1));
    EXPECT_TRUE(device.commands().isEmpty());
}

TEST_F(SessionOnSimulator, DownloadsAFileByteForByte) {
    const QByteArray contents = pattern(3 * 1048576 + 777);
    writeFile(onConsole(QStringLiteral("dump.bin")), contents);
    auto session = open();
    const MTPObject object = find(*session, QStringLiteral("dump.bin"));
    EXPECT_EQ(object.size, quint64(contents.size()));
    QList<MTPTransferProgress> reports;
    session->downloadFile({object, local(QStringLiteral("dump.bin")), false,
                           LocalFileFingerprint::read(local(QStringLiteral("dump.bin")))},
                          [&](const MTPTransferProgress& progress) { reports.append(progress); });
    EXPECT_EQ(fileContents(local(QStringLiteral("dump.bin"))), contents);
    ASSERT_TRUE(object.modifiedAt);
    EXPECT_EQ(QFileInfo(local(QStringLiteral("dump.bin"))).lastModified().toSecsSinceEpoch(),
              object.modifiedAt->toSecsSinceEpoch());
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last().completed, quint64(contents.size()));
    EXPECT_TRUE(session->isOpen());
    // The next transaction finds the stream in step.
    EXPECT_EQ(session->inlineData(find(*session, QStringLiteral("dump.bin")), 1 << 20), std::nullopt);
    EXPECT_EQ(session->requestInlineObjectData(object), contents);
}

TEST_F(SessionOnSimulator, ALocalWriteFailureFailsTheDownloadAndKeepsTheSession) {
    // The local file may not grow past 1 MiB: the first chunk fits, the rest fails on the disk.
    const QByteArray contents = pattern(3 * 1048576 + 777);
    writeFile(onConsole(QStringLiteral("dump.bin")), contents);
    QDir(console.path()).mkpath(QStringLiteral("Saves/Game"));
    writeFile(onConsole(QStringLiteral("Saves/Game/dump.bin")), contents);
    auto session = open();
    const MTPObject object = find(*session, QStringLiteral("dump.bin"));
    const MTPObject saves = find(*session, QStringLiteral("Saves"));
    const QString target = local(QStringLiteral("dump.bin"));

    const auto localFailure = [&](const std::function<void()>& download) -> std::optional<FileSystemError> {
        const ScopedFileSizeLimit limit(1048576 + 100);
        try {
            download();
        } catch (const FileSystemError& error) {
            return error;
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
        return std::nullopt;
    };
    // A lone file, and a file inside a folder download.
    const std::optional<FileSystemError> file = localFailure([&] {
        session->downloadFile({object, target, false, LocalFileFingerprint::read(target)}, {});
    });
    ASSERT_TRUE(file);
    EXPECT_EQ(file->code(), EFBIG);
    EXPECT_EQ(file->path(), target) << "named after the destination, not the hidden temporary file";
    EXPECT_TRUE(session->isOpen());
    EXPECT_TRUE(folderEntries(downloads.path()).isEmpty()) << "nothing half-written stays";

    const std::optional<FileSystemError> tree = localFailure([&] {
        session->downloadTree({saves, local(QStringLiteral("Saves")), false, std::nullopt}, {});
    });
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->path(), local(QStringLiteral("Saves/Game/dump.bin")));
    EXPECT_TRUE(session->isOpen());
    EXPECT_THAT(folderEntries(local(QStringLiteral("Saves/Game"))), ::testing::IsEmpty());

    // The stream is in step: a listing, and the same download once there is room, both work.
    EXPECT_EQ(find(*session, QStringLiteral("dump.bin")).id, object.id);
    session->downloadFile({object, target, false, LocalFileFingerprint::read(target)}, {});
    EXPECT_EQ(fileContents(target), contents);
    EXPECT_TRUE(session->isOpen());
}

// Waits for what another thread brings about, up to a bound only a fault reaches.
bool eventually(const std::function<bool()>& condition) {
    const WaitingFor waiting("eventually");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The folder of a download is removed, or moved away, a second into its second chunk of 16 MiB (or
// 8 MiB) on a link of 1 MiB/s whose clock the test moves. The download once went on to the end of
// that chunk (15 s of the link and 16 MiB more, or 7 s and 8 MiB: the larger the chunk, the
// longer) and, before that, for the rest of the file into a file without a name. Now the folder's
// loss cancels the read under way with the link's clock standing still, on a transport that can
// cancel (one that cannot reads the rest away unwritten); what was written goes wherever the folder
// went, one line tells, and the failure names the file the download was to become, not the hidden
// temporary file or the step that found it gone. The session stays open and in step.
TEST_F(SessionOnSimulator, AFolderTakenAwayDuringTheDataPhaseEndsTheDownloadInsideItsChunk) {
    constexpr qint64 mebibyte = 1048576;
    const QByteArray contents = pattern(40 * mebibyte);
    writeFile(onConsole(QStringLiteral("dump.bin")), contents);
    writeFile(onConsole(QStringLiteral("small.bin")), pattern(1000));
    const struct {
        const char* what;
        qint64 chunkMiB;
        bool moved;
        bool cancels;
        // Whether a stop would keep the session: either way the folder's loss does.
        bool keepsSession;
    } rows[] = {
        {"removed, chunks of 16 MiB", 16, false, true, true},
        {"moved away, chunks of 8 MiB", 8, true, true, false},
        {"removed, no cancel", 16, false, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const qint64 chunkSize = row.chunkMiB * mebibyte;
        auto link = std::make_shared<ClockedLink>();
        LocalSwitchMTPTransport::Options options;
        options.pacer = link;
        auto counter = std::make_shared<CountingMTPTransport>(
            std::make_shared<LocalSwitchMTPTransport>(
                console.path(), false,
                LocalSwitchMTPTransport::Environment{
                    {QStringLiteral("KESTRUNE_SWITCH_SIMULATOR_MIB_S"), QStringLiteral("1")}},
                options),
            row.cancels);
        auto session = MTPDeviceSession::open(
            counter, QStringLiteral("Nintendo Switch"), {},
            {.transferChunkSize = chunkSize, .uptime = {}, .logObserver = log.observer()});
        const MTPObject object = find(*session, QStringLiteral("dump.bin"));
        const QString folder = local(QStringLiteral("out"));
        const QString movedTo = local(QStringLiteral("elsewhere"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString target = folder + QStringLiteral("/dump.bin");
        const qsizetype linesBefore =
            log.linesStartingWith(QStringLiteral("INFO mtp.download.folder-gone")).size();
        std::atomic<int> reports = 0;
        DownloadRequest request{object, target, false, LocalFileFingerprint::read(target)};
        request.keepSessionOnStop = row.keepsSession;
        counter->reset();
        std::future<void> download = std::async(std::launch::async, [&] {
            session->downloadFile(request, [&](const MTPTransferProgress&) { ++reports; });
        });
        const auto ended = [&] {
            return download.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        };

        // The first chunk crosses whole, then a second of the next.
        ASSERT_TRUE(eventually([&] { return link->waiting(); }));
        link->advance(std::chrono::seconds(row.chunkMiB));
        ASSERT_TRUE(eventually([&] { return reports == 1 && link->waiting(); }));
        link->advance(std::chrono::seconds(1));
        const quint64 readBeforeLoss = counter->bytesRead();
        const bool done = row.moved ? QDir().rename(folder, movedTo) : QDir(folder).removeRecursively();
        ASSERT_TRUE(done);

        // The download ends with the link standing still, or (on a transport that cannot cancel)
        // once the rest has crossed. Past a bound only a fault reaches, the link moves, to tell
        // how much crossed.
        if (row.cancels) {
            EXPECT_TRUE(eventually(ended)) << "the link had to move for the download to end";
        }
        while (!ended()) {
            if (link->waiting())
                link->advance(std::chrono::milliseconds(250));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const quint64 readAfterLoss = counter->bytesRead() - readBeforeLoss;
        std::optional<FileSystemError> error;
        try {
            download.get();
            ADD_FAILURE() << "the download did not fail";
        } catch (const FileSystemError& failure) {
            error = failure;
        } catch (const std::exception& failure) {
            ADD_FAILURE() << failure.what();
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->path().toStdString(), target.toStdString());
        EXPECT_EQ(error->code(), ENOENT);
        if (row.cancels) {
            EXPECT_EQ(readAfterLoss, 0u) << "bytes after the loss";
        } else {
            EXPECT_EQ(counter->bytesRead(), 12 + quint64(contents.size()) + 12) << "the rest, read away";
        }
        EXPECT_EQ(reports, 1) << "nothing is reported once the folder is gone";
        EXPECT_EQ(log.linesStartingWith(QStringLiteral("INFO mtp.download.folder-gone")).size(),
                  linesBefore + 1);
        EXPECT_FALSE(QFileInfo::exists(folder)) << "the folder is not made anew";
        if (row.moved) {
            EXPECT_THAT(folderEntries(movedTo), ::testing::IsEmpty()) << "nothing half-written stays";
        }
        EXPECT_TRUE(session->isOpen());

        // The stream is in step: a listing, and a download into a folder that is there.
        const MTPObject small = find(*session, QStringLiteral("small.bin"));
        ASSERT_TRUE(QDir().mkpath(folder));
        std::future<void> next = std::async(std::launch::async, [&] {
            session->downloadFile({small, folder + QStringLiteral("/small.bin"), false, std::nullopt}, {});
        });
        while (next.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (link->waiting())
                link->advance(std::chrono::seconds(1));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        next.get();
        EXPECT_EQ(fileContents(folder + QStringLiteral("/small.bin")), pattern(1000));
        session->close();
        ASSERT_TRUE(QDir(folder).removeRecursively());
        QDir(movedTo).removeRecursively();
    }
}

// The download's folder is lost between two chunks in a way its watch sees only at its next look:
// the folder's link is swapped for one to another folder (inotify tells nothing of that), just as
// the first chunk is in and the device stops sending. The download once asked for the next chunk
// all the same and waited for the device inside that read. Now the loss stops the next step: no
// read is asked for, the download ends with the link standing still, what was written goes, and
// the session stays open and in step.
TEST_F(SessionOnSimulator, AFolderLostBetweenChunksStopsTheDownloadBeforeTheNextRead) {
    constexpr qint64 mebibyte = 1048576;
    writeFile(onConsole(QStringLiteral("dump.bin")), pattern(24 * mebibyte));
    auto link = std::make_shared<HeldLink>();
    LocalSwitchMTPTransport::Options options;
    options.pacer = link;
    auto counter = std::make_shared<CountingMTPTransport>(
        std::make_shared<LocalSwitchMTPTransport>(
            console.path(), false,
            LocalSwitchMTPTransport::Environment{
                {QStringLiteral("KESTRUNE_SWITCH_SIMULATOR_MIB_S"), QStringLiteral("1000")}},
            options),
        true);
    auto session =
        MTPDeviceSession::open(counter, QStringLiteral("Nintendo Switch"), {},
                               {.transferChunkSize = 8 * mebibyte, .uptime = {}, .logObserver = {}});
    const MTPObject object = find(*session, QStringLiteral("dump.bin"));
    const QString chosen = local(QStringLiteral("chosen"));
    const QString other = local(QStringLiteral("other"));
    const QString folder = local(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(chosen));
    ASSERT_TRUE(QDir().mkpath(other));
    ASSERT_TRUE(QFile::link(chosen, folder));
    const QString target = folder + QStringLiteral("/dump.bin");
    std::atomic<int> reports = 0;
    std::atomic<quint64> readAtLoss = 0;
    DownloadRequest request{object, target, false, LocalFileFingerprint::read(target)};
    request.keepSessionOnStop = true;
    std::future<void> download = std::async(std::launch::async, [&] {
        session->downloadFile(request, [&](const MTPTransferProgress&) {
            if (reports++ > 0)
                return;
            // The first chunk is in: the device sends nothing more, and the folder's name leads
            // elsewhere from now on.
            link->hold();
            readAtLoss = counter->bytesRead();
            const QString swapped = local(QStringLiteral("out.new"));
            if (!QFile::link(other, swapped) || std::rename(QFile::encodeName(swapped).constData(),
                                                            QFile::encodeName(folder).constData()) != 0)
                ADD_FAILURE() << "the folder's link was not swapped";
        });
    });
    const auto ended = [&] {
        return download.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    EXPECT_TRUE(eventually(ended)) << "the next chunk was asked for, and waited for";
    EXPECT_FALSE(link->stuck()) << "a read waits for the device";
    // Whatever was left waiting goes on, to tell how much crossed.
    link->letGo();
    std::optional<FileSystemError> error;
    try {
        download.get();
        ADD_FAILURE() << "the download did not fail";
    } catch (const FileSystemError& failure) {
        error = failure;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->path().toStdString(), target.toStdString());
    EXPECT_EQ(error->code(), ENOENT);
    EXPECT_EQ(counter->bytesRead(), readAtLoss.load()) << "bytes after the loss";
    EXPECT_EQ(reports, 1);
    EXPECT_THAT(folderEntries(chosen), ::testing::IsEmpty()) << "nothing half-written stays";
    EXPECT_THAT(folderEntries(other), ::testing::IsEmpty());
    EXPECT_TRUE(session->isOpen());
    EXPECT_EQ(find(*session, QStringLiteral("dump.bin")).id, object.id) << "the stream is in step";
    session->close();
}

// Many downloads into one folder set up its watch once; a download into a folder of the app's own
// (a file or a tree) sets up none, and nothing tells it of its folder's loss.
TEST_F(SessionOnSimulator, DownloadsIntoOneFolderShareItsWatchAndTheAppsOwnFoldersHaveNone) {
    QDir(console.path()).mkpath(QStringLiteral("Saves/Game"));
    for (int file = 0; file < 5; ++file)
        writeFile(onConsole(QStringLiteral("Saves/Game/save %1.bin").arg(file)), pattern(1000 + file));
    auto session = open();
    const MTPObject saves = find(*session, QStringLiteral("Saves"));
    const MTPObject game = find(*session, QStringLiteral("Game"), saves.id);
    QList<MTPObject> files = session->list(game.storageID, game.id);
    std::sort(files.begin(), files.end(),
              [](const MTPObject& one, const MTPObject& other) { return one.name < other.name; });
    ASSERT_EQ(files.size(), 5);

    const QString folder = local(QStringLiteral("Downloads"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto downloadInto = [&](const QString& into, const MTPObject& object, bool watched) {
        DownloadRequest request{object, into + QLatin1Char('/') + object.name, false, std::nullopt};
        request.watchesFolder = watched;
        session->downloadTree(request, {});
    };
    const quint64 before = fs::FolderLossWatch::watchesAdded();
    downloadInto(folder, files[0], true);
    EXPECT_GT(fs::FolderLossWatch::watchesAdded(), before) << "the first download sets it up";
    const quint64 afterFirst = fs::FolderLossWatch::watchesAdded();
    for (qsizetype file = 1; file < files.size(); ++file)
        downloadInto(folder, files[file], true);
    EXPECT_EQ(fs::FolderLossWatch::watchesAdded(), afterFirst) << "the rest share it";
    for (qsizetype file = 0; file < files.size(); ++file)
        EXPECT_EQ(fileContents(folder + QLatin1Char('/') + files[file].name), pattern(1000 + int(file)));

    for (qsizetype file = 0; file < files.size(); ++file) {
        const QString own = local(QStringLiteral("own-%1").arg(file));
        ASSERT_TRUE(QDir().mkpath(own));
        downloadInto(own, files[file], false);
    }
    downloadInto(local(QStringLiteral("own-tree")), saves, false);
    EXPECT_EQ(fs::FolderLossWatch::watchesAdded(), afterFirst) << "no watch for the app's own folders";
    EXPECT_EQ(fileContents(local(QStringLiteral("own-tree/Saves/Game/save 4.bin"))), pattern(1004));
    EXPECT_TRUE(session->isOpen());
}

// A read whose stop must not cost the connection, stopped in the middle of a real data phase (after
// its first chunk of five): a transport that can cancel ends the transaction at the device and
// nothing more of the file crosses; one that cannot reads the rest away unwritten and takes the
// response. Either way the session stays open and the stream in step.
TEST_F(SessionOnSimulator, AStopMidDataPhaseOfAReadThatKeepsItsSessionLeavesTheStreamInStep) {
    const QByteArray contents = pattern(5 * 1048576 + 333);
    writeFile(onConsole(QStringLiteral("movie.bin")), contents);
    const struct {
        const char* what;
        bool cancels;
        const char* line;
        quint64 crossed;
    } rows[] = {
        {"cancelled at the device", true, "INFO mtp.download.cancelled", 12 + 1048576},
        {"read away", false, "INFO mtp.download.stopping", 12 + quint64(contents.size()) + 12},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto counter = std::make_shared<CountingMTPTransport>(transport, row.cancels);
        auto session = MTPDeviceSession::open(
            counter, QStringLiteral("Nintendo Switch"), {},
            {.transferChunkSize = 1048576, .uptime = {}, .logObserver = log.observer()});
        const MTPObject object = find(*session, QStringLiteral("movie.bin"));
        const QString target = local(QStringLiteral("movie.bin"));
        const qsizetype linesBefore = log.linesStartingWith(QString::fromUtf8(row.line)).size();
        counter->reset();
        std::stop_source stop;
        QList<MTPTransferProgress> reports;
        DownloadRequest request{object, target, false, std::nullopt};
        request.keepSessionOnStop = true;
        const std::exception_ptr error = failure([&] {
            session->downloadFile(
                request,
                [&](const MTPTransferProgress& progress) {
                    reports.append(progress);
                    stop.request_stop();
                },
                stop.get_token());
        });
        EXPECT_THROW(std::rethrow_exception(error), CancellationError);
        ASSERT_EQ(reports.size(), 1) << "nothing is reported once stopped";
        EXPECT_EQ(reports.first().completed, quint64(1048576));
        EXPECT_EQ(counter->bytesRead(), row.crossed);
        EXPECT_EQ(log.linesStartingWith(QString::fromUtf8(row.line)).size(), linesBefore + 1);
        EXPECT_TRUE(session->isOpen());
        EXPECT_THAT(folderEntries(downloads.path()), ::testing::IsEmpty()) << "nothing half-written stays";

        // The next transactions find the stream in step.
        EXPECT_EQ(find(*session, QStringLiteral("movie.bin")).id, object.id);
        session->downloadFile({object, target, false, std::nullopt}, {});
        EXPECT_EQ(fileContents(target), contents);
        QFile::remove(target);
    }
}

// A stop that lands with the last chunk, all data in and the response still to read, in a read
// that keeps its session: the file goes, so it is neither dated nor synced (a sync of the whole file
// would hold the stop up for as long as the disk takes to write it); the download ends as stopped,
// the transaction in step, and nothing is left.
TEST_F(SessionOnSimulator, AStopWithTheLastChunkOfAReadThatKeepsItsSessionEndsItWithoutSyncingTheFile) {
    const QByteArray contents = pattern(3 * 1048576 + 333);
    writeFile(onConsole(QStringLiteral("game.nsp")), contents);
    auto session =
        MTPDeviceSession::open(transport, QStringLiteral("Nintendo Switch"), {},
                               {.transferChunkSize = 1048576, .uptime = {}, .logObserver = log.observer()});
    const MTPObject object = find(*session, QStringLiteral("game.nsp"));
    const QString target = local(QStringLiteral("game.nsp"));
    const qsizetype stoppingBefore =
        log.linesStartingWith(QStringLiteral("INFO mtp.download.stopping")).size();
    std::stop_source stop;
    DownloadRequest request{object, target, false, std::nullopt};
    request.keepSessionOnStop = true;
    const std::exception_ptr error = failure([&] {
        session->downloadFile(
            request,
            [&](const MTPTransferProgress& progress) {
                if (progress.completed == quint64(contents.size()))
                    stop.request_stop();
            },
            stop.get_token());
    });
    EXPECT_THROW(std::rethrow_exception(error), CancellationError);
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("INFO mtp.download.stopping")).size(), stoppingBefore + 1)
        << "taken as stopped before the sync";
    EXPECT_TRUE(session->isOpen());
    EXPECT_THAT(folderEntries(downloads.path()), ::testing::IsEmpty()) << "nothing half-written stays";
    session->downloadFile({object, target, false, std::nullopt}, {});
    EXPECT_EQ(fileContents(target), contents);
}

TEST_F(SessionOnSimulator, DownloadsATreeIntoANewFolderWithTheUmasksModes) {
    QDir(console.path()).mkpath(QStringLiteral("Saves/Game/slot"));
    writeFile(onConsole(QStringLiteral("Saves/Game/slot/1.bin")), "one");
    writeFile(onConsole(QStringLiteral("Saves/Game/notes.txt")), "notes");
    writeFile(onConsole(QStringLiteral("Saves/top.txt")), "top");
    auto session = open();
    const MTPObject saves = find(*session, QStringLiteral("Saves"));
    const QString target = local(QStringLiteral("Saves"));
    {
        const ScopedUmask chosen(027);
        session->downloadTree({saves, target, false, LocalFileFingerprint::read(target)}, {});
    }
    EXPECT_EQ(fileContents(local(QStringLiteral("Saves/Game/slot/1.bin"))), QByteArray("one"));
    EXPECT_EQ(fileContents(local(QStringLiteral("Saves/Game/notes.txt"))), QByteArray("notes"));
    EXPECT_EQ(fileContents(local(QStringLiteral("Saves/top.txt"))), QByteArray("top"));
    struct stat info {};
    ASSERT_EQ(::stat(fs::encodedPath(target).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0750u);
    EXPECT_EQ(fileMode(local(QStringLiteral("Saves/Game/slot"))), 0750u);
    EXPECT_EQ(fileMode(local(QStringLiteral("Saves/Game/slot/1.bin"))), 0640u);
    EXPECT_TRUE(session->isOpen());

    // Once the folder exists, a download expecting it absent is refused.
    EXPECT_THROW(session->downloadTree(
                     {saves, target, false, LocalFileFingerprint::read(local(QStringLiteral("x")))}, {}),
                 MTPProtocolError);
}

TEST_F(SessionOnSimulator, DownloadsATreeIntoAnExistingFolderByMerging) {
    QDir(console.path()).mkpath(QStringLiteral("Saves/Game"));
    writeFile(onConsole(QStringLiteral("Saves/Game/slot.bin")), "device slot");
    writeFile(onConsole(QStringLiteral("Saves/notes.txt")), "device notes");
    writeFile(local(QStringLiteral("Saves/notes.txt")), "my notes");
    writeFile(local(QStringLiteral("Saves/Game/mine.bin")), "mine");
    auto session = open();
    session->downloadTree(
        {find(*session, QStringLiteral("Saves")), local(QStringLiteral("Saves")), false, std::nullopt}, {});
    EXPECT_EQ(fileContents(local(QStringLiteral("Saves/notes.txt"))), QByteArray("my notes"));
    EXPECT_EQ(fileContents(local(QStringLiteral("Saves/notes (2).txt"))), QByteArray("device notes"));
    EXPECT_EQ(fileContents(local(QStringLiteral("Saves/Game/slot.bin"))), QByteArray("device slot"));
    EXPECT_EQ(fileContents(local(QStringLiteral("Saves/Game/mine.bin"))), QByteArray("mine"));
    EXPECT_THAT(folderEntries(local(QStringLiteral("Saves"))),
                ElementsAre("Game", "notes (2).txt", "notes.txt"));
}

TEST_F(SessionOnSimulator, DownloadsTreesUpTo256LevelsDeep) {
    QString relative = QStringLiteral("deep");
    for (int level = 1; level < 256; ++level)
        relative += QStringLiteral("/d");
    QDir(console.path()).mkpath(relative);
    writeFile(onConsole(QStringLiteral("deep/leaf.txt")), "leaf");
    auto session = open();
    const MTPObject deep = find(*session, QStringLiteral("deep"));
    // 256 folders: the deepest one is at depth 255.
    session->downloadTree({deep, local(QStringLiteral("deep")), false, std::nullopt}, {});
    EXPECT_TRUE(QFileInfo(local(relative)).isDir());
    EXPECT_EQ(fileContents(local(QStringLiteral("deep/leaf.txt"))), QByteArray("leaf"));

    // One level more is refused.
    QDir(console.path()).mkpath(relative + QStringLiteral("/d"));
    try {
        session->downloadTree({deep, local(QStringLiteral("deeper")), false, std::nullopt}, {});
        FAIL() << "a tree of 257 levels was accepted";
    } catch (const MTPProtocolError& error) {
        EXPECT_EQ(error.text(),
                  QStringLiteral("Remote folder tree is cyclic or exceeds the supported size."));
    }
    EXPECT_TRUE(session->isOpen());
}

// Every file below a folder, relative to it and sorted, hidden ones included.
QStringList filesBelow(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// Another program takes a folder of a folder download away, as a sync tool or a second download into
// the same name does: the download's own folder at its making, or once its first file is in, or a
// folder below it, or the download's folder while a file deep inside it arrives; it moves the folder
// away and puts a folder of its own there (or leaves the place empty). The worker is held at that
// step until the other program has acted. Each file once made and held its folder by path when it
// started: every file after such a swap went into the other program's folder, beside its own file,
// and the download went on to its end; a loss seen inside a file named the file's folder
// ("…/dl-folder/sub/deep") rather than the one that went. Now the download holds each folder from
// its making: nothing goes into the other program's folder, what was written stays in the folder
// moved away, and the download stops at once naming the folder that went, replaced or gone. The
// session stays open and in step.
TEST_F(SessionOnSimulator, AFolderTakenFromAFolderDownloadGetsNothingMoreAndTheFolderThatWentIsNamed) {
    const QStringList files{QStringLiteral("1.bin"),     QStringLiteral("2.bin"),
                            QStringLiteral("3.bin"),     QStringLiteral("sub/4.bin"),
                            QStringLiteral("sub/5.bin"), QStringLiteral("sub/deep/6.bin")};
    for (qsizetype index = 0; index < files.size(); ++index)
        writeFile(onConsole(QStringLiteral("dl-folder/") + files.at(index)), pattern(1000 + index));
    const char* const replacedText =
        "The destination folder “%1” was replaced by another folder while the download was running.";
    const char* const goneText = "The destination folder “%1” no longer exists. It was moved or deleted "
                                 "while the download was running.";
    // Where the worker waits for the other program.
    enum class Hold { atTheFirstCommand, afterAFileIsNamed, whileAFileArrives };
    const struct {
        const char* what;
        // Below the chosen folder: the folder taken away, and where something appears that makes the
        // other program act, and its name (a prefix).
        const char* taken;
        const char* appearsIn;
        const char* appearing;
        Hold hold;
        // The file named before the hold, or arriving at it.
        const char* at;
        bool putsItsOwn;
    } cases[] = {
        {"the folder at its making", "dl-folder", "", "dl-folder", Hold::atTheFirstCommand, "", true},
        {"the folder after its first file", "dl-folder", "dl-folder", "1.bin", Hold::afterAFileIsNamed,
         "1.bin", true},
        {"the folder moved away after its first file", "dl-folder", "dl-folder", "1.bin",
         Hold::afterAFileIsNamed, "1.bin", false},
        {"a folder in it after its first file", "dl-folder/sub", "dl-folder/sub", "4.bin",
         Hold::afterAFileIsNamed, "4.bin", true},
        {"the folder while a file deep inside arrives", "dl-folder", "dl-folder/sub/deep", ".kestrune-",
         Hold::whileAFileArrives, "6.bin", true},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = local(QStringLiteral("out-%1").arg(run));
        const QString elsewhere = local(QStringLiteral("elsewhere-%1").arg(run));
        ++run;
        ASSERT_TRUE(QDir().mkpath(out));
        const QString taken = out + QLatin1Char('/') + QString::fromUtf8(c.taken);
        const QString appearsIn = QDir::cleanPath(out + QLatin1Char('/') + QString::fromUtf8(c.appearsIn));
        FolderSwapper other(
            out, elsewhere,
            [&](const QString& parent, const QString& name, bool) {
                return parent == appearsIn && name.startsWith(QString::fromUtf8(c.appearing)) ? taken
                                                                                              : QString();
            },
            c.putsItsOwn);
        ASSERT_TRUE(other.isWatching());
        const auto waitForTheOtherProgram = [&] {
            if (!eventually([&] { return other.acted(); }))
                ADD_FAILURE() << "the other program did not act";
        };
        LocalSwitchMTPTransport::Options unpaced;
        unpaced.pacer = std::make_shared<UnpacedSimulatorPacer>();
        auto counter = std::make_shared<CountingMTPTransport>(std::make_shared<LocalSwitchMTPTransport>(
            console.path(), false, LocalSwitchMTPTransport::Environment{}, unpaced));
        std::atomic<bool> held = false;
        const QString at = QString::fromUtf8(c.at);
        // The files named so far, below the download's folder.
        QStringList named;
        std::mutex namedLock;
        auto session =
            MTPDeviceSession::open(counter, QStringLiteral("Nintendo Switch"), {},
                                   {.transferChunkSize = 1048576,
                                    .uptime = {},
                                    .logObserver = [&](KestruneLog::Level, const QString& line) {
                                        if (!line.startsWith(QStringLiteral("mtp.download.complete")))
                                            return;
                                        const QString name = line.section(QStringLiteral("file="), -1);
                                        for (const QString& file : files)
                                            if (QFileInfo(file).fileName() == name) {
                                                const std::lock_guard lock(namedLock);
                                                named.append(file);
                                            }
                                        if (c.hold == Hold::afterAFileIsNamed && name == at)
                                            waitForTheOtherProgram();
                                    }});
        const MTPObject folder = find(*session, QStringLiteral("dl-folder"));
        counter->setCommandHook([&](quint16) {
            if (c.hold == Hold::atTheFirstCommand && !held.exchange(true))
                waitForTheOtherProgram();
        });
        const QString destination = out + QStringLiteral("/dl-folder");
        std::optional<DownloadFolderGone> error;
        try {
            session->downloadTree({folder, destination, false, LocalFileFingerprint::read(destination)},
                                  [&](const MTPTransferProgress& report) {
                                      if (c.hold == Hold::whileAFileArrives && report.name == at)
                                          waitForTheOtherProgram();
                                  });
            ADD_FAILURE() << "the download did not fail";
        } catch (const DownloadFolderGone& failure) {
            error = failure;
        } catch (const std::exception& failure) {
            ADD_FAILURE() << failure.what();
        }
        counter->setCommandHook({});
        // The download may have seen the loss before the other program's thread got on.
        ASSERT_TRUE(eventually([&] { return other.acted(); }));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->folder().toStdString(), taken.toStdString());
        EXPECT_EQ(error->englishDescription().toStdString(),
                  QString::fromUtf8(c.putsItsOwn ? replacedText : goneText).arg(taken).toStdString());
        if (c.putsItsOwn) {
            EXPECT_EQ(filesBelow(taken).join(u' ').toStdString(), "theirs.txt")
                << "nothing goes into the other program's folder";
        } else {
            EXPECT_FALSE(QFileInfo::exists(taken)) << "the folder is not made anew";
        }
        // What was named before the folder went stays where it went, and nothing else.
        QStringList kept;
        const QString below = QDir(out + QStringLiteral("/dl-folder")).relativeFilePath(taken);
        const std::lock_guard lock(namedLock);
        for (const QString& file : std::as_const(named))
            if (below == QLatin1String(".") || file.startsWith(below + QLatin1Char('/')))
                kept.append(below == QLatin1String(".") ? file : file.mid(below.size() + 1));
        kept.sort();
        EXPECT_EQ(filesBelow(other.movedTo(taken)).join(u' ').toStdString(), kept.join(u' ').toStdString());
        if (c.hold == Hold::afterAFileIsNamed) {
            EXPECT_TRUE(named.contains(QStringLiteral("sub/") + at) || named.contains(at));
        }
        EXPECT_TRUE(session->isOpen());
        EXPECT_EQ(find(*session, QStringLiteral("dl-folder")).id, folder.id) << "the stream is in step";
        session->close();
    }
}

// Another program writes into a download's hidden file at the step where the download had looked at
// it last: after the last chunk was written (before the sync), or after the size was checked, before
// the file took its name (the device's response is on its way), over nothing or over the user's own
// file. The second once went unseen: the download answered as complete, and the name held the
// device's bytes and the other program's after them. Now the file is checked again once named,
// through its own descriptor, and the download fails "could not be verified"; what it left under the
// name is told, and a download that may replace exactly that goes through. Nothing hidden stays. Once
// another program rewrote that file in place, bytes of the same size with its date put back, it is no
// longer what the download left: the next is refused and the file stays as that program left it.
TEST_F(SessionOnSimulator, AFileWrittenIntoAfterItsLastCheckIsNeverTakenForComplete) {
    const QByteArray contents = pattern(3 * 1048576 + 777);
    writeFile(onConsole(QStringLiteral("dump.bin")), contents);
    const QByteArray theirs("another program's bytes");
    enum class Step { beforeTheSync, beforeTheName };
    const struct {
        const char* what;
        Step step;
        // What stood under the chosen name (nothing: none).
        const char* before;
        // What the download left rewritten in place before the next, its date put back.
        bool rewrittenAfter = false;
    } cases[] = {
        {"after the last write", Step::beforeTheSync, nullptr},
        {"after the check, over nothing", Step::beforeTheName, nullptr},
        {"after the check, over the user's file", Step::beforeTheName, "mine"},
        {"after the check, then rewritten keeping its date", Step::beforeTheName, nullptr, true},
    };
    auto counter = std::make_shared<CountingMTPTransport>(transport);
    auto session = MTPDeviceSession::open(counter, QStringLiteral("Nintendo Switch"), {},
                                          {.transferChunkSize = 1048576, .uptime = {}, .logObserver = {}});
    const MTPObject object = find(*session, QStringLiteral("dump.bin"));
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = local(QStringLiteral("out-%1").arg(run++));
        const QString target = out + QStringLiteral("/dump.bin");
        ASSERT_TRUE(QDir().mkpath(out));
        if (c.before)
            writeFile(target, c.before);
        // Opens the hidden file by its name, as another program finds it, and appends.
        int written = 0;
        const auto writeIntoTheHiddenFile = [&] {
            for (const QString& name :
                 QDir(out).entryList({QStringLiteral(".kestrune-*")}, QDir::Files | QDir::Hidden)) {
                const fs::UniqueFd file(::open(QFile::encodeName(out + QLatin1Char('/') + name).constData(),
                                               O_WRONLY | O_APPEND | O_CLOEXEC));
                if (file.isOpen() &&
                    ::write(file.get(), theirs.constData(), size_t(theirs.size())) == theirs.size())
                    ++written;
            }
        };
        // The download's response: twelve bytes of container type 3, read after the last chunk.
        std::atomic<bool> armed = false;
        counter->setCommandHook([&](quint16 operation) {
            armed = c.step == Step::beforeTheName && operation == quint16(MTPOperation::getObject);
        });
        counter->setReadHook([&](const QByteArray& bytes) {
            if (bytes.size() == 12 && qFromLittleEndian<quint16>(bytes.constData() + 4) == 3 &&
                armed.exchange(false))
                writeIntoTheHiddenFile();
        });
        const bool replacing = c.before != nullptr;
        std::optional<DownloadNotVerified> error;
        try {
            session->downloadFile({object, target, replacing, LocalFileFingerprint::read(target)},
                                  [&](const MTPTransferProgress& report) {
                                      if (c.step == Step::beforeTheSync && report.completed == report.total)
                                          writeIntoTheHiddenFile();
                                  });
            ADD_FAILURE() << "the download answered as complete";
        } catch (const DownloadNotVerified& failure) {
            error = failure;
        } catch (const std::exception& failure) {
            ADD_FAILURE() << failure.what();
        }
        counter->setCommandHook({});
        counter->setReadHook({});
        EXPECT_EQ(written, 1);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->englishDescription(),
                  QStringLiteral("The downloaded file could not be verified on this computer."));
        EXPECT_EQ(folderEntries(out), c.before || c.step == Step::beforeTheName
                                          ? QStringList{QStringLiteral("dump.bin")}
                                          : QStringList())
            << "nothing hidden stays";
        if (c.step == Step::beforeTheSync) {
            EXPECT_FALSE(error->left()) << "the chosen name is as it was";
            if (c.before) {
                EXPECT_EQ(fileContents(target), QByteArray(c.before));
            }
            continue;
        }
        ASSERT_TRUE(error->left());
        EXPECT_EQ(error->left()->path, target);
        EXPECT_TRUE(error->left()->fingerprint.matchesCurrentItem(target));
        EXPECT_EQ(fileContents(target), contents + theirs) << "the download's own file, as it stands";
        if (c.rewrittenAfter) {
            struct stat before {};
            ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &before), 0);
            // A change made now gets a later change time, even where the kernel's clock is coarse.
            {
                const WaitingFor waiting("the change clock to pass the left file's change time");
                for (struct stat probe{}; probe.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                                          probe.st_ctim.tv_nsec <= before.st_ctim.tv_nsec;) {
                    writeFile(out + QStringLiteral("/.clock"), "tick");
                    ASSERT_EQ(::stat(QFile::encodeName(out + QStringLiteral("/.clock")).constData(), &probe),
                              0);
                    ASSERT_EQ(fs::removeFile(out + QStringLiteral("/.clock")), 0);
                }
            }
            QByteArray rewritten = contents + theirs;
            rewritten[0] = char(rewritten[0] ^ 0x20);
            {
                QFile file(target);
                ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                ASSERT_EQ(file.write(rewritten), rewritten.size());
            }
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(target).constData(), times, 0), 0);
            try {
                session->downloadFile({object, target, true, error->left()->fingerprint}, {});
                ADD_FAILURE() << "the rewritten file was replaced";
            } catch (const MTPProtocolError& refused) {
                EXPECT_EQ(refused.englishDescription(),
                          QStringLiteral("The selected destination changed before the download started."));
            }
            EXPECT_EQ(fileContents(target), rewritten);
            EXPECT_EQ(folderEntries(out), QStringList{QStringLiteral("dump.bin")});
            continue;
        }
        // A download that may replace exactly what the last one left.
        session->downloadFile({object, target, true, error->left()->fingerprint}, {});
        EXPECT_EQ(fileContents(target), contents);
        EXPECT_EQ(folderEntries(out), QStringList{QStringLiteral("dump.bin")});
    }
    EXPECT_TRUE(session->isOpen());
}

} // namespace
} // namespace kestrune::testing
