/*
 * Checks how a package preview is built and coded, using made-up packages, device listings and
 * ownership records held in memory. Small builders supply these inputs, and most tests pass them
 * to ManagedTranslationPlan::make and compare whole actions, so an unexpected value in one field
 * fails the test. The remaining tests cover the JSON round trip, exact matching of expected
 * destinations, error texts, and the path and permissions of the backup folder.
 */
#include "base/private_json_store.h"
#include "testing/local_test_files.h"
#include "translations/core/managed_translation_plan.h"

#include <QDir>
#include <QTemporaryDir>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Kind = ManagedTranslationActionKind;
using ::testing::ElementsAre;

const QString device = QStringLiteral("057E:3000:DBI:XAW1234");
const QString ours = QStringLiteral("fan.patch");
const QString theirs = QStringLiteral("other.patch");
const QString path = QStringLiteral("atmosphere/contents/0100ABCD12345000/romfs/msg.bin");
const QString digest = QString(64, u'a');

// The package ID is always `ours`, so a record built with `ours` counts as this package's earlier
// install and one built with `theirs` as a foreign owner.
TranslationPackagePreflightResult package(QList<TranslationPackageFile> files) {
    TranslationPackagePreflightResult preflight;
    preflight.packageID = ours;
    preflight.titleIDs = {QStringLiteral("0100ABCD12345000")};
    preflight.files = std::move(files);
    return preflight;
}

// The defaults agree with the test package and device, so a table row overrides only the value it
// is about, such as the digest or the device.
ManagedTranslationRecord owning(const QString& packageID, const QString& ownedPath,
                                const QString& sha256 = digest, const QString& deviceIdentity = device) {
    ManagedTranslationRecord record;
    record.id = QUuid::createUuid();
    record.packageID = packageID;
    record.titleIDs = {QStringLiteral("0100ABCD12345000")};
    record.deviceIdentity = deviceIdentity;
    ManagedTranslationOwnedFile file;
    file.relativePath = ownedPath;
    file.sha256 = sha256;
    file.bytes = 999; // never compared: the device's size counts
    record.files = {file};
    return record;
}

// The parent ID is a fixed 7 and the modification time is absent; neither appears in an action, so
// the tables leave them out.
ManagedTranslationRemoteEntry listed(const QString& entryPath, quint32 objectID, quint64 bytes,
                                     bool isFolder = false) {
    return ManagedTranslationRemoteEntry{entryPath, objectID, 7, bytes, isFolder, std::nullopt};
}

// The description is padded with blanks so that a test can see them trimmed, and the capacity is
// too large for 32 bits, so a narrowed copy would show.
MTPStorage sdCard() {
    MTPStorage storage;
    storage.id = 0x10001;
    storage.capacity = 64'000'000'000;
    storage.description = QStringLiteral("  1: SD Card ");
    return storage;
}

