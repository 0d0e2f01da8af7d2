#include "backups/core/save_backup_folder.h"
#include "backups/core/save_backup_manifest_store.h"
#include "backups/core/testing/backup_test_folder.h"
#include "base/file_system.h"
#include "testing/fifo_swapped_in.h"
#include "testing/test_waits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>

using namespace kestrune;
namespace store = kestrune::SaveBackupManifestStore;
using kestrune::testing::describe;
using kestrune::testing::ScratchFolder;
using Error = SaveBackupIntegrityError;

namespace {

SaveBackupManifest plannedManifest() {
    SaveBackupManifest manifest;
    manifest.id = QUuid::createUuid();
    manifest.createdAt = QDateTime(QDate(2026, 3, 1), QTime(9, 5, 7), QTimeZone::utc());
    manifest.device = QStringLiteral("Switch");
    manifest.profile = QStringLiteral("DBI");
    manifest.storage = QStringLiteral("Saves");
    manifest.status = SaveBackupManifest::Status::planned;
    return manifest;
}

template <class Call> std::optional<Error> refusalOf(Call call) {
    return kestrune::testing::integrityRefusalOf(call);
}

// What a held folder's read said of the folder: nothing when it read a manifest.
template <class Call> std::optional<SaveBackupFolderGone::Case> lossOf(Call call) {
    try {
        call();
        return std::nullopt;
    } catch (const SaveBackupFolderGone& gone) {
        return gone.errorCase();
    }
}

} // namespace

TEST(SaveBackupManifestStore, SaveCreatesMissingFoldersAndWritesTheManifestBytes) {
    ScratchFolder scratch;
    const QString path = scratch.path(QStringLiteral("new/deeper/Run/") + SaveBackupManifest::fileName);
    const SaveBackupManifest manifest = plannedManifest();
    store::save(manifest, path);
    EXPECT_EQ(ScratchFolder::contentsOf(path), manifest.encoded());
    EXPECT_EQ(store::loadManifest(path), manifest);

    // A later save replaces the whole file and leaves nothing else behind.
    SaveBackupManifest empty = manifest;
    empty.status = SaveBackupManifest::Status::empty;
    store::save(empty, path);
    EXPECT_EQ(ScratchFolder::contentsOf(path), empty.encoded());
    EXPECT_EQ(ScratchFolder::entriesOf(scratch.path(QStringLiteral("new/deeper/Run"))),
              QStringList{SaveBackupManifest::fileName});
}

TEST(SaveBackupManifestStore, SaveRefusesLinksAndInvalidManifestsWithoutTouchingTheDisk) {
    ScratchFolder scratch;
    const QString folder = scratch.folder(QStringLiteral("Run"));
    const QString path = folder + u'/' + SaveBackupManifest::fileName;
    const QByteArray old = plannedManifest().encoded();
    scratch.write(QStringLiteral("Run/") + SaveBackupManifest::fileName, old);

    SaveBackupManifest invalid = plannedManifest();
    invalid.schemaVersion = 3;
    EXPECT_EQ(describe(refusalOf([&] { store::save(invalid, path); })), describe(Error::malformedManifest()));
    EXPECT_EQ(ScratchFolder::contentsOf(path), old);

    // The manifest file itself a link: refused, the link and what it points at untouched.
    const QString target = scratch.write(QStringLiteral("elsewhere.json"), "kept");
    const QString linkFolder = scratch.folder(QStringLiteral("Linked"));
    const QString linkedManifest =
        scratch.link(QStringLiteral("Linked/") + SaveBackupManifest::fileName, target);
    EXPECT_EQ(describe(refusalOf([&] { store::save(plannedManifest(), linkedManifest); })),
              describe(Error::symlink(linkedManifest)));
    EXPECT_EQ(ScratchFolder::contentsOf(target), "kept");
    EXPECT_EQ(ScratchFolder::entriesOf(linkFolder), QStringList{SaveBackupManifest::fileName});

    // A folder on the way a link: refused before anything is created below it.
    const QString alias = scratch.link(QStringLiteral("alias"), folder);
    EXPECT_EQ(describe(refusalOf([&] {
                  store::save(plannedManifest(),
                              alias + QStringLiteral("/sub/") + SaveBackupManifest::fileName);
              })),
              describe(Error::symlink(alias)));
    EXPECT_EQ(ScratchFolder::entriesOf(folder), QStringList{SaveBackupManifest::fileName});
}

