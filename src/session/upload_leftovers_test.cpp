/*
 * Runs the settling of interrupted uploads against real folders on disk, served as a console by
 * the switch simulator, and checks what is left there afterwards. LeftoverConsole owns the two
 * temporary folders and the fault-injecting transport. A test puts files into the console folder
 * directly, plugs in a session, settles, and then compares both the returned Outcome and the files
 * themselves. The name checks need no device, and the last two tests call settleFolder on the
 * session's channel instead of going through the session. Armed failures belong to the newest
 * transport, so they have to be set after plugIn.
 */
#include "base/errors.h"
#include "base/file_system.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_sentinels.h"
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "session/folder_leftovers.h"
#include "session/mtp_device_session.h"
#include "session/safe_upload.h"
#include "testing/failing_mtp_transport.h"
#include "testing/local_test_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using ::testing::IsEmpty;

constexpr quint32 sdCard = 1;
constexpr quint32 rootFolder = mtp::rootParent;
const QString gameName = QStringLiteral("Game.nsp");
// A well-formed UUID, because a backup name ending in anything else is not recognised.
const QString backupID = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
// The two dates lie 100,000,000 s apart, far beyond the 2 s tolerance, so the old version can't
// pass for the new one by its date.
const QDateTime oldDate = QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC);
const QDateTime newDate = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);

// Built by SafeUpload itself, so the tests follow the names a replacement really gives, shortening
// of long names included.
QString backupOf(const QString& name, const QString& id = backupID) {
    return SafeUpload::temporaryBackupName(name, id);
}

// Fills the first UUID group with eight copies of the digit: 'a' gives
// ".kestrune-aaaaaaaa-0000-0000-0000-000000000000.uploading". Different digits give distinct files
// in one folder. The digit must be hexadecimal for the name to count as a temporary one.
QString temporaryName(char digit) {
    return QStringLiteral(".kestrune-%1-0000-0000-0000-000000000000.uploading")
        .arg(QString(8, QLatin1Char(digit)));
}

// Deliberately looser than the checks in leftovers: it also matches look-alikes such as
// ".kestrune-notes". A test can therefore see both what should have gone and what should have
// stayed. Temporaries match by their start, backups by the marker after the file's name.
bool isHiddenOfThisApp(const QString& name) {
    return name.startsWith(QLatin1String(".kestrune-")) || name.contains(QLatin1String(".kestrune-backup-"));
}

// A console folder on the switch simulator and a local source "Game.nsp", new and larger than
// the old version the console may hold.
class LeftoverConsole {
public:
    // The source gets newDate so that an upload carries the same date interrupted() reports. The
    // members used here are declared further down but are already initialised when the body runs.
    LeftoverConsole() {
        source = local.filePath(gameName);
        writeFile(source, newBytes);
        fs::applyLocalTimestamps(source, newDate);
    }

    QString consolePath(const QString& name) const { return console.filePath(name); }
    // Writes straight into the console's folder, past any session. The date is set last because
    // writing the bytes changes it.
    void put(const QString& name, const QByteArray& bytes, const QDateTime& modified) {
        writeFile(consolePath(name), bytes);
        fs::applyLocalTimestamps(consolePath(name), modified);
    }
    // A session over a transport that can be told to fail, as the console is plugged in anew.
    std::shared_ptr<MTPDeviceSession> plugIn() {
        LocalSwitchMTPTransport::Options simulator;
        // Both figures are 1 GiB (0x40000000), against the 3000 bytes an upload sends, so the
        // reported space does not depend on the disk the tests run on.
        simulator.volumeSpace = [](const QString&) { return simfs::VolumeSpace{0x40000000, 0x40000000}; };
        // Every call serves the same folder, so whatever an earlier session left there is what the
        // next one finds.
        auto transport = std::make_shared<LocalSwitchMTPTransport>(
            console.path(), false, LocalSwitchMTPTransport::Environment{}, simulator);
        // Replaces the previous link: from here on calls() and failAtCall() concern the new
        // session's transport, and a failure armed on the old one no longer applies.
        link = std::make_shared<FailingMTPTransport>(transport);
        return MTPDeviceSession::open(link, QStringLiteral("Nintendo Switch"), {});
    }
    // Must agree with the source written in the constructor, since settling compares exactly this
    // size and date with the file under the final name.
    leftovers::InterruptedUpload interrupted() const {
        return {sdCard, rootFolder, gameName, quint64(newBytes.size()), newDate};
    }
    UploadRequest request() const {
        UploadRequest request;
        request.localPath = source;
        request.storageID = sdCard;
        request.parentID = rootFolder;
        // Read from the file when the request is made, after the constructor has given it its
        // content and date.
        request.expectedSource = LocalFileFingerprint::read(source);
        return request;
    }
    QStringList hiddenLeft() const {
        QStringList names = folderEntries(console.path());
        names.removeIf([](const QString& name) { return !isHiddenOfThisApp(name); });
        return names;
    }

