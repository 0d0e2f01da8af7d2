/*
 * Tests PackageOps against a simulated device: sending chosen packages to the install storage, and
 * finding and removing macOS metadata files. The fixture replaces the modal alert and the browser
 * reload with callbacks that record each call, so a test sets the answer beforehand and can change
 * the device while the alert is open. An install test goes from the chooser through the published
 * request to the transfer queue and the files in the device folder; a clean-up test goes from the
 * scan through the alert to the deletions. Work that runs as tasks moves on only while events are
 * pumped, so tests wait for the request or for the operation token to clear before they check
 * results. The last test calls the static alert builder directly, without a device.
 */
#include "base/transfer_estimate_text.h"
#include "dialogs/file_dialogs.h"
#include "packages/package_install_sheet_rules.h"
#include "packages/package_ops.h"
#include "testing/counting_mtp_transport.h"
#include "transfer_commands/testing/upload_commands_fixture.h"

#include <QDateTime>
#include <QFileInfo>
#include <limits>

namespace kestrune::testing::upload_testing {
namespace {

// Adds a PackageOps with recording callbacks to the upload fixture. The callbacks read the members
// below when they are called, so a test can change the answer or the hook after the object has
// been made.
class PackageOpsTest : public UploadCommandsTest {
protected:
    void SetUp() override {
        // Set before the base set-up, so that it is in place when the console is built. The notice
        // duration test then moves the clock by hand instead of waiting.
        noticesOnTheClock = true;
        UploadCommandsTest::SetUp();
        makeOps({});
    }
    void TearDown() override {
        // PackageOps holds references to the engine, the uploads, the browser and the dialogs, so
        // it goes before the base fixture takes those down.
        ops.reset();
        UploadCommandsTest::TearDown();
    }
    // Replaces the object under test, because its options are const once it is built. Callbacks
    // the test supplies are kept; only empty ones get the recording defaults.
    void makeOps(PackageOps::Options options) {
        // The old object is destroyed before the new one is built, so two never exist side by side
        // on the same engine and browser.
        ops.reset();
        if (!options.presentCleanupAlert)
            options.presentCleanupAlert = [this](const PackageOps::CleanupAlert& alert) {
                // Recorded before the hook runs, so a hook that changes the device or cancels
                // still leaves the alert in the list.
                alerts.append(alert);
                // The hook runs after the scan and before the answer, which is the moment when a
                // real user would be reading the alert.
                if (duringAlert)
                    duringAlert();
                return alertAnswer;
            };
        if (!options.reloadBrowser)
            options.reloadBrowser = [this] { ++browserReloads; };
        ops = std::make_unique<PackageOps>(*console->engine, *uploads, browser, fileDialogs,
                                           std::move(options));
    }
    // Waits until the model holds no operation token. This is also true at once if no operation
    // started, so callers check a notice, an alert or the files as well.
    bool operationEnded() {
        return pumpUntil([&] { return !console->model->operationToken().has_value(); });
    }
    // Changes only the modification time: ReadWrite does not truncate, so size and content stay as
    // they were. A failed ASSERT leaves this helper but not the calling test.
    static void touch(const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Two minutes ahead, so the new time differs from that of a file written a moment ago even
        // where the file system stores times coarsely.
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(120),
                                     QFileDevice::FileModificationTime));
    }
    // Chooses the files and returns the published request.
    PackageInstallRequest choose(const QStringList& paths) {
        // Queues the answer first, since the chooser is asked during the call on the next line.
        fileDialogs.setNextSources(paths);
        ops->choosePackagesToInstall();
        // The destinations are listed before the sheet shows.
        EXPECT_TRUE(pumpUntil([&] { return ops->pendingInstall().has_value(); }));
        // After a timeout this gives an empty request instead of reading an empty optional; the
        // failed EXPECT above has already marked the test. The wait accepts any pending request,
        // so tests that choose repeatedly first let installPackages close the previous one.
        return ops->pendingInstall().value_or(PackageInstallRequest{});
    }
    std::optional<QString> notice() const { return console->model->noticeMessage(); }
    std::optional<QString> error() const { return console->model->errorMessage(); }

    std::unique_ptr<PackageOps> ops;
    // One entry for each alert shown; an empty list proves that no confirmation was asked for.
    QList<PackageOps::CleanupAlert> alerts;
    // Index into the alert's buttons: 0 is "Cancel", 1 is the remove button. The default therefore
    // approves the deletion.
    std::optional<qsizetype> alertAnswer = 1;
    std::function<void()> duringAlert;
    int browserReloads = 0;
};

