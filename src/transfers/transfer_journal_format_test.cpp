/*
 * Pins the transfer journal's JSON to exact bytes and checks that reading it back gives equal
 * records, or a particular error for input that must be refused. Many tests start from a minimal
 * or a filled sample record, then encode it or edit its JSON text and decode the result. The edits
 * are plain text replacements, so they depend on the spelling the encoder produces, and a format
 * change can show up in several tests at once. The last tests leave the JSON aside and check the
 * request itself: redirecting its local path, comparing it, and refusing local paths that cannot
 * be written as UTF-8.
 */
#include "transfers/transfer_journal_format.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrune;

namespace {

const QUuid recordID = QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555"));
// The hex letters are in lower case here, so the upper-case form in the expected bytes shows that
// the encoder changes the case. The record's id has digits alone and could not show it.
const QUuid batchID = QUuid::fromString(QStringLiteral("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"));

// The times and the file number stay at their defaults, so comparing a decoded fingerprint with
// this one also shows that the reader did not fill them in.
LocalFileFingerprint fingerprintOf(bool exists, std::optional<bool> isDirectory,
                                   std::optional<quint64> size) {
    LocalFileFingerprint result;
    result.exists = exists;
    result.isDirectory = isDirectory;
    result.size = size;
    return result;
}

// An upload the user started: no manifest, agent or remote keys.
TransferJournalRecord minimalRecord() {
    TransferJournalRecord record;
    record.id = recordID;
    record.batchID = batchID;
    record.deviceIdentity = QStringLiteral("057E:3000:DBI:ABC");
    record.profile = QStringLiteral("DBI");
    record.request.kind = TransferJournalRequest::Kind::upload;
    record.request.localPath = QStringLiteral("/home/ana/Jogos/jogo.nsp");
    record.request.storageName = QStringLiteral("SD Card");
    record.request.storageCapacity = 256;
    record.request.parentPathNames = {QStringLiteral("Games")};
    record.name = QStringLiteral("jogo.nsp");
    record.direction = QStringLiteral("upload");
    record.purpose = QStringLiteral("fileTransfer");
    record.completed = 0;
    record.total = 12;
    record.state = QStringLiteral("waiting");
    record.verification = QStringLiteral("pending");
    // Half a second past a whole one, so that the encoded time needs a fraction: 1'700'000'000'500
    // ms is written as 1700000000.5.
    record.updatedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'500, QTimeZone::utc());
    return record;
}

// Every optional field present.
TransferJournalRecord fullRecord() {
    TransferJournalRecord record = minimalRecord();
    TransferJournalRequest& request = record.request;
    request.kind = TransferJournalRequest::Kind::download;
    // The largest 64-bit size cannot be held exactly by a double, so the round trip fails if sizes
    // are ever passed through one. The two times do the same for nanoseconds: one uses all nine
    // digits, the other needs eight zeros before its 5.
    request.localFingerprint = {true,
                                false,
                                std::numeric_limits<quint64>::max(),
                                PreciseDate{1'700'000'000, 123'456'789},
                                987654321,
                                PreciseDate{1'700'000'001, 5}};
    request.localExistenceKnown = true;
    request.parentPathKnown = true;
    request.backupManifestPath = QStringLiteral("/home/ana/Backups/manifest.json");
    // The two random ids differ on each call, so two results of this function are not equal. A
    // test that compares must keep one record and copy it.
    request.backupManifestID = QUuid::createUuid();
    request.backupManifestDigest = QStringLiteral("ab12");
    request.backupManifestEntryID = QUuid::createUuid();
    request.agentOperationID = QStringLiteral("op-1");
    LocalFileFingerprint child;
    child.exists = true;
    child.isDirectory = false;
    child.size = 3;
    // Seconds are rounded down and the nanoseconds count upwards from there, so this is -1 +
    // 0.999999999, one nanosecond before the epoch.
    child.modifiedAt = PreciseDate{-1, 999'999'999};
    child.fileSystemFileNumber = 42;
    child.changedAt = PreciseDate{1'650'000'000, 900'000'000};
    request.expectedSourceTree = LocalFileFingerprintTree{
        {QString(), fingerprintOf(true, true, std::nullopt)}, {QStringLiteral("Saves/slot 1.bin"), child}};
    request.remoteName = QStringLiteral("セーブ.bin");
    // A size of zero is a known size and has to survive the round trip as such, apart from a size
    // that is absent.
    request.remoteSize = 0;
    request.remoteCreatedAt = QDateTime::fromMSecsSinceEpoch(1'600'000'000'001, QTimeZone::utc());
    // One millisecond before the epoch: a negative time must not be taken for a missing one.
    request.remoteModifiedAt = QDateTime::fromMSecsSinceEpoch(-1, QTimeZone::utc());
    request.remoteIsFolder = false;
    request.replaceExisting = true;
    record.error = QStringLiteral("Connection lost.");
    record.errorInLanguages = {{QStringLiteral("en"), QStringLiteral("Connection lost.")},
                               {QStringLiteral("ru"), QStringLiteral("Соединение потеряно.")}};
    // The reasons are kept as plain text, so a word the application does not know must come back
    // too. A set has no order of its own; the expected bytes list the words sorted.
    record.dismissedRecoveryReasons =
        QSet<QString>{QStringLiteral("unverifiedSource"), QStringLiteral("invented")};
    record.recoveryDismissedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'100'000, QTimeZone::utc());
    return record;
}

// Puts the envelope back around one record, so that a test can edit the record's text and still
// decode a whole journal.
QByteArray withRecord(const QByteArray& recordJson) {
    return "{\"records\":[" + recordJson + "],\"schema\":1}";
}

// Cuts the record out of an encoded journal: 12 bytes are {"records":[ in front and 13 are
// ],"schema":1} behind. Both numbers must follow if the envelope changes, or the edited JSON is
// broken before the test begins.
QByteArray minimalRecordJson() {
    QByteArray bytes = TransferJournalFormat::encode({minimalRecord()});
    return bytes.mid(12, bytes.size() - 12 - 13);
}

// Returns a copy of the thrown error, or nothing if the call went through. An exception of another
// type is not caught and fails the test, so the result also proves which type was thrown.
template <class Error, class Call> std::optional<Error> errorOf(Call call) {
    try {
        call();
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

TEST(TransferJournalFormat, EmptyJournalAndMinimalRecordHaveExactBytes) {
    EXPECT_EQ(TransferJournalFormat::encode({}), QByteArray(R"({"records":[],"schema":1})"));
    // Keys come sorted, slashes are escaped and optional fields without a value leave no key
    // behind. With localExistenceKnown unset there is no localExisted either, although the
    // fingerprint itself has a plain bool for it.
    EXPECT_EQ(
        TransferJournalFormat::encode({minimalRecord()}).toStdString(),
        R"({"records":[{"batchID":"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE","completed":0,)"
        R"("deviceIdentity":"057E:3000:DBI:ABC","direction":"upload","id":"11111111-2222-3333-4444-555555555555",)"
        R"("name":"jogo.nsp","profile":"DBI","purpose":"fileTransfer","request":{"kind":"upload",)"
        R"("localPath":"\/home\/ana\/Jogos\/jogo.nsp","parentPathNames":["Games"],"replaceExisting":false,)"
        R"("storageCapacity":256,"storageName":"SD Card"},"state":"waiting","total":12,"updatedAt":1700000000.5,)"
        R"("verification":"pending"}],"schema":1})");
}

TEST(TransferJournalFormat, EveryFieldRoundTripsWithNanosecondsAndUnescapedText) {
    const TransferJournalRecord record = fullRecord();
    // The second record shows that the order is kept and that the optional values of the first do
    // not leak into the next.
    const QByteArray bytes = TransferJournalFormat::encode({record, minimalRecord()});
    EXPECT_TRUE(bytes.contains("\"remoteName\":\"セーブ.bin\""));
    EXPECT_TRUE(bytes.contains("\"localModifiedAt\":1700000000.123456789"));
    EXPECT_TRUE(bytes.contains("\"localChangedAt\":1700000001.000000005"));
    // Trailing zeros of the fraction are dropped: 900'000'000 ns becomes .9, while the 5 ns above
    // keep their leading zeros.
    EXPECT_TRUE(bytes.contains("\"changedAt\":1650000000.9"));
    // The fields -1 and 999'999'999 have to be added up before printing; written one after the
    // other they would read as almost two seconds before the epoch.
    EXPECT_TRUE(bytes.contains("\"modifiedAt\":-0.000000001"));
    EXPECT_TRUE(bytes.contains("\"Saves\\/slot 1.bin\":{"));
    EXPECT_TRUE(bytes.contains("\"dismissedRecoveryReasons\":[\"invented\",\"unverifiedSource\"]"));
    EXPECT_TRUE(bytes.contains(R"("error":"Connection lost.","errorInLanguages":{"en":"Connection lost.",)"
                               R"("ru":"Соединение потеряно."})"));
    const auto decoded = TransferJournalFormat::decode(bytes);
    ASSERT_EQ(decoded.size(), 2);
    EXPECT_EQ(decoded[0], record);
    EXPECT_EQ(decoded[1], minimalRecord());
    // Encoding the decoded records again must give the same bytes, so a journal that is loaded and
    // saved without a change stays as it was.
    EXPECT_EQ(TransferJournalFormat::encode(decoded), bytes);
}

TEST(TransferJournalFormat, ARequestWithoutLocalExistedKeepsItsOtherLocalFieldsAndStaysWithout) {
    // Records written before existence was journalled: the rest of the fingerprint still counts.
    QByteArray json = minimalRecordJson();
    // The replacement text ends with the key it replaces, which puts the new members in front of
    // it and keeps the object valid JSON.
    json.replace("\"localPath\":", "\"localSize\":12,\"localModifiedAt\":1700000000.25,\"localPath\":");
    const auto records = TransferJournalFormat::decode(withRecord(json));
    ASSERT_EQ(records.size(), 1);
    const TransferJournalRequest& request = records[0].request;
    EXPECT_FALSE(request.localExistenceKnown);
    // False here is a fallback and no finding; localExistenceKnown is what tells an unknown file
    // from one known to be missing.
    EXPECT_FALSE(request.localFingerprint.exists);
    EXPECT_EQ(request.localFingerprint.size, std::optional<quint64>(12));
    // The fraction is read into nanoseconds: 0.25 s is 250'000'000.
    EXPECT_EQ(request.localFingerprint.modifiedAt, (PreciseDate{1'700'000'000, 250'000'000}));
    const QByteArray rewritten = TransferJournalFormat::encode(records);
    EXPECT_FALSE(rewritten.contains("localExisted"));
    EXPECT_EQ(TransferJournalFormat::decode(rewritten), records);

    QByteArray known = json;
    // An explicit false is a statement about the file and must be written back, unlike the absent
    // key above.
    known.replace("\"localPath\":", "\"localExisted\":false,\"localPath\":");
    const auto knownRecords = TransferJournalFormat::decode(withRecord(known));
    ASSERT_EQ(knownRecords.size(), 1);
    EXPECT_TRUE(knownRecords[0].request.localExistenceKnown);
    EXPECT_TRUE(TransferJournalFormat::encode(knownRecords).contains("\"localExisted\":false"));
}

TEST(TransferJournalFormat, ReadingAcceptsOrderAnyExtraKeysAndNullOptionals) {
    QByteArray json = minimalRecordJson();
    // The unknown key holds an object with an array and a fraction, so the reader has to skip
    // nested values, not just simple ones. A null for an optional field reads like a missing key.
    json.replace("\"state\":\"waiting\"", "\"state\":\"paused\",\"note\":{\"x\":[1.25]},\"error\":null");
    // The same moment as ISO text: 22:13:20.5 UTC on that day is 1700000000.5, so the time must
    // compare equal to the numeric form.
    json.replace("\"updatedAt\":1700000000.5",
                 "\"updatedAt\":\"2023-11-14T22:13:20.5Z\",\"recoveryDismissedAt\":null");
    const auto records = TransferJournalFormat::decode(withRecord(json));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].state, QStringLiteral("paused"));
    EXPECT_FALSE(records[0].error.has_value());
    EXPECT_FALSE(records[0].recoveryDismissedAt.has_value());
    EXPECT_EQ(records[0].updatedAt, minimalRecord().updatedAt);
    const QByteArray rewritten = TransferJournalFormat::encode(records);
    // Unknown keys are lost on rewriting, and a field read as null is left out instead of being
    // written as null.
    EXPECT_FALSE(rewritten.contains("note"));
    EXPECT_FALSE(rewritten.contains("null"));
}

TEST(TransferJournalFormat, OneBadValueMakesTheWholeFileUnreadable) {
    // Each case spoils one value of a valid record. Text of the right type with unusable content
    // counts as corrupted, a wrong JSON type or an unfitting number as a mismatch, null for a
    // required value as not found, and an absent required key as a missing key. Note that 12.0 is
    // refused for a byte count although its value is whole.
    const struct {
        const char* from;
        const char* to;
        JSONDecodingError::Case expected;
    } cases[] = {
        {"\"kind\":\"upload\"", "\"kind\":\"Upload\"", JSONDecodingError::Case::dataCorrupted},
        {"\"updatedAt\":1700000000.5", "\"updatedAt\":null", JSONDecodingError::Case::valueNotFound},
        {"\"updatedAt\":1700000000.5", "\"updatedAt\":\"2023-11-14\"",
         JSONDecodingError::Case::dataCorrupted},
        {"\"updatedAt\":1700000000.5", "\"updatedAt\":true", JSONDecodingError::Case::typeMismatch},
        {"\"total\":12", "\"total\":-12", JSONDecodingError::Case::typeMismatch},
        {"\"total\":12", "\"total\":12.0", JSONDecodingError::Case::typeMismatch},
        {"\"total\":12,", "", JSONDecodingError::Case::keyNotFound},
        {"\"parentPathNames\":[\"Games\"]", "\"parentPathNames\":[\"Games\",3]",
         JSONDecodingError::Case::typeMismatch},
        {"\"id\":\"11111111-2222-3333-4444-555555555555\"", "\"id\":\"1\"",
         JSONDecodingError::Case::dataCorrupted},
        {"\"replaceExisting\":false", "\"replaceExisting\":false,\"expectedSourceTree\":{\"a\":{\"size\":1}}",
         JSONDecodingError::Case::keyNotFound},
        {"\"replaceExisting\":false", "\"replaceExisting\":false,\"localModifiedAt\":\"soon\"",
         JSONDecodingError::Case::dataCorrupted},
        {"\"state\":\"waiting\"", "\"state\":\"waiting\",\"errorInLanguages\":[\"Lost.\"]",
         JSONDecodingError::Case::typeMismatch},
        {"\"state\":\"waiting\"", "\"state\":\"waiting\",\"errorInLanguages\":{\"ru\":1}",
         JSONDecodingError::Case::typeMismatch},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.to);
        QByteArray json = minimalRecordJson();
        // Without this check a change in the encoder's spelling would turn the replacement into a
        // no-op, and the failure would seem to come from the decoder.
        ASSERT_TRUE(json.contains(test.from));
        json.replace(test.from, test.to);
        const auto error =
            errorOf<JSONDecodingError>([&] { TransferJournalFormat::decode(withRecord(json) + ""); });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->errorCase(), test.expected);
    }
    // The lower-case UUID form is accepted and written back in upper case.
    QByteArray lower = minimalRecordJson();
    lower.replace("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
    EXPECT_EQ(TransferJournalFormat::decode(withRecord(lower)).at(0).batchID, batchID);
}

TEST(TransferJournalFormat, OnlySchemaOneIsRead) {
    // The record lacks what schema 1 requires, yet the error is about the schema. So the schema
    // has to be checked before the records are read.
    const auto error = errorOf<TransferJournalError>(
        [] { TransferJournalFormat::decode(R"({"records":[{"future":true}],"schema":2})"); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->errorDomain(), QStringLiteral("Kestrune.TransferJournal"));
    EXPECT_EQ(error->errorCode(), 1);
    EXPECT_EQ(error->errorDescription(), QStringLiteral("Unsupported transfer journal schema."));
    // A missing schema, or a wrong shape of the envelope, is a JSON error and not an unsupported
    // schema.
    for (const char* bad : {R"({"records":[]})", R"({"schema":1})", R"({"records":{},"schema":1})", "[]"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(errorOf<JSONDecodingError>([&] { TransferJournalFormat::decode(bad); }).has_value());
    }
}

TEST(TransferJournalFormat, FingerprintsWriteOnlyWhatTheyKnow) {
    EXPECT_EQ(json::serialize(json::fingerprint(LocalFileFingerprint{})), QByteArray(R"({"exists":false})"));
    // Inside a fingerprint object the exists key is required, while a request may lack its
    // localExisted.
    const auto missingExists = errorOf<JSONDecodingError>(
        [] { json::readFingerprint(json::parse(R"({"isDirectory":true})"), QStringLiteral("tree")); });
    ASSERT_TRUE(missingExists.has_value());
    EXPECT_EQ(missingExists->errorCase(), JSONDecodingError::Case::keyNotFound);
    const auto read = json::readFingerprint(json::parse(R"({"exists":true,"size":5,"extra":1})"), {});
    EXPECT_EQ(read, fingerprintOf(true, std::nullopt, 5));
}

TEST(TransferJournalRequest, ReplacingTheLocalDestinationFingerprintsItNow) {
    QTemporaryDir dir;
    const TransferJournalRequest original = fullRecord().request;

    // The folder "sub" does not exist, so the path has to be tidied as text:
    // "/sub/../Saves-Recovered" becomes "/Saves-Recovered".
    const auto redirected = original.replacingLocalDestination(dir.path() + "/sub/../Saves-Recovered");
    EXPECT_EQ(redirected.localPath, dir.path() + "/Saves-Recovered");
    EXPECT_TRUE(redirected.localExistenceKnown);
    EXPECT_EQ(redirected.localFingerprint.exists, false);
    EXPECT_FALSE(redirected.localFingerprint.size || redirected.localFingerprint.modifiedAt ||
                 redirected.localFingerprint.isDirectory || redirected.localFingerprint.fileSystemFileNumber);
    // Takes the original and changes just the three local fields, so the comparison catches any
    // other field the redirection touches or any old fingerprint value it carries over.
    TransferJournalRequest expected = original;
    expected.localPath = redirected.localPath;
    expected.localFingerprint = LocalFileFingerprint{};
    expected.localExistenceKnown = true;
    EXPECT_EQ(redirected, expected);

    QDir(dir.path()).mkdir("Existing");
    const auto existing = original.replacingLocalDestination(dir.path() + "/Existing");
    EXPECT_EQ(existing.localFingerprint.exists, true);
    EXPECT_EQ(existing.localFingerprint.isDirectory, true);
    // A directory is recorded without a size, though it exists and has a modification time.
    EXPECT_FALSE(existing.localFingerprint.size.has_value());
    EXPECT_TRUE(existing.localFingerprint.modifiedAt.has_value());
}

TEST(TransferJournalRequest, EqualityIsExactToTheMillisecond) {
    TransferJournalRequest a = fullRecord().request;
    TransferJournalRequest b = a;
    EXPECT_EQ(a, b);
    b.remoteModifiedAt = b.remoteModifiedAt->addMSecs(1);
    EXPECT_NE(a, b);
    b = a;
    // Fingerprint times count to the nanosecond, finer than the dates that come from the device.
    b.localFingerprint.modifiedAt->nanoseconds += 1;
    EXPECT_NE(a, b);
    b = a;
    (*b.expectedSourceTree)[QStringLiteral("Saves/slot 1.bin")].size = 4;
    EXPECT_NE(a, b);
}

TEST(TransferJournalRequest, LocalPathsThatAreNotUtf8AreRefused) {
    // The byte 0xff is not valid UTF-8, so decoding puts U+FFFD in its place. The resulting text
    // no longer leads back to the file, which is why that character in a local path is refused.
    const QString replaced = QFile::decodeName(QByteArray("/home/ana/save\xff.bin"));
    const QString loneSurrogate = QStringLiteral("/home/ana/") + QChar(0xD800);
    // A character outside the basic plane takes two QChars, both surrogates. The pair is valid and
    // must pass where a single surrogate fails.
    const QString pair = QStringLiteral("/home/ana/") + QString::fromUcs4(U"\U0001F3AE.nsp");

    const struct {
        std::function<void(TransferJournalRequest&)> change;
        bool representable;
    } cases[] = {
        {[](auto&) {}, true},
        {[&](auto& r) { r.localPath = pair; }, true},
        {[&](auto& r) { r.localPath = replaced; }, false},
        {[&](auto& r) { r.localPath = loneSurrogate; }, false},
        {[&](auto& r) { r.backupManifestPath = replaced; }, false},
        {[&](auto& r) { (*r.expectedSourceTree)[QStringLiteral("a\uFFFD")] = {}; }, false},
        // Device names are not local paths.
        {[&](auto& r) { r.remoteName = QStringLiteral("\uFFFD"); }, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // Each change gets a fresh request, so that a path spoiled by one case cannot decide the
        // next.
        TransferJournalRequest request = fullRecord().request;
        cases[i].change(request);
        const auto error = errorOf<TransferJournalError>([&] { request.checkRepresentable(); });
        EXPECT_EQ(!error.has_value(), cases[i].representable);
        if (error) {
            EXPECT_EQ(error->errorCase(), TransferJournalError::Case::unrepresentableLocalPath);
            EXPECT_TRUE(error->errorDescription().contains(QStringLiteral("not valid UTF-8")));
        }
    }
}
