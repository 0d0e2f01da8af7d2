/*
 * Drives the preview controller from the wish to see a file to the copy on disk, against a
 * simulated console. The fixture hands the controller callbacks that read the fixture's own
 * fields, so a test changes the selection, listing, options or free space and then gives a
 * command. A download runs on a device worker and passes a gate before it touches the session, and
 * its outcome arrives through the main thread's events. Tests therefore check the immediate state
 * right after a command and the final state after running events. Tear-down has to release a held
 * download, end the operation and drop the preview before the console stops.
 */
#include "connection/connection_test_support.h"
#include "connection/device_session_controller.h"
#include "preview/preview_controller.h"
#include "preview/testing/turned_photo.h"
#include "session/mtp_device_session.h"
#include "testing/counting_mtp_transport.h"
#include "transfer_engine/testing/engine_console.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

using namespace kestrune;
using kestrune::testing::EngineConsole;
using kestrune::testing::InvalidationCount;
using kestrune::testing::runEventsUntil;

namespace {

constexpr quint32 sdCard = 1;
// As a parent handle in an MTP listing this value asks for the top level of the storage; it is not
// the handle of a folder.
constexpr quint32 storageRoot = 0xFFFFFFFF;

// Asks for a thumbnail and keeps the answer once it comes.
QCoro::Task<void> askForThumbnail(PreviewController* preview, MTPObject object,
                                  std::optional<LoadedAppImage>* answer, bool* answered) {
    // The coroutine outlives the call that starts it. The object lives in its frame, but the two
    // results are written through pointers, so the caller's variables must stay alive until
    // answered turns true.
    auto asking = preview->cachedPreviewImage(std::move(object));
    *answer = co_await std::move(asking);
    *answered = true;
}

// A console with pictures, a film, documents and a folder at the root of its SD card, a browser
// that lists them, and the preview on a temporary root of its own. Downloads can be held at a gate.
class PreviewOnConsole : public ::testing::Test {
protected:
    // A failed assertion leaves this method early with preview still null, which TearDown allows
    // for.
    void SetUp() override {
        kestrune::testing::useEnglishInterface();
        for (const char* name : {"a.png", "b.png", "c.png", "d.png", "e.png"}) {
            // Twice as wide as high and larger than the 128-pixel thumbnail, so a test can tell a
            // scaled picture (128 by 64) from one that was also turned (64 by 128).
            QImage image(256, 128, QImage::Format_RGB32);
            image.fill(Qt::darkGreen);
            ASSERT_TRUE(image.save(console.consolePath(QString::fromUtf8(name)), "PNG"));
        }
        // Plain text under each name. The navigation list still counts clip.mp4 as a film, so its
        // kind does not come from its bytes, and decoding it for a thumbnail gives nothing.
        for (const char* name : {"clip.mp4", "notes.txt", "readme.md"})
            writeConsoleFile(name, "not a picture");
        writeConsoleFile("turned.jpg", kestrune::testing::turnedPhoto(256, 128));
        ASSERT_TRUE(QDir().mkpath(console.consolePath(QStringLiteral("Folder"))));
        // The pacer and the counting wrapper are in place before connect, so the traffic of the
        // session under test is timed and counted from its start.
        console.options.pacer = link;
        console.wrapTransport = [this](std::shared_ptr<MTPTransport> inner) -> std::shared_ptr<MTPTransport> {
            counter = std::make_shared<kestrune::testing::CountingMTPTransport>(std::move(inner));
            return counter;
        };
        ASSERT_TRUE(console.connect());
        // A snapshot, not a live view: a test that adds a file to the console, or connects again,
        // has to list once more before the preview can find the right handles.
        listing = console.session()->list(sdCard, storageRoot);
        makePreview();
    }

    // The order matters. The gate opens first so that a worker held there can end, closing then
    // stops what still runs, and the events deliver the end of the operation while the controller
    // exists. The console goes last because the controller holds a reference to its model.
    void TearDown() override {
        gate.open();
        if (preview)
            preview->closePreview();
        runEventsUntil([&] { return !console.model->hasOperationTask(); });
        preview.reset();
        console.stop();
    }

