/*
 * Tests how device names become local file names and how a free destination is chosen. The
 * SafeDownloadName tests work on strings alone, measuring length in encoded bytes through bytes().
 * The LocalDestination tests share a fixture with a temporary folder and a reserved set, both
 * fresh for each test, so a name can be taken on disk, in the set or both.
 */
#include "base/file_system.h"
#include "base/local_file_fingerprint.h"
#include "session/local_names.h"
#include "testing/local_test_files.h"
#include "testing/scoped_umask.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kestrune::testing {
namespace {

// Limits apply to the encoded form, so "é" counts as 2 here although it is one QChar.
qsizetype bytes(const QString& name) {
    return fs::encodedPath(name).size();
}

TEST(SafeDownloadName, ReplacesSeparatorsAndControlsAndTrims) {
    const QString fallback = QStringLiteral("0000002A");
    // The literal holding the format character is split in two because a hex escape would swallow
    // the following "b" as another digit.
    const struct {
        QString name;
        QString expected;
    } cases[] = {
        {QStringLiteral("a/b:c"), QStringLiteral("a_b_c")},
        {QStringLiteral("  x  "), QStringLiteral("x")},
        {QStringLiteral(".."), fallback},
        {QStringLiteral("."), fallback},
        {QStringLiteral("   "), fallback},
        {QString(), fallback},
        {QStringLiteral("a\tb"), QStringLiteral("a_b")},
        {QStringLiteral("\tx"), QStringLiteral("_x")}, // replaced before trimming
        {QString::fromUtf8("a\xE2\x80\x8E"
                           "b"),
         QStringLiteral("a_b")}, // a format character (Cf)
        {QStringLiteral("a\u0000b"), QStringLiteral("a_b")},
        {QString::fromUtf8("caf\xC3\xA9 \xF0\x9F\x8E\xAE.sav"),
         QString::fromUtf8("caf\xC3\xA9 \xF0\x9F\x8E\xAE.sav")},
        {QStringLiteral(".hidden"), QStringLiteral(".hidden")},
        {QStringLiteral("..."), QStringLiteral("...")},
    };
    for (const auto& item : cases)
        EXPECT_EQ(localnames::safeDownloadName(item.name, fallback), item.expected)
            << item.name.toStdString();
}

TEST(SafeDownloadName, CutsLongNamesTo255BytesAtACharacterBoundaryKeepingTheExtension) {
    // 200 two-byte letters: 400 bytes.
    const QString name = QString(200, QChar(0x00E9)) + QStringLiteral(".jpg");
    // With ".jpg" the name has 404 bytes. The extension takes 4, leaving 251 for the base: 125
    // letters make 250 bytes, so the result has 254. A 126th letter would not fit.
    const QString safe = localnames::safeDownloadName(name, QStringLiteral("F"));
    EXPECT_LE(bytes(safe), 255);
    EXPECT_GE(bytes(safe), 254);
    EXPECT_TRUE(safe.endsWith(QStringLiteral(".jpg")));
    // A cut in the middle of a two-byte letter would decode to the replacement character.
    EXPECT_FALSE(safe.contains(QChar::ReplacementCharacter));

    // A flag is one character of 8 bytes: it is kept whole or not at all.
    QString flags;
    for (int index = 0; index < 40; ++index)
        flags += QString::fromUtf8("\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5");
    // There are 40 flags, 320 bytes in all. 31 of them take 248 bytes and a 32nd would reach 256,
    // hence the expected size below.
    const QString cut = localnames::safeDownloadName(flags, QStringLiteral("F"));
    EXPECT_EQ(bytes(cut), 248);

    // Exactly 255 bytes is still within the limit, so the name must come back untouched.
    const QString ascii(255, QLatin1Char('a'));
    EXPECT_EQ(localnames::safeDownloadName(ascii, QStringLiteral("F")), ascii);
}

TEST(SafeDownloadName, ANameWhoseFirstCharacterAloneExceeds255BytesIsNeverEmpty) {
    // One letter with 200 combining marks is a single character cluster of 401 bytes: cutting at
    // whole clusters would leave nothing, and an empty name is the destination folder itself.
    const QString cluster = QStringLiteral("a") + QString(200, QChar(0x0301));
    // Cutting falls back to whole code points. Alone, the letter keeps 127 marks: 1 + 254 = 255
    // bytes. With ".txt" the base may use 251 bytes, so it keeps 125 marks and the extension
    // survives.
    for (const QString& name : {cluster, cluster + QStringLiteral(".txt")}) {
        const QString safe = localnames::safeDownloadName(name, QStringLiteral("F"));
        EXPECT_LE(bytes(safe), 255);
        EXPECT_TRUE(safe.startsWith(QLatin1Char('a'))) << safe.left(8).toStdString();
        EXPECT_FALSE(safe.contains(QChar::ReplacementCharacter));
    }
}

// GoogleTest builds a new fixture for each test, so neither files nor reservations carry over.
// path() gives absolute names inside the temporary folder.
class LocalDestination : public ::testing::Test {
protected:
    QString path(const QString& name) const { return folder.filePath(name); }
    QTemporaryDir folder;
    QSet<QString> reserved;
};

TEST_F(LocalDestination, NumbersTakenNames) {
    writeFile(path(QStringLiteral("photo.jpg")), "x");
    writeFile(path(QStringLiteral("README")), "x");
    writeFile(path(QStringLiteral("README (2)")), "x");
    // The number goes before the extension. "README" has none, and since "README (2)" is also on
    // disk the search moves on to 3.
    EXPECT_EQ(localnames::uniqueLocalDestination(path(QStringLiteral("photo.jpg")), reserved),
              path(QStringLiteral("photo (2).jpg")));
    EXPECT_EQ(localnames::uniqueLocalDestination(path(QStringLiteral("README")), reserved),
              path(QStringLiteral("README (3)")));
    EXPECT_EQ(localnames::uniqueLocalDestination(path(QStringLiteral("free.txt")), reserved),
              path(QStringLiteral("free.txt")));
    // A free name is returned unchanged, even one beginning with a dot.
    EXPECT_EQ(localnames::uniqueLocalDestination(path(QStringLiteral(".profile")), reserved),
              path(QStringLiteral(".profile")));
    // The numbered result is reserved, not the candidate that was asked for.
    EXPECT_TRUE(reserved.contains(path(QStringLiteral("photo (2).jpg"))));
}

TEST_F(LocalDestination, TheReservedSetKeepsOneSelectionApart) {
    // Nothing is written to disk in this test, so the reserved set alone makes the later calls
    // avoid the earlier names.
    const QString first = localnames::uniqueLocalDestination(path(QStringLiteral("save.bin")), reserved);
    const QString second =
        localnames::uniqueLocalDestination(path(QStringLiteral("sub/../save.bin")), reserved);
    const QString third = localnames::uniqueLocalDestination(path(QStringLiteral(".gitkeep")), reserved);
    // The leading dot starts no extension, so the number is added at the end and not before
    // "gitkeep".
    const QString fourth = localnames::uniqueLocalDestination(path(QStringLiteral(".gitkeep")), reserved);
    EXPECT_EQ(first, path(QStringLiteral("save.bin")));
    // The returned path keeps the "sub/.." spelling of its candidate, while reservations use the
    // standardized form; the comparison therefore standardizes it first.
    EXPECT_EQ(LocalFileFingerprint::standardizedPath(second), path(QStringLiteral("save (2).bin")));
    EXPECT_EQ(fourth, path(QStringLiteral(".gitkeep (2)")));
    EXPECT_NE(third, fourth);
    EXPECT_FALSE(QFileInfo::exists(first)); // nothing is created
}

TEST_F(LocalDestination, ADanglingLinkCountsAsTaken) {
    // A check that followed the link would find no target and call the name free, although the
    // link occupies it.
    ASSERT_EQ(::symlink("/nonexistent/target", fs::encodedPath(path(QStringLiteral("link.txt"))).constData()),
              0);
    EXPECT_EQ(localnames::uniqueLocalDestination(path(QStringLiteral("link.txt")), reserved),
              path(QStringLiteral("link (2).txt")));
}

TEST_F(LocalDestination, NumberedNamesStayWithin255Bytes) {
    // The name already has 251 + 4 = 255 bytes. The tail " (2).txt" needs 8, so the base is cut to
    // 247 letters and the total is 255 again.
    const QString longName = QString(251, QLatin1Char('n')) + QStringLiteral(".txt");
    writeFile(path(longName), "x");
    const QString numbered = localnames::uniqueLocalDestination(path(longName), reserved);
    const QString name = QFileInfo(numbered).fileName();
    EXPECT_EQ(bytes(name), 255);
    EXPECT_TRUE(name.endsWith(QStringLiteral(" (2).txt")));
    writeFile(numbered, "x"); // the name really is usable
    EXPECT_TRUE(QFileInfo::exists(numbered));
}

TEST_F(LocalDestination, AfterTenThousandNumbersAUUIDPrefixIsUsed) {
    // Filling the set directly takes every numbered name without creating ten thousand files. The
    // loop's end must match the last number uniqueLocalDestination() tries.
    reserved.insert(path(QStringLiteral("a.txt")));
    for (int number = 2; number <= 10000; ++number)
        reserved.insert(path(QStringLiteral("a (%1).txt").arg(number)));
    const QString chosen = localnames::uniqueLocalDestination(path(QStringLiteral("a.txt")), reserved);
    const QString name = QFileInfo(chosen).fileName();
    // That is 36 characters of UUID, a hyphen and the 5 of "a.txt".
    EXPECT_EQ(name.size(), 36 + 1 + 5);
    EXPECT_TRUE(name.endsWith(QStringLiteral("-a.txt")));
    EXPECT_EQ(name.left(36), name.left(36).toUpper());
    EXPECT_TRUE(reserved.contains(chosen));
}

TEST_F(LocalDestination, ExclusiveFoldersHaveTheUmasksModeAndNeverReuseAnItem) {
    const QString created = path(QStringLiteral("new"));
    {
        // The umask belongs to the whole process, so this scope holds just the one call. 0777
        // without the bits of 027 gives 0750.
        const ScopedUmask chosen(027);
        localnames::createDirectoryExclusively(created);
    }
    struct stat info {};
    ASSERT_EQ(::stat(fs::encodedPath(created).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0750u);
    try {
        localnames::createDirectoryExclusively(created);
        FAIL() << "an existing folder was accepted";
    } catch (const FileSystemError& error) {
        // The code tells an existing item apart from other failures, so the errno of mkdir has to
        // reach the caller unchanged.
        EXPECT_EQ(error.code(), EEXIST);
    }
    // Unlike localfile::createDirectories(), this function makes no missing parents.
    EXPECT_THROW(localnames::createDirectoryExclusively(path(QStringLiteral("missing/child"))),
                 FileSystemError);
}

} // namespace
} // namespace kestrune::testing
