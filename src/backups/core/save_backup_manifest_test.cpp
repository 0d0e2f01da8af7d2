/*
 * Checks how a backup manifest becomes JSON bytes and how it is read back. Two builders make a
 * sparse and a full manifest, and two literals hold the bytes each must encode to, so writing and
 * reading are compared with the same fixed pairs. Python, where installed, parses the encoded
 * output as a second reader. The remaining tests cover what the pairs cannot show: fractions of a
 * second, absent and null keys, values of a wrong form, and when a manifest counts as completed. A
 * builder and its literal have to change together.
 */
#include "backups/core/save_backup_manifest.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

using Status = SaveBackupManifest::Status;
using State = SaveBackupManifest::Entry::State;

// QUuid::fromString returns a null UUID for text it cannot parse and raises nothing, so a mistyped
// literal would show up only as a failed comparison.
QUuid uuid(const char* text) {
    return QUuid::fromString(QLatin1String(text));
}

// The zone is fixed to UTC so the expected instants do not move with the machine's time zone.
// Milliseconds default to 0 because the written form holds whole seconds, and a value with a
// fraction does not compare equal after a round trip.
QDateTime utc(int year, int month, int day, int hour, int minute, int second, int msec = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), QTimeZone::utc());
}

// The first write of a backup: nothing optional, no entries.
SaveBackupManifest minimalManifest() {
    // The schema version is left to the type's own default. minimalBytes expects 2 for it, whereas
    // a decoded file that lacks the key reads as 1, so the two defaults must stay apart.
    SaveBackupManifest manifest;
    manifest.id = uuid("6f1c2b7a-0d3e-4a5b-9c8d-7e6f5a4b3c2d");
    manifest.createdAt = utc(2026, 3, 1, 9, 5, 7);
    manifest.device = QStringLiteral("Nintendo Switch");
    manifest.profile = QStringLiteral("DBI");
    manifest.storage = QStringLiteral("Saves");
    manifest.status = Status::planned;
    return manifest;
}

// Every optional field, a received and a pending entry, texts that need escaping.
SaveBackupManifest fullManifest() {
    // Starting from the minimal manifest keeps id, date, device, profile and storage the same in
    // both literals; changing one of them there means editing minimalBytes and fullBytes.
    SaveBackupManifest manifest = minimalManifest();
    manifest.deviceIdentity = QStringLiteral("057E:3000:DBI:ABC/1");
    manifest.status = Status::partial;
    SaveBackupManifest::Entry received;
    received.id = uuid("a1a1a1a1-b2b2-c3c3-d4d4-e5e5e5e5e5e5");
    received.queueID = uuid("0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d");
    received.path = QStringLiteral("Zelda/slot 1/save.bin");
    received.remoteParentPath = QStringList{QStringLiteral("Zelda"), QStringLiteral("slot 1")};
    received.remoteName = QStringLiteral("save.bin");
    received.localPath = QStringLiteral("Zelda/slot 1/save.bin");
    received.size = 5;
    received.modifiedAt = utc(2026, 2, 28, 23, 59, 59);
    received.state = State::completed;
    received.actualBytes = 5;
    received.sha256 = QStringLiteral("2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
    // Neither the state nor the unset optionals are assigned here. fullBytes expects "pending" for
    // the state and no key at all for the optionals, so an unset field is left out of the output
    // and not written as null.
    SaveBackupManifest::Entry pending;
    pending.id = uuid("f0f0f0f0-1111-4222-8333-444444444444");
    // After C++ unescaping the name holds two double quotes, one backslash and accented letters.
    // The quotes and the backslash must be escaped in JSON, while the accents are expected as
    // plain UTF-8.
    pending.path = QString::fromUtf8("Pokémon \"Édition\"\\main");
    pending.localPath = QString::fromUtf8("Pokémon \"Édition\"\\main (2)");
    // 18446744073709551615 is the largest 64-bit value. A double cannot hold it and would round it
    // up to 18446744073709551616, so this entry fails if sizes ever pass through floating point.
    pending.size = std::numeric_limits<quint64>::max();
    // The order matters: the files array is expected in list order, unlike object keys, which are
    // sorted.
    manifest.files = {received, pending};
    return manifest;
}

// The comparison is byte for byte, so the layout is part of the expectation: sorted keys,
// two-space indentation, a space on both sides of the colon, an empty array on one line,
// upper-case UUIDs without braces, and a final newline.
const char* const minimalBytes = R"({
  "createdAt" : "2026-03-01T09:05:07Z",
  "device" : "Nintendo Switch",
  "files" : [],
  "id" : "6F1C2B7A-0D3E-4A5B-9C8D-7E6F5A4B3C2D",
  "profile" : "DBI",
  "schemaVersion" : 2,
  "status" : "planned",
  "storage" : "Saves"
}
)";

