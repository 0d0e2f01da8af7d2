/*
 * Checks the validation rules by running small manifests through them and comparing the refusal,
 * or its absence, with the expected one. The helpers build entries and manifests that satisfy the
 * entry rules by default, and a change function then breaks one field, so each row shows a single
 * rule. Refusals are compared as text, with "passes" standing for none. Separate tests cover the
 * bare path rule and cancellation.
 */
#include "backups/core/save_backup_integrity_error.h"
#include "backups/core/save_backup_manifest_validation.h"

#include <QTimeZone>
#include <functional>
#include <gtest/gtest.h>

using namespace kestrune;
namespace store = kestrune::SaveBackupManifestStore;

namespace {

using Status = SaveBackupManifest::Status;
using State = SaveBackupManifest::Entry::State;
using Entry = SaveBackupManifest::Entry;
using Error = SaveBackupIntegrityError;

// Shared by the completed entries. Validation looks only at its length and its digits, since no
// file content is at hand to hash.
const QString helloDigest =
    QStringLiteral("2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");

Entry entry(const QString& path, State state = State::pending) {
    Entry result;
    // Fresh random ids keep entries from colliding by accident; a test that wants a repeated id
    // has to copy it from another entry.
    result.id = QUuid::createUuid();
    result.queueID = QUuid::createUuid();
    result.path = path;
    result.localPath = path;
    result.size = 5;
    result.state = state;
    // The byte count equals the size and the hash has 64 digits, so a completed entry passes the
    // receipt check as built. Other states get neither field, which that check demands of them.
    if (state == State::completed) {
        result.actualBytes = 5;
        result.sha256 = helloDigest;
    }
    return result;
}

SaveBackupManifest manifest(Status status, QList<Entry> files, qint64 schemaVersion = 2) {
    SaveBackupManifest result;
    // Version 2 is the default because only it brings the entry id and status checks into play;
    // the legacy rows pass 1. The id, date and names set below are not looked at by validation.
    result.schemaVersion = schemaVersion;
    result.id = QUuid::createUuid();
    result.createdAt = QDateTime::currentDateTimeUtc();
    result.device = QStringLiteral("Switch");
    result.profile = QStringLiteral("DBI");
    result.storage = QStringLiteral("Saves");
    result.status = status;
    result.files = std::move(files);
    return result;
}

// The refusal, or none when the manifest passes.
std::optional<Error> refusalOf(const SaveBackupManifest& value) {
    // Only integrity errors are turned into a value. Any other exception leaves the helper and
    // fails the running test.
    try {
        store::validateManifest(value);
        return std::nullopt;
    } catch (const Error& error) {
        return error;
    }
}

// Comparing descriptions lets a failed row print readable text on both sides, and covers the case
// of no refusal in the same comparison.
std::string describe(const std::optional<Error>& error) {
    return error ? error->englishDescription().toStdString() : "passes";
}

// The entry is taken by value, so the change affects a copy and the caller's entry stays as it
// was. Returning it lets a row write the altered entry inline in its list.
Entry with(Entry value, const std::function<void(Entry&)>& change) {
    change(value);
    return value;
}

} // namespace

TEST(SaveBackupManifestValidation, RelativePathRule) {
    // The text with the NUL is built with an explicit length of 3; reading up to a terminator
    // would stop at the NUL and leave just "a", which is a valid path.
    const QString refused[] = {
        QString(),
        QStringLiteral("/a"),
        QStringLiteral("a/"),
        QStringLiteral("a//b"),
        QStringLiteral("./a"),
        QStringLiteral("a/./b"),
        QStringLiteral("a/../b"),
        QStringLiteral(".."),
        QStringLiteral("."),
        QStringLiteral("a/.."),
        QString::fromUtf16(u"a\u0000b", 3),
        QStringLiteral("/"),
    };
    for (const QString& path : refused) {
        try {
            store::validate(path);
            // Reached only when nothing was thrown. Without it, a path that wrongly passed would
            // go unnoticed.
            ADD_FAILURE() << "passed: " << path.toStdString();
        } catch (const Error& error) {
            // The error carries the complete path and not the piece that broke the rule: for
            // "a/../b" it names "a/../b".
            EXPECT_EQ(error, Error::unsafePath(path));
        }
    }
    // The slash is the only separator. A backslash or a colon is an ordinary character in a name,
    // and leading dots are refused only when the whole component is "." or "..".
    const QString passed[] = {
        QStringLiteral("a"),           QStringLiteral("a/b"),
        QStringLiteral(".hidden"),     QStringLiteral("a/..b"),
        QStringLiteral("..."),         QStringLiteral("a\\b"),
        QStringLiteral("with spaces"), QString::fromUtf8("セーブ/データ"),
        QStringLiteral("c:d"),
    };
    for (const QString& path : passed)
        EXPECT_NO_THROW(store::validate(path)) << path.toStdString();
}

