/*
 * Exercises the application model against a real session controller, admission controller and
 * journal, with fake devices and a hand-driven clock. The fixture builds the services first and
 * the model last, and a test may rebuild the model in another mode over the same services. The
 * tests cover the mirrored connection state, timed notices, warning cards, ownership of the single
 * operation token, write permission, and the reactions to loss, sleep and empty listings. Most of
 * them drive the model through its public methods and then read back its state, its signals or
 * what the services hold.
 */
#include "base/settings_store.h"
#include "connection/app_model.h"
#include "connection/connection_test_support.h"
#include "connection/device_session_controller.h"
#include "connection/operation_admission_controller.h"
#include "mtp/mtp_protocol_error.h"
#include "transfers/transfer_journal_store.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace kestrune::testing {
namespace {

using Phase = ConnectionPhase;
using Stage = ConnectionDiagnosticStage;
using StateKind = ConnectionState::Kind;
using Token = OperationAdmissionController::Token;
using OperationKind = OperationAdmissionController::Kind;
using Warning = ReliabilityWarning;

// An access capability of 0 gives a storage the model will write to; the write test passes 1 to
// get one it refuses.
MTPStorage storage(quint32 id, const QString& description, quint16 accessCapability = 0) {
    MTPStorage made;
    made.id = id;
    made.description = description;
    made.accessCapability = accessCapability;
    made.capacity = 1000;
    return made;
}

// The file browser as the core sees it: a location and a load phase the test sets.
class StubBrowser final : public QObject, public BrowserPresentation {
public:
    std::optional<BrowserLocation> location() const override { return shownLocation; }
    LoadPhase loadPhase() const override { return phase; }

    std::optional<BrowserLocation> shownLocation;
    LoadPhase phase = LoadPhase::idle;
};

// The model over a real controller (on fake sessions), a real admission with the running
// application's policy, real stores in a temporary folder, and a clock that moves when told.
class AppModelTest : public ::testing::Test {
protected:
    // The order matters: the admission policy is given the raw controller pointer, and the model
    // takes references to the journal, the controller and the admission, so it has to be built
    // last.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        DeviceSessionController::Options options;
        options.connector = connector.connector();
        options.discovery = discovery.discovery();
        // With automatic connection refused, a session starts only when a test calls connect
        // itself.
        options.automaticConnectionPolicy = [] { return false; };
        options.pause = clock.pause();
        // The lambda reads the storages member when a session is made, not here, so a test can
        // change the list up to the moment it connects.
        connector.makeSession = [this] {
            return std::make_shared<FakeSession>(deviceInfoWithSerial(QStringLiteral("SN-1")),
                                                 MTPDeviceProfile::dbi, storages);
        };
        controller = std::make_unique<DeviceSessionController>(std::move(options));
        admission = std::make_unique<OperationAdmissionController>(readySessionPolicy(controller.get()));
        TransferJournalStore::Environment environment;
        // The failure flag is read on each write. A test can therefore record a transfer
        // successfully and make the journal fail afterwards, without rebuilding the store.
        environment.writeFile = [this](const QString& target, const QByteArray& bytes) {
            if (journalWritesFail)
                throw MTPProtocolError::transport(QStringLiteral("disk full"));
            QFile file(target);
            // A short write counts as a failure just like a file that will not open, so a
            // truncated journal cannot pass for a saved one.
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
                throw MTPProtocolError::transport(QStringLiteral("cannot write"));
        };
        journal = std::make_unique<TransferJournalStore>(
            StoreLocation(dir.filePath(QStringLiteral("journal.json"))), environment);
        makeModel(AppConfiguration::Mode::test);
    }

    // The model goes first because it refers to the controller and the other services. The
    // controller is then run to a full stop, and the hour's jump releases pauses still waiting on
    // the manual clock, so that leftover work finishes while the fixture's members still exist.
    void TearDown() override {
        model.reset();
        EXPECT_TRUE(finish(controller->stop()));
        clock.advance(std::chrono::hours{1});
        settle();
    }

    // Calling this again replaces the model but keeps the settings, journal, controller and
    // admission. That lets a test store a setting or hold a connection and then see what a fresh
    // model makes of it.
    void makeModel(AppConfiguration::Mode mode) {
        // Without this reset the new model would be constructed while the old one was still alive,
        // since the assignment destroys the old one only afterwards.
        model.reset();
        AppConfiguration configuration;
        configuration.mode = mode;
        model = std::make_unique<AppModel>(
            AppModel::Services{configuration, defaults, *journal, *controller, *admission},
            AppModel::Options{clock.pause()});
        model->followSessionController();
        model->setBrowser(&browser, &browser);
    }

    // Connecting is asynchronous, so the events are pumped until the controller is ready, and the
    // model's mirror is checked after that. A failed ASSERT here leaves only this helper; the
    // calling test carries on.
    void connectDevice() {
        controller->connect(usbDevice(1, QStringLiteral("Nintendo Switch")), false);
        ASSERT_TRUE(pumpUntil([&] { return controller->snapshot().phase.kind() == Phase::Kind::ready; }));
        ASSERT_EQ(model->connectionState(), ConnectionState::connected());
    }

    // On refusal this records a failure and returns a default token, so the test does not
    // dereference an empty optional.
    Token begin() {
        const std::optional<Token> token = model->beginOperation(OperationKind::mutate);
        EXPECT_TRUE(token);
        return token.value_or(Token{});
    }