// The json delimiter is needed because the text contains a closing parenthesis directly followed
// by a quote, in "main (2)", which would end a plain raw string there. Slashes are expected as \/,
// a form JSON allows.
const char* const fullBytes = R"json({
  "createdAt" : "2026-03-01T09:05:07Z",
  "device" : "Nintendo Switch",
  "deviceIdentity" : "057E:3000:DBI:ABC\/1",
  "files" : [
    {
      "actualBytes" : 5,
      "id" : "A1A1A1A1-B2B2-C3C3-D4D4-E5E5E5E5E5E5",
      "localPath" : "Zelda\/slot 1\/save.bin",
      "modifiedAt" : "2026-02-28T23:59:59Z",
      "path" : "Zelda\/slot 1\/save.bin",
      "queueID" : "0A0B0C0D-0E0F-4A1B-8C2D-3E4F5A6B7C8D",
      "remoteName" : "save.bin",
      "remoteParentPath" : [
        "Zelda",
        "slot 1"
      ],
      "sha256" : "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824",
      "size" : 5,
      "state" : "completed"
    },
    {
      "id" : "F0F0F0F0-1111-4222-8333-444444444444",
      "localPath" : "Pokémon \"Édition\"\\main (2)",
      "path" : "Pokémon \"Édition\"\\main",
      "size" : 18446744073709551615,
      "state" : "pending"
    }
  ],
  "id" : "6F1C2B7A-0D3E-4A5B-9C8D-7E6F5A4B3C2D",
  "profile" : "DBI",
  "schemaVersion" : 2,
  "status" : "partial",
  "storage" : "Saves"
}
)json";

