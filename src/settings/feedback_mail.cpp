/*
 * Loads a screenshot within the size limit and hands a finished mail to the desktop, trying
 * xdg-email first and falling back to the clipboard and a mailto: link; failures come back as
 * status texts.
 */
#include "settings/feedback_mail.h"

#include "settings/feedback_draft.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

namespace kestrune {

std::variant<FeedbackScreenshot, QString> readFeedbackScreenshot(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return FeedbackStatus::unreadableImage();
    // Read one byte past the limit at most: a huge file is refused without loading it whole.
    const QByteArray bytes = file.read(feedbackScreenshotByteLimit + 1);
    // A failed read can return few or no bytes, which would pass for a small image if only the
    // size were checked.
    if (file.error() != QFileDevice::NoError)
        return FeedbackStatus::unreadableImage();
    if (!feedbackScreenshotFits(bytes.size()))
        return FeedbackStatus::imageTooLarge();
    return FeedbackScreenshot{bytes, QFileInfo(path).fileName()};
}

FeedbackMailSeams systemFeedbackMailSeams() {
    return {[](const QString& text) { QGuiApplication::clipboard()->setText(text); },
            [](const QUrl& url) { return QDesktopServices::openUrl(url); }};
}

QString prepareFeedbackMail(const FeedbackMail& mail, const FeedbackMailSeams& seams) {
    const QString xdgEmail = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
    // Success here means that the program was started; its exit code is not awaited. If it cannot
    // be started, the fallback below runs.
    if (!xdgEmail.isEmpty() &&
        QProcess::startDetached(
            xdgEmail, feedbackMailArguments(mail.address, mail.subject, mail.body, mail.attachmentPath)))
        return FeedbackStatus::prepared();

    // Copied before the link is tried, so the text is on the clipboard even when no mail
    // application opens.
    seams.copyToClipboard(mail.body);
    if (!seams.openUrl(feedbackMailtoUrl(mail.address, mail.subject, mail.body)))
        return FeedbackStatus::noMailApplication();
    return mail.attachmentPath.isEmpty() ? FeedbackStatus::prepared()
                                         : FeedbackStatus::preparedAttachManually();
}

} // namespace kestrune
