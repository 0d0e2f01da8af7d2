#include "testing/ordinary_user.h"
#include "transfer_commands/testing/upload_commands_fixture.h"

namespace kestrune::testing::upload_testing {
namespace {

// The upload task's endings other than a finished queue. Each case runs on a fresh console: three
// files of the same size go to the folder Music, which the browser shows, and the console's
// transport can be made to fail or hold at a chosen call.
class UploadEndingTest : public UploadCommandsTest {
protected:
    // A fresh console, model and engine for the next case.
    void restart() {
        TearDown();
        link.reset();
        triggers.clear();
        started.clear();
        disconnects.clear();
        restoredAfterStaleHandle.clear();
        recoveryReloads = 0;
        browser.reloads = 0;
        SetUp();
    }
    void connectWithMusicShown() {
        QDir().mkpath(device(QStringLiteral("Music")));
        for (const QString& name : names)
            writeFile(local(name), pattern(100000));
        useFailingTransport();
        connect();
        const MTPObject music = console->object(QStringLiteral("Music"));
        browser.navigate(BrowserLocation{sdCard, {{music.id, QStringLiteral("Music")}}});
        lease = console->lease();
    }
    bool uploadAll() {
        QStringList paths;
        for (const QString& name : names)
            paths.append(local(name));
        return uploads->upload(sources(paths));
    }
    bool onDevice(const QString& name) const {
        return QFileInfo::exists(device(QStringLiteral("Music/") + name));
    }
    void deleteMusicOnTheConsole() { ASSERT_TRUE(QDir(device(QStringLiteral("Music"))).removeRecursively()); }
    // Calls `act` as the second item starts, with the number of transport calls the first item
    // took: the items are alike, so half of it lands in the middle of the second.
    void atSecondItem(std::function<void(quint64 firstItemCalls)> act) {
        auto firstStart = std::make_shared<quint64>(0);
        onceItemIs(0, State::transferring, [this, firstStart] { *firstStart = link->calls(); });
        onceItemIs(1, State::transferring,
                   [this, firstStart, act = std::move(act)] { act(link->calls() - *firstStart); });
    }
    const TransferQueueItem& item(qsizetype index) const {
        return console->engine->transferQueue().at(index);
    }
    // The run is over, the token given back, and the session dropped for a fresh connection
    // exactly when it was lost.
    void expectRunOver(bool sessionLost) const {
        EXPECT_FALSE(console->model->operationToken().has_value());
        EXPECT_FALSE(console->engine->hasCancelWatchdog());
        EXPECT_EQ(disconnects, sessionLost ? QList<bool>{true} : QList<bool>{});
        if (!sessionLost) {
            EXPECT_EQ(console->controller->capturedLease(), std::optional(lease));
        }
    }