// --- Packages to DBI ---

TEST_F(PackageOpsTest, WithoutADBIInstallStorageNoChooserOpens) {
    // Nothing is connected yet, so there is no install storage. The refusal comes before the
    // chooser opens, not after files were picked.
    ops->choosePackagesToInstall();
    EXPECT_TRUE(fileDialogs.askedFiles().isEmpty());
    EXPECT_EQ(notice(), std::optional(QStringLiteral("DBI install storage is not available")));
    EXPECT_FALSE(ops->pendingInstall().has_value());
}

TEST_F(PackageOpsTest, ChosenPackagesAreSentToTheInstallStorageRootInTheChosenOrder) {
    // The files are named so that the chosen order, b before a, is the reverse of the alphabetical
    // one. A sorted queue would fail the check on its first item.
    writeFile(local(QStringLiteral("b [0100ABCD12340800].nsp")), pattern(3000));
    writeFile(local(QStringLiteral("a [0100ABCD12340000].NSP")), pattern(5000));
    connect();
    int published = 0;
    // Connected after the object is made and before the choice, so the count covers just the
    // publishing of the request. It is compared before installPackages, which changes the pending
    // request again.
    QObject::connect(ops.get(), &PackageOps::pendingInstallChanged, [&published] { ++published; });
    const PackageInstallRequest request = choose({local(QStringLiteral("b [0100ABCD12340800].nsp")),
                                                  local(QStringLiteral("a [0100ABCD12340000].NSP"))});
    ASSERT_EQ(fileDialogs.askedFiles().size(), 1);
    const FileDialogs::ChooseFiles asked = fileDialogs.askedFiles().first();
    EXPECT_EQ(asked.title, QStringLiteral("Choose Nintendo Switch packages"));
    EXPECT_EQ(asked.acceptLabel, QStringLiteral("Continue"));
    // It opens where packages were last chosen, and remembers where these were.
    EXPECT_EQ(RememberedChooserFolder(Setting<QString>(PackageKeys::sourceFolder, console->model->defaults()))
                  .startFolder(),
              QFileInfo(local(QStringLiteral("b [0100ABCD12340800].nsp"))).absolutePath());
    // The pattern spells out both cases of each letter, so a file such as "a
    // [0100ABCD12340000].NSP" is offered even where name filters are case-sensitive.
    EXPECT_TRUE(asked.patterns.contains(QStringLiteral("*.[nN][sS][pP]")));
    EXPECT_EQ(asked.patterns.size(), 4);
    EXPECT_EQ(published, 1);
    ASSERT_TRUE(request.binding.has_value());
    // The request carries the generation of the connection it was made on; installPackages refuses
    // it after a reconnection.
    EXPECT_EQ(request.binding->connectionGeneration, console->controller->snapshot().token->rawValue);
    // An empty list means the root of the storage and is not the same as no path at all, hence the
    // comparison with a filled optional.
    EXPECT_EQ(request.binding->remoteParentPath, std::optional(QStringList()));
    ASSERT_EQ(request.destinations.size(), 1);

    ops->installPackages(request, request.destinations.first());
    // The sheet closes at once, before the transfers have run.
    EXPECT_FALSE(ops->pendingInstall().has_value());
    ASSERT_TRUE(runEnded());
    ASSERT_EQ(console->engine->transferQueue().size(), 2);
    EXPECT_EQ(console->engine->transferQueue().first().name, QStringLiteral("b [0100ABCD12340800].nsp"));
    EXPECT_EQ(console->engine->transferQueue().first().purpose, Purpose::dbiInstall);
    EXPECT_EQ(readFile(device(QStringLiteral(".KestruneSimulator/Install/a [0100ABCD12340000].NSP"))),
              pattern(5000));
    EXPECT_EQ(notice(),
              std::optional(QStringLiteral("Packages sent to DBI. Confirm installation on the console.")));
}