    // The versions differ in size, 1000 against 3000 bytes, so either can be told from the other
    // by size alone as well as by date.
    const QByteArray oldBytes = pattern(1000);
    const QByteArray newBytes = pattern(3000);
    // Removed from disk with the object, so each LeftoverConsole starts from an empty console.
    QTemporaryDir console;
    QTemporaryDir local;
    QString source;
    std::shared_ptr<FailingMTPTransport> link;
};

TEST(UploadLeftoverNames, RecogniseOnlyTheFormsASafeUploadGives) {
    EXPECT_TRUE(leftovers::isTemporaryUploadName(temporaryName('a')));
    // Upper-case hexadecimal digits are accepted too.
    EXPECT_TRUE(leftovers::isTemporaryUploadName(temporaryName('A')));
    // Near misses, in order: no UUID in the middle, the leading dot missing (mid(10) drops the ten
    // characters of ".kestrune-"), something after ".uploading", and an unrelated hidden file.
    for (const QString& other : {QStringLiteral(".kestrune-notauuid.uploading"),
                                 QStringLiteral("kestrune-") + temporaryName('a').mid(10),
                                 temporaryName('a') + QStringLiteral(".part"), QStringLiteral(".hidden")})
        EXPECT_FALSE(leftovers::isTemporaryUploadName(other)) << other.toStdString();

    EXPECT_TRUE(leftovers::isBackupNameOf(backupOf(gameName), gameName));
    // The replaced file may have been spelled in another case.
    EXPECT_TRUE(leftovers::isBackupNameOf(backupOf(QStringLiteral("game.NSP")), gameName));
    EXPECT_FALSE(leftovers::isBackupNameOf(backupOf(QStringLiteral("Other.nsp")), gameName));
    // "Game.ns" is a beginning of "Game.nsp". Shortened backups may hold just the beginning of a
    // name, but that must not let a short name's backup pass for a longer name's.
    EXPECT_FALSE(leftovers::isBackupNameOf(backupOf(QStringLiteral("Game.ns")), gameName));
    // The marker is there, but "1234" is no UUID.
    EXPECT_FALSE(leftovers::isBackupNameOf(gameName + QStringLiteral(".kestrune-backup-1234"), gameName));
    // A long name is cut short in its backup; it is still recognised, and so is nothing shorter.
    const QString longName = QString(240, QLatin1Char('a')) + QStringLiteral(".nsp");
    // Makes sure the name really was shortened: ".kestrune-backup-" has 17 characters and a UUID
    // 36, so an uncut backup would be 53 longer than the 244 of longName.
    ASSERT_LT(backupOf(longName).size(), longName.size() + 53);
    EXPECT_TRUE(leftovers::isBackupNameOf(backupOf(longName), longName));
    // The 200 letters are also how the backup starts, yet more of the original name than that was
    // kept, so it belongs to another file.
    EXPECT_FALSE(leftovers::isBackupNameOf(backupOf(longName), QString(200, QLatin1Char('a'))));
}

// What a folder holds when the device comes back, and what settling must make of it.
struct SettleCase {
    const char* title;
    // The final name's content and date; empty bytes: nothing under the final name.
    QByteArray finalBytes;
    // Ignored when finalBytes is empty, as no file is written then.
    QDateTime finalDate;
    // Names only: the test gives each backup oldBytes and oldDate, so finding oldBytes under the
    // final name afterwards shows that a backup was renamed back.
    QStringList backups;
    QStringList temporaries;
    // Expected afterwards.
    QByteArray finalAfter;
    // Without the look-alikes, which the test adds itself to what it expects.
    QStringList hiddenAfter;
    bool complete = false;
    // Compared in order as well, so two backups must be listed as settling reports them.
    QStringList unsettled;
};