TEST(SaveBackupManifestStore, AFailedWriteLeavesThePreviousManifestAsItWas) {
    ScratchFolder scratch;
    const QString folder = scratch.folder(QStringLiteral("Run"));
    const QString path = folder + u'/' + SaveBackupManifest::fileName;
    const SaveBackupManifest first = plannedManifest();
    store::save(first, path);

    SaveBackupManifest second = plannedManifest();
    second.device = QStringLiteral("Another Switch");
    {
        kestrune::testing::FileSizeLimit limit(8);
        EXPECT_THROW(store::save(second, path), FileSystemError);
    }
    EXPECT_EQ(ScratchFolder::contentsOf(path), first.encoded());
    EXPECT_EQ(ScratchFolder::entriesOf(folder), QStringList{SaveBackupManifest::fileName});

    // A folder where the file should be: the platform's error, nothing else changed.
    const QString taken = scratch.folder(QStringLiteral("Taken/") + SaveBackupManifest::fileName);
    EXPECT_THROW(store::save(first, taken), FileSystemError);
    EXPECT_EQ(ScratchFolder::entriesOf(scratch.path(QStringLiteral("Taken"))),
              QStringList{SaveBackupManifest::fileName});
}

TEST(SaveBackupManifestStore, LoadRefusesWhatIsNoTrustworthyManifest) {
    ScratchFolder scratch;
    const QString missing = scratch.path(QStringLiteral("missing.json"));
    const QString folder = scratch.folder(QStringLiteral("folder.json"));
    const QString notJSON = scratch.write(QStringLiteral("notjson.json"), "{\"files\":[");
    const QString notManifest = scratch.write(QStringLiteral("array.json"), "[1,2]");
    const QString badEntry = scratch.write(QStringLiteral("badentry.json"), R"({"files":[{"size":1}]})");
    const QString futureSchema = scratch.write(QStringLiteral("schema3.json"), R"({"schemaVersion":3})");
    const QString unsafe = scratch.write(QStringLiteral("unsafe.json"),
                                         R"({"schemaVersion":1,"files":[{"path":"../etc/passwd"}]})");
    const QString real = scratch.write(QStringLiteral("real.json"), R"({"schemaVersion":1})");
    const QString link = scratch.link(QStringLiteral("link.json"), real);
    const struct {
        const char* what;
        QString path;
        Error refusal;
    } cases[] = {
        {"missing", missing, Error::unsupportedEntry(missing)},
        {"a folder", folder, Error::unsupportedEntry(folder)},
        {"a link", link, Error::symlink(link)},
        {"not JSON", notJSON, Error::malformedManifest()},
        {"not an object", notManifest, Error::malformedManifest()},
        {"an entry without path", badEntry, Error::malformedManifest()},
        {"an unknown schema", futureSchema, Error::malformedManifest()},
        {"a rule's own refusal", unsafe, Error::unsafePath(QStringLiteral("../etc/passwd"))},
    };
    for (const auto& test : cases)
        EXPECT_EQ(describe(refusalOf([&] { store::loadManifest(test.path); })), describe(test.refusal))
            << test.what;
    EXPECT_EQ(store::loadManifest(real).schemaVersion, 1);
}