TEST(SaveBackupManifestValidation, EveryRefusalOfTheWholeManifest) {
    // Both show the same name, but one holds the single character U+00E9 and the other an e
    // followed by the combining accent U+0301. They are unequal as strings and become equal only
    // after normalization.
    const QString composed = QString::fromUtf8("Pok\u00e9mon/save");
    const QString decomposed = QString::fromUtf8("Poke\u0301mon/save");
    const Entry a = entry(QStringLiteral("a"));
    // The path differs from that of a, so the id is the only thing the two entries share and the
    // only possible cause of the refusal.
    const Entry sameIdAsA = with(entry(QStringLiteral("b")), [&](Entry& e) { e.id = a.id; });
    const Entry sameQueueAsA = with(entry(QStringLiteral("b")), [&](Entry& e) { e.queueID = a.queueID; });

    // The expected error also fixes the order of checks. "Save/A.bin" and "save/a.bin" stored at
    // "one" and "two" get past the local place check, fail on the device path, and are reported as
    // "two". In the last row the pending entries already contradict the completed status, yet the
    // bad path "/c" is reported, because the status is judged after the loop.
    const struct {
        const char* what;
        SaveBackupManifest manifest;
        std::optional<Error> refusal;
    } cases[] = {
        {"schema 0", manifest(Status::planned, {}, 0), Error::malformedManifest()},
        {"schema 3", manifest(Status::planned, {}, 3), Error::malformedManifest()},
        {"unsafe path",
         manifest(Status::planned, {with(entry("x"), [](Entry& e) { e.path = QStringLiteral("../x"); })}),
         Error::unsafePath(QStringLiteral("../x"))},
        {"unsafe local path",
         manifest(Status::planned,
                  {with(entry("x"), [](Entry& e) { e.localPath = QStringLiteral("a//b"); })}),
         Error::unsafePath(QStringLiteral("a//b"))},
        {"unsafe remote folder",
         manifest(Status::planned, {with(entry("x"),
                                         [](Entry& e) {
                                             // The first name passes and the second is refused, so
                                             // the error holds ".." alone and not the joined
                                             // folder path.
                                             e.remoteParentPath = QStringList{"ok", ".."};
                                         })}),
         Error::unsafePath(QStringLiteral(".."))},
        {"remote folder with a trailing slash",
         manifest(Status::planned,
                  {with(entry("x"), [](Entry& e) { e.remoteParentPath = QStringList{"a/"}; })}),
         Error::unsafePath(QStringLiteral("a/"))},
        {"empty remote name",
         manifest(Status::planned, {with(entry("x"), [](Entry& e) { e.remoteName = QString(); })}),
         Error::unsafePath(QString())},
        {"local places differing in case",
         manifest(Status::planned,
                  {entry(QStringLiteral("Save/A.bin")), entry(QStringLiteral("save/a.bin"))}),
         Error::duplicatePath(QStringLiteral("save/a.bin"))},
        {"local places differing in composition",
         manifest(Status::planned, {entry(composed), entry(decomposed)}), Error::duplicatePath(decomposed)},
        {"device paths differing in case, names the local place",
         manifest(Status::planned,
                  {with(entry("Save/A.bin"), [](Entry& e) { e.localPath = QStringLiteral("one"); }),
                   with(entry("save/a.bin"), [](Entry& e) { e.localPath = QStringLiteral("two"); })}),
         Error::duplicatePath(QStringLiteral("two"))},
        {"a legacy local place taken by another entry's local path",
         manifest(Status::planned, {with(entry("x"), [](Entry& e) { e.localPath = QStringLiteral("y"); }),
                                    with(entry("y"), [](Entry& e) { e.localPath.reset(); })}),
         Error::duplicatePath(QStringLiteral("y"))},
        {"repeated entry id", manifest(Status::planned, {a, sameIdAsA}),
         Error::duplicatePath(QStringLiteral("b"))},
        {"repeated queue id", manifest(Status::planned, {a, sameQueueAsA}),
         Error::duplicatePath(QStringLiteral("b"))},
        {"repeated queue id, legacy", manifest(Status::unverified, {a, sameQueueAsA}, 1),
         Error::duplicatePath(QStringLiteral("b"))},
        {"pending with a hash",
         manifest(Status::planned, {with(entry("x"), [](Entry& e) { e.sha256 = helloDigest; })}),
         Error::receiptMismatch()},
        {"pending with a byte count",
         manifest(Status::planned, {with(entry("x"), [](Entry& e) { e.actualBytes = 5; })}),
         Error::receiptMismatch()},
        {"failed with a receipt",
         manifest(Status::failed,
                  {with(entry("x", State::completed), [](Entry& e) { e.state = State::failed; })}),
         Error::receiptMismatch()},
        {"completed with one byte more than planned",
         manifest(Status::completed,
                  {with(entry("x", State::completed), [](Entry& e) { e.actualBytes = 6; })}),
         Error::receiptMismatch()},
        {"completed without a byte count",
         manifest(Status::completed,
                  {with(entry("x", State::completed), [](Entry& e) { e.actualBytes.reset(); })}),
         Error::receiptMismatch()},
        {"completed without a hash",
         manifest(Status::completed,
                  {with(entry("x", State::completed), [](Entry& e) { e.sha256.reset(); })}),
         Error::receiptMismatch()},
        {"completed with a 63-digit hash",
         manifest(Status::completed,
                  {with(entry("x", State::completed), [](Entry& e) { e.sha256->chop(1); })}),
         Error::receiptMismatch()},
        {"completed with a non-hex hash",
         manifest(Status::completed,
                  {with(entry("x", State::completed), [](Entry& e) { (*e.sha256)[0] = u'g'; })}),
         Error::receiptMismatch()},
        {"planned with a completed entry", manifest(Status::planned, {entry("x", State::completed)}),
         Error::receiptMismatch()},
        {"partial with every entry completed", manifest(Status::partial, {entry("x", State::completed)}),
         Error::receiptMismatch()},
        {"partial with nothing completed", manifest(Status::partial, {entry("x")}), Error::receiptMismatch()},
        {"completed without entries", manifest(Status::completed, {}), Error::receiptMismatch()},
        {"completed with a pending entry",
         manifest(Status::completed, {entry("x", State::completed), entry("y")}), Error::receiptMismatch()},
        {"failed without a failed entry", manifest(Status::failed, {entry("x", State::cancelled)}),
         Error::receiptMismatch()},
        {"cancelled without a cancelled entry", manifest(Status::cancelled, {entry("x", State::failed)}),
         Error::receiptMismatch()},
        {"interrupted without an interrupted entry", manifest(Status::interrupted, {entry("x")}),
         Error::receiptMismatch()},
        {"empty with an entry", manifest(Status::empty, {entry("x")}), Error::receiptMismatch()},
        {"unverified, current schema", manifest(Status::unverified, {}), Error::malformedManifest()},
        {"entry rules before status rules",
         manifest(Status::completed, {entry("a"), entry("b"),
                                      with(entry("c"), [](Entry& e) { e.path = QStringLiteral("/c"); })}),
         Error::unsafePath(QStringLiteral("/c"))},
    };
    // The helper passes no stop token, and a default token never reports a stop, so cancellation
    // cannot interfere with these rows.
    for (const auto& test : cases)
        EXPECT_EQ(describe(refusalOf(test.manifest)), describe(test.refusal)) << test.what;
}

