/*
 * Checks how the store looks up, uploads, downloads, lists and removes items on a simulated
 * console. A test writes files straight into the folder behind the simulator, drives the store
 * through the session, then reads the folder back, so results are judged on disk and not by the
 * store's word. Uploads and removals take the snapshot the caller last saw, or nullopt for nothing
 * there, and a mismatch must be refused while the file that stands keeps its bytes. Command
 * counters on the console show which answers came without a new listing. The expectation rule
 * itself is checked in a table without a session.
 */
#include "mtp/mtp_codes.h"
#include "session/mtp_device_session.h"
#include "testing/simulator_session.h"
#include "translations/managed_translation_remote_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Error = ManagedTranslationManagementError;
// The digits hold upper-case letters, so the lower-case spelling used in the first test also
// covers case folding in this piece.
constexpr const char* title = "atmosphere/contents/0100ABCD00000000";

// Gives a test its console, a folder for local source files and a staging folder for the store. A
// store made by store() is built on the session and staging folder kept here, so it must not
// outlive the fixture; the tests hold it as a local, which goes first.
class RemoteStore : public ::testing::Test {
protected:
    // A fatal failure in SetUp skips the test body, so no test runs with a scratch folder that
    // could not be made.
    void SetUp() override { ASSERT_TRUE(scratch.isValid()); }