// What Python's json module makes of the bytes, in its own compact sorted form: an independent
// reader, so escaping and numbers are proved by something other than our own decoder.
std::optional<QByteArray> readByPython(const QByteArray& bytes) {
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        return std::nullopt;
    // The directory is deleted when this object goes out of scope. That is late enough, since the
    // function waits for Python to finish before it returns.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("manifest.json")));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return std::nullopt;
    // Closing flushes QFile's buffer; without it Python could open a file that is still empty or
    // cut short.
    file.close();
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Python would otherwise choose the encoding of a piped stdout from the locale, and the
    // accents, which ensure_ascii=False leaves unescaped, could come out differently or fail to
    // print.
    environment.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    process.setProcessEnvironment(environment);
    // The script and file name go as separate arguments with no shell between, so they need no
    // shell quoting. Python integers have no upper limit, which keeps the largest size exact, and
    // sort_keys makes the result independent of the order of keys in the file.
    process.start(python, {QStringLiteral("-c"),
                           QStringLiteral("import json, sys\n"
                                          "value = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                                          "sys.stdout.write(json.dumps(value, sort_keys=True, "
                                          "ensure_ascii=False, separators=(',', ':')))\n"),
                           file.fileName()});
    // The wait has no time limit. A failure is returned as ordinary bytes and not as nullopt, so
    // the caller's comparison fails and prints Python's error text instead of skipping the test.
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return QByteArray("python failed: ") + process.readAllStandardError();
    return process.readAllStandardOutput();
}

} // namespace

TEST(SaveBackupManifest, WritesTheExactFileBytes) {
    EXPECT_EQ(minimalManifest().encoded().toStdString(), minimalBytes);
    EXPECT_EQ(fullManifest().encoded().toStdString(), fullBytes);
    EXPECT_EQ(SaveBackupManifest::decode(minimalBytes), minimalManifest());
    EXPECT_EQ(SaveBackupManifest::decode(fullBytes), fullManifest());
}

TEST(SaveBackupManifest, BytesReadBackByAnIndependentJSONReader) {
    const auto minimal = readByPython(minimalManifest().encoded());
    if (!minimal)
        GTEST_SKIP() << "python3 is not installed";
    EXPECT_EQ(minimal->toStdString(),
              R"({"createdAt":"2026-03-01T09:05:07Z","device":"Nintendo Switch","files":[],)"
              R"("id":"6F1C2B7A-0D3E-4A5B-9C8D-7E6F5A4B3C2D","profile":"DBI","schemaVersion":2,)"
              R"("status":"planned","storage":"Saves"})");
    // The \/ of the file comes back as a plain slash, which shows it was only an escape. Quotes
    // and backslashes still look escaped because json.dumps escapes them again on the way out.
    EXPECT_EQ(readByPython(fullManifest().encoded())->toStdString(),
              R"({"createdAt":"2026-03-01T09:05:07Z","device":"Nintendo Switch",)"
              R"("deviceIdentity":"057E:3000:DBI:ABC/1","files":[{"actualBytes":5,)"
              R"("id":"A1A1A1A1-B2B2-C3C3-D4D4-E5E5E5E5E5E5","localPath":"Zelda/slot 1/save.bin",)"
              R"("modifiedAt":"2026-02-28T23:59:59Z","path":"Zelda/slot 1/save.bin",)"
              R"("queueID":"0A0B0C0D-0E0F-4A1B-8C2D-3E4F5A6B7C8D","remoteName":"save.bin",)"
              R"("remoteParentPath":["Zelda","slot 1"],)"
              R"("sha256":"2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824",)"
              R"("size":5,"state":"completed"},{"id":"F0F0F0F0-1111-4222-8333-444444444444",)"
              R"json("localPath":"Pokémon \"Édition\"\\main (2)","path":"Pokémon \"Édition\"\\main",)json"
              R"("size":18446744073709551615,"state":"pending"}],)"
              R"("id":"6F1C2B7A-0D3E-4A5B-9C8D-7E6F5A4B3C2D","profile":"DBI","schemaVersion":2,)"
              R"("status":"partial","storage":"Saves"})");
}

TEST(SaveBackupManifest, DropsTheFractionOfASecondAndKeepsSchemaAsStored) {
    SaveBackupManifest manifest = minimalManifest();
    // The 750 milliseconds tell cutting from rounding: the expected text ends in 07Z, while
    // rounding to the nearest second would give 08Z.
    manifest.createdAt = utc(2026, 3, 1, 9, 5, 7, 750);
    // Version 3 is one that validateManifest refuses. Encoding and decoding carry it through
    // unchanged, so the range check belongs to validation alone.
    manifest.schemaVersion = 3;
    const QByteArray bytes = manifest.encoded();
    EXPECT_TRUE(bytes.contains(R"("createdAt" : "2026-03-01T09:05:07Z")")) << bytes.toStdString();
    EXPECT_TRUE(bytes.contains(R"("schemaVersion" : 3)")) << bytes.toStdString();
    SaveBackupManifest read = SaveBackupManifest::decode(bytes);
    EXPECT_NE(read, manifest);
    // Putting the original date back and then finding the two equal proves that the lost fraction
    // was the only difference.
    read.createdAt = manifest.createdAt;
    EXPECT_EQ(read, manifest);
}