    // A failed assertion in here ends this helper alone, not the test that called it. The bytes
    // are flushed when the file object closes on return.
    void writeConsoleFile(const char* name, const QByteArray& bytes) {
        QFile file(console.consolePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Each callback captures the fixture and reads the field when it is called, so a test can
    // change listing, selection, options or freeSpace between two commands without building a new
    // controller.
    void makePreview() {
        PreviewBrowser browser;
        browser.listedObjects = [this] { return listing; };
        browser.selection = [this] { return selection; };
        browser.select = [this](const QSet<quint32>& handles) { selection = handles; };
        browser.options = [this] { return options; };
        PreviewThumbnails thumbnails;
        thumbnails.cancelLoads = [this] { ++cancelledThumbnailLoads; };
        // A missing entry must come back as nothing rather than as a default image, since the
        // controller decodes the prepared copy when the cache has no answer.
        thumbnails.cached = [this](quint32 handle) -> std::optional<LoadedAppImage> {
            const auto found = thumbnailCache.constFind(handle);
            return found == thumbnailCache.constEnd() ? std::nullopt : std::optional(*found);
        };
        thumbnails.store = [this](quint32 handle, LoadedAppImage image) {
            thumbnailCache.insert(handle, image);
        };
        PreviewController::Options chosen;
        // The folder lies inside the test's own temporary directory and is not created here, so
        // the copies are the controller's to make and remove, and whatever remains goes with the
        // directory.
        chosen.temporaryRoot = temporary.filePath(QStringLiteral("tmp"));
        chosen.freeSpace = [this](const QString&) { return freeSpace; };
        chosen.download = [this](MTPDeviceSession& session, const DownloadRequest& request,
                                 std::stop_token stop) {
            // Counted before the gate, so a download that is held, or stopped while held, already
            // counts as started.
            ++downloads;
            // A held download wakes for its cancellation as a transfer does at its next chunk.
            std::stop_callback wake(stop, [this] { gate.poke(); });
            // The poke merely wakes the wait; this condition decides whether the worker goes on. A
            // stopped download passes a shut gate and enters downloadTree with the same stopped
            // token, so its end comes through the session's own cancellation.
            gate.pass([stop] { return stop.stop_requested(); });
            session.downloadTree(
                request,
                [this](const MTPTransferProgress& progress) {
                    // Runs on the device worker. A callback that blocks here holds the transfer
                    // between two of its chunks, which is how a test acts in the middle of the
                    // data.
                    if (duringData)
                        duringData(progress);
                },
                stop);
        };
        preview = std::make_unique<PreviewController>(
            PreviewController::Services{*console.model, std::move(browser), std::move(thumbnails)}, chosen);
    }

    // Returns a copy, so later changes to listing do not reach it. An unknown name fails the test
    // without ending it and yields a default object.
    MTPObject object(const char* name) const {
        for (const MTPObject& each : listing)
            if (each.name == QString::fromUtf8(name))
                return each;
        ADD_FAILURE() << "no " << name;
        return {};
    }
    quint32 handle(const char* name) const { return object(name).id; }
    QList<quint32> handles(std::initializer_list<const char*> names) const {
        QList<quint32> result;
        for (const char* name : names)
            result.append(handle(name));
        return result;
    }

    // Quick Look of one selected object.
    void quickLook(const char* name) {
        // Written directly to the field the controller reads, as if the user had clicked the file
        // before asking for Quick Look.
        selection = {handle(name)};
        preview->quickLookSelection();
    }
    // Both conditions are needed: closing the preview clears the preparing flag at once, while the
    // stopped download keeps the operation until its worker has returned. A request that waits for
    // another operation is not preparing either, but that operation keeps this false.
    bool settled() const { return !preview->isPreparingPreview() && !console.model->hasOperationTask(); }
    bool waitUntilSettled() {
        return runEventsUntil([&] { return settled(); });
    }
    QString shownName() const {
        return preview->previewItem() ? preview->previewItem()->object.name : QString();
    }
    QString quickLookFolder() const { return temporary.filePath(QStringLiteral("tmp/Quick Look")); }
    // The per-use folders left in the Quick Look folder.
    qsizetype useFolders() const {
        // Hidden folders count too, so a leftover cannot escape the check by its name.
        return QDir(quickLookFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden).size();
    }
    // Runs events until the coroutine has answered, because the decode happens off the main
    // thread. The two locals it writes to live in this frame for the whole wait.
    std::optional<LoadedAppImage> thumbnail(const char* name) {
        std::optional<LoadedAppImage> answer;
        bool answered = false;
        auto asking = askForThumbnail(preview.get(), object(name), &answer, &answered);
        EXPECT_TRUE(runEventsUntil([&] { return answered; }));
        return answer;
    }

    EngineConsole console;
    // The simulated link at its default 30 MiB/s, on a clock that moves only by what crosses it,
    // and the count of the bytes that crossed.
    std::shared_ptr<UnpacedSimulatorPacer> link = std::make_shared<UnpacedSimulatorPacer>();
    // Empty until the console wraps its transport while connecting; tests read it after SetUp.
    std::shared_ptr<kestrune::testing::CountingMTPTransport> counter;
    QTemporaryDir temporary;
    QList<MTPObject> listing;
    QSet<quint32> selection;
    BrowserPresentationOptions options;
    // Empty stands for a file system that cannot tell, in which case the fixed size limit alone
    // applies.
    std::optional<quint64> freeSpace;
    int cancelledThumbnailLoads = 0;
    int downloads = 0;
    QHash<quint32, LoadedAppImage> thumbnailCache;
    // Open unless a test shuts it, so downloads normally pass without waiting.
    kestrune::testing::ThreadGate gate;
    // Sees the download's progress on the device worker, in the middle of its data phase.
    std::function<void(const MTPTransferProgress&)> duringData;
    // Reset by TearDown before the console stops; being declared last, it would also be destroyed
    // before the fields its callbacks read.
    std::unique_ptr<PreviewController> preview;
};

TEST_F(PreviewOnConsole, QuickLookDownloadsTheFileShowsItAndGivesTheDeviceBack) {
    quickLook("b.png");
    // No events have run since the command, so this is the state set before it returned: the
    // request is recorded and the device operation already taken.
    EXPECT_TRUE(preview->isPreparingPreview());
    EXPECT_EQ(preview->requestedPreviewObjectID(), handle("b.png"));
    EXPECT_TRUE(console.model->hasOperationTask());
    EXPECT_EQ(cancelledThumbnailLoads, 1) << "the browser's thumbnails wait for the preview";
    ASSERT_TRUE(waitUntilSettled());

    ASSERT_TRUE(preview->previewItem());
    const PreviewItem& item = *preview->previewItem();
    EXPECT_EQ(item.object, object("b.png"));
    EXPECT_EQ(QFileInfo(item.path).fileName(), QStringLiteral("b.png"));
    // Going up twice from the file passes its per-use folder and must arrive at the Quick Look
    // folder: tmp/Quick Look/(one use)/b.png.
    EXPECT_EQ(QFileInfo(QFileInfo(item.path).path()).path(), quickLookFolder());
    EXPECT_EQ(item.pixelSize, (PreviewPixelSize{256, 128}));
    EXPECT_FALSE(preview->requestedPreviewObjectID());
    EXPECT_FALSE(console.model->operationToken());
    // The pictures and the film, in the browser's order; no documents, no folder.
    QStringList names;
    for (const MTPObject& each : preview->previewNavigationObjects())
        names.append(each.name);
    EXPECT_EQ(names, (QStringList{"a.png", "b.png", "c.png", "clip.mp4", "d.png", "e.png", "turned.jpg"}));
    // The index counts from zero: b.png follows a.png, so it is at 1 of the 7 pictures and films,
    // with neighbours on both sides.
    EXPECT_EQ(preview->previewPosition(handle("b.png")), (PreviewPosition{1, 7}));
    EXPECT_TRUE(preview->canNavigatePreviewBackward());
    EXPECT_TRUE(preview->canNavigatePreviewForward());
    EXPECT_EQ(selection, QSet<quint32>{handle("b.png")});

    preview->closePreview();
    EXPECT_FALSE(preview->previewItem());
    // The generation starts at 0 and one close raises it to 1, so a result begun under the old
    // number can be recognised as stale.
    EXPECT_EQ(preview->previewGeneration(), 1u);
    EXPECT_EQ(useFolders(), 0) << "the copy went with its folder";
}

// Each case must leave no request behind. That differs from stepping in an open preview, where a
// file chosen while the device is busy waits for it.
TEST_F(PreviewOnConsole, QuickLookStartsNothingWithoutOneFileOrWhileTheDeviceIsBusy) {
    const struct {
        const char* title;
        QSet<quint32> selection;
        bool busy;
    } cases[] = {
        {"nothing selected", {}, false},
        {"two selected", {handle("a.png"), handle("b.png")}, false},
        {"a folder", {handle("Folder")}, false},
        {"a handle not listed", {0xDEAD}, false},
        {"another operation runs", {handle("a.png")}, true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.title);
        // Made anew for each case. When nothing is running, opening it has no effect and the wait
        // at the end of the loop is over at once.
        kestrune::testing::Gate running;
        if (each.busy) {
            const std::optional<AppModel::OperationToken> busy =
                console.model->beginOperation(AppModel::OperationKind::mutate);
            ASSERT_TRUE(busy);
            // The task holds the device until the gate opens. The gate comes in as a parameter,
            // not a capture: parameters are copied into the coroutine frame, while captures would
            // die with the temporary lambda.
            console.model->bindOperationTask(
                [](kestrune::testing::Gate* gate) -> QCoro::Task<void> { co_await *gate; }(&running), *busy);
        }
        selection = each.selection;
        preview->quickLookSelection();
        EXPECT_FALSE(preview->isPreparingPreview());
        EXPECT_FALSE(preview->requestedPreviewObjectID());
        EXPECT_TRUE(preview->previewNavigationObjects().isEmpty());
        EXPECT_EQ(downloads, 0);
        running.open();
        ASSERT_TRUE(runEventsUntil([&] { return !console.model->hasOperationTask(); }));
    }
}

TEST_F(PreviewOnConsole, TheNavigationListFollowsWhatTheBrowserShows) {
    // Asks previewCandidates directly, so no download takes place and the options set between
    // calls take effect immediately.
    const auto names = [&](const char* start) {
        QStringList result;
        for (const MTPObject& each : preview->previewCandidates(object(start)))
            result.append(each.name);
        return result;
    };
    const QStringList media{"a.png", "b.png", "c.png", "clip.mp4", "d.png", "e.png", "turned.jpg"};
    const QStringList files{"a.png", "b.png",     "c.png",     "clip.mp4",  "d.png",
                            "e.png", "notes.txt", "readme.md", "turned.jpg"};
    // A picture or a film steps through the pictures and films, any other file through every
    // file; never a folder. Every picture gets the same list, and so does every document.
    const struct {
        const char* start;
        QStringList expected;
    } kinds[] = {
        {"a.png", media},      {"b.png", media},     {"clip.mp4", media},
        {"turned.jpg", media}, {"notes.txt", files}, {"readme.md", files},
    };
    for (const auto& each : kinds)
        EXPECT_EQ(names(each.start), each.expected) << each.start;
    options.sortDirection = BrowserSortDirection::descending;
    EXPECT_EQ(names("clip.mp4"),
              (QStringList{"turned.jpg", "e.png", "d.png", "clip.mp4", "c.png", "b.png", "a.png"}));
    // Back to the defaults first, so the descending order does not carry over into the filter
    // checks.
    options = {};
    options.mediaFilter = BrowserMediaFilter::videos;
    EXPECT_EQ(names("clip.mp4"), QStringList{"clip.mp4"}) << "only what the filter shows";
    EXPECT_EQ(names("a.png"), QStringList{"a.png"}) << "a file the filter hides stands alone";
}

// With seven entries and a.png at index 0, an offset of 6 reaches the last one, while 7 and -1
// fall outside and give nothing instead of wrapping round.
TEST_F(PreviewOnConsole, SteppingStopsAtTheEndsAndAnEmptyStepDoesNothing) {
    quickLook("a.png");
    ASSERT_TRUE(waitUntilSettled());
    EXPECT_FALSE(preview->canNavigatePreviewBackward());
    for (int step : {0, -1})
        preview->navigatePreview(step);
    EXPECT_EQ(downloads, 1);
    EXPECT_FALSE(preview->requestedPreviewObjectID());
    EXPECT_EQ(preview->previewObject(handle("a.png"), 6)->name, QStringLiteral("turned.jpg"));
    EXPECT_FALSE(preview->previewObject(handle("a.png"), 7));
    // Even an offset of 0 fails for a listed file outside the navigation list: the lookup goes
    // through the list built for a.png, which holds pictures and films alone.
    EXPECT_FALSE(preview->previewObject(handle("notes.txt"), 0)) << "a document is not among the pictures";
    EXPECT_FALSE(preview->previewObject(handle("Folder"), 0)) << "not in the list";

    // Choosing the file on screen again downloads nothing.
    preview->selectPreview(handle("a.png"));
    EXPECT_FALSE(preview->requestedPreviewObjectID());
    EXPECT_EQ(downloads, 1);
}

// Four files are shown against a limit of three copies. After a, b, c and clip the order is b, c,
// clip, and a.png leaves as the least recently shown.
TEST_F(PreviewOnConsole, TheCacheKeepsTheLastThreeCopiesAndShowsThemWithoutTheDevice) {
    quickLook("a.png");
    ASSERT_TRUE(waitUntilSettled());
    const QString first = preview->previewItem()->path;
    for (int step = 0; step < 3; ++step) {
        preview->navigatePreview(1);
        ASSERT_TRUE(waitUntilSettled());
    }
    EXPECT_EQ(shownName(), QStringLiteral("clip.mp4"));
    EXPECT_EQ(preview->previewCacheOrder(), handles({"b.png", "c.png", "clip.mp4"}));
    EXPECT_EQ(preview->previewCachedURLs().size(), 3);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(first).path())) << "the oldest copy left with its folder";
    EXPECT_EQ(useFolders(), 3);
    EXPECT_FALSE(preview->previewItem()->pixelSize) << "a film has no pixel size";