// DBI answers a package whose name is already in its install storage with a bare "General error".
// The sheet says so before sending, and sending ends that item failed with the real cause and no
// retry, while the others are sent.
TEST_F(PackageOpsTest, APackageAlreadyInTheInstallStorageIsNamedBeforeSendingAndNotRetried) {
    const QString there = QStringLiteral("Game [0100ABCD12340000].nsp");
    const QString fresh = QStringLiteral("Game [0100ABCD12340800].nsp");
    writeFile(local(there), pattern(3000));
    writeFile(local(fresh), pattern(2000));
    // The name on the device differs from the local one only in letter case, so the match has to
    // ignore case. Its 10 bytes, against 3000 in the local file, show later that it was not
    // overwritten.
    writeFile(device(QStringLiteral(".KestruneSimulator/Install/GAME [0100ABCD12340000].NSP")), pattern(10));
    connect();
    const PackageInstallRequest request = choose({local(there), local(fresh)});
    // The list holds the local package, so the text shows the name the user chose and not the
    // upper-case one on the device.
    ASSERT_EQ(request.alreadyPresent(installStorage).size(), 1);
    EXPECT_EQ(request.alreadyPresent(installStorage).first().fileName(), there);
    EXPECT_EQ(PackageInstallSheetRules::presentPackagesText(request, installStorage),
              std::optional(QStringLiteral("Already in “SD Card install”: “") + there +
                            QStringLiteral("”. DBI does not take a package whose name is already there; "
                                           "remove that file on the console or rename the package first.")));
    // One of the two packages is new, so sending stays possible; the sheet blocks it only when
    // none is left to send, as the end of this test shows.
    EXPECT_TRUE(PackageInstallSheetRules::canSend(request, installStorage));

    ops->installPackages(request, request.destinations.first());
    ASSERT_TRUE(runEnded());
    // The refused item comes first and the second still completes, so one name clash does not stop
    // the batch.
    EXPECT_EQ(states(), (QList<State>{State::failed, State::completed}));
    const TransferQueueItem refused = console->engine->transferQueue().first();
    EXPECT_EQ(refused.error, std::optional(QStringLiteral("“") + there +
                                           QStringLiteral("” is already in “SD Card install”. DBI does not "
                                                          "take a package whose name is already there: "
                                                          "remove that file on the console or rename the "
                                                          "package, then send it again.")));
    EXPECT_EQ(error(), refused.error);
    // The engine keeps no transfer request for the refused item, while the item itself stays in
    // the queue with its error.
    EXPECT_FALSE(console->engine->transferRequests().contains(refused.id));
    EXPECT_EQ(readFile(device(QStringLiteral(".KestruneSimulator/Install/GAME [0100ABCD12340000].NSP"))),
              pattern(10));
    EXPECT_EQ(readFile(device(QStringLiteral(".KestruneSimulator/Install/") + fresh)), pattern(2000));

    // Every package already there: nothing is left to send.
    const PackageInstallRequest again = choose({local(there)});
    EXPECT_FALSE(PackageInstallSheetRules::canSend(again, installStorage));
}

TEST_F(PackageOpsTest, AChoiceWithAnItemThatIsNoPackageLeavesOnlyTheErrorMessage) {
    writeFile(local(QStringLiteral("good.nsp")), pattern(10));
    // A folder with a package extension: the name alone would pass, so the choice has to look at
    // what the item is. The valid good.nsp beside it does not save the choice.
    QDir().mkpath(local(QStringLiteral("Folder.xci")));
    connect();
    fileDialogs.setNextSources(
        QStringList{local(QStringLiteral("good.nsp")), local(QStringLiteral("Folder.xci"))});
    ops->choosePackagesToInstall();
    // Checked without pumping events, because an unusable item is refused within the call, before
    // the destinations are listed.
    EXPECT_FALSE(ops->pendingInstall().has_value());
    EXPECT_EQ(error(), std::optional(QStringLiteral("Unsupported or unreadable package: Folder.xci")));
    // A dismissed chooser says nothing at all.
    console->model->setErrorMessage(std::nullopt);
    // No value stands for a dismissed chooser. The error was cleared above, so an error seen
    // afterwards could come only from this second call.
    fileDialogs.setNextSources(std::nullopt);
    ops->choosePackagesToInstall();
    EXPECT_FALSE(error().has_value());
    EXPECT_FALSE(ops->pendingInstall().has_value());
}