TEST(SaveBackupManifestValidation, ManifestsThatPass) {
    const Entry a = entry(QStringLiteral("a"));
    // The same pair that is refused as a repeated entry id under schema 2 passes below under
    // schema 1.
    const Entry sameIdAsA = with(entry(QStringLiteral("b")), [&](Entry& e) { e.id = a.id; });
    // These rows mark the near side of each rule. A planned manifest may have no entries, one
    // failed or interrupted entry suffices beside completed ones, entries without queue ids do not
    // count as repeating one, and a completed status over a pending entry is tolerated under
    // schema 1.
    const struct {
        const char* what;
        SaveBackupManifest manifest;
    } cases[] = {
        {"the first write of a backup", manifest(Status::planned, {})},
        {"nothing to back up", manifest(Status::empty, {})},
        {"planned", manifest(Status::planned, {entry("a"), entry("b")})},
        {"partial", manifest(Status::partial, {entry("a", State::completed), entry("b", State::failed)})},
        {"failed beside a completed entry",
         manifest(Status::failed, {entry("a", State::failed), entry("b", State::completed)})},
        {"interrupted with everything else completed",
         manifest(Status::interrupted, {entry("a", State::completed), entry("b", State::interrupted)})},
        {"upper-case hash",
         manifest(Status::completed,
                  {with(entry("a", State::completed), [](Entry& e) { e.sha256 = e.sha256->toUpper(); })})},
        {"a remote folder name holding safe slashes",
         manifest(Status::planned,
                  {with(entry("a"), [](Entry& e) { e.remoteParentPath = QStringList{"x/y"}; })})},
        {"no queue ids yet",
         manifest(Status::planned, {with(entry("a"), [](Entry& e) { e.queueID.reset(); }),
                                    with(entry("b"), [](Entry& e) { e.queueID.reset(); })})},
        {"legacy, status never recorded, repeated ids", manifest(Status::unverified, {a, sameIdAsA}, 1)},
        {"legacy, a status that does not fit", manifest(Status::completed, {entry("a")}, 1)},
    };
    for (const auto& test : cases)
        EXPECT_EQ(describe(refusalOf(test.manifest)), "passes") << test.what;
}

TEST(SaveBackupManifestValidation, CancellationIsCheckedBeforeEachEntry) {
    std::stop_source source;
    // The stop is requested before the call, so the check at the start of the first entry must see
    // it; no timing between threads is involved.
    source.request_stop();
    EXPECT_THROW(store::validateManifest(manifest(Status::planned, {entry("a")}), source.get_token()),
                 CancellationError);
    // With no entries the loop body never runs and the token is never consulted, so the same
    // stopped token does not prevent a pass.
    EXPECT_NO_THROW(store::validateManifest(manifest(Status::planned, {}), source.get_token()));
}
