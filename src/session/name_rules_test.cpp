/*
 * Pins down how device names are sorted, compared, turned into keys and refused, mostly through
 * tables that hold an input beside its expected outcome. Where composition matters, names are
 * written as UTF-8 bytes, so the source shows whether an accent is composed or decomposed. The
 * comparison and its key are checked against each other, first on chosen pairs and then across the
 * Unicode range. Only the last test changes shared state, the interface settings store, and it
 * puts the former store back at its end.
 */
#include "base/settings_store.h"
#include "session/name_rules.h"
#include "testing/scripted_device.h"

#include <QRegularExpression>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using ::testing::ElementsAre;

// The folder comes first although "z" sorts last by name. Object 1 starts with a decomposed é and
// object 2 with a composed one, so only 2 against 10 separates them, and digits count as numbers.
// The three spellings of "same" tie and keep their listed order 3, 4, 6.
TEST(NameRules, SortingComparesComposedAndDecomposedNamesAlikeAndIsStable) {
    QList<MTPObject> objects{testFile(1, QString::fromUtf8("e\xCC\x81t\xC3\xA9 2"), 1),
                             testFile(2, QString::fromUtf8("\xC3\xA9t\xC3\xA9 10"), 1),
                             testFile(3, QStringLiteral("same"), 1),
                             testFile(4, QStringLiteral("SAME"), 1),
                             testFolder(5, QStringLiteral("z")),
                             testFile(6, QStringLiteral("Same"), 1)};
    sortInFileManagerOrder(objects);
    QList<quint32> order;
    for (const MTPObject& object : objects)
        order.append(object.id);
    EXPECT_THAT(order, ElementsAre(5u, 1u, 2u, 3u, 4u, 6u));
}

TEST(NameRules, NamesCompareInNFCIgnoringCase) {
    // "Straße" is split into two literals because a hex escape takes in every hex digit that
    // follows, and "e" is one.
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"Game.nsp", "game.NSP", true},
        {"\xC3\xA9t\xC3\xA9", "e\xCC\x81T\xC3\x89", true}, // composed and decomposed, upper case
        {"Game.nsp", "Game.ns", false},
        {"a b", "a  b", false},
        {"", "", true},
        {"\xC3\x85ngstr\xC3\xB6m", "\xC3\xA5NGSTR\xC3\x96M", true}, // Latin-1 letters of both cases
        {"A\xCC\x8A", "\xC3\xA5", true},                            // a combining ring on one side only
        {"Stra\xC3\x9F"
         "e",
         "STRASSE", false}, // no full case folding
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", true}, // final sigma
        {"\xE2\x84\xAA.bin", "k.bin", true},            // the Kelvin sign composes to K
        {"\xC4\xB0.txt", "i.txt", false},               // no Turkic dotted I
        {"\xEF\xAC\x81le", "FILE", false},              // no ligature expansion
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", true}, // outside the BMP
    };
    for (const auto& item : cases) {
        const QString a = QString::fromUtf8(item.a);
        const QString b = QString::fromUtf8(item.b);
        EXPECT_EQ(namesEqualIgnoringCase(a, b), item.equal) << item.a << " / " << item.b;
        // The key kept listings index names by judges exactly as the comparison.
        EXPECT_EQ(nameKeyIgnoringCase(a) == nameKeyIgnoringCase(b), item.equal) << item.a << " / " << item.b;
    }

    // A file and a folder both match: the lookup ignores the kind of object and returns all
    // matches in listing order, not just the first.
    const QList<MTPObject> listing{testFile(1, QStringLiteral("Save.bin"), 1),
                                   testFile(2, QStringLiteral("other"), 1),
                                   testFolder(3, QStringLiteral("SAVE.BIN"))};
    QList<quint32> named;
    for (const MTPObject& object : objectsNamed(listing, QStringLiteral("save.bin")))
        named.append(object.id);
    EXPECT_THAT(named, ElementsAre(1u, 3u));
    EXPECT_TRUE(objectsNamed(listing, QStringLiteral("missing")).isEmpty());
}

