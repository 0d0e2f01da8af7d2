// The drag of device items through the real window system: run under an X server (xvfb-run), where
// QDrag speaks the X drag-and-drop protocol to a drop window of this process. Without an X
// display the tests skip.

#include "base/kestrune_runtime.h"
#include "connection/connection_test_support.h"
#include "preview/device_drag_controller.h"
#include "session/mtp_device_session.h"
#include "testing/no_time_limit.h"
#include "testing/test_watchdog.h"
#include "transfer_engine/testing/engine_console.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace kestrune;
using kestrune::testing::EngineConsole;
using kestrune::testing::runEventsUntil;

namespace {

constexpr quint32 sdCard = 1;
constexpr quint32 storageRoot = 0xFFFFFFFF;

// A window of another program, as far as the drag can tell: it takes copies and keeps their URIs.
class DropWindow : public QWidget {
public:
    // Qt sends drag events only to widgets that accept drops.
    DropWindow() { setAcceptDrops(true); }
    QList<QUrl> dropped;
    bool hasDrop = false;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        // Without this acceptance the window would get neither move events nor the drop.
        if (event->mimeData()->hasUrls())
            event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent* event) override {
        dropped = event->mimeData()->urls();
        // A flag of its own, so that a drop without URIs is told apart from no drop at all.
        hasDrop = true;
        event->acceptProposedAction();
    }
};

// The added index / 251 keeps the bytes from repeating every 256: index 0 gives 0, but index 256
// gives 1792 + 1, which is 1 after the mask. A block that is missing or out of place therefore
// shows up in the comparison.
QByteArray pattern(int size) {
    QByteArray bytes(size, '\0');
    for (int index = 0; index < size; ++index)
        bytes[index] = char((index * 7 + index / 251) & 0xFF);
    return bytes;
}

