/*
 * Checks the registry's record rules, its store and the exact bytes of its file. The rule tests
 * work on records in memory, while the store tests share a fixture that gives each test its own
 * temporary folder and builds stores on one path in it. Since a new store reads that path,
 * comparing it with an earlier store shows what really reached the disk. Tests that need a
 * failing, counted or delayed write pass their own write function. Changes go in either through
 * upsert and remove, whose result tells whether they were saved, or through stage and
 * stageRemoval, which return a sequence number and leave the writing for later.
 */
#include "base/file_system.h"
#include "testing/local_test_files.h"
#include "testing/no_time_limit.h"
#include "translations/core/managed_translation_registry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>

namespace kestrune {
namespace {

using BaselineState = ManagedTranslationOwnedFile::BaselineState;
using Status = ManagedTranslationStatus;
namespace rules = ManagedTranslationRegistryRules;
using ::testing::ElementsAre;

// The path helper below spells out the same 16 digits, so the two must change together.
const QString title = QStringLiteral("0100ABCD12345000");
const QString device = QStringLiteral("057E:3000:DBI:XAW1234");

// Builds an owned file that passes the rules as it stands: the default baseline, absent, must come
// without a backup, and none is set. The hash is filler of the right length.
ManagedTranslationOwnedFile owned(const QString& path, BaselineState state = BaselineState::absent) {
    ManagedTranslationOwnedFile file;
    file.relativePath = path;
    file.sha256 = QString(64, u'a');
    file.bytes = 5;
    file.baselineState = state;
    return file;
}

// Builds a valid, enabled record with one owned file for each path. Paths must lie under the one
// listed title, which inTitle takes care of.
ManagedTranslationRecord record(const QString& packageID, const QStringList& paths,
                                const QString& deviceIdentity = device) {
    ManagedTranslationRecord made;
    // Each call gets a new id, so two records made with equal arguments still differ. Tests that
    // compare fixed bytes have to replace it.
    made.id = QUuid::createUuid();
    made.packageID = packageID;
    made.titleIDs = {title};
    made.deviceIdentity = deviceIdentity;
    made.storageID = 0x10001;
    made.storageName = QStringLiteral("SD Card");
    made.status = Status::enabled;
    // The odd 123 ms makes a loss of precision show up when the date goes through seconds and
    // back.
    made.updatedAt = QDateTime::fromMSecsSinceEpoch(1'765'000'000'123, Qt::UTC);
    for (const QString& path : paths)
        made.files.append(owned(path));
    return made;
}

// Reads its argument as UTF-8, so that tests can pass composed and decomposed letters as byte
// escapes.
QString inTitle(const char* rest) {
    return QStringLiteral("atmosphere/contents/0100ABCD12345000/") + QString::fromUtf8(rest);
}

// Each case makes one change to a fresh valid record, so a wrong verdict points at a single rule.
// The first case changes nothing and proves that the starting record is valid; without it the
// refusals would mean little.
TEST(ManagedTranslationRegistry, RecordRules) {
    using R = ManagedTranslationRecord;
    const struct {
        const char* name;
        std::function<void(R&)> change;
        bool valid;
    } cases[] = {
        {"the plain record", [](R&) {}, true},
        {"no owned files", [](R& r) { r.files.clear(); }, true},
        {"capitalised first pieces and a lower-case title",
         [](R& r) { r.files[0].relativePath = QStringLiteral("Atmosphere/Contents/0100abcd12345000/a"); },
         true},
        {"only three pieces",
         [](R& r) { r.files[0].relativePath = QStringLiteral("atmosphere/contents/0100ABCD12345000"); },
         false},
        {"a title the record does not list",
         [](R& r) { r.files[0].relativePath = QStringLiteral("atmosphere/contents/0100ABCD12346000/a"); },
         false},
        {"another top folder",
         [](R& r) { r.files[0].relativePath = QStringLiteral("switch/contents/0100ABCD12345000/a"); }, false},
        {"a doubled slash", [](R& r) { r.files[0].relativePath = inTitle("romfs//a"); }, false},
        {"a parent piece", [](R& r) { r.files[0].relativePath = inTitle("romfs/../a"); }, false},
        {"paths that differ only in case", [](R& r) { r.files.append(owned(inTitle("ROMFS/MSG.bin"))); },
         false},
        {"paths that differ only in composition",
         [](R& r) {
             // The first name holds the single character U+00E9, the second an e followed by the
             // combining accent U+0301. They are different strings but the same text after Unicode
             // normalization, so they must count as one path.
             r.files.append(owned(inTitle("\xC3\xA9.bin")));
             r.files.append(owned(inTitle("e\xCC\x81.bin")));
         },
         false},
        {"an absent baseline with a backup", [](R& r) { r.files[0].backupPath = QStringLiteral("/b/a"); },
         false},
        {"a present baseline without its size",
         [](R& r) {
             // The backup and the hash are there, so only the missing previousBytes can cause the
             // refusal.
             r.files[0].baselineState = BaselineState::present;
             r.files[0].backupPath = QStringLiteral("/b/a");
             r.files[0].previousSha256 = QString(64, u'b');
         },
         false},
        {"a present baseline with all three",
         [](R& r) {
             r.files[0].baselineState = BaselineState::present;
             r.files[0].backupPath = QStringLiteral("/b/a");
             r.files[0].previousBytes = 3;
             r.files[0].previousSha256 = QString(64, u'b');
         },
         true},
        {"a reserved path with only its backup location",
         [](R& r) {
             // A reserved path has no previous size or hash yet, unlike a present one, which needs
             // both along with its backup.
             r.files[0].baselineState = BaselineState::reserved;
             r.files[0].backupPath = QStringLiteral("/b/a");
         },
         true},
        {"a completed path in another spelling", [](R& r) { r.completedPaths = {inTitle("ROMFS/msg.bin")}; },
         true},
        {"a completed path that names no owned file",
         [](R& r) { r.completedPaths = {inTitle("romfs/other.bin")}; }, false},
        {"a title of 15 digits", [](R& r) { r.titleIDs.append(QStringLiteral("0100ABCD1234500")); }, false},
        {"no titles", [](R& r) { r.titleIDs.clear(); }, false},
        {"an empty package", [](R& r) { r.packageID.clear(); }, false},
        {"an empty device", [](R& r) { r.deviceIdentity.clear(); }, false},
        {"pending files with a duplicate",
         [](R& r) {
             // The names a and A differ only in case, so duplicates are refused in the pending
             // list just as in the current files. The next case shows that the two lists are not
             // compared with each other.
             r.pendingPreviousFiles = QList{owned(inTitle("a")), owned(inTitle("A"))};
         },
         false},
        {"pending files that repeat current ones", [](R& r) { r.pendingPreviousFiles = r.files; }, true},
    };
    for (const auto& test : cases) {
        // The owned path is romfs/msg.bin, which is what the cases that respell or repeat it
        // collide with or refer to.
        ManagedTranslationRecord changed = record(QStringLiteral("p"), {inTitle("romfs/msg.bin")});
        test.change(changed);
        EXPECT_EQ(rules::isValid(changed), test.valid) << test.name;
    }

    // Ownership is checked across records too, but per device: the same path is accepted for the
    // device "other" and refused for the same device, where A collides with a.
    const auto first = record(QStringLiteral("one"), {inTitle("a")});
    EXPECT_TRUE(
        rules::areValid({first, record(QStringLiteral("two"), {inTitle("a")}, QStringLiteral("other"))}))
        << "two devices may own one path";
    EXPECT_FALSE(rules::areValid({first, record(QStringLiteral("two"), {inTitle("b"), inTitle("A")})}))
        << "one device may not";
}

class RegistryStoreTest : public ::testing::Test {
protected:
    // The folder is resolved to its canonical form, because a temporary folder may be reached
    // through a symbolic link and the path should be the same however it is looked up.
    QString file() const {
        return QDir(dir.path()).canonicalPath() + QStringLiteral("/registry/managed-translations.json");
    }
    // Every call builds a new store on the same file. An empty write function leaves the store to
    // its own way of writing, and a test's function takes its place.
    std::unique_ptr<ManagedTranslationRegistryStore>
    store(ManagedTranslationRegistryStore::WriteFile write = {}) const {
        return std::make_unique<ManagedTranslationRegistryStore>(StoreLocation(file()), nullptr,
                                                                 std::move(write));
    }