    // The empty first field is what makes a warning plain. Each call gets a new id, so a test can
    // tell a replacement from the card it replaced even when kind and title are equal.
    static Warning plain(Warning::Kind kind, const QString& title) {
        return {std::nullopt, QUuid::createUuid(),       kind,
                title,        QStringLiteral("message"), QStringLiteral("solution")};
    }
    // Every recovery card made here has the same title, so tests tell them apart by id, or by
    // transfer and reason, and not through titles().
    static Warning recovery(const QUuid& transfer, Warning::RecoveryReason reason) {
        return {Warning::Recovery{transfer, reason}, QUuid::createUuid(),
                Warning::Kind::ambiguousConflict,    QStringLiteral("Transfer needs review"),
                QStringLiteral("message"),           QStringLiteral("solution")};
    }
    // Keeps the model's own order, in which a newly presented card comes last; the comparisons in
    // the tests depend on it.
    QStringList titles() const {
        QStringList shown;
        for (const Warning& warning : model->reliabilityWarnings())
            shown.append(warning.title);
        return shown;
    }
    // A journal record for a transfer, so that its recovery can be acknowledged.
    void journalTransfer(const QUuid& id) {
        // A dismissal is stored in the transfer's journal record, so a test has to call this
        // before it dismisses a recovery card. The record itself goes through the write hook and
        // fails if journalWritesFail is already set.
        TransferQueueItem item;
        item.id = id;
        item.name = QStringLiteral("game.nsp");
        item.state = TransferQueueItem::State::interrupted;
        TransferJournalRequest request;
        request.kind = TransferJournalRequest::Kind::upload;
        request.localPath = QStringLiteral("/home/ana/game.nsp");
        request.storageName = QStringLiteral("SD Card");
        ASSERT_TRUE(journal->record(item, QUuid::createUuid(), QStringLiteral("057E:3000:DBI:SN-1"),
                                    MTPDeviceProfile::dbi, request));
    }

    // Members are destroyed in reverse order, so the declaration order is part of the design: the
    // clock, the fakes and the failure flag stand before the objects that use them, and the model
    // stands last so that it goes first.
    QTemporaryDir dir;
    ManualClock clock;
    FakeDiscovery discovery;
    FakeConnector connector;
    QList<MTPStorage> storages{storage(1, QStringLiteral("SD Card"))};
    std::unique_ptr<DeviceSessionController> controller;
    std::unique_ptr<OperationAdmissionController> admission;
    std::shared_ptr<SettingsStore> defaults = SettingsStore::inMemory();
    bool journalWritesFail = false;
    std::unique_ptr<TransferJournalStore> journal;
    StubBrowser browser;
    std::unique_ptr<AppModel> model;
};

// --- The connection mirror ---

TEST(ConnectionStateTest, LabelsAndEquality) {
    // The label depends on the kind alone: connecting reads the same with a device name and
    // without one. Equality does look at the name, as the last two checks show.
    const struct {
        ConnectionState state;
        const char* label;
    } cases[] = {
        {ConnectionState::connecting(QStringLiteral("Switch")), "Connecting"},
        {ConnectionState::connecting({}), "Connecting"},
        {ConnectionState::scanning(), "Waiting for a device"},
        {ConnectionState::connected(), "Connected"},
        {ConnectionState::failed(), "Needs attention"},
    };
    for (const auto& each : cases)
        EXPECT_EQ(each.state.label(), QString::fromLatin1(each.label));
    // A default-constructed state is the scanning state, not a separate empty value.
    EXPECT_EQ(ConnectionState(), ConnectionState::scanning());
    EXPECT_EQ(ConnectionState::connecting(QStringLiteral("A")),
              ConnectionState::connecting(QStringLiteral("A")));
    EXPECT_NE(ConnectionState::connecting(QStringLiteral("A")),
              ConnectionState::connecting(QStringLiteral("B")));
}

TEST_F(AppModelTest, EachPhaseGivesItsStateAndStage) {
    // The padding around the name is deliberate. The initializing and recovering cases expect
    // plain "Nintendo Switch", so the model has to trim what the device reports.
    const USBMTPDeviceDescriptor device = usbDevice(1, QStringLiteral("  Nintendo Switch \n"));
    const auto snapshot = [&](Phase phase, bool withDevice) {
        DeviceSessionSnapshot made;
        made.phase = phase;
        if (withDevice)
            made.device = device;
        return made;
    };
    // The connecting phase brings its own name, and "Console" wins over the device's name.
    // Initializing and recovering carry none, so the name comes from the device, or stays empty
    // when there is no device.
    const struct {
        DeviceSessionSnapshot snapshot;
        ConnectionState state;
        Stage stage;
    } cases[] = {
        {snapshot(Phase::disconnected(), false), ConnectionState::scanning(), Stage::discovery},
        {snapshot(Phase::connecting(QStringLiteral("Console")), true),
         ConnectionState::connecting(QStringLiteral("Console")), Stage::interfaceOwnership},
        {snapshot(Phase::initializing(), true),
         ConnectionState::connecting(QStringLiteral("Nintendo Switch")), Stage::mtpBootstrap},
        {snapshot(Phase::initializing(), false), ConnectionState::connecting({}), Stage::mtpBootstrap},
        {snapshot(Phase::recovering(), true), ConnectionState::connecting(QStringLiteral("Nintendo Switch")),
         Stage::rootListing},
        {snapshot(Phase::ready(), true), ConnectionState::connected(), Stage::ready},
        {snapshot(Phase::discovering(), false), ConnectionState::scanning(), Stage::discovery},
    };
    for (const auto& each : cases) {
        model->applyConnectionSnapshot(each.snapshot, std::nullopt);
        EXPECT_EQ(model->connectionState(), each.state);
        EXPECT_EQ(model->connectionStage(), each.stage);
        EXPECT_EQ(model->snapshot(), each.snapshot);
    }

    // A failure leaves the stage the attempt had reached on show.
    model->applyConnectionSnapshot(snapshot(Phase::initializing(), true), std::nullopt);
    ConnectionIssue issue = ConnectionIssue::from(MTPProtocolError::disconnected());
    // This snapshot has no device and a failed phase, so the stage checked below can only be the
    // one left by the initializing snapshot before it.
    model->applyConnectionSnapshot(snapshot(Phase::failed(), false), issue);
    EXPECT_EQ(model->connectionState(), ConnectionState::failed());
    EXPECT_EQ(model->connectionStage(), Stage::mtpBootstrap);
    EXPECT_EQ(model->connectionIssue(), issue);
    // The issue belongs to a single application: the next snapshot passed with nullopt clears it.
    model->applyConnectionSnapshot(snapshot(Phase::discovering(), false), std::nullopt);
    EXPECT_FALSE(model->connectionIssue());
}

