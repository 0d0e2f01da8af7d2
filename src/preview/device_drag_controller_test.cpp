/*
 * Drives the drag controller against a connected test console, from the refusal texts to the
 * deletion of the last copies. The fixture wraps each download in a thread gate, so a test can
 * shut the gate, begin a drag, look at it half way, and then open the gate, cancel or cut the
 * operation. Results reach the main thread through the event loop, so the tests pump events until
 * the drag has settled before they look at phases, notices and folders. Fixture fields stand in
 * for the browser's loading state and the transfer generation, and a test changes them while the
 * controller lives.
 */
#include "base/localization.h"
#include "connection/connection_test_support.h"
#include "connection/device_session_controller.h"
#include "mtp/mtp_protocol_error.h"
#include "preview/device_drag_controller.h"
#include "session/mtp_device_session.h"
#include "transfer_engine/testing/engine_console.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrune;
using kestrune::testing::EngineConsole;
using kestrune::testing::runEventsUntil;

namespace {

constexpr quint32 sdCard = 1;
constexpr quint32 storageRoot = 0xFFFFFFFF;

// Compared word for word with the notice, so a new wording in the controller has to be repeated
// here.
const QString busyText = QStringLiteral("Kestrune is busy; try again when the current operation ends.");

TEST(DeviceDragRefusal, SaysWhyADragCannotStart) {
    kestrune::testing::useEnglishInterface();
    const QString disconnected = MTPProtocolError::disconnected().errorDescription();
    struct Case {
        const char* title;
        DeviceDragConditions conditions;
        std::optional<QString> refusal;
    };
    // The three flags are isDemoMode, hasSession and isBusy in that order: {false, true, true} is
    // a connected device that is busy.
    const Case cases[] = {
        {"connected and idle", {false, true, false}, std::nullopt},
        {"busy: a listing or another operation", {false, true, true}, busyText},
        {"no session", {false, false, false}, disconnected},
        {"no session wins over busy", {false, false, true}, disconnected},
        {"demo mode", {true, false, false}, QStringLiteral("Files of the demo device can't be dragged out.")},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.title);
        EXPECT_EQ(deviceDragRefusal(each.conditions), each.refusal);
    }
    // If both texts were equal, the row where a missing session wins over busy would prove
    // nothing.
    EXPECT_NE(busyText, disconnected) << "a busy device is not called disconnected";
}

// A console with two files and a folder at the root of its SD card, and the drag controller on a
// temporary root of its own. Downloads can be held at a gate, where they report half their bytes.
class DeviceDragOnConsole : public ::testing::Test {
protected:
    // The files are written before the console is listed, because object() finds only what that
    // listing holds.
    void SetUp() override {
        kestrune::testing::useEnglishInterface();
        writeConsoleFile("photo.jpg", QByteArray(300000, 'p'));
        writeConsoleFile("notes.txt", "some notes\n");
        ASSERT_TRUE(QDir().mkpath(console.consolePath(QStringLiteral("Saves/Game"))));
        writeConsoleFile("Saves/Game/slot1.sav", "slot one");
        ASSERT_TRUE(console.connect());
        listing = console.session()->list(sdCard, storageRoot);

        DeviceDragController::Options options;
        options.temporaryRoot = temporary.filePath(QStringLiteral("tmp"));
        // A short interval lets the progress that the worker reports reach progress() soon after
        // the events are pumped.
        options.progressIntervalMilliseconds = 1;
        // Runs on the device worker and uses the fixture through this, so the fixture must outlive
        // every download; TearDown waits for that.
        options.download = [this](MTPDeviceSession& session, const DownloadRequest& request,
                                  const std::function<void(const MTPTransferProgress&)>& progress,
                                  std::stop_token stop) {
            // Counted on the worker without a lock. The one test that reads it does so before any
            // of its drags has begun.
            ++downloads;
            // A stop request pokes the gate so that the waiting worker looks at its stop condition
            // again. Without this, a cancelled download would sit at a shut gate until somebody
            // opened it.
            std::stop_callback wake(stop, [this] { gate.poke(); });
            if (holdMidway) {
                // At the gate with the device's data phase under way.
                bool held = false;
                session.downloadTree(
                    request,
                    [&](const MTPTransferProgress& report) {
                        progress(report);
                        // Holds once, at the first report strictly between nothing and everything.
                        // For a file of 25165824 bytes, reports of 0 and of 25165824 pass straight
                        // through.
                        if (!held && report.completed > 0 && report.completed < report.total) {
                            held = true;
                            gate.pass([stop] { return stop.stop_requested(); });
                        }
                    },
                    stop);
                return;
            }
            // Reports half before any byte is fetched: 150000 of 300000 for photo.jpg, which the
            // controller shows as 0.5.
            progress({request.object.name, request.object.size / 2, request.object.size});
            // After a stop the download is still called, with the stopped token, so the session's
            // own handling of a stop is exercised too.
            gate.pass([stop] { return stop.stop_requested(); });
            session.downloadTree(request, progress, stop);
        };
        // The services read the fixture's fields at each call, so a change made after begin() is
        // seen by the running drag.
        drag = std::make_unique<DeviceDragController>(
            DeviceDragController::Services{*console.model, [this] { return browserLoading; },
                                           [this] { return transferGeneration; }},
            options);
    }

