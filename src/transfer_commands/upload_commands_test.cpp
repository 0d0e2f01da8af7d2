/*
 * Drives uploads end to end against a simulated console: a test writes local files, connects,
 * calls upload, waits on runEnded, then compares queue states, notices, questions and the bytes
 * that landed in the device directory. Both sides are ordinary directories on this computer, so a
 * result is checked by reading it back. The value upload returns tells only whether a run started;
 * how each item ended is known once the run is over. Dialogs, file choices and the browser are
 * scripted, so an answer or a location has to be set before the call that needs it. A few tests
 * without the fixture check the helpers for purpose, notice text and destination path.
 */
#include "base/settings_store.h"
#include "transfer_commands/testing/upload_commands_fixture.h"

#include <QFileInfo>
#include <QScopeGuard>

namespace kestrune::testing::upload_testing {
namespace {

TEST_F(UploadCommandsTest, NewFilesArriveInTheShownFolderWhichIsReloadedAfterwards) {
    // The folder exists before the connection, so its object ID can be looked up once connected
    // and used as the browser's location.
    QDir().mkpath(device(QStringLiteral("Music")));
    // The two files differ in length, so bytes stored under the wrong name would fail the
    // comparisons below.
    writeFile(local(QStringLiteral("a.txt")), pattern(70000));
    writeFile(local(QStringLiteral("b.txt")), pattern(10, 5));
    connect();
    const MTPObject music = console->object(QStringLiteral("Music"));
    browser.navigate(BrowserLocation{sdCard, {{music.id, QStringLiteral("Music")}}});

    // No storage or parent is given, so the destination is wherever the browser stands at this
    // moment. The navigation above therefore has to come first.
    ASSERT_TRUE(uploads->upload(sources({local(QStringLiteral("a.txt")), local(QStringLiteral("b.txt"))})));
    // The items are sent by a task that upload only starts. Nothing about states or device files
    // may be checked before this wait.
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(states(), (QList<State>{State::completed, State::completed}));
    EXPECT_EQ(verifications(), (QList<Verification>{Verification::remoteListingVerified,
                                                    Verification::remoteListingVerified}));
    EXPECT_EQ(readFile(device(QStringLiteral("Music/a.txt"))), pattern(70000));
    EXPECT_EQ(readFile(device(QStringLiteral("Music/b.txt"))), pattern(10, 5));
    // Two files, one reload: the folder is listed again once per run, not once per item.
    EXPECT_EQ(browser.reloads, 1);
    EXPECT_EQ(console->model->noticeMessage(),
              std::optional(QStringLiteral("2 files uploaded to the device")));
    EXPECT_FALSE(console->model->errorMessage().has_value());
    // Every binding records where the browser stood, by names from the storage root.
    for (const TransferQueueRequest& request : console->engine->transferRequests())
        EXPECT_EQ(request.binding().remoteParentPath, std::optional(QStringList{QStringLiteral("Music")}));
}

// The folder's row and its history carry the bytes of all its files, not those of the file sent
// last (sent last here: the smallest).
TEST_F(UploadCommandsTest, AFolderIsSentWholeWithEverythingBelowIt) {
    writeFile(local(QStringLiteral("Mods/romfs/data.bin")), pattern(100000));
    writeFile(local(QStringLiteral("Mods/readme.txt")), pattern(12));
    writeFile(local(QStringLiteral("Mods/zz.txt")), pattern(3));
    connect();
    ASSERT_TRUE(uploads->upload(sources({local(QStringLiteral("Mods"))})));
    ASSERT_TRUE(runEnded());
    // One source path makes one row, however many files lie below it. The three files here share a
    // single state.
    EXPECT_EQ(states(), QList<State>{State::completed});
    EXPECT_EQ(readFile(device(QStringLiteral("Mods/romfs/data.bin"))), pattern(100000));
    EXPECT_EQ(readFile(device(QStringLiteral("Mods/readme.txt"))), pattern(12));
    EXPECT_EQ(readFile(device(QStringLiteral("Mods/zz.txt"))), pattern(3));
    EXPECT_EQ(console->model->noticeMessage(),
              std::optional(QStringLiteral("Folder uploaded to the device")));
    const TransferQueueItem& item = console->engine->transferQueue().first();
    // 100000 + 12 + 3 = 100015. A row that took over the counters of the last file would show 3
    // instead.
    EXPECT_EQ(item.completed, 100015u);
    EXPECT_EQ(item.total, 100015u);
    ASSERT_EQ(console->history->entries().size(), 1);
    EXPECT_EQ(console->history->entries().first().completedBytes, 100015u);
    EXPECT_EQ(console->history->entries().first().expectedBytes, 100015u);
}

TEST_F(UploadCommandsTest, ReplacingAsksOnceAndTheAnswerDecidesForEveryFile) {
    struct Case {
        const char* label;
        UserDialogs::Answer answer;
        bool replaced;
    };
    // Button 0 replaces and button 1 cancels. Closing the question without choosing counts as
    // cancelling, so a dismissed dialog never overwrites anything.
    const QList<Case> cases = {
        {"Replace All", UserDialogs::Answer::choosing(0), true},
        {"Cancel", UserDialogs::Answer::choosing(1), false},
        {"closed", UserDialogs::Answer::closing(), false},
    };
    connect();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        // Both sides are written again for each case, because an earlier case may have replaced
        // "old" on the device and the next one needs a conflict again.
        for (const char* name : {"one.txt", "two.txt"}) {
            writeFile(device(QString::fromUtf8(name)), "old");
            writeFile(local(QString::fromUtf8(name)), pattern(300));
        }
        // The list of asked questions grows over all the cases, so the check is on the difference:
        // exactly one more, although two files are in conflict.
        const qsizetype askedBefore = console->dialogs.askedAlerts().size();
        console->dialogs.setNextAnswer(test.answer);
        // True even in the cases that end cancelled. The replacement question is asked by the
        // running task, after upload has already accepted the work.
        ASSERT_TRUE(
            uploads->upload(sources({local(QStringLiteral("one.txt")), local(QStringLiteral("two.txt"))})));
        ASSERT_TRUE(runEnded());
        ASSERT_EQ(console->dialogs.askedAlerts().size(), askedBefore + 1);
        EXPECT_EQ(console->dialogs.askedAlerts().last().message, QStringLiteral("Replace Existing Files?"));
        const QByteArray expected = test.replaced ? pattern(300) : QByteArray("old");
        EXPECT_EQ(readFile(device(QStringLiteral("one.txt"))), expected);
        EXPECT_EQ(readFile(device(QStringLiteral("two.txt"))), expected);
        // Declining marks both rows cancelled rather than failed, and the run ends with a notice
        // instead of an error.
        const State state = test.replaced ? State::completed : State::cancelled;
        EXPECT_EQ(states(), (QList<State>{state, state}));
        EXPECT_EQ(console->model->noticeMessage(),
                  std::optional(test.replaced ? QStringLiteral("2 files uploaded to the device")
                                              : QStringLiteral("Upload cancelled")));
        // Empties the queue so that the next case begins without the rows of this one.
        console->engine->dismissTransferQueue();
    }
}

TEST_F(UploadCommandsTest, PackagesSentToTheInstallStorageGoToDBIWithoutReviewingReplacements) {
    writeFile(local(QStringLiteral("game.nsp")), pattern(90000));
    connect();
    // No purpose is set here. The storage alone turns the upload into the dbiInstall row expected
    // below.
    UploadCommands::Arguments arguments = sources({local(QStringLiteral("game.nsp"))});
    arguments.destinationStorage = storage(installStorage);
    ASSERT_TRUE(arguments.destinationStorage.has_value());
    // The root as parent and an empty list of folder names describe the same place and have to
    // agree: the path counts names from the storage root, so none means the root itself.
    arguments.parentID = root;
    arguments.remoteParentPath = QStringList{};
    // Even a review that would ask about replacing is not shown for an install.
    UploadReplacementSnapshot asking;
    // For an ordinary transfer this flag would bring up the replacement question. The list holds
    // one element for the one path, so its length is no reason to refuse.
    asking.requiresConfirmation = true;
    arguments.preparedReplacementSnapshots = QList<std::optional<UploadReplacementSnapshot>>{asking};
    ASSERT_TRUE(uploads->upload(arguments));
    ASSERT_TRUE(runEnded());
    ASSERT_EQ(console->engine->transferQueue().size(), 1);
    EXPECT_EQ(console->engine->transferQueue().first().purpose, Purpose::dbiInstall);
    EXPECT_EQ(states(), QList<State>{State::completed});
    // A package handed to DBI gets its own verification value, because its arrival says nothing
    // about whether it was installed. That is also why the notice sends the user to the console.
    EXPECT_EQ(verifications(), QList<Verification>{Verification::sentToDBIUnverified});
    EXPECT_TRUE(console->dialogs.askedAlerts().isEmpty());
    EXPECT_EQ(readFile(device(QStringLiteral(".KestruneSimulator/Install/game.nsp"))), pattern(90000));
    // The browser shows another storage: nothing to reload.
    EXPECT_EQ(browser.reloads, 0);
    EXPECT_EQ(console->model->noticeMessage(),
              std::optional(QStringLiteral("Packages sent to DBI. Confirm installation on the console.")));
}

TEST(UploadPurpose, DBIsInstallerStorageTakesPackageInstallsWhateverWasAsked) {
    MTPStorage installer;
    installer.description = QStringLiteral("1: SD Card install");
    MTPStorage readOnlyInstaller = installer;
    // In MTP an access capability of 0 means read-write and 1 means read-only without object
    // deletion. This copy differs from the installer in that field alone, so it isolates the
    // effect of being read-only.
    readOnlyInstaller.accessCapability = 1;
    MTPStorage card;
    card.description = QStringLiteral("SD Card");
    struct Case {
        const char* label;
        Purpose requested;
        MTPDeviceProfile profile;
        MTPStorage storage;
        Purpose resolved;
    };
    // The override needs three things together: the DBI profile, an installer storage and write
    // access. The last three rows each take one away and get the requested purpose back unchanged;
    // the second row shows that even saveBackup gives way when all three hold.
    const QList<Case> cases = {
        {"installer", Purpose::fileTransfer, MTPDeviceProfile::dbi, installer, Purpose::dbiInstall},
        {"any purpose", Purpose::saveBackup, MTPDeviceProfile::dbi, installer, Purpose::dbiInstall},
        {"not DBI", Purpose::fileTransfer, MTPDeviceProfile::generic, installer, Purpose::fileTransfer},
        {"read-only", Purpose::fileTransfer, MTPDeviceProfile::dbi, readOnlyInstaller, Purpose::fileTransfer},
        {"other storage", Purpose::fileTransfer, MTPDeviceProfile::dbi, card, Purpose::fileTransfer},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        EXPECT_EQ(UploadCommands::resolvedUploadPurpose(test.requested, test.profile, test.storage),
                  test.resolved);
    }
}

TEST_F(UploadCommandsTest, MetadataFilesAreDroppedAndPreparedElementsMoveWithTheirURLs) {
    // All four files really exist, so a name that is missing on the device later was filtered out
    // and did not merely fail to be read.
    for (const char* name : {".DS_Store", "._a.txt", "._", "a.txt"})
        writeFile(local(QString::fromUtf8(name)), pattern(20));
    connect();

    // Nothing but metadata: the notice, and nothing else.
    EXPECT_FALSE(
        uploads->upload(sources({local(QStringLiteral(".DS_Store")), local(QStringLiteral("._a.txt"))})));
    // The refusal still leaves a notice, since the user would otherwise see a drop or choice of
    // only such files do nothing.
    EXPECT_EQ(console->model->noticeMessage(),
              std::optional(QStringLiteral("macOS metadata files are excluded from uploads.")));
    EXPECT_TRUE(console->engine->transferQueue().isEmpty());
    // An empty list is refused as well, rather than started as a run without items.
    EXPECT_FALSE(uploads->upload(sources({})));

    // The fingerprint at index 1 belongs to the one URL that stays; a shifted list would pair it
    // with the wrong file and refuse.
    UploadCommands::Arguments arguments =
        sources({local(QStringLiteral(".DS_Store")), local(QStringLiteral("a.txt"))});
    // Two paths and two fingerprints go in, and index 0 leaves both lists. The default-constructed
    // fingerprint goes with .DS_Store, and a.txt keeps its own, now at index 0.
    arguments.preparedSourceFingerprints = QList<LocalFileFingerprint>{
        LocalFileFingerprint{}, LocalFileFingerprint::read(local(QStringLiteral("a.txt")))};
    ASSERT_TRUE(uploads->upload(arguments));
    ASSERT_TRUE(runEnded());
    // One row for two paths: a dropped metadata file is not queued and then skipped, it gets no
    // row at all.
    EXPECT_EQ(states(), QList<State>{State::completed});
    EXPECT_EQ(readFile(device(QStringLiteral("a.txt"))), pattern(20));
    EXPECT_FALSE(QFileInfo::exists(device(QStringLiteral(".DS_Store"))));

    // A name of just "._" is an ordinary file.
    ASSERT_TRUE(uploads->upload(sources({local(QStringLiteral("._"))})));
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(readFile(device(QStringLiteral("._"))), pattern(20));
}

TEST_F(UploadCommandsTest, RefusalsBeforeTheTokenLeaveNothingBehind) {
    writeFile(local(QStringLiteral("a.txt")), pattern(20));
    writeFile(local(QStringLiteral("b.txt")), pattern(30));
    connect();
    const QString a = local(QStringLiteral("a.txt"));
    // Read before any case runs. The first case needs it to match the file, so that only the list
    // length can be at fault; the third rewrites the file afterwards to make it stale.
    const LocalFileFingerprint planned = LocalFileFingerprint::read(a);
    struct Case {
        const char* label;
        std::function<void(UploadCommands::Arguments&)> change;
    };
    const QList<Case> cases = {
        {"fingerprints longer than the URLs",
         [&](UploadCommands::Arguments& arguments) {
             arguments.preparedSourceFingerprints = QList<LocalFileFingerprint>{planned, planned};
         }},
        {"snapshots shorter than the URLs",
         [&](UploadCommands::Arguments& arguments) {
             // An empty list is present, unlike an absent one, which would mean that nothing was
             // prepared. Present lists need one element per path, and here it is 0 against 1.
             arguments.preparedReplacementSnapshots = QList<std::optional<UploadReplacementSnapshot>>{};
         }},
        {"source changed since it was planned",
         [&](UploadCommands::Arguments& arguments) {
             // The fingerprint describes the 20-byte file, and the rewrite to 21 bytes follows
             // before upload is called. The later cases pass no fingerprint, so the changed file
             // does not affect them.
             arguments.preparedSourceFingerprints = QList<LocalFileFingerprint>{planned};
             writeFile(a, pattern(21));
         }},
        {"read-only storage",
         [&](UploadCommands::Arguments& arguments) {
             // Changes a copy, so the connected storage stays writable. The refusal rests on the
             // storage handed in.
             MTPStorage readOnly = *storage(sdCard);
             readOnly.accessCapability = 1;
             arguments.destinationStorage = readOnly;
         }},
        {"no storage shown",
         [&](UploadCommands::Arguments&) {
             // With no destination storage in the arguments the browser's location decides, and
             // its storage ID 99 leads to no storage.
             browser.shown = BrowserLocation{99, {}};
         }},
        {"approval without the agent feature",
         [&](UploadCommands::Arguments& arguments) {
             // One snapshot is supplied for the one path, so the list length is in order and the
             // approval itself is what gets refused.
             arguments.agentApproval =
                 UploadApproval{UploadApproval::Kind::unattended, QStringLiteral("plan")};
             arguments.preparedReplacementSnapshots =
                 QList<std::optional<UploadReplacementSnapshot>>{UploadReplacementSnapshot{}};
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        // Put back for each case, because one of them moves the browser to a storage that does not
        // exist.
        browser.shown = BrowserLocation{sdCard, {}};
        UploadCommands::Arguments arguments = sources({a});
        test.change(arguments);
        EXPECT_FALSE(uploads->upload(arguments));
        // Checked inside the loop, so that something left behind is reported under the label of
        // the case that caused it and cannot spill into the next one.
        expectUntouched();
    }
    // One look after the loop covers all the cases: none of them removes the file from the device,
    // so any that had sent it would have left it there.
    EXPECT_FALSE(QFileInfo::exists(device(QStringLiteral("a.txt"))));
}

TEST_F(UploadCommandsTest, AHandedInTokenMustBeTheModelsAndStaysUntouchedWhenItIsNot) {
    writeFile(local(QStringLiteral("a.txt")), pattern(20));
    connect();
    // Taken from the admission directly: the model does not own it.
    const auto acquired = console->admission->acquire(AppModel::OperationKind::mutate);
    // acquire returns a variant that need not hold a token. The test has to stop here if it does
    // not, since std::get would throw on the next line.
    ASSERT_TRUE(std::holds_alternative<AppModel::OperationToken>(acquired));
    const AppModel::OperationToken held = std::get<AppModel::OperationToken>(acquired);
    UploadCommands::Arguments arguments = sources({local(QStringLiteral("a.txt"))});
    arguments.admission = held;
    EXPECT_FALSE(uploads->upload(arguments));
    // The refused upload must not release a token that belongs to its caller. The admission still
    // holds this very one.
    EXPECT_EQ(console->admission->current(), std::optional(held));
    EXPECT_TRUE(console->engine->transferQueue().isEmpty());
}

TEST_F(UploadCommandsTest, ASystemStorageIsNamedInTheQuestionAndDecliningRefuses) {
    writeFile(local(QStringLiteral("a.txt")), pattern(20));
    connect();
    // Only the description is changed, and the storage ID remains that of the SD card. The
    // question therefore follows from the name, and the text shown quotes that name.
    MTPStorage system = *storage(sdCard);
    system.description = QStringLiteral("NAND System");
    UploadCommands::Arguments arguments = sources({local(QStringLiteral("a.txt"))});
    arguments.destinationStorage = system;
    console->dialogs.setNextAnswer(UserDialogs::Answer::choosing(1));
    // This question is asked within upload itself, before any task starts, so declining gives
    // false. The replacement question differs: it comes up later, when upload has already returned
    // true.
    EXPECT_FALSE(uploads->upload(arguments));
    ASSERT_EQ(console->dialogs.askedAlerts().size(), 1);
    EXPECT_EQ(console->dialogs.askedAlerts().first().message, QStringLiteral("Modify System Storage"));
    EXPECT_TRUE(console->dialogs.askedAlerts().first().informativeText.startsWith(
        QStringLiteral("You are about to upload files in “NAND System”.")));
    expectUntouched();
}

TEST_F(UploadCommandsTest, AnItemThatFailsWithTheSessionOpenFailsAloneAndTheRunReportsIt) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        writeFile(local(QString::fromUtf8(name)), pattern(40));
    connect();
    // The files are planned as they are during this call. The rewrite below takes b.txt from 40 to
    // 41 bytes before the run reaches it, so the plan no longer fits.
    ASSERT_TRUE(uploads->upload(sources(
        {local(QStringLiteral("a.txt")), local(QStringLiteral("b.txt")), local(QStringLiteral("c.txt"))})));
    // Changed after it was planned: the session refuses it when its turn comes.
    writeFile(local(QStringLiteral("b.txt")), pattern(41));
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(states(), (QList<State>{State::completed, State::failed, State::completed}));
    EXPECT_EQ(verifications().at(1), Verification::notVerified);
    // A source refused for having changed leaves nothing under its name on the device, not even a
    // partial file.
    EXPECT_FALSE(QFileInfo::exists(device(QStringLiteral("b.txt"))));
    // c.txt comes after the failed item, so its arrival shows that the run went on while the
    // session stayed open.
    EXPECT_EQ(readFile(device(QStringLiteral("c.txt"))), pattern(40));
    // A queue with a failure ends in the run's error, without the completion notice; the shown
    // folder is listed again with what did arrive.
    EXPECT_TRUE(console->model->errorMessage().has_value());
    EXPECT_EQ(browser.reloads, 1);
    EXPECT_NE(console->model->noticeMessage(),
              std::optional(QStringLiteral("3 files uploaded to the device")));
}

// Two folders of one name go into one place: both are reviewed before the first is sent, so the
// second finds the first one's folder and files where the review saw none. Those writes are the
// upload's own; what someone else changes there meanwhile is still refused.
TEST_F(UploadCommandsTest, FoldersOfOneNameMergeAndOnlyTheUploadsOwnWritesCountAsReviewed) {
    struct Case {
        const char* what;
        // A folder of its own: the session has never seen it.
        QString folder;
        // Below it, written by someone else just before the second folder is sent.
        std::optional<QString> foreign;
    };
    const QList<Case> cases = {
        {"nobody else writes", QStringLiteral("Saves"), std::nullopt},
        {"a file the first folder wrote is rewritten", QStringLiteral("Saves1"), QStringLiteral("a.bin")},
        {"a file appears where only the second folder writes", QStringLiteral("Saves2"),
         QStringLiteral("z.bin")},
    };
    for (const Case& test : cases) {
        // Both trees hold a.bin with different lengths, so 2000 bytes at the end prove that the
        // second folder overwrote the first one's 3000. Both also hold sub, each with another file
        // in it, so the second has to enter an existing folder and keep what is there.
        writeFile(local(QStringLiteral("one/") + test.folder + QStringLiteral("/a.bin")), pattern(3000));
        writeFile(local(QStringLiteral("one/") + test.folder + QStringLiteral("/sub/b.bin")), pattern(70000));
        writeFile(local(QStringLiteral("two/") + test.folder + QStringLiteral("/a.bin")), pattern(2000, 5));
        writeFile(local(QStringLiteral("two/") + test.folder + QStringLiteral("/sub/c.bin")),
                  pattern(400, 6));
        // z.bin exists only in the second tree. In the third case someone else creates it first,
        // at a name the review found free and the first folder never wrote.
        writeFile(local(QStringLiteral("two/") + test.folder + QStringLiteral("/z.bin")), pattern(40, 7));
    }
    connect();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const auto onDevice = [&](const char* below) {
            return device(test.folder + QLatin1Char('/') + QString::fromUtf8(below));
        };
        console->engine->dismissTransferQueue();
        // Registered before upload so that it cannot miss the moment. Index 1 is the second
        // folder, so the foreign write falls after the first folder was sent and before the second
        // one's files go out.
        if (test.foreign)
            onceItemIs(1, State::transferring, [&] {
                writeFile(device(test.folder + QLatin1Char('/') + *test.foreign), "someone else's");
            });
        ASSERT_TRUE(uploads->upload(sources(
            {local(QStringLiteral("one/") + test.folder), local(QStringLiteral("two/") + test.folder)})));
        ASSERT_TRUE(runEnded());
        // No question in any case. The review ran before the first send and found the destination
        // empty, and what the first folder then writes does not reopen it.
        EXPECT_TRUE(console->dialogs.askedAlerts().isEmpty());
        EXPECT_EQ(readFile(onDevice("sub/b.bin")), pattern(70000));
        if (!test.foreign) {
            EXPECT_EQ(states(), (QList<State>{State::completed, State::completed}));
            EXPECT_EQ(readFile(onDevice("a.bin")), pattern(2000, 5));
            EXPECT_EQ(readFile(onDevice("sub/c.bin")), pattern(400, 6));
            EXPECT_EQ(readFile(onDevice("z.bin")), pattern(40, 7));
            // The exact listing, hidden entries included, would reveal a leftover temporary file
            // or a doubled sub folder. entryList sorts by name by default, which gives the order
            // expected here.
            EXPECT_EQ(
                QDir(device(test.folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                (QStringList{QStringLiteral("a.bin"), QStringLiteral("sub"), QStringLiteral("z.bin")}));
            continue;
        }
        // In the second case a.bin was the upload's own 3000 bytes until it became the 14 bytes of
        // "someone else's". Having written a file once is not enough: it must still be as the
        // upload left it.
        EXPECT_EQ(states(), (QList<State>{State::completed, State::failed}));
        EXPECT_EQ(console->engine->transferQueue().at(1).error,
                  std::optional(QStringLiteral("The destination changed after replacement was reviewed. "
                                               "Refresh the folder and try again.")));
        // The refusal comes before the write, so the foreign content survives.
        EXPECT_EQ(readFile(device(test.folder + QLatin1Char('/') + *test.foreign)),
                  QByteArray("someone else's"));
    }
}

// Upload commands are not queued behind a running one: each one reviews the destination as the
// earlier one left it, and asks before replacing what that one wrote.
TEST_F(UploadCommandsTest, ASecondUploadCommandIsRefusedWhileOneRunsAndAfterwardsReviewsWhatItLeft) {
    writeFile(local(QStringLiteral("one/Saves/a.bin")), pattern(3000));
    writeFile(local(QStringLiteral("one/Saves/sub/b.bin")), pattern(70000));
    connect();
    // Passed to three calls unchanged. upload takes its arguments by value, so one call cannot
    // alter what the next one gets.
    const UploadCommands::Arguments folder = sources({local(QStringLiteral("one/Saves"))});
    ASSERT_TRUE(uploads->upload(folder));
    // Called straight after the first, while that run still holds the operation. The second is
    // turned away instead of waiting, and the single row below shows that it added nothing to the
    // queue.
    EXPECT_FALSE(uploads->upload(folder));
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(states(), QList<State>{State::completed});
    EXPECT_TRUE(console->dialogs.askedAlerts().isEmpty());

    console->dialogs.setNextAnswer(UserDialogs::Answer::choosing(0));
    ASSERT_TRUE(uploads->upload(folder));
    ASSERT_TRUE(runEnded());
    // Both files of the folder are on the device by now, yet they lead to one question, just as
    // separate files do.
    ASSERT_EQ(console->dialogs.askedAlerts().size(), 1);
    EXPECT_EQ(console->dialogs.askedAlerts().first().message, QStringLiteral("Replace Existing Files?"));
    // The queue was not dismissed in between and still has one row: those of a finished run do not
    // stay beside the rows of the next.
    EXPECT_EQ(states(), QList<State>{State::completed});
    EXPECT_EQ(readFile(device(QStringLiteral("Saves/a.bin"))), pattern(3000));
    EXPECT_EQ(readFile(device(QStringLiteral("Saves/sub/b.bin"))), pattern(70000));
}

// The first folder stops halfway, at a file the device holds a folder for: what it wrote before is
// still the upload's own, and the second folder goes in beside it.
TEST_F(UploadCommandsTest, WhatAFolderThatFailedHalfwayWroteCountsAsTheUploadsOwn) {
    // The device has a folder where the first tree has a file of the same name. A file cannot take
    // a folder's place, and this is what stops the first item.
    QDir().mkpath(device(QStringLiteral("Saves/x")));
    writeFile(local(QStringLiteral("one/Saves/sub/b.bin")), pattern(7000));
    writeFile(local(QStringLiteral("one/Saves/a.bin")), pattern(3000));
    writeFile(local(QStringLiteral("one/Saves/x")), pattern(10));
    // The second tree has no x, so it does not meet that conflict and can finish.
    writeFile(local(QStringLiteral("two/Saves/sub/c.bin")), pattern(400, 6));
    writeFile(local(QStringLiteral("two/Saves/a.bin")), pattern(2000, 5));
    connect();
    ASSERT_TRUE(
        uploads->upload(sources({local(QStringLiteral("one/Saves")), local(QStringLiteral("two/Saves"))})));
    ASSERT_TRUE(runEnded());
    // An item that fails on the device's contents does not end the run, and the folder after it is
    // still sent.
    EXPECT_EQ(states(), (QList<State>{State::failed, State::completed}));
    EXPECT_EQ(console->engine->transferQueue().at(0).error,
              std::optional(QStringLiteral(
                  "Cannot replace “x” because the device already contains a folder with that name.")));
    EXPECT_EQ(console->engine->transferQueue().at(1).error, std::nullopt);
    // What a failed folder had already written stays on the device; nothing is rolled back. The
    // second folder's c.bin then joins it in the same sub.
    EXPECT_EQ(readFile(device(QStringLiteral("Saves/sub/b.bin"))), pattern(7000));
    EXPECT_EQ(readFile(device(QStringLiteral("Saves/sub/c.bin"))), pattern(400, 6));
    EXPECT_EQ(readFile(device(QStringLiteral("Saves/a.bin"))), pattern(2000, 5));
}

TEST_F(UploadCommandsTest, AFinishedUploadStaysFinishedWhenTheUserOpensAnotherFolderDuringTheReload) {
    writeFile(local(QStringLiteral("a.txt")), pattern(20));
    connect();
    // Set before the run, because the reload takes place within it, after the file has been sent.
    // A superseded reload must not count against an item that is already complete.
    browser.supersedeReload = true;
    ASSERT_TRUE(uploads->upload(sources({local(QStringLiteral("a.txt"))})));
    // Taken after upload has returned, so only changes made during the run itself count towards
    // the comparison at the end.
    const int changesBefore = snapshotChanges;
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(browser.reloads, 1);
    EXPECT_EQ(states(), QList<State>{State::completed});
    EXPECT_EQ(console->model->noticeMessage(), std::optional(QStringLiteral("File uploaded to the device")));
    EXPECT_FALSE(console->model->errorMessage().has_value());
    // The storages were still refreshed.
    EXPECT_GT(snapshotChanges, changesBefore);
}

TEST_F(UploadCommandsTest, FileChoiceAsksForFilesAndFoldersAndUploadsWhatWasChosen) {
    writeFile(local(QStringLiteral("a.txt")), pattern(20));
    writeFile(local(QStringLiteral("Dir/b.txt")), pattern(30));
    connect();
    // An absent list stands for a dismissed dialog, which is not the same as a choice of nothing.
    fileDialogs.setNextSources(std::nullopt);
    uploads->chooseFilesToUpload();
    ASSERT_EQ(fileDialogs.askedUploadSources().size(), 1);
    EXPECT_EQ(fileDialogs.askedUploadSources().first().title, QStringLiteral("Choose files or folders"));
    EXPECT_EQ(fileDialogs.askedUploadSources().first().acceptLabel, QStringLiteral("Upload"));
    expectUntouched();

    fileDialogs.setNextSources(QStringList{local(QStringLiteral("a.txt")), local(QStringLiteral("Dir"))});
    uploads->chooseFilesToUpload();
    ASSERT_TRUE(runEnded());
    // A chosen folder is one item, just like a chosen file, so the two choices give two rows.
    EXPECT_EQ(states(), (QList<State>{State::completed, State::completed}));
    EXPECT_EQ(readFile(device(QStringLiteral("Dir/b.txt"))), pattern(30));
    EXPECT_EQ(console->model->noticeMessage(),
              std::optional(QStringLiteral("1 folder and 1 file uploaded to the device")));

    // The next choice opens where these were chosen; a dismissed one changes nothing.
    for (int dismissed = 0; dismissed < 2; ++dismissed) {
        // Dismissed twice on purpose. The first round shows that the folder of the last choice is
        // remembered, the second that a dismissal did not overwrite it.
        fileDialogs.setNextSources(std::nullopt);
        uploads->chooseFilesToUpload();
        EXPECT_EQ(fileDialogs.askedUploadSources().last().folder,
                  QFileInfo(local(QStringLiteral("a.txt"))).absolutePath());
    }
}

TEST_F(UploadCommandsTest, ADropGoesToItsFolderOnlyWhileNothingChangedBeforeItsURLsWereHandled) {
    QDir().mkpath(device(QStringLiteral("Music")));
    writeFile(local(QStringLiteral("a.txt")), pattern(20));
    connect();
    const MTPObject music = console->object(QStringLiteral("Music"));
    // Kept in a variable so that the browser can be sent to an identical location again further
    // down.
    const BrowserLocation musicFolder{sdCard, {{music.id, QStringLiteral("Music")}}};
    const QUrl file = QUrl::fromLocalFile(local(QStringLiteral("a.txt")));
    const QUrl remote(QStringLiteral("https://example.com/a.txt"));

    // Only local files count.
    EXPECT_FALSE(uploads->acceptDrop({remote}));
    EXPECT_FALSE(uploads->acceptDrop({}));

    // The user opens another folder before the URLs were handled: nothing happens at all.
    browser.navigate(musicFolder);
    // True means only that the drop was taken. The upload waits for the next turn of the event
    // loop, which leaves room for the navigation on the next line.
    ASSERT_TRUE(uploads->acceptDrop({file}));
    browser.navigate(BrowserLocation{sdCard, {}});
    // Lets the deferred handler run and decide. Without this the check below would pass simply
    // because nothing had been handled yet.
    settleEvents();
    expectUntouched();
    EXPECT_FALSE(QFileInfo::exists(device(QStringLiteral("a.txt"))));

    // A refresh of the same folder is a navigation too.
    browser.navigate(musicFolder);
    ASSERT_TRUE(uploads->acceptDrop({file}));
    // The location is equal to the earlier one in storage, ID and name. Comparing folders would
    // see no difference, so the drop has to notice the navigation itself.
    browser.navigate(musicFolder);
    settleEvents();
    expectUntouched();

    // Left alone, the drop lands in the folder it was dropped on; other URLs are ignored.
    ASSERT_TRUE(uploads->acceptDrop({remote, file}));
    // The start is deferred, so the queue is still empty when acceptDrop returns. Waiting for the
    // first row makes sure that there is a run whose end can be awaited.
    ASSERT_TRUE(pumpUntil([&] { return !console->engine->transferQueue().isEmpty(); }));
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(states(), QList<State>{State::completed});
    EXPECT_EQ(readFile(device(QStringLiteral("Music/a.txt"))), pattern(20));
    EXPECT_FALSE(QFileInfo::exists(device(QStringLiteral("a.txt"))));
}

// The notice names what went, with each language's forms for the counts (Russian three: 1 and 21,
// 2 to 4 and 22, 5 to 20); a folder and a file together take both.
TEST(UploadedNotice, NamesTheFilesAndFoldersThatWentInEveryLanguage) {
    const std::shared_ptr<SettingsStore> settings = SettingsStore::inMemory();
    setInterfaceSettingsStore(settings);
    // The settings store is global to the process. The guard resets it however the test ends, so
    // that no later test inherits its language.
    const auto restore = qScopeGuard([] { setInterfaceSettingsStore(nullptr); });
    struct Case {
        const char* language;
        qsizetype files;
        qsizetype folders;
        const char* notice;
    };
    // A lone 1 drops the number, while a mixed pair keeps both and names folders first. In Russian
    // 21 ends in 1 and takes the singular form but keeps its number, whereas 11 also ends in 1 and
    // belongs with 5 to 20, hence "11 папок". A pair takes a plural verb even for 1 and 1. Larger
    // counts are grouped as in 1,234.
    const Case cases[] = {
        {"en", 1, 0, "File uploaded to the device"},
        {"en", 0, 1, "Folder uploaded to the device"},
        {"en", 2, 0, "2 files uploaded to the device"},
        {"en", 0, 3, "3 folders uploaded to the device"},
        {"en", 1, 1, "1 folder and 1 file uploaded to the device"},
        {"en", 1234, 2, "2 folders and 1,234 files uploaded to the device"},
        {"ru", 1, 0, "Файл отправлен на устройство"},
        {"ru", 0, 1, "Папка отправлена на устройство"},
        {"ru", 2, 0, "2 файла отправлены на устройство"},
        {"ru", 5, 0, "5 файлов отправлено на устройство"},
        {"ru", 21, 0, "21 файл отправлен на устройство"},
        {"ru", 0, 3, "3 папки отправлены на устройство"},
        {"ru", 0, 11, "11 папок отправлено на устройство"},
        {"ru", 1, 1, "1 папка и 1 файл отправлены на устройство"},
        {"ru", 22, 5, "5 папок и 22 файла отправлены на устройство"},
        {"es", 1, 0, "Archivo subido al dispositivo"},
        {"es", 0, 1, "Carpeta subida al dispositivo"},
        {"es", 2, 0, "2 archivos subidos al dispositivo"},
        {"es", 0, 2, "2 carpetas subidas al dispositivo"},
        {"es", 1, 1, "1 carpeta y 1 archivo subidos al dispositivo"},
        {"pt-BR", 1, 0, "Arquivo enviado ao dispositivo"},
        {"pt-BR", 0, 1, "Pasta enviada ao dispositivo"},
        {"pt-BR", 2, 0, "2 arquivos enviados ao dispositivo"},
        {"pt-BR", 0, 4, "4 pastas enviadas ao dispositivo"},
        {"pt-BR", 1, 2, "2 pastas e 1 arquivo enviados ao dispositivo"},
    };
    for (const Case& row : cases) {
        // One store serves every row: the language is changed in place, and the notice has to
        // follow it on the next call.
        settings->setValue(QStringLiteral("language"), QString::fromLatin1(row.language));
        EXPECT_EQ(uploadedNotice(row.files, row.folders), QString::fromUtf8(row.notice))
            << row.language << " " << row.files << " files, " << row.folders << " folders";
    }
}

TEST(AgentScopeDestination, NamesTheParentPathAndTheSourceOrTheRoot) {
    const QString source = QStringLiteral("/home/u/f.txt");
    EXPECT_EQ(agentScopeDestination(std::nullopt, source), QStringLiteral("/"));
    // An empty path gives the bare root even though a source is passed. The file name is appended
    // only when there are folder names before it.
    EXPECT_EQ(agentScopeDestination(QStringList{}, source), QStringLiteral("/"));
    // Only the last component of the source is used: A, B and f.txt give /A/B/f.txt, and /home/u
    // does not appear in the text.
    EXPECT_EQ(agentScopeDestination(QStringList{QStringLiteral("A"), QStringLiteral("B")}, source),
              QStringLiteral("/A/B/f.txt"));
}

} // namespace
} // namespace kestrune::testing::upload_testing