// Three snapshots are applied, the second equal to the first. State and issue are announced three
// times, equal or not, while the stage is announced twice because the failed snapshot does not
// write it. Listeners therefore have to cope with signals that bring no new value.
TEST_F(AppModelTest, EveryApplicationWritesEveryFieldEvenWhenUnchanged) {
    int states = 0;
    int stages = 0;
    int issues = 0;
    QObject::connect(model.get(), &AppModel::connectionStateChanged, [&] { ++states; });
    QObject::connect(model.get(), &AppModel::connectionStageChanged, [&] { ++stages; });
    QObject::connect(model.get(), &AppModel::connectionIssueChanged, [&] { ++issues; });
    model->applyConnectionSnapshot(DeviceSessionSnapshot::disconnected(), std::nullopt);
    model->applyConnectionSnapshot(DeviceSessionSnapshot::disconnected(), std::nullopt);
    DeviceSessionSnapshot failed;
    failed.phase = Phase::failed();
    model->applyConnectionSnapshot(failed, std::nullopt);
    EXPECT_EQ(states, 3);
    EXPECT_EQ(stages, 2); // a failure leaves the stage alone
    EXPECT_EQ(issues, 3);
}

TEST_F(AppModelTest, TheModelFollowsTheControllerThroughAConnectionAndADisconnect) {
    // The list starts with the present state and skips repeats, because the model also signals
    // when a value is written unchanged. What remains is the sequence of distinct states.
    QList<ConnectionState> seen{model->connectionState()};
    QObject::connect(model.get(), &AppModel::connectionStateChanged, [&] {
        if (seen.isEmpty() || seen.last() != model->connectionState())
            seen.append(model->connectionState());
    });
    connectDevice();
    EXPECT_EQ(seen, (QList<ConnectionState>{ConnectionState::scanning(),
                                            ConnectionState::connecting(QStringLiteral("Nintendo Switch")),
                                            ConnectionState::connected()}));
    EXPECT_EQ(model->connectionStage(), Stage::ready);
    EXPECT_EQ(model->snapshot().storages, storages);

    // No events are pumped before the checks, so the mirror has to be up to date as soon as
    // disconnect returns.
    controller->disconnect(true);
    EXPECT_EQ(model->connectionState(), ConnectionState::scanning());
    EXPECT_EQ(model->connectionStage(), Stage::discovery);

    // A failed attempt publishes its issue through the projection.
    connector.failure = std::make_exception_ptr(MTPProtocolError::disconnected());
    // Closing the old session may go on after disconnect returns, so the test waits for it to end
    // before asking for the next connection.
    ASSERT_TRUE(pumpUntil([&] { return !controller->isClosing(); }));
    controller->connect(usbDevice(1, QStringLiteral("Nintendo Switch")), false);
    ASSERT_TRUE(pumpUntil([&] { return model->connectionState() == ConnectionState::failed(); }));
    EXPECT_EQ(model->connectionIssue(), controller->issue());
    // The attempt failed while the phase was still connecting, and a failure keeps the last stage,
    // so the stage that belongs to connecting is the one on show.
    EXPECT_EQ(model->connectionStage(), Stage::interfaceOwnership);
}

// --- Notices ---

TEST_F(AppModelTest, ANoticeClearsAfterItsTimeUnlessANewerOneReplacedIt) {
    model->showNotice(QStringLiteral("Copied"), NoticeKind::success);
    EXPECT_EQ(model->noticeMessage(), QStringLiteral("Copied"));
    EXPECT_EQ(clock.requested().last(), AppModel::noticeDuration);
    // 2799 ms leaves the notice up and one more clears it, which pins the duration to exactly 2800
    // ms.
    clock.advance(std::chrono::milliseconds{2799});
    EXPECT_EQ(model->noticeMessage(), QStringLiteral("Copied"));
    clock.advance(std::chrono::milliseconds{1});
    EXPECT_FALSE(model->noticeMessage());

    model->showNotice(QStringLiteral("First"), NoticeKind::success);
    clock.advance(std::chrono::milliseconds{2000});
    // The second notice starts at 2000 ms. The first one's pause ends at 2800 and must not clear
    // it; its own ends at 4800, which the steps of 800 and 2000 reach exactly.
    model->showNotice(QStringLiteral("Second"), NoticeKind::success);
    clock.advance(std::chrono::milliseconds{800}); // the first notice's time is up
    EXPECT_EQ(model->noticeMessage(), QStringLiteral("Second"));
    clock.advance(std::chrono::milliseconds{2000});
    EXPECT_FALSE(model->noticeMessage());

    // A cancelled clearing leaves the notice, and a model gone before its time is no fault.
    model->showNotice(QStringLiteral("Kept"), NoticeKind::success);
    model->cancelNoticeTask();
    clock.advance(AppModel::noticeDuration);
    EXPECT_EQ(model->noticeMessage(), QStringLiteral("Kept"));
    model->showNotice(QStringLiteral("Orphan"), NoticeKind::success);
    // The model is destroyed while the clearing still waits on the clock. When the clock then
    // moves, the resumed wait must not touch the model that is gone.
    model.reset();
    clock.advance(AppModel::noticeDuration);
}

