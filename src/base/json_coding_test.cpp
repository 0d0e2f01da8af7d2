/*
 * Checks the JSON layer in both directions: text is parsed, read as dates or typed fields and
 * written back, and the results are compared with literal expectations. Many cases sit in tables
 * walked by a loop, where SCOPED_TRACE adds the current input to a failure message. readDate turns
 * JSON text into a date; decodingError runs a call that must fail and hands back the error so its
 * case, path or text can be compared. The tests share no state and need no order.
 */
#include "base/json_coding.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

PreciseDate readDate(const char* jsonText) {
    return json::readJournalDate(json::parse(QByteArray(jsonText)), QStringLiteral("date"));
}

// Returns a copy, since the caught object ends with its handler. An exception of another type
// passes through and fails the running test by itself.
template <class Call> JSONDecodingError decodingError(Call call) {
    try {
        call();
    } catch (const JSONDecodingError& error) {
        return error;
    }
    // FAIL() returns without a value, so it cannot be used in a function with a result. The error
    // returned below only satisfies the signature; the test is already marked as failed.
    ADD_FAILURE() << "no decoding error";
    return JSONDecodingError::dataCorrupted({}, {});
}

} // namespace

TEST(JsonCoding, WriterIsCompactSortedAndEscapesOnlyWhatItMust) {
    Json value = Json::object();
    value["zeta"] = 1;
    value["alpha"] = Json::array({json::string(QStringLiteral("a/b")), true, nullptr});
    // Upper case sorts first by bytes, B being 0x42 and a 0x61, so Beta precedes alpha in the
    // output although it is added later. Newline and tab have short escapes; the control character
    // 1 has none and needs the four-digit form.
    value["Beta"] = json::string(QStringLiteral("Привет \"x\" \\ ü\n\t\x01"));
    value["nested"] = Json::object({{"b", 2u}, {"a", -3}});
    value["big"] = std::numeric_limits<quint64>::max();
    EXPECT_EQ(json::serialize(value).toStdString(),
              "{\"Beta\":\"Привет \\\"x\\\" \\\\ ü\\n\\t\\u0001\",\"alpha\":[\"a\\/b\",true,null],"
              "\"big\":18446744073709551615,\"nested\":{\"a\":-3,\"b\":2},\"zeta\":1}");
}

