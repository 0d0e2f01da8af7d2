/*
 * Drives JournalRestoration against an EngineConsole, whose folders on disk play the device and
 * the local machine, and checks the queue, requests, warning cards, journal and files that result.
 * A test first journals items with requests whose local fingerprints are read at that moment, then
 * changes files, the device or the lease to create the situation it is about. restoreQueue is
 * tried on the journal alone; restoreRequests needs a connection and runs on the lease of the
 * current session. The order of steps inside a test therefore matters: a file changed before its
 * request is built counts as unchanged.
 */
#include "base/file_system.h"
#include "base/local_file_fingerprint.h"
#include "base/settings_store.h"
#include "connection/connection_test_support.h"
#include "session/mtp_device_session.h"
#include "session/safe_upload.h"
#include "testing/counting_mtp_transport.h"
#include "testing/local_test_files.h"
#include "transfer_commands/journal_restoration.h"
#include "transfer_engine/testing/engine_console.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using State = TransferQueueItem::State;
using Verification = TransferQueueItem::Verification;
using Reason = ReliabilityWarning::RecoveryReason;
using Kind = ReliabilityWarning::Kind;

// The identity journalled unless a test passes another. It has to equal what the simulated device
// reports, because a rebuilt request is checked to be bound to it; with any difference the cases
// meant to be restored would be refused as an unconfirmed device.
const QString simulatorIdentity = QStringLiteral("057E:3000:DBI:KESTRUNE-SIM-0001");
// Both the device files and the journalled download requests carry this date, so that a download
// finds its remote file again. The tests of the date tolerance shift the journalled side from here
// by 1500 and 2500 ms.
const QDateTime remoteDate = QDateTime::fromSecsSinceEpoch(1650000000, Qt::UTC);
// Handed to the restoration through its options in place of a fresh UUID, which makes the name of
// a recovery folder predictable. The folder name spells it in upper case and without braces.
const QUuid recoveryID = QUuid(QStringLiteral("{6d8f1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b}"));

// Owns one simulated console and one restoration for each test, and keeps its own list of the
// items queued so far. The helpers build journal requests, journal items and write files on either
// side; none of them connects the device except connectAndRestore.
class JournalRestorationTest : public ::testing::Test {
protected:
    // The interface language is set first because many expectations compare English text. The
    // console must exist before the restoration, which is constructed with references to the
    // model, engine and controller the console owns.
    void SetUp() override {
        useEnglishInterface();
        console = std::make_unique<EngineConsole>();
        ASSERT_TRUE(console->console.isValid() && console->data.isValid());
        restoration =
            std::make_unique<JournalRestoration>(*console->model, *console->engine, *console->controller,
                                                 JournalRestoration::Options{[] { return recoveryID; }});
    }
    // The restoration goes before the console, since it holds references into it. The null check
    // covers a set-up that ended before the console was made.
    void TearDown() override {
        restoration.reset();
        if (console)
            console->stop();
        console.reset();
        settle();
    }

    TransferEngine& engine() { return *console->engine; }
    AppModel& model() { return *console->model; }

    // A journalled item of the current queue; the queue is rebuilt from every item journalled so far.
    QUuid journal(const QString& name, const TransferJournalRequest& request,
                  State state = State::interrupted, const QString& identity = simulatorIdentity,
                  MTPDeviceProfile profile = MTPDeviceProfile::dbi,
                  TransferQueueItem::Purpose purpose = TransferQueueItem::Purpose::fileTransfer) {
        TransferQueueItem item;
        // A fresh id for each call lets one test journal many items under the same file name; the
        // tests tell them apart by the id returned.
        item.id = QUuid::createUuid();
        item.name = name;
        item.purpose = purpose;
        // The direction is derived from the request, so the item and its journal record cannot
        // disagree about it.
        item.direction = request.kind == TransferJournalRequest::Kind::upload
                             ? MTPTransferProgress::Direction::upload
                             : MTPTransferProgress::Direction::download;
        item.state = state;
        EXPECT_TRUE(console->journal->record(item, batch, identity, profile, request));
        // The list keeps each item in the state it was journalled with, and the whole list
        // replaces the engine's queue. A state or error set with markQueueItem is therefore lost
        // at the next call, so tests that mark items do it after the last one is journalled.
        queued.append(item);
        engine().setTransferQueue(queued);
        return item.id;
    }
    // An item in the queue that the journal never heard of.
    QUuid unjournalled(const QString& name) {
        // The same as journal() without the record: the engine knows the item, but there is
        // nothing from which its request could be rebuilt.
        TransferQueueItem item;
        item.id = QUuid::createUuid();
        item.name = name;
        item.state = State::interrupted;
        queued.append(item);
        engine().setTransferQueue(queued);
        return item.id;
    }

    // The fingerprint is read during this call. A test that wants a changed source calls this
    // first and touches the file afterwards; a path that does not exist yet is recorded as such.
    // The storage capacity stays unset, so the storage is matched by its name unless a test fills
    // the capacity in.
    TransferJournalRequest upload(const QString& source, const QStringList& parent) const {
        const LocalFileFingerprint fingerprint = LocalFileFingerprint::read(source);
        TransferJournalRequest request;
        request.kind = TransferJournalRequest::Kind::upload;
        request.localPath = source;
        request.localFingerprint = fingerprint;
        request.localExistenceKnown = true;
        request.storageName = QStringLiteral("SD Card");
        request.parentPathNames = parent;
        request.parentPathKnown = true;
        return request;
    }
    TransferJournalRequest download(const QString& remoteName, bool folder, quint64 size,
                                    const QString& destination, const QStringList& parent) const {
        // Built on upload() because both kinds share the local path, its fingerprint, the storage
        // and the parent path. For a download the local path is the destination, so the
        // fingerprint records whether something was already there, and what, when the transfer was
        // journalled.
        TransferJournalRequest request = upload(destination, parent);
        request.kind = TransferJournalRequest::Kind::download;
        request.remoteName = remoteName;
        request.remoteIsFolder = folder;
        request.remoteSize = size;
        request.remoteModifiedAt = remoteDate;
        return request;
    }