    // GoogleTest builds a new fixture for each test, so no registry file carries over; the folder
    // is removed with the fixture.
    QTemporaryDir dir;
};

TEST_F(RegistryStoreTest, UpsertKeepsPlacesAppendsNewOnesAndRefusesAnotherOwner) {
    auto registry = store();
    EXPECT_TRUE(registry->records().isEmpty());
    EXPECT_FALSE(registry->persistenceError());

    // Two valid records for the same device with different paths, so both can be held at once.
    const auto one = record(QStringLiteral("one"), {inTitle("a")});
    const auto two = record(QStringLiteral("two"), {inTitle("b")});
    QSignalSpy changed(registry.get(), &ManagedTranslationRegistryStore::recordsChanged);
    ASSERT_TRUE(registry->upsert(one));
    ASSERT_TRUE(registry->upsert(two));
    // The same record with a new status must replace the first entry where it stands, not move
    // behind the second. Its completed path A matches the owned path a despite the case.
    auto updated = one;
    updated.status = Status::partial;
    updated.completedPaths = {inTitle("A")};
    ASSERT_TRUE(registry->upsert(updated));
    EXPECT_THAT(registry->records(), ElementsAre(updated, two));
    // One signal for each successful upsert, unlike staged changes, which are announced together.
    EXPECT_EQ(changed.count(), 3);

    // Taken before the two refusals below, one for a path owned by another record and one for an
    // empty package, to show that neither rewrites the file.
    const QByteArray before = testing::fileContents(file());
    EXPECT_FALSE(registry->upsert(record(QStringLiteral("three"), {inTitle("B")})))
        << "two owns that path here";
    EXPECT_FALSE(registry->upsert(record(QString(), {inTitle("c")})));
    EXPECT_EQ(testing::fileContents(file()), before);
    EXPECT_TRUE(
        registry->upsert(record(QStringLiteral("elsewhere"), {inTitle("b")}, QStringLiteral("other"))));
    EXPECT_EQ(store()->records(), registry->records()) << "what was written reads back";

    // Paths are looked up without regard to case, but package names must match exactly, as the
    // lookup of TWO shows.
    EXPECT_EQ(registry->owner(inTitle("A"), device)->packageID, QStringLiteral("one"));
    EXPECT_EQ(registry->owner(inTitle("b"), QStringLiteral("other"))->packageID, QStringLiteral("elsewhere"));
    EXPECT_FALSE(registry->owner(inTitle("c"), device));
    EXPECT_EQ(registry->record(QStringLiteral("two"), device)->id, two.id);
    EXPECT_FALSE(registry->record(QStringLiteral("TWO"), device));

    // Another writer's change is seen: every change re-reads the file first.
    testing::writeFile(file(), ManagedTranslationRegistryStore::encode({two}));
    // Memory still lists three records while the file now holds only one. Removing that one leaves
    // nothing, which can only happen if the change started from the file; working from memory
    // would have brought the other two back.
    ASSERT_TRUE(registry->remove(two));
    EXPECT_TRUE(registry->records().isEmpty());
    EXPECT_EQ(testing::fileContents(file()), "[]");
    EXPECT_TRUE(store()->records().isEmpty());
    EXPECT_FALSE(store()->persistenceError());
}

// Covers two kinds of bad file: those that decode but break the rules, which give the registry's
// own error, and those that do not decode, which give another exception. In both kinds the list is
// empty, later changes are refused and the bytes stay as they were.
TEST_F(RegistryStoreTest, AFileThatFailsItsChecksIsNeverOverwritten) {
    auto valid = record(QStringLiteral("one"), {inTitle("a")});
    auto shortTitle = valid;
    shortTitle.titleIDs = {QStringLiteral("0100ABCD1234500")};
    // The path is shortened along with the title, so the two still agree and the 15 digits are the
    // only thing wrong.
    shortTitle.files[0].relativePath = QStringLiteral("atmosphere/contents/0100ABCD1234500/a");
    const struct {
        const char* name;
        QByteArray bytes;
        bool invalidState;
    } cases[] = {
        {"a 15-digit title", ManagedTranslationRegistryStore::encode({shortTitle}), true},
        {"two records of one device owning one path",
         ManagedTranslationRegistryStore::encode({valid, record(QStringLiteral("two"), {inTitle("A")})}),
         true},
        {"an unknown status",
         ManagedTranslationRegistryStore::encode({valid}).replace("\"enabled\"", "\"finished\""), false},
        {"not JSON", "[{", false},
        {"an envelope", "{\"records\":[]}", false},
    };
    for (const auto& test : cases) {
        testing::writeFile(file(), test.bytes);
        int writes = 0;
        // Counts the calls but still writes, so an unwanted write would show both in the counter
        // and in the file's contents.
        auto registry = store([&](const QString& path, const QByteArray& bytes) {
            ++writes;
            fs::writeFileAtomically(path, bytes);
        });
        EXPECT_TRUE(registry->records().isEmpty()) << test.name;
        ASSERT_TRUE(registry->persistenceError()) << test.name;
        bool isInvalidState = false;
        // The error is held as an exception pointer, so rethrowing it is the way to learn its
        // type. Any other type leaves the flag false, which is what the decoding cases expect.
        try {
            std::rethrow_exception(registry->persistenceError());
        } catch (const ManagedTranslationRegistryError& error) {
            isInvalidState = true;
            EXPECT_EQ(
                error.englishDescription(),
                QStringLiteral("The managed translation recovery record is invalid and was left untouched."));
        } catch (...) {
        }
        EXPECT_EQ(isInvalidState, test.invalidState) << test.name;
        // This record is valid and collides with nothing, so only the earlier load error can
        // explain the refusal.
        EXPECT_FALSE(registry->upsert(record(QStringLiteral("new"), {inTitle("z")}))) << test.name;
        EXPECT_FALSE(registry->remove(valid)) << test.name;
        EXPECT_EQ(writes, 0) << test.name;
        EXPECT_EQ(testing::fileContents(file()), test.bytes) << test.name;
    }
}

// After one failed write the store refuses further changes without trying again, and it neither
// keeps the unsaved record nor announces it.
TEST_F(RegistryStoreTest, AFailedWriteLatchesTheStoreAndKeepsTheOldList) {
    int attempts = 0;
    auto registry = store([&](const QString& path, const QByteArray&) {
        ++attempts;
        // Stands for a full disk: nothing is written before the throw, so the file must not exist
        // at the end.
        throw FileSystemError(QStringLiteral("write"), path, ENOSPC);
    });
    QSignalSpy changed(registry.get(), &ManagedTranslationRegistryStore::recordsChanged);
    EXPECT_FALSE(registry->upsert(record(QStringLiteral("one"), {inTitle("a")})));
    EXPECT_TRUE(registry->persistenceError());
    // A different path, so the refusal cannot come from an ownership conflict with the first
    // record.
    EXPECT_FALSE(registry->upsert(record(QStringLiteral("two"), {inTitle("b")})));
    EXPECT_EQ(attempts, 1) << "the second upsert never reaches the file";
    EXPECT_TRUE(registry->records().isEmpty());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(QFile::exists(file()));
}

TEST_F(RegistryStoreTest, TheFileIsPlainJSONWithSortedKeysAndNoNulls) {
    // Sets nearly every optional field, with a non-ASCII package name, while the sparse record
    // sets none. pendingPreviousVersion stays unset, so its key must be missing from the expected
    // list.
    auto full = record(QString::fromUtf8("fan/patch \xC3\xA9"), {inTitle("romfs/a.bin")});
    full.version = QStringLiteral("1.0");
    full.operationID = QUuid::fromString(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
    full.operation = QStringLiteral("update");
    full.pendingPreviousFiles = QList{owned(inTitle("romfs/old.bin"), BaselineState::reserved)};
    full.pendingPreviousStatus = Status::disabled;
    full.files[0].baselineState = BaselineState::present;
    full.files[0].backupPath = QStringLiteral("/backups/A/atmosphere/contents/0100ABCD12345000/romfs/a.bin");
    full.files[0].previousBytes = 7;
    full.files[0].previousSha256 = QString(64, u'c');
    const auto sparse = record(QStringLiteral("sparse"), {}, QStringLiteral("other"));
    // Two separate stores make the changes, so the second has to read what the first wrote and
    // append to it.
    ASSERT_TRUE(store()->upsert(full));
    ASSERT_TRUE(store()->upsert(sparse));

    const QByteArray bytes = testing::fileContents(file());
    // Pins the two-space indentation, the sorted first key and an empty list written on one line.
    EXPECT_TRUE(bytes.startsWith("[\n  {\n    \"completedPaths\": []")) << bytes.left(60).constData();
    EXPECT_FALSE(bytes.contains("null"));
    // Reads the file with a JSON parser unrelated to the store's. Python's dictionaries keep the
    // order of insertion, so the printed keys show the order in the file.
    QProcess python;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Makes the script print UTF-8 whatever the system's locale, or the accented package name
    // might fail to print or come back as other bytes.
    environment.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    python.setProcessEnvironment(environment);
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json,sys\n"
                                 "records = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                                 "for r in records:\n"
                                 "    print(','.join(r.keys()))\n"
                                 "    print(r['id'], r.get('operationID'), r['packageID'], r['storageID'],\n"
                                 "          round(r['updatedAt'], 3), len(r['files']), r['completedPaths'])\n"
                                 "print(','.join(records[0]['files'][0].keys()))\n"),
                  file()});
    ASSERT_TRUE(python.waitForFinished(-1));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
    // Storage 0x10001 prints as 65537, and the date as 1765000000.123 less 978307200, which is
    // 786692800.123. The numbers after it count the owned files, and None shows that the sparse
    // record has no operationID key.
    const QStringList expected{
        QStringLiteral("completedPaths,deviceIdentity,files,id,operation,operationID,packageID,"
                       "pendingPreviousFiles,pendingPreviousStatus,status,storageID,storageName,titleIDs,"
                       "updatedAt,version"),
        full.id.toString(QUuid::WithoutBraces).toUpper() +
            QString::fromUtf8(
                " 0F8FAD5B-D9CB-469F-A165-70867728950E fan/patch \xC3\xA9 65537 786692800.123 1 []"),
        QStringLiteral(
            "completedPaths,deviceIdentity,files,id,packageID,status,storageID,storageName,titleIDs,"
            "updatedAt"),
        sparse.id.toString(QUuid::WithoutBraces).toUpper() +
            QStringLiteral(" None sparse 65537 786692800.123 0 []"),
        QStringLiteral("backupPath,baselineState,bytes,previousBytes,previousSha256,relativePath,sha256")};
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed().toStdString(),
              expected.join(u'\n').toStdString());
    EXPECT_THAT(store()->records(), ElementsAre(full, sparse));
}

