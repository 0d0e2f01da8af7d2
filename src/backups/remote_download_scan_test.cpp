/*
 * Pins the rules by which device files are judged, named and placed locally, first on the plain
 * helpers and then on whole walks. The helper tests run tables of cases through the
 * classification, the safe names, the numbering and the relative paths. The walk tests write a
 * tree into a simulated device and files into a local scratch folder, run the capture scan or the
 * collection walk over them, and compare the returned downloads, the counts and what then lies on
 * disk. Size and date decide a match, so the fixture gives both sides equal bytes and dates unless
 * a test changes one of them.
 */
#include "backups/core/testing/backup_test_folder.h"
#include "backups/remote_download_scan.h"
#include "base/errors.h"
#include "base/file_system.h"
#include "testing/local_test_files.h"
#include "testing/simulator_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace kestrune {
namespace {

using D = CaptureImportDisposition;
using testing::ScratchFolder;
using testing::SimulatorSession;

// The date both sides share by default. It is in UTC, so the machine's time zone cannot shift it.
const QDateTime T = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0), Qt::UTC);

TEST(CaptureClassification, DecidesFromWhatLiesLocally) {
    struct Case {
        const char* name;
        bool exists;
        bool regular;
        std::optional<qint64> size;
        std::optional<QDateTime> localDate;
        std::optional<QDateTime> remoteDate;
        D expected;
    };
    // The remote size is 1000 in every case. The 2 s tolerance counts its end and works both ways:
    // 2000 ms still matches, 2500 ms does not. A missing date on either side gives
    // metadataUncertain when the sizes agree, and so does an undated capture with nothing local.
    // Another or unknown size is a conflict even when the dates are equal.
    const Case cases[] = {
        {"nothing local, dated", false, false, {}, {}, T, D::newCapture},
        {"nothing local, undated", false, false, {}, {}, {}, D::metadataUncertain},
        {"same size, 2.0 s apart", true, true, 1000, T.addSecs(2), T, D::alreadyImported},
        {"same size, 2.5 s apart", true, true, 1000, T.addMSecs(2500), T, D::conflict},
        {"same size, earlier by 2.0 s", true, true, 1000, T.addSecs(-2), T, D::alreadyImported},
        {"same size, remote undated", true, true, 1000, T, {}, D::metadataUncertain},
        {"same size, local undated", true, true, 1000, {}, T, D::metadataUncertain},
        {"other size", true, true, 999, T, T, D::conflict},
        {"negative size", true, true, -1, T, T, D::conflict},
        {"size unknown", true, true, {}, T, T, D::conflict},
        {"a folder", true, false, 1000, T, T, D::conflict},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classifyCapture(c.exists, c.regular, c.size, c.localDate, 1000, c.remoteDate), c.expected)
            << c.name;
}

// The handle is padded to eight upper-case hex digits, so 0x2A gives 0000002A. A name of spaces
// only counts as empty too.
TEST(LocalNames, EmptyAndDotNamesFallBackToTheHandle) {
    for (const char* name : {"", ".", "..", "  "}) {
        MTPObject object;
        object.id = 0x2A;
        object.name = QString::fromUtf8(name);
        EXPECT_EQ(safeLocalName(object), QStringLiteral("0000002A")) << name;
    }
    // As long as something of the name is left, the handle 7 plays no part; the colon and the
    // slash each become an underscore.
    MTPObject object;
    object.id = 7;
    object.name = QStringLiteral("a:b/c.jpg");
    EXPECT_EQ(safeLocalName(object), QStringLiteral("a_b_c.jpg"));
}