TEST(UploadLeftovers, SettleEachKindOfLeftoverAndKeepWhatCouldBeTheOnlyCopy) {
    const QByteArray oldBytes = pattern(1000);
    const QByteArray newBytes = pattern(3000);
    const QString backup = backupOf(gameName);
    const QString secondBackup = backupOf(gameName, QStringLiteral("11111111-2222-3333-4444-555555555555"));
    // A backup is given up only against proof that the new version arrived, and renamed only when
    // the final name is free and there is a single candidate. The 2 s and 3 s cases sit on either
    // side of the date tolerance; the wrong-size case has the right date, so size has to count by
    // itself.
    const QList<SettleCase> cases{
        {"hidden temporaries go, the old version stays",
         oldBytes,
         oldDate,
         {},
         {temporaryName('a'), temporaryName('b')},
         oldBytes,
         {},
         false,
         {}},
        {"a backup goes back to its free name",
         {},
         {},
         {backup},
         {temporaryName('a')},
         oldBytes,
         {},
         false,
         {}},
        {"the backup of a finished replacement goes",
         newBytes,
         newDate,
         {backup},
         {},
         newBytes,
         {},
         true,
         {}},
        {"a new upload that reached its name is complete", newBytes, newDate, {}, {}, newBytes, {}, true, {}},
        {"a date within 2 s still counts",
         newBytes,
         newDate.addSecs(2),
         {backup},
         {},
         newBytes,
         {},
         true,
         {}},
        {"a date 3 s off is another file: the backup stays",
         newBytes,
         newDate.addSecs(3),
         {backup},
         {},
         newBytes,
         {backup},
         false,
         {backup}},
        {"another size under the final name: the backup stays",
         oldBytes,
         newDate,
         {backup},
         {},
         oldBytes,
         {backup},
         false,
         {backup}},
        {"two backups for a free name: neither is chosen",
         {},
         {},
         {backup, secondBackup},
         {},
         {},
         {backup, secondBackup},
         false,
         {backup, secondBackup}},
    };
    for (const SettleCase& each : cases) {
        SCOPED_TRACE(each.title);
        LeftoverConsole console;
        // Empty bytes create no file at all, so the final name is free rather than held by an
        // empty file.
        if (!each.finalBytes.isEmpty())
            console.put(gameName, each.finalBytes, each.finalDate);
        for (const QString& name : each.backups)
            console.put(name, oldBytes, oldDate);
        for (const QString& name : each.temporaries)
            console.put(name, newBytes.left(100), newDate);
        // Look-alikes of other files and of users stay whatever happens.
        const QStringList strangers{backupOf(QStringLiteral("Other.nsp")), QStringLiteral(".kestrune-notes"),
                                    QStringLiteral("Game.nsp.kestrune-backup-mine")};
        for (const QString& name : strangers)
            console.put(name, "x", oldDate);

        const std::shared_ptr<MTPDeviceSession> session = console.plugIn();
        const leftovers::Outcome outcome = session->settleUploadLeftovers(console.interrupted());

        EXPECT_EQ(outcome.uploadComplete, each.complete);
        EXPECT_EQ(outcome.unsettled, each.unsettled);
        EXPECT_EQ(fileContents(console.consolePath(gameName)), each.finalAfter);
        // All three look-alikes match isHiddenOfThisApp, so hiddenLeft() reports them next to any
        // backup that stayed.
        QStringList expectedHidden = each.hiddenAfter + strangers;
        expectedHidden.removeIf([](const QString& name) { return !isHiddenOfThisApp(name); });
        // List comparison depends on order, and the look-alikes were simply appended.
        expectedHidden.sort();
        EXPECT_EQ(console.hiddenLeft(), expectedHidden);
        for (const QString& name : strangers)
            EXPECT_EQ(fileContents(console.consolePath(name)), QByteArray("x")) << name.toStdString();
        session->close();
    }
}