// Through the folder a backup holds: the bytes a write by path makes, into that folder wherever
// another program moved it, never at its old place nor into a folder put there; and a read takes
// the manifest only from that very folder, with the checks of a read by path.
TEST(SaveBackupManifestStore, AHeldFolderIsWrittenWhereverItWentAndReadOnlyWhileItIsAtItsPath) {
    using Case = SaveBackupFolderGone::Case;
    ScratchFolder scratch;
    const QString name = QString::fromUtf8(SaveBackupManifest::fileName);
    const QString folder = scratch.folder(QStringLiteral("Run"));
    const std::shared_ptr<SaveBackupFolder> held = SaveBackupFolder::hold(folder);
    const SaveBackupManifest planned = plannedManifest();
    store::save(planned, *held);
    store::save(planned, scratch.path(QStringLiteral("ByPath/") + name));
    EXPECT_EQ(ScratchFolder::contentsOf(folder + u'/' + name), planned.encoded());
    EXPECT_EQ(ScratchFolder::contentsOf(folder + u'/' + name),
              scratch.read(QStringLiteral("ByPath/") + name));
    EXPECT_EQ(ScratchFolder::entriesOf(folder), QStringList{name});
    EXPECT_EQ(store::loadManifest(*held), planned);

    // Moved away: written where it went; nothing is made at the old place, and nothing is read.
    const QString moved = scratch.path(QStringLiteral("Moved"));
    ASSERT_TRUE(QDir().rename(folder, moved));
    SaveBackupManifest empty = planned;
    empty.status = SaveBackupManifest::Status::empty;
    store::save(empty, *held);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(ScratchFolder::contentsOf(moved + u'/' + name), empty.encoded());
    EXPECT_EQ(lossOf([&] { store::loadManifest(*held); }), Case::gone);

    // Another folder at its path, with a manifest of the same run: never read, never written.
    const QByteArray theirs = planned.encoded();
    scratch.write(QStringLiteral("Run/") + name, theirs);
    EXPECT_EQ(lossOf([&] { store::loadManifest(*held); }), Case::replaced);
    store::save(planned, *held);
    EXPECT_EQ(scratch.read(QStringLiteral("Run/") + name), theirs);
    EXPECT_EQ(ScratchFolder::contentsOf(moved + u'/' + name), planned.encoded());

    // Back at its path, what stands at the manifest's name is refused as a read by path refuses it.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(QDir().rename(moved, folder));
    const QString path = folder + u'/' + name;
    const QString real = scratch.write(QStringLiteral("real.json"), planned.encoded());
    const struct {
        const char* what;
        std::function<void()> put;
        Error refusal;
    } cases[] = {
        {"missing", [&] { QFile::remove(path); }, Error::unsupportedEntry(path)},
        {"a folder", [&] { QDir().mkpath(path); }, Error::unsupportedEntry(path)},
        {"a link", [&] { scratch.link(QStringLiteral("Run/") + name, real); }, Error::symlink(path)},
        {"not JSON", [&] { scratch.write(QStringLiteral("Run/") + name, "{\"files\":["); },
         Error::malformedManifest()},
    };
    for (const auto& test : cases) {
        QFile::remove(path);
        QDir(path).removeRecursively();
        test.put();
        EXPECT_EQ(describe(refusalOf([&] { store::loadManifest(*held); })), describe(test.refusal))
            << test.what;
    }
}

// Another program swapping a FIFO in for the manifest between the load's look and its open: the load
// refuses it as it would any file that is no manifest, and never waits for a writer.
TEST(SaveBackupManifestStore, AFifoSwappedInForTheManifestIsRefusedAndNeverHoldsTheLoad) {
    ScratchFolder scratch;
    const QString path = scratch.path(QStringLiteral("Run/") + SaveBackupManifest::fileName);
    const SaveBackupManifest manifest = plannedManifest();
    store::save(manifest, path);

    kestrune::testing::FifoSwappedIn fifo(path, scratch.path(QStringLiteral("Run/pipe")));
    ASSERT_TRUE(fifo.started());
    auto loading = std::async(std::launch::async, [&] {
        int refused = 0;
        for (int round = 0; round < 2000; ++round) {
            try {
                EXPECT_EQ(store::loadManifest(path), manifest);
            } catch (const SaveBackupIntegrityError&) {
                ++refused;
            }
        }
        return refused;
    });
    EXPECT_GT(fifo.stopAfter(loading, "2,000 loads beside a FIFO swapped in and out"), 0)
        << "the FIFO was never met";
    EXPECT_EQ(store::loadManifest(path), manifest) << "the manifest loads once left alone";
}