// Every character with a case mapping, against each of its mappings: the key and the comparison
// never disagree, whether or not the pair counts as one name.
TEST(NameRules, NameKeysAgreeWithTheComparisonForEveryCasedCharacter) {
    // Characters above U+FFFF become a surrogate pair here, so a single code point may give a
    // string of two units.
    const auto text = [](char32_t c) { return QString::fromUcs4(&c, 1); };
    int pairs = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogate code points are no characters by themselves and have no valid string of their
        // own.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        // Each of these mappings gives a single code point, so expansions to several letters are
        // not reached by this loop.
        const char32_t mapped[] = {QChar::toUpper(c), QChar::toLower(c), QChar::toTitleCase(c),
                                   QChar::toCaseFolded(c)};
        for (const char32_t other : mapped) {
            if (other == c)
                continue;
            ++pairs;
            // The endings differ in case as well, so no pair can pass as equal by being identical
            // unit for unit.
            const QString a = text(c) + QStringLiteral(".bin");
            const QString b = text(other) + QStringLiteral(".BIN");
            // Stops at the first disagreement, since a broken mapping could otherwise report
            // thousands of failures.
            ASSERT_EQ(namesEqualIgnoringCase(a, b), nameKeyIgnoringCase(a) == nameKeyIgnoringCase(b))
                << std::hex << quint32(c) << " / " << quint32(other);
        }
    }
    // Guards against a loop that checked nothing. A mapping reached in two ways counts twice: "a"
    // gives "A" as both its upper and its title case.
    EXPECT_GT(pairs, 2000);
}

// The first path shows both steps: E with a combining acute is composed to É, then lower-cased to
// é, while the slashes stay. The later rows hold characters that case folding would change but
// lower-casing leaves alone.
TEST(NameRules, PathKeysAreComposedAndLowerCasedNotFolded) {
    const struct {
        const char* path;
        const char* key;
    } cases[] = {
        {"Atmosphere/CONTENTS/0100ABCD12345000/E\xCC\x81.bin",
         "atmosphere/contents/0100abcd12345000/\xC3\xA9.bin"},
        {"\xC3\x85/\xC3\xA5", "\xC3\xA5/\xC3\xA5"},
        {"\xC5\xBF", "\xC5\xBF"}, // long s stays: folding would make it "s"
        {"\xCF\x82", "\xCF\x82"}, // final sigma stays: folding would make it a plain sigma
        {"Stra\xC3\x9F"
         "e",
         "stra\xC3\x9F"
         "e"}, // no "ss"
    };
    for (const auto& item : cases)
        EXPECT_EQ(pathKeyIgnoringCase(QString::fromUtf8(item.path)), QString::fromUtf8(item.key))
            << item.path;
}

// The pattern is anchored at both ends and takes lower-case hex digits only, so braces or upper
// case around the UUID would fail. The second call shows that a name is made anew each time.
TEST(NameRules, TemporaryUploadNamesAreHiddenAndFresh) {
    const QRegularExpression form(QStringLiteral(
        "^\\.kestrune-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.uploading$"));
    const QString first = temporaryUploadName();
    EXPECT_TRUE(form.match(first).hasMatch()) << first.toStdString();
    EXPECT_NE(temporaryUploadName(), first);
}

// An empty path stands for the item itself, so its direct children get no leading slash.
TEST(NameRules, ChildKeysJoinNamesBelowTheItemItself) {
    EXPECT_EQ(childRelativePath(QString(), QStringLiteral("a")), QStringLiteral("a"));
    EXPECT_EQ(childRelativePath(QStringLiteral("a"), QStringLiteral("b")), QStringLiteral("a/b"));
    EXPECT_EQ(childRelativePath(QStringLiteral("a/b"), QStringLiteral(".c")), QStringLiteral("a/b/.c"));
}

