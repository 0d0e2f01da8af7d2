/*
 * Checks how titles fold into lookup keys, how entries are indexed by those keys, and how play
 * time is worded. The title and index tests need no setup. The play-time tests read localized
 * text, so their fixture installs an in-memory settings store with a language before each test and
 * detaches it afterwards.
 */
#include "base/localization.h"
#include "base/settings_store.h"
#include "library/game_library_metadata.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(GameLibraryMetadata, NormalizedNameFoldsCaseAccentsAndPunctuation) {
    struct Case {
        QString name;
        QString expected;
    };
    // Decomposition is canonical only, so the Roman numeral two stays one character and is merely
    // lower-cased to U+2171, while "ß" and the "fi" ligature expand through upper-casing.
    const Case cases[] = {
        {"The Legend: Part II", "thelegendpartii"},
        {"the legend part ii", "thelegendpartii"},
        {QStringLiteral("Caf\u00E9-Racer 2"), "caferacer2"},
        {QStringLiteral("Cafe\u0301-Racer 2"), "caferacer2"},
        {QStringLiteral("Pok\u00E9mon\u2122 Sword\u00AE"), "pokemonsword"},
        {QStringLiteral("STRASSE \u00DF"), "strassess"},
        {QStringLiteral("Stra\u00DFe \uFB01nal"), "strassefinal"},
        {QStringLiteral("Final Fantasy \u2161"), QStringLiteral("finalfantasy\u2171")},
        {"-", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GameLibraryMetadata::normalizedName(c.name), c.expected) << c.name.toStdString();
}

// Folded a character at a time: the same as the whole text, also where one character becomes
// several or marks pile up, and in time linear in the length (a million "ß" once froze the window).
TEST(GameLibraryMetadata, NormalizedNameOfLongAndComposedTitles) {
    // One letter with 40 marks exceeds the 32 scalars folded at once: the first piece is "e" with
    // 31 marks, and the other 9 marks form a second piece that folds to nothing.
    const QString marks = QStringLiteral("e") + QString(40, QChar(0x0301)) + QStringLiteral("x");
    const struct {
        QString name;
        QString expected;
    } cases[] = {
        {QString(1000000, QChar(0x00DF)), QString(2000000, QLatin1Char('s'))},
        {QString(300000, QChar(0x00C9)) + QStringLiteral("!"), QString(300000, QLatin1Char('e'))},
        {marks, "ex"},
        // A letter outside the basic plane, and a lone surrogate (dropped).
        {QStringLiteral("A\U0001D400b") + QChar(0xD800) + QStringLiteral("c"),
         QStringLiteral("a\U0001D400bc")},
        // A virama is a non-spacing mark: dropped like an accent.
        {QStringLiteral("\u0915\u094D\u0937"), QStringLiteral("\u0915\u0937")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GameLibraryMetadata::normalizedName(c.name), c.expected) << c.name.left(20).toStdString();
}

TEST(GameLibraryMetadata, EntriesByNameKeepsTheFirstOfAName) {
    EXPECT_TRUE(GameLibraryMetadata::entriesByName(std::nullopt).isEmpty());
    GameLibrarySnapshot snapshot;
    // The first two names share the key "halflife" and "?!" folds to the empty key, which is
    // indexed like any other, so four entries give three keys.
    snapshot.games = {{"0100000000000001", "Half-Life"},
                      {"0100000000000002", "half life"},
                      {"0100000000000003", "?!"},
                      {"0100000000000004", "Other"}};
    const QHash<QString, GameLibraryEntry> index = GameLibraryMetadata::entriesByName(snapshot);
    EXPECT_EQ(index.size(), 3);
    EXPECT_EQ(index.value("halflife").titleId, "0100000000000001");
    EXPECT_EQ(index.value("").titleId, "0100000000000003");
}

class PlayTime : public ::testing::Test {
protected:
    void SetUp() override { useLanguage("en"); }
    // Detaches the store so the language chosen here does not carry over into later tests.
    void TearDown() override { setInterfaceSettingsStore(nullptr); }
    static void useLanguage(const char* language) {
        auto store = SettingsStore::inMemory();
        store->setValue(QStringLiteral("language"), QString::fromLatin1(language));
        setInterfaceSettingsStore(store);
    }
};

TEST_F(PlayTime, ShowsWholeMinutesAndHours) {
    struct Case {
        std::optional<quint64> seconds;
        QString expected;
    };
    // Seconds are cut, not rounded. 25 * 3600 + 61 leaves 61 seconds past the hour, so 1 minute,
    // padded to "01".
    const Case cases[] = {
        {std::nullopt, "Unavailable"},
        {0, "0 min"},
        {59, "0 min"},
        {60, "1 min"},
        {3599, "59 min"},
        {3600, "1 h 00 min"},
        {3660, "1 h 01 min"},
        {25 * 3600 + 61, "25 h 01 min"},
        {1234 * 3600 + 59 * 60, "1234 h 59 min"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlayTimeText::string(c.seconds), c.expected) << c.seconds.value_or(-1);
}

TEST_F(PlayTime, IsWrittenInTheInterfaceLanguage) {
    // Replaces the English store that SetUp installed.
    useLanguage("ru");
    EXPECT_EQ(PlayTimeText::string(3660), QStringLiteral("1 \u0447 01 \u043C\u0438\u043D"));
}

} // namespace
} // namespace kestrune