// The upload is called "Game.nsp" but the replaced file was "game.NSP". The backup is matched
// regardless of case, and the name given back is the one inside the backup's name, not the
// upload's.
TEST(UploadLeftovers, ABackupGetsItsOwnSpellingBack) {
    LeftoverConsole console;
    const QString backup = backupOf(QStringLiteral("game.NSP"));
    console.put(backup, console.oldBytes, oldDate);
    const std::shared_ptr<MTPDeviceSession> session = console.plugIn();

    const leftovers::Outcome outcome = session->settleUploadLeftovers(console.interrupted());

    // `restored` names the backup as it was found, not the name it got back.
    EXPECT_EQ(outcome.restored, QStringList{backup});
    EXPECT_THAT(console.hiddenLeft(), IsEmpty());
    EXPECT_EQ(fileContents(console.consolePath(QStringLiteral("game.NSP"))), console.oldBytes);
    session->close();
}

TEST(UploadLeftovers, AStepTheDeviceRefusesLeavesItsItemNamedAndTheRestSettled) {
    LeftoverConsole console;
    console.put(temporaryName('a'), "partial", newDate);
    console.put(gameName, console.oldBytes, oldDate);
    const std::shared_ptr<MTPDeviceSession> session = console.plugIn();
    // The listing gets through, then the device is gone.
    const leftovers::Outcome listedOnly = [&] {
        // Measures what one listing of this folder costs in transport calls. If it takes n,
        // failing at call n + 1 lets settling's own listing through and hits the first step after
        // it, the deletion of the temporary file.
        const quint64 before = console.link->calls();
        session->list(sdCard, rootFolder);
        const quint64 listing = console.link->calls() - before;
        console.link->failAtCall(listing + 1);
        return session->settleUploadLeftovers(console.interrupted());
    }();
    EXPECT_EQ(listedOnly.unsettled, QStringList{temporaryName('a')});
    // The final name still holds the old 1000 bytes, not the 3000 sent.
    EXPECT_FALSE(listedOnly.uploadComplete);

    // A listing that fails settles nothing and says why.
    const std::shared_ptr<MTPDeviceSession> again = console.plugIn();
    // The count starts when the failure is armed, not when the session opened, so the very first
    // call of settling fails.
    console.link->failAtCall(1);
    EXPECT_THROW(again->settleUploadLeftovers(console.interrupted()), MTPProtocolError);
}

// The console is unplugged at every transport call of an upload in turn. Once it is back and the
// folder is settled, the final name holds the whole old or the whole new version, settling says
// which, and nothing hidden of this app is left.
void unplugAtEveryStep(bool replacing) {
    // First an undisturbed upload counts the transport calls, then the upload is repeated once per
    // call with that call failing. The ASSERT checks leave this function early, which is possible
    // because it returns void.
    quint64 calls = 0;
    {
        LeftoverConsole console;
        if (replacing)
            console.put(gameName, console.oldBytes, oldDate);
        const std::shared_ptr<MTPDeviceSession> session = console.plugIn();
        const quint64 before = console.link->calls();
        const UploadResult result = session->upload(console.request(), {});
        calls = console.link->calls() - before;
        // The counted run must include deleting the backup without trouble, so that cuts during
        // this last part are tried too.
        ASSERT_THAT(result.backupCleanupFailures, IsEmpty());
        ASSERT_EQ(fileContents(console.consolePath(gameName)), console.newBytes);
        session->close();
    }
    // With too few calls the loop below would prove little, and with none it would pass without
    // checking anything.
    ASSERT_GT(calls, 10u);
    int completed = 0;
    int restoredOld = 0;
    // Counts from 1 up to and including the last call, so the cut also falls on the upload's final
    // exchange.
    for (quint64 step = 1; step <= calls; ++step) {
        SCOPED_TRACE(step);
        LeftoverConsole console;
        if (replacing)
            console.put(gameName, console.oldBytes, oldDate);
        std::shared_ptr<MTPDeviceSession> session = console.plugIn();
        console.link->failAtCall(step);
        // Whether the upload throws does not matter here; the state of the folder decides.
        try {
            session->upload(console.request(), {});
        } catch (const std::exception&) {
            // The unplugged console.
        }
        // The old session is gone before the console is plugged in again, as after a real
        // unplugging.
        session->close();
        session.reset();

        // plugIn makes a fresh link with no failure armed, so settling itself runs undisturbed.
        const std::shared_ptr<MTPDeviceSession> back = console.plugIn();
        const leftovers::Outcome outcome = back->settleUploadLeftovers(console.interrupted());
        back->close();

        const QByteArray final = fileContents(console.consolePath(gameName));
        EXPECT_THAT(outcome.unsettled, IsEmpty());
        EXPECT_THAT(console.hiddenLeft(), IsEmpty());
        // A whole new version must be reported as complete even if the upload ended in an error,
        // for instance when the cut came after the final name was given.
        if (final == console.newBytes) {
            EXPECT_TRUE(outcome.uploadComplete);
            ++completed;
        } else {
            EXPECT_FALSE(outcome.uploadComplete);
            // Anything but the whole old version, or nothing for a new upload, fails here, a
            // partly written file included.
            EXPECT_EQ(final, replacing ? console.oldBytes : QByteArray());
            // Empty contents alone could also come from an empty file, so the file's existence is
            // checked separately.
            EXPECT_EQ(QFileInfo::exists(console.consolePath(gameName)), replacing);
            // Adds 1 when the old version had to be fetched back from its backup, as opposed to
            // never having been moved.
            restoredOld += replacing && !outcome.restored.isEmpty();
        }
    }
    // Both ends were reached: cuts before the new name was given and after.
    EXPECT_GT(completed, 0);
    if (replacing) {
        // Shows that some cut fell between setting the old version aside and giving the new one
        // its name, the moment when the backup is the only whole copy on the console.
        EXPECT_GT(restoredOld, 0);
    }
}

