#include "backups/core/save_backup_manifest_store.h"
#include "backups/core/testing/backup_test_folder.h"
#include "base/file_system.h"

#include <QTimeZone>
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