// What a notice reports goes and comes with its text: a newer notice brings its own, a line of
// progress reports neither a success nor a failure, and none is left behind when the notice clears.
TEST_F(AppModelTest, ANoticeCarriesWhatItReportsUntilItClears) {
    EXPECT_EQ(model->noticeKind(), NoticeKind::information);
    model->showNotice(QStringLiteral("Deleted 1 of 2; remaining items were not changed."),
                      NoticeKind::failure);
    EXPECT_EQ(model->noticeKind(), NoticeKind::failure);
    model->showNotice(QStringLiteral("Transfer queue completed"), NoticeKind::success);
    EXPECT_EQ(model->noticeKind(), NoticeKind::success);
    // This setter takes no kind, so it has to put the kind back to information; otherwise the
    // progress line would inherit the success of the notice before it.
    model->setNoticeMessage(QStringLiteral("Scanning saves…"));
    EXPECT_EQ(model->noticeKind(), NoticeKind::information);
    model->showNotice(QStringLiteral("Save backup could not be prepared"), NoticeKind::failure);
    clock.advance(AppModel::noticeDuration);
    EXPECT_FALSE(model->noticeMessage());
    EXPECT_EQ(model->noticeKind(), NoticeKind::information);
    model->showNotice(QStringLiteral("Favorites could not be saved."), NoticeKind::failure);
    // Clearing by hand resets the kind at once, without the clock moving.
    model->clearNotice();
    EXPECT_EQ(model->noticeKind(), NoticeKind::information);
}

TEST_F(AppModelTest, ANoticeToReadStaysItsOwnLongerTime) {
    // The last step advances by the difference of the two durations, which makes sense only if the
    // reading time is the longer one.
    ASSERT_GT(AppModel::readingNoticeDuration, AppModel::noticeDuration);
    model->showNotice(QStringLiteral("Nothing found in SD Card/switch"), NoticeKind::information,
                      AppModel::readingNoticeDuration);
    EXPECT_EQ(clock.requested().last(), AppModel::readingNoticeDuration);
    // The usual time passes and the notice is still there; the remaining difference then brings
    // the total to exactly the reading time.
    clock.advance(AppModel::noticeDuration);
    EXPECT_EQ(model->noticeMessage(), QStringLiteral("Nothing found in SD Card/switch"));
    clock.advance(AppModel::readingNoticeDuration - AppModel::noticeDuration);
    EXPECT_FALSE(model->noticeMessage());
}

TEST_F(AppModelTest, TheSidebarSettingIsReadOnlyWhenItIsABoolean) {
    EXPECT_TRUE(model->isSidebarVisible());
    // The setter writes to the settings store at once, as a real Boolean.
    model->setSidebarVisible(false);
    EXPECT_EQ(defaults->value(QStringLiteral("sidebarVisible")), QVariant(false));

    // An ini file gives a Boolean back as the text "true" or "false".
    const struct {
        QVariant stored;
        bool visible;
    } cases[] = {
        {QVariant(false), false}, {QVariant(QStringLiteral("false")), false},
        {QVariant(true), true},   {QVariant(QStringLiteral("no")), true},
        {QVariant(0), true},      {QVariant(), true},
    };
    for (const auto& each : cases) {
        if (each.stored.isValid())
            defaults->setValue(QStringLiteral("sidebarVisible"), each.stored);
        else
            defaults->remove(QStringLiteral("sidebarVisible"));
        // Each row gets a new model over the same store, so nothing the previous model remembered
        // can decide the result.
        makeModel(AppConfiguration::Mode::test);
        EXPECT_EQ(model->isSidebarVisible(), each.visible) << each.stored.toString().toStdString();
    }
}

// --- Reliability warnings ---

TEST_F(AppModelTest, PlainWarningsReplaceTheirKindAndTitleAndAtMostFourStay) {
    model->presentReliabilityWarning(plain(Warning::Kind::zeroItems, QStringLiteral("A")));
    model->presentReliabilityWarning(plain(Warning::Kind::stalePath, QStringLiteral("B")));
    // Presenting the same kind and title again removes the old card and appends the new one. A, B,
    // A therefore ends as B, A, and the id shows that the later card survived.
    const Warning again = plain(Warning::Kind::zeroItems, QStringLiteral("A"));
    model->presentReliabilityWarning(again);
    EXPECT_EQ(titles(), (QStringList{"B", "A"}));
    EXPECT_EQ(model->reliabilityWarnings().last().id, again.id);
    // Same title, other kind: both stay.
    model->presentReliabilityWarning(plain(Warning::Kind::stalePath, QStringLiteral("A")));
    EXPECT_EQ(titles(), (QStringList{"B", "A", "A"}));

    // C makes four cards: B, A, A, C. D would be the fifth, so the oldest, B, is dropped.
    model->presentReliabilityWarning(plain(Warning::Kind::zeroItems, QStringLiteral("C")));
    model->presentReliabilityWarning(plain(Warning::Kind::zeroItems, QStringLiteral("D")));
    EXPECT_EQ(titles(), (QStringList{"A", "A", "C", "D"}));
}

