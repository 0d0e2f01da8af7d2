/*
 * Checks how many parent names a subtitle needs, and that the store writes favourites as JSON,
 * reads them back and sets aside what it cannot fully read. The store tests run on in-memory
 * settings. They put damaged bytes straight under the list key and then compare that key and the
 * `.unreadable` one with what was stored.
 */
#include "base/settings_store.h"
#include "browser/favorite_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Each call makes a fresh id, so two favourites built from the same names still count as different
// entries.
FavoriteLocation favorite(QStringList pathNames, QString storageName = QStringLiteral("SD Card"),
                          QString profile = QStringLiteral("DBI")) {
    return FavoriteLocation{QUuid::createUuid(), std::move(profile), std::move(storageName),
                            std::move(pathNames)};
}

TEST(FavoriteLocation, SubtitlesShowAsManyParentsAsTellRivalsApart) {
    const FavoriteLocation deep = favorite({"switch", "dbi", "backups"});
    const FavoriteLocation rival = favorite({"other", "dbi", "backups"});
    const FavoriteLocation shallow = favorite({"switch", "backups"});
    const FavoriteLocation underRoot = favorite({"backups"});
    const FavoriteLocation root = favorite({});
    // The same place under another id; with the copied id, subtitle would take it for the
    // favourite itself and skip it.
    FavoriteLocation twin = deep;
    twin.id = QUuid::createUuid();

    struct Case {
        const char* what;
        FavoriteLocation subject;
        QList<FavoriteLocation> among;
        QString expected;
    };
    // Alone, `deep` shows one of its two parents, hence the ellipsis. `rival` shares dbi, so both
    // parents appear. `twin` never differs, and the chain stops at its full length. `shallow` has
    // a single parent, so there is nothing to lengthen although `deep` has the same title.
    const QList<Case> cases{
        {"alone", deep, {deep}, "SD Card \u203A \u2026 \u203A dbi"},
        {"a rival with the same parent grows the chain",
         deep,
         {deep, rival},
         "SD Card \u203A switch \u203A dbi"},
        {"one parent", shallow, {deep, shallow}, "SD Card \u203A switch"},
        {"under the root", underRoot, {deep}, "SD Card"},
        {"the root", root, {deep}, ""},
        {"an identical place shows the whole chain", deep, {deep, twin}, "SD Card \u203A switch \u203A dbi"},
        {"another storage is no rival",
         deep,
         {favorite({"other", "dbi", "backups"}, "Album")},
         "SD Card \u203A \u2026 \u203A dbi"},
    };
    for (const Case& subtitle : cases)
        EXPECT_EQ(subtitle.subject.subtitle(subtitle.among), subtitle.expected) << subtitle.what;

    EXPECT_EQ(deep.spokenAddress(), "backups, SD Card \u203A switch \u203A dbi \u203A backups");
    EXPECT_EQ(root.title(), "SD Card");
    EXPECT_EQ(root.spokenAddress(), "SD Card");
}

class FavoriteStoreTest : public ::testing::Test {
protected:
    // Declared before the store, which is initialised from it.
    std::shared_ptr<SettingsStore> defaults = SettingsStore::inMemory();
    FavoriteStore store{defaults};
};

TEST_F(FavoriteStoreTest, WritesTheFieldsInOrderAndReadsThemBack) {
    EXPECT_TRUE(store.read().isEmpty());
    // The second entry is a storage root, so an empty list of names has to survive the round trip
    // as well.
    const QList<FavoriteLocation> list{favorite({"Saves", "Zelda"}), favorite({}, "Album", "Switch Media")};
    ASSERT_TRUE(store.write(list));
    const QByteArray stored = defaults->value("favoriteLocations").toByteArray();
    // QUuid prints lower case while the store writes ids in upper case, hence toUpper. The prefix
    // ends inside the first path list, which is enough to fix the order of all four fields.
    EXPECT_TRUE(
        stored.startsWith("[{\"id\":\"" + list[0].id.toString(QUuid::WithoutBraces).toUpper().toUtf8() +
                          "\",\"profile\":\"DBI\",\"storageName\":\"SD Card\",\"pathNames\":[\"Saves\""))
        << stored.toStdString();
    EXPECT_EQ(store.read(), list);
    EXPECT_FALSE(defaults->contains("favoriteLocations.unreadable"));
}

TEST_F(FavoriteStoreTest, OneBadEntryKeepsTheOthersAndTheWholeValueIsKeptAside) {
    const QUuid good = QUuid::createUuid();
    // The first entry is good despite an unknown field, the second has a malformed id, and the
    // third lacks `pathNames`: one is read and two are dropped.
    const QByteArray stored =
        "[{\"id\":\"" + good.toString(QUuid::WithoutBraces).toUtf8() +
        "\",\"profile\":\"DBI\",\"storageName\":\"SD Card\",\"pathNames\":[\"a\"],\"extra\":1},"
        "{\"id\":\"not-a-uuid\",\"profile\":\"DBI\",\"storageName\":\"SD\",\"pathNames\":[]},"
        "{\"id\":\"" +
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8() +
        "\",\"profile\":\"DBI\",\"storageName\":\"SD Card\"}]";
    defaults->setValue("favoriteLocations", stored);
    const QList<FavoriteLocation> read = store.read();
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read[0].id, good);
    EXPECT_EQ(read[0].pathNames, QStringList{"a"});
    // The complete original is kept, the good entry included, not just the two bad ones.
    EXPECT_EQ(defaults->value("favoriteLocations.unreadable").toByteArray(), stored);

    // The next write replaces the list; what was set aside stays.
    ASSERT_TRUE(store.write(read + QList<FavoriteLocation>{favorite({"b"})}));
    EXPECT_EQ(store.read().size(), 2);
    EXPECT_EQ(defaults->value("favoriteLocations.unreadable").toByteArray(), stored);
}

TEST_F(FavoriteStoreTest, UnreadableValuesReadAsEmptyAndAreKeptAside) {
    // The first value fails to parse; the second is valid JSON but an object instead of an array.
    for (const QByteArray& stored : {QByteArray("not json"), QByteArray("{\"id\":1}")}) {
        defaults->setValue("favoriteLocations", stored);
        EXPECT_TRUE(store.read().isEmpty()) << stored.toStdString();
        EXPECT_EQ(defaults->value("favoriteLocations").toByteArray(), stored) << "reading writes no list";
        EXPECT_EQ(defaults->value("favoriteLocations.unreadable").toByteArray(), stored);
    }
}

} // namespace
} // namespace kestrune
