/*
 * Runs uploads end to end through a device session and checks the error text, the names and bytes
 * that land, and whether temporary or backup objects remain. One fixture works against a simulator
 * whose card is a local folder, so device contents can be read or altered behind the session's
 * back. The other uses a scripted device that can drop operations, fail chosen commands and count
 * the ones sent. A typical test writes a source, captures a replacement snapshot, perhaps changes
 * one side, uploads, and then looks at both sides. That order matters: a snapshot, source tree or
 * fingerprint has to be taken before the change it is meant to reveal.
 */
#include "base/errors.h"
#include "mtp/mtp_protocol_error.h"
#include "session/mtp_device_session.h"
#include "session/name_rules.h"
#include "session/safe_upload.h"
#include "testing/error_capture.h"
#include "testing/local_test_files.h"
#include "testing/log_recorder.h"
#include "testing/scripted_device.h"
#include "testing/simulator_session.h"
#include "testing/upload_request_builder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Expected = UploadReplacementSnapshot::Expected;

constexpr quint32 sd = SimulatorSession::sdCard;
constexpr quint32 root = SimulatorSession::rootFolder;

// Uploads into the simulator's SD card root from a local source folder.
class SafeUpload : public ::testing::Test {
public:
    // Calling this twice with one name rewrites the file in place, which is how tests change a
    // source after it was fingerprinted. Missing parent folders are made along the way, as the
    // nested "Saves/New/Deep" source relies on.
    QString local(const QString& relative, const QByteArray& bytes) {
        const QString path = source.filePath(relative);
        writeFile(path, bytes);
        return path;
    }
    // An existing folder is left as it is, so this also serves to get the path of a folder that a
    // test has already filled.
    QString localFolder(const QString& relative) {
        QDir(source.path()).mkpath(relative);
        return source.filePath(relative);
    }
    // Writing through this path skips the MTP session, so the session gets no word of the change,
    // just as when something on the console alters the card.
    QString device(const QString& relative) const { return sim.path(relative); }
    void putOnDevice(const QString& relative, const QByteArray& bytes) const {
        writeFile(device(relative), bytes);
    }

    // Entries are keyed by path relative to the uploaded item. The item itself has the empty key,
    // which is why tests look up QString() for a single file.
    UploadReplacementSnapshot capture(const QString& path, quint32 parent = root) {
        UploadReplacementSnapshot snapshot;
        sim.session->captureUploadReplacementSnapshot(path, sd, parent, QString(), snapshot);
        return snapshot;
    }
    // Progress goes to the shared reports list, so a test that uploads twice finds the reports of
    // both runs there. An empty authorization and a default token stand for an upload that nobody
    // questions or cancels.
    void upload(const QString& path, const std::optional<UploadReplacementSnapshot>& snapshot = std::nullopt,
                const std::optional<UploadSourceTree>& tree = std::nullopt,
                const std::function<void()>& authorization = {}, std::stop_token token = {}) {
        sim.session->upload(
            uploadOf(path).into(sd).fingerprinted().withSnapshot(snapshot).withSourceTree(tree).authorizedBy(
                authorization),
            record, token);
    }
    // Whatever the upload left under a temporary or backup name anywhere on the card.
    QStringList leftovers() const {
        QStringList found;
        // A std::function is used because the lambda has to call itself by name to go down the
        // tree.
        const std::function<void(const QString&)> walk = [&](const QString& folder) {
            for (const QString& name : folderEntries(folder)) {
                // Temporary names begin with the marker, while the backup marker is looked for
                // anywhere in the name, so a backup that keeps its original name in front is found
                // too.
                if (name.startsWith(QLatin1String(".kestrune-")) ||
                    name.contains(QLatin1String(".kestrune-backup-")))
                    found.append(name);
                if (QFileInfo(folder + '/' + name).isDir())
                    walk(folder + '/' + name);
            }
        };
        walk(sim.root.path());
        return found;
    }

    // Declared before the simulator because members are initialised in order and the simulator
    // takes this recorder's observer. Destruction runs in reverse, so the recorder also outlives
    // the session that logs to it.
    LogRecorder log;
    // The chunk size is 65536 bytes, small enough for a modest test file to span several chunks.
    SimulatorSession sim{{.transferChunkSize = 1 << 16, .uptime = {}, .logObserver = log.observer()}};
    QTemporaryDir source;
    QList<MTPTransferProgress> reports;
    MTPDeviceSession::ProgressCallback record = [this](const MTPTransferProgress& progress) {
        reports.append(progress);
    };
};

TEST_F(SafeUpload, PutsANewFileInPlaceUnderItsOwnName) {
    // 70000 bytes is more than one chunk of 65536, leaving 4464 for a second, so the contents
    // check below also covers the seam between the two.
    const QByteArray bytes(70000, 'x');
    upload(local("notes.txt", bytes));
    EXPECT_EQ(fileContents(device("notes.txt")), bytes);
    EXPECT_TRUE(leftovers().isEmpty());
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.first().name, "notes.txt");
    // The wait for the device's answer is the final report: the rename that follows the data adds
    // no progress of its own.
    EXPECT_EQ(reports.last().phase, MTPTransferProgress::Phase::awaitingDeviceResponse);
    // The INFO line names the temporary object, not the file.
    EXPECT_THAT(
        log.linesStartingWith("INFO mtp.upload.info bytes=70000 parent=4294967295 storage=1 file=.kestrune-")
            .value(0)
            .toStdString(),
        HasSubstr(".uploading"));
}