    // The lease can be taken only once the connection stands. The assertions here end this helper
    // alone, so a caller that must not go on after a failure wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    void connectAndRestore() {
        ASSERT_TRUE(console->connect());
        ASSERT_TRUE(finish(restoration->restoreRequests(console->lease())));
    }
    // Cards without a recovery, such as the one for the restored queue or for leftovers on the
    // device, belong to no single item and are left out. An empty result thus does not mean that
    // no card is shown.
    QList<ReliabilityWarning> warningsFor(const QUuid& id) const {
        QList<ReliabilityWarning> found;
        for (const ReliabilityWarning& warning : console->model->reliabilityWarnings())
            if (warning.recovery && warning.recovery->transferID == id)
                found.append(warning);
        return found;
    }
    // The id must be in the queue, as the result of the lookup is dereferenced unchecked. Tests
    // that replace the queue should ask again rather than keep the reference.
    const TransferQueueItem& item(const QUuid& id) { return *engine().queueItem(id); }
    // The date is applied after the bytes are written, because writing sets the file's
    // modification time to the present and the journalled remote date would then no longer match.
    void consoleFile(const QString& path, const QByteArray& bytes, const QDateTime& modified = remoteDate) {
        writeFile(console->consolePath(path), bytes);
        fs::applyLocalTimestamps(console->consolePath(path), modified);
    }
    QString localFile(const QString& path, const QByteArray& bytes) {
        writeFile(console->dataPath(path), bytes);
        return console->dataPath(path);
    }

    // Declared before the restoration, so that even without TearDown the members are destroyed in
    // the safe order for the references: the restoration first, the console after it.
    std::unique_ptr<EngineConsole> console;
    std::unique_ptr<JournalRestoration> restoration;
    // Shared by the items a test journals until it assigns a new UUID, which starts a second
    // batch. Whether finished items come back at start-up depends on the other items of their
    // batch.
    QUuid batch = QUuid::createUuid();
    QList<TransferQueueItem> queued;
};

// --- Start-up ---

TEST_F(JournalRestorationTest, TheJournalBecomesTheQueueWithOneWarningHoweverManyAreInterrupted) {
    const TransferJournalRequest request = upload(localFile(QStringLiteral("a.bin"), "a"), {});
    // One request serves all four items, since start-up looks at their states here. Transferring
    // and waiting are states that a quit application leaves behind, and both have to come back as
    // interrupted.
    journal(QStringLiteral("a.bin"), request, State::transferring);
    journal(QStringLiteral("b.bin"), request, State::waiting);
    journal(QStringLiteral("c.bin"), request, State::completed);
    // A new batch for the last item shows that the unresolved items of several batches are joined
    // into one queue, in the order they were journalled, and still share a single card.
    batch = QUuid::createUuid();
    journal(QStringLiteral("d.bin"), request, State::interrupted);

    restoration->restoreQueue();

    QList<State> states;
    for (const TransferQueueItem& each : engine().transferQueue())
        states.append(each.state);
    EXPECT_EQ(states,
              (QList<State>{State::interrupted, State::interrupted, State::completed, State::interrupted}));
    EXPECT_TRUE(engine().isTransferQueuePresented());
    ASSERT_EQ(model().reliabilityWarnings().size(), 1);
    const ReliabilityWarning& warning = model().reliabilityWarnings().first();
    // The card speaks of the queue as a whole, so it names no transfer to recover; warningsFor()
    // relies on this to tell it from the refusal of a single item.
    EXPECT_FALSE(warning.recovery);
    EXPECT_EQ(warning.kind, Kind::cancelRecovery);
    EXPECT_EQ(warning.title, QStringLiteral("Interrupted transfer recovered"));
    EXPECT_EQ(warning.message,
              QStringLiteral("Kestrune restored unresolved transfer jobs and marked unfinished "
                             "items as interrupted."));
    EXPECT_EQ(warning.solution,
              QStringLiteral("Reconnect the same physical device, inspect the destination, then "
                             "retry interrupted items from the beginning."));
}

// A refused recovery leaves an item that failed its own reason: that is what happened to it, and the
// card says why it will not be retried. An interrupted item, whose text promised a retry, takes the
// refusal.
TEST_F(JournalRestorationTest, ARefusedRecoveryLeavesAFailedItemTheReasonItFailedWith) {
    const QString ownReason = QStringLiteral(
        "The upload source changed while it was being read. The destination was not replaced.");
    const QString lost = QStringLiteral(
        "Connection lost. Retry starts from the beginning; byte-range resume is not available.");
    const QString failedSource = localFile(QStringLiteral("up/failed.bin"), "f");
    const QString cutSource = localFile(QStringLiteral("up/cut.bin"), "c");
    const QUuid failed = journal(QStringLiteral("failed.bin"), upload(failedSource, {}));
    const QUuid cut = journal(QStringLiteral("cut.bin"), upload(cutSource, {}));
    // Both marks come after the two journal calls, since each of those replaces the queue. The
    // items were journalled as interrupted, so the failed state and both texts live in the
    // engine's queue when the restoration runs.
    engine().markQueueItem(failed, State::failed, ownReason);
    engine().markQueueItem(cut, State::interrupted, lost);
    // Both sources changed since: neither is a verified source any longer.
    writeFile(failedSource, "changed");
    writeFile(cutSource, "changed");

    connectAndRestore();
    // The refusal itself is the same for both items: one card with the same reason, and no request
    // left to retry. They differ only in the text the item shows afterwards.
    for (const QUuid& id : {failed, cut}) {
        ASSERT_EQ(warningsFor(id).size(), 1);
        EXPECT_EQ(warningsFor(id).first().recovery->reason, Reason::unverifiedSource);
        EXPECT_FALSE(engine().transferRequests().contains(id));
    }
    EXPECT_EQ(item(failed).error, std::optional(ownReason));
    EXPECT_EQ(item(failed).state, State::failed);
    EXPECT_EQ(item(cut).error, std::optional(warningsFor(cut).first().message));
    EXPECT_EQ(item(cut).state, State::interrupted);
}