TEST(SaveBackupManifest, MissingAndNullKeysTakeTheirDefaults) {
    // The smallest readable entry: path is the one key an entry must have. A file without
    // schemaVersion reads as 1, the version for which validation skips the status check and so
    // accepts the unverified default.
    const SaveBackupManifest bare = SaveBackupManifest::decode(R"({"files":[{"path":"a.bin"}]})");
    EXPECT_EQ(bare.schemaVersion, 1);
    EXPECT_FALSE(bare.id.isNull());
    EXPECT_EQ(bare.createdAt, utc(1, 1, 1, 0, 0, 0));
    EXPECT_EQ(bare.device, "Unknown device");
    EXPECT_EQ(bare.deviceIdentity, std::nullopt);
    EXPECT_EQ(bare.profile, "Unknown profile");
    EXPECT_EQ(bare.storage, "Unknown storage");
    EXPECT_EQ(bare.status, Status::unverified);
    ASSERT_EQ(bare.files.size(), 1);
    SaveBackupManifest::Entry expected;
    // The id is generated during the read and cannot be known beforehand, so it is copied over.
    // The comparison then shows that the other fields match a default entry with this path.
    expected.id = bare.files[0].id;
    expected.path = QStringLiteral("a.bin");
    EXPECT_EQ(bare.files[0], expected);
    EXPECT_FALSE(bare.files[0].id.isNull());
    EXPECT_NE(bare.files[0].id, bare.id);
    // Each read makes new identities.
    EXPECT_NE(SaveBackupManifest::decode(R"({"files":[{"path":"a.bin"}]})").id, bare.id);
    // The default date survives a write.
    EXPECT_TRUE(bare.encoded().contains(R"("createdAt" : "0001-01-01T00:00:00Z")"))
        << bare.encoded().toStdString();

    // An explicit null counts as a missing key, not as a value of the wrong form. Unknown keys
    // such as "extra" are ignored on reading and are gone after the next write.
    const SaveBackupManifest nulls = SaveBackupManifest::decode(
        R"({"schemaVersion":null,"id":null,"createdAt":null,"device":null,"deviceIdentity":null,)"
        R"("profile":null,"storage":null,"status":null,"files":null,"extra":{"kept":false}})");
    EXPECT_EQ(nulls.schemaVersion, 1);
    EXPECT_EQ(nulls.status, Status::unverified);
    EXPECT_EQ(nulls.device, "Unknown device");
    EXPECT_TRUE(nulls.files.isEmpty());
    EXPECT_FALSE(nulls.encoded().contains("extra"));

    // The entry is copied out by value because the decoded manifest is a temporary that dies at
    // the end of this statement.
    const auto entry = SaveBackupManifest::decode(
                           R"({"files":[{"path":"p","id":null,"queueID":null,"remoteParentPath":null,)"
                           R"("remoteName":null,"localPath":null,"size":null,"modifiedAt":null,"state":null,)"
                           R"("actualBytes":null,"sha256":null}]})")
                           .files.at(0);
    EXPECT_EQ(entry.size, 0u);
    EXPECT_EQ(entry.state, State::pending);
    EXPECT_FALSE(entry.queueID || entry.remoteParentPath || entry.remoteName || entry.localPath ||
                 entry.modifiedAt || entry.actualBytes || entry.sha256);
    // Lower-case UUIDs read too.
    EXPECT_EQ(SaveBackupManifest::decode(R"({"id":"6f1c2b7a-0d3e-4a5b-9c8d-7e6f5a4b3c2d"})").id,
              minimalManifest().id);
}