// A registry with every field, escapes and non-ASCII text, and its bytes as the file has always
// held them: the writer may keep parts it encoded before, but never writes other bytes.
struct RepresentativeRegistry {
    // The quotes and the backslash in the package name must be escaped in the file, while the
    // accented letter is stored as plain UTF-8.
    ManagedTranslationRecord full = record(
        QString::fromUtf8("fan/patch \"\xC3\xA9\"\\"),
        {inTitle("romfs/a.bin"), inTitle("romfs/b.bin"), inTitle("romfs/c.bin"), inTitle("romfs/d.bin")});
    ManagedTranslationRecord sparse = record(QStringLiteral("sparse"), {}, QStringLiteral("other"));

    // Replaces the random ids with fixed ones and picks values at the edges of each type, since
    // the result is compared byte for byte with the text below.
    RepresentativeRegistry() {
        full.id = QUuid::fromString(QStringLiteral("{6e0d3c5a-1b2f-4c8e-9a7d-2f4b6c8d0e1f}"));
        full.titleIDs.append(QStringLiteral("0100abcd12346000"));
        full.version = QStringLiteral("1.1");
        full.storageName = QStringLiteral("SD Card\t1\x01");
        full.status = Status::partial;
        full.operationID = QUuid::fromString(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
        full.operation = QStringLiteral("update");
        full.completedPaths = {inTitle("romfs/a.bin"), inTitle("ROMFS/b.bin")};
        full.pendingPreviousFiles = QList{owned(inTitle("romfs/old.bin"), BaselineState::reserved)};
        (*full.pendingPreviousFiles)[0].backupPath = QStringLiteral("/backups/0F8F/romfs/old.bin");
        full.pendingPreviousVersion = QStringLiteral("1.0");
        full.pendingPreviousStatus = Status::enabled;
        full.files[0].baselineState = BaselineState::present;
        full.files[0].backupPath = QStringLiteral("/backups/0F8F/romfs/a.bin");
        // The largest 64-bit unsigned value. It would change if it passed through a double, which
        // holds only 53 significant bits.
        full.files[0].previousBytes = 18'446'744'073'709'551'615ULL;
        full.files[0].previousSha256 = QString(64, u'c');
        full.files[2].baselineState = BaselineState::reserved;
        full.files[2].backupPath = QString::fromUtf8("/backups/0F8F/romfs/\xE3\x81\x82.bin");
        // An unknown state beside a previous hash must be written out, because a reader that finds
        // no state would infer present from the hash.
        full.files[3].baselineState = BaselineState::unknown;
        full.files[3].previousSha256 = QString(64, u'd');
        // An eighth of a second is exact in binary, so the expected text 786692800.125 does not
        // depend on rounding.
        full.updatedAt = QDateTime::fromMSecsSinceEpoch(1'765'000'000'125, Qt::UTC);
        sparse.id = QUuid::fromString(QStringLiteral("{a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d}"));
        // The largest 32-bit value, expected as 4294967295 and not as a negative number.
        sparse.storageID = 0xFFFFFFFF;
        // The date origin itself, which must be written as 0.0 and not as 0.
        sparse.updatedAt = QDateTime::fromMSecsSinceEpoch(978'307'200'000, Qt::UTC);
    }
};

// Compared as a whole, so indentation, key order, the unescaped non-ASCII letters and the missing
// newline at the end are all part of the format. A change here means that existing files would be
// rewritten differently.
const QByteArray representativeBytes = R"json([
  {
    "completedPaths": [
      "atmosphere/contents/0100ABCD12345000/romfs/a.bin",
      "atmosphere/contents/0100ABCD12345000/ROMFS/b.bin"
    ],
    "deviceIdentity": "057E:3000:DBI:XAW1234",
    "files": [
      {
        "backupPath": "/backups/0F8F/romfs/a.bin",
        "baselineState": "present",
        "bytes": 5,
        "previousBytes": 18446744073709551615,
        "previousSha256": "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",
        "relativePath": "atmosphere/contents/0100ABCD12345000/romfs/a.bin",
        "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
      },
      {
        "baselineState": "absent",
        "bytes": 5,
        "relativePath": "atmosphere/contents/0100ABCD12345000/romfs/b.bin",
        "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
      },
      {
        "backupPath": "/backups/0F8F/romfs/あ.bin",
        "baselineState": "reserved",
        "bytes": 5,
        "relativePath": "atmosphere/contents/0100ABCD12345000/romfs/c.bin",
        "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
      },
      {
        "baselineState": "unknown",
        "bytes": 5,
        "previousSha256": "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",
        "relativePath": "atmosphere/contents/0100ABCD12345000/romfs/d.bin",
        "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
      }
    ],
    "id": "6E0D3C5A-1B2F-4C8E-9A7D-2F4B6C8D0E1F",
    "operation": "update",
    "operationID": "0F8FAD5B-D9CB-469F-A165-70867728950E",
    "packageID": "fan/patch \"é\"\\",
    "pendingPreviousFiles": [
      {
        "backupPath": "/backups/0F8F/romfs/old.bin",
        "baselineState": "reserved",
        "bytes": 5,
        "relativePath": "atmosphere/contents/0100ABCD12345000/romfs/old.bin",
        "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
      }
    ],
    "pendingPreviousStatus": "enabled",
    "pendingPreviousVersion": "1.0",
    "status": "partial",
    "storageID": 65537,
    "storageName": "SD Card\t1\u0001",
    "titleIDs": [
      "0100ABCD12345000",
      "0100abcd12346000"
    ],
    "updatedAt": 786692800.125,
    "version": "1.1"
  },
  {
    "completedPaths": [],
    "deviceIdentity": "other",
    "files": [],
    "id": "A0B1C2D3-E4F5-4A6B-8C7D-9E0F1A2B3C4D",
    "packageID": "sparse",
    "status": "enabled",
    "storageID": 4294967295,
    "storageName": "SD Card",
    "titleIDs": [
      "0100ABCD12345000"
    ],
    "updatedAt": 0.0
  }
])json";