// Each case makes a fresh request, changes one thing and then installs. The change may be in the
// source file, in the connection, or in the request or destination handed back, and each must give
// the same failure notice and leave the queue empty.
TEST_F(PackageOpsTest, AnythingChangedSinceTheChoiceSendsNothing) {
    struct Case {
        const char* label;
        std::function<void(PackageInstallRequest&, MTPStorage&)> change;
    };
    const QList<Case> cases = {
        {"a touched file",
         [this](PackageInstallRequest&, MTPStorage&) { touch(local(QStringLiteral("g.nsp"))); }},
        {"a reconnection",
         [this](PackageInstallRequest&, MTPStorage&) {
             // Waits for the old connection to finish closing before connecting again. The same
             // device is back afterwards, but the request still names the earlier connection.
             console->controller->disconnect(true);
             ASSERT_TRUE(runEventsUntil([this] { return !console->controller->isClosing(); }));
             connect();
         }},
        {"changed free space",
         [this](PackageInstallRequest&, MTPStorage&) {
             // Works on a copy of the storages and lowers the free space of the install storage by
             // a single byte, the smallest difference the check must notice.
             QList<MTPStorage> storages = console->controller->snapshot().storages;
             for (MTPStorage& storage : storages)
                 if (storage.id == installStorage)
                     storage.freeSpace -= 1;
             console->controller->updateStorages(storages, console->lease());
         }},
        {"another device", [](PackageInstallRequest& request,
                              MTPStorage&) { request.binding->deviceIdentity += QStringLiteral(":other"); }},
        {"no binding", [](PackageInstallRequest& request, MTPStorage&) { request.binding.reset(); }},
        {"a destination not offered",
         [](PackageInstallRequest&, MTPStorage& destination) { destination.id = 1; }},
    };
    writeFile(local(QStringLiteral("g.nsp")), pattern(100));
    connect();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        PackageInstallRequest request = choose({local(QStringLiteral("g.nsp"))});
        // value(0) gives a default storage if the list is empty, so a failed choice shows up as
        // failed checks and not as an out-of-range access.
        MTPStorage destination = request.destinations.value(0);
        test.change(request, destination);
        // Overwrites the notice left by the previous case. All cases expect the same text, so
        // without this a case that said nothing would still pass.
        console->model->showNotice(QStringLiteral("before"), NoticeKind::information);
        ops->installPackages(request, destination);
        EXPECT_FALSE(ops->pendingInstall().has_value());
        EXPECT_EQ(notice(), std::optional(QStringLiteral(
                                "The source or device changed. Prepare the operation again.")));
        EXPECT_EQ(console->model->noticeKind(), NoticeKind::failure);
        // Neither a queued item nor a running operation may remain, so the refusal leaves the
        // model free for the next attempt.
        EXPECT_TRUE(console->engine->transferQueue().isEmpty());
        EXPECT_FALSE(console->model->operationToken().has_value());
    }
}

TEST_F(PackageOpsTest, AFileTouchedWhileBeingHandedOverIsReportedNotSilentlyDropped) {
    writeFile(local(QStringLiteral("g.nsp")), pattern(100));
    PackageOps::Options options;
    // The hook runs after the request was accepted and just before the handover, so the change
    // must be caught by a later check than the one the previous test covers.
    options.beforeHandingOver = [this] { touch(local(QStringLiteral("g.nsp"))); };
    makeOps(std::move(options));
    connect();
    const PackageInstallRequest request = choose({local(QStringLiteral("g.nsp"))});
    ops->installPackages(request, request.destinations.first());
    // The uploads take nothing, and the notice is the only sign the user gets; an empty queue
    // without it would look like a lost install.
    EXPECT_TRUE(console->engine->transferQueue().isEmpty());
    EXPECT_EQ(notice(),
              std::optional(QStringLiteral("The source or device changed. Prepare the operation again.")));
}

// --- macOS metadata clean-up ---

TEST_F(PackageOpsTest, CleanupIsOfferedOnWritableStoragesOtherThanDBIsInstallStorage) {
    // Three states in turn: no device, a writable storage, and the install storage, where the
    // clean-up is not offered.
    EXPECT_FALSE(ops->canAttemptCleanMacMetadata());
    connect();
    EXPECT_TRUE(ops->canAttemptCleanMacMetadata());
    browser.navigate(BrowserLocation{installStorage, {}});
    EXPECT_FALSE(ops->canAttemptCleanMacMetadata());
    // The command checks the same condition itself, so calling it where it is not offered starts
    // no operation and shows no notice.
    ops->findMacMetadata();
    EXPECT_FALSE(console->model->operationToken().has_value());
    EXPECT_FALSE(notice().has_value());
}