// Cards and item texts made in one interface language are written again when the user picks
// another, and back: nothing stays in the language it was made in.
TEST_F(JournalRestorationTest, CardsAndItemTextsFollowALanguageChange) {
    // The request is built before the file's date is moved back three days. The bytes stay the
    // same, but the fingerprint no longer matches, which gives a refusal card whose message
    // contains a file name.
    const QString touched = localFile(QStringLiteral("up/touched.nsp"), pattern(300));
    const TransferJournalRequest before = upload(touched, {});
    fs::applyLocalTimestamps(touched, QDateTime::currentDateTimeUtc().addDays(-3));
    const QUuid refused = journal(QStringLiteral("touched.nsp"), before, State::interrupted);
    // This item supplies the other kind of text: it comes back from the journal as interrupted
    // with an error set by the queue, and its unchanged source means that no refusal replaces it.
    const QUuid restarted =
        journal(QStringLiteral("cut.bin"), upload(localFile(QStringLiteral("up/cut.bin"), "c"), {}),
                State::transferring);
    restoration->restoreQueue();
    connectAndRestore();

    // Gathers three texts for each card and one for each of the two items, so two cards give 3 + 3
    // + 2 = 8 entries. A missing error becomes an empty string to keep the positions aligned for
    // the comparison between languages.
    const auto texts = [&] {
        QStringList all;
        for (const ReliabilityWarning& warning : model().reliabilityWarnings())
            all << warning.title << warning.message << warning.solution;
        all << item(refused).error.value_or(QString()) << item(restarted).error.value_or(QString());
        return all;
    };
    const QStringList english = texts();
    // One card announces the restored queue and the other refuses the touched upload.
    ASSERT_EQ(model().reliabilityWarnings().size(), 2);
    EXPECT_EQ(item(refused).error, warningsFor(refused).value(0).message);
    EXPECT_TRUE(english.contains(QStringLiteral("Interrupted transfer recovered")));

    // Storing the setting is all the test does: cards and item texts have to follow without a call
    // to followLanguage from here.
    interfaceSettingsStore()->setValue(QStringLiteral("language"), QStringLiteral("ru"));
    const QStringList russian = texts();
    ASSERT_EQ(russian.size(), english.size());
    // Compared entry by entry, so that a single text left in the old language is caught. An entry
    // empty in both languages would fail as well, which also proves that both items carry an
    // error.
    for (qsizetype index = 0; index < english.size(); ++index)
        EXPECT_NE(russian.at(index), english.at(index)) << english.at(index).toStdString();
    // The message is built again with its arguments, so the file name must survive the change of
    // language.
    EXPECT_TRUE(russian.join(QLatin1Char(' ')).contains(QStringLiteral("touched.nsp")));

    interfaceSettingsStore()->setValue(QStringLiteral("language"), QStringLiteral("en"));
    // Going back has to give exactly the first texts, in the same order, with no card added or
    // lost on the way.
    EXPECT_EQ(texts(), english);
}

// Two starts on one journal. With only a completed item the batch has nothing unresolved and stays
// away; once a failed item joins the same batch, both come back, which is why the queue then holds
// two items. A failure alone shows the panel but raises no card.
TEST_F(JournalRestorationTest, FailedItemsAloneComeBackWithoutAWarningAndAFinishedJournalBringsNothing) {
    const TransferJournalRequest request = upload(localFile(QStringLiteral("a.bin"), "a"), {});
    journal(QStringLiteral("done.bin"), request, State::completed);
    // The journal helper also fills the engine's queue, so it is emptied here; whatever is in it
    // afterwards was brought back by restoreQueue.
    engine().setTransferQueue({});
    restoration->restoreQueue();
    EXPECT_TRUE(engine().transferQueue().isEmpty());
    EXPECT_FALSE(engine().isTransferQueuePresented());

    journal(QStringLiteral("failed.bin"), request, State::failed);
    engine().setTransferQueue({});
    restoration->restoreQueue();
    EXPECT_EQ(engine().transferQueue().size(), 2);
    EXPECT_TRUE(engine().isTransferQueuePresented());
    EXPECT_TRUE(model().reliabilityWarnings().isEmpty());
}

// What the user cancelled is no failure: the next start brings it back (when its batch comes back
// at all) as cancelled and without the warning; an item a kill or a disconnect cut short still
// raises it.
struct StartCase {
    const char* title;
    // The items of one batch, as the journal holds them when the application quits.
    QList<std::pair<TransferJournalRequest::Kind, State>> batch;
    // The states expected after the start, in journal order. An empty list also means that the
    // transfer panel must stay hidden.
    QList<State> restored;
    bool warned = false;
};

// GoogleTest finds this function through the type's namespace and prints the title in failure
// messages; without it the parameter would be shown as raw bytes.
void PrintTo(const StartCase& test, std::ostream* out) {
    *out << test.title;
}

// Adds the parameter to the ordinary fixture, so each case starts with its own console and an
// empty journal.
class JournalRestorationAtStartTest : public JournalRestorationTest,
                                      public ::testing::WithParamInterface<StartCase> {};

TEST_P(JournalRestorationAtStartTest, OnlyAnInterruptedItemRaisesTheWarning) {
    const StartCase& test = GetParam();
    const QString source = localFile(QStringLiteral("up/a.bin"), "a");
    for (const auto& [kind, state] : test.batch) {
        const TransferJournalRequest request =
            kind == TransferJournalRequest::Kind::upload
                ? upload(source, {})
                : download(QStringLiteral("a.bin"), false, 1, console->dataPath(QStringLiteral("down/a.bin")),
                           {});
        journal(QStringLiteral("a.bin"), request, state);
    }
    // Clears what the journal helper put there, so that an expected empty queue is proved by
    // restoreQueue and not by chance.
    engine().setTransferQueue({});

    restoration->restoreQueue();

    QList<State> states;
    for (const TransferQueueItem& each : engine().transferQueue())
        states.append(each.state);
    EXPECT_EQ(states, test.restored);
    EXPECT_EQ(engine().isTransferQueuePresented(), !test.restored.isEmpty());
    // An assertion that ends the test, because the first card is read below and reading it from an
    // empty list is not allowed.
    ASSERT_EQ(model().reliabilityWarnings().size(), test.warned ? 1 : 0);
    if (test.warned) {
        EXPECT_EQ(model().reliabilityWarnings().first().title,
                  QStringLiteral("Interrupted transfer recovered"));
    }
}

constexpr auto uploadKind = TransferJournalRequest::Kind::upload;
constexpr auto downloadKind = TransferJournalRequest::Kind::download;