    // The order matters: the gate opens so that no worker stays held, the controller goes and
    // stops its download, the events run until the operation has left the model, and only then
    // does the console stop.
    void TearDown() override {
        gate.open();
        drag.reset();
        runEventsUntil([&] { return !console.model->hasOperationTask(); });
        console.stop();
    }

    // A failed assertion here ends only this helper, not the test that called it. The file is
    // closed, and so flushed, when the function returns.
    void writeConsoleFile(const char* name, const QByteArray& bytes) {
        QFile file(console.consolePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Looks in the stored listing, not on the device, so a file written later needs a new listing
    // first. An unknown name fails the test but lets it run on with a default object.
    MTPObject object(const char* name) const {
        for (const MTPObject& each : listing)
            if (each.name == QString::fromUtf8(name))
                return each;
        ADD_FAILURE() << "no " << name;
        return {};
    }

    QString dragFolder() const { return temporary.filePath(QStringLiteral("tmp/Finder Drag")); }
    // Hidden folders count too, so an empty list means that no per-use folder of any kind is left.
    // A drag folder that was never created also gives an empty list.
    QStringList useFolders() const {
        return QDir(dragFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    // The phase alone is not enough: after a cancel it is idle at once while the worker may still
    // be winding down. It is also true before a drag, so it says something only after begin().
    bool settled() const {
        return drag->phase() != DeviceDragPhase::downloading && !console.model->hasOperationTask();
    }
    QString notice() const { return console.model->noticeMessage().value_or(QString()); }

    // Holds a mutation in the one operation slot until the returned gate opens.
    std::unique_ptr<kestrune::testing::Gate> holdOperation() {
        // The waiting coroutine keeps a plain pointer to this gate, so the caller must hold the
        // returned owner until the operation has ended.
        auto running = std::make_unique<kestrune::testing::Gate>();
        const std::optional<AppModel::OperationToken> busy =
            console.model->beginOperation(AppModel::OperationKind::mutate);
        EXPECT_TRUE(busy);
        // The gate is passed as a parameter, not captured: parameters are copied into the
        // coroutine's frame, while captures would die with the temporary lambda at the end of this
        // statement.
        console.model->bindOperationTask(
            [](kestrune::testing::Gate* gate) -> QCoro::Task<void> { co_await *gate; }(running.get()), *busy);
        return running;
    }

    EngineConsole console;
    QTemporaryDir temporary;
    QList<MTPObject> listing;
    bool browserLoading = false;
    quint64 transferGeneration = 7;
    int downloads = 0;
    bool holdMidway = false;
    kestrune::testing::ThreadGate gate;
    // Declared last so that it is destroyed first, before the gate and the model it refers to.
    std::unique_ptr<DeviceDragController> drag;
};

TEST_F(DeviceDragOnConsole, CopiesTheItemsWithProgressThenHandsThemToTheDragAndKeepsThemForOneMoreDrag) {
    gate.shut();
    ASSERT_TRUE(drag->begin({object("photo.jpg"), object("Saves")}));
    EXPECT_EQ(drag->phase(), DeviceDragPhase::downloading);
    EXPECT_TRUE(console.model->hasOperationTask()) << "the copy holds the export token";
    EXPECT_FALSE(drag->progress(object("notes.txt").id)) << "not dragged";
    // begin() returns before the copying is done, so the value appears only once the worker has
    // reported and the progress timer has fired.
    ASSERT_TRUE(runEventsUntil([&] { return drag->progress(object("photo.jpg").id) == 0.5; }));
    EXPECT_TRUE(drag->copies().isEmpty()) << "nothing is offered before every copy is complete";
    gate.open();
    ASSERT_TRUE(runEventsUntil([&] { return settled(); }));

    ASSERT_EQ(drag->phase(), DeviceDragPhase::ready);
    EXPECT_FALSE(drag->progress(object("photo.jpg").id)) << "the rows stop showing progress";
    // Kept by value, because these paths are checked again after the controller has moved on to
    // the next drag.
    const QList<QUrl> copies = drag->copies();
    ASSERT_EQ(copies.size(), 2);
    EXPECT_EQ(QFileInfo(copies.at(0).toLocalFile()).fileName(), QStringLiteral("photo.jpg"));
    QFile copied(copies.at(0).toLocalFile());
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), QByteArray(300000, 'p'));
    QFile slot(QDir(copies.at(1).toLocalFile()).filePath(QStringLiteral("Game/slot1.sav")));
    ASSERT_TRUE(slot.open(QIODevice::ReadOnly)) << "a folder comes with everything below it";
    EXPECT_EQ(slot.readAll(), QByteArray("slot one"));
    EXPECT_EQ(useFolders().size(), 2) << "one per-use folder per item";
    // The operation slot is free as soon as the copies are complete; the system drag itself does
    // not occupy the device.
    EXPECT_FALSE(console.model->operationToken());

    drag->dragStarted();
    EXPECT_EQ(drag->phase(), DeviceDragPhase::dragging);
    drag->dragEnded();
    EXPECT_EQ(drag->phase(), DeviceDragPhase::idle);
    EXPECT_TRUE(QFileInfo::exists(copies.at(0).toLocalFile())) << "the drop target may still read it";
    EXPECT_EQ(drag->keptCopies().size(), 2);

    // The next drag: the first one's copies stay while it runs and go when it ends.
    ASSERT_TRUE(drag->begin({object("notes.txt")}));
    ASSERT_TRUE(runEventsUntil([&] { return settled(); }));
    ASSERT_EQ(drag->phase(), DeviceDragPhase::ready);
    EXPECT_TRUE(QFileInfo::exists(copies.at(0).toLocalFile()));
    const QString notes = drag->copies().value(0).toLocalFile();
    drag->dragStarted();
    drag->dragEnded();
    EXPECT_FALSE(QFileInfo::exists(copies.at(0).toLocalFile()));
    EXPECT_FALSE(QFileInfo::exists(copies.at(1).toLocalFile()));
    EXPECT_TRUE(QFileInfo::exists(notes));
    // Three folders existed during the second drag, two from the first and one for notes.txt; only
    // the last one stays.
    EXPECT_EQ(useFolders().size(), 1);
    EXPECT_TRUE(notice().isEmpty());

    drag.reset();
    EXPECT_TRUE(useFolders().isEmpty()) << "the run-time stop takes the last copies";
}

TEST_F(DeviceDragOnConsole, ReleasingOrEscapeBeforeTheCopiesAreCompleteLeavesNoCopy) {
    // Once while the file streams, once when it is complete but the drag has not begun.
    gate.shut();
    ASSERT_TRUE(drag->begin({object("photo.jpg")}));
    // Makes sure the worker is really inside the download; otherwise the cancel could come before
    // it had started.
    ASSERT_TRUE(runEventsUntil([&] { return gate.isWaiting(); }));
    drag->cancel();
    EXPECT_EQ(drag->phase(), DeviceDragPhase::idle);
    // The gate is still shut here, so the operation can end only because the stop reached the
    // waiting worker. The folders are checked after this wait, since the worker may hold its copy
    // until then.
    ASSERT_TRUE(runEventsUntil([&] { return !console.model->hasOperationTask(); }));
    EXPECT_TRUE(useFolders().isEmpty());
    EXPECT_TRUE(drag->keptCopies().isEmpty());

    gate.open();
    ASSERT_TRUE(drag->begin({object("photo.jpg")}));
    ASSERT_TRUE(runEventsUntil([&] { return settled(); }));
    ASSERT_EQ(drag->phase(), DeviceDragPhase::ready);
    // No worker runs in the ready phase, so the copies must be gone when cancel() returns, without
    // pumping events.
    drag->cancel();
    EXPECT_EQ(drag->phase(), DeviceDragPhase::idle);
    EXPECT_TRUE(useFolders().isEmpty());
    EXPECT_TRUE(notice().isEmpty()) << "a cancelled drag tells nothing";
}

TEST_F(DeviceDragOnConsole, EscapeInTheMiddleOfAFileStopsTheDeviceAndKeepsTheConnection) {
    // The hold needs a report from the middle of the file, so the file is 24 MiB and not a few
    // bytes.
    writeConsoleFile("movie.mp4", QByteArray(24 * 1024 * 1024, 'm'));
    listing = console.session()->list(sdCard, storageRoot);
    // Holding the old session keeps its address in use, so a new session could not pass for it in
    // the comparisons below.
    const std::shared_ptr<MTPDeviceSession> session = console.session();
    holdMidway = true;
    gate.shut();
    ASSERT_TRUE(drag->begin({object("movie.mp4")}));
    ASSERT_TRUE(runEventsUntil([&] { return gate.isWaiting(); }));
    // Cancelled before the gate opens, so the stop is already requested when the data phase goes
    // on.
    drag->cancel();
    gate.open();
    ASSERT_TRUE(runEventsUntil([&] { return !console.model->hasOperationTask(); }));
    EXPECT_TRUE(useFolders().isEmpty());
    EXPECT_TRUE(notice().isEmpty());

    // The same session goes on: no reconnection, and the device answers the next drag at once.
    EXPECT_EQ(console.session(), session);
    EXPECT_EQ(console.model->connectionState().kind(), ConnectionState::Kind::connected);
    holdMidway = false;
    ASSERT_TRUE(drag->begin({object("notes.txt")}));
    ASSERT_TRUE(runEventsUntil([&] { return settled(); }));
    EXPECT_EQ(drag->phase(), DeviceDragPhase::ready);
    EXPECT_EQ(console.session(), session);
}

TEST_F(DeviceDragOnConsole, ABusyDeviceRefusesTheDragAndSaysSoAndDragsRunOneAtATime) {
    const auto refusedBecauseBusy = [&] {
        // Clears the notice of the attempt before, so the text found must come from this one.
        console.model->clearNotice();
        const bool began = drag->begin({object("notes.txt")});
        EXPECT_EQ(notice(), busyText);
        // The count is zero only as long as no drag has begun in this test, so call this before
        // the first successful begin().
        return !began && downloads == 0 && drag->phase() == DeviceDragPhase::idle;
    };
    browserLoading = true;
    EXPECT_TRUE(refusedBecauseBusy()) << "a folder is being listed";
    browserLoading = false;

    std::unique_ptr<kestrune::testing::Gate> running = holdOperation();
    EXPECT_TRUE(refusedBecauseBusy()) << "another operation runs";
    running->open();
    ASSERT_TRUE(runEventsUntil([&] { return !console.model->hasOperationTask(); }));

    gate.shut();
    ASSERT_TRUE(drag->begin({object("notes.txt")}));
    EXPECT_FALSE(drag->begin({object("photo.jpg")})) << "one drag at a time";
    gate.open();
    ASSERT_TRUE(runEventsUntil([&] { return settled(); }));
    // Copies whose drag never started (the view went away) do not hold up the next drag.
    ASSERT_EQ(drag->phase(), DeviceDragPhase::ready);
    const QString stale = drag->copies().value(0).toLocalFile();
    ASSERT_TRUE(drag->begin({object("photo.jpg")}));
    EXPECT_FALSE(QFileInfo::exists(stale));
    ASSERT_TRUE(runEventsUntil([&] { return settled(); }));
}

TEST_F(DeviceDragOnConsole, AnItemThatChangedOrATransferThatRanMeanwhileFailsWithANoticeAndNoCopy) {
    const QString disconnected = MTPProtocolError::disconnected().errorDescription();
    // With the connection standing, the notice speaks of the file as the drag saw it.
    const auto changed = [](const char* name) {
        return localizedFormat("“%1” was changed or removed on the console. Refresh the folder and drag it "
                               "again.")
            .arg(QString::fromUtf8(name))
            .toString();
    };
    struct Case {
        const char* title;
        // Changes the object as the drag saw it, before it begins.
        std::function<void(MTPObject&)> seen;
        // Happens once the drag began.
        std::function<void()> meanwhile;
        QString notice;
    };
    const Case cases[] = {
        {"the size on the device differs",
         [](MTPObject& object) { object.size += 1; },
         {},
         changed("photo.jpg")},
        {"the name on the device differs",
         [](MTPObject& object) { object.name = QStringLiteral("old.jpg"); },
         {},
         changed("old.jpg")},
        {"a transfer run began meanwhile", {}, [this] { ++transferGeneration; }, disconnected},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.title);
        console.model->clearNotice();
        // A copy, so that changing it leaves the listing as it was for the next row.
        MTPObject dragged = object("photo.jpg");
        if (each.seen)
            each.seen(dragged);
        // notes.txt goes first so that a finished copy can exist when photo.jpg fails, and has to
        // be deleted with it.
        ASSERT_TRUE(drag->begin({object("notes.txt"), dragged}));
        // Runs after begin() has returned and before events are pumped: the generation goes from 7
        // to 8 under a drag that started with 7.
        if (each.meanwhile)
            each.meanwhile();
        ASSERT_TRUE(runEventsUntil([&] { return settled(); }));
        EXPECT_EQ(drag->phase(), DeviceDragPhase::idle);
        EXPECT_EQ(notice(), each.notice);
        EXPECT_TRUE(useFolders().isEmpty()) << "the item copied before goes too";
        EXPECT_TRUE(drag->copies().isEmpty());
    }
}

TEST_F(DeviceDragOnConsole, LosingTheConnectionEndsTheDragQuietly) {
    gate.shut();
    ASSERT_TRUE(drag->begin({object("photo.jpg")}));
    ASSERT_TRUE(runEventsUntil([&] { return gate.isWaiting(); }));
    // Ends the operation through the model, as opposed to cancel(), so the controller learns of it
    // only from its own download stopping.
    console.model->cancelOperationTask();
    ASSERT_TRUE(runEventsUntil([&] { return settled(); }));
    EXPECT_EQ(drag->phase(), DeviceDragPhase::idle);
    EXPECT_TRUE(useFolders().isEmpty());
    EXPECT_TRUE(notice().isEmpty());
}

} // namespace