TEST_F(PackageOpsTest, ScopeNamesTheStorageAndTheFolders) {
    MTPStorage card;
    // The blanks around the description must be trimmed. At the root the scope ends in a slash;
    // below it, folder names are joined with slashes and have none at the end.
    card.description = QStringLiteral(" SD Card ");
    EXPECT_EQ(PackageOps::cleanupScope(card, {1, {}}), QStringLiteral("SD Card/"));
    EXPECT_EQ(
        PackageOps::cleanupScope(card, {1, {{4, QStringLiteral("switch")}, {5, QStringLiteral("demo")}}}),
        QStringLiteral("SD Card/switch/demo"));
}

TEST_F(PackageOpsTest, ApprovedFilesAreRemovedAndTheOthersStay) {
    // a.txt is the original of ._a.txt, while Sub/._orphan has none and is the one to be marked
    // "Original missing". Three files match and a.txt must survive.
    writeFile(device(QStringLiteral("a.txt")), "a");
    writeFile(device(QStringLiteral("._a.txt")), pattern(4096));
    writeFile(device(QStringLiteral("Sub/.DS_Store")), pattern(6148));
    writeFile(device(QStringLiteral("Sub/._orphan")), pattern(10));
    connect();
    duringAlert = [&] {
        // The search notice is still up while the alert is open; it is replaced only when the run
        // ends.
        EXPECT_EQ(notice(), std::optional(QStringLiteral("Searching for macOS metadata in SD Card/…")));
    };
    ops->findMacMetadata();
    ASSERT_TRUE(operationEnded());
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, QStringLiteral("Remove 3 macOS metadata files?"));
    EXPECT_EQ(alerts[0].buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Remove 3 files")}));
    EXPECT_TRUE(alerts[0].informativeText.startsWith(QStringLiteral("Folder: SD Card/\nTotal size: ")));
    EXPECT_TRUE(alerts[0].fileList.startsWith(QStringLiteral("/._a.txt  (")));
    EXPECT_TRUE(alerts[0].fileList.endsWith(QStringLiteral(") \u2014 Original missing")));
    // Two line breaks separate three lines, with none after the last.
    EXPECT_EQ(alerts[0].fileList.count(QLatin1Char('\n')), 2);

    EXPECT_FALSE(QFile::exists(device(QStringLiteral("._a.txt"))));
    EXPECT_FALSE(QFile::exists(device(QStringLiteral("Sub/.DS_Store"))));
    EXPECT_FALSE(QFile::exists(device(QStringLiteral("Sub/._orphan"))));
    EXPECT_TRUE(QFile::exists(device(QStringLiteral("a.txt"))));
    EXPECT_EQ(notice(), std::optional(QStringLiteral("Removed 3 macOS metadata files.")));
    EXPECT_FALSE(error().has_value());
    // The browser is listed again once for the whole run, not once for each file.
    EXPECT_EQ(browserReloads, 1);
}

TEST_F(PackageOpsTest, NothingFoundOrDeclinedDeletesNothing) {
    connect();
    ops->findMacMetadata();
    ASSERT_TRUE(operationEnded());
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(notice(), std::optional(QStringLiteral("No macOS metadata files found in SD Card/.")));
    // Read, not glanced at: it outlives the usual notice.
    clock.advance(AppModel::noticeDuration);
    EXPECT_EQ(notice(), std::optional(QStringLiteral("No macOS metadata files found in SD Card/.")));
    // Adds just the rest of the longer duration, so the two steps together reach
    // readingNoticeDuration, at which the notice is gone.
    clock.advance(AppModel::readingNoticeDuration - AppModel::noticeDuration);
    EXPECT_FALSE(notice().has_value());

    writeFile(device(QStringLiteral("._a")), "x");
    // 0 is the "Cancel" button and no value is an alert closed without an answer. Both must leave
    // the file in place and take the search notice away.
    for (const std::optional<qsizetype> answer : {std::optional<qsizetype>(0), std::optional<qsizetype>()}) {
        alertAnswer = answer;
        ops->findMacMetadata();
        ASSERT_TRUE(operationEnded());
        EXPECT_TRUE(QFile::exists(device(QStringLiteral("._a"))));
        EXPECT_FALSE(notice().has_value());
    }
    // None of the three runs got as far as deleting, so the browser has nothing new to list.
    EXPECT_EQ(browserReloads, 0);
}