// A console with one file, the drag controller on a temporary root, a source window whose left
// half holds that file, and a drop window beside it.
class DeviceDragUnderX : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here leaves the test body out, but TearDown still runs, with no controller
        // created yet.
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display: run under xvfb-run";
        kestrune::testing::useEnglishInterface();
        QFile file(console.consolePath(QStringLiteral("photo.jpg")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closed before the console connects, so that all the bytes are on disk when the device is
        // listed.
        file.close();
        ASSERT_TRUE(console.connect());
        for (const MTPObject& each : console.session()->list(sdCard, storageRoot))
            if (each.name == QStringLiteral("photo.jpg"))
                photo = each;
        // The listing may not hold the file; photo would then still be the default object, and the
        // drag would have nothing to copy.
        ASSERT_NE(photo.id, 0u);

        DeviceDragController::Options options;
        options.temporaryRoot = temporary.filePath(QStringLiteral("tmp"));
        options.download = [this](MTPDeviceSession& session, const DownloadRequest& request,
                                  const std::function<void(const MTPTransferProgress&)>& progress,
                                  std::stop_token stop) {
            std::stop_callback wake(stop, [this] { gate.poke(); });
            // The worker waits before the first byte is fetched, so a shut gate keeps the drag in
            // its downloading phase for as long as the test needs.
            gate.pass([stop] { return stop.stop_requested(); });
            session.downloadTree(request, progress, stop);
        };
        // Nothing is ever being listed and the generation never changes, so these two services
        // cannot refuse or fail the drag.
        drag = std::make_unique<DeviceDragController>(
            DeviceDragController::Services{*console.model, [] { return false; }, [] { return quint64(0); }},
            options);

        // The source spans x from 20 to 220 and the target from 320 to 520, so the windows do not
        // overlap.
        source.setGeometry(20, 20, 200, 120);
        target.setGeometry(320, 20, 200, 120);
        source.show();
        target.show();
        // The windows must really be on the screen before pointer events at their positions mean
        // anything to the X server.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&source, kestrune::testing::noTimeLimit));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&target, kestrune::testing::noTimeLimit));
        new DeviceDragGesture(
            &source, deviceDragServices(*drag),
            [this](const QPoint& point) -> std::optional<MTPObject> {
                // A press at x = 40 finds the photo; one at x = 150 is on the right half and finds
                // nothing.
                return point.x() < 100 ? std::optional(photo) : std::nullopt;
            },
            [](const MTPObject& pressed) { return QList<MTPObject>{pressed}; });
    }

    void TearDown() override {
        gate.open();
        drag.reset();
        runEventsUntil([&] { return !console.model->hasOperationTask(); });
        console.stop();
    }

    QStringList useFolders() const {
        return QDir(temporary.filePath(QStringLiteral("tmp/Finder Drag")))
            .entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    const QByteArray bytes = pattern(700000);
    EngineConsole console;
    QTemporaryDir temporary;
    MTPObject photo;
    kestrune::testing::ThreadGate gate;
    std::unique_ptr<DeviceDragController> drag;
    QWidget source;
    DropWindow target;
};

TEST_F(DeviceDragUnderX, TheDroppedFileHoldsTheDeviceObjectsBytes) {
    gate.shut();
    QTest::mousePress(source.windowHandle(), Qt::LeftButton, {}, QPoint(40, 40));
    // The pointer moves 30 pixels right and 4 down with the button held, enough for the gesture to
    // begin the drag, as the next assertion demands.
    QTest::mouseMove(source.windowHandle(), QPoint(70, 44));
    ASSERT_EQ(drag->phase(), DeviceDragPhase::downloading);
    // The system drag runs its own event loop; the pointer goes on from inside it, once it runs.
    QTimer pointer;
    int step = 0;
    QObject::connect(&pointer, &QTimer::timeout, [&] {
        // Ticks before the system drag runs do nothing and leave step at 0, so no move is spent
        // too early.
        if (drag->phase() != DeviceDragPhase::dragging)
            return;
        const QPoint over(100 + step, 60);
        // The position is taken before step grows: the first three ticks move to x = 100, 101 and
        // 102, and the fourth releases at x = 103.
        if (++step < 4) {
            QTest::mouseMove(target.windowHandle(), over);
            return;
        }
        pointer.stop();
        QTest::mouseRelease(target.windowHandle(), Qt::LeftButton, {}, over);
    });
    // Started before the gate opens, because the system drag holds the event loop once it begins
    // and only a timer already running can then move the pointer.
    pointer.start(30);
    gate.open();

    // Both conditions are needed: the drop event arrives while the system drag is still running,
    // before the controller returns to idle.
    ASSERT_TRUE(runEventsUntil([&] { return target.hasDrop && drag->phase() == DeviceDragPhase::idle; }));
    ASSERT_EQ(target.dropped.size(), 1);
    QFile dropped(target.dropped.first().toLocalFile());
    ASSERT_TRUE(dropped.open(QIODevice::ReadOnly));
    EXPECT_EQ(dropped.readAll(), bytes);
    EXPECT_EQ(QFileInfo(dropped).fileName(), QStringLiteral("photo.jpg"));
    // QFile::fileName() gives the whole path here, so this checks that the dropped URI names the
    // kept copy itself.
    EXPECT_EQ(drag->keptCopies(), QStringList{dropped.fileName()}) << "kept for the drop target";
}

TEST_F(DeviceDragUnderX, ReleasingBeforeTheCopyIsCompleteLeavesNoCopy) {
    gate.shut();
    QTest::mousePress(source.windowHandle(), Qt::LeftButton, {}, QPoint(40, 40));
    QTest::mouseMove(source.windowHandle(), QPoint(70, 44));
    ASSERT_EQ(drag->phase(), DeviceDragPhase::downloading);
    // The worker must be at the gate before the release, so that the release meets a download
    // under way.
    ASSERT_TRUE(runEventsUntil([&] { return gate.isWaiting(); }));
    QTest::mouseRelease(source.windowHandle(), Qt::LeftButton, {}, QPoint(90, 44));
    EXPECT_EQ(drag->phase(), DeviceDragPhase::idle);
    gate.open();
    ASSERT_TRUE(runEventsUntil([&] { return !console.model->hasOperationTask(); }));
    // Gives a late drop event the chance to arrive before its absence is checked.
    QApplication::processEvents();
    EXPECT_FALSE(target.hasDrop);
    EXPECT_TRUE(useFolders().isEmpty());
}

} // namespace

// The platform is chosen before QApplication is constructed, because Qt reads the variable there.
// A value set by the caller is kept; without one, a set DISPLAY selects xcb, and otherwise
// offscreen makes the tests skip.
int main(int argc, char** argv) {
    // The real window system when there is one; the tests skip on any other platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    // Sends the standard locations to Qt's test folders, so a run does not touch the user's own
    // settings and data there.
    QStandardPaths::setTestModeEnabled(true);
    kestrune::KestruneRuntime::setTesting(true);
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return kestrune::testing::runAllTestsWatched();
}
