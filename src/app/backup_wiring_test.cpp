#include "app/app_container.h"
#include "app/app_test_support.h"
#include "app/backup_wiring.h"
#include "backups/backup_ops.h"
#include "base/local_file_io.h"
#include "connection/app_model.h"
#include "dialogs/file_dialogs.h"
#include "mtp/mtp_transport.h"
#include "testing/folder_watch_thread.h"
#include "testing/fuse2fs_mount.h"
#include "testing/local_test_files.h"
#include "testing/test_waits.h"
#include "transfer_engine/transfer_engine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <qcoro/qcorofuture.h>

namespace kestrune::testing {
namespace {

using Mode = AppConfiguration::Mode;

TEST(BackupWiring, TheDemoPreviewOpensOnlyInDemoModeForExactlyOne) {
    struct Case {
        const char* what;
        Mode mode;
        std::optional<QString> value;
        bool shown;
    };
    const Case cases[] = {
        {"demo, 1", Mode::demo, QStringLiteral("1"), true},
        {"demo, yes", Mode::demo, QStringLiteral("yes"), false},
        {"demo, 2", Mode::demo, QStringLiteral("2"), false},
        {"demo, unset", Mode::demo, std::nullopt, false},
        {"simulator, 1", Mode::switchSimulator, QStringLiteral("1"), false},
    };
    for (const Case& c : cases) {
        ContainerOnSimulator::Setup setup;
        setup.mode = c.mode;
        ContainerOnSimulator fixture(setup);
        AppContainer& container = *fixture.container;
        QMap<QString, QString> environment;
        if (c.value)
            environment.insert(QStringLiteral("KESTRUNE_DEMO_IMPORT"), *c.value);
        presentDemoCaptureImport(container.backupOps(), container.model().isDemoMode(), environment);
        const std::optional<CaptureImportPreview>& preview = container.backupOps().captureImportPreview();
        ASSERT_EQ(preview.has_value(), c.shown) << c.what;
        if (preview) {
            EXPECT_EQ(preview->scan.downloads.size(), 194) << c.what;
            EXPECT_EQ(preview->scan.alreadyImportedCount, 926) << c.what;
            EXPECT_FALSE(preview->binding.has_value()) << c.what;
        }
    }
}

TEST(BackupWiring, ThePreviewSheetIsOpenExactlyWhileAPreviewIsPending) {
    ContainerOnSimulator::Setup setup;
    setup.mode = Mode::demo;
    ContainerOnSimulator fixture(setup);
    BackupOps& ops = fixture.container->backupOps();
    QWidget window;
    BackupSheetPresenter presenter(ops, fixture.container->dialogs(), fixture.container->fileDialogs(),
                                   window);
    EXPECT_EQ(presenter.previewSheet(), nullptr);

    presentDemoCaptureImport(ops, true, {{QStringLiteral("KESTRUNE_DEMO_IMPORT"), QStringLiteral("1")}});
    ASSERT_NE(presenter.previewSheet(), nullptr);
    const QUuid first = presenter.previewSheet()->preview().id;

    // Another preview replaces the sheet's; the demo's cannot be imported, so Escape is the way out.
    presentDemoCaptureImport(ops, true, {{QStringLiteral("KESTRUNE_DEMO_IMPORT"), QStringLiteral("1")}});
    ASSERT_NE(presenter.previewSheet(), nullptr);
    EXPECT_NE(presenter.previewSheet()->preview().id, first);
    QTest::keyClick(presenter.previewSheet(), Qt::Key_Escape);
    EXPECT_FALSE(ops.captureImportPreview().has_value());
    EXPECT_EQ(presenter.previewSheet(), nullptr);

    presentDemoCaptureImport(ops, true, {{QStringLiteral("KESTRUNE_DEMO_IMPORT"), QStringLiteral("1")}});
    ASSERT_NE(presenter.previewSheet(), nullptr);
    ops.setCaptureImportPreview(std::nullopt);
    EXPECT_EQ(presenter.previewSheet(), nullptr);
}

// Passes everything to the console until a request of one operation is sent the n-th time: that
// one waits until the transport is closed, as a console that stopped answering.
class HoldingTransport final : public MTPTransport {
public:
    HoldingTransport(std::shared_ptr<MTPTransport> inner, quint16 operation, int n)
        : inner_(std::move(inner))
        , operation_(operation)
        , n_(n) {}

    bool isHolding() const {
        const std::lock_guard lock(mutex_);
        return holding_;
    }
    // From now on the first request of the operation is held.
    void holdNext() {
        const std::lock_guard lock(mutex_);
        n_ = seen_ + 1;
    }