TEST_F(AppModelTest, RecoveryWarningsAreNeverTakenByTheBound) {
    const QUuid transfer = QUuid::createUuid();
    // Six recovery cards and four plain ones make ten. All stay, because the bound of four counts
    // plain cards only.
    for (int index = 0; index < 6; ++index)
        model->presentReliabilityWarning(
            recovery(QUuid::createUuid(), Warning::RecoveryReason::unconfirmedDevice));
    for (const char* title : {"A", "B", "C", "D"})
        model->presentReliabilityWarning(plain(Warning::Kind::zeroItems, QString::fromLatin1(title)));
    EXPECT_EQ(model->reliabilityWarnings().size(), 10);

    // The fifth plain card pushes out A, the oldest plain one, even though six recovery cards are
    // older. The total stays at ten.
    model->presentReliabilityWarning(plain(Warning::Kind::zeroItems, QStringLiteral("E")));
    EXPECT_EQ(model->reliabilityWarnings().size(), 10);
    EXPECT_FALSE(titles().contains(QStringLiteral("A")));

    // One transfer, one reason, one card; another reason is another card.
    model->presentReliabilityWarning(recovery(transfer, Warning::RecoveryReason::unverifiedSource));
    // The replacement takes the place of the card with the same transfer and reason, and the next
    // reason adds a card of its own: 10 + 1 + 1 = 12. With ten older cards in front, the
    // replacement sits at index 10.
    const Warning replacement = recovery(transfer, Warning::RecoveryReason::unverifiedSource);
    model->presentReliabilityWarning(replacement);
    model->presentReliabilityWarning(recovery(transfer, Warning::RecoveryReason::changedDestination));
    EXPECT_EQ(model->reliabilityWarnings().size(), 12);
    EXPECT_EQ(model->reliabilityWarnings().at(10).id, replacement.id);

    // Recovery cards have a bound of their own, which leaves the plain ones alone.
    const QUuid oldest = model->reliabilityWarnings().first().id;
    // Eight recovery cards are up, and fourteen more would make 22. The oldest has to go to meet
    // the bound, while the four plain cards and the replacement, the seventh recovery card in age,
    // have to survive.
    for (int index = 0; index < 14; ++index)
        model->presentReliabilityWarning(
            recovery(QUuid::createUuid(), Warning::RecoveryReason::unknownParentPath));
    const QList<Warning>& shown = model->reliabilityWarnings();
    EXPECT_EQ(std::count_if(shown.cbegin(), shown.cend(), [](const Warning& each) { return each.recovery; }),
              AppModel::maximumRecoveryWarnings);
    EXPECT_EQ(std::count_if(shown.cbegin(), shown.cend(), [](const Warning& each) { return !each.recovery; }),
              4);
    EXPECT_NE(shown.first().id, oldest);
    EXPECT_TRUE(std::any_of(shown.cbegin(), shown.cend(),
                            [&](const Warning& each) { return each.id == replacement.id; }));
}

TEST_F(AppModelTest, ADismissedRecoveryReasonStaysDismissedForItsTransfer) {
    const QUuid transfer = QUuid::createUuid();
    // Without this record the dismissal would have nowhere to be stored, and the card would stay
    // up.
    journalTransfer(transfer);
    const Warning shown = recovery(transfer, Warning::RecoveryReason::missingParentPath);
    model->presentReliabilityWarning(shown);

    model->dismissReliabilityWarning(shown.id);
    EXPECT_TRUE(model->reliabilityWarnings().isEmpty());
    EXPECT_TRUE(journal->findRecord(transfer)->dismissedRecoveryReasons->contains(
        QStringLiteral("missingParentPath")));

    // This warning has a new id, so it is the pair of transfer and reason that suppresses it. The
    // other reason presented after it still gets its card.
    model->presentReliabilityWarning(recovery(transfer, Warning::RecoveryReason::missingParentPath));
    EXPECT_TRUE(model->reliabilityWarnings().isEmpty());
    model->presentReliabilityWarning(recovery(transfer, Warning::RecoveryReason::unverifiedSource));
    EXPECT_EQ(model->reliabilityWarnings().size(), 1);
}

TEST_F(AppModelTest, ADismissalTheJournalCannotKeepLeavesTheCardAndSaysSo) {
    const QUuid unknownTransfer = QUuid::createUuid();
    const Warning orphan = recovery(unknownTransfer, Warning::RecoveryReason::unconfirmedDevice);
    model->presentReliabilityWarning(orphan);
    const Warning plainCard = plain(Warning::Kind::stalePath, QStringLiteral("Folder moved"));
    model->presentReliabilityWarning(plainCard);

    // An id that matches no card changes nothing and raises no warning.
    model->dismissReliabilityWarning(QUuid::createUuid());
    EXPECT_EQ(model->reliabilityWarnings().size(), 2);

    // No record of the transfer in the journal.
    model->dismissReliabilityWarning(orphan.id);
    EXPECT_EQ(titles(), (QStringList{"Transfer needs review", "Folder moved", "Transfer recovery degraded"}));
    // This is a reference into the model's list, so it must not be used once another card is
    // presented or dismissed. The checks on it end before the next change.
    const Warning& degraded = model->reliabilityWarnings().last();
    EXPECT_FALSE(degraded.recovery);
    EXPECT_EQ(degraded.kind, Warning::Kind::cancelRecovery);
    EXPECT_EQ(degraded.message,
              QStringLiteral("Kestrune could not update the transfer journal. The current transfer "
                             "may continue, but recovery after a disconnect or restart is not "
                             "guaranteed."));
    EXPECT_EQ(degraded.solution,
              QStringLiteral("Keep the device connected, then check free space and permissions "
                             "for Kestrune data before starting another transfer."));

    // A journal that cannot be written: the card stays, the warning is not doubled.
    const QUuid transfer = QUuid::createUuid();
    journalTransfer(transfer);
    const Warning stuck = recovery(transfer, Warning::RecoveryReason::changedDestination);
    model->presentReliabilityWarning(stuck);
    // Set only now, because recording the transfer above needs a journal that can still be
    // written.
    journalWritesFail = true;
    model->dismissReliabilityWarning(stuck.id);
    // The second failure presents the same warning again. It is a plain card, so it replaces the
    // earlier one of its kind and title, and one copy remains.
    EXPECT_EQ(titles().count(QStringLiteral("Transfer recovery degraded")), 1);
    EXPECT_TRUE(std::any_of(model->reliabilityWarnings().cbegin(), model->reliabilityWarnings().cend(),
                            [&](const Warning& warning) { return warning.id == stuck.id; }));

    // A plain card needs no journal.
    model->dismissReliabilityWarning(plainCard.id);
    EXPECT_FALSE(titles().contains(QStringLiteral("Folder moved")));
}

// --- Operation ownership ---

// A bound operation whose end the test decides; it also ends when asked to stop.
struct HeldOperation {
    Gate gate;
    bool ended = false;