    // A console file below the simulator's SD card root.
    void put(const QString& relative, const QByteArray& bytes) {
        const QString path = console.path(relative);
        // mkpath also succeeds when the folder is already there. WriteOnly truncates, so a second
        // put() of the same path replaces the file, which the tests use to play a change made on
        // the console.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A file that cannot be opened reads as a marker text and not as an empty array, so a missing
    // file cannot pass for an empty one.
    QByteArray consoleBytes(const QString& relative) const {
        QFile file(console.path(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // The file closes when the function returns, so the bytes are on disk before the store opens
    // the path.
    QString localFile(const QString& name, const QByteArray& bytes) {
        const QString path = scratch.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }
    MTPManagedTranslationRemoteStore store() {
        return MTPManagedTranslationRemoteStore(console.session, testing::SimulatorSession::sdCard,
                                                staging.path());
    }
    // Hidden entries are listed too, so a leftover whose name starts with a dot still counts.
    QStringList stagingLeft() const {
        return QDir(staging.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    // at("romfs/a.bin") gives "atmosphere/contents/0100ABCD00000000/romfs/a.bin".
    static QString at(const char* relative) {
        return QString::fromUtf8(title) + QLatin1Char('/') + QString::fromUtf8(relative);
    }

    testing::SimulatorSession console;
    // Kept apart from staging, so the sources that localFile() writes do not show up in
    // stagingLeft().
    QTemporaryDir scratch;
    QTemporaryDir staging;
};

// Runs work and returns the case of the Error it throws; path, when given, receives the path the
// error names. Exceptions of other types are not caught here and fail the test by themselves.
Error::Case caseOf(const std::function<void()>& work, QString* path = nullptr) {
    try {
        work();
    } catch (const Error& error) {
        if (path)
            *path = error.path();
        return error.errorCase();
    }
    // The failure is already recorded here. The value returned after it differs from the
    // changedDestination the tests compare with, so that comparison fails as well.
    ADD_FAILURE() << "no refusal";
    return Error::Case::missingRecord;
}

// Doubled, leading and trailing slashes and a change of case must lead to the same object, and the
// equal objectID is what proves it.
TEST_F(RemoteStore, OneFileBySeveralSpellings) {
    put(at("romfs/a.bin"), "abc");
    auto remote = store();
    const auto first = remote.snapshot(at("romfs/a.bin"), {});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes, 3u);
    // isFolder is optional, so comparing it with false also fails when no kind was recorded.
    EXPECT_EQ(first->isFolder, false);
    EXPECT_EQ(first->name, QStringLiteral("a.bin"));
    for (const QString& spelling : {QStringLiteral("/atmosphere//contents/0100ABCD00000000/romfs/a.bin/"),
                                    QStringLiteral("ATMOSPHERE/Contents/0100abcd00000000/ROMFS/A.BIN")}) {
        const auto other = remote.snapshot(spelling, {});
        ASSERT_TRUE(other) << spelling.toStdString();
        EXPECT_EQ(other->objectID, first->objectID);
        EXPECT_EQ(other->path, spelling); // the caller's spelling is kept
    }
    EXPECT_EQ(remote.snapshot(at("romfs"), {})->isFolder, true);
    EXPECT_FALSE(remote.snapshot(at("romfs/b.bin"), {}));
    // A file where a folder is needed: nothing stands at the path.
    EXPECT_FALSE(remote.snapshot(at("romfs/a.bin/x"), {}));
}

// The console trims spaces at both ends of a name: a path spelled with them reaches the item the
// console made of it, so taking a package back never misses what it wrote.
TEST_F(RemoteStore, NamesAreMatchedAsTheConsoleStoresThem) {
    auto remote = store();
    // The path and the local file both end in a space, and the file on the console must stand
    // without it.
    remote.upload(at("romfs/z.bin "), localFile("z.bin ", "z"), std::nullopt, {});
    EXPECT_EQ(consoleBytes(at("romfs/z.bin")), "z");
    const auto seen = remote.snapshot(at("romfs/z.bin "), {});
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->name, QStringLiteral("z.bin"));
    // The snapshot carries the trimmed name while the path still has the space; the removal must
    // take both as the same item.
    remote.remove(at("romfs/z.bin "), seen, {});
    EXPECT_FALSE(QFileInfo::exists(console.path(at("romfs/z.bin"))));
    // A piece made of one space trims to nothing and is refused. It is not dropped like the empty
    // piece of a doubled slash, which would make this path mean romfs/z.bin.
    EXPECT_EQ(caseOf([&] { remote.snapshot(at("romfs/ /z.bin"), {}); }), Error::Case::changedDestination);
}

TEST_F(RemoteStore, InvalidPathsAreRefusedWithoutListing) {
    auto remote = store();
    // Reset after the store is made, so commands sent while setting up do not count.
    console.counter->reset();
    for (const QString& path : {QString(), QStringLiteral("/"), QStringLiteral("a/./b"),
                                QStringLiteral("a/../b"), QStringLiteral("..")}) {
        // Declared inside the loop, so a path left over from the round before cannot satisfy the
        // check.
        QString named;
        EXPECT_EQ(caseOf([&] { remote.snapshot(path, {}); }, &named), Error::Case::changedDestination);
        EXPECT_EQ(named, path);
        EXPECT_EQ(caseOf([&] { remote.remove(path, std::nullopt, {}); }), Error::Case::changedDestination);
        EXPECT_EQ(caseOf([&] { remote.upload(path, localFile("x", "x"), std::nullopt, {}); }),
                  Error::Case::changedDestination);
    }
    // Five paths through three operations make fifteen refusals, and zero commands shows that a
    // path is judged before the device is asked.
    EXPECT_EQ(console.counter->commands(), 0u);
}

// Needs a host file system that tells case apart; otherwise both files land in one folder and
// nothing is ambiguous.
TEST_F(RemoteStore, TwoFoldersOfOneNameMakeEveryPathThroughThemAmbiguous) {
    put(at("Romfs/a.bin"), "1");
    put(at("romfs/b.bin"), "2");
    auto remote = store();
    QString named;
    EXPECT_EQ(caseOf([&] { remote.snapshot(at("romfs/b.bin"), {}); }, &named),
              Error::Case::changedDestination);
    EXPECT_EQ(named, at("romfs/b.bin"));
    EXPECT_EQ(
        caseOf([&] { remote.upload(at("ROMFS/c.bin"), localFile("c", "c"), std::nullopt, {}); }, &named),
        Error::Case::changedDestination);
    EXPECT_EQ(named, QStringLiteral("ROMFS")); // the parent walk names the folder piece
    // The folder spelled romfs holds no a.bin, so picking it by exact case would find nothing, as
    // expected, and pass. The refusal shows that exact case does not settle which folder is meant.
    EXPECT_EQ(caseOf([&] { remote.remove(at("romfs/a.bin"), std::nullopt, {}); }),
              Error::Case::changedDestination);
    EXPECT_EQ(consoleBytes(at("Romfs/a.bin")), "1");
}

// Takes one path through four uploads: created with nullopt, refused with nullopt, replaced with a
// fresh snapshot, refused with the same snapshot once it is spent. A caller that writes twice has
// to take a new snapshot in between.
TEST_F(RemoteStore, UploadMakesMissingFoldersAndReplacesOnlyWhatWasSeen) {
    auto remote = store();
    const QString path = at("romfs/new/c.txt");
    remote.upload(path, localFile("source.txt", "first"), std::nullopt, {});
    EXPECT_EQ(consoleBytes(path), "first");
    EXPECT_TRUE(stagingLeft().isEmpty());

    // No expectation where a file stands: refused before anything is sent.
    EXPECT_EQ(caseOf([&] { remote.upload(path, localFile("s2", "second"), std::nullopt, {}); }),
              Error::Case::changedDestination);
    const auto seen = remote.snapshot(path, {});
    ASSERT_TRUE(seen);
    remote.upload(path, localFile("s3", "third!"), seen, {});
    EXPECT_EQ(consoleBytes(path), "third!");
    // The old snapshot names an object that is gone now.
    EXPECT_EQ(caseOf([&] { remote.upload(path, localFile("s4", "fourth"), seen, {}); }),
              Error::Case::changedDestination);
    EXPECT_EQ(consoleBytes(path), "third!");
    // Staging must be empty after the refused uploads as well as after the finished ones.
    EXPECT_TRUE(stagingLeft().isEmpty());
}

// A snapshot through a file reports that nothing is there, but an upload has to make or enter the
// folder, so it is refused.
TEST_F(RemoteStore, UploadThroughAFileIsRefusedNamingThePiece) {
    put(at("romfs"), "a file");
    auto remote = store();
    QString named;
    EXPECT_EQ(
        caseOf([&] { remote.upload(at("romfs/c.txt"), localFile("c", "c"), std::nullopt, {}); }, &named),
        Error::Case::changedDestination);
    EXPECT_EQ(named, QStringLiteral("romfs"));
}

TEST_F(RemoteStore, ASnapshotAfterItsParentWasDeletedRecreatesTheFolderAndRefuses) {
    put(at("romfs/a.bin"), "abc");
    auto remote = store();
    const auto seen = remote.snapshot(at("romfs/a.bin"), {});
    // Deleted on disk and not through the session, so neither the session nor the store is told.
    ASSERT_TRUE(QDir(console.path(at("romfs"))).removeRecursively());
    // The missing parent is made before the expectation is judged, so the refusal leaves an empty
    // romfs behind. A refused upload therefore does not mean that the console's folders are as
    // they were.
    EXPECT_EQ(caseOf([&] { remote.upload(at("romfs/a.bin"), localFile("a", "new"), seen, {}); }),
              Error::Case::changedDestination);
    EXPECT_TRUE(QFileInfo(console.path(at("romfs"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(console.path(at("romfs/a.bin"))));
    EXPECT_TRUE(stagingLeft().isEmpty());
}

// Between re-checks a name is answered from the session's kept listing, and the items of that name
// are read afresh; what the console made there meanwhile is refused by the upload's own re-check
// before the new file takes the name, and then seen.
TEST_F(RemoteStore, WhatTheConsoleChangedBehindTheKeptListingIsSeenAndNeverOverwritten) {
    put(at("romfs/gone.bin"), "old");
    put(at("romfs/grown.bin"), "1");
    auto remote = store();
    remote.upload(at("romfs/mine.bin"), localFile("mine.bin", "mine"), std::nullopt, {});
    // These two looks come before the changes on disk, so both names are known to the session when
    // their files change.
    ASSERT_TRUE(remote.snapshot(at("romfs/gone.bin"), {}));
    ASSERT_TRUE(remote.snapshot(at("romfs/grown.bin"), {}));
    // On the console, behind the session's back.
    put(at("romfs/theirs.bin"), "theirs");
    put(at("romfs/grown.bin"), "12345");
    ASSERT_TRUE(QFile::remove(console.path(at("romfs/gone.bin"))));

    // Counting starts here, after the set-up, so the zero below speaks for the next snapshot
    // alone.
    console.counter->watch(static_cast<quint16>(MTPOperation::getObjectHandles));
    const auto grown = remote.snapshot(at("romfs/grown.bin"), {});
    ASSERT_TRUE(grown);
    // The file grew from 1 to 5 bytes on disk. The new size without a getObjectHandles command
    // shows that the item was read again while its folder was not listed again.
    EXPECT_EQ(grown->bytes, 5u);
    EXPECT_EQ(console.counter->commands(static_cast<quint16>(MTPOperation::getObjectHandles)), 0u);

    // Accepts any std::exception and not just an Error with a set case: what counts is that the
    // upload fails and their bytes stay.
    EXPECT_THROW(remote.upload(at("romfs/theirs.bin"), localFile("theirs.bin", "ours"), std::nullopt, {}),
                 std::exception);
    EXPECT_EQ(consoleBytes(at("romfs/theirs.bin")), "theirs");
    EXPECT_TRUE(remote.snapshot(at("romfs/theirs.bin"), {}));
    // The kept item is gone when read afresh: the folder is asked again.
    EXPECT_FALSE(remote.snapshot(at("romfs/gone.bin"), {}));
    // The exact list also rules out a second copy of theirs.bin or a part file left by the refused
    // upload.
    EXPECT_EQ(
        QDir(console.path(at("romfs"))).entryList(QDir::Files | QDir::Hidden, QDir::Name),
        (QStringList{QStringLiteral("grown.bin"), QStringLiteral("mine.bin"), QStringLiteral("theirs.bin")}));
    EXPECT_TRUE(stagingLeft().isEmpty());
}

TEST_F(RemoteStore, RemoveAndDownloadFollowTheExpectation) {
    put(at("romfs/a.bin"), "abc");
    auto remote = store();
    remote.remove(at("romfs/none.bin"), std::nullopt, {}); // nothing there, nothing expected
    EXPECT_EQ(caseOf([&] { remote.remove(at("romfs/a.bin"), std::nullopt, {}); }),
              Error::Case::changedDestination);

    const QString copy = scratch.filePath("copy");
    // A download takes no expectation and goes by the path alone, in whatever case it is spelled.
    // A folder or a missing item is refused with the same case as a mismatch.
    remote.download(at("ROMFS/a.bin"), copy, {});
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "abc");
    EXPECT_EQ(caseOf([&] { remote.download(at("romfs"), scratch.filePath("folder"), {}); }),
              Error::Case::changedDestination);
    EXPECT_EQ(caseOf([&] { remote.download(at("romfs/none.bin"), scratch.filePath("none"), {}); }),
              Error::Case::changedDestination);

    // The snapshot is an argument, so it is taken before remove() starts and describes the file as
    // it stands.
    remote.remove(at("romfs/a.bin"), remote.snapshot(at("romfs/a.bin"), {}), {});
    EXPECT_FALSE(QFileInfo::exists(console.path(at("romfs/a.bin"))));
}

// Starts from a snapshot and an object that match, then changes one thing at a time, so a row that
// fails points at one field.
TEST(RemoteStoreExpectation, EverySnapshotFieldCounts) {
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    MTPObject object;
    object.id = 7;
    object.size = 10;
    object.format = MTPObjectFormat::undefined;
    object.name = QStringLiteral("Data.bin");
    object.createdAt = date;
    object.modifiedAt = date;
    // The name differs from the object's in case alone and must still match. The path "p" has no
    // counterpart in the object and plays no part in the result.
    const ManagedTranslationRemoteSnapshot seen{.path = QStringLiteral("p"),
                                                .bytes = 10,
                                                .objectID = 7,
                                                .isFolder = false,
                                                .name = QStringLiteral("data.BIN"),
                                                .createdAt = date,
                                                .modifiedAt = date};
    MTPObject folder = object;
    folder.format = MTPObjectFormat::association;
    MTPObject other = object;
    other.id = 8;
    MTPObject resized = object;
    resized.size = 11;
    MTPObject touched = object;
    // Dates are compared to the millisecond, with no tolerance.
    touched.modifiedAt = date.addMSecs(1);
    MTPObject undated = object;
    undated.createdAt.reset();
    // Fields left out are not treated alike: missing dates are passed over, but a missing kind
    // does not let a folder match and a missing handle does not match the object at all.
    auto noKind = seen;
    noKind.isFolder.reset();
    auto noDates = seen;
    noDates.createdAt.reset();
    noDates.modifiedAt.reset();
    auto noHandle = seen;
    noHandle.objectID.reset();

    const struct {
        const char* name;
        std::optional<ManagedTranslationRemoteSnapshot> expected;
        std::optional<MTPObject> current;
        bool matches;
    } cases[] = {
        {"nothing expected, nothing there", std::nullopt, std::nullopt, true},
        {"nothing expected, an item there", std::nullopt, object, false},
        {"an item expected, nothing there", seen, std::nullopt, false},
        {"the same item, name in other case", seen, object, true},
        {"another handle", seen, other, false},
        {"another size", seen, resized, false},
        {"re-dated by a millisecond", seen, touched, false},
        {"a date gone", seen, undated, false},
        {"dates not recorded", noDates, touched, true},
        {"a folder, kind not recorded", noKind, folder, false},
        {"no handle recorded", noHandle, object, false},
    };
    for (const auto& row : cases)
        EXPECT_EQ(managedTranslationExpectationMatches(row.expected, row.current), row.matches) << row.name;
}

// Four paths give six entries: the three folders down to the title, romfs, and the two files. The
// second spelling of a.bin adds nothing, and neither does the path through the missing folder.
// Romfs is not listed again beside romfs, yet b.bin keeps the spelling it was asked by.
TEST_F(RemoteStore, EntriesOfAPreviewWalkEachPathKeyOnce) {
    put(at("romfs/a.bin"), "abc");
    put(at("romfs/b.bin"), "de");
    auto remote = store();
    const QList<ManagedTranslationRemoteEntry> entries = remote.remoteEntries(
        {at("romfs/a.bin"), at("ROMFS/A.BIN"), at("Romfs/b.bin"), at("romfs/missing/c.bin")}, {});
    QStringList paths;
    for (const auto& entry : entries)
        paths.append(entry.path);
    // The first spelling of each object stands; no object shows twice.
    EXPECT_EQ(paths,
              (QStringList{QStringLiteral("atmosphere"), QStringLiteral("atmosphere/contents"),
                           QString::fromUtf8(title), at("romfs"), at("romfs/a.bin"), at("Romfs/b.bin")}));
    // Index 4 is romfs/a.bin, after its four folders. value() returns a default entry when the
    // list is too short, so a failure here does not end the test run.
    EXPECT_EQ(entries.value(4).bytes, 3u);
    EXPECT_FALSE(entries.value(4).isFolder);
}

TEST_F(RemoteStore, AFolderOfManyFilesIsReadOnce) {
    for (int i = 0; i < 40; ++i)
        put(at("romfs/f%1.bin").arg(i), "x");
    auto remote = store();
    // This first look pays for finding the folders and listing romfs, and it stays outside the
    // count.
    remote.snapshot(at("romfs/f0.bin"), {});
    console.counter->watch(static_cast<quint16>(MTPOperation::getObjectInfo));
    for (int i = 1; i < 40; ++i)
        ASSERT_TRUE(remote.snapshot(at("romfs/f%1.bin").arg(i), {}));
    // The folders on the way are known by then: one judged object per look, not the whole folder
    // again.
    EXPECT_EQ(console.counter->commands(static_cast<quint16>(MTPOperation::getObjectInfo)), 39u);
}

} // namespace
} // namespace kestrune