// First checks the plain encoding, then reaches the same list by a detour, so that parts kept from
// earlier writes get the chance to end up in the wrong place.
TEST_F(RegistryStoreTest, ARepresentativeRegistryKeepsItsBytes) {
    const RepresentativeRegistry wanted;
    EXPECT_EQ(ManagedTranslationRegistryStore::encode({wanted.full, wanted.sparse}), representativeBytes);
    EXPECT_EQ(ManagedTranslationRegistryStore::encode({}), "[]");

    // The same bytes from a store that reached that list through changes, in files that moved,
    // came and went and changed their baselines, written by a writer that encoded earlier states.
    auto registry = store();
    ManagedTranslationRecord earlier = wanted.full;
    earlier.status = Status::preparing;
    earlier.completedPaths.clear();
    // The files now run d, c, b, a, and the appended e is fifth, so index 3 below is a.bin, the
    // file whose baseline was present.
    std::reverse(earlier.files.begin(), earlier.files.end());
    earlier.files.append(owned(inTitle("romfs/e.bin"), BaselineState::reserved));
    earlier.files[3].baselineState = BaselineState::reserved;
    earlier.files[3].backupPath = wanted.full.files[0].backupPath;
    // A reserved file carries no previous size or hash, so both go when the state changes; the
    // final list brings them back.
    earlier.files[3].previousBytes.reset();
    earlier.files[3].previousSha256.reset();
    // Flushes first, so that the file holds the latest change, then compares it with an encoding
    // made from scratch. Stale parts would make the two differ.
    const auto fileMatchesTheList = [&] {
        registry->flush();
        return testing::fileContents(file()) == ManagedTranslationRegistryStore::encode(registry->records());
    };
    ASSERT_NE(registry->stage(earlier), 0u);
    EXPECT_TRUE(fileMatchesTheList());
    // Changes the hash of d.bin and keeps its path, so a kept part looked up by path alone would
    // give the old bytes.
    earlier.files[0].sha256 = QString(64, u'e');
    earlier.completedPaths = {inTitle("romfs/d.bin")};
    ASSERT_NE(registry->stage(earlier), 0u);
    EXPECT_TRUE(fileMatchesTheList());
    ASSERT_TRUE(registry->upsert(wanted.sparse));
    EXPECT_TRUE(fileMatchesTheList());
    // Removes the sparse record and later adds it again, so the writer meets a record it has
    // encoded before and that was gone in between.
    ASSERT_NE(registry->stageRemoval(wanted.sparse), 0u);
    EXPECT_TRUE(fileMatchesTheList());
    // The full record replaces its earlier state in place and the sparse one is appended, which
    // gives the order of the expected bytes.
    ASSERT_NE(registry->stage(wanted.full), 0u);
    ASSERT_NE(registry->stage(wanted.sparse), 0u);
    registry->flush();
    EXPECT_EQ(testing::fileContents(file()), representativeBytes);
}

