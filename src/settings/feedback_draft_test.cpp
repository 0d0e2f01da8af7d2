#include "settings/feedback_draft.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// A flag is two code points of two UTF-16 units each, and one character to the user.
const QString flag = QStringLiteral("\U0001F1E7\U0001F1F7");

QString repeated(const QString& text, int count) {
    QString result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

TEST(FeedbackDraft, IsReadyOnlyWithOneWordNameAMessageWithinTheLimitAndConsent) {
    struct Row {
        const char* what;
        FeedbackDraft draft;
        bool ready;
    };
    const QString message = QStringLiteral("It froze.");
    const std::vector<Row> rows = {
        {"complete", {QStringLiteral("@kestrune"), message, true}, true},
        {"name with spaces around it", {QStringLiteral("  @kestrune \n"), message, true}, true},
        {"no consent", {QStringLiteral("@kestrune"), message, false}, false},
        {"empty name", {QString(), message, true}, false},
        {"blank name", {QStringLiteral("   "), message, true}, false},
        {"inner space", {QStringLiteral("@kes trune"), message, true}, false},
        {"inner tab", {QStringLiteral("@kes\ttrune"), message, true}, false},
        {"blank message", {QStringLiteral("@kestrune"), QStringLiteral(" \n\t "), true}, false},
        {"4000 characters", {QStringLiteral("@k"), repeated(QStringLiteral("a"), 4000), true}, true},
        {"4001 characters", {QStringLiteral("@k"), repeated(QStringLiteral("a"), 4001), true}, false},
        // Counted as typed: trailing spaces count towards the limit.
        {"4000 and a space",
         {QStringLiteral("@k"), repeated(QStringLiteral("a"), 4000) + QLatin1Char(' '), true},
         false},
        // 4000 flags are 16000 UTF-16 units but 4000 characters.
        {"4000 flags", {QStringLiteral("@k"), repeated(flag, 4000), true}, true},
        {"4001 flags", {QStringLiteral("@k"), repeated(flag, 4001), true}, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.draft.isReady(), row.ready) << row.what;
}

TEST(FeedbackDraft, LongMessagesAreCutAtWholeCharacters) {
    EXPECT_EQ(limitedFeedbackMessage(repeated(QStringLiteral("a"), 5000)),
              repeated(QStringLiteral("a"), 4000));
    EXPECT_EQ(limitedFeedbackMessage(repeated(flag, 4001)), repeated(flag, 4000));
    // "e" and a combining acute accent make one character.
    const QString accented = QStringLiteral("e\u0301");
    EXPECT_EQ(limitedFeedbackMessage(repeated(accented, 4002)), repeated(accented, 4000));
    const QString within = repeated(flag, 3999);
    EXPECT_EQ(limitedFeedbackMessage(within), within);
    EXPECT_EQ(userPerceivedLength(limitedFeedbackMessage(repeated(accented, 4002))), 4000);
}

TEST(FeedbackDraft, ScreenshotLimitIsFiveMebibytesInclusive) {
    EXPECT_TRUE(feedbackScreenshotFits(0));
    EXPECT_TRUE(feedbackScreenshotFits(5'242'880));
    EXPECT_FALSE(feedbackScreenshotFits(5'242'881));
}

TEST(FeedbackDraft, VersionLineWritesPlaceholdersForMissingBuildValues) {
    const QString commit = QStringLiteral("3f9c2ab0d1e2f3a4b5c6d7e8f9a0b1c2d3e4f5a6");
    EXPECT_EQ(feedbackVersionLine({QStringLiteral("1.4.2"), QStringLiteral("57"), commit}),
              QStringLiteral("Kestrune: 1.4.2 (57), commit ") + commit);
    EXPECT_EQ(feedbackVersionLine({}), QStringLiteral("Kestrune: \u2014 (\u2014), commit unknown"));
}

TEST(FeedbackDraft, BodyAndSubjectCarryTheTrimmedDraft) {
    const FeedbackDraft draft{QStringLiteral("  @kestrune "), QStringLiteral("\n  Line one\nLine two  \n"),
                              true};
    EXPECT_EQ(feedbackBody(FeedbackKind::idea, draft,
                           {QStringLiteral("1.0"), QStringLiteral("3"), std::nullopt},
                           QStringLiteral("Linux: Debian (kernel 6.1)")),
              QStringLiteral("Type: Idea\n"
                             "Telegram: @kestrune\n"
                             "Kestrune: 1.0 (3), commit unknown\n"
                             "Linux: Debian (kernel 6.1)\n"
                             "\n"
                             "Message:\n"
                             "Line one\nLine two"));
    EXPECT_EQ(feedbackSubject(FeedbackKind::question), QStringLiteral("Kestrune feedback: Question"));
    EXPECT_TRUE(feedbackSystemLine().startsWith(QStringLiteral("Linux: ")));
}

TEST(FeedbackDraft, MailFormsCarryAddressSubjectBodyAndAttachment) {
    const QString body = QStringLiteral("a+b & c=d\n50% done?");
    EXPECT_EQ(
        feedbackMailArguments(QStringLiteral("x@y.z"), QStringLiteral("S"), body,
                              QStringLiteral("/t/shot.png")),
        (QStringList{QStringLiteral("--subject"), QStringLiteral("S"), QStringLiteral("--body"), body,
                     QStringLiteral("--attach"), QStringLiteral("/t/shot.png"), QStringLiteral("x@y.z")}));
    EXPECT_EQ(feedbackMailArguments(QStringLiteral("x@y.z"), QStringLiteral("S"), body, QString()).size(), 5);

    const QUrl url =
        feedbackMailtoUrl(QStringLiteral("x@y.z"), QStringLiteral("Kestrune feedback: Bug"), body);
    EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(url.path(), QStringLiteral("x@y.z"));
    // Read back as a mail application would: percent-decoding only.
    const QUrlQuery query(url.query(QUrl::FullyEncoded));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), body);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
              QStringLiteral("Kestrune feedback: Bug"));
}

TEST(FeedbackDraft, KindsReadBackFromTheirTexts) {
    for (FeedbackKind kind : allFeedbackKinds)
        EXPECT_EQ(feedbackKindFromRawValue(feedbackKindRawValue(kind)), kind);
    EXPECT_EQ(feedbackKindFromRawValue(QStringLiteral("Bug")), std::nullopt);
}

} // namespace
} // namespace kestrune