TEST_F(PackageOpsTest, AFileChangedOnTheDeviceAfterTheScanStopsTheRunThere) {
    struct Case {
        const char* label;
        std::function<void()> change;
        const char* partial;
        // False only for the case that removes ._b itself; in the others the run must not have
        // deleted it.
        bool secondStays = true;
    };
    const QList<Case> cases = {
        {"resized", [this] { writeFile(device(QStringLiteral("._b")), pattern(99)); },
         "Deleted 1 of 3; remaining items were not changed."},
        {"a name clash in another case", [this] { writeFile(device(QStringLiteral("._A")), "y"); },
         "Deleted 0 of 3; remaining items were not changed."},
        {"gone", [this] { QFile::remove(device(QStringLiteral("._b"))); },
         "Deleted 1 of 3; remaining items were not changed.", false},
    };
    connect();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        // Written again for each case, because an earlier run has deleted or changed some of them
        // and each scan must find three.
        for (const char* name : {"._a", "._b", "._c"})
            writeFile(device(QString::fromUtf8(name)), "x");
        duringAlert = test.change;
        ops->findMacMetadata();
        ASSERT_TRUE(operationEnded());
        const QString partial = QString::fromUtf8(test.partial);
        EXPECT_EQ(notice(), std::optional(partial));
        // The error repeats the partial count and adds the cause, while the notice shows the count
        // alone.
        EXPECT_EQ(error(),
                  std::optional(partial + QStringLiteral(" The destination changed while the operation was "
                                                         "in progress. The existing item was not deleted.")));
        EXPECT_TRUE(QFile::exists(device(QStringLiteral("._c"))));
        EXPECT_EQ(QFile::exists(device(QStringLiteral("._b"))), test.secondStays);
        // Left in place, ._A would be found by the next case's scan and change its count of three.
        // Where the file does not exist, remove just returns false.
        QFile::remove(device(QStringLiteral("._A")));
    }
    // One reload for each case, even the one that deleted nothing: once deletion has begun, the
    // listing may be out of date.
    EXPECT_EQ(browserReloads, 3);
}

// A device that tells letter case apart can hold ".DS_Store" beside ".ds_store" (no metadata name):
// the second was there all along, so deleting the first is no change the user did not approve.
TEST_F(PackageOpsTest, AMetadataFileBesideANameInAnotherCaseThatWasThereIsRemoved) {
    // Six files, of which four count as metadata: the two .ds_store files are neither counted nor
    // deleted. Unlike the ._A of the previous test, they were already there during the scan, so
    // they are no clash.
    for (const char* name : {"._a", ".DS_Store", ".ds_store", "._b", "Sub/.DS_Store", "Sub/.ds_store"})
        writeFile(device(QString::fromUtf8(name)), "x");
    connect();
    ops->findMacMetadata();
    ASSERT_TRUE(operationEnded());
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, QStringLiteral("Remove 4 macOS metadata files?"));
    EXPECT_EQ(notice(), std::optional(QStringLiteral("Removed 4 macOS metadata files.")));
    EXPECT_FALSE(error().has_value());
    for (const char* name : {"._a", ".DS_Store", "._b", "Sub/.DS_Store"})
        EXPECT_FALSE(QFile::exists(device(QString::fromUtf8(name)))) << name;
    EXPECT_TRUE(QFile::exists(device(QStringLiteral(".ds_store"))));
    EXPECT_TRUE(QFile::exists(device(QStringLiteral("Sub/.ds_store"))));
}

TEST_F(PackageOpsTest, CancellingDuringTheDeletionKeepsWhatIsDoneAndSaysSoWithoutAnError) {
    for (const char* name : {"._a", "._b"})
        writeFile(device(QString::fromUtf8(name)), "x");
    connect();
    // Cancels while the alert is open, and the alert then still answers "remove". The run must see
    // the cancellation before its first deletion, hence 0 of 2.
    duringAlert = [this] { console->model->cancelOperationTask(); };
    ops->findMacMetadata();
    ASSERT_TRUE(operationEnded());
    EXPECT_EQ(notice(), std::optional(QStringLiteral("Deleted 0 of 2; remaining items were not changed.")));
    // A cancellation is the user's own doing, so the partial count appears as a notice and no
    // error is raised, unlike when the device has changed.
    EXPECT_FALSE(error().has_value());
    EXPECT_TRUE(QFile::exists(device(QStringLiteral("._a"))));
}