TEST_F(RegistryStoreTest, OlderRecordsReadWithDefaults) {
    // Leaves out completedPaths and both baseline states, and adds an unknown key and a null
    // version. The title is lower-case while the paths are not, and the hashes are one letter
    // long; the store must accept all of it.
    testing::writeFile(file(), R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","packageID":"p",
        "titleIDs":["0100abcd12345000"],"deviceIdentity":"d","storageID":1,"storageName":"SD","status":"failed",
        "updatedAt":0,"unknownKey":true,"version":null,
        "files":[{"relativePath":"atmosphere/contents/0100ABCD12345000/a","sha256":"x","bytes":1,
                  "backupPath":"/b","previousBytes":1,"previousSha256":"y"},
                 {"relativePath":"atmosphere/contents/0100ABCD12345000/b","sha256":"x","bytes":1}]}])");
    auto registry = store();
    ASSERT_FALSE(registry->persistenceError());
    ASSERT_EQ(registry->records().size(), 1);
    const ManagedTranslationRecord& read = registry->records().at(0);
    EXPECT_TRUE(read.completedPaths.isEmpty());
    EXPECT_EQ(read.status, Status::failed);
    EXPECT_EQ(read.version, std::nullopt);
    // A stored date of 0 is the origin, the start of 2001 in UTC, and not 1970.
    EXPECT_EQ(read.updatedAt, QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    // Only the first file has a previous hash, so it reads as present and the second as unknown.
    EXPECT_EQ(read.files.at(0).baselineState, BaselineState::present);
    EXPECT_EQ(read.files.at(1).baselineState, BaselineState::unknown);
}