// The cases separate two decisions. A batch returns when it holds an item that failed or was left
// unfinished, and then its completed and cancelled items come along; completed and cancelled ones
// alone bring nothing. The card appears only when a restored item is interrupted: failed beside
// cancelled returns two items without it, transferring and waiting return as interrupted with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, JournalRestorationAtStartTest,
    ::testing::Values(StartCase{"a cancelled download", {{downloadKind, State::cancelled}}, {}, false},
                      StartCase{"a cancelled upload after a completed one",
                                {{uploadKind, State::completed}, {uploadKind, State::cancelled}},
                                {},
                                false},
                      StartCase{"a cancelled upload beside a failed one",
                                {{uploadKind, State::failed}, {uploadKind, State::cancelled}},
                                {State::failed, State::cancelled},
                                false},
                      StartCase{"a cancelled download beside one a disconnect interrupted",
                                {{downloadKind, State::interrupted}, {downloadKind, State::cancelled}},
                                {State::interrupted, State::cancelled},
                                true},
                      StartCase{"an upload killed while it was sent",
                                {{uploadKind, State::completed},
                                 {uploadKind, State::transferring},
                                 {uploadKind, State::waiting}},
                                {State::completed, State::interrupted, State::interrupted},
                                true}),
    [](const ::testing::TestParamInfo<StartCase>& info) {
        QString name = QString::fromLatin1(info.param.title);
        // GoogleTest accepts only letters, digits and underscores in the name of a case, and the
        // names must differ. Each run of other characters becomes one underscore: "a cancelled
        // download" turns into "a_cancelled_download".
        name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"));
        return name.toStdString();
    });

// --- Restoring requests ---

// One journalled item and what restoration must make of it.
struct RestoreCase {
    const char* title;
    QUuid id;
    std::optional<Reason> refusal; // none: restored or passed over silently
    // Read together with the refusal. Without a refusal, true means that the request was rebuilt
    // for this session and false that the item was passed over and keeps the request it had.
    bool restored = false;
    QString mentions; // the warning's message names it
};