TEST(UniqueLocalDestination, SkipsTakenAndReservedNamesIgnoringCaseAndComposition) {
    // Two spellings of one visible name: e followed by a combining accent, and the single accented
    // letter. They differ as strings and meet only after normalization to NFC.
    const QString decomposed = QStringLiteral("Cafe\u0301.sav");
    const QString composed = QStringLiteral("Caf\u00e9.sav");
    struct Case {
        const char* name;
        QStringList existing;
        QStringList reservedNames;
        QString wanted;
        QString expected;
    };
    // The number goes before the last dot, and a leading dot alone starts no extension: .profile
    // becomes .profile (2), but .cache.db becomes .cache (2).db. The result keeps the wanted
    // spelling, so img.jpg beside IMG.JPG becomes img (2).jpg.
    const Case cases[] = {
        {"free", {}, {}, "photo.jpg", "photo.jpg"},
        {"taken", {"photo.jpg"}, {}, "photo.jpg", "photo (2).jpg"},
        {"taken twice", {"photo.jpg", "photo (2).jpg"}, {}, "photo.jpg", "photo (3).jpg"},
        {"taken in another case", {"IMG.JPG"}, {}, "img.jpg", "img (2).jpg"},
        {"no extension", {"README"}, {}, "README", "README (2)"},
        {"two extensions", {"archive.tar.gz"}, {}, "archive.tar.gz", "archive.tar (2).gz"},
        {"hidden entry", {".profile"}, {}, ".profile", ".profile (2)"},
        {"hidden entry with extension", {".cache.db"}, {}, ".cache.db", ".cache (2).db"},
        {"reserved in another case", {}, {"PHOTO.jpg"}, "photo.jpg", "photo (2).jpg"},
        {"reserved decomposed", {}, {decomposed}, composed, QStringLiteral("Caf\u00e9 (2).sav")},
        {"existing decomposed", {decomposed}, {}, composed, QStringLiteral("Caf\u00e9 (2).sav")},
    };
    for (const Case& c : cases) {
        // A new folder and a new reservation set for each case, so that no name taken in one case
        // numbers a file in the next.
        ScratchFolder folder;
        for (const QString& name : c.existing)
            folder.write(name, "x");
        ReservedDestinations reserved;
        for (const QString& name : c.reservedNames)
            reserved.insert(folder.path(name));
        const QString chosen = uniqueLocalDestination(folder.path(c.wanted), reserved);
        EXPECT_EQ(chosen, folder.path(c.expected)) << c.name;
        // The chosen path must be reserved by the call itself; otherwise a second file of the same
        // name would get it again before the first is written.
        EXPECT_TRUE(reserved.contains(chosen)) << c.name;
    }
}

TEST(UniqueLocalDestination, AnUnreadableFolderCountsAsEmpty) {
    ScratchFolder folder;
    ReservedDestinations reserved;
    const QString missing = folder.path(QStringLiteral("gone/photo.jpg"));
    EXPECT_EQ(uniqueLocalDestination(missing, reserved), missing);
    // Nothing was created by the first call, so only its reservation can push this one to number
    // 2.
    EXPECT_EQ(uniqueLocalDestination(missing, reserved), folder.path(QStringLiteral("gone/photo (2).jpg")));
}