TEST_F(PackageOpsTest, ManyFilesFromOneLargeFolderCostAFewRequestsEach) {
    std::shared_ptr<CountingMTPTransport> counting;
    // Has to be set before connect, so that the connection runs through the counter. The wrapper
    // also keeps a pointer to it for the checks below.
    console->wrapTransport =
        [&counting](std::shared_ptr<MTPTransport> inner) -> std::shared_ptr<MTPTransport> {
        counting = std::make_shared<CountingMTPTransport>(std::move(inner));
        return counting;
    };
    for (int index = 0; index < 60; ++index)
        writeFile(device(QStringLiteral("file%1.txt").arg(index)), "x");
    for (int index = 0; index < 6; ++index)
        writeFile(device(QStringLiteral("._file%1.txt").arg(index)), "x");
    connect();
    duringAlert = [&] {
        // Drops what the connection and the scan have sent so far, so the counts cover only the
        // work after approval.
        counting->reset();
        counting->watch(0x1008);
    };
    ops->findMacMetadata();
    ASSERT_TRUE(operationEnded());
    EXPECT_EQ(notice(), std::optional(QStringLiteral("Removed 6 macOS metadata files.")));
    // Each deletion reads its own file afresh, nothing else of the 66 objects.
    EXPECT_EQ(counting->commands(0x1008), 6u);
    // At most four commands for each of the six files, 24 in all. Reading all 66 objects again for
    // each deletion would take about 396, so the limit catches a cost that grows with the folder.
    EXPECT_LE(counting->commands(), 6u * 4);
}

TEST(PackageOpsAlert, ListsEveryFileAndCountsTheMissingOriginals) {
    // The expected strings and sizes are English, so the interface language is fixed first.
    useEnglishInterface();
    MacMetadataCleanup::Report report;
    for (const char* path : {"/._a", "/._b", "/._c", "/.DS_Store"}) {
        MacMetadataCleanup::Candidate candidate;
        candidate.path = QString::fromUtf8(path);
        candidate.object.size = 1000;
        candidate.originalMissing = candidate.path != QStringLiteral("/.DS_Store");
        report.candidates.append(candidate);
    }
    // Above what a signed 64-bit number can hold, so the text must show the largest qint64 value
    // and not wrap to a negative size. The candidates add up to only 4000 bytes, so the total
    // shown comes from this field and not from a new sum.
    report.totalBytes = std::numeric_limits<quint64>::max();
    const PackageOps::CleanupAlert alert = PackageOps::cleanupAlert(report, QStringLiteral("SD Card/switch"));
    const QString capped = TransferEstimateText::byteCount(quint64(std::numeric_limits<qint64>::max()),
                                                           QLocale(QLocale::English));
    EXPECT_EQ(
        alert.informativeText,
        QStringLiteral("Folder: SD Card/switch\nTotal size: ") + capped +
            QStringLiteral(
                "\nOnly the listed ._* and .DS_Store files will be removed, including those in "
                "subfolders. They contain macOS metadata. Deletion cannot be undone.\n\nCompanion files "
                "without a matching original: 3. Copying may have been incomplete; cleanup will "
                "not restore missing originals."));
    const QString size = TransferEstimateText::byteCount(1000, QLocale(QLocale::English));
    const QString missing = QStringLiteral("  (") + size + QStringLiteral(") \u2014 Original missing");
    EXPECT_EQ(alert.fileList, QStringLiteral("/._a") + missing + QStringLiteral("\n/._b") + missing +
                                  QStringLiteral("\n/._c") + missing + QStringLiteral("\n/.DS_Store  (") +
                                  size + QLatin1Char(')'));
    EXPECT_EQ(alert.buttons.first(), QStringLiteral("Cancel"));

    // Removes ._a and ._b, which leaves ._c and .DS_Store. One original is still missing, so the
    // count drops from 3 to 1.
    report.candidates.remove(0, 2);
    EXPECT_TRUE(
        PackageOps::cleanupAlert(report, QStringLiteral("x"))
            .informativeText.contains(QStringLiteral("Companion files without a matching original: 1.")));
    // Now only .DS_Store is left, which has no original to miss. The whole sentence disappears
    // instead of reporting 0.
    report.candidates.remove(0, 1);
    EXPECT_FALSE(PackageOps::cleanupAlert(report, QStringLiteral("x"))
                     .informativeText.contains(QStringLiteral("Companion")));
}

} // namespace
} // namespace kestrune::testing::upload_testing
