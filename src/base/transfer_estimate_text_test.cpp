/*
 * Checks the rate and time texts and the queue sums behind them. The text tests pass in numbers,
 * including negative, infinite and not-a-number ones, and compare the strings that come back; the
 * queue tests build small queues with the item helper and compare optional numbers. One test
 * changes the interface language through an in-memory settings store. The other text tests expect
 * English wording, so that store must be taken away again when the test ends.
 */
#include "base/localization.h"
#include "base/settings_store.h"
#include "base/transfer_estimate_text.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using namespace kestrune;

namespace {

using State = TransferEstimateInput::State;

// Leaving out the rate makes an item whose speed has not been measured, which queueRate passes
// over.
TransferEstimateInput item(State state, quint64 completed, quint64 total,
                           std::optional<double> rate = std::nullopt) {
    return TransferEstimateInput{state, completed, total, rate};
}

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

} // namespace

TEST(TransferEstimateText, DurationTexts) {
    // Times are rounded to whole minutes before the form is chosen: 89 s is 1.48 min and gives 1,
    // 90 s is 1.5 and gives 2. In the same way 3570 s is 59.5 min, rounds to 60 and moves to the
    // hour form. Negative infinity is below the upper limit, so it is raised to 0 and then to the
    // minimum of 1 min, while positive infinity gives an empty text.
    const std::vector<std::pair<double, QString>> cases = {
        {0, QStringLiteral("1 min")},
        {29, QStringLiteral("1 min")},
        {89, QStringLiteral("1 min")},
        {90, QStringLiteral("2 min")},
        {3569, QStringLiteral("59 min")},
        {3570, QStringLiteral("1 h 00 min")},
        {7265, QStringLiteral("2 h 01 min")},
        {-30, QStringLiteral("1 min")},
        {-infinity, QStringLiteral("1 min")},
        {notANumber, QString()},
        {infinity, QString()},
        {1e300, QString()},
    };
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(TransferEstimateText::duration(seconds), expected) << seconds;
}

TEST(TransferEstimateText, RateTexts) {
    // The count lies between a million and a billion, so it gets one decimal.
    EXPECT_EQ(TransferEstimateText::rate(12'345'678), QStringLiteral("12.3 MB/s"));
    // The text for zero serves as the reference for the other inputs that must show nothing
    // moving; only its suffix is checked directly.
    const QString zero = TransferEstimateText::rate(0);
    EXPECT_TRUE(zero.endsWith(QStringLiteral("/s")));
    EXPECT_EQ(TransferEstimateText::rate(-5), zero);
    EXPECT_EQ(TransferEstimateText::rate(notANumber), zero);
    EXPECT_EQ(TransferEstimateText::rate(0.9), zero) << "truncated toward zero";
    // The largest qint64 has no exact double and rounds up to 2^63. That equals the bound rate()
    // compares with, so this call already takes the capped branch, as infinity and 1e30 do.
    const QString largest =
        TransferEstimateText::rate(static_cast<double>(std::numeric_limits<qint64>::max()));
    EXPECT_EQ(TransferEstimateText::rate(infinity), largest);
    EXPECT_EQ(TransferEstimateText::rate(1e30), largest);
}

TEST(TransferEstimateText, RateAndDurationInTheInterfaceLanguage) {
    auto store = SettingsStore::inMemory();
    store->setValue(QStringLiteral("language"), QStringLiteral("ru"));
    // The store must be set before the calls below, because the texts pick their language when
    // they are made.
    setInterfaceSettingsStore(store);
    EXPECT_TRUE(TransferEstimateText::rate(12'345'678).endsWith(QStringLiteral("/с")));
    EXPECT_EQ(TransferEstimateText::duration(7265), QStringLiteral("2 ч 01 мин"));
    // Reached even after a mismatch, since EXPECT macros do not leave the test; an ASSERT above it
    // could leave Russian set for later tests.
    setInterfaceSettingsStore(nullptr);
}