// All the cases go through a single run on one connection, so a refused item must not stop or
// disturb those after it. The world is laid out first, then each case journals its item, and the
// connection comes last.
TEST_F(JournalRestorationTest, EachProofThatFailsRefusesOrPassesOverInItsOrder) {
    consoleFile(QStringLiteral("Games/keep.txt"), "k");
    consoleFile(QStringLiteral("Games/save.bin"), pattern(5000));
    consoleFile(QStringLiteral("Games/Photos/one.jpg"), "p");
    // Applied after the file inside was written, because creating an entry changes the folder's
    // own date. The journalled folder download expects this date on the folder itself.
    fs::applyLocalTimestamps(console->consolePath(QStringLiteral("Games/Photos")), remoteDate);
    // The two folders differ only in letter case, so this set-up needs a file system that keeps
    // such names apart.
    consoleFile(QStringLiteral("Twins/Saves/x"), "x");
    consoleFile(QStringLiteral("Twins/SAVES/y"), "y");
    consoleFile(QStringLiteral("Music"), "not a folder");
    const QStringList games{QStringLiteral("Games")};
    const QString source = localFile(QStringLiteral("up/game.nsp"), pattern(300));
    const QString touched = localFile(QStringLiteral("up/touched.nsp"), pattern(300));
    QDir().mkpath(console->dataPath(QStringLiteral("up/folder")));
    // This path is never written, only its parent folder is made. The downloads that aim at it are
    // therefore journalled with an absent destination that is still absent when the run looks.
    const QString absent = console->dataPath(QStringLiteral("in/save.bin"));
    QDir().mkpath(console->dataPath(QStringLiteral("in")));
    const QString appeared = console->dataPath(QStringLiteral("in/appeared.bin"));
    const QString changed = localFile(QStringLiteral("in/changed.bin"), "old");
    const QString halfFolder = console->dataPath(QStringLiteral("in/Photos"));
    QDir().mkpath(halfFolder);

    QList<RestoreCase> cases;
    // The journal call stands in the argument list, so adding a case also journals its item. The
    // position in the list matters for the first two cases, which are looked up by index at the
    // end.
    const auto add = [&](const char* title, QUuid id, std::optional<Reason> refusal, bool restored,
                         QString mentions = {}) {
        cases.append({title, id, refusal, restored, std::move(mentions)});
    };

    add("an unchanged upload into a folder that resolves",
        journal(QStringLiteral("game.nsp"), upload(source, games)), {}, true);
    add("the storage root needs no listing", journal(QStringLiteral("game.nsp"), upload(source, {})), {},
        true);
    add("a failed item is restored like an interrupted one",
        journal(QStringLiteral("game.nsp"), upload(source, games), State::failed), {}, true);
    add("path names ignore letter case",
        journal(QStringLiteral("game.nsp"), upload(source, {QStringLiteral("GAMES")})), {}, true);
    {
        // Two proofs fail at once here, the parent path and the device. The expected reason shows
        // which is examined first; swapping the two checks would change the card the user sees.
        TransferJournalRequest unknown = upload(source, games);
        unknown.parentPathKnown = false;
        add("an unknown parent path wins over another device",
            journal(QStringLiteral("game.nsp"), unknown, State::interrupted,
                    QStringLiteral("057E:3000:DBI:OTHER")),
            Reason::unknownParentPath, false);
        // A flag that was never recorded has to count like one that says the path is unknown, not
        // like a known path with no names, which would mean the storage root.
        TransferJournalRequest absentFlag = upload(source, games);
        absentFlag.parentPathKnown.reset();
        add("an absent parent-path flag", journal(QStringLiteral("game.nsp"), absentFlag),
            Reason::unknownParentPath, false);
    }
    add("another physical device",
        journal(QStringLiteral("game.nsp"), upload(source, games), State::interrupted,
                QStringLiteral("057E:3000:DBI:OTHER")),
        Reason::unconfirmedDevice, false);
    // Without the last part the identity fits more than one device of the same model, so it cannot
    // confirm this one although the rest agrees.
    add("a device journalled without a serial number",
        journal(QStringLiteral("game.nsp"), upload(source, games), State::interrupted,
                QStringLiteral("057E:3000:DBI")),
        Reason::unconfirmedDevice, false);
    add("the same device under another profile",
        journal(QStringLiteral("game.nsp"), upload(source, games), State::interrupted, simulatorIdentity,
                MTPDeviceProfile::generic),
        Reason::unconfirmedDevice, false);
    {
        // A storage that does not match leads to no card: the item keeps its earlier request and
        // stays available for a later connection. Name and capacity are tried separately, with
        // letter case ignored in the name.
        TransferJournalRequest renamed = upload(source, games);
        renamed.storageName = QStringLiteral("Old Card");
        add("a storage of another name is passed over", journal(QStringLiteral("game.nsp"), renamed), {},
            false);
        TransferJournalRequest otherCase = upload(source, games);
        otherCase.storageName = QStringLiteral("sd card");
        add("a storage name in another case matches", journal(QStringLiteral("game.nsp"), otherCase), {},
            true);
        // Here the capacity is recorded and differs from that of the simulated card, so the
        // matching name is not enough. The other cases leave it unset, and a capacity of 0 agrees
        // with any.
        TransferJournalRequest bigger = upload(source, games);
        bigger.storageCapacity = 12345;
        add("a storage of another capacity is passed over", journal(QStringLiteral("game.nsp"), bigger), {},
            false);
    }
    // Names are compared without letter case, so "Saves" has two candidates. The path is refused
    // although one of them is spelled exactly like the journalled name.
    add("two folders differing only in case",
        journal(QStringLiteral("game.nsp"),
                upload(source, {QStringLiteral("Twins"), QStringLiteral("Saves")})),
        Reason::missingParentPath, false, QStringLiteral("“Saves”"));
    add("a file where the folder was",
        journal(QStringLiteral("game.nsp"), upload(source, {QStringLiteral("Music")})),
        Reason::missingParentPath, false, QStringLiteral("“Music”"));
    // The first level resolves and the second does not; the message has to name the level that
    // failed, not the start of the path.
    add("a deeper level is missing",
        journal(QStringLiteral("game.nsp"),
                upload(source, {QStringLiteral("Games"), QStringLiteral("Gone")})),
        Reason::missingParentPath, false, QStringLiteral("“Gone”"));
    {
        // The request has to be built before the date is moved, otherwise the fingerprint would
        // already describe the touched file. The contents stay equal: a changed date alone is
        // enough to refuse.
        const TransferJournalRequest before = upload(touched, games);
        fs::applyLocalTimestamps(touched, QDateTime::currentDateTimeUtc().addDays(-3));
        add("an upload source touched since", journal(QStringLiteral("touched.nsp"), before),
            Reason::unverifiedSource, false, QStringLiteral("“touched.nsp”"));
        TransferJournalRequest unknown = upload(source, games);
        unknown.localExistenceKnown = false;
        add("an upload source never fingerprinted", journal(QStringLiteral("game.nsp"), unknown),
            Reason::unverifiedSource, false);
        add("an unchanged folder upload",
            journal(QStringLiteral("folder"), upload(console->dataPath(QStringLiteral("up/folder")), games)),
            {}, true);
        // The fingerprint is read while the folder does not exist, and the folder is made
        // afterwards. What is there now cannot be what was to be uploaded, so the item is refused.
        const TransferJournalRequest folderBefore =
            upload(console->dataPath(QStringLiteral("up/grown")), games);
        QDir().mkpath(console->dataPath(QStringLiteral("up/grown")));
        add("a folder upload whose folder appeared since", journal(QStringLiteral("grown"), folderBefore),
            Reason::unverifiedSource, false);
    }
    add("a download into a destination still absent",
        journal(QStringLiteral("save.bin"), download(QStringLiteral("save.bin"), false, 5000, absent, games)),
        {}, true);
    add("a download whose name differs in case only",
        journal(QStringLiteral("save.bin"), download(QStringLiteral("SAVE.BIN"), false, 5000, absent, games)),
        {}, true);
    {
        // The fingerprint says absent, then a file appears. Retrying would replace something that
        // this transfer did not know about, so the request is dropped. The next case does the same
        // to a file that already existed.
        const TransferJournalRequest before =
            download(QStringLiteral("save.bin"), false, 5000, appeared, games);
        writeFile(appeared, "new");
        add("a destination that appeared since", journal(QStringLiteral("save.bin"), before),
            Reason::changedDestination, false, QStringLiteral("“save.bin”"));
        const TransferJournalRequest old = download(QStringLiteral("save.bin"), false, 5000, changed, games);
        writeFile(changed, "changed");
        add("a destination that changed since", journal(QStringLiteral("save.bin"), old),
            Reason::changedDestination, false);
        TransferJournalRequest unknown = download(QStringLiteral("save.bin"), false, 5000, absent, games);
        unknown.localExistenceKnown = false;
        add("a destination never fingerprinted", journal(QStringLiteral("save.bin"), unknown),
            Reason::changedDestination, false);
        TransferJournalRequest near = download(QStringLiteral("save.bin"), false, 5000, absent, games);
        // The two dates frame the tolerance: 1500 ms off is accepted and 2500 ms off is not, so
        // the limit lies between them. Narrowing it below 1.5 s or widening it to 2.5 s would
        // break one of the two cases.
        near.remoteModifiedAt = remoteDate.addMSecs(1500);
        add("a remote date 1.5 s off still matches", journal(QStringLiteral("save.bin"), near), {}, true);
        TransferJournalRequest far = download(QStringLiteral("save.bin"), false, 5000, absent, games);
        far.remoteModifiedAt = remoteDate.addMSecs(2500);
        add("a remote date 2.5 s off is passed over", journal(QStringLiteral("save.bin"), far), {}, false);
        // One byte less than the 5000 on the device. Name and date still agree, so this shows that
        // the size is compared too; the item is passed over without a card.
        TransferJournalRequest resized = download(QStringLiteral("save.bin"), false, 4999, absent, games);
        add("a remote file of another size is passed over", journal(QStringLiteral("save.bin"), resized), {},
            false);
        TransferJournalRequest noKind = download(QStringLiteral("save.bin"), false, 5000, absent, games);
        noKind.remoteIsFolder.reset();
        add("a record without a folder flag matches nothing", journal(QStringLiteral("save.bin"), noKind), {},
            false);
    }
    add("no journal record", unjournalled(QStringLiteral("lost.bin")), {}, false);
    // The destination folder already exists when the request is built. Since the download may have
    // filled part of it, the retry must not write into it; the id is kept for checking the new
    // destination below.
    const QUuid folderDownload =
        journal(QStringLiteral("Photos"), download(QStringLiteral("Photos"), true, 0, halfFolder, games));
    add("a half-filled folder download goes to a recovery folder", folderDownload, {}, true);
    // Kept out of the list of cases, so it is given no earlier request. The checks after the loop
    // then show that a completed item gets neither a card nor a request.
    const QUuid finished = journal(QStringLiteral("game.nsp"), upload(source, games), State::completed);

    // An earlier request of a refused item goes; a passed-over item keeps its own.
    const TransferQueueRequest earlier =
        TransferQueueRequest::Upload{source, 1, 0xFFFFFFFF, LocalFileFingerprint::read(source), {}};
    // The earlier request has an empty binding. After the run, a device identity in the binding
    // means that the request was rebuilt, and an empty one that it was left alone; this is how the
    // loop below tells the two apart.
    for (const RestoreCase& each : cases)
        engine().setTransferRequest(each.id, earlier);
    ASSERT_NO_FATAL_FAILURE(connectAndRestore());
    const quint32 gamesHandle = console->object(QStringLiteral("Games")).id;

    for (const RestoreCase& each : cases) {
        SCOPED_TRACE(each.title);
        const QList<ReliabilityWarning> warnings = warningsFor(each.id);
        if (!each.refusal) {
            EXPECT_TRUE(warnings.isEmpty());
            ASSERT_TRUE(engine().transferRequests().contains(each.id));
            const TransferQueueRequest& request = engine().transferRequests().find(each.id).value();
            EXPECT_EQ(request.binding().deviceIdentity.isEmpty(), !each.restored);
            if (each.restored) {
                // A rebuilt request belongs to one session: it is bound to the device's identity
                // and to the token of the lease, as object handles hold only within a session.
                EXPECT_TRUE(request.isBound(simulatorIdentity, console->lease().token.rawValue));
            }
            continue;
        }
        ASSERT_EQ(warnings.size(), 1);
        const ReliabilityWarning& warning = warnings.first();
        EXPECT_EQ(warning.recovery->reason, *each.refusal);
        // Only a missing folder counts as a stale path; the other reasons leave open what is right
        // to do and are shown as an ambiguous conflict.
        EXPECT_EQ(warning.kind,
                  *each.refusal == Reason::missingParentPath ? Kind::stalePath : Kind::ambiguousConflict);
        EXPECT_FALSE(engine().transferRequests().contains(each.id));
        EXPECT_EQ(item(each.id).error, std::optional<QString>(warning.message));
        EXPECT_EQ(item(each.id).state, State::interrupted);
        if (!each.mentions.isEmpty()) {
            EXPECT_THAT(warning.message.toStdString(), ::testing::HasSubstr(each.mentions.toStdString()));
        }
    }
    EXPECT_TRUE(warningsFor(finished).isEmpty());
    EXPECT_FALSE(engine().transferRequests().contains(finished));

    // The rebuilt requests aim at the live handles.
    const TransferQueueRequest::Upload* rebuilt =
        engine().transferRequests().find(cases[0].id).value().upload();
    // The first case in the list is the upload into "Games" and the second the one into the
    // storage root. A case inserted before them would shift these indexes.
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->parentID, gamesHandle);
    EXPECT_EQ(rebuilt->storageID, 1u);
    EXPECT_EQ(rebuilt->binding.remoteParentPath, std::optional<QStringList>(games));
    // The root has no object of its own; MTP uses this value for it when it is given as a parent,
    // so no folder has to be looked up.
    EXPECT_EQ(engine().transferRequests().find(cases[1].id).value().upload()->parentID, 0xFFFFFFFFu);
    const TransferQueueRequest::Download* photos =
        engine().transferRequests().find(folderDownload).value().download();
    ASSERT_TRUE(photos);
    // The new destination is the old one with "-Recovered-" and the UUID appended, so it lies
    // beside the half-filled folder and leaves that as it was.
    const QString recovery = halfFolder + QStringLiteral("-Recovered-6D8F1A2B-3C4D-4E5F-8A9B-0C1D2E3F4A5B");
    EXPECT_EQ(photos->destination, recovery);
    EXPECT_FALSE(photos->expectedDestination.exists);
    // The journal has to take the new path along with the request. Otherwise the next start would
    // look at the old folder again and know nothing of the recovery folder.
    EXPECT_EQ(console->journal->findRecord(folderDownload)->request.localPath, recovery);
}