TEST(UploadLeftovers, AReplacementUnpluggedAtEveryStepEndsWithOneWholeVersion) {
    unplugAtEveryStep(true);
}

TEST(UploadLeftovers, ANewUploadUnpluggedAtEveryStepLeavesNothingHidden) {
    unplugAtEveryStep(false);
}

// Every hidden name of this application under a console folder, as paths relative to it.
QStringList hiddenBelow(const QString& root) {
    QStringList found;
    // Hidden is needed because names starting with a dot are hidden on Unix and would otherwise be
    // skipped.
    QDirIterator entries(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        if (isHiddenOfThisApp(entries.fileName()))
            found.append(QDir(root).relativeFilePath(path));
    }
    // The iterator promises no order, and callers compare whole lists.
    found.sort();
    return found;
}

TEST(UploadLeftovers, AFolderUploadIsSettledThroughItsWholeSubtreeAgainstItsLocalFiles) {
    LeftoverConsole console;
    const QString pack = console.local.filePath(QStringLiteral("Pack"));
    // Each local file gets newDate, because the file on the console is judged against its local
    // counterpart by size and date.
    const auto local = [&](const QString& relative, const QByteArray& bytes) {
        writeFile(pack + QLatin1Char('/') + relative, bytes);
        fs::applyLocalTimestamps(pack + QLatin1Char('/') + relative, newDate);
    };
    local(QStringLiteral("c.txt"), console.newBytes);
    local(QStringLiteral("a/b.txt"), console.newBytes);
    local(QStringLiteral("a/d.txt"), console.newBytes);

    // A temporary at each level; below, each backup rule once.
    console.put(temporaryName('1'), "partial", newDate);
    console.put(QStringLiteral("Pack/") + temporaryName('2'), "partial", newDate);
    console.put(QStringLiteral("Pack/a/") + temporaryName('3'), "partial", newDate);
    // Its new version never arrived: the backup is the only copy.
    console.put(QStringLiteral("Pack/") + backupOf(QStringLiteral("c.txt")), console.oldBytes, oldDate);
    // The new version arrived: the backup goes.
    console.put(QStringLiteral("Pack/a/b.txt"), console.newBytes, newDate);
    console.put(QStringLiteral("Pack/a/") + backupOf(QStringLiteral("b.txt")), console.oldBytes, oldDate);
    // Something else holds the name: both stay for the user.
    console.put(QStringLiteral("Pack/a/d.txt"), "someone else's", oldDate);
    console.put(QStringLiteral("Pack/a/") + backupOf(QStringLiteral("d.txt")), console.oldBytes, oldDate);
    // A folder the upload never sent to is not this upload's to touch.
    console.put(QStringLiteral("Pack/elsewhere/") + temporaryName('4'), "partial", newDate);
    const std::shared_ptr<MTPDeviceSession> session = console.plugIn();

    // The item is the folder "Pack" itself, so no size or date is given; what was sent is read
    // from the files below localFolder.
    leftovers::SentItem sent;
    sent.upload.storageID = sdCard;
    sent.upload.parentID = rootFolder;
    sent.upload.name = QStringLiteral("Pack");
    sent.localFolder = pack;
    const leftovers::Outcome outcome =
        leftovers::settleFolder(session->channel(), session->facts(), {sent}, {}).first();
    session->close();

    // Of the three files sent, just b.txt arrived, so the folder as a whole is not complete.
    EXPECT_FALSE(outcome.uploadComplete);
    EXPECT_EQ(outcome.restored, QStringList{backupOf(QStringLiteral("c.txt"))});
    EXPECT_EQ(outcome.unsettled, QStringList{backupOf(QStringLiteral("d.txt"))});
    // The temporaries '1', '2' and '3' and the backup of b.txt. The first lies beside "Pack", in
    // the folder the upload went into.
    EXPECT_EQ(outcome.removed.size(), 4);
    EXPECT_EQ(hiddenBelow(console.console.path()),
              QStringList({QStringLiteral("Pack/a/") + backupOf(QStringLiteral("d.txt")),
                           QStringLiteral("Pack/elsewhere/") + temporaryName('4')}));
    EXPECT_EQ(fileContents(console.consolePath(QStringLiteral("Pack/c.txt"))), console.oldBytes);
    EXPECT_EQ(fileContents(console.consolePath(QStringLiteral("Pack/a/b.txt"))), console.newBytes);
    // Its 14 bytes and older date match neither the size nor the date of the local d.txt, so it is
    // not taken for the sent version.
    EXPECT_EQ(fileContents(console.consolePath(QStringLiteral("Pack/a/d.txt"))),
              QByteArray("someone else's"));
}