TEST(NameRules, TheConsoleRefusesLongNamesAndItsForbiddenCharacters) {
    // The expected sentences are the English ones, so this test depends on the interface language
    // being English.
    const QString tooLong =
        QStringLiteral("The name “%1” is too long for the console. Use a shorter name, then "
                       "try again.");
    const QString forbidden =
        QStringLiteral("The console does not allow %1 in a name, so “%2” cannot be used. "
                       "Use a name without the characters \\ : * ? \" < > |, then try again.");
    // Leaves five bytes below the limit of 255: "ab.cd" fills them exactly and "abc.de" goes one
    // over, although 131 units are far below the limit of 254.
    const QString cyrillic125 = QString(125, QChar(u'ж')); // 250 bytes of UTF-8
    struct Case {
        QString name;
        QString refusal; // empty: accepted
    };
    // A name over 60 units is shown as its first 30, an ellipsis and its last 29; for the Cyrillic
    // one those last 29 are 23 letters and "abc.de". Refused characters are listed in order of
    // first appearance and once each, so the second quotation mark in the "<a|b>" case adds
    // nothing.
    const Case cases[] = {
        {QStringLiteral("Saves"), {}},
        {QStringLiteral("Résumé [1] (copy) #2 & more.txt"), {}},
        {QString(254, QLatin1Char('a')), {}},
        {cyrillic125 + QStringLiteral("ab.cd"), {}}, // 255 bytes
        {cyrillic125 + QStringLiteral("abc.de"),     // 256 bytes in 131 units
         tooLong.arg(QString(30, QChar(u'ж')) + QChar(u'…') + QString(23, QChar(u'ж')) +
                     QStringLiteral("abc.de"))},
        {QString(255, QLatin1Char('a')), // 255 bytes, but one unit more than a PTP string holds
         tooLong.arg(QString(30, QLatin1Char('a')) + QChar(u'…') + QString(29, QLatin1Char('a')))},
        {QStringLiteral("a:b.txt"), forbidden.arg(QStringLiteral("“:”"), QStringLiteral("a:b.txt"))},
        {QStringLiteral("what?*.txt"),
         forbidden.arg(QStringLiteral("“?”, “*”"), QStringLiteral("what?*.txt"))},
        {QStringLiteral("\"<a|b>\\\""),
         forbidden.arg(QStringLiteral("“\"”, “<”, “|”, “>”, “\\”"), QStringLiteral("\"<a|b>\\\""))},
        {QStringLiteral("tab\there"),
         forbidden.arg(QStringLiteral("a control character"), QStringLiteral("tab\there"))},
    };
    for (const Case& c : cases) {
        const std::optional<QString> refusal = consoleNameRefusal(c.name);
        if (c.refusal.isEmpty())
            EXPECT_EQ(refusal, std::nullopt) << c.name.toStdString();
        else
            EXPECT_EQ(refusal.value_or(QString()), c.refusal) << c.name.toStdString();
    }
}

// The characters the console refuses stand in the quotes of the language the sentence is in.
TEST(NameRules, RefusedCharactersAreQuotedAsTheSentenceIs) {
    // The store is shared by the whole process, so the former one is kept to be restored below.
    const std::shared_ptr<SettingsStore> before = interfaceSettingsStore();
    const std::shared_ptr<SettingsStore> store = SettingsStore::inMemory();
    setInterfaceSettingsStore(store);
    struct Case {
        const char* language;
        const char* expected;
    };
    // The English and Russian rows check the sentence around the characters too; the Spanish and
    // Portuguese ones check only the quoted list.
    const Case cases[] = {
        {"en", "The console does not allow “?”, “*” in a name, so “what?*.txt” cannot be used."},
        {"ru", "Консоль не допускает «?», «*» в имени, поэтому «what?*.txt» использовать нельзя."},
        {"es", "«?», «*»"},
        {"pt-BR", "“?”, “*”"},
    };
    for (const Case& test : cases) {
        // The language has to be set before the refusal is asked for, because the sentence and its
        // quotes are turned into text within that call.
        store->setValue(QStringLiteral("language"), QString::fromLatin1(test.language));
        const QString refusal = consoleNameRefusal(QStringLiteral("what?*.txt")).value_or(QString());
        EXPECT_TRUE(refusal.contains(QString::fromUtf8(test.expected)))
            << test.language << ": " << refusal.toStdString();
    }
    // The checks above are EXPECTs, which carry on after a failure; an ASSERT would return early
    // and leave the last language in force for later tests.
    setInterfaceSettingsStore(before);
}

} // namespace
} // namespace kestrune::testing