    // The coroutine keeps only this pointer, so the HeldOperation has to outlive it. Each test
    // that starts one opens its gate before the object leaves scope, so no coroutine stays
    // suspended on a destroyed gate.
    static QCoro::Task<void> run(HeldOperation* held) {
        co_await held->gate;
        held->ended = true;
    }
};

TEST_F(AppModelTest, OperationsAreAdmittedOnlyWhileConnectedReadyAndNotInDemoMode) {
    EXPECT_FALSE(model->beginOperation(OperationKind::read));
    connectDevice();
    const Token token = begin();
    EXPECT_TRUE(model->ownsOperation(token));
    EXPECT_EQ(admission->current(), token);
    EXPECT_FALSE(model->beginOperation(OperationKind::read)); // busy
    model->finishOperation(token, std::nullopt);
    EXPECT_FALSE(admission->current());
    EXPECT_FALSE(model->operationToken());

    // The controller is still connected, and its snapshot is applied by hand to make sure the new
    // model is connected too. The demo mode is then the only thing left that can refuse the
    // operation, and the admission must hold no token afterwards.
    makeModel(AppConfiguration::Mode::demo);
    model->applyConnectionSnapshot(controller->snapshot(), std::nullopt);
    ASSERT_EQ(model->connectionState(), ConnectionState::connected());
    EXPECT_FALSE(model->beginOperation(OperationKind::read));
    EXPECT_FALSE(admission->current());
}

TEST_F(AppModelTest, ABoundTaskHoldsTheTokenUntilItReallyEnds) {
    connectDevice();
    const Token token = begin();
    HeldOperation held;
    model->bindOperationTask(HeldOperation::run(&held), token);
    ASSERT_TRUE(model->hasOperationTask());
    ASSERT_TRUE(model->operationWorkerID());

    // Only the watcher may finish a bound operation.
    model->finishOperation(token, std::nullopt);
    model->finishOperation(token, QUuid::createUuid());
    EXPECT_TRUE(model->ownsOperation(token));

    // The connection ends and the task is asked to stop: the token stays out until it has ended.
    model->cancelOperationTask();
    controller->disconnect(true);
    EXPECT_EQ(admission->current(), token);
    EXPECT_TRUE(model->hasOperationTask());
    // Opening the gate resumes the task right here, and its watcher releases the token in the same
    // call. That is why the checks follow without pumping events.
    held.gate.open();
    EXPECT_TRUE(held.ended);
    EXPECT_FALSE(admission->current());
    EXPECT_FALSE(model->operationToken());
    EXPECT_FALSE(model->operationWorkerID());
    EXPECT_FALSE(model->hasOperationTask());
}

TEST_F(AppModelTest, CancellingTheBoundTaskAsksItsStopSource) {
    connectDevice();
    const Token token = begin();
    std::stop_source stop;
    bool stopped = false;
    // Copies of a std::stop_source share one stop state, so this callback on the test's copy also
    // sees a stop requested through the copy given to the model.
    std::stop_callback observer(stop.get_token(), [&] { stopped = true; });
    HeldOperation held;
    model->bindOperationTask(HeldOperation::run(&held), token, stop);
    model->cancelOperationTask();
    EXPECT_TRUE(stopped);
    // The stop request alone does not end this task; the gate is opened so that it can finish
    // before held is destroyed.
    held.gate.open();
}

TEST_F(AppModelTest, RebindingLeavesTheReleaseToTheNewestTask) {
    connectDevice();
    const Token token = begin();
    HeldOperation first;
    HeldOperation second;
    model->bindOperationTask(HeldOperation::run(&first), token);
    const QUuid firstWorker = *model->operationWorkerID();
    // Binding again under the same token gives a new worker id. The first watcher still holds the
    // old id, so when its task ends it no longer matches and releases nothing; only the second
    // task's end frees the token.
    model->bindOperationTask(HeldOperation::run(&second), token);
    EXPECT_NE(*model->operationWorkerID(), firstWorker);

    first.gate.open();
    EXPECT_TRUE(model->ownsOperation(token));
    second.gate.open();
    EXPECT_FALSE(admission->current());
    EXPECT_FALSE(model->operationToken());
}

TEST_F(AppModelTest, AClaimWhileBoundLeavesTheOldWatcherNothingToRelease) {
    connectDevice();
    const Token token = begin();
    HeldOperation held;
    model->bindOperationTask(HeldOperation::run(&held), token);
    // Claiming clears the worker id but leaves the task recorded. The watcher's id then matches
    // nothing, so the token outlives the task, and a later finish without a worker id is accepted
    // because no worker is bound any more.
    model->claimOperation(token);
    EXPECT_FALSE(model->operationWorkerID());
    EXPECT_TRUE(model->hasOperationTask());

    held.gate.open();
    EXPECT_TRUE(model->ownsOperation(token));
    model->finishOperation(token, std::nullopt);
    EXPECT_FALSE(admission->current());
}

TEST_F(AppModelTest, ForeignAndStaleTokensChangeNothing) {
    connectDevice();

    // A token the model does not own: nothing is recorded, and its task's end releases nothing.
    const auto foreign = std::get<Token>(admission->acquire(OperationKind::read));
    HeldOperation unowned;
    model->bindOperationTask(HeldOperation::run(&unowned), foreign);
    EXPECT_FALSE(model->hasOperationTask());
    unowned.gate.open();
    EXPECT_EQ(admission->current(), foreign);
    // A token that the admission does not hold cannot be claimed either, and the model stays
    // without one.
    model->claimOperation(Token{QUuid::createUuid()});
    EXPECT_FALSE(model->operationToken());
    // The admission holds one token at a time, so begin() below would be refused without this
    // release.
    admission->release(foreign);

    // The admission no longer holds the model's token: finishing it does nothing.
    const Token token = begin();
    // Released behind the model's back: the model still stores the token, but owning it also
    // requires that the admission holds it.
    admission->release(token);
    EXPECT_FALSE(model->ownsOperation(token));
    const Token other = std::get<Token>(admission->acquire(OperationKind::read));
    // The admission now holds another token. Finishing the stale one must not release that, and it
    // also leaves the model's stored token as it was.
    model->finishOperation(token, std::nullopt);
    EXPECT_EQ(model->operationToken(), token);
    EXPECT_EQ(admission->current(), other);

    // Someone else's token, finished through the model: refused.
    model->finishOperation(other, std::nullopt);
    EXPECT_EQ(admission->current(), other);
}