    const QStringList names{QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("c.bin")};
    SessionLease lease;
};

TEST_F(UploadEndingTest, AnItemThatStopsTheQueueIsInterruptedAndTheRunEndsWithItsError) {
    struct Case {
        const char* label;
        // Acts when the second item starts.
        std::function<void(quint64 firstItemCalls)> act;
        bool stale;
        bool sessionLost;
    };
    const QList<Case> cases = {
        {"the console unplugged before the item's first call", [this](quint64) { link->failAtCall(1); },
         false, true},
        {"the console unplugged halfway through the item",
         [this](quint64 calls) { link->failAtCall(calls / 2); }, false, true},
        {"the destination folder deleted on the console behind the batch",
         [this](quint64) { deleteMusicOnTheConsole(); }, true, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        restart();
        connectWithMusicShown();
        atSecondItem(test.act);
        const qsizetype linesBefore = uploadFailureLines();
        ASSERT_TRUE(uploadAll());
        ASSERT_TRUE(runEnded());

        EXPECT_EQ(item(0).state, State::completed);
        EXPECT_EQ(onDevice(names.at(0)), !test.stale);
        // The failing item's outcome on the device is not known; it is the run's error.
        EXPECT_EQ(item(1).state, State::interrupted);
        EXPECT_EQ(item(1).verification, Verification::unknownOutcome);
        ASSERT_TRUE(item(1).error.has_value());
        EXPECT_EQ(console->model->errorMessage(), item(1).error);
        EXPECT_EQ(uploadFailureLines(), linesBefore + 1);
        // The queue stopped there.
        EXPECT_FALSE(started.contains(names.at(2)));
        EXPECT_FALSE(onDevice(names.at(2)));
        EXPECT_EQ(item(2).state, State::interrupted);
        // No end-of-queue work.
        EXPECT_EQ(browser.reloads, 0);
        EXPECT_FALSE(console->model->noticeMessage().has_value());

        // The stale-handle recovery ran before the ending, on the run's own session.
        const QString staleText = QStringLiteral(
            "The queue stopped after a stale device handle. Inspect the destination before retrying.");
        EXPECT_EQ(item(2).error == std::optional(staleText), test.stale);
        EXPECT_EQ(restoredAfterStaleHandle, test.stale ? QList<SessionLease>{lease} : QList<SessionLease>{});
        EXPECT_EQ(recoveryReloads, test.stale ? 1 : 0);
        EXPECT_EQ(console->engine->transferRequests().contains(item(1).id), !test.stale);
        expectRunOver(test.sessionLost);
    }
}

TEST_F(UploadEndingTest, ACancelledUploadSaysSoAndEndsEveryActiveItem) {
    struct Case {
        const char* label;
        // Arranges the cancel; called once the upload was queued.
        std::function<void()> arrange;
        QList<State> states;
    };
    const QList<Case> cases = {
        {"before the first item",
         [this] { console->engine->cancelTransfer(); },
         {State::cancelled, State::cancelled, State::cancelled}},
        // The user's cancel is taken in as the first item is marked done: the check before the next
        // item finds it, as it finds a cancel that arrived while the first item's last call ran.
        {"between items",
         [this] { onceItemIs(0, State::completed, [this] { console->engine->cancelTransfer(); }); },
         {State::completed, State::cancelled, State::cancelled}},
        // The second item is held halfway until the cancel is in; how it ends is the engine's rule
        // for an item cancelled after it started.
        {"while an item is sent",
         [this] { atSecondItem([this](quint64 firstItemCalls) { link->holdAtCall(firstItemCalls / 2); }); },
         {State::completed, State::interrupted, State::cancelled}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        restart();
        connectWithMusicShown();
        ASSERT_TRUE(uploadAll());
        test.arrange();
        if (test.states.at(1) == State::interrupted) {
            ASSERT_TRUE(pumpUntil([&] { return link->isHolding(); }));
            console->engine->cancelTransfer();
            link->release();
        }
        ASSERT_TRUE(runEnded());
        if (test.states.at(1) == State::interrupted) {
            EXPECT_EQ(item(1).verification, Verification::unknownOutcome);
            EXPECT_EQ(item(1).error, std::optional(QStringLiteral("Cancellation occurred after the transfer "
                                                                  "started. Inspect the destination before "
                                                                  "retrying.")));
        }

        EXPECT_EQ(states(), test.states);
        // Only what ran before the cancel was ever sent.
        for (qsizetype index = 0; index < names.size(); ++index)
            EXPECT_EQ(started.contains(names.at(index)), test.states.at(index) != State::cancelled) << index;
        for (qsizetype index = 0; index < names.size(); ++index)
            EXPECT_EQ(onDevice(names.at(index)), test.states.at(index) == State::completed) << index;
        EXPECT_EQ(console->model->noticeMessage(), std::optional(QStringLiteral("Upload cancelled")));
        EXPECT_FALSE(console->model->errorMessage().has_value());
        // A cancelled file leaves nothing in the folder: it is not listed again.
        EXPECT_EQ(browser.reloads, 0);
        expectRunOver(false);
    }
}

// Nothing of the run was sent: its items end failed, so that neither the panel nor the journal keeps
// them waiting (the journal would bring them back as interrupted at every start).
TEST_F(UploadEndingTest, APreparationThatFailsUploadsNothingAndEndsTheItemsAsNotSent) {
    struct Case {
        const char* label;
        // Called once the upload was queued, before its task runs.
        std::function<void()> arrange;
        bool sessionLost;
    };
    const QList<Case> cases = {
        {"a source removed after it was planned", [this] { ASSERT_TRUE(QFile::remove(local(names.at(1)))); },
         false},
        {"the destination folder deleted before its snapshot", [this] { deleteMusicOnTheConsole(); }, false},
        {"the console unplugged before the snapshots", [this] { link->failAtCall(1); }, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        restart();
        connectWithMusicShown();
        ASSERT_TRUE(uploadAll());
        test.arrange();
        ASSERT_TRUE(runEnded());

        EXPECT_TRUE(started.isEmpty());
        for (const QString& name : names)
            EXPECT_FALSE(onDevice(name)) << name.toStdString();
        // A lost connection interrupts the waiting items; with the session open, the run ends them.
        EXPECT_EQ(states(),
                  QList<State>(names.size(), test.sessionLost ? State::interrupted : State::failed));
        for (qsizetype index = 0; index < names.size() && !test.sessionLost; ++index) {
            EXPECT_EQ(item(index).error,
                      std::optional(QStringLiteral("Not sent: the upload stopped before this item.")));
            EXPECT_EQ(console->journal->findRecord(item(index).id)->state, QStringLiteral("failed"));
        }
        EXPECT_TRUE(console->model->errorMessage().has_value());
        EXPECT_FALSE(console->model->noticeMessage().has_value());
        EXPECT_EQ(browser.reloads, 0);
        expectRunOver(test.sessionLost);
    }
}

// A name the console's card would refuse is refused before anything of it is sent: that item ends
// failed with its reason and offers no retry; the others are sent. Across a restart it stays out of
// the queue rather than coming back as interrupted.
TEST_F(UploadEndingTest, AnItemRefusedByTheNameRulesEndsFailedAndIsNotRestoredAsInterrupted) {
    restart();
    connectWithMusicShown();
    const QString refusedName = QStringLiteral("what?.bin");
    writeFile(local(refusedName), pattern(1000));
    ASSERT_TRUE(uploads->upload(sources({local(names.at(0)), local(refusedName), local(names.at(1))})));
    ASSERT_TRUE(runEnded());

    EXPECT_EQ(states(), (QList<State>{State::completed, State::failed, State::completed}));
    const TransferQueueItem refused = item(1);
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_TRUE(refused.error->contains(QStringLiteral("?"))) << refused.error->toStdString();
    EXPECT_EQ(refused.verification, Verification::notVerified);
    EXPECT_EQ(console->model->errorMessage(), refused.error);
    EXPECT_FALSE(started.contains(refusedName));
    EXPECT_FALSE(onDevice(refusedName));
    EXPECT_TRUE(onDevice(names.at(0)));
    EXPECT_TRUE(onDevice(names.at(1)));
    // No retry now: the same name would be refused the same way.
    EXPECT_FALSE(console->engine->transferRequests().contains(refused.id));
    EXPECT_EQ(console->journal->findRecord(refused.id)->state, QStringLiteral("failed"));
    // What the uploads made is listed.
    EXPECT_EQ(browser.reloads, 1);
    expectRunOver(false);

    // The next start reads the journal the run left behind.
    console->journal->flush();
    TransferJournalStore reloaded(StoreLocation(console->journal->filePath()));
    const QList<TransferQueueItem> restored = reloaded.recoverLatestQueue();
    for (const TransferQueueItem& item : restored)
        EXPECT_NE(item.state, State::interrupted) << item.name.toStdString();
    EXPECT_FALSE(std::any_of(restored.cbegin(), restored.cend(),
                             [&](const TransferQueueItem& item) { return item.id == refused.id; }));
}

TEST_F(UploadEndingTest, AnItemWhoseConnectionWentAwayKeepsTheOutcomeItWasGiven) {
    const QString connectionLost = QStringLiteral(
        "Connection lost. Retry starts from the beginning; byte-range resume is not available.");
    const QString watchdog = QStringLiteral(
        "Cancellation timed out. Kestrune closed the USB session; inspect the destination before retrying.");
    struct Case {
        const char* label;
        // Acts while the second item is held halfway.
        std::function<void()> act;
        QString itemError;
        State lastState;
    };
    const QList<Case> cases = {
        {"the connection dropped", [this] { console->controller->disconnect(true); }, connectionLost,
         State::interrupted},
        {"the cancel watchdog cut the session",
         [this] {
             console->engine->cancelTransfer();
             clock.advance(TransferEngine::cancelWatchdogDelay);
         },
         watchdog, State::cancelled},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        restart();
        connectWithMusicShown();
        atSecondItem([this](quint64 firstItemCalls) { link->holdAtCall(firstItemCalls / 2); });
        ASSERT_TRUE(uploadAll());
        ASSERT_TRUE(pumpUntil([&] { return link->isHolding(); }));
        test.act();
        link->release();
        ASSERT_TRUE(pumpUntil([&] { return !console->model->hasOperationTask(); }));
        EXPECT_FALSE(console->engine->isTransferring());

        EXPECT_EQ(states(), (QList<State>{State::completed, State::interrupted, test.lastState}));
        EXPECT_EQ(item(1).error.value_or(QString()).toStdString(), test.itemError.toStdString());
        EXPECT_EQ(item(1).verification, Verification::unknownOutcome);
        EXPECT_FALSE(started.contains(names.at(2)));
        // The task says nothing of its own and leaves the connection to whoever dropped it.
        EXPECT_NE(console->model->noticeMessage(), std::optional(QStringLiteral("Upload cancelled")));
        EXPECT_EQ(disconnects, QList<bool>{true});
        EXPECT_FALSE(console->model->operationToken().has_value());
        // The run is over for the panel too: the queue can be cleared.
        console->engine->dismissTransferQueue();
        EXPECT_TRUE(console->engine->transferQueue().isEmpty());
    }
}

// A file the user may not read fails with a message whole in the interface language: once it read
// "Не удалось open «…/b.bin»: Permission denied". It fails alone: the device never heard of it,
// so the session and the items after it go on. Root reads any file, so the case runs as an ordinary
// user.
TEST_F(UploadEndingTest, AnUnreadableFileFailsWithAMessageWholeInTheUsersLanguage) {
    if (ranAsOrdinaryUser())
        return;
    struct Case {
        const char* language;
        QString error;
    };
    for (const Case& test : {Case{"ru", QStringLiteral("Не удалось открыть «%1». Нет прав доступа.")},
                             Case{"en", QStringLiteral("Could not open “%1”. Permission denied.")}}) {
        SCOPED_TRACE(test.language);
        restart();
        auto interface = SettingsStore::inMemory();
        interface->setValue(QStringLiteral("language"), QString::fromLatin1(test.language));
        setInterfaceSettingsStore(interface);
        connectWithMusicShown();
        ASSERT_TRUE(QFile::setPermissions(local(names.at(1)), QFileDevice::Permissions()));
        ASSERT_TRUE(uploadAll());
        ASSERT_TRUE(runEnded());
        EXPECT_EQ(item(0).state, State::completed);
        EXPECT_EQ(item(1).error.value_or(QString()).toStdString(),
                  test.error.arg(local(names.at(1))).toStdString());
        EXPECT_FALSE(onDevice(names.at(1)));
        EXPECT_EQ(item(2).state, State::completed);
        EXPECT_TRUE(onDevice(names.at(2)));
        useEnglishInterface();
    }
}

} // namespace
} // namespace kestrune::testing::upload_testing
