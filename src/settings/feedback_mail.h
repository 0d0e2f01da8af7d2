#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <variant>

namespace kestrune {

// A screenshot chosen for the feedback mail: its bytes and file name, or the status text that
// explains why the previous one stays.
struct FeedbackScreenshot {
    QByteArray bytes;
    QString name;
};
std::variant<FeedbackScreenshot, QString> readFeedbackScreenshot(const QString& path);

struct FeedbackMail {
    QString address;
    QString subject;
    QString body;
    // The temporary copy of the screenshot; empty: none.
    QString attachmentPath;
};

// How the mail leaves the application: the desktop's xdg-email when it is on PATH, otherwise the
// body on the clipboard and a mailto: link. Tests replace the clipboard and the link opener.
struct FeedbackMailSeams {
    std::function<void(const QString&)> copyToClipboard;
    std::function<bool(const QUrl&)> openUrl;
};
FeedbackMailSeams systemFeedbackMailSeams();

// Hands the mail over and returns the status text to show.
QString prepareFeedbackMail(const FeedbackMail& mail, const FeedbackMailSeams& seams);

} // namespace kestrune
