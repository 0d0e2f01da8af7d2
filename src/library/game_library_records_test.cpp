#include "base/json_coding.h"
#include "library/game_library_records.h"

#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

QByteArray withGame(const char* game) {
    return QByteArray(R"({"schema":1,"generatedAt":1700000000,"games":[)") + game + "]}";
}

TEST(GameLibrarySnapshotDecode, ReadsEveryFieldInFileOrder) {
    const GameLibrarySnapshot snapshot = GameLibrarySnapshot::decode(R"({
        "schema": 1, "generatedAt": 1700000000, "device": {"ignored": true},
        "games": [
          {"titleId": "0100abcd00000000", "name": "  Café  ", "author": "Studio", "version": "1.4.0",
           "lastUpdatedAt": 7, "playtimeNanoseconds": 3600000000001, "launchCount": 12,
           "lastPlayedAt": 1699999000, "icon": "icons/0100abcd00000000.png", "extra": [1, 2]},
          {"titleId": "0100000000000001", "name": "Second", "author": null}
        ]})");
    EXPECT_EQ(snapshot.schema, 1);
    EXPECT_EQ(snapshot.generatedAt, 1'700'000'000u);
    ASSERT_EQ(snapshot.games.size(), 2);
    const GameLibraryEntry& first = snapshot.games[0];
    // Texts as they stand: no trimming, no case change.
    EXPECT_EQ(first.titleId, "0100abcd00000000");
    EXPECT_EQ(first.name, "  Café  ");
    EXPECT_EQ(first.author, "Studio");
    EXPECT_EQ(first.version, "1.4.0");
    EXPECT_EQ(first.lastUpdatedAt, 7u);
    EXPECT_EQ(first.playtimeSeconds(), 3600u);
    EXPECT_EQ(first.launchCount, 12u);
    EXPECT_EQ(first.lastPlayedAt, 1'699'999'000u);
    EXPECT_EQ(first.icon, "icons/0100abcd00000000.png");
    const GameLibraryEntry& second = snapshot.games[1];
    EXPECT_EQ(second.name, "Second");
    EXPECT_FALSE(second.author || second.version || second.lastUpdatedAt || second.playtimeNanoseconds ||
                 second.launchCount || second.lastPlayedAt || second.icon);
}

TEST(GameLibrarySnapshotDecode, NumbersThatAreWholeAndFitAreAccepted) {
    struct Case {
        const char* written;
        std::optional<quint64> launchCount; // none: the file fails
    };
    const Case cases[] = {
        {"0", 0u},
        {"18446744073709551615", std::numeric_limits<quint64>::max()},
        {"18446744073709551616", std::nullopt},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"3.0", 3u},
        {"1e3", 1000u},
        {"2.5e1", 25u},
        {"1e-1", std::nullopt},
        {"-0.0", 0u},
        {"\"5\"", std::nullopt},
        {"true", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        const QByteArray game =
            QByteArray(R"({"titleId":"0100000000000001","name":"G","launchCount":)") + c.written + "}";
        const QByteArray file = withGame(game.constData());
        if (c.launchCount) {
            EXPECT_EQ(GameLibrarySnapshot::decode(file).games[0].launchCount, c.launchCount);
            continue;
        }
        try {
            GameLibrarySnapshot::decode(file);
            ADD_FAILURE() << "decoded";
        } catch (const JSONDecodingError& error) {
            EXPECT_EQ(error.errorCase(), JSONDecodingError::Case::typeMismatch);
            EXPECT_EQ(error.codingPath(), "games[0].launchCount");
        }
    }
    // Null is absent, like a missing key.
    EXPECT_FALSE(GameLibrarySnapshot::decode(withGame(R"({"titleId":"1","name":"G","launchCount":null})"))
                     .games[0]
                     .launchCount);
}

TEST(GameLibrarySnapshotDecode, BrokenFilesFailWhole) {
    struct Case {
        const char* name;
        QByteArray file;
        JSONDecodingError::Case expected;
        QString codingPath;
    };
    const Case cases[] = {
        {"schema 2", R"({"schema":2,"generatedAt":1,"games":[]})", JSONDecodingError::Case::dataCorrupted,
         ""},
        {"no schema", R"({"generatedAt":1,"games":[]})", JSONDecodingError::Case::keyNotFound, "schema"},
        {"no games", R"({"schema":1,"generatedAt":1})", JSONDecodingError::Case::keyNotFound, "games"},
        {"games null", R"({"schema":1,"generatedAt":1,"games":null})", JSONDecodingError::Case::valueNotFound,
         "games"},
        {"negative date", R"({"schema":1,"generatedAt":-5,"games":[]})",
         JSONDecodingError::Case::typeMismatch, "generatedAt"},
        // One bad entry spoils the whole file; the good one before it is not kept.
        {"entry without name",
         withGame(R"({"titleId":"0100000000000001","name":"Fine"},{"titleId":"0100000000000002"})"),
         JSONDecodingError::Case::keyNotFound, "games[1].name"},
        {"name of a number", withGame(R"({"titleId":"0100000000000001","name":5})"),
         JSONDecodingError::Case::typeMismatch, "games[0].name"},
        {"not JSON", "{\"schema\":1,", JSONDecodingError::Case::dataCorrupted, ""},
        {"an array", "[]", JSONDecodingError::Case::typeMismatch, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            GameLibrarySnapshot::decode(c.file);
            ADD_FAILURE() << "decoded";
        } catch (const JSONDecodingError& error) {
            EXPECT_EQ(error.errorCase(), c.expected);
            EXPECT_EQ(error.codingPath(), c.codingPath);
        }
    }
}

TEST(GameLibrarySnapshotDecode, AnUnknownSchemaSaysSo) {
    try {
        GameLibrarySnapshot::decode(R"({"schema":2,"generatedAt":1,"games":[{"titleId":"x","name":"y"}]})");
        FAIL() << "decoded";
    } catch (const JSONDecodingError& error) {
        EXPECT_EQ(error.englishDescription(), "Unsupported Kestrune library schema");
    }
}

TEST(GameLibrarySnapshotDecode, AcceptsWhatItDoesNotCheck) {
    const GameLibrarySnapshot snapshot = GameLibrarySnapshot::decode(
        withGame(R"({"titleId":"not hex","name":""},{"titleId":"not hex","name":""})")
            .replace("1700000000", "0"));
    EXPECT_EQ(snapshot.generatedAt, 0u);
    EXPECT_EQ(snapshot.games.size(), 2);
    EXPECT_TRUE(GameLibrarySnapshot::decode(R"({"schema":1,"generatedAt":1,"games":[]})").games.isEmpty());
}

TEST(GameLibrarySnapshot, EncodesWhatItDecodesLeavingAbsentValuesOut) {
    GameLibrarySnapshot snapshot;
    snapshot.generatedAt = 42;
    GameLibraryEntry full{"0100000000000001", "Full", "A", "1.0", 1, 2, 3, 4, "i"};
    GameLibraryEntry bare{"0100000000000002", "Bare"};
    snapshot.games = {full, bare};
    const QByteArray encoded = snapshot.encode();
    EXPECT_FALSE(encoded.contains("null"));
    EXPECT_EQ(GameLibrarySnapshot::decode(encoded), snapshot);
}

TEST(GameLibraryEntry, EqualityComparesEveryFieldAndTextAsUnicode) {
    const GameLibraryEntry entry{
        "0100000000000001", QStringLiteral("Caf\u00E9"), std::nullopt, "1", 5, 6, 7, 8, "a"};
    GameLibraryEntry decomposed = entry;
    decomposed.name = QStringLiteral("Cafe\u0301");
    EXPECT_EQ(entry, decomposed);

    GameLibraryEntry otherIcon = entry;
    otherIcon.icon = "b";
    GameLibraryEntry otherUpdate = entry;
    otherUpdate.lastUpdatedAt = 9;
    GameLibraryEntry withAuthor = entry;
    withAuthor.author = "";
    for (const GameLibraryEntry& other : {otherIcon, otherUpdate, withAuthor})
        EXPECT_NE(entry, other);
}

TEST(GameLibraryEntry, LastPlayedDateIsUnknownForZeroAndForValuesNoDateHolds) {
    const auto date = [](std::optional<quint64> seconds) {
        GameLibraryEntry entry;
        entry.lastPlayedAt = seconds;
        return entry.lastPlayedDate();
    };
    EXPECT_EQ(date(1'700'000'000), QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
    EXPECT_FALSE(date(std::nullopt));
    EXPECT_FALSE(date(0));
    // Taken as a signed number these would be dates before 1970.
    EXPECT_FALSE(date(quint64(1) << 63));
    EXPECT_FALSE(date(std::numeric_limits<quint64>::max()));
    // Within 64 bits but past the last date there is.
    EXPECT_FALSE(date(quint64(1) << 62));
}

} // namespace
} // namespace kestrune