TEST(ManagedTranslationPlan, EachPackageFileFollowsTheDecisionTable) {
    // Most rows use this 5-byte file. It is unchanged only when our record owns the path, the
    // device lists 5 bytes and the recorded digest is equal; the rows with size 6 and with the "b"
    // digest each break one of these and expect a replace.
    const TranslationPackageFile file{path, 5, digest};
    // Differs from `path` only in letter case, in the title, folder and file name, so both have
    // the same path key.
    const QString otherSpelling = QStringLiteral("atmosphere/contents/0100abcd12345000/ROMFS/MSG.bin");
    // An "e" followed by a combining accent, while the next line holds the single accented letter.
    // The texts differ but are canonically equal, so the foreign owner must still be found.
    const QString decomposed = QString::fromUtf8("atmosphere/contents/0100ABCD12345000/romfs/e\xCC\x81.bin");
    const QString composed = QString::fromUtf8("atmosphere/contents/0100ABCD12345000/romfs/\xC3\xA9.bin");
    // The expected action lists path, package size, kind, existing bytes, existing object ID and
    // conflict owner, in that order.
    const struct {
        const char* name;
        TranslationPackageFile file;
        QList<ManagedTranslationRemoteEntry> listing;
        QList<ManagedTranslationRecord> records;
        ManagedTranslationAction expected;
    } rows[] = {
        {"two listed spellings of one path, even when we own it",
         file,
         {listed(path, 1, 5),
          listed(QStringLiteral("Atmosphere/contents/0100ABCD12345000/romfs/msg.bin"), 2, 5)},
         {owning(ours, path)},
         {path, 5, Kind::conflict, std::nullopt, std::nullopt, QStringLiteral("ambiguous destination")}},
        {"nothing there, nobody owns it",
         file,
         {},
         {},
         {path, 5, Kind::add, std::nullopt, std::nullopt, std::nullopt}},
        {"our own file went missing",
         file,
         {},
         {owning(ours, path)},
         {path, 5, Kind::add, std::nullopt, std::nullopt, ours}},
        {"another package owns the missing path in another case",
         file,
         {},
         {owning(theirs, otherSpelling)},
         {path, 5, Kind::conflict, std::nullopt, std::nullopt, theirs}},
        {"another package owns the path in another composition",
         {composed, 5, digest},
         {},
         {owning(theirs, decomposed)},
         {composed, 5, Kind::conflict, std::nullopt, std::nullopt, theirs}},
        {"something unowned stands there",
         file,
         {listed(path, 3, 8)},
         {},
         {path, 5, Kind::replace, 8, 3, std::nullopt}},
        {"an unowned folder stands there",
         file,
         {listed(path, 4, 0, true)},
         {},
         {path, 5, Kind::replace, 0, 4, std::nullopt}},
        {"another package's file stands there",
         file,
         {listed(path, 3, 8)},
         {owning(theirs, path)},
         {path, 5, Kind::conflict, 8, 3, theirs}},
        {"our identical copy stands there",
         file,
         {listed(otherSpelling, 3, 5)},
         {owning(ours, path)},
         {path, 5, Kind::unchanged, 5, 3, ours}},
        {"our copy with another size on the device",
         file,
         {listed(path, 3, 6)},
         {owning(ours, path)},
         {path, 5, Kind::replace, 6, 3, ours}},
        {"our copy with another recorded digest",
         file,
         {listed(path, 3, 5)},
         {owning(ours, path, QString(64, u'b'))},
         {path, 5, Kind::replace, 5, 3, ours}},
        {"another device's owner does not count",
         file,
         {listed(path, 3, 5)},
         {owning(theirs, path, digest, QStringLiteral("other device"))},
         {path, 5, Kind::replace, 5, 3, std::nullopt}},
    };
    for (const auto& row : rows) {
        const auto plan =
            ManagedTranslationPlan::make(package({row.file}), device, 9, sdCard(), row.listing, row.records);
        // ElementsAre with one element also proves that no removal was added: a record whose path
        // the package still has, or that belongs to another package, must not produce one.
        EXPECT_THAT(plan.actions, ElementsAre(row.expected)) << row.name;
        EXPECT_EQ(plan.remoteEntries, row.listing) << row.name;
        // The kind alone decides. Rows for our own files carry `ours` as conflictOwner and still
        // expect no conflict.
        EXPECT_EQ(plan.hasConflicts(), row.expected.kind == Kind::conflict) << row.name;
    }
}