TEST(UploadLeftovers, UploadsIntoOneFolderAreSettledTogetherEachByItsOwnName) {
    LeftoverConsole console;
    // The items differ in name alone: same folder, same 3000 bytes, same date.
    const auto sent = [&](const QString& name) {
        leftovers::SentItem item{console.interrupted(), QString()};
        item.upload.name = name;
        return item;
    };
    console.put(temporaryName('a'), "partial", newDate);
    console.put(temporaryName('b'), "partial", newDate);
    // Reached its end.
    console.put(QStringLiteral("Done.nsp"), console.newBytes, newDate);
    console.put(backupOf(QStringLiteral("Done.nsp")), console.oldBytes, oldDate);
    // Cut short while replacing.
    console.put(backupOf(QStringLiteral("Cut.nsp")), console.oldBytes, oldDate);
    const std::shared_ptr<MTPDeviceSession> session = console.plugIn();

    const QList<leftovers::Outcome> outcomes =
        leftovers::settleFolder(session->channel(), session->facts(),
                                {sent(QStringLiteral("Done.nsp")), sent(QStringLiteral("Cut.nsp")),
                                 sent(QStringLiteral("Never.nsp"))},
                                {});
    session->close();

    // One outcome per item, in the order given; the checks below rely on it.
    ASSERT_EQ(outcomes.size(), 3);
    EXPECT_TRUE(outcomes[0].uploadComplete);
    // A temporary name does not tell which upload it belonged to, so both are reported once, with
    // the first item, ahead of its own backup.
    EXPECT_EQ(outcomes[0].removed,
              QStringList({temporaryName('a'), temporaryName('b'), backupOf(QStringLiteral("Done.nsp"))}));
    EXPECT_FALSE(outcomes[1].uploadComplete);
    EXPECT_EQ(outcomes[1].restored, QStringList{backupOf(QStringLiteral("Cut.nsp"))});
    // Neither a final file nor a backup exists under this name, so nothing is done for it and the
    // shared temporaries are not reported again.
    EXPECT_FALSE(outcomes[2].uploadComplete);
    EXPECT_THAT(outcomes[2].removed, IsEmpty());
    EXPECT_THAT(outcomes[2].restored, IsEmpty());
    EXPECT_THAT(console.hiddenLeft(), IsEmpty());
    EXPECT_EQ(fileContents(console.consolePath(QStringLiteral("Cut.nsp"))), console.oldBytes);
}

} // namespace
} // namespace kestrune::testing
