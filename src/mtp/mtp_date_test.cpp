/*
 * Checks date text parsing and encoding against instants worked out by hand. The local zone is
 * passed in, so results do not hang on the machine's settings; a single assertion leaves it out
 * and compares with the system zone instead. Parsing is covered from accepted forms through
 * refused ones to the upper year limit, then encoding, and both directions are joined by round
 * trips. Named zones must exist in the platform's zone data for the expected wall times to hold.
 */
#include "mtp/mtp_date.h"

#include <gtest/gtest.h>

using namespace kestrune;

namespace {

// The expected side of the comparisons, built without the parser. QDateTime's == compares
// instants, so a value in another time spec would still match.
QDateTime utc(int year, int month, int day, int hour, int minute, int second) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

} // namespace

TEST(MTPDate, ParsesZonesAndDropsFractions) {
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    // Without a zone the text is local time (UTC+1 in Berlin in March).
    EXPECT_EQ(MTPDate::parse(QStringLiteral("20240315T142530"), berlin), utc(2024, 3, 15, 13, 25, 30));
    // Blanks and line ends around the text are trimmed before the length and digit positions are
    // checked.
    EXPECT_EQ(MTPDate::parse(QStringLiteral("  20240315T142530\n"), berlin), utc(2024, 3, 15, 13, 25, 30));
    EXPECT_EQ(MTPDate::parse(QStringLiteral("20240315T142530")),
              QDateTime(QDate(2024, 3, 15), QTime(14, 25, 30), QTimeZone::systemTimeZone()).toUTC());

    // The written offset is subtracted to reach UTC: 14:25:30 at -0130 is 15:55:30, and at +0545
    // it is 08:40:30. One second after the epoch is the earliest whole second accepted.
    const std::pair<const char*, QDateTime> zoned[] = {
        {"20240315T142530Z", utc(2024, 3, 15, 14, 25, 30)},
        {"20240315T142530+0000", utc(2024, 3, 15, 14, 25, 30)},
        {"20240315T142530.5-0130", utc(2024, 3, 15, 15, 55, 30)},
        {"20240315T142530.123Z", utc(2024, 3, 15, 14, 25, 30)},
        {"20240315T142530+0545", utc(2024, 3, 15, 8, 40, 30)},
        {"19700101T000001Z", utc(1970, 1, 1, 0, 0, 1)},
        {"20240229T235959Z", utc(2024, 2, 29, 23, 59, 59)},
    };
    for (const auto& [text, expected] : zoned) {
        // Berlin is passed although these texts name their own zone: if it won over the written
        // one, the "Z" rows would come out an hour early.
        const auto parsed = MTPDate::parse(QString::fromLatin1(text), berlin);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, expected) << text;
        // Needs its own check, since the equality above also holds for the same instant held in
        // local time.
        EXPECT_EQ(parsed->timeSpec(), Qt::UTC);
    }
}

TEST(MTPDate, RefusesOtherFormsImpossibleDatesAndZeroDates) {
    // The rows stop at different steps. "2024031T1425300" has the required 15 characters but a T
    // among the first eight, second 60 passes the digit test and fails as a QTime, and the epoch
    // itself fails because the instant must be greater than zero.
    const QString refused[] = {
        QStringLiteral("2024-03-15T14:25:30"),
        QStringLiteral("20241315T142530"), // month 13
        QStringLiteral("20240315T242530"), // hour 24
        QStringLiteral("20230229T000000"), // not a leap year
        QStringLiteral("20240315T142560"),
        QStringLiteral("19700101T000000Z"),
        QStringLiteral("19691231T235959Z"),
        QStringLiteral("00000000T000000"),
        QString(),
        QStringLiteral("20240315T142530."),
        QStringLiteral("20240315T142530+01"),
        QStringLiteral("20240315T142530+01:00"),
        QStringLiteral("20240315T142530+0160"), // 60 minutes
        QStringLiteral("20240315T142530+2500"),
        QStringLiteral("20240315T142530z"),
        QStringLiteral("20240315T142530ZZ"),
        QStringLiteral("20240315 142530"),
        QStringLiteral("2024031T1425300"),
        // Digits of other scripts are not ASCII digits.
        QString::fromUtf8("٢٠٢٤٠٣١٥T142530"),
        QString::fromUtf8("20240315T１４2530"),
    };
    for (const QString& text : refused)
        EXPECT_EQ(MTPDate::parse(text, QTimeZone::utc()), std::nullopt) << text.toStdString();
}