TEST(JsonCoding, ParserKeepsExactDecimalsAndRefusesWhatIsNotJson) {
    const Json value = json::parse(R"({"n":1700000000.123456789,"e":1e3,"i":42,"s":"\/x"})");
    EXPECT_TRUE(json::isDecimal(value["n"]));
    EXPECT_EQ(json::decimalText(value["n"]), "1700000000.123456789");
    EXPECT_EQ(json::decimalText(value["e"]), "1e3");
    EXPECT_TRUE(value["i"].is_number_unsigned());
    EXPECT_EQ(value["s"], "/x");
    // Written back exactly as read.
    EXPECT_EQ(json::serialize(value).toStdString(), R"({"e":1e3,"i":42,"n":1700000000.123456789,"s":"\/x"})");

    // One way to fail per entry: no value, an unclosed object, text after the value, single
    // quotes, a byte that is not valid UTF-8, and a trailing comma.
    for (const char* bad : {"", "{", "{\"a\":1} x", "{'a':1}", "{\"a\":\"\xff\"}", "[1,]"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(decodingError([&] { json::parse(QByteArray(bad)); }).errorCase(),
                  JSONDecodingError::Case::dataCorrupted);
    }
}

TEST(JsonCoding, JournalDatesAreReadInEveryAcceptedForm) {
    // Expected values are {seconds, nanoseconds} with nanoseconds never negative, so seconds round
    // down: -1.5 is -2 s plus 500,000,000 ns. A tenth decimal digit rounds the ninth: an ending of
    // 7894 gives 789 and 7895 gives 790. An offset is taken off to reach UTC, so 02:00:01+02:00 is
    // second 1.
    const struct {
        const char* json;
        PreciseDate expected;
    } accepted[] = {
        {"0", {0, 0}},
        {"1.5", {1, 500'000'000}},
        {"\"1970-01-01T00:00:01.5Z\"", {1, 500'000'000}},
        {"\"1970-01-01T00:00:01Z\"", {1, 0}},
        {"\"1970-01-01T02:00:01+02:00\"", {1, 0}},
        {"\"1969-12-31T21:00:01.25-03:00\"", {1, 250'000'000}},
        {"1700000000.123456789", {1'700'000'000, 123'456'789}},
        {"1700000000.1234567894", {1'700'000'000, 123'456'789}},
        {"1700000000.1234567895", {1'700'000'000, 123'456'790}},
        {"1.7e9", {1'700'000'000, 0}},
        {"15E-1", {1, 500'000'000}},
        {"-1.5", {-2, 500'000'000}},
        {"-0.000000001", {-1, 999'999'999}},
        {"253402300799", {253'402'300'799, 0}},
        {"\"2024-02-29T23:59:59.999999999Z\"", {1'709'251'199, 999'999'999}},
    };
    for (const auto& test : accepted) {
        SCOPED_TRACE(test.json);
        EXPECT_EQ(readDate(test.json), test.expected);
    }

    // Each is valid JSON of an accepted type, so the value itself is at fault: a date without a
    // time, a word, a day 2023 does not have, no zone, hour 24, or seconds far beyond a 64-bit
    // integer.
    const char* invalidText[] = {"\"1970-01-01\"",
                                 "\"yesterday\"",
                                 "\"2023-02-29T00:00:00Z\"",
                                 "\"1970-01-01T00:00:00\"",
                                 "\"1970-01-01T24:00:00Z\"",
                                 "1e300",
                                 "-1e30"};
    for (const char* text : invalidText) {
        SCOPED_TRACE(text);
        const auto error = decodingError([&] { readDate(text); });
        EXPECT_EQ(error.errorCase(), JSONDecodingError::Case::dataCorrupted);
        EXPECT_EQ(error.englishDescription(), QStringLiteral("Invalid journal date"));
    }
    // Neither number nor string, so the type is refused. A null is a wrong type here, whereas
    // ObjectReader reports it as valueNotFound.
    for (const char* text : {"true", "null", "[]", "{}"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(decodingError([&] { readDate(text); }).errorCase(), JSONDecodingError::Case::typeMismatch);
    }
}

TEST(JsonCoding, JournalDatesAreWrittenWithEveryNanosecond) {
    // The sign covers the whole value, not the seconds field: {-2, 500000000} is -2 + 0.5 and must
    // print -1.5. Trailing zeros of the fraction are dropped, leading ones kept.
    const struct {
        PreciseDate date;
        const char* text;
    } cases[] = {
        {{0, 0}, "0"},
        {{1, 500'000'000}, "1.5"},
        {{1'700'000'000, 123'456'789}, "1700000000.123456789"},
        {{1'700'000'000, 1}, "1700000000.000000001"},
        {{-2, 500'000'000}, "-1.5"},
        {{-1, 999'999'999}, "-0.000000001"},
        {{-5, 0}, "-5"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        const Json written = json::secondsSince1970(test.date);
        EXPECT_EQ(json::serialize(written).toStdString(), test.text);
        // Reading the text back must give the same pair; a double could not hold all 19 digits of
        // 1700000000.123456789.
        EXPECT_EQ(json::readJournalDate(json::parse(json::serialize(written)), {}), test.date);
    }
    const QDateTime milliseconds = QDateTime::fromMSecsSinceEpoch(1'700'000'000'042, QTimeZone::utc());
    EXPECT_EQ(json::serialize(json::secondsSince1970(milliseconds)), "1700000000.042");
}

TEST(JsonCoding, InternetDateTimesWithWholeSeconds) {
    // The 987 ms are cut, not rounded, so the text ends in :20 and not :21.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1'700'000'000'987, QTimeZone::utc());
    EXPECT_EQ(json::internetDateTimeText(date), QStringLiteral("2023-11-14T22:13:20Z"));
    EXPECT_EQ(json::internetDateTimeText(date.toTimeZone(QTimeZone(3600))),
              QStringLiteral("2023-11-14T22:13:20Z"));
    EXPECT_EQ(json::parseInternetDateTime(QStringLiteral("2023-11-14T22:13:20Z"), false),
              (PreciseDate{1'700'000'000, 0}));
    EXPECT_FALSE(json::parseInternetDateTime(QStringLiteral("2023-11-14T22:13:20.5Z"), false).has_value());
    EXPECT_FALSE(json::parseInternetDateTime(QStringLiteral("2023-11-14T22:13:20.Z"), true).has_value());
    EXPECT_FALSE(json::parseInternetDateTime(QStringLiteral("2023-11-14T22:13:20+0100"), true).has_value());
}

TEST(JsonCoding, ObjectReaderTellsMissingNullAndWrongTypesApart) {
    const Json object =
        json::parse(R"({"text":"x","null":null,"number":5,"negative":-1,"fraction":1.5,)"
                    R"("max":18446744073709551615,"id":"0a1b2c3d-4e5f-6789-abcd-ef0123456789",)"
                    R"("badId":"{0a1b2c3d-4e5f-6789-abcd-ef0123456789}","flag":false})");
    // The reader keeps a reference to the object, so the object must outlive it.
    const json::ObjectReader reader(object, QStringLiteral("record"));
    EXPECT_EQ(reader.string("text"), QStringLiteral("x"));
    EXPECT_EQ(reader.optionalString("null"), std::nullopt);
    EXPECT_EQ(reader.optionalString("missing"), std::nullopt);
    EXPECT_EQ(reader.uint64("max"), std::numeric_limits<quint64>::max());
    EXPECT_EQ(reader.optionalBoolean("flag"), false);
    EXPECT_EQ(reader.int64("negative"), -1);
    const QUuid id = reader.uuid("id");
    EXPECT_EQ(json::uuidText(id), QStringLiteral("0A1B2C3D-4E5F-6789-ABCD-EF0123456789"));

    // std::function gives lambdas of different types one element type. An expected path is the
    // reader's path, a dot and the key; the last entry fails in the constructor, so its path is
    // the one passed in. badId has braces, which QUuid's own parser accepts, and must still fail.
    const struct {
        std::function<void()> read;
        JSONDecodingError::Case expected;
        const char* path;
    } failures[] = {
        {[&] { reader.string("missing"); }, JSONDecodingError::Case::keyNotFound, "record.missing"},
        {[&] { reader.string("null"); }, JSONDecodingError::Case::valueNotFound, "record.null"},
        {[&] { reader.string("number"); }, JSONDecodingError::Case::typeMismatch, "record.number"},
        {[&] { reader.uint64("negative"); }, JSONDecodingError::Case::typeMismatch, "record.negative"},
        {[&] { reader.uint64("fraction"); }, JSONDecodingError::Case::typeMismatch, "record.fraction"},
        {[&] { reader.optionalUInt64("text"); }, JSONDecodingError::Case::typeMismatch, "record.text"},
        {[&] { reader.boolean("number"); }, JSONDecodingError::Case::typeMismatch, "record.number"},
        {[&] { reader.uuid("badId"); }, JSONDecodingError::Case::dataCorrupted, "record.badId"},
        {[&] { reader.uuid("text"); }, JSONDecodingError::Case::dataCorrupted, "record.text"},
        {[&] { json::ObjectReader(object["text"], QStringLiteral("x")); },
         JSONDecodingError::Case::typeMismatch, "x"},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.path);
        const auto error = decodingError(failure.read);
        EXPECT_EQ(error.errorCase(), failure.expected);
        EXPECT_EQ(error.codingPath(), QString::fromLatin1(failure.path));
    }
    EXPECT_EQ(JSONDecodingError::keyNotFound(QStringLiteral("a.b")).englishDescription(),
              QStringLiteral("No value for the key “a.b”."));
    EXPECT_EQ(JSONDecodingError::keyNotFound({}).errorCode(), 4865);
    EXPECT_EQ(JSONDecodingError::typeMismatch({}, {}).errorCode(), 4864);
}