TEST(ManagedTranslationPlan, RemovalsFollowThePackageFilesAndCountTowardsBackups) {
    // The earlier record owns msg.bin and gone.bin while the new package holds new.bin and
    // msg.bin, so only gone.bin is left over as a removal.
    auto earlier = owning(ours, path);
    ManagedTranslationOwnedFile dropped;
    dropped.relativePath = QStringLiteral("atmosphere/contents/0100ABCD12345000/romfs/gone.bin");
    dropped.sha256 = digest;
    // The listing lacks this file, so the recorded 40 is the only size known; it becomes the
    // removal's existingBytes.
    dropped.bytes = 40;
    earlier.files.append(dropped);
    const QString added = QStringLiteral("atmosphere/contents/0100ABCD12345000/romfs/new.bin");
    // The upper-case spelling has the same path key, so msg.bin is listed twice and becomes an
    // ambiguous conflict even though our record owns it.
    const QList<ManagedTranslationRemoteEntry> listing{listed(path, 3, 5), listed(path.toUpper(), 4, 5)};

    // new.bin is given before msg.bin, against alphabetical order, so the check also shows that
    // actions keep the package's order.
    const auto plan = ManagedTranslationPlan::make(package({{added, 2, digest}, {path, 5, digest}}), device,
                                                   9, sdCard(), listing, {earlier});
    EXPECT_THAT(
        plan.actions,
        ElementsAre(
            ManagedTranslationAction{added, 2, Kind::add, std::nullopt, std::nullopt, std::nullopt},
            ManagedTranslationAction{path, 5, Kind::conflict, std::nullopt, std::nullopt,
                                     QStringLiteral("ambiguous destination")},
            ManagedTranslationAction{dropped.relativePath, 0, Kind::remove, 40, std::nullopt, std::nullopt}))
        << "the dropped file is removed though the device does not list it";
    // The add and the ambiguous conflict carry no existing size, so the total is the removal's 40
    // alone.
    EXPECT_EQ(plan.backupBytes(), 40u);
    EXPECT_TRUE(plan.hasConflicts());
    EXPECT_EQ(plan.remoteEntries, listing) << "kept as given, duplicates included";
    EXPECT_EQ(plan.storageID, 0x10001u);
    EXPECT_EQ(plan.storageName, QStringLiteral("1: SD Card"));
    EXPECT_EQ(plan.storageCapacity, 64'000'000'000u);
    EXPECT_EQ(plan.connectionGeneration, 9u);
    EXPECT_EQ(plan.deviceIdentity, device);

    // The first plan would replace 8 bytes and the second leaves 5 equal bytes alone; both sizes
    // count, giving 8 + 5 = 13.
    const auto replaced = ManagedTranslationPlan::make(package({{path, 5, digest}}), device, 9, sdCard(),
                                                       {listed(path, 3, 8)}, {});
    const auto unchanged = ManagedTranslationPlan::make(package({{path, 5, digest}}), device, 9, sdCard(),
                                                        {listed(path, 3, 5)}, {owning(ours, path)});
    EXPECT_EQ(replaced.backupBytes() + unchanged.backupBytes(), 13u) << "every kind with a size counts";

    // With no package files, a record of another package must not turn into removals: only files
    // this package owned earlier can.
    const auto empty =
        ManagedTranslationPlan::make(package({}), device, 0, sdCard(), {}, {owning(theirs, path)});
    EXPECT_TRUE(empty.actions.isEmpty());
    EXPECT_FALSE(empty.hasConflicts());
    EXPECT_EQ(empty.backupBytes(), 0u);
    // Each call of make gives its plan a new ID.
    EXPECT_NE(empty.id, plan.id);
}

TEST(ManagedTranslationPlan, CodesBothWaysLeavingAbsentValuesOut) {
    auto entry = listed(path, 3, 5);
    // The extra 250 milliseconds become a quarter of a second in the coded form; a coding in whole
    // seconds would lose them and fail the comparison below.
    entry.modifiedAt = QDateTime::fromMSecsSinceEpoch(1'765'000'000'250, Qt::UTC);
    // One entry has a modification time and the other has none, so the round trip covers both the
    // present and the absent case.
    auto plan =
        ManagedTranslationPlan::make(package({{path, 5, digest}}), device, 9, sdCard(),
                                     {entry, listed(QStringLiteral("x"), 4, 1)}, {owning(ours, path)});
    plan.preflight.sourceURL = QStringLiteral("/packages/fan");
    // The plan passes through real bytes and the parser, not just a Json value, so number and text
    // formatting are covered too.
    const QByteArray bytes = json::serialize(plan.toJson());
    EXPECT_TRUE(bytes.contains(R"("kind":"unchanged")")) << bytes.constData();
    EXPECT_FALSE(bytes.contains("null"));
    // Equality compares all members, including the ID and the preparation time, so a field
    // forgotten in either direction fails here.
    EXPECT_EQ(ManagedTranslationPlan::fromJson(json::parse(bytes), QString()), plan);

    // All three optional fields are absent, so exactly three keys may appear in the text.
    const Json added =
        ManagedTranslationAction{path, 5, Kind::add, std::nullopt, std::nullopt, std::nullopt}.toJson();
    EXPECT_EQ(QByteArray::fromStdString(added.dump()),
              QByteArray(R"({"bytes":5,"kind":"add","path":")") + path.toUtf8() + "\"}");
    Json wrongKind = added;
    // Kind names are read case-sensitively; an unknown spelling must throw and not fall back to a
    // default kind.
    wrongKind["kind"] = "ADD";
    EXPECT_THROW(ManagedTranslationAction::fromJson(wrongKind, QString()), JSONDecodingError);
}

TEST(ManagedTranslationPlan, ExpectedDestinationsMatchExactly) {
    // In order: path, bytes, object ID, folder flag, name, creation time (absent here) and
    // modification time.
    const ManagedTranslationRemoteSnapshot seen{path,
                                                5,
                                                3,
                                                false,
                                                QStringLiteral("msg.bin"),
                                                std::nullopt,
                                                QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC)};
    // Returns a copy of `seen` with one change, so each mismatch below is down to a single field.
    const auto with = [&](const std::function<void(ManagedTranslationRemoteSnapshot&)>& change) {
        ManagedTranslationRemoteSnapshot changed = seen;
        change(changed);
        return std::optional(changed);
    };
    const auto present = ManagedTranslationExpectedDestination::present(seen);
    const auto absent = ManagedTranslationExpectedDestination::absent();
    EXPECT_TRUE(present.matches(seen));
    EXPECT_TRUE(absent.matches(std::nullopt));
    EXPECT_FALSE(absent.matches(seen));
    EXPECT_FALSE(present.matches(std::nullopt));
    EXPECT_FALSE(present.matches(with([](auto& s) { s.modifiedAt = s.modifiedAt->addSecs(1); })));
    EXPECT_FALSE(present.matches(with([](auto& s) { s.name = QStringLiteral("MSG.bin"); })))
        << "names are exact";
    // An absent field is not a wildcard: `seen` has no creation time, so a snapshot that has one
    // no longer matches. The next check shows the reverse, with a known folder flag gone missing.
    EXPECT_FALSE(present.matches(with([](auto& s) { s.createdAt = s.modifiedAt; })));
    EXPECT_FALSE(present.matches(with([](auto& s) { s.isFolder.reset(); })));
}