TEST(TransferEstimateText, QueueRateIsTheFirstTransferringItemWithARate) {
    using Queue = std::vector<TransferEstimateInput>;
    EXPECT_EQ(TransferEstimateText::queueRate(Queue{}), std::nullopt);
    EXPECT_EQ(TransferEstimateText::queueRate(Queue{item(State::waiting, 0, 10, 5.0)}), std::nullopt);
    // The first item has no rate and is skipped; the second ends the search with -3, although a
    // usable 7 follows. The sign is judged in queueDuration, not here.
    EXPECT_EQ(TransferEstimateText::queueRate(Queue{item(State::transferring, 0, 10),
                                                    item(State::transferring, 0, 10, -3.0),
                                                    item(State::transferring, 0, 10, 7.0)}),
              -3.0);
    EXPECT_EQ(TransferEstimateText::queueRate(Queue{item(State::transferring, 0, 10, infinity)}),
              std::nullopt);
    EXPECT_EQ(TransferEstimateText::queueRate(Queue{item(State::transferring, 0, 10, notANumber)}),
              std::nullopt);
}

TEST(TransferEstimateText, QueueDurationCountsBytesLeftOfWaitingAndTransferringItems) {
    using Queue = std::vector<TransferEstimateInput>;
    struct Case {
        const char* name;
        Queue queue;
        std::optional<double> expected;
    };
    const quint64 huge = std::numeric_limits<quint64>::max();
    // The mixed case has 80 + 120 = 200 bytes left at 10 per second, so 20 s. An item with 500 of
    // 100 bytes done is skipped before the unsigned subtraction could wrap. 100 bytes at 1e-300
    // per second is a finite 1e302 s, but lies beyond maximumSeconds.
    std::vector<Case> cases = {
        {"no transferring item", {item(State::waiting, 0, 100)}, std::nullopt},
        {"first rate is zero",
         {item(State::transferring, 0, 100, 0.0), item(State::transferring, 0, 100, 5.0)},
         std::nullopt},
        {"negative rate", {item(State::transferring, 0, 100, -5.0)}, std::nullopt},
        {"nothing left", {item(State::transferring, 100, 100, 10.0)}, std::nullopt},
        {"waiting and transferring",
         {item(State::transferring, 20, 100, 10.0), item(State::waiting, 0, 120)},
         20.0},
        {"completed beyond total adds nothing",
         {item(State::transferring, 0, 100, 10.0), item(State::waiting, 500, 100)},
         10.0},
        {"tiny rate is no estimate", {item(State::transferring, 0, 100, 1e-300)}, std::nullopt},
        {"sizes that would wrap are saturated",
         {item(State::transferring, 0, huge, 1e9), item(State::waiting, 0, huge)},
         static_cast<double>(huge) / 1e9},
    };
    // Ten bytes at 1 per second give 10 s; counting even one of the 1000-byte items added below
    // would change the result.
    Queue others = {item(State::transferring, 0, 10, 1.0)};
    for (State state : {State::finalizing, State::cancelRequested, State::draining, State::completed,
                        State::skipped, State::failed, State::cancelled, State::interrupted})
        others.push_back(item(state, 0, 1000));
    cases.push_back({"other states add nothing", others, 10.0});

    for (const Case& c : cases) {
        const auto duration = TransferEstimateText::queueDuration(c.queue);
        // ASSERT ends the test here on a mismatch, so both optionals hold a value when they are
        // dereferenced below.
        ASSERT_EQ(duration.has_value(), c.expected.has_value()) << c.name;
        if (duration) {
            EXPECT_DOUBLE_EQ(*duration, *c.expected) << c.name;
        }
    }
}

// The transfer records' queue item passes in as it is: only the field and state names matter.
TEST(TransferEstimateText, AcceptsAnyItemWithTheSameFieldNames) {
    // The templates take the enum type from the item's state field, so this shorter enum compiles
    // as long as it has waiting and transferring.
    struct OtherItem {
        enum class State { waiting, transferring, completed };
        State state;
        quint64 completed;
        quint64 total;
        std::optional<double> bytesPerSecond;
        QString name;
    };
    // The completed item comes first and has a rate of its own, which must be ignored: 300 bytes
    // at 2 per second are 150 s.
    const QList<OtherItem> queue = {{OtherItem::State::completed, 0, 50, 1.0, {}},
                                    {OtherItem::State::transferring, 0, 300, 2.0, {}}};
    EXPECT_EQ(TransferEstimateText::queueRate(queue), 2.0);
    EXPECT_EQ(TransferEstimateText::queueDuration(queue), 150.0);
}