TEST_F(JournalRestorationTest, ASessionThatIsNoLongerCurrentRestoresNothing) {
    const QString source = localFile(QStringLiteral("up/game.nsp"), pattern(300));
    const QUuid id = journal(QStringLiteral("game.nsp"), upload(source, {}));
    ASSERT_TRUE(console->connect());
    // The lease is copied while the session is current and used after the disconnect. The task
    // still has to finish normally, without a request and without a card, since a lost session
    // says nothing about the item.
    const SessionLease old = console->lease();
    console->controller->disconnect(true);
    settle();
    ASSERT_TRUE(finish(restoration->restoreRequests(old)));
    EXPECT_FALSE(engine().transferRequests().contains(id));
    EXPECT_TRUE(model().reliabilityWarnings().isEmpty());
}

// --- Leftovers of interrupted uploads ---

TEST_F(JournalRestorationTest, AnUploadThatReachedItsNameIsCompletedAndTheRestSettled) {
    // The partial data of an interrupted upload. It belongs to no name in particular, and must be
    // gone after the run, as the expected folder entries leave it out.
    consoleFile(QStringLiteral("Games/.kestrune-aaaaaaaa-0000-0000-0000-000000000000.uploading"), "partial");
    const QString done = localFile(QStringLiteral("up/done.nsp"), pattern(400));
    // The file on the device has the size and the modification date of the local source, which is
    // how the run can tell that the upload reached its final name before it was cut off.
    consoleFile(QStringLiteral("Games/done.nsp"), pattern(400),
                LocalFileFingerprint::read(done).modifiedAt->toDateTime());
    // A backup of the file that "done.nsp" replaced. As the new file is in place, the old one is
    // no longer needed and is removed.
    consoleFile(QStringLiteral("Games/") +
                    SafeUpload::temporaryBackupName(QStringLiteral("done.nsp"),
                                                    QUuid::createUuid().toString(QUuid::WithoutBraces)),
                "old");
    const QString restored = localFile(QStringLiteral("up/back.nsp"), pattern(500));
    const QString backName = SafeUpload::temporaryBackupName(
        QStringLiteral("back.nsp"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    // Only the backup exists and nothing bears the name "back.nsp", so the upload was cut between
    // moving the old file aside and putting the new one in place. The run gives the backup its
    // name back.
    consoleFile(QStringLiteral("Games/") + backName, "old back");
    const QString stuck = localFile(QStringLiteral("up/stuck.nsp"), pattern(600));
    // The name is taken by a file that is not the upload, while a backup exists too. Neither can
    // be discarded without risking data, so both stay and a card names the backup.
    consoleFile(QStringLiteral("Games/stuck.nsp"), "someone else's");
    const QString stuckBackup = SafeUpload::temporaryBackupName(
        QStringLiteral("stuck.nsp"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    consoleFile(QStringLiteral("Games/") + stuckBackup, "old stuck");
    const QStringList games{QStringLiteral("Games")};

    const QUuid doneID = journal(QStringLiteral("done.nsp"), upload(done, games));
    const QUuid failedDone = journal(QStringLiteral("done.nsp"), upload(done, games), State::failed);
    const QUuid backID = journal(QStringLiteral("back.nsp"), upload(restored, games));
    const QUuid stuckID = journal(QStringLiteral("stuck.nsp"), upload(stuck, games));
    ASSERT_NO_FATAL_FAILURE(connectAndRestore());

    EXPECT_EQ(item(doneID).state, State::completed);
    // The item is completed on the evidence found on the device, not by the transfer itself, and
    // so must not claim a verified result.
    EXPECT_EQ(item(doneID).verification, Verification::notVerified);
    EXPECT_FALSE(item(doneID).error);
    EXPECT_FALSE(engine().transferRequests().contains(doneID));
    EXPECT_EQ(console->journal->findRecord(doneID)->state, QStringLiteral("completed"));
    // A failed item had its outcome: it is offered again as it was.
    EXPECT_EQ(item(failedDone).state, State::failed);
    EXPECT_TRUE(engine().transferRequests().contains(failedDone));
    // The backup went back to its name, and the item may be retried.
    EXPECT_EQ(fileContents(console->consolePath(QStringLiteral("Games/back.nsp"))), QByteArray("old back"));
    EXPECT_TRUE(engine().transferRequests().contains(backID));
    EXPECT_EQ(item(stuckID).state, State::interrupted);

    // What is left of the seven files: the partial data and the backup of "done.nsp" are gone, and
    // the backup of "back.nsp" now bears that name.
    QStringList expected{stuckBackup, QStringLiteral("back.nsp"), QStringLiteral("done.nsp"),
                         QStringLiteral("stuck.nsp")};
    expected.sort();
    EXPECT_EQ(folderEntries(console->consolePath(QStringLiteral("Games"))), expected);
    int leftoverWarnings = 0;
    for (const ReliabilityWarning& warning : model().reliabilityWarnings()) {
        if (warning.title != QStringLiteral("Interrupted upload left items on the device"))
            continue;
        ++leftoverWarnings;
        EXPECT_FALSE(warning.recovery);
        EXPECT_THAT(warning.message.toStdString(),
                    ::testing::HasSubstr(("“" + stuckBackup + "”").toStdString()));
    }
    // Four items upload into this folder, yet its leftovers are settled once, so the single backup
    // that stays is reported by a single card.
    EXPECT_EQ(leftoverWarnings, 1);
}

TEST_F(JournalRestorationTest, LeftoversAreNotTouchedOnADeviceThatIsNotConfirmed) {
    const QString hidden = QStringLiteral("Games/.kestrune-aaaaaaaa-0000-0000-0000-000000000000.uploading");
    // The same kind of partial file that is removed on a confirmed device. The item is refused
    // before its folder is settled, so nothing on a device that may not be the right one is
    // deleted.
    consoleFile(hidden, "partial");
    const QString source = localFile(QStringLiteral("up/game.nsp"), pattern(300));
    journal(QStringLiteral("game.nsp"), upload(source, {QStringLiteral("Games")}), State::interrupted,
            QStringLiteral("057E:3000:DBI:OTHER"));
    ASSERT_NO_FATAL_FAILURE(connectAndRestore());
    EXPECT_TRUE(QFile::exists(console->consolePath(hidden)));
}

TEST_F(JournalRestorationTest, AnInterruptedFolderUploadIsSettledBelowItsFolderAndOfferedAgain) {
    const QString pack = console->dataPath(QStringLiteral("up/Pack"));
    localFile(QStringLiteral("up/Pack/a/b.txt"), "new b");
    const QString temporary = QStringLiteral(".kestrune-bbbbbbbb-0000-0000-0000-000000000000.uploading");
    // The leftovers lie two levels below the journalled parent "Games", so the run has to walk the
    // uploaded folder's own tree on the device to find them.
    consoleFile(QStringLiteral("Games/Pack/a/") + temporary, "partial");
    const QString backup = SafeUpload::temporaryBackupName(
        QStringLiteral("b.txt"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    consoleFile(QStringLiteral("Games/Pack/a/") + backup, "old b");
    const QUuid id = journal(QStringLiteral("Pack"), upload(pack, {QStringLiteral("Games")}));
    int requestsChanged = 0;
    int deviceChanged = 0;
    // Connected before the run starts, since both signals come while it ends and a later
    // connection would miss them.
    QObject::connect(restoration.get(), &JournalRestoration::requestsChanged, [&] { ++requestsChanged; });
    QObject::connect(restoration.get(), &JournalRestoration::deviceContentsChanged, [&] { ++deviceChanged; });
    ASSERT_NO_FATAL_FAILURE(connectAndRestore());
    // The panel and the listing follow, once for the whole run.
    EXPECT_EQ(requestsChanged, 1);
    EXPECT_EQ(deviceChanged, 1);

    // The replaced file has its name back; the partial one is gone.
    EXPECT_EQ(folderEntries(console->consolePath(QStringLiteral("Games/Pack/a"))),
              QStringList{QStringLiteral("b.txt")});
    EXPECT_EQ(fileContents(console->consolePath(QStringLiteral("Games/Pack/a/b.txt"))), QByteArray("old b"));
    ASSERT_TRUE(engine().transferRequests().contains(id));
    const TransferQueueRequest::Upload* request = engine().transferRequests().find(id).value().upload();
    ASSERT_TRUE(request);
    // The request again covers the whole folder and aims at the parent "Games", not at the
    // subfolder where the leftovers were settled.
    EXPECT_EQ(request->localPath, pack);
    EXPECT_EQ(request->parentID, console->object(QStringLiteral("Games")).id);
    EXPECT_TRUE(warningsFor(id).isEmpty());
}

TEST_F(JournalRestorationTest, ManyItemsFromOneFolderCostAListingOfEachFolderAndNoCommandPerItem) {
    constexpr int downloads = 120;
    constexpr int uploads = 60;
    const QStringList path{QStringLiteral("Games"), QStringLiteral("Saves")};
    QDir().mkpath(console->dataPath(QStringLiteral("in")));
    // Each download has a matching file on the device, so all of them can be restored. The uploads
    // go into the same folder but leave no trace there, so settling finds nothing to do.
    for (int index = 0; index < downloads; ++index) {
        const QString name = QStringLiteral("save-%1.bin").arg(index);
        consoleFile(QStringLiteral("Games/Saves/") + name, pattern(100));
        journal(name, download(name, false, 100, console->dataPath(QStringLiteral("in/") + name), path));
    }
    for (int index = 0; index < uploads; ++index) {
        const QString name = QStringLiteral("up-%1.bin").arg(index);
        journal(name, upload(localFile(QStringLiteral("up/") + name, pattern(50)), path));
    }
    std::shared_ptr<CountingMTPTransport> counting;
    // The wrapper has to be installed before connecting, because the session is built on the
    // transport it returns. The test keeps its own pointer to read the counter while the session
    // uses the same object.
    console->wrapTransport = [&](std::shared_ptr<MTPTransport> inner) {
        counting = std::make_shared<CountingMTPTransport>(std::move(inner));
        return counting;
    };
    ASSERT_TRUE(console->connect());
    ASSERT_TRUE(counting);

    // What one listing of each folder on the way costs on this device.
    counting->reset();
    const std::shared_ptr<MTPDeviceSession> session = console->session();
    const quint32 games = console->object(QStringLiteral("Games")).id;
    const quint32 saves = console->object(QStringLiteral("Saves"), games).id;
    // Looking up the two handles goes through the device as well, so the counter is reset again
    // and measures just the three listings that follow.
    counting->reset();
    session->list(1, mtp::rootParent);
    session->list(1, games);
    session->list(1, saves);
    const quint64 listings = counting->commands();

    counting->reset();
    int deviceChanged = 0;
    QObject::connect(restoration.get(), &JournalRestoration::deviceContentsChanged, [&] { ++deviceChanged; });
    ASSERT_TRUE(finish(restoration->restoreRequests(console->lease())));
    const quint64 restoring = counting->commands();
    // 120 downloads and 60 uploads give 180 requests; a low count of commands would prove nothing
    // if items had been skipped.
    EXPECT_EQ(engine().transferRequests().size(), downloads + uploads);
    // Nothing was left to settle: the listing shown stays as it is.
    EXPECT_EQ(deviceChanged, 0);
    // The uploads' folder is listed once more to settle it; nothing is asked per item.
    const quint64 savesListing = [&] {
        counting->reset();
        session->list(1, saves);
        return counting->commands();
    }();
    // The limit is one listing of the root, "Games" and "Saves", a second listing of "Saves", and
    // four commands to spare. Even one command for each item would add 180 and exceed it.
    EXPECT_LE(restoring, listings + savesListing + 4);
}

TEST_F(JournalRestorationTest,
       StartUpRemovesOnlyThisApplicationsPartialDownloadsWhereUnfinishedDownloadsWrote) {
    // The UUID is in upper case, which is part of the form: the same name in lower case is not
    // recognised and its file must stay.
    const QString partial = QStringLiteral(".kestrune-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    struct NameCase {
        QString name;
        bool partial;
    };
    // Each entry after the first breaks the form in one way: letter case, a suffix, the backup
    // prefix, a shortened UUID, the missing leading dot. Such files may belong to something else,
    // so the match has to be exact.
    const QList<NameCase> names{
        {partial, true},
        {partial.toLower(), false},
        {partial + QStringLiteral(".uploading"), false},
        {QStringLiteral(".kestrune-backup-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"), false},
        {QStringLiteral(".kestrune-0F1E2D3C"), false},
        {QStringLiteral("kestrune-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"), false},
    };
    for (const NameCase& each : names)
        EXPECT_EQ(JournalRestoration::isPartialDownloadName(each.name), each.partial)
            << each.name.toStdString();

    // A file download's folder, a folder download's tree, a finished download's folder, and a
    // folder no download wrote to.
    const QString files = console->dataPath(QStringLiteral("files"));
    const QString tree = console->dataPath(QStringLiteral("tree/Photos"));
    const QString finished = console->dataPath(QStringLiteral("finished"));
    const QString elsewhere = console->dataPath(QStringLiteral("elsewhere"));
    // Six names in five folders give 30 files. Only the first name in the first three folders may
    // disappear, so 27 of these must survive.
    for (const QString& folder : {files, tree, tree + QStringLiteral("/deep"), finished, elsewhere})
        for (const NameCase& each : names)
            writeFile(folder + QLatin1Char('/') + each.name, "x");
    QFile::link(files + QLatin1Char('/') + partial, elsewhere + QStringLiteral("/.kestrune-linked"));
    // For a file download the partial data lies beside the destination, so the parent folder is
    // cleaned. The folder download below is cleaned in its destination itself and in the folders
    // under it, and a failed item counts like an interrupted one.
    journal(QStringLiteral("a.bin"),
            download(QStringLiteral("a.bin"), false, 1, files + QStringLiteral("/a.bin"), {}));
    journal(QStringLiteral("Photos"), download(QStringLiteral("Photos"), true, 0, tree, {}), State::failed);
    // A completed download has nothing unfinished to clear away, so its folder is not searched
    // even though it holds a file of the right form.
    journal(QStringLiteral("b.bin"),
            download(QStringLiteral("b.bin"), false, 1, finished + QStringLiteral("/b.bin"), {}),
            State::completed);

    restoration->restoreQueue();

    for (const QString& folder : {files, tree, tree + QStringLiteral("/deep"), finished, elsewhere}) {
        const bool cleaned = folder != finished && folder != elsewhere;
        for (const NameCase& each : names) {
            SCOPED_TRACE((folder + QLatin1Char('/') + each.name).toStdString());
            // Checks both directions: the partial files are gone from the cleaned folders, and the
            // similar names there, like everything in the other two folders, are still present.
            EXPECT_EQ(QFile::exists(folder + QLatin1Char('/') + each.name), !(cleaned && each.partial));
        }
    }
}

} // namespace
} // namespace kestrune::testing