    // Back to a cached copy: at once, with no device operation.
    const int before = downloads;
    // Showing a cached copy moves its handle to the end: b, c, clip becomes b, clip, c. The next
    // copy to leave would still be b.png.
    preview->navigatePreview(-1);
    EXPECT_EQ(shownName(), QStringLiteral("c.png"));
    EXPECT_FALSE(console.model->hasOperationTask());
    EXPECT_FALSE(preview->isPreparingPreview());
    EXPECT_EQ(downloads, before);
    EXPECT_EQ(preview->previewCacheOrder(), handles({"b.png", "clip.mp4", "c.png"}));

    // A copy whose file went is downloaded again, and the entry replaced.
    QFile::remove(preview->previewCachedURLs().value(handle("b.png")));
    // The cache entry alone is not enough, since the file behind it must exist. Its old folder has
    // to go as well when the entry is replaced, otherwise four folders would remain instead of
    // three.
    preview->navigatePreview(-1);
    ASSERT_TRUE(waitUntilSettled());
    EXPECT_EQ(shownName(), QStringLiteral("b.png"));
    EXPECT_EQ(downloads, before + 1);
    EXPECT_TRUE(QFileInfo::exists(preview->previewItem()->path));
    EXPECT_EQ(preview->previewCachedURLs().value(handle("b.png")), preview->previewItem()->path);
    EXPECT_EQ(useFolders(), 3);
}

// While b.png is held, the second step counts from the wanted file and not from the shown one, so
// it asks for c.png. The controller runs one download at a time, and c.png starts when that of
// b.png has ended.
TEST_F(PreviewOnConsole, TwoQuickStepsDownloadTheSecondFromTheFinishedFirst) {
    quickLook("a.png");
    ASSERT_TRUE(waitUntilSettled());
    gate.shut();
    preview->navigatePreview(1);
    ASSERT_TRUE(runEventsUntil([&] { return gate.isWaiting(); }));
    preview->navigatePreview(1);
    EXPECT_EQ(preview->requestedPreviewObjectID(), handle("c.png")) << "only the request changes";
    EXPECT_EQ(downloads, 2);
    EXPECT_EQ(shownName(), QStringLiteral("a.png"));

    gate.open();
    ASSERT_TRUE(runEventsUntil([&] { return shownName() == QStringLiteral("c.png"); }));
    EXPECT_TRUE(settled());
    // One each for a.png, b.png and c.png. The copy of b.png was no longer wanted and enters
    // neither the cache nor the screen.
    EXPECT_EQ(downloads, 3);
    EXPECT_EQ(preview->previewCacheOrder(), handles({"a.png", "c.png"})) << "b was dropped on arrival";
    EXPECT_EQ(useFolders(), 2);
    EXPECT_FALSE(console.model->operationToken());
}

// Here the wanted file is the one on screen. The running download must still end before the
// request is cleared, and nothing is fetched after it, so the count stays at 2.
TEST_F(PreviewOnConsole, GoingBackWhileADownloadRunsKeepsTheShownFile) {
    quickLook("a.png");
    ASSERT_TRUE(waitUntilSettled());
    gate.shut();
    preview->navigatePreview(1);
    ASSERT_TRUE(runEventsUntil([&] { return gate.isWaiting(); }));
    preview->navigatePreview(-1);
    EXPECT_EQ(preview->requestedPreviewObjectID(), handle("a.png"));
    EXPECT_TRUE(preview->isPreparingPreview());
    gate.open();
    ASSERT_TRUE(waitUntilSettled());
    EXPECT_EQ(shownName(), QStringLiteral("a.png"));
    EXPECT_FALSE(preview->requestedPreviewObjectID());
    EXPECT_EQ(downloads, 2);
    EXPECT_EQ(preview->previewCacheOrder(), handles({"a.png"}));
    EXPECT_EQ(useFolders(), 1);
}

TEST_F(PreviewOnConsole, AStepWhileAnotherOperationRunsWaitsForTheDevice) {
    quickLook("a.png");
    ASSERT_TRUE(waitUntilSettled());
    // Takes the device as another operation would and holds it until the given gate opens, so the
    // gate must outlive the task. Both uses below wait for that end.
    const auto occupy = [&](kestrune::testing::Gate& running) {
        const std::optional<AppModel::OperationToken> busy =
            console.model->beginOperation(AppModel::OperationKind::mutate);
        ASSERT_TRUE(busy);
        console.model->bindOperationTask(
            [](kestrune::testing::Gate* gate) -> QCoro::Task<void> { co_await *gate; }(&running), *busy);
    };

    // Back on the shown file before the device is free: nothing is fetched.
    {
        kestrune::testing::Gate running;
        occupy(running);
        preview->navigatePreview(1);
        EXPECT_EQ(preview->requestedPreviewObjectID(), handle("b.png"));
        EXPECT_FALSE(preview->isPreparingPreview());
        // a.png, still on screen, is at index 0 and has nothing before it; the wanted b.png is at
        // index 1, so a step back is possible.
        EXPECT_TRUE(preview->canNavigatePreviewBackward()) << "stepping goes from the wanted file";
        preview->selectPreview(handle("a.png"));
        running.open();
        ASSERT_TRUE(runEventsUntil([&] { return !preview->requestedPreviewObjectID(); }))
            << "back on the shown file";
        EXPECT_FALSE(console.model->hasOperationTask());
        EXPECT_EQ(downloads, 1);
    }

    // Still wanted when the device is free: fetched then, without a second click.
    kestrune::testing::Gate running;
    occupy(running);
    preview->navigatePreview(1);
    // A request that waits for the device is not a running preparation: the flag stays false until
    // the download itself begins.
    EXPECT_FALSE(preview->isPreparingPreview());
    running.open();
    ASSERT_TRUE(runEventsUntil([&] { return shownName() == QStringLiteral("b.png"); }));
    EXPECT_TRUE(waitUntilSettled());
    EXPECT_EQ(downloads, 2);
    EXPECT_FALSE(preview->requestedPreviewObjectID());
}

TEST_F(PreviewOnConsole, ClosingDuringADownloadStopsItAndLeavesNothing) {
    gate.shut();
    quickLook("a.png");
    ASSERT_TRUE(runEventsUntil([&] { return gate.isWaiting(); }));
    preview->closePreview();
    EXPECT_FALSE(preview->isPreparingPreview());
    // The gate is still shut here, so only the cancellation can end the download. Opening it
    // earlier would let the copy finish and prove nothing.
    ASSERT_TRUE(runEventsUntil([&] { return !console.model->hasOperationTask(); }))
        << "the download ended without the gate opening";
    EXPECT_FALSE(console.model->operationToken());
    EXPECT_FALSE(preview->previewItem());
    EXPECT_FALSE(preview->hasPreviewTask());
    EXPECT_FALSE(console.model->errorMessage()) << "a cancellation is silent";
    EXPECT_EQ(useFolders(), 0);

    // The device is free for the next preview at once.
    gate.open();
    quickLook("b.png");
    ASSERT_TRUE(waitUntilSettled());
    EXPECT_EQ(shownName(), QStringLiteral("b.png"));
}

// The cancellation acts as a close and raises the generation to 1. Once b.png is shown the same
// call must change nothing, so the number stays at 1.
TEST_F(PreviewOnConsole, AFirstPreviewCanBeCancelledButAShownOneOnlyByItsSheet) {
    gate.shut();
    quickLook("a.png");
    ASSERT_TRUE(runEventsUntil([&] { return gate.isWaiting(); }));
    preview->cancelPreparingPreview();
    EXPECT_FALSE(preview->isPreparingPreview());
    EXPECT_EQ(preview->previewGeneration(), 1u);
    ASSERT_TRUE(runEventsUntil([&] { return !console.model->hasOperationTask(); }));
    EXPECT_FALSE(preview->previewItem()) << "nothing shows up later";
    EXPECT_FALSE(console.model->errorMessage());

    gate.open();
    quickLook("b.png");
    ASSERT_TRUE(waitUntilSettled());
    preview->cancelPreparingPreview();
    EXPECT_EQ(shownName(), QStringLiteral("b.png"));
    EXPECT_EQ(preview->previewGeneration(), 1u);
}

// Closed while the device is in the middle of sending a large file: the device stops sending, the
// session stays open and in step, nothing is shown or said, and the next device action is answered
// at once on the same session, not after the rest of the file has crossed the link.
TEST_F(PreviewOnConsole, ClosingInTheMiddleOfTheDataPhaseFreesTheDeviceAndKeepsTheConnection) {
    // 256 MiB: more than eight seconds of the link at 30 MiB/s.
    constexpr qint64 filmSize = qint64(256) << 20;
    {
        QFile film(console.consolePath(QStringLiteral("film.mp4")));
        ASSERT_TRUE(film.open(QIODevice::WriteOnly));
        // Sets the length without writing the bytes, which gives a large film at little cost to
        // the test.
        ASSERT_TRUE(film.resize(filmSize));
    }
    listing = console.session()->list(sdCard, storageRoot);
    const std::shared_ptr<MTPDeviceSession> session = console.session();
    // Counted while this test runs; the controller's own stop at the end is no part of it.
    const InvalidationCount invalidations(*console.controller);
    kestrune::testing::ThreadGate midData;
    midData.shut();
    std::atomic<int> reports = 0;
    duringData = [&](const MTPTransferProgress&) {
        // The first report alone is held, which stops the worker after one chunk. The counter is
        // atomic because the worker raises it while the test thread reads it.
        if (reports++ == 0)
            midData.pass();
    };
    quickLook("film.mp4");
    ASSERT_TRUE(runEventsUntil([&] { return midData.isWaiting(); })) << "held after its first chunk";
    // Both marks are taken while the worker is held, so the differences below cover just the close
    // and the next preview.
    const auto closedAt = link->now();
    const quint64 crossedBefore = counter->bytesRead();
    // Closed before the worker is released, so the stop is already requested when it continues. In
    // the other order the transfer could report again before it noticed.
    preview->closePreview();
    midData.open();
    ASSERT_TRUE(runEventsUntil([&] { return !console.model->hasOperationTask(); }));
    // Read before the next preview starts, because the download of b.png reports through the same
    // callback and would raise the count.
    EXPECT_EQ(reports.load(), 1) << "nothing more was reported";
    EXPECT_FALSE(console.model->errorMessage()) << "no alert";
    EXPECT_FALSE(preview->previewItem());
    EXPECT_EQ(useFolders(), 0);

    // The next device action: its answer comes within two seconds of the link after the close,
    // with nothing of the film crossing it.
    quickLook("b.png");
    ASSERT_TRUE(waitUntilSettled());
    EXPECT_EQ(shownName(), QStringLiteral("b.png"));
    // The rest of the film would take 256 / 30, about 8.5 seconds of the link's own clock, so a
    // bound of two seconds shows that it was not drained first.
    EXPECT_LT(link->now() - closedAt, std::chrono::seconds(2));
    EXPECT_LT(counter->bytesRead() - crossedBefore, quint64(1) << 20);
    EXPECT_TRUE(session->isOpen());
    EXPECT_EQ(console.session(), session) << "no reconnection";
    EXPECT_EQ(invalidations.count(), 0) << "no disconnect, not even a brief one";
    EXPECT_EQ(console.model->connectionState().kind(), ConnectionState::Kind::connected);
    // A further request and its full answer show that no leftover film data is taken for the
    // reply.
    EXPECT_EQ(session->list(sdCard, storageRoot).size(), listing.size());
}

// Stepping away from a file still being copied abandons that copy too: the device stops sending it
// and serves the wanted file next, on the same session.
TEST_F(PreviewOnConsole, SteppingAwayFromALargeFileStopsItsCopyForTheWantedOne) {
    {
        QFile film(console.consolePath(QStringLiteral("film.mp4")));
        ASSERT_TRUE(film.open(QIODevice::WriteOnly));
        ASSERT_TRUE(film.resize(qint64(256) << 20));
    }
    listing = console.session()->list(sdCard, storageRoot);
    const std::shared_ptr<MTPDeviceSession> session = console.session();
    quickLook("a.png");
    ASSERT_TRUE(waitUntilSettled());
    kestrune::testing::ThreadGate midData;
    midData.shut();
    std::atomic<int> reports = 0;
    duringData = [&](const MTPTransferProgress& progress) {
        // Filtered by name because b.png is downloaded through the same callback afterwards; a
        // final count of 1 then speaks for the film alone.
        if (progress.name == QStringLiteral("film.mp4") && reports++ == 0)
            midData.pass();
    };
    preview->selectPreview(handle("film.mp4"));
    ASSERT_TRUE(runEventsUntil([&] { return midData.isWaiting(); }));
    const quint64 crossedBefore = counter->bytesRead();
    preview->selectPreview(handle("b.png"));
    EXPECT_EQ(preview->requestedPreviewObjectID(), handle("b.png"));
    midData.open();
    ASSERT_TRUE(runEventsUntil([&] { return shownName() == QStringLiteral("b.png"); }));
    EXPECT_TRUE(waitUntilSettled());
    EXPECT_EQ(reports.load(), 1) << "the film's copy stopped";
    EXPECT_LT(counter->bytesRead() - crossedBefore, quint64(1) << 20);
    EXPECT_EQ(preview->previewCacheOrder(), handles({"a.png", "b.png"}));
    EXPECT_EQ(useFolders(), 2) << "nothing of the film stays";
    EXPECT_FALSE(console.model->errorMessage());
    EXPECT_EQ(console.session(), session);
    EXPECT_TRUE(session->isOpen());
}

TEST_F(PreviewOnConsole, AFailedDownloadSaysWhyAndKeepsAShownFile) {
    // The first file failing leaves no preview.
    ASSERT_TRUE(QFile::remove(console.consolePath(QStringLiteral("b.png"))));
    quickLook("b.png");
    ASSERT_TRUE(waitUntilSettled());
    EXPECT_FALSE(preview->previewItem());
    EXPECT_FALSE(preview->requestedPreviewObjectID());
    EXPECT_TRUE(console.model->errorMessage());
    EXPECT_FALSE(console.model->operationToken());
    EXPECT_EQ(useFolders(), 0) << "the failed copy's folder went";

    // A session the failure closed is dropped; this console connects again only when told.
    DeviceSessionController& controller = *console.controller;
    // A failure may or may not cost the session. The wait ends when the lease is held and its
    // session open, or when no lease is left and the controller is neither closing nor connecting.
    // A lease on a closed session is a passing state that has to be waited out.
    ASSERT_TRUE(runEventsUntil([&] {
        if (controller.capturedLease())
            return console.session()->isOpen();
        return !controller.isClosing() && !controller.isConnecting();
    }));
    if (!controller.capturedLease()) {
        ASSERT_TRUE(console.connect());
    }
    // The handles are read again because the session may be a new one, and the old message is
    // cleared so that the last check sees the second failure and not the first.
    listing = console.session()->list(sdCard, storageRoot);
    console.model->setErrorMessage(std::nullopt);
    quickLook("a.png");
    ASSERT_TRUE(waitUntilSettled());
    ASSERT_EQ(shownName(), QStringLiteral("a.png"));
    ASSERT_TRUE(QFile::remove(console.consolePath(QStringLiteral("c.png"))));
    preview->navigatePreview(1);
    ASSERT_TRUE(waitUntilSettled());
    EXPECT_EQ(shownName(), QStringLiteral("a.png"));
    EXPECT_TRUE(QFileInfo::exists(preview->previewItem()->path));
    EXPECT_FALSE(preview->isPreparingPreview());
    EXPECT_FALSE(preview->requestedPreviewObjectID());
    EXPECT_TRUE(console.model->errorMessage());
    // The folder of a.png alone: a failed step removes what it had begun and leaves the shown copy
    // untouched.
    EXPECT_EQ(useFolders(), 1);
}

TEST_F(PreviewOnConsole, ALostConnectionEmptiesTheListButKeepsTheShownFile) {
    quickLook("a.png");
    ASSERT_TRUE(waitUntilSettled());
    gate.shut();
    preview->navigatePreview(1);
    ASSERT_TRUE(runEventsUntil([&] { return gate.isWaiting(); }));
    // Wires the loss of the connection to the preview. With the preview as context object the link
    // ends when it is destroyed.
    QObject::connect(console.model.get(), &AppModel::connectionFeaturesInvalidated, preview.get(),
                     [this] { preview->handleConnectionLost(); });
    console.controller->disconnect(false);
    // The gate stays shut, so the download can end here only because the loss stopped it.
    ASSERT_TRUE(runEventsUntil([&] { return !console.model->hasOperationTask(); }));
    EXPECT_EQ(shownName(), QStringLiteral("a.png"));
    EXPECT_TRUE(QFileInfo::exists(preview->previewItem()->path));
    EXPECT_TRUE(preview->previewNavigationObjects().isEmpty());
    EXPECT_FALSE(preview->isPreparingPreview());
    EXPECT_FALSE(preview->requestedPreviewObjectID());
    EXPECT_FALSE(preview->canNavigatePreviewBackward());
    EXPECT_FALSE(preview->canNavigatePreviewForward());
    EXPECT_FALSE(console.model->errorMessage());
    EXPECT_EQ(useFolders(), 1);

    // Without a shown file the preview closes.
    preview->closePreview();
    preview->handleConnectionLost();
    // The close gives 1 and the loss with nothing shown closes again, giving 2. The earlier loss,
    // with a.png on screen, therefore raised nothing.
    EXPECT_EQ(preview->previewGeneration(), 2u);
}

// The limit is checked against the listed size, before any download. With a reserve of 256 MiB, a
// file of size bytes fits when the free space less the reserve is at least size: one byte less is
// refused, the exact amount is accepted.
TEST_F(PreviewOnConsole, AFileTooLargeForTheTemporaryRootIsNotDownloaded) {
    const quint64 size = quint64(QFileInfo(console.consolePath(QStringLiteral("a.png"))).size());
    const struct {
        const char* title;
        quint64 objectSize;
        std::optional<quint64> free;
        bool refused;
    } cases[] = {
        {"more than 2 GiB", PreviewController::largestPreview + 1, std::nullopt, true},
        {"the unknown size of 4 GiB and more", 0xFFFFFFFFu, quint64(1) << 40, true},
        {"room for it but not for the reserve", size, PreviewController::reservedFreeSpace + size - 1, true},
        {"less free than the reserve", size, quint64(1) << 20, true},
        {"room for it and the reserve", size, PreviewController::reservedFreeSpace + size, false},
        {"free space unknown", size, std::nullopt, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.title);
        // Also drops the cached copies. Otherwise the last case would show the a.png of the case
        // before it with no download, and the count would be 0 instead of 1.
        preview->closePreview();
        console.model->setErrorMessage(std::nullopt);
        // Changes what the browser reports, not the file on the console, so a size above 2 GiB can
        // be tested with a small picture.
        for (MTPObject& listed : listing)
            if (listed.name == QStringLiteral("a.png"))
                listed.size = each.objectSize;
        freeSpace = each.free;
        const int before = downloads;
        quickLook("a.png");
        ASSERT_TRUE(waitUntilSettled());
        EXPECT_EQ(downloads - before, each.refused ? 0 : 1);
        EXPECT_EQ(bool(preview->previewItem()), !each.refused);
        const std::optional<QString> refusal =
            each.refused
                ? std::optional(QStringLiteral("This file is too large to preview. Download it instead."))
                : std::nullopt;
        EXPECT_EQ(console.model->errorMessage(), refusal);
    }
}

TEST_F(PreviewOnConsole, ThumbnailsComeOnlyFromPreparedCopies) {
    EXPECT_FALSE(thumbnail("a.png")) << "never prepared";
    quickLook("a.png");
    ASSERT_TRUE(waitUntilSettled());
    const std::optional<LoadedAppImage> made = thumbnail("a.png");
    ASSERT_TRUE(made);
    // The longer side is brought to 128 pixels: 256 by 128 halves to 128 by 64.
    EXPECT_EQ(made->image.size(), QSize(128, 64));
    EXPECT_TRUE(thumbnailCache.contains(handle("a.png")));

    // The orientation is applied to a thumbnail, unlike the pixel size.
    preview->navigatePreview(6);
    ASSERT_TRUE(waitUntilSettled());
    ASSERT_EQ(shownName(), QStringLiteral("turned.jpg"));
    EXPECT_EQ(preview->previewItem()->pixelSize, (PreviewPixelSize{256, 128}));
    const std::optional<LoadedAppImage> upright = thumbnail("turned.jpg");
    ASSERT_TRUE(upright);
    // Upright the picture is 128 by 256, which halves to 64 by 128. The pixel size above stays
    // that of the stored pixels.
    EXPECT_EQ(upright->image.size(), QSize(64, 128));

    // One the browser made is taken as it is.
    QImage small(8, 8, QImage::Format_RGB32);
    small.fill(Qt::red);
    // b.png has no prepared copy in this test, so the answer can come only from the shared cache,
    // and at 8 by 8 it is neither enlarged nor decoded again.
    thumbnailCache.insert(handle("b.png"), LoadedAppImage{small, 1});
    const std::optional<LoadedAppImage> browsers = thumbnail("b.png");
    ASSERT_TRUE(browsers);
    EXPECT_EQ(browsers->image.size(), QSize(8, 8));

    // A film: nothing, and nothing kept.
    preview->selectPreview(handle("clip.mp4"));
    ASSERT_TRUE(waitUntilSettled());
    ASSERT_EQ(shownName(), QStringLiteral("clip.mp4"));
    EXPECT_FALSE(thumbnail("clip.mp4"));
    EXPECT_FALSE(thumbnailCache.contains(handle("clip.mp4")));

    // Closed while the decode waits for its turn: nothing, and nothing kept. Every worker of the
    // shared pool is held first, so the decode cannot end before the close.
    thumbnailCache.clear();
    kestrune::testing::ThreadGate workers;
    workers.shut();
    QThreadPool* pool = QThreadPool::globalInstance();
    // One blocking job for each thread the pool may use, so the decode has to queue behind them.
    for (int worker = 0; worker < pool->maxThreadCount(); ++worker)
        pool->start([&workers] { workers.pass(); });
    // Starts with a value, so finding it empty at the end shows that the coroutine wrote nothing
    // into it rather than that it never answered.
    std::optional<LoadedAppImage> late = LoadedAppImage{};
    bool answered = false;
    auto asking = askForThumbnail(preview.get(), object("turned.jpg"), &late, &answered);
    EXPECT_FALSE(answered);
    // Closing takes the prepared copy away while its decode is still queued. When the workers are
    // released, the coroutine must find the copy gone and neither return nor store an image.
    preview->closePreview();
    workers.open();
    ASSERT_TRUE(runEventsUntil([&] { return answered; }));
    // The held workers are done with the gate before it goes.
    ASSERT_TRUE(pool->waitForDone());
    EXPECT_FALSE(late);
    EXPECT_TRUE(thumbnailCache.isEmpty());
}

} // namespace