TEST_F(AppModelTest, ATaskThatFailsOrEndsAtOnceStillGivesTheTokenBack) {
    connectDevice();
    const Token first = begin();
    // This coroutine has already run to its end when it is passed in. The token must still be
    // released, although there is nothing left to wait for.
    model->bindOperationTask([]() -> QCoro::Task<void> { co_return; }(), first);
    EXPECT_FALSE(admission->current());

    const Token second = begin();
    Gate gate;
    // The gate is a parameter because a coroutine frame copies its parameters, whereas captures
    // stay in the lambda object and would be lost with it.
    auto failing = [](Gate* gate) -> QCoro::Task<void> {
        co_await *gate;
        throw MTPProtocolError::disconnected();
    };
    model->bindOperationTask(failing(&gate), second);
    // The exception thrown after the gate must neither escape from this call nor keep the watcher
    // from releasing the token.
    gate.open();
    EXPECT_FALSE(admission->current());
}

// --- Derived values ---

TEST_F(AppModelTest, TheCurrentParentIsTheLastFolderOrTheStorageRoot) {
    // Having no location and standing at a storage's root with an empty path give the same value.
    // Once there is a path its last entry decides, so 7 followed by 42 gives 42.
    EXPECT_EQ(model->currentParentID(), 0xFFFFFFFFu);
    browser.shownLocation = BrowserLocation{1, {}};
    EXPECT_EQ(model->currentParentID(), 0xFFFFFFFFu);
    browser.shownLocation = BrowserLocation{1, {{7, QStringLiteral("Saves")}, {42, QStringLiteral("Game")}}};
    EXPECT_EQ(model->currentParentID(), 42u);
}

TEST_F(AppModelTest, WritesNeedAReadyConnectionAnIdleWritableFolderAndNoOperation) {
    DeviceSessionSnapshot ready;
    ready.phase = Phase::ready();
    // The third argument gives storage 2 a nonzero access capability, which the checks below rely
    // on to refuse writing there while storage 1 accepts it.
    ready.storages = {storage(1, QStringLiteral("SD Card")), storage(2, QStringLiteral("Album"), 1)};
    // The snapshot goes to the model directly, without any connection. From here each check
    // changes one condition and restores it, so every refusal has a single cause.
    model->applyConnectionSnapshot(ready, std::nullopt);
    browser.shownLocation = BrowserLocation{1, {}};
    ASSERT_TRUE(model->canAttemptWrite());

    using LoadPhase = BrowserPresentation::LoadPhase;
    browser.phase = LoadPhase::loading;
    EXPECT_FALSE(model->canAttemptWrite());
    browser.phase = LoadPhase::failed;
    EXPECT_FALSE(model->canAttemptWrite());
    browser.phase = LoadPhase::idle;

    browser.shownLocation = BrowserLocation{2, {}}; // read-only
    EXPECT_FALSE(model->canAttemptWrite());
    browser.shownLocation = BrowserLocation{9, {}}; // not among the storages
    EXPECT_FALSE(model->canAttemptWrite());
    browser.shownLocation.reset();
    EXPECT_FALSE(model->canAttemptWrite());
    browser.shownLocation = BrowserLocation{1, {}};

    // A feature's own reason, while the feature lives.
    bool resolving = true;
    {
        QObject feature;
        model->addWriteBlocker(&feature, [&] { return resolving; });
        EXPECT_FALSE(model->canAttemptWrite());
        resolving = false;
        EXPECT_TRUE(model->canAttemptWrite());
        // The blocker would refuse again from here on. The write allowed after the scope therefore
        // shows that it went away together with its QObject.
        resolving = true;
    }
    EXPECT_TRUE(model->canAttemptWrite());

    // Same storages and same location, only the phase differs, so the refusal comes from the phase
    // alone.
    DeviceSessionSnapshot recovering = ready;
    recovering.phase = Phase::recovering();
    model->applyConnectionSnapshot(recovering, std::nullopt);
    EXPECT_FALSE(model->canAttemptWrite());

    makeModel(AppConfiguration::Mode::demo);
    model->applyConnectionSnapshot(ready, std::nullopt);
    EXPECT_FALSE(model->canAttemptWrite());
}

TEST_F(AppModelTest, WritesWaitWhileAnOperationTaskIsBound) {
    connectDevice();
    browser.shownLocation = BrowserLocation{1, {}};
    ASSERT_TRUE(model->canAttemptWrite());
    const Token token = begin();
    // Holding the token does not block writing by itself; a bound task does, until it ends.
    EXPECT_TRUE(model->canAttemptWrite()); // claimed only
    HeldOperation held;
    model->bindOperationTask(HeldOperation::run(&held), token);
    EXPECT_FALSE(model->canAttemptWrite());
    held.gate.open();
    EXPECT_TRUE(model->canAttemptWrite());
}

} // namespace
} // namespace kestrune::testing

// --- Connection loss and recovery ---