TEST_F(SafeUpload, ReplacesAFileWhoseNameDiffersOnlyInCaseWhenTheSnapshotRecordedIt) {
    putOnDevice("Photo.JPG", "old");
    const QString path = local("photo.jpg", "new photo");
    const UploadReplacementSnapshot snapshot = capture(path);
    // An existing file would be overwritten, so the user has to agree first. A folder that is
    // merely merged into does not set this flag.
    EXPECT_TRUE(snapshot.requiresConfirmation);
    ASSERT_TRUE(snapshot.entries.contains(QString()));
    // The snapshot keeps the device's spelling, not the source's, so the user can be shown the
    // item that is really there.
    EXPECT_EQ(snapshot.entries[QString()].existingObject()->name, "Photo.JPG");

    upload(path, snapshot);
    // The filter ignores case and the expected list has one entry, so the test fails if the old
    // spelling survives next to the new one, as it could on a host file system that tells cases
    // apart.
    EXPECT_EQ(folderEntries(sim.root.path())
                  .filter(QRegularExpression("^photo", QRegularExpression::CaseInsensitiveOption)),
              QStringList{"photo.jpg"});
    EXPECT_EQ(fileContents(device("photo.jpg")), "new photo");
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(SafeUpload, RefusesAReplacementTheSnapshotDidNotRecord) {
    putOnDevice("Photo.JPG", "old");
    const QString path = local("photo.jpg", "new");
    // Built by hand to claim that nothing was there. The upload then meets Photo.JPG, which the
    // snapshot says nobody has seen, and has to stop.
    UploadReplacementSnapshot reviewedEmpty;
    reviewedEmpty.entries.insert(QString(), Expected::absent());
    EXPECT_EQ(errorText([&] { upload(path, reviewedEmpty); }),
              "The destination changed after replacement was reviewed. Refresh the folder and try again.");
    // Changed on the console after the review: refused too.
    const UploadReplacementSnapshot snapshot = capture(path);
    // The size goes from 3 to 22 bytes, so the change shows even if both writes carry the same
    // modification time.
    putOnDevice("Photo.JPG", "touched on the console");
    EXPECT_EQ(errorText([&] { upload(path, snapshot); }),
              "The destination changed after replacement was reviewed. Refresh the folder and try again.");
    // The refusal has to come before the old file is moved aside or overwritten, so the console's
    // own version is still there in full.
    EXPECT_EQ(fileContents(device("Photo.JPG")), "touched on the console");
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(SafeUpload, RefusesConflictsBeforeWritingAnything) {
    // This name and the next differ only in case, so the setup needs a host file system that keeps
    // both. The lookup ignores case and cannot tell which one notes.txt would replace.
    putOnDevice("Notes.txt", "1");
    putOnDevice("notes.TXT", "2");
    putOnDevice("Saves", "a file");
    QDir(sim.root.path()).mkpath("Music");
    const struct {
        QString path;
        QString text;
    } cases[] = {
        {local("notes.txt", "x"),
         "The destination contains more than one item named “notes.txt”. Refresh the "
         "folder and review it before uploading."},
        {localFolder("saves"),
         "Cannot merge “saves” because the device already contains a file with that name."},
        {local("music", "x"),
         "Cannot replace “music” because the device already contains a folder with that name."},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.path.toStdString());
        // Capturing throws by itself when names are ambiguous. The first case therefore gets a
        // handmade snapshot, so that the upload's own check is the one that answers.
        UploadReplacementSnapshot snapshot;
        if (!item.text.startsWith("The destination contains"))
            snapshot = capture(item.path);
        else
            snapshot.entries.insert(QString(), Expected::absent());
        EXPECT_EQ(errorText([&] { upload(item.path, snapshot); }), item.text);
    }
    // The capture refuses the same ambiguity in its own words, which shows that the two checks are
    // separate.
    EXPECT_EQ(errorText([&] { capture(source.filePath("notes.txt")); }),
              "The device contains multiple items named notes.txt; refresh the folder before continuing.");
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_EQ(fileContents(device("Saves")), "a file");
}

TEST_F(SafeUpload, WritesAFolderTreeWithoutHiddenItemsAndMergesIntoAnExistingFolder) {
    QDir(sim.root.path()).mkpath("Saves/Old");
    putOnDevice("Saves/keep.bin", "kept");
    const QString folder = localFolder("Saves");
    local("Saves/slot1.bin", "one");
    local("Saves/Old/slot2.bin", "two");
    local("Saves/New/Deep/slot3.bin", "three");
    // An empty folder has no file that would bring it into being, so it lands only if the walk
    // records folders in their own right.
    localFolder("Saves/Empty");
    local("Saves/.DS_Store", "finder");
    local("Saves/._slot1.bin", "finder");
    local("Saves/New/.hidden", "hidden");

    const auto tree = kestrune::SafeUpload::sourceTree(folder);
    ASSERT_TRUE(tree.has_value());
    // Keys come sorted by character code, capitals before small letters, which puts slot1.bin
    // last. The empty key is the folder itself, and the three dot files are absent at both levels.
    EXPECT_EQ(tree->keys(), (QStringList{"", "Empty", "New", "New/Deep", "New/Deep/slot3.bin", "Old",
                                         "Old/slot2.bin", "slot1.bin"}));
    const UploadReplacementSnapshot snapshot = capture(folder);
    // Saves and Saves/Old exist on the device, but merging into them replaces nothing, and neither
    // slot file is there yet. So there is nothing to confirm.
    EXPECT_FALSE(snapshot.requiresConfirmation);
    EXPECT_TRUE(snapshot.entries["New/Deep/slot3.bin"].isAbsent());
    EXPECT_FALSE(snapshot.entries["Old"].isAbsent());

    upload(folder, snapshot, tree);
    EXPECT_EQ(fileContents(device("Saves/slot1.bin")), "one");
    EXPECT_EQ(fileContents(device("Saves/Old/slot2.bin")), "two");
    EXPECT_EQ(fileContents(device("Saves/New/Deep/slot3.bin")), "three");
    EXPECT_TRUE(QFileInfo(device("Saves/Empty")).isDir());
    // Merging leaves alone whatever the source does not mention.
    EXPECT_EQ(fileContents(device("Saves/keep.bin")), "kept");
    EXPECT_FALSE(QFileInfo::exists(device("Saves/.DS_Store")));
    EXPECT_FALSE(QFileInfo::exists(device("Saves/._slot1.bin")));
    EXPECT_FALSE(QFileInfo::exists(device("Saves/New/.hidden")));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(SafeUpload, RefusesASourceTreeThatChangedAfterItWasPrepared) {
    const QString sourceChanged = "The upload source changed after it was prepared. Start a new upload.";
    const QString treeChanged = "The upload source tree changed after it was prepared. Start a new upload.";
    // Two texts are possible because two things are compared: the uploaded folder itself, and the
    // tree below it. A change inside Pack/Sub does not touch the date of Pack, so only the tree
    // comparison can notice it.
    const struct {
        const char* name;
        std::function<void(SafeUpload&)> change;
        QString text;
    } cases[] = {
        // The folder's own date changes with what it holds, unless the change falls in the same tick
        // of the file system's clock: then the tree comparison refuses it.
        {"file added at the top", [](SafeUpload& t) { t.local("Pack/c.bin", "c"); }, sourceChanged},
        {"file removed at the top", [](SafeUpload& t) { QFile::remove(t.source.filePath("Pack/a.bin")); },
         sourceChanged},
        {"file added below", [](SafeUpload& t) { t.local("Pack/Sub/c.bin", "c"); }, treeChanged},
        {"file rewritten", [](SafeUpload& t) { t.local("Pack/Sub/b.bin", "longer now"); }, treeChanged},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // Every round starts from the same two files. Without the removal, c.bin from an earlier
        // round would already be part of the tree recorded for a later one.
        QDir(source.filePath("Pack")).removeRecursively();
        const QString folder = localFolder("Pack");
        local("Pack/a.bin", "a");
        local("Pack/Sub/b.bin", "b");
        // The tree and the snapshot both have to be taken before the change runs, otherwise they
        // would record the altered source and the upload would go through.
        const auto tree = kestrune::SafeUpload::sourceTree(folder);
        const UploadReplacementSnapshot snapshot = capture(folder);
        item.change(*this);
        const QString error = errorText([&] {
            sim.session->upload(uploadOf(folder).into(sd).withSnapshot(snapshot).withSourceTree(tree), {});
        });
        if (item.text == sourceChanged)
            EXPECT_TRUE(error == sourceChanged || error == treeChanged) << error.toStdString();
        else
            EXPECT_EQ(error.toStdString(), item.text.toStdString());
        // The refusal comes before the top folder is made, so the device shows no trace of the
        // attempt.
        EXPECT_FALSE(QFileInfo::exists(device("Pack")));
    }
}

TEST_F(SafeUpload, UsesTheTrimmedNameForTheLookupTheSnapshotTheCommitAndTheVerification) {
    putOnDevice("report.txt", "old report");
    // A local name may end in a blank; the device name never does.
    const QString path = local("report.txt ", "new report");
    const UploadReplacementSnapshot snapshot = capture(path);
    // The entry is found although the source name ends in a blank, so the capture has looked up
    // the trimmed name.
    ASSERT_FALSE(snapshot.entries[QString()].isAbsent());
    EXPECT_TRUE(snapshot.requiresConfirmation);

    upload(path, snapshot);
    // The filter matches any name containing "report", so a second object with the trailing blank
    // would show up in the list.
    EXPECT_EQ(folderEntries(sim.root.path()).filter("report"), QStringList{"report.txt"});
    EXPECT_EQ(fileContents(device("report.txt")), "new report");
    EXPECT_TRUE(leftovers().isEmpty());

    // Without a snapshot the same name is looked up too: the existing file is recorded and replaced.
    local("report.txt ", "newer report");
    // The device now holds the "report.txt" of the first upload, so this run has to find and
    // replace that file without being told about it.
    upload(path);
    EXPECT_EQ(fileContents(device("report.txt")), "newer report");
}

TEST_F(SafeUpload, RefusesMetadataFilesAndChangedSourcesBeforeAnyDeviceTraffic) {
    int asked = 0;
    const auto authorization = [&] { ++asked; };
    // The match is exact: a lower-case .ds_store goes through, and so does "._" with nothing after
    // the prefix.
    const struct {
        QString name;
        bool refused;
    } names[] = {{".DS_Store", true}, {"._notes.txt", true}, {"._", false}, {".ds_store", false}};
    for (const auto& item : names) {
        SCOPED_TRACE(item.name.toStdString());
        const QString path = local(item.name, "x");
        const QString error = errorText([&] { upload(path, std::nullopt, std::nullopt, authorization); });
        // One comparison covers both directions: the text has to appear for the refused names and
        // must not appear for the accepted ones.
        EXPECT_EQ(error == "macOS metadata files are excluded from uploads.", item.refused)
            << error.toStdString();
    }
    EXPECT_EQ(asked, 4 + 2 * 2); // each call asks first; the two accepted files again before their commit
    const QString path = local("changed.bin", "x");
    // Read while the file holds one byte. The rewrite makes it seven, so the fingerprint no longer
    // fits when the upload compares it.
    const LocalFileFingerprint prepared = LocalFileFingerprint::read(path);
    local("changed.bin", "changed");
    EXPECT_EQ(errorText([&] { sim.session->upload(uploadOf(path).into(sd).expectingSource(prepared), {}); }),
              "The upload source changed after the transfer was prepared. Start a new upload.");
    EXPECT_FALSE(QFileInfo::exists(device("changed.bin")));
}

TEST_F(SafeUpload, ACommitThatHasBegunRunsToItsEndWhenTheUploadIsCancelled) {
    // The authorization callback doubles as a clock: it is asked at fixed points, so counting its
    // calls lets the test cancel at an exact step. Adding or removing an authorization point in
    // the upload shifts these numbers.
    std::stop_source stop;
    int asked = 0;
    // Asked by the upload, by the file, and by the commit just before it renames: cancel there.
    const auto cancelInCommit = [&] {
        if (++asked == 3)
            stop.request_stop();
    };
    // No exception is expected here. The stop request arrives once the commit has been entered,
    // and with no further file to send the upload simply finishes.
    upload(local("single.bin", "single"), std::nullopt, std::nullopt, cancelInCommit, stop.get_token());
    EXPECT_EQ(fileContents(device("single.bin")), "single");

    // A stop request cannot be taken back, so the second part needs a source of its own.
    std::stop_source folderStop;
    asked = 0;
    const auto cancelInFirstCommit = [&] {
        // The upload, the folder, its creation, the first file, then that file's commit.
        if (++asked == 5)
            folderStop.request_stop();
    };
    const QString folder = localFolder("Two");
    local("Two/a.bin", "a");
    local("Two/b.bin", "b");
    // The stop lands inside the commit of a.bin. That commit is completed, and the cancellation
    // takes effect before b.bin begins, hence an exception together with one finished file.
    EXPECT_THROW(upload(folder, std::nullopt, std::nullopt, cancelInFirstCommit, folderStop.get_token()),
                 CancellationError);
    EXPECT_EQ(fileContents(device("Two/a.bin")), "a");
    EXPECT_FALSE(QFileInfo::exists(device("Two/b.bin")));
    // Breaking off halfway through a commit could have stranded a temporary or backup name, which
    // is what letting it run to its end avoids.
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(SafeUpload, InstallsAPackageIntoDBIsInstallerStorage) {
    // The extension is in capitals on purpose: package types are recognised whatever their case,
    // and the name lands with its spelling unchanged.
    const QString package = local("Game.NSP", QByteArray(5000, 'p'));
    sim.session->upload(
        uploadOf(package).into(SimulatorSession::installer).asPackageInstall().fingerprinted(), record);
    EXPECT_EQ(fileContents(device(".KestruneSimulator/Install/Game.NSP")), QByteArray(5000, 'p'));
    EXPECT_EQ(reports.first().name, "Game.NSP");

    // A package of zero bytes has no data to send, yet it still has to produce an object.
    const QString empty = local("Empty.xci", QByteArray());
    sim.session->upload(uploadOf(empty).into(SimulatorSession::installer).asPackageInstall(), {});
    // Checked apart from the size, because QFileInfo also gives size 0 for a file that does not
    // exist.
    EXPECT_TRUE(QFileInfo::exists(device(".KestruneSimulator/Install/Empty.xci")));
    EXPECT_EQ(QFileInfo(device(".KestruneSimulator/Install/Empty.xci")).size(), 0);
}

TEST_F(SafeUpload, RefusesWhatDBICannotInstall) {
    // Gives the error text, or an empty string when the upload succeeds.
    const auto install = [&](const QString& path, quint32 storage) {
        return errorText([&] { sim.session->upload(uploadOf(path).into(storage).asPackageInstall(), {}); });
    };
    EXPECT_EQ(install(local("game.zip", "z"), SimulatorSession::installer),
              "Unsupported DBI package: game.zip");
    // The extension is right but the item is a folder, so this gets past the name check and fails
    // on what the item is.
    EXPECT_EQ(install(localFolder("Pack.nsp"), SimulatorSession::installer),
              "Unsupported or unreadable package: Pack.nsp");
    // A valid package sent to an ordinary storage. The two ids after it are turned down with the
    // same text.
    EXPECT_EQ(install(local("Game.nsp", "g"), sd),
              "The destination does not support DBI package installation.");
    EXPECT_EQ(install(local("Game.nsp", "g"), 2),
              "The destination does not support DBI package installation.");
    EXPECT_EQ(install(local("Game.nsp", "g"), 99),
              "The destination does not support DBI package installation.");
    // After five refusals the install folder is still empty, so none of them got as far as
    // creating an object.
    EXPECT_EQ(folderEntries(device(".KestruneSimulator/Install")), QStringList{});
}

TEST_F(SafeUpload, APackageThatChangesWhileItIsSentIsReportedAsUnverified) {
    const QString package = local("Game.nsp", QByteArray(200000, 'p'));
    // Taken before sending, so the check at the start passes and only the comparison made after
    // the transfer can see the difference.
    const LocalFileFingerprint prepared = LocalFileFingerprint::read(package);
    bool changed = false;
    const auto changeOnce = [&](const MTPTransferProgress&) {
        // std::exchange hands back the old value while setting the flag, so the first progress
        // report rewrites the file and later ones do nothing. The extra byte, 200001 against
        // 200000, makes the change visible by size alone.
        if (!std::exchange(changed, true))
            writeFile(package, QByteArray(200001, 'q'));
    };
    EXPECT_EQ(errorText([&] {
                  sim.session->upload(uploadOf(package)
                                          .into(SimulatorSession::installer)
                                          .asPackageInstall()
                                          .expectingSource(prepared),
                                      changeOnce);
              }),
              "The upload source changed while it was being sent. DBI accepted the transfer; installation "
              "status is "
              "unverified. Check the console before retrying.");
    // The package stays where it was delivered. The error reports doubt about a transfer that the
    // device has accepted and does not undo it.
    EXPECT_TRUE(QFileInfo::exists(device(".KestruneSimulator/Install/Game.nsp")));
}

// --- On the scripted device: DBI checks, missing operations and leftovers of failed sends ---

class UploadOnScriptedDevice : public ::testing::Test {
protected:
    // Each call opens another session on the same device. The default name is not that of DBI, so
    // package installs are refused unless a test passes that name.
    std::shared_ptr<MTPDeviceSession> open(const QString& usbName = QStringLiteral("Test device")) {
        // With chunks of 4096 bytes, a 10000-byte file goes out as 4096, 4096 and 1808.
        return device.open({.transferChunkSize = 4096, .uptime = {}, .logObserver = log.observer()}, usbName);
    }
    QString local(const QString& relative, const QByteArray& bytes) {
        const QString path = folder.filePath(relative);
        writeFile(path, bytes);
        return path;
    }
    // Looks only at direct children of the given parent, and asks for both the prefix and the
    // ending of a temporary upload name.
    QStringList temporaryNames(quint32 parent = root) const {
        return device.childNames(parent).filter(QRegularExpression("^\\.kestrune-.*\\.uploading$"));
    }

    ScriptedDevice device;
    LogRecorder log;
    QTemporaryDir folder;
};

TEST_F(UploadOnScriptedDevice, DBIInstallNeedsAReadWriteInstallerOnADeviceThatTakesObjects) {
    const QString text = "The destination does not support DBI package installation.";
    const QString package = local("Game.nsp", "g");
    const auto install = [&](MTPDeviceSession& session, quint32 storage) {
        return errorText([&] { session.upload(uploadOf(package).into(storage).asPackageInstall(), {}); });
    };
    MTPStorage readOnly = testStorage(0x20001, QStringLiteral("1: SD Card install"));
    // The storage keeps a name that marks it as an installer, so its access capability is the only
    // thing that can rule it out.
    readOnly.accessCapability = 1;
    device.storages = {testStorage(0x10001, QStringLiteral("SD Card install")), readOnly};
    {
        // The inner scope lets go of this session before another one is opened on the same device.
        auto generic = open();
        EXPECT_EQ(install(*generic, 0x10001), text); // not running DBI
    }
    ScriptedDevice withoutSend;
    // Same storages and the name DBI, but SendObject is not offered, so a refusal here can come
    // only from the missing operation.
    withoutSend.storages = device.storages;
    withoutSend.operations.removeAll(rawValue(MTPOperation::sendObject));
    auto lacking = withoutSend.open({}, QStringLiteral("DBI"));
    EXPECT_EQ(install(*lacking, 0x10001), text);

    auto dbi = device.open({}, QStringLiteral("DBI"));
    EXPECT_EQ(install(*dbi, 0x20001), text);
    device.clearCommands();
    // An empty text means that the install went through. This storage has the right name, can be
    // written to and sits on a device that reports itself as DBI.
    EXPECT_EQ(install(*dbi, 0x10001), QString());
    // The package is there under its own name with nothing beside it, so the refused attempts on
    // this device left nothing behind.
    EXPECT_EQ(device.childNames(root), QStringList{"Game.nsp"});
}

TEST_F(UploadOnScriptedDevice, AFolderUploadWithoutRenameSupportStopsAtItsFirstFile) {
    // This operation performs the rename from temporary to final name. Without it a file could be
    // sent but never put in place.
    device.operations.removeAll(rawValue(MTPOperation::setObjectPropValue));
    auto session = open();
    QDir(folder.path()).mkpath("Top/A/B");
    local("Top/A/B/file.bin", "f");
    EXPECT_EQ(errorText([&] { session->upload(uploadOf(folder.filePath("Top")).into(0x10001), {}); }),
              "This device does not report support for safe uploads over MTP.");
    // Making a folder needs no rename, so Top is created before the walk reaches a file and stops.
    // No file data is sent, as the count below confirms.
    ASSERT_EQ(device.childNames(root), QStringList{"Top"});
    EXPECT_EQ(device.count(MTPOperation::sendObject), 0);
}

TEST_F(UploadOnScriptedDevice, AFailedSendRemovesItsTemporaryObject) {
    auto session = open();
    // The number picks which coming call fails, counting from one: here the very next, and with 3
    // the third.
    device.failUpcoming(MTPOperation::sendObject, 1, rawValue(MTPResponse::storeFull));
    const QString path = local("big.bin", QByteArray(10000, 'b'));
    EXPECT_EQ(errorCase([&] { session->upload(uploadOf(path).into(0x10001), {}); }),
              MTPProtocolError::Case::response);
    EXPECT_TRUE(temporaryNames().isEmpty());
    // The log line shows that the temporary object had been made and was then deleted, which an
    // empty listing alone would not prove.
    EXPECT_EQ(log.linesStartingWith("INFO mtp.upload.temporary-removed object=").size(), 1);

    // A refused SendObjectInfo made nothing: no listing is spent looking for it.
    device.failUpcoming(MTPOperation::sendObjectInfo, 1, rawValue(MTPResponse::storeFull));
    device.clearCommands();
    errorText([&] { session->upload(uploadOf(path).into(0x10001), {}); });
    // Taking the list from the first SendObjectInfo to its end shows that nothing followed the
    // refusal. A cleanup would have appeared as further commands.
    const QList<quint16> sent = device.operationsSent();
    EXPECT_EQ(sent.mid(sent.indexOf(rawValue(MTPOperation::sendObjectInfo))),
              QList<quint16>{rawValue(MTPOperation::sendObjectInfo)});
}

TEST_F(UploadOnScriptedDevice, ACancellationAfterTheDataRemovesTheTemporaryObject) {
    auto session = open();
    std::stop_source stop;
    // At this phase the data has gone out but nothing has been renamed, so a stop here leaves a
    // temporary object that has to be cleaned up.
    const auto cancelWhileAwaitingTheDevice = [&](const MTPTransferProgress& progress) {
        if (progress.phase == MTPTransferProgress::Phase::awaitingDeviceResponse)
            stop.request_stop();
    };
    const QString path = local("file.bin", "data");
    EXPECT_THROW(
        session->upload(uploadOf(path).into(0x10001), cancelWhileAwaitingTheDevice, stop.get_token()),
        CancellationError);
    // The cleanup has to talk to the device after the cancellation, so cancelling at this point
    // must not close the session.
    EXPECT_TRUE(session->isOpen());
    EXPECT_TRUE(device.childNames(root).isEmpty());
}

TEST_F(UploadOnScriptedDevice, AFailureInTheThirdChildKeepsTheFirstTwoAndStops) {
    auto session = open();
    QDir(folder.path()).mkpath("Set");
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"})
        local(QStringLiteral("Set/") + name, name);
    // The children go out in name order: a.bin and b.bin succeed, c.bin is refused, and d.bin is
    // not tried.
    device.failUpcoming(MTPOperation::sendObject, 3, rawValue(MTPResponse::storeFull));
    EXPECT_EQ(errorCase([&] { session->upload(uploadOf(folder.filePath("Set")).into(0x10001), {}); }),
              MTPProtocolError::Case::response);
    const QStringList top = device.childNames(root);
    // An assertion rather than an expectation, because the next line takes the first child and
    // would fail on an empty list.
    ASSERT_EQ(top, QStringList{"Set"});
    const quint32 set = device.children(root).first().id;
    EXPECT_EQ(device.childNames(set), (QStringList{"a.bin", "b.bin"}));
}

TEST_F(UploadOnScriptedDevice, NamesTheConsoleRefusesStopTheUploadBeforeAnythingIsSent) {
    auto session = open();
    // 251 letters and the 4 characters of ".bin" make 255. An MTP string stores its length in one
    // byte that also counts the closing null, so 254 is the most that fits.
    const QString longName = QString(251, 'n') + ".bin"; // one UTF-16 unit more than MTP carries
    QDir(folder.path()).mkpath("Set/Inner");
    local("Set/a.bin", "a");
    local("Set/Inner/b.bin", "b");
    // The question mark sits in the last item of the deepest folder. A walk that checked names as
    // it went would already have made Set and sent a.bin by then.
    local("Set/Inner/what?.bin", "w");
    const struct {
        QString path;
        QString refused;
    } cases[] = {
        {local("Save: slot 1.bin", "s"), "Save: slot 1.bin"},
        {local(longName, "l"), longName},
        // Deep in a folder: the folder, its first file and the sibling are not made either.
        {folder.filePath("Set"), "what?.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        device.clearCommands();
        const MTPProtocolError error =
            protocolError([&] { session->upload(uploadOf(c.path).into(0x10001), {}); });
        // Compares with the rule's own wording, so the test follows that text. The dereference
        // takes for granted that the rule refuses each of these names.
        EXPECT_EQ(error.englishDescription(), *consoleNameRefusal(c.refused));
        // A retry would meet the same name and the same rule, and the error has to say so to its
        // caller.
        EXPECT_TRUE(error.certainlyRepeats());
        // Folders are announced with SendObjectInfo as well, so a count of zero also means that no
        // folder was made.
        EXPECT_EQ(device.count(MTPOperation::sendObjectInfo), 0);
        EXPECT_EQ(device.count(MTPOperation::sendObject), 0);
        EXPECT_TRUE(device.childNames(root).isEmpty());
    }
}

// --- Snapshots and source trees without device traffic of their own ---

TEST(UploadReplacementCheck, ComparesWhatTheUserCouldHaveSeenChange) {
    MTPObject seen = testFile(5, QStringLiteral("Save.bin"), 10);
    // The creation date is filled in so that the case which later clears it differs from what was
    // recorded.
    seen.createdAt = seen.modifiedAt;
    UploadReplacementSnapshot snapshot;
    snapshot.entries.insert(QString(), Expected::object(seen));
    snapshot.entries.insert(QStringLiteral("gone"), Expected::absent());

    // Returns whether the altered copy still matches the snapshot: true means that the difference
    // is tolerated, false that the upload would be refused.
    const auto changed = [&](const std::function<void(MTPObject&)>& change) {
        MTPObject object = seen;
        change(object);
        return snapshot.matches(QString(), object);
    };
    EXPECT_TRUE(changed([](MTPObject&) {}));
    EXPECT_TRUE(changed([](MTPObject& o) { o.name = "SAVE.BIN"; }));
    EXPECT_TRUE(changed([](MTPObject& o) { o.protectionStatus = 1; }));
    // A different file format is tolerated. Turning into a folder is not, as the association case
    // further down shows.
    EXPECT_TRUE(changed([](MTPObject& o) { o.format = 0x3004; }));
    EXPECT_FALSE(changed([](MTPObject& o) { o.size = 11; }));
    EXPECT_FALSE(changed([](MTPObject& o) { o.modifiedAt = o.modifiedAt->addSecs(1); }));
    EXPECT_FALSE(changed([](MTPObject& o) { o.createdAt.reset(); }));
    // The id counts even when everything else is equal: an object deleted and made again is not
    // the one the user agreed to replace.
    EXPECT_FALSE(changed([](MTPObject& o) { o.id = 6; }));
    EXPECT_FALSE(changed([](MTPObject& o) { o.parentID = 7; }));
    EXPECT_FALSE(changed([](MTPObject& o) { o.format = MTPObjectFormat::association; }));
    EXPECT_FALSE(snapshot.matches(QString(), std::nullopt));
    EXPECT_TRUE(snapshot.matches(QStringLiteral("gone"), std::nullopt));
    EXPECT_FALSE(snapshot.matches(QStringLiteral("gone"), seen));
    // A path without an entry is not the same as one recorded as absent. It fails the check even
    // when the device has nothing there.
    EXPECT_FALSE(snapshot.matches(QStringLiteral("never recorded"), std::nullopt));
}

TEST(UploadSourceTree, RecordsVisibleFoldersAndFilesAndRefusesLinks) {
    QTemporaryDir dir;
    writeFile(dir.filePath("file.bin"), "f");
    // A single file has no tree, and the caller learns that from an empty optional, not from an
    // error.
    EXPECT_FALSE(kestrune::SafeUpload::sourceTree(dir.filePath("file.bin")).has_value());

    QDir(dir.path()).mkpath("Top/Sub");
    writeFile(dir.filePath("Top/Sub/a.bin"), "a");
    writeFile(dir.filePath("Top/.hidden"), "h");
    const auto tree = kestrune::SafeUpload::sourceTree(dir.filePath("Top"));
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(tree->keys(), (QStringList{"", "Sub", "Sub/a.bin"}));
    // Each entry carries the fingerprint of its item, which is what allows a rewritten file to be
    // noticed later.
    EXPECT_EQ(tree->value("Sub/a.bin"), LocalFileFingerprint::read(dir.filePath("Top/Sub/a.bin")));

    // The link points to an ordinary file and is still refused. Hidden items are skipped quietly,
    // but a link ends the whole recording.
    ASSERT_TRUE(QFile::link(dir.filePath("file.bin"), dir.filePath("Top/Sub/link.bin")));
    EXPECT_EQ(errorText([&] { kestrune::SafeUpload::sourceTree(dir.filePath("Top")); }),
              "The upload source contains an unsupported item.");
}

TEST_F(SafeUpload, CapturesAnAbsentTreeWithOneListingAndStopsAtAFileWhereAFolderGoes) {
    const QString folder = localFolder("Game");
    local("Game/a.bin", "a");
    local("Game/Sub/b.bin", "b");
    const UploadReplacementSnapshot absent = capture(folder);
    // Names below the folder are recorded as absent too, so anything that turns up there before
    // the upload counts as a change.
    EXPECT_EQ(absent.entries.keys(), (QStringList{"", "Sub", "Sub/b.bin", "a.bin"}));
    for (const Expected& entry : absent.entries)
        EXPECT_TRUE(entry.isAbsent());

    // The name differs from the source folder only in case, which is enough to block it.
    putOnDevice("game", "a file where the folder goes");
    const UploadReplacementSnapshot blocked = capture(folder);
    // Nothing can exist below a file, so the walk ends with the entry for the folder itself.
    EXPECT_EQ(blocked.entries.keys(), QStringList{""});
    // Confirming would not help: the upload refuses to merge a folder into a file, so the user is
    // not asked.
    EXPECT_FALSE(blocked.requiresConfirmation);

    QFile::remove(device("game"));
    QDir(sim.root.path()).mkpath("switch/file.bin");
    // The lambda is called on the spot to turn the name "switch" into its object id, which the
    // simulator assigns. It gives 0 if the folder is not listed.
    const UploadReplacementSnapshot folderWhereFileGoes = capture(local("file.bin", "f"), [&] {
        for (const MTPObject& object : sim.session->list(sd, root))
            if (object.name == "switch")
                return object.id;
        return 0u;
    }());
    EXPECT_TRUE(folderWhereFileGoes.entries[QString()].existingObject()->isFolder());
    EXPECT_FALSE(folderWhereFileGoes.requiresConfirmation);
}

// A batch into a folder of many objects reads them with property lists where the device answers
// them, and lands exactly what the per-object road lands.
TEST(SafeUploadBatch, ReListsAFolderOfManyObjectsWithPropertyLists) {
    QTemporaryDir source;
    const QString folder = source.filePath("Saves");
    for (int file = 0; file < 12; ++file)
        writeFile(folder + QStringLiteral("/new %1.bin").arg(file), QByteArray::number(file));
    // Shares its name with one of the twenty files on the device, so the batch holds one
    // replacement among twelve new files.
    writeFile(folder + "/kept 3.bin", "replaced");
    // These maps are keyed by whether property lists were available, so that the two rounds can be
    // compared after the loop.
    QMap<bool, QStringList> landed;
    QMap<bool, quint64> objectInfoReads;
    QMap<bool, quint64> batchReads;
    for (const bool lists : {false, true}) {
        SCOPED_TRACE(lists);
        SimulatorSession sim({}, lists);
        for (int file = 0; file < 20; ++file)
            writeFile(sim.path(QStringLiteral("Saves/kept %1.bin").arg(file)), "kept");
        // Counting starts before the capture, so the first figure holds the capture's reads and
        // the difference taken later holds those of the upload alone.
        sim.counter->watch(rawValue(MTPOperation::getObjectInfo));
        UploadReplacementSnapshot snapshot;
        sim.session->captureUploadReplacementSnapshot(folder, sd, root, QString(), snapshot);
        // The capture is the first look at the folder of many objects; after it the batch reads
        // only the objects it sends or judges, whichever road.
        objectInfoReads[lists] = sim.counter->commands(rawValue(MTPOperation::getObjectInfo));
        sim.session->upload(uploadOf(folder).into(sd).withSnapshot(snapshot), {});
        batchReads[lists] =
            sim.counter->commands(rawValue(MTPOperation::getObjectInfo)) - objectInfoReads[lists];
        landed[lists] = folderEntries(sim.path("Saves"));
        EXPECT_EQ(fileContents(sim.path("Saves/kept 3.bin")), "replaced");
        EXPECT_EQ(fileContents(sim.path("Saves/new 11.bin")), "11");
    }
    EXPECT_EQ(landed[true], landed[false]);
    // Twenty files were there and twelve are new. The thirteenth source file replaces "kept 3.bin"
    // and adds nothing to the count.
    EXPECT_EQ(landed[true].size(), 32);
    // Property lists answer for many objects at once, so most of the single reads made by the
    // other road have to disappear.
    EXPECT_LT(objectInfoReads[true], objectInfoReads[false] / 2);
    EXPECT_EQ(batchReads[true], batchReads[false]);
}

// The batch keeps its folder's listing, but every object a step judges is read afresh and every
// handle it has not seen is read: a same-name file made behind the batch between the send and
// the commit is still refused, and the temporary object goes.
TEST_F(UploadOnScriptedDevice, ASameNameFileAppearingBeforeTheCommitIsRefused) {
    for (quint32 handle = 1; handle <= 30; ++handle)
        device.add(testFile(handle, QStringLiteral("other %1.bin").arg(handle), 1));
    const QString path = local("Game.nsp", "new");
    auto session = open();
    // Runs after the device has handled a command. Adding the file right after SendObject puts it
    // past the checks made before sending and ahead of the rename. The name differs from the
    // source only in case.
    device.afterCommand = [](ScriptedDevice& fake, const DeviceCommand& command) {
        if (command.operation == rawValue(MTPOperation::sendObject))
            fake.add(testFile(500, QStringLiteral("game.NSP"), 2));
    };
    UploadReplacementSnapshot snapshot;
    snapshot.entries.insert(QString(), UploadReplacementSnapshot::Expected::absent());
    // Reads are counted from here. The first look covers the 30 prepared files, and the 2 more
    // allowed below are the temporary object and handle 500, the two that appeared since.
    device.clearCommands();
    EXPECT_EQ(
        errorText([&] { session->upload(uploadOf(path).into(0x10001).withSnapshot(snapshot), {}); }),
        "The destination changed while the upload was in progress. The existing item was not replaced.");
    EXPECT_TRUE(temporaryNames().isEmpty());
    EXPECT_EQ(device.object(500)->name, "game.NSP");
    // No rename was attempted, so the conflict was found before the commit changed anything.
    EXPECT_EQ(device.count(MTPOperation::setObjectPropValue), 0);
    // The first look at the folder reads every object; the commit reads only the new ones.
    EXPECT_EQ(device.count(MTPOperation::getObjectInfo), 30 + 2);
}

// Files of one batch into a big folder cost a constant number of commands each, not a listing.
TEST_F(UploadOnScriptedDevice, EachFileOfABatchReadsOnlyWhatItJudges) {
    // Fifty unrelated files make the root expensive to read, so a listing repeated for each file
    // would show clearly in the count.
    for (quint32 handle = 1; handle <= 50; ++handle)
        device.add(testFile(handle, QStringLiteral("other %1.bin").arg(handle), 1));
    QDir(folder.path()).mkpath("Set");
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"})
        writeFile(folder.filePath(QStringLiteral("Set/") + name), "abc");
    auto session = open();
    session->upload(uploadOf(folder.filePath("Set")).into(0x10001), {});
    const std::optional<MTPObject> set = [&]() -> std::optional<MTPObject> {
        for (const MTPObject& object : device.children(root))
            if (object.name == "Set")
                return object;
        return std::nullopt;
    }();
    ASSERT_TRUE(set);
    EXPECT_EQ(device.childNames(set->id), (QStringList{"a.bin", "b.bin", "c.bin", "d.bin"}));
    // Only the second upload is measured. It sends seven files, four of which replace those of the
    // first run.
    device.clearCommands();
    for (const char* name : {"e.bin", "f.bin", "g.bin"})
        writeFile(folder.filePath(QStringLiteral("Set/") + name), "abc");
    session->upload(uploadOf(folder.filePath("Set")).into(0x10001), {});
    // Seven and not eleven: the four resent files replaced their earlier versions. The limit below
    // comes to 51 + 4 + 56 = 111 reads, while going through the root again for every file would
    // take 7 * 51 = 357.
    EXPECT_EQ(device.childNames(set->id).size(), 7);
    // The snapshot and the first look read the root (51 objects) and the folder (4) once; after
    // that each file reads its own objects only.
    EXPECT_LT(device.count(MTPOperation::getObjectInfo), 51 + 4 + 7 * 8);
}

} // namespace
} // namespace kestrune::testing
