#include "settings/feedback_draft.h"

#include "base/localization.h"

#include <QSysInfo>
#include <QTextBoundaryFinder>
#include <QUrlQuery>

namespace kestrune {

QString feedbackKindRawValue(FeedbackKind kind) {
    switch (kind) {
    case FeedbackKind::bug:
        return QStringLiteral("bug");
    case FeedbackKind::idea:
        return QStringLiteral("idea");
    case FeedbackKind::question:
        return QStringLiteral("question");
    case FeedbackKind::other:
        return QStringLiteral("other");
    }
    return QStringLiteral("bug");
}

std::optional<FeedbackKind> feedbackKindFromRawValue(const QString& raw) {
    for (FeedbackKind kind : allFeedbackKinds) {
        if (feedbackKindRawValue(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

QString feedbackKindLabel(FeedbackKind kind) {
    switch (kind) {
    case FeedbackKind::bug:
        return localized("Bug");
    case FeedbackKind::idea:
        return localized("Idea");
    case FeedbackKind::question:
        return localized("Question");
    case FeedbackKind::other:
        return localized("Other");
    }
    return {};
}

namespace {

// The end of the first `count` user-perceived characters, or -1 when the text has no more.
qsizetype graphemeBoundaryAfter(const QString& text, qsizetype count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    while (finder.toNextBoundary() >= 0) {
        if (++seen == count)
            return finder.position();
    }
    return -1;
}

bool containsSpace(const QString& text) {
    for (QChar character : text) {
        if (character.isSpace())
            return true;
    }
    return false;
}

} // namespace

QString limitedFeedbackMessage(const QString& text) {
    // A grapheme is at least one UTF-16 unit, so shorter text needs no walk.
    if (text.size() <= feedbackMessageLimit)
        return text;
    const qsizetype end = graphemeBoundaryAfter(text, feedbackMessageLimit);
    if (end < 0 || end >= text.size())
        return text;
    return text.left(end);
}

bool feedbackScreenshotFits(qint64 byteCount) {
    return byteCount >= 0 && byteCount <= feedbackScreenshotByteLimit;
}

bool FeedbackDraft::isReady() const {
    const QString name = telegram.trimmed();
    if (name.isEmpty() || containsSpace(name))
        return false;
    if (message.trimmed().isEmpty())
        return false;
    return consent && userPerceivedLength(message) <= feedbackMessageLimit;
}

QString feedbackVersionLine(const FeedbackBuildValues& values) {
    const QString dash = QStringLiteral("\u2014");
    return QStringLiteral("Kestrune: %1 (%2), commit %3")
        .arg(values.version.value_or(dash), values.build.value_or(dash),
             values.commit.value_or(QStringLiteral("unknown")));
}

QString feedbackSystemLine() {
    return QStringLiteral("Linux: %1 (kernel %2)")
        .arg(QSysInfo::prettyProductName(), QSysInfo::kernelVersion());
}

QString feedbackBody(FeedbackKind kind, const FeedbackDraft& draft, const FeedbackBuildValues& values,
                     const QString& systemLine) {
    const QStringList lines{
        localized("Type") + QStringLiteral(": ") + feedbackKindLabel(kind),
        QStringLiteral("Telegram: ") + draft.telegram.trimmed(),
        feedbackVersionLine(values),
        systemLine,
        QString(),
        localized("Message") + QStringLiteral(":"),
        draft.message.trimmed(),
    };
    return lines.join(QLatin1Char('\n'));
}

QString feedbackSubject(FeedbackKind kind) {
    return localizedFormat("Kestrune feedback: %1").arg(feedbackKindLabel(kind));
}

QStringList feedbackMailArguments(const QString& address, const QString& subject, const QString& body,
                                  const QString& attachmentPath) {
    QStringList arguments{QStringLiteral("--subject"), subject, QStringLiteral("--body"), body};
    if (!attachmentPath.isEmpty())
        arguments << QStringLiteral("--attach") << attachmentPath;
    arguments << address;
    return arguments;
}

QUrl feedbackMailtoUrl(const QString& address, const QString& subject, const QString& body) {
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address);
    QUrlQuery query;
    // Encode fully: a "+" or "&" in the body must reach the mail application as written.
    auto encode = [](const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    query.setQueryItems(
        {{QStringLiteral("subject"), encode(subject)}, {QStringLiteral("body"), encode(body)}});
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

namespace FeedbackStatus {
QString unreadableImage() {
    return localized("Could not read the selected image.");
}
QString imageTooLarge() {
    return localized("The image is larger than 5 MB.");
}
QString notAnImage() {
    return localized("The selected file is not an image.");
}
QString attachmentFailed() {
    return localized("Could not prepare the screenshot attachment.");
}
QString prepared() {
    return localized("Email prepared. Review it and press Send in your email app.");
}
QString noMailApplication() {
    return localized("No email app is available. The feedback was copied to the clipboard.");
}
QString preparedAttachManually() {
    return localized("Email prepared. The message was also copied; attach the selected screenshot manually.");
}
} // namespace FeedbackStatus

} // namespace kestrune