namespace kestrune::testing {
namespace {

// Only the snapshot's token decides: none (or 0) lets every invalidation through, another one
// means the lost connection was already replaced.
TEST_F(AppModelTest, AnInvalidationIsIgnoredOnlyWhileANewerConnectionIsCurrent) {
    QList<quint64> announced;
    QObject::connect(model.get(), &AppModel::connectionFeaturesInvalidated,
                     [&](quint64 token, bool) { announced.append(token); });
    // The model has no connection yet, so even a token it has never seen is announced.
    model->invalidateConnectionFeatures(5, false);
    EXPECT_EQ(announced, QList<quint64>{5}) << "no connection: nothing newer to protect";

    connectDevice();
    const quint64 current = controller->snapshot().token->rawValue;
    struct Case {
        quint64 token;
        bool runs;
    };
    // The check is for equality and not for age, so current + 1 is ignored as well. An incoming 0
    // is ignored too: zero lets invalidations through only when it is the current token's value.
    for (const Case test : {Case{current + 1, false}, Case{0, false}, Case{current, true}}) {
        SCOPED_TRACE(test.token);
        announced.clear();
        model->invalidateConnectionFeatures(test.token, true);
        EXPECT_EQ(announced.size(), test.runs ? 1 : 0);
    }
}

TEST_F(AppModelTest, SleepInterruptsTheTransfersBeforeItDisconnectsForAFreshConnection) {
    // Both signals write to the same list, which makes their order visible: the transfers must be
    // interrupted before the connection's features are invalidated.
    QStringList events;
    QObject::connect(model.get(), &AppModel::activeTransfersInterruptionRequested,
                     [&](const ReasonText& reason) { events.append(reason.text); });
    QObject::connect(model.get(), &AppModel::connectionFeaturesInvalidated, [&](quint64, bool reconnect) {
        events.append(reconnect ? "invalidated, reconnect" : "invalidated");
    });

    model->handleSystemWillSleep();
    EXPECT_TRUE(events.isEmpty()) << "without a connection nothing happens, not even a disconnect";

    connectDevice();
    model->handleSystemWillSleep();
    EXPECT_EQ(events,
              (QStringList{"Computer went to sleep. Retry starts from the beginning; byte-range resume is "
                           "not available.",
                           "invalidated, reconnect"}));
    // The phase is checked without pumping events, so it has to be disconnected by the time the
    // sleep handler returns.
    EXPECT_EQ(controller->snapshot().phase.kind(), Phase::Kind::disconnected);
}

TEST_F(AppModelTest, AnEmptyRootShowsOneZeroItemsCardWithTheProfilesAdviceUntilItemsArrive) {
    struct Case {
        MTPDeviceProfile profile;
        const char* solution;
    };
    const Case cases[] = {
        {MTPDeviceProfile::dbi,
         "On the Switch, leave DBI MTP, start \u201CRun MTP responder\u201D again, then choose Retry."},
        {MTPDeviceProfile::switchMedia, "Reopen Settings \u2192 Data Management \u2192 Copy to a Computer "
                                        "via USB Connection, then choose Retry."},
        {MTPDeviceProfile::android,
         "Unlock the phone, choose USB \u2192 File transfer, keep the screen awake, then choose Retry."},
        {MTPDeviceProfile::generic,
         "Unlock the phone, choose USB \u2192 File transfer, keep the screen awake, then choose Retry."},
    };
    // This card of another kind stays up through all the rounds, to show that a recovery removes
    // zero-items cards and no others.
    model->presentReliabilityWarning(
        plain(Warning::Kind::stalePath, QStringLiteral("Folder location was refreshed")));
    for (const Case& test : cases) {
        SCOPED_TRACE(test.profile.rawValue().toStdString());
        // The advice is chosen from the profile in the controller's snapshot, and injecting one
        // sets it without opening a session for each profile.
        controller->injectPresentationSnapshot(usbDevice(1, QStringLiteral("Switch")), std::nullopt,
                                               test.profile, storages);
        model->handleZeroItemsRecovery(true, 0);
        // The second empty result must not add a second card: it has the same kind and title as
        // the first and replaces it.
        model->handleZeroItemsRecovery(true, 0);
        ASSERT_EQ(titles(),
                  (QStringList{"Folder location was refreshed", "Device found, but no items were returned"}));
        // The expected texts hold arrows and curly quotes beyond ASCII, so they are read as UTF-8
        // and not as Latin-1.
        EXPECT_EQ(model->reliabilityWarnings().last().solution, QString::fromUtf8(test.solution));
        EXPECT_EQ(
            model->reliabilityWarnings().last().message,
            "Kestrune refreshed storage IDs and repeated the root listing once. The device still returned an "
            "empty result.");

        // A listing with items takes the card down and clears the way for the next profile. The
        // count of 3 goes only to the log.
        model->handleZeroItemsRecovery(false, 3);
        EXPECT_EQ(titles(), QStringList{"Folder location was refreshed"}) << "other cards stay";
    }
}

TEST_F(AppModelTest, ARecoveryWarningFirstLetsTheTransferGoThenShowsTheCard) {
    QList<QPair<QUuid, QString>> abandoned;
    QObject::connect(model.get(), &AppModel::transferRecoveryAbandoned,
                     [&](const QUuid& id, const ReasonText& message) {
                         abandoned.append({id, message.text});
                         // The slot runs inside the emit, so an empty list at this moment proves
                         // that the card is presented only after the transfer has been let go.
                         EXPECT_TRUE(model->reliabilityWarnings().isEmpty()) << "the card comes after";
                     });
    // Without a recovery part there is no transfer id to announce, so the call returns before
    // either the signal or the card.
    model->presentRecoveryWarning(plain(Warning::Kind::ambiguousConflict, QStringLiteral("No recovery")));
    EXPECT_TRUE(abandoned.isEmpty());
    EXPECT_TRUE(model->reliabilityWarnings().isEmpty()) << "a warning without a recovery is not shown here";

    const QUuid transfer = QUuid::createUuid();
    model->presentRecoveryWarning(recovery(transfer, Warning::RecoveryReason::unconfirmedDevice));
    ASSERT_EQ(abandoned.size(), 1);
    EXPECT_EQ(abandoned.first().first, transfer);
    EXPECT_EQ(abandoned.first().second, "message");
    EXPECT_EQ(titles(), QStringList{"Transfer needs review"});
}

} // namespace
} // namespace kestrune::testing