TEST(BackupRelativePath, IsThePathBelowTheRootElseTheLastComponent) {
    struct Case {
        const char* path;
        const char* root;
        const char* expected;
    };
    // The root matches whole components only: RootAndMore begins with the same letters as Root but
    // lies outside it, so just b.sav is left. A trailing slash on the root and dot components in
    // the path make no difference.
    const Case cases[] = {
        {"/Backups/Root/a/b.sav", "/Backups/Root", "a/b.sav"},
        {"/Backups/Root/a/b.sav", "/Backups/Root/", "a/b.sav"},
        {"/Backups/Root/./a/../a/b.sav", "/Backups/Root", "a/b.sav"},
        {"/Backups/Other/b.sav", "/Backups/Root", "b.sav"},
        {"/Backups/RootAndMore/b.sav", "/Backups/Root", "b.sav"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(backupRelativePath(QString::fromUtf8(c.path), QString::fromUtf8(c.root)),
                  QString::fromUtf8(c.expected))
            << c.path << " in " << c.root;
}

// A simulated console whose SD card holds the tree under one folder, and a local folder to fill.
class RemoteWalkTest : public ::testing::Test {
protected:
    // The date is applied after the bytes, as writing the file would set a new modification time.
    void console(const QString& relative, const QByteArray& bytes = "0123456789",
                 const QDateTime& modified = T) {
        const QString path = device.path(QStringLiteral("Walk/") + relative);
        testing::writeFile(path, bytes);
        fs::applyLocalTimestamps(path, modified);
    }
    void consoleFolder(const QString& relative) {
        QDir().mkpath(device.path(QStringLiteral("Walk/") + relative));
    }
    // The defaults equal those of console(), so a file made with both under one name matches in
    // size and date.
    QString local(const QString& relative, const QByteArray& bytes = "0123456789",
                  const QDateTime& modified = T) {
        const QString path = destination.write(relative, bytes);
        fs::applyLocalTimestamps(path, modified);
        return path;
    }
    // Looks up the handle of the Walk folder by listing the device's root, since a walk starts
    // from a handle and not from a path. The folder is made first, so that a test with no device
    // files has one too. Both relative paths start empty, which makes the results relative to
    // Walk.
    RemoteWalkLevel level() {
        QDir().mkpath(device.path(QStringLiteral("Walk")));
        quint32 walk = 0;
        for (const MTPObject& object :
             device.session->list(SimulatorSession::sdCard, SimulatorSession::rootFolder))
            if (object.name == QLatin1String("Walk"))
                walk = object.id;
        EXPECT_NE(walk, 0u);
        return {SimulatorSession::sdCard, walk, destination.path(), {}, {}};
    }
    // Passes a temporary root of the test's own, so that a test can look for copies the scan left
    // behind.
    RemoteDownloadScan scan() {
        return QCoro::waitFor(scanRemoteDownloads(device.session, level(), {}, temporary.path()));
    }
    QList<RemoteDownload> collect(bool skipMatching) {
        return QCoro::waitFor(collectRemoteDownloads(device.session, level(), skipMatching, {}));
    }
    // Shortens the destinations to paths below the root. One outside the root would shrink to its
    // bare file name.
    static QStringList destinations(const QList<RemoteDownload>& downloads, const QString& root) {
        QStringList names;
        for (const RemoteDownload& download : downloads)
            names.append(backupRelativePath(download.destination, root));
        return names;
    }

    SimulatorSession device;
    ScratchFolder destination;
    ScratchFolder temporary;
};

// Four files, four judgements: same.jpg is 2 s off and counts as imported, late.jpg is 3 s off and
// conflicts, blocked.jpg conflicts with a folder, and new.jpg finds nothing. The imported one is
// counted but not listed, which leaves three downloads.
TEST_F(RemoteWalkTest, CaptureScanClassifiesCountsAndNamesEveryFile) {
    console(QStringLiteral("same.jpg"));
    console(QStringLiteral("late.jpg"));
    console(QStringLiteral("new.jpg"));
    console(QStringLiteral("blocked.jpg"));
    local(QStringLiteral("same.jpg"), "0123456789", T.addSecs(2));
    local(QStringLiteral("late.jpg"), "0123456789", T.addSecs(3));
    destination.folder(QStringLiteral("blocked.jpg"));

    const RemoteDownloadScan result = scan();
    EXPECT_EQ(result.newCount, 1);
    EXPECT_EQ(result.alreadyImportedCount, 1);
    EXPECT_EQ(result.conflictCount, 2);
    EXPECT_EQ(result.metadataUncertainCount, 0);
    QStringList found = destinations(result.downloads, destination.path());
    // Sorted because the order in which the device lists its files is no part of this test.
    found.sort();
    EXPECT_EQ(found, (QStringList{"blocked (2).jpg", "late (2).jpg", "new.jpg"}));
    for (const RemoteDownload& download : result.downloads) {
        // The number appears only in the destination: late.jpg goes to late (2).jpg, but its
        // relative path stays late.jpg.
        EXPECT_EQ(download.relativePath, download.object.name);
        EXPECT_TRUE(download.remoteParentPath.isEmpty());
    }
    EXPECT_EQ(testing::folderEntries(destination.path()),
              (QStringList{"blocked.jpg", "late.jpg", "same.jpg"}))
        << "the capture scan writes nothing";
}

TEST_F(RemoteWalkTest, CaptureScanNeverGivesOneDestinationTwiceOrAnExistingPath) {
    // Two device names that become one safe name, two that differ only in case, and a hidden
    // name that clashes with a hidden local file of another size.
    console(QStringLiteral("a:b.jpg"));
    // Becomes a_b.jpg just as a:b.jpg does, so one of the two must be numbered.
    console(QStringLiteral("a_b.jpg"));
    console(QStringLiteral("Shot.jpg"));
    // Needs a file system that tells letter case apart under the simulated device; otherwise this
    // write would replace Shot.jpg and four files would be found.
    console(QStringLiteral("shot.jpg"));
    console(QStringLiteral(".thumb"));
    local(QStringLiteral(".thumb"), "other");

    const RemoteDownloadScan result = scan();
    ASSERT_EQ(result.downloads.size(), 5);
    QSet<QString> keys;
    for (const RemoteDownload& download : result.downloads) {
        // Compared in lower case, because two destinations that differ only in case would be one
        // file on a file system that ignores case.
        EXPECT_FALSE(keys.contains(download.destination.toLower())) << qPrintable(download.destination);
        keys.insert(download.destination.toLower());
        EXPECT_FALSE(QFileInfo::exists(download.destination)) << qPrintable(download.destination);
    }
}

TEST_F(RemoteWalkTest, ACaptureImportedUnderANumberedNameIsNotImportedAgain) {
    const QByteArray shot = "the shot's own bytes";
    // The natural names are taken by other files, so an earlier import numbered the captures.
    struct Case {
        const char* name;
        QByteArray numberedBytes; // what "(2)" holds; empty: nothing numbered
        const char* expected;     // the destination of a new import; null: already imported
    };
    // All cases share one folder and one scan, so the counts below are totals. The capture has 20
    // bytes and the file at its natural path 27, which makes that path a conflict each time and
    // leaves the decision to the numbered file.
    const Case cases[] = {
        {"shot.jpg", shot, nullptr},
        {"clip.mp4", QByteArray(shot.size(), 'x'), "clip (3).mp4"}, // same size, other bytes
        {"late.jpg", shot + "!", "late (3).jpg"},                   // other size: not read
        {"fresh.jpg", {}, "fresh (2).jpg"},
        {"SHOUT.jpg", shot, nullptr}, // numbered in another case
    };
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        console(name, shot);
        local(name, "another file with that name");
        if (!c.numberedBytes.isEmpty()) {
            // Splits at the first dot, so shot.jpg gives shot (2).jpg. The numbered file is dated
            // 7 s after the capture, beyond the 2 s tolerance, so only its bytes can show that it
            // is the same shot.
            const QString numbered =
                name.section(u'.', 0, 0) + QStringLiteral(" (2).") + name.section(u'.', 1);
            // A numbered file in another letter case is still the numbered name of this capture.
            local(name == QStringLiteral("SHOUT.jpg") ? numbered.toLower() : numbered, c.numberedBytes,
                  T.addSecs(7));
        }
    }
    device.counter->watch(0x1009);

    const RemoteDownloadScan result = scan();
    EXPECT_EQ(result.alreadyImportedCount, 2);
    EXPECT_EQ(result.conflictCount, 3);
    QStringList found = destinations(result.downloads, destination.path());
    found.sort();
    EXPECT_EQ(found, (QStringList{"clip (3).mp4", "fresh (2).jpg", "late (3).jpg"}));
    // The three are shot.jpg, clip.mp4 and SHOUT.jpg. The numbered file of late.jpg has 21 bytes
    // instead of 20, and fresh.jpg has no numbered file, so neither is fetched.
    EXPECT_EQ(device.counter->commands(0x1009), 3u)
        << "only captures with a numbered file of their size are read";
    EXPECT_TRUE(QDir(temporary.path(QStringLiteral("Capture Import"))).isEmpty()) << "the copies went";
}

// An existing local folder is filled under its own name, while a file in a folder's place moves
// the whole folder to a numbered name. That name is only planned here: the scan makes neither it
// nor the empty folder.
TEST_F(RemoteWalkTest, CaptureScanFillsExistingFoldersAndRenamesBlockedOnes) {
    console(QStringLiteral("Game A/one.jpg"));
    console(QStringLiteral("Game B/two.jpg"));
    consoleFolder(QStringLiteral("Empty"));
    destination.folder(QStringLiteral("Game A"));
    local(QStringLiteral("Game B"), "a file");

    const RemoteDownloadScan result = scan();
    QStringList found = destinations(result.downloads, destination.path());
    found.sort();
    EXPECT_EQ(found, (QStringList{"Game A/one.jpg", "Game B (2)/two.jpg"}));
    for (const RemoteDownload& download : result.downloads) {
        // The device's own folder name is kept here, so two.jpg has the parent Game B although it
        // goes to Game B (2).
        EXPECT_EQ(download.remoteParentPath, QStringList{download.relativePath.section(u'/', 0, 0)});
        EXPECT_FALSE(download.relativePath.contains(QStringLiteral("(2)")))
            << "relative paths keep the safe names";
    }
    EXPECT_FALSE(QFileInfo::exists(destination.path(QStringLiteral("Empty"))));
    EXPECT_FALSE(QFileInfo::exists(destination.path(QStringLiteral("Game B (2)"))));
}

TEST_F(RemoteWalkTest, CollectionWalkCreatesEveryFolderAndNamesEveryFileFreshly) {
    console(QStringLiteral("a/b/s"));
    console(QStringLiteral("top.sav"));
    consoleFolder(QStringLiteral("empty"));
    // Without skipping, an existing folder is not reused: the device's a becomes a (2). The b
    // below it needs no number, as its parent is new.
    destination.folder(QStringLiteral("a"));

    const QList<RemoteDownload> downloads = collect(false);
    ASSERT_EQ(downloads.size(), 2);
    const auto deep = std::find_if(downloads.cbegin(), downloads.cend(), [](const RemoteDownload& d) {
        return d.object.name == QLatin1String("s");
    });
    ASSERT_NE(deep, downloads.cend());
    EXPECT_EQ(deep->remoteParentPath, (QStringList{"a", "b"}));
    EXPECT_EQ(deep->relativePath, QStringLiteral("a/b/s"));
    EXPECT_EQ(backupRelativePath(deep->destination, destination.path()), QStringLiteral("a (2)/b/s"));
    EXPECT_TRUE(QFileInfo(destination.path(QStringLiteral("a (2)/b"))).isDir());
    // An empty device folder yields no download, yet it is created locally.
    EXPECT_TRUE(QFileInfo(destination.path(QStringLiteral("empty"))).isDir());
}

TEST_F(RemoteWalkTest, CollectionWalkCanSkipMatchingFilesAndReuseFolders) {
    console(QStringLiteral("a/same.sav"));
    console(QStringLiteral("a/changed.sav"));
    local(QStringLiteral("a/same.sav"));
    // Nine bytes against the device's ten, so the file does not match and the remote one gets a
    // numbered name. The other file matches in size and date and is left out, and the folder a is
    // reused without a number.
    local(QStringLiteral("a/changed.sav"), "012345678");

    const QList<RemoteDownload> downloads = collect(true);
    EXPECT_EQ(destinations(downloads, destination.path()), QStringList{"a/changed (2).sav"});
}

// What the walk threw, awaited from a coroutine of its own: the walk may end before it suspends.
template <typename T> std::exception_ptr failureOf(QCoro::Task<T> walk) {
    bool done = false;
    std::exception_ptr failure;
    // Captures nothing and takes pointers instead: the lambda object is gone after this statement,
    // while the coroutine may still run and keeps only its parameters.
    auto awaiting = [](QCoro::Task<T> task, bool* finished, std::exception_ptr* caught) -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (...) {
            *caught = std::current_exception();
        }
        *finished = true;
    }(std::move(walk), &done, &failure);
    // Runs the event loop until the walk ends. The limit on rounds turns a walk that never ends
    // into a failed expectation instead of a hang, and a walk that ended at once skips the loop.
    for (int round = 0; !done && round < 2000; ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_TRUE(done);
    return failure;
}

bool isCancellation(const std::exception_ptr& failure) {
    try {
        // Rethrowing a null pointer is undefined, so a walk that threw nothing goes straight to
        // false.
        if (failure)
            std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
    }
    return false;
}

TEST_F(RemoteWalkTest, ACancelledWalkEndsBeforeItsFirstListing) {
    console(QStringLiteral("one.jpg"));
    std::stop_source stop;
    stop.request_stop();
    // Taken before the walks because it lists the device itself, without a token.
    const RemoteWalkLevel start = level();
    EXPECT_TRUE(isCancellation(failureOf(scanRemoteDownloads(device.session, start, stop.get_token()))));
    EXPECT_TRUE(
        isCancellation(failureOf(collectRemoteDownloads(device.session, start, false, stop.get_token()))));
    // The collection walk makes folders on its way, so an empty destination shows that it stopped
    // before making one.
    EXPECT_TRUE(destination.entriesOf(destination.path()).isEmpty());
}

} // namespace
} // namespace kestrune
