#include "backups/core/save_backup_leftovers.h"
#include "backups/core/testing/killed_backup_run.h"
#include "backups/core/testing/planned_backup.h"
#include "base/local_file.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
using kestrune::testing::PlannedBackup;
using kestrune::testing::recordKilledRun;
using kestrune::testing::ScratchFolder;

namespace {

const QString downloadTemporary = QStringLiteral(".kestrune-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
const QString manifestTemporary = QStringLiteral(".Kestrune Backup Manifest.json.0123456789ab.tmp");
const QString backupRoot = QStringLiteral("Kestrune Saves 2026-03-01/");

// Every file below the folder, relative, sorted; links as links.
QStringList filesBelow(const QString& folder) {
    QStringList files;
    QDirIterator walk(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext())
        files.append(QDir(folder).relativeFilePath(walk.next()));
    files.sort();
    return files;
}

// The sweep of a folder opened as the start opens one.
QStringList sweep(const QString& folder) {
    const fs::UniqueFd held(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    EXPECT_TRUE(held.isOpen());
    return SaveBackupLeftovers::remove(held.get(), folder);
}

// A backup whose manifest plans, among ordinary saves, one whose name has a temporary's form, and
// what a crash left there.
class BackupWithLeftovers : public PlannedBackup {
public:
    BackupWithLeftovers()
        : PlannedBackup({{QStringLiteral("top.sav"), "top"},
                         {QStringLiteral("Zelda/save.bin"), "hello"},
                         {QStringLiteral("Odd/") + downloadTemporary, "a save by that name"}}) {
        scratch.write(backupRoot + manifestTemporary, "{half a manifest");
        scratch.write(backupRoot + downloadTemporary, "half a save");
        scratch.write(backupRoot + QStringLiteral("Zelda/") + downloadTemporary, "half a save");
    }
};

TEST(SaveBackupLeftovers, TellsItsOwnTemporariesByTheirExactNames) {
    struct Case {
        QString name;
        bool manifestTemporary;
        bool downloadTemporary;
    };
    const QList<Case> cases{
        {manifestTemporary, true, false},
        {downloadTemporary, false, true},
        {SaveBackupLeftovers::stagingName(), false, true},
        {QStringLiteral(".Kestrune Backup Manifest.json.0123456789AB.tmp"), false, false},
        {QStringLiteral(".Kestrune Backup Manifest.json.0123456789a.tmp"), false, false},
        {QStringLiteral("Kestrune Backup Manifest.json.0123456789ab.tmp"), false, false},
        {QStringLiteral(".Kestrune Backup Manifest.json"), false, false},
        {downloadTemporary.toLower(), false, false},
        {downloadTemporary + QStringLiteral(".tmp"), false, false},
        {downloadTemporary.mid(1), false, false},
        {QStringLiteral(".kestrune-upload"), false, false},
        {QStringLiteral("save.bin"), false, false},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(SaveBackupLeftovers::isManifestTemporary(test.name), test.manifestTemporary)
            << test.name.toStdString();
        EXPECT_EQ(SaveBackupLeftovers::isDownloadTemporary(test.name), test.downloadTemporary)
            << test.name.toStdString();
    }
}

TEST(SaveBackupLeftovers, RemovesOnlyTheFolderOwnTemporaries) {
    const BackupWithLeftovers backup;
    const ScratchFolder& scratch = backup.scratch;
    // What the user keeps: their own files, a manifest's name below the root, a folder and a link
    // by a temporary's name (the link's target too), and anything in a folder where nothing was
    // planned.
    const QString other = QStringLiteral("/.kestrune-00000000-1111-2222-3333-444444444444");
    scratch.write(backupRoot + QStringLiteral("notes.txt"), "mine");
    scratch.write(backupRoot + QStringLiteral("Zelda/") + manifestTemporary, "not at the root");
    scratch.write(backupRoot + QStringLiteral(".kestrune-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"), "lower");
    scratch.folder(backupRoot + QStringLiteral("Zelda") + other);
    const QString outside = scratch.write(QStringLiteral("Elsewhere/") + downloadTemporary, "not ours");
    scratch.link(backupRoot + QStringLiteral("Odd") + other, outside);
    scratch.write(backupRoot + QStringLiteral("Unplanned/") + downloadTemporary, "no save goes here");
    const QStringList before = filesBelow(backup.root);

    const QStringList removed = sweep(backup.root);

    QStringList expectedRemoved{backup.root + u'/' + manifestTemporary,
                                backup.root + u'/' + downloadTemporary,
                                backup.root + QStringLiteral("/Zelda/") + downloadTemporary};
    QStringList sortedRemoved = removed;
    sortedRemoved.sort();
    expectedRemoved.sort();
    EXPECT_EQ(sortedRemoved, expectedRemoved);
    QStringList expectedLeft = before;
    expectedLeft.removeOne(manifestTemporary);
    expectedLeft.removeOne(downloadTemporary);
    expectedLeft.removeOne(QStringLiteral("Zelda/") + downloadTemporary);
    EXPECT_EQ(filesBelow(backup.root), expectedLeft);
    EXPECT_EQ(ScratchFolder::contentsOf(outside), "not ours");
    EXPECT_EQ(backup.scratch.read(backupRoot + QStringLiteral("Odd/") + downloadTemporary),
              "a save by that name");
}

// A second name of a save: its download name, when a kill came between the link that named the
// save and the removal of that name, or the hidden name an earlier build left on FUSE. Taking it
// takes nothing from the save; anything else by such a name stays.
TEST(SaveBackupLeftovers, SecondNamesOfPlannedSavesGoAndTheSavesStay) {
    const PlannedBackup backup(
        {{QStringLiteral("top.sav"), "top"}, {QStringLiteral("Zelda/save.bin"), "hello"}});
    const QString save = backup.root + QStringLiteral("/Zelda/save.bin");
    const auto linkTo = [&](const QString& existing, const QString& relative) {
        ASSERT_EQ(::link(QFile::encodeName(existing).constData(),
                         QFile::encodeName(backup.root + u'/' + relative).constData()),
                  0);
    };
    const QString killedNaming = QStringLiteral("Zelda/") + downloadTemporary;
    const QString hidden = QStringLiteral("Zelda/.fuse_hidden0000001a00000003");
    const QString hiddenAtTheRoot = QStringLiteral(".fuse_hidden0000001b00000004");
    linkTo(save, killedNaming);
    linkTo(save, hidden);
    linkTo(backup.root + QStringLiteral("/top.sav"), hiddenAtTheRoot);
    // Kept: a hidden name with bytes of its own (still held open by someone, as far as anyone can
    // tell), one that links to a file no entry plans, one in a folder where nothing was planned, and
    // a look-alike name.
    backup.scratch.write(backupRoot + QStringLiteral("Zelda/.fuse_hidden0000001c00000005"), "its own");
    const QString notes = backup.scratch.write(backupRoot + QStringLiteral("Zelda/notes.txt"), "mine");
    linkTo(notes, QStringLiteral("Zelda/.fuse_hidden0000001d00000006"));
    backup.scratch.write(backupRoot + QStringLiteral("Unplanned/save.bin"), "elsewhere");
    linkTo(backup.root + QStringLiteral("/Unplanned/save.bin"),
           QStringLiteral("Unplanned/.fuse_hidden0000001e00000007"));
    linkTo(save, QStringLiteral("Zelda/.fuse_hidden0000001F00000008"));
    QStringList expectedLeft = filesBelow(backup.root);

    QStringList removed = sweep(backup.root);
    removed.sort();
    QStringList expectedRemoved{backup.root + u'/' + hiddenAtTheRoot, backup.root + u'/' + hidden,
                                backup.root + u'/' + killedNaming};
    expectedRemoved.sort();
    EXPECT_EQ(removed, expectedRemoved);
    for (const QString& gone : {killedNaming, hidden, hiddenAtTheRoot})
        expectedLeft.removeOne(gone);
    EXPECT_EQ(filesBelow(backup.root), expectedLeft);
    EXPECT_EQ(ScratchFolder::contentsOf(save), "hello");
    EXPECT_EQ(ScratchFolder::contentsOf(backup.root + QStringLiteral("/top.sav")), "top");
}

TEST(SaveBackupLeftovers, AFolderWhoseManifestCannotBeReadKeepsEverything) {
    const BackupWithLeftovers backup;
    backup.scratch.write(backupRoot + SaveBackupManifest::fileName, "not a manifest");
    const QStringList before = filesBelow(backup.root);
    EXPECT_TRUE(sweep(backup.root).isEmpty());
    EXPECT_EQ(filesBelow(backup.root), before);

    // Without a manifest nothing was planned yet: no save downloaded, only the manifest was written.
    QFile::remove(backup.manifestPath);
    EXPECT_EQ(sweep(backup.root), QStringList{backup.root + u'/' + manifestTemporary});
}

// A record as an earlier build left it: the path's bytes alone, no folder known.
void recordEndedRun(const ScratchFolder& scratch, const QString& name, const QString& folder) {
    scratch.write(QStringLiteral("records/") + name, QFile::encodeName(folder));
}

bool holdsLeftovers(const PlannedBackup& backup) {
    return QFileInfo::exists(backup.root + u'/' + manifestTemporary);
}

TEST(SaveBackupFolderClaims, TheNextStartSweepsTheFoldersOfEndedRunsAndNoneARunningProcessWrites) {
    ScratchFolder scratch;
    const QString records = scratch.path(QStringLiteral("records"));
    const BackupWithLeftovers running;
    const BackupWithLeftovers ended;
    const BackupWithLeftovers earlierBuild;
    {
        // Another process writes `running`: it holds its record, locked. A run killed there before
        // left its own record, which that process's claim took over, sweeping the run's leftovers.
        recordKilledRun(records, running.root);
        SaveBackupFolderClaims other(records);
        other.claim(running.root);
        EXPECT_EQ(other.claimedFolders(), QStringList{running.root});
        EXPECT_FALSE(holdsLeftovers(running)) << "its own claim swept it first";
        running.scratch.write(backupRoot + manifestTemporary, "the other process's write");
        recordKilledRun(records, ended.root);
        recordEndedRun(scratch, QStringLiteral("empty.claim"), QString());
        // An earlier build's record names no folder: whatever stands at its path now is not proven
        // the run's.
        recordEndedRun(scratch, QStringLiteral("0123.claim"), earlierBuild.root);
        const QStringList earlierFiles = filesBelow(earlierBuild.root);

        SaveBackupFolderClaims start(records);
        start.removeLeftoversOfEndedRuns({});
        EXPECT_FALSE(holdsLeftovers(ended));
        EXPECT_EQ(ended.scratch.read(backupRoot + QStringLiteral("Odd/") + downloadTemporary),
                  "a save by that name");
        EXPECT_TRUE(holdsLeftovers(running));
        EXPECT_EQ(filesBelow(earlierBuild.root), earlierFiles);
        EXPECT_EQ(ScratchFolder::entriesOf(records).size(), 1) << "only the running process's record stays";

        // Nor does a backup into it sweep it while that process runs.
        start.claim(running.root);
        start.claim(*fs::HeldFolder::hold(running.root));
        EXPECT_TRUE(holdsLeftovers(running));
        EXPECT_TRUE(start.claimedFolders().isEmpty());
    }
    // Every process that held a record removed it on its way out.
    EXPECT_TRUE(ScratchFolder::entriesOf(records).isEmpty());
}

TEST(SaveBackupFolderClaims, ABackupIntoAFolderRecordsItDurablyAndSweepsWhatAnEarlierRunLeft) {
    ScratchFolder scratch;
    const QString records = scratch.path(QStringLiteral("records"));
    const BackupWithLeftovers backup;
    recordKilledRun(records, backup.root);
    SaveBackupFolderClaims claims(records);
    claims.claim(backup.root);
    EXPECT_FALSE(holdsLeftovers(backup));
    const QStringList written = ScratchFolder::entriesOf(records);
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(written.first().endsWith(QStringLiteral(".claim")));
    EXPECT_EQ(claims.claimedFolders(), QStringList{backup.root});

    // Once per folder: this process's own temporaries there are never taken for leftovers.
    backup.scratch.write(backupRoot + manifestTemporary, "this process's write");
    claims.claim(backup.root);
    claims.claim(*fs::HeldFolder::hold(backup.root));
    EXPECT_TRUE(holdsLeftovers(backup));

    // Without a record of a run that held the folder, nothing there is proven the run's: neither a
    // claim with no record folder nor one into a folder nobody recorded sweeps.
    const BackupWithLeftovers unrecorded;
    SaveBackupFolderClaims(std::nullopt).claim(*fs::HeldFolder::hold(unrecorded.root));
    EXPECT_TRUE(holdsLeftovers(unrecorded));
    claims.claim(*fs::HeldFolder::hold(unrecorded.root));
    EXPECT_TRUE(holdsLeftovers(unrecorded));
}

// A run killed while it wrote its backup folder, then another program moved that folder away and
// put its own at the path, with files of exactly the temporaries' names: the folder is not the one
// the run recorded, so neither the next start nor a backup into the path touches a file there.
// The same kill with the folder left in place loses every leftover.
TEST(SaveBackupFolderClaims, AFolderAnotherProgramPutAtAKilledRunsPathKeepsEveryFile) {
    struct Case {
        const char* name;
        bool start;
        bool manifestCopy;
    };
    const Case cases[] = {
        {"the start, a copy of the manifest there", true, true},
        {"the start, no manifest there", true, false},
        {"a claim, a copy of the manifest there", false, true},
        {"a claim, no manifest there", false, false},
    };
    const QString secondDownloadTemporary = QStringLiteral(".kestrune-00000000-1111-2222-3333-444444444444");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const QString records = scratch.path(QStringLiteral("records"));
        const BackupWithLeftovers swapped;
        const BackupWithLeftovers kept;
        recordKilledRun(records, swapped.root);
        recordKilledRun(records, kept.root);
        const QByteArray manifest = swapped.scratch.read(backupRoot + SaveBackupManifest::fileName);
        ASSERT_EQ(::rename(QFile::encodeName(swapped.root).constData(),
                           QFile::encodeName(swapped.root + QStringLiteral(" moved")).constData()),
                  0);
        const ScratchFolder& other = swapped.scratch;
        if (c.manifestCopy)
            other.write(backupRoot + SaveBackupManifest::fileName, manifest);
        other.write(backupRoot + manifestTemporary, "the other program's");
        other.write(backupRoot + downloadTemporary, "the other program's");
        other.write(backupRoot + QStringLiteral("Zelda/") + downloadTemporary, "the other program's");
        other.write(backupRoot + QStringLiteral("Zelda/") + secondDownloadTemporary, "the other program's");
        const QStringList before = filesBelow(swapped.root);

        SaveBackupFolderClaims claims(records);
        if (c.start) {
            claims.removeLeftoversOfEndedRuns({});
        } else {
            claims.claim(swapped.root);
            claims.claim(*fs::HeldFolder::hold(kept.root));
        }
        EXPECT_EQ(filesBelow(swapped.root), before);
        EXPECT_FALSE(holdsLeftovers(kept));
        QStringList left;
        for (const QString& file : filesBelow(kept.root))
            if (SaveBackupLeftovers::isDownloadTemporary(QFileInfo(file).fileName()) ||
                SaveBackupLeftovers::isManifestTemporary(file))
                left.append(file);
        EXPECT_EQ(left, QStringList{QStringLiteral("Odd/") + downloadTemporary}) << "a planned save's name";
    }
}

TEST(SaveBackupFolderClaims, ANameIsProvenTheRunsOnlyWhileItsFileIsTheOneRecorded) {
    ScratchFolder scratch;
    const QString records = scratch.path(QStringLiteral("records"));
    const QString folder = scratch.folder(QStringLiteral("Kestrune Saves 1"));
    const QString staged = scratch.write(QStringLiteral("Kestrune Saves 1/.kestrune-staged"), "the save");
    const QString place = scratch.path(QStringLiteral("Kestrune Saves 1/slot.dat"));
    const QString other = scratch.write(QStringLiteral("Kestrune Saves 1/other.dat"), "the user's");
    const SaveBackupFolderClaims claims(records);
    const std::optional<QString> noted = claims.noteNaming(folder, {{staged, place}});
    ASSERT_TRUE(noted);
    ASSERT_TRUE(QFile::rename(staged, place));

    EXPECT_TRUE(claims.namedByARun(folder, place));
    // A FIFO among the records, under a record's name and read first, is passed over, never waited on.
    const QString prefix = QFileInfo(*noted).fileName().section(QLatin1Char('.'), 0, 0);
    ASSERT_EQ(
        ::mkfifo(
            QFile::encodeName(records + QLatin1Char('/') + prefix + QStringLiteral(".!.named")).constData(),
            0600),
        0);
    EXPECT_TRUE(claims.namedByARun(folder, place));
    // Another file, another folder, no record folder: nothing proven.
    EXPECT_FALSE(claims.namedByARun(folder, other));
    EXPECT_FALSE(claims.namedByARun(scratch.folder(QStringLiteral("Kestrune Saves 2")), place));
    EXPECT_FALSE(SaveBackupFolderClaims(std::nullopt).namedByARun(folder, place));
    EXPECT_FALSE(SaveBackupFolderClaims(std::nullopt).noteNaming(folder, {{place, place}}));
    // A file written anew at the place is no longer the one named there.
    QFile::remove(place);
    scratch.write(QStringLiteral("Kestrune Saves 1/slot.dat"), "the user's save");
    EXPECT_FALSE(claims.namedByARun(folder, place));

    // Forgotten, one record or all of the folder's.
    const std::optional<QString> again = claims.noteNaming(folder, {{place, place}});
    ASSERT_TRUE(again);
    EXPECT_TRUE(claims.namedByARun(folder, place));
    SaveBackupFolderClaims::forgetNaming(*again);
    EXPECT_FALSE(claims.namedByARun(folder, place));
    ASSERT_TRUE(claims.noteNaming(folder, {{place, place}}));
    claims.forgetNamings(folder);
    EXPECT_FALSE(claims.namedByARun(folder, place));
    EXPECT_FALSE(QFile::exists(*noted));
}

} // namespace

// A run killed before the journal named it (its folder made, its manifest perhaps written) is
// resumed by nothing: the next start removes what it left, and only that.
TEST(SaveBackupFolderClaims, TheNextStartRemovesTheFolderOfARunThatNeverGotASave) {
    using Manifest = std::optional<SaveBackupManifest>;
    struct Case {
        const char* name;
        // The manifest as the run left it (from a planned one); nothing: none was written.
        std::function<Manifest(SaveBackupManifest)> manifest;
        // What else lies in the folder.
        std::function<void(const ScratchFolder&)> more;
        bool removed;
        // The journal still names the run's manifest.
        bool inUse = false;
    };
    const auto planned = [](SaveBackupManifest manifest) { return Manifest(std::move(manifest)); };
    const auto nothing = [](const ScratchFolder&) {};
    const auto savesFolders = [](const ScratchFolder& scratch) {
        scratch.folder(backupRoot + QStringLiteral("Mario/slot 1"));
        scratch.folder(backupRoot + QStringLiteral("Zelda"));
    };
    const Case cases[] = {
        {"an empty folder", [](SaveBackupManifest) { return Manifest(); }, nothing, true},
        {"the first manifest, nothing planned yet",
         [](SaveBackupManifest manifest) {
             manifest.files.clear();
             return Manifest(std::move(manifest));
         },
         nothing, true},
        {"planned, the saves' folders made, none arrived", planned, savesFolders, true},
        {"planned, and the journal still names it", planned, savesFolders, false, true},
        {"a save arrived", planned,
         [](const ScratchFolder& scratch) {
             scratch.write(backupRoot + QStringLiteral("Zelda/save.bin"), "hello");
         },
         false},
        {"cancelled by the user before a save arrived",
         [](SaveBackupManifest manifest) {
             manifest.status = SaveBackupManifest::Status::cancelled;
             manifest.files[0].state = SaveBackupManifest::Entry::State::cancelled;
             return Manifest(std::move(manifest));
         },
         nothing, false},
        {"no saves were found",
         [](SaveBackupManifest manifest) {
             manifest.files.clear();
             manifest.status = SaveBackupManifest::Status::empty;
             return Manifest(std::move(manifest));
         },
         nothing, false},
        {"a file of the user's", planned,
         [](const ScratchFolder& scratch) {
             scratch.write(backupRoot + QStringLiteral("Mario/notes.txt"), "mine");
         },
         false},
        {"a link", planned,
         [](const ScratchFolder& scratch) {
             scratch.folder(backupRoot + QStringLiteral("Zelda"));
             scratch.link(backupRoot + QStringLiteral("Zelda/outside"), scratch.path());
         },
         false},
        {"a manifest that cannot be read", [](SaveBackupManifest) { return Manifest(); },
         [](const ScratchFolder& scratch) { scratch.write(backupRoot + SaveBackupManifest::fileName, "{"); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const QString folder = QDir::cleanPath(scratch.folder(backupRoot));
        const QString manifestPath = folder + u'/' + SaveBackupManifest::fileName;
        if (const Manifest manifest = c.manifest(PlannedBackup().manifest))
            SaveBackupManifestStore::save(*manifest, manifestPath);
        c.more(scratch);
        recordKilledRun(scratch.path(QStringLiteral("records")), folder);
        const QStringList before = filesBelow(folder);
        SaveBackupFolderClaims(scratch.path(QStringLiteral("records")))
            .removeLeftoversOfEndedRuns(c.inUse ? QSet<QString>{manifestPath} : QSet<QString>{});
        EXPECT_EQ(QFileInfo::exists(folder), !c.removed);
        if (!c.removed) {
            EXPECT_EQ(filesBelow(folder), before);
        }
        EXPECT_TRUE(QFileInfo::exists(scratch.path())) << "the chosen folder itself stays";
    }
}