// Staged changes answer at once from memory, reach the views as one change per burst and the file
// through the writer; whenWritten tells when the file holds one. The rules are the same as upsert's.
TEST_F(RegistryStoreTest, StagedChangesArePublishedAtOnceAndWrittenByTheWriter) {
    // A gate the test holds: the writer waits in its first write until the test opens it.
    std::mutex gateMutex;
    // Together with the flag this holds the write back, which lets the test look at the state
    // between a staged change and its arrival in the file.
    std::condition_variable gateOpened;
    bool open = false;
    int writes = 0;
    auto registry = store([&](const QString& path, const QByteArray& bytes) {
        std::unique_lock lock(gateMutex);
        // Waiting with a condition handles a gate that was opened before the writer got here, as
        // well as spurious wake-ups.
        gateOpened.wait(lock, [&] { return open; });
        ++writes;
        fs::writeFileAtomically(path, bytes);
    });
    QSignalSpy changed(registry.get(), &ManagedTranslationRegistryStore::recordsChanged);
    auto one = record(QStringLiteral("one"), {inTitle("a")});
    // A staged change gets a sequence number that grows with each one; 0 means that it was
    // refused.
    const quint64 first = registry->stage(one);
    ASSERT_NE(first, 0u);
    one.status = Status::partial;
    one.completedPaths = {inTitle("a")};
    const quint64 second = registry->stage(one);
    const quint64 third = registry->stage(record(QStringLiteral("two"), {inTitle("b")}));
    // Checked against the staged list in memory, as the record that owns this path has not been
    // written yet.
    EXPECT_EQ(registry->stage(record(QStringLiteral("three"), {inTitle("B")})), 0u) << "two owns that path";
    EXPECT_EQ(registry->records().size(), 2);
    EXPECT_EQ(registry->owner(inTitle("A"), device)->status, Status::partial);
    // The writer is still held at the gate, so whatever the store answers here comes from memory.
    EXPECT_FALSE(QFile::exists(file()));

    // Empty until the callback runs, which tells "not yet told" apart from "failed".
    std::optional<bool> thirdWritten;
    registry->whenWritten(third, [&](bool succeeded) { thirdWritten = succeeded; });
    EXPECT_FALSE(thirdWritten);
    {
        // The flag is set under the mutex that the writer checks it with, so the wake-up cannot
        // fall between its check and its wait.
        const std::lock_guard lock(gateMutex);
        open = true;
    }
    gateOpened.notify_all();
    // Handles events while it waits, so a callback or signal queued for this thread can arrive; a
    // plain block would hold them up.
    EXPECT_TRUE(QTest::qWaitFor([&] { return thirdWritten.has_value(); }, testing::noTimeLimit));
    EXPECT_TRUE(*thirdWritten);
    EXPECT_LT(first, second);
    EXPECT_EQ(store()->records(), registry->records());
    // The writer may have picked up an early state before it was held, and one more write then
    // covers everything staged since. Three writes would mean that changes were not gathered.
    EXPECT_LE(writes, 2) << "a burst is written once the writer is free, not once per change";
    // Three accepted changes made without returning to the event loop give one signal.
    EXPECT_EQ(changed.count(), 1);

    ASSERT_NE(registry->stageRemoval(one), 0u);
    registry->flush();
    // Only the record of package two is left, both in memory and in the file that a new store
    // reads.
    EXPECT_THAT(store()->records(), ElementsAre(registry->records().at(0)));
    EXPECT_EQ(store()->records().at(0).packageID, QStringLiteral("two"));
}

// Staging succeeds before the write is tried, so the failure can only be reported later, through
// whenWritten and persistenceError.
TEST_F(RegistryStoreTest, AFailedStagedWriteIsToldAndLatchesTheStore) {
    auto registry = store([&](const QString& path, const QByteArray&) {
        throw FileSystemError(QStringLiteral("write"), path, ENOSPC);
    });
    const quint64 sequence = registry->stage(record(QStringLiteral("one"), {inTitle("a")}));
    ASSERT_NE(sequence, 0u);
    std::optional<bool> written;
    registry->whenWritten(sequence, [&](bool succeeded) { written = succeeded; });
    // No event loop runs in this test, so the callback must have been called by the time flush
    // returns.
    registry->flush();
    // Compares with a set value of false, so a callback that never ran would fail the check too.
    EXPECT_EQ(written, false);
    EXPECT_TRUE(registry->persistenceError());
    // The path is free, so the refusal comes from the failed write before it.
    EXPECT_EQ(registry->stage(record(QStringLiteral("two"), {inTitle("b")})), 0u);
    EXPECT_FALSE(QFile::exists(file()));
}

} // namespace
} // namespace kestrune
