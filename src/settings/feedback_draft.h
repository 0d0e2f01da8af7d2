#pragma once

#include "base/user_perceived_text.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <array>
#include <optional>

namespace kestrune {

enum class FeedbackKind { bug, idea, question, other };

inline constexpr std::array allFeedbackKinds{FeedbackKind::bug, FeedbackKind::idea, FeedbackKind::question,
                                             FeedbackKind::other};

QString feedbackKindRawValue(FeedbackKind kind);
std::optional<FeedbackKind> feedbackKindFromRawValue(const QString& raw);
QString feedbackKindLabel(FeedbackKind kind);

// Characters as the user sees them: a flag or an accented letter built of several code points
// counts once.
inline constexpr qsizetype feedbackMessageLimit = 4000;
// 5 MB; a file of exactly this size is accepted.
inline constexpr qint64 feedbackScreenshotByteLimit = 5'242'880;

// The first feedbackMessageLimit user-perceived characters; shorter text unchanged.
QString limitedFeedbackMessage(const QString& text);
bool feedbackScreenshotFits(qint64 byteCount);

struct FeedbackDraft {
    QString telegram;
    QString message;
    bool consent = false;

    // A one-word Telegram name, a message that is not blank and within the limit, and consent.
    bool isReady() const;
};

// What the build says about itself for the mail; absent values are written as placeholders.
struct FeedbackBuildValues {
    std::optional<QString> version;
    std::optional<QString> build;
    std::optional<QString> commit;
};

// "Kestrune: 1.4.2 (57), commit <whole commit>", with "—" for a missing version or build and
// "unknown" for a missing commit.
QString feedbackVersionLine(const FeedbackBuildValues& values);
// "Linux: " with the distribution's name and the kernel version.
QString feedbackSystemLine();
QString feedbackBody(FeedbackKind kind, const FeedbackDraft& draft, const FeedbackBuildValues& values,
                     const QString& systemLine);
QString feedbackSubject(FeedbackKind kind);

// The mail forms: the arguments of xdg-email, and the fallback link (which carries no attachment).
QStringList feedbackMailArguments(const QString& address, const QString& subject, const QString& body,
                                  const QString& attachmentPath);
QUrl feedbackMailtoUrl(const QString& address, const QString& subject, const QString& body);

// The status texts of the page.
namespace FeedbackStatus {
QString unreadableImage();
QString imageTooLarge();
QString notAnImage();
QString attachmentFailed();
QString prepared();
QString noMailApplication();
QString preparedAttachManually();
} // namespace FeedbackStatus

} // namespace kestrune