TEST(SaveBackupManifest, APresentValueOfTheWrongFormFailsTheWholeRead) {
    // Each row carries one wrong value. 18446744073709551616 is one above the largest accepted
    // size. The id without hyphens and the queueID in braces show that the reader is stricter than
    // QUuid::fromString, which accepts braces. A single bad entry fails the whole file; it is not
    // dropped from the list.
    const struct {
        const char* what;
        const char* json;
    } cases[] = {
        {"not JSON", R"({"files":[)"},
        {"not an object", R"([])"},
        {"entry without path", R"({"files":[{"size":1}]})"},
        {"entry with null path", R"({"files":[{"path":null}]})"},
        {"path as a number", R"({"files":[{"path":7}]})"},
        {"size as text", R"({"files":[{"path":"a","size":"1"}]})"},
        {"negative size", R"({"files":[{"path":"a","size":-1}]})"},
        {"fractional size", R"({"files":[{"path":"a","size":1.5}]})"},
        {"size beyond 64 bits", R"({"files":[{"path":"a","size":18446744073709551616}]})"},
        {"negative actualBytes", R"({"files":[{"path":"a","actualBytes":-5}]})"},
        {"unknown status", R"({"status":"done"})"},
        {"unknown state", R"({"files":[{"path":"a","state":"received"}]})"},
        {"malformed id", R"({"id":"6F1C2B7A0D3E4A5B9C8D7E6F5A4B3C2D"})"},
        {"malformed queueID",
         R"({"files":[{"path":"a","queueID":"{0A0B0C0D-0E0F-4A1B-8C2D-3E4F5A6B7C8D}"}]})"},
        {"date without zone", R"({"createdAt":"2026-03-01T09:05:07"})"},
        {"date without seconds", R"({"createdAt":"2026-03-01T09:05Z"})"},
        {"date as a number", R"({"createdAt":794048707})"},
        {"impossible date", R"({"files":[{"path":"a","modifiedAt":"2026-02-30T09:05:07Z"}]})"},
        {"schemaVersion as text", R"({"schemaVersion":"2"})"},
        {"files as an object", R"({"files":{"path":"a"}})"},
        {"remote folder not text", R"({"files":[{"path":"a","remoteParentPath":["x",1]}]})"},
        {"remoteParentPath as text", R"({"files":[{"path":"a","remoteParentPath":"x"}]})"},
        {"device as a number", R"({"device":1})"},
    };
    for (const auto& test : cases)
        EXPECT_THROW(SaveBackupManifest::decode(test.json), JSONDecodingError) << test.what;
}

TEST(SaveBackupManifest, IsCompletedOnlyForACompletedStatusWithEveryReceipt) {
    SaveBackupManifest::Entry done;
    done.id = QUuid::createUuid();
    done.path = QStringLiteral("a");
    done.size = 5;
    done.state = State::completed;
    done.actualBytes = 5;
    done.sha256 = QStringLiteral("2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
    // The variants are copies of the finished entry with one field changed, so a false result can
    // only come from that field.
    SaveBackupManifest::Entry noHash = done;
    noHash.sha256.reset();
    // This entry keeps its byte count and hash, so the state alone has to rule it out.
    // validateManifest would refuse such an entry, but isCompleted is asked here without
    // validation.
    SaveBackupManifest::Entry pending = done;
    pending.state = State::pending;

    // The row without files matters because "every entry is done" holds trivially for an empty
    // list, yet the expected answer is false.
    const struct {
        const char* what;
        Status status;
        QList<SaveBackupManifest::Entry> files;
        bool completed;
    } cases[] = {
        {"completed, no files", Status::completed, {}, false},
        {"completed, an entry without its hash", Status::completed, {done, noHash}, false},
        {"completed, a pending entry", Status::completed, {done, pending}, false},
        {"partial, every entry done", Status::partial, {done}, false},
        {"completed, every entry done", Status::completed, {done}, true},
    };
    for (const auto& test : cases) {
        SaveBackupManifest manifest = minimalManifest();
        manifest.status = test.status;
        manifest.files = test.files;
        EXPECT_EQ(manifest.isCompleted(), test.completed) << test.what;
    }
}