    qint64 maximumPacketSize() const override { return inner_->maximumPacketSize(); }
    void write(const QByteArray& data, MTPTimeout timeout) override {
        // A command container: length, type 1, the operation's code.
        if (data.size() >= 12 && quint8(data[4]) == 1 && quint8(data[5]) == 0 &&
            (quint16(quint8(data[6])) | quint16(quint8(data[7])) << 8) == operation_) {
            std::unique_lock lock(mutex_);
            if (++seen_ == n_) {
                holding_ = true;
                closed_.wait(lock, [this] { return isClosed_; });
            }
        }
        inner_->write(data, timeout);
    }
    void writeZeroLengthPacket(MTPTimeout timeout) override { inner_->writeZeroLengthPacket(timeout); }
    QByteArray read(qint64 maximumLength, MTPTimeout timeout) override {
        return inner_->read(maximumLength, timeout);
    }
    void close() override {
        {
            const std::lock_guard lock(mutex_);
            isClosed_ = true;
        }
        closed_.notify_all();
        inner_->close();
    }
    bool cancelTransaction(quint32 transactionID) override {
        return inner_->cancelTransaction(transactionID);
    }

private:
    const std::shared_ptr<MTPTransport> inner_;
    const quint16 operation_;
    mutable std::mutex mutex_;
    std::condition_variable closed_;
    int n_;
    int seen_ = 0;
    bool holding_ = false;
    bool isClosed_ = false;
};

// Counts the folders a backup made in the folder it made in the chosen one (told by inotify, as
// another program would see them) and, at the n-th, runs `reached` on its own thread.
class BackupFolderCount final : public FolderWatchThread {
public:
    BackupFolderCount(const QString& chosen, int n, std::function<void()> reached)
        : FolderWatchThread(IN_MOVED_TO)
        , n_(n)
        , reached_(std::move(reached)) {
        watch(chosen);
        start();
    }
    ~BackupFolderCount() override { stop(); }

private:
    void appeared(const QString& parent, const QString& name, bool isFolder) override {
        if (!isFolder)
            return;
        if (backupFolder_.isEmpty()) {
            backupFolder_ = parent + QLatin1Char('/') + name;
            watch(backupFolder_);
            return;
        }
        if (++count_ == n_ && reached_)
            reached_();
    }

    const int n_;
    const std::function<void()> reached_;
    QString backupFolder_;
    std::atomic<int> count_ = 0;
};

// A quit while a backup onto a disk served through FUSE scans the console or receives its saves,
// every save in a folder of its own (each made and watched by the backup), ends the backup where it
// stands: the stop waits neither for the console, held at its next request, nor for the rest of
// the scan or the saves.
TEST(BackupWiring, AQuitDuringABackupOntoAFuseDiskEndsItWhereItStands) {
    constexpr int saves = 200;
    constexpr quint16 getObjectHandles = 0x1007;
    constexpr quint16 getObject = 0x1009;
    const struct {
        const char* what;
        bool duringTheRun;
    } rows[] = {{"during the scan", false}, {"during the run", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir disk;
        Fuse2fsMount fuse(disk.path(), Fuse2fsMount::Options{256, false});
        if (!fuse.skipReason().isEmpty())
            GTEST_SKIP() << fuse.skipReason().toStdString();
        std::mutex transportMutex;
        std::shared_ptr<HoldingTransport> transport;
        const auto console = [&] {
            const std::lock_guard lock(transportMutex);
            return transport;
        };
        ContainerOnSimulator::Setup setup;
        setup.wrapTransport = [&](std::shared_ptr<MTPTransport> inner) -> std::shared_ptr<MTPTransport> {
            const std::lock_guard lock(transportMutex);
            // During the run: held at the save a tenth of the way in. During the scan: held once
            // the first level's folders are made (below).
            transport = std::make_shared<HoldingTransport>(std::move(inner),
                                                           row.duringTheRun ? getObject : getObjectHandles,
                                                           row.duringTheRun ? saves / 10 : 0);
            return transport;
        };
        ContainerOnSimulator fixture(setup);
        for (int index = 0; index < saves; ++index)
            writeFile(fixture.consolePath(
                          QStringLiteral(".KestruneSimulator/Saves/%1/save.dat")
                              .arg(0x0100000000010000ULL + quint64(index), 16, 16, QLatin1Char('0'))),
                      QByteArray(512, char('a' + index % 26)));
        ASSERT_TRUE(fixture.startAndConnect());
        AppContainer& container = *fixture.container;
        const QString chosen = fuse.mountPoint() + QStringLiteral("/Backups");
        ASSERT_TRUE(QDir().mkpath(chosen));
        // Half way through the first level's folders the disk stops, so that the scan can get no
        // further before the console is held at its next listing.
        const BackupFolderCount folders(chosen, saves / 2, [&] {
            if (row.duringTheRun)
                return;
            fuse.setServerStopped(true);
            console()->holdNext();
            fuse.setServerStopped(false);
        });
        container.fileDialogs().setNextAnswer(chosen);
        container.backupOps().backupAllSaves();
        {
            const WaitingFor waiting("the console to be held with the backup under way");
            ASSERT_TRUE(pumpUntil([&] { return console()->isHolding(); }));
        }
        QElapsedTimer quitting;
        quitting.start();
        ASSERT_TRUE(fixture.stop());
        std::cout << "[          ] " << row.what << ": the stop took " << quitting.elapsed() << " ms\n";
        const int received = container.transferEngine().completedTransferCount();
        EXPECT_LT(received, row.duringTheRun ? saves / 10 : 1) << "the quit waited for the rest of the saves";
        EXPECT_FALSE(container.transferEngine().isTransferring());
        // The window's loop would go on after a stop: the backup's flows end on it, each at its next
        // step, before what they run on goes. The file worker answers in order, so a step of its own
        // that comes back says those before it came back too.
        ASSERT_TRUE(pumpUntil([&] { return !container.model().hasOperationTask(); }));
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(finish([](LocalFileIO* fileIO) -> QCoro::Task<void> {
                co_await fileIO->run([] {});
            }(&container.fileIO())));
            settle();
        }
    }
}

} // namespace
} // namespace kestrune::testing