// Only dates the encoder can write back in four-digit years are dates.
TEST(MTPDate, RefusesDatesThatLeaveTheFourDigitYears) {
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    struct Case {
        const char* text;
        QTimeZone localZone;
        std::optional<QDateTime> expected;
    };
    // One minute decides the second row: 23:59:59 at -0001 is 00:00:59 UTC on 1 January 10000.
    // With +2359 the instant moves back to 00:00:59 on 31 December 9999 and stays writable.
    const Case cases[] = {
        {"99991231T235959-2359", QTimeZone::utc(), std::nullopt}, // year 10000 in UTC
        {"99991231T235959-0001", QTimeZone::utc(), std::nullopt},
        {"99991231T235959Z", berlin, std::nullopt},                 // year 10000 in Berlin
        {"99991231T235959", berlin, utc(9999, 12, 31, 22, 59, 59)}, // local, so writable locally
        {"99991231T235959Z", QTimeZone::utc(), utc(9999, 12, 31, 23, 59, 59)},
        {"99991231T235959+2359", QTimeZone::utc(), utc(9999, 12, 31, 0, 0, 59)},
    };
    for (const Case& c : cases) {
        const auto parsed = MTPDate::parse(QString::fromLatin1(c.text), c.localZone);
        EXPECT_EQ(parsed, c.expected) << c.text << " in " << c.localZone.id().toStdString();
        if (parsed) {
            // Exact equality is possible because these instants carry no fraction, which encoding
            // would drop.
            EXPECT_EQ(MTPDate::parse(MTPDate::encode(*parsed, c.localZone), c.localZone), parsed) << c.text;
        }
    }
}

TEST(MTPDate, EncodesLocalTimeWithItsOffset) {
    // The 700 ms must be cut off, not rounded: the seconds below stay at 30.
    const QDateTime instant = utc(2024, 3, 15, 13, 25, 30).addMSecs(700);
    EXPECT_EQ(MTPDate::encode(instant, QTimeZone("Europe/Berlin")), QStringLiteral("20240315T142530+0100"));
    EXPECT_EQ(MTPDate::encode(instant, QTimeZone::utc()), QStringLiteral("20240315T132530+0000"));
    // Summer time already applies here in mid-March, hence -0230; the 1 March case below still has
    // -0330.
    EXPECT_EQ(MTPDate::encode(instant, QTimeZone("America/St_Johns")),
              QStringLiteral("20240315T105530-0230"));
    EXPECT_EQ(MTPDate::encode(instant, QTimeZone("Asia/Kathmandu")), QStringLiteral("20240315T191030+0545"));
    EXPECT_EQ(MTPDate::encode(QDateTime(), QTimeZone::utc()), QString());
    // Offsets that move the wall time across a day or year, summer time, and an instant before 1970
    // with a fraction (its second is the one it falls in).
    EXPECT_EQ(MTPDate::encode(utc(2024, 12, 31, 20, 0, 0), QTimeZone("Asia/Kathmandu")),
              QStringLiteral("20250101T014500+0545"));
    EXPECT_EQ(MTPDate::encode(utc(2024, 3, 1, 1, 0, 0), QTimeZone("America/St_Johns")),
              QStringLiteral("20240229T213000-0330"));
    EXPECT_EQ(MTPDate::encode(utc(2024, 7, 1, 12, 0, 0), QTimeZone("Europe/Berlin")),
              QStringLiteral("20240701T140000+0200"));
    // -500 ms floors to second -1, which is day -1 and second 86399 of it. Division that truncates
    // towards zero would give midnight of 1970-01-01.
    EXPECT_EQ(MTPDate::encode(utc(1970, 1, 1, 0, 0, 0).addMSecs(-500), QTimeZone::utc()),
              QStringLiteral("19691231T235959+0000"));

    // Encoding then parsing gives the instant back, to the second.
    const auto back = MTPDate::parse(MTPDate::encode(instant, QTimeZone("America/St_Johns")));
    EXPECT_EQ(back, utc(2024, 3, 15, 13, 25, 30));
}
