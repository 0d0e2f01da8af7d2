/*
 * Drives the launcher with a clock moved by hand and a sender that records, so no session bus or
 * real waiting is needed. options() ties both to the fixture's now and sent. The tests advance now
 * and call flushDue() themselves in place of the timer, then compare the recorded messages.
 */
#include "base/transfer_estimate_text.h"
#include "ui/launcher_progress.h"

#include <QDBusMessage>
#include <gtest/gtest.h>

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

struct Sent {
    QString uri;
    std::optional<double> progress; // nothing when hidden
};

class LauncherProgressTest : public ::testing::Test {
protected:
    // The lambdas capture the fixture, so a launcher made from these options must not outlive it;
    // the tests keep theirs on the stack.
    LauncherProgress::Options options() {
        LauncherProgress::Options result;
        result.desktopFileName = QStringLiteral("dev.vardel.Kestrune");
        result.clock = [this] { return now; };
        result.send = [this](const QDBusMessage& message) {
            EXPECT_EQ(message.type(), QDBusMessage::SignalMessage);
            EXPECT_EQ(message.interface(), QStringLiteral("com.canonical.Unity.LauncherEntry"));
            EXPECT_EQ(message.member(), QStringLiteral("Update"));
            const QVariantMap properties = message.arguments().at(1).toMap();
            Sent entry{message.arguments().at(0).toString(), std::nullopt};
            // A hidden bar carries progress 0.0 as well, so only the visible flag tells it from a
            // bar at zero.
            if (properties.value(QStringLiteral("progress-visible")).toBool())
                entry.progress = properties.value(QStringLiteral("progress")).toDouble();
            sent.push_back(entry);
        };
        return result;
    }

    std::chrono::steady_clock::time_point now{1000s};
    std::vector<Sent> sent;
};

} // namespace

TEST_F(LauncherProgressTest, AtMostTwiceASecondAndTheLatestWins) {
    LauncherProgress launcher(options());
    launcher.update(0.1, std::nullopt, std::nullopt);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].uri, QStringLiteral("application://dev.vardel.Kestrune.desktop"));
    EXPECT_EQ(sent[0].progress, 0.1);

    now += 100ms;
    launcher.update(0.2, std::nullopt, std::nullopt);
    now += 100ms;
    launcher.update(0.3, std::nullopt, std::nullopt);
    EXPECT_EQ(sent.size(), 1u);
    // 100 + 100 + 299 ms make 499 since the first message, one short of the interval; the next
    // millisecond reaches 500, which is no longer too early.
    now += 299ms;
    launcher.flushDue();
    EXPECT_EQ(sent.size(), 1u);
    now += 1ms;
    launcher.flushDue();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].progress, 0.3);
    // Nothing waits after a send, so a further flush returns at once.
    launcher.flushDue();
    EXPECT_EQ(sent.size(), 2u);

    // An unchanged fraction sends nothing, however late.
    now += 10s;
    launcher.update(0.3, std::nullopt, std::nullopt);
    EXPECT_EQ(sent.size(), 2u);
    // Out-of-range fractions are held to the bar's ends.
    launcher.update(1.7, std::nullopt, std::nullopt);
    // Sent without waiting: the unchanged 0.3 left lastSent_ alone, so the 10 s still count.
    EXPECT_EQ(sent.back().progress, 1.0);
}

TEST_F(LauncherProgressTest, ClearingHidesAtOnceAndDropsWhatWaited) {
    LauncherProgress launcher(options());
    // Nothing shown yet: clearing sends nothing.
    launcher.clear();
    EXPECT_TRUE(sent.empty());

    launcher.update(0.5, QStringLiteral("12.3 MB/s"), QStringLiteral("3 min"));
    now += 50ms;
    launcher.update(0.6, QStringLiteral("12.3 MB/s"), QStringLiteral("3 min"));
    now += 50ms;
    launcher.clear();
    // Only 100 ms after the first message the hiding one is out, since clear() skips the interval.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[1].progress);
    // Late enough for 0.6 to go out, had clear() left it waiting.
    now += 1s;
    launcher.flushDue();
    EXPECT_EQ(sent.size(), 2u);
    launcher.clear();
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(LauncherProgressTest, TitleTailWhileBothTextsAreKnown) {
    LauncherProgress launcher(options());
    int tails = 0;
    QObject::connect(&launcher, &LauncherProgress::titleTailChanged, [&tails] { ++tails; });
    launcher.update(0.5, QStringLiteral("12.3 MB/s"), std::nullopt);
    EXPECT_TRUE(launcher.titleTail().isEmpty());
    // The fraction stays 0.5, yet the tail changes: update() sets it before it compares fractions.
    launcher.update(0.5, QStringLiteral("12.3 MB/s"), QStringLiteral("3 min"));
    EXPECT_EQ(launcher.titleTail(), QStringLiteral("12.3 MB/s │ 3 min"));
    EXPECT_EQ(LauncherProgress::titleWithTail(QStringLiteral("Kestrune"), launcher.titleTail()),
              QStringLiteral("Kestrune — 12.3 MB/s │ 3 min"));
    EXPECT_EQ(LauncherProgress::titleWithTail(QStringLiteral("Kestrune"), {}), QStringLiteral("Kestrune"));
    launcher.update(0.5, QStringLiteral("12.3 MB/s"), QStringLiteral("3 min"));
    launcher.clear();
    EXPECT_TRUE(launcher.titleTail().isEmpty());
    // One signal as the tail appears and one as clear() removes it; the lone rate and the repeated
    // texts change nothing and stay silent.
    EXPECT_EQ(tails, 2);
}