TEST(ManagedTranslationPlan, ErrorTextsAndOperationNames) {
    using Case = ManagedTranslationManagementError::Case;
    // A path may itself contain a percent sign or "%1"; it must come out as it went in and not be
    // taken for a placeholder.
    EXPECT_EQ(ManagedTranslationManagementError(Case::changedDestination, QStringLiteral("a/100% %1.bin"))
                  .errorDescription(),
              QStringLiteral("The destination changed after the preview: a/100% %1.bin"));
    EXPECT_EQ(
        ManagedTranslationManagementError(Case::missingBackup, QStringLiteral("a")).englishDescription(),
        QStringLiteral("The rollback backup is missing for a."));
    EXPECT_EQ(ManagedTranslationManagementError(Case::stalePlan).errorDescription(),
              QStringLiteral(
                  "The Switch session or destination changed after the preview. Prepare a new preview."));
    EXPECT_EQ(operationText(ManagedTranslationOperation::rollback), QStringLiteral("rollback"));
    EXPECT_EQ(actionKindText(Kind::unchanged), QStringLiteral("unchanged"));
}

TEST(ManagedTranslationBackupFolder, FollowsTheLaunchAndIsPrivate) {
    QTemporaryDir dir;
    AppConfiguration demo;
    demo.mode = AppConfiguration::Mode::demo;
    // The temporary folder is resolved first so that no symbolic link remains in the path. The
    // demo-store folder does not exist yet, so createRoot has to make a missing parent as well.
    demo.storageRoot = QDir(dir.path()).canonicalPath() + QStringLiteral("/demo-store");
    EXPECT_EQ(ManagedTranslationBackup::root(demo),
              *demo.storageRoot + QStringLiteral("/managed-translation-backups"));
    // Without a storage root the path falls back to the data folder. Only the path is worked out,
    // so the test creates nothing there.
    EXPECT_EQ(ManagedTranslationBackup::root(AppConfiguration{}),
              StoreLocation::defaultDataFolder() + QStringLiteral("/managed-translation-backups"));

    ManagedTranslationBackup::createRoot(ManagedTranslationBackup::root(demo));
    EXPECT_EQ(testing::fileMode(ManagedTranslationBackup::root(demo)), 0700);
}

} // namespace
} // namespace kestrune
