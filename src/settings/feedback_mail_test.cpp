/*
 * Checks the screenshot reader at its size limit and both ways a mail can leave the application.
 * Real files in temporary folders stand in for screenshots and for the xdg-email program, and
 * PathOverride decides whether that program can be found. The clipboard and link opener are
 * replaced by lambdas that write into a Captured, which the tests then compare with the mail they
 * sent.
 */
#include "settings/feedback_draft.h"
#include "settings/feedback_mail.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// A short write counts as a failure. The file is closed when the function returns, so the caller
// can read or run it straight away.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

TEST(FeedbackMail, ScreenshotIsReadUpToTheLimitAndRefusedBeyondIt) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString atLimit = root.filePath(QStringLiteral("at limit.png"));
    const QString beyond = root.filePath(QStringLiteral("beyond.png"));
    // The content is no real picture: the reader judges the size, not the format. One byte
    // separates the accepted file from the refused one.
    ASSERT_TRUE(writeFile(atLimit, QByteArray(feedbackScreenshotByteLimit, 'x')));
    ASSERT_TRUE(writeFile(beyond, QByteArray(feedbackScreenshotByteLimit + 1, 'x')));

    const auto accepted = readFeedbackScreenshot(atLimit);
    ASSERT_TRUE(std::holds_alternative<FeedbackScreenshot>(accepted));
    EXPECT_EQ(std::get<FeedbackScreenshot>(accepted).name, QStringLiteral("at limit.png"));
    EXPECT_EQ(std::get<FeedbackScreenshot>(accepted).bytes.size(), feedbackScreenshotByteLimit);

    const auto refused = readFeedbackScreenshot(beyond);
    ASSERT_TRUE(std::holds_alternative<QString>(refused));
    EXPECT_EQ(std::get<QString>(refused), QStringLiteral("The image is larger than 5 MB."));

    const auto missing = readFeedbackScreenshot(root.filePath(QStringLiteral("gone.png")));
    ASSERT_TRUE(std::holds_alternative<QString>(missing));
    EXPECT_EQ(std::get<QString>(missing), QStringLiteral("Could not read the selected image."));
}

// PATH is replaced while a test runs: the given folder first, so the fake xdg-email is found
// before a real one, and the system folders only when asked for.
class PathOverride {
public:
    // PATH is saved before the body replaces it. A folder /tmp/a gives "/tmp/a" alone, or
    // "/tmp/a:/usr/bin:/bin" with the system folders.
    explicit PathOverride(const QString& folder, bool withSystemFolders = false)
        : saved_(qgetenv("PATH")) {
        qputenv("PATH",
                (folder + (withSystemFolders ? QStringLiteral(":/usr/bin:/bin") : QString())).toLocal8Bit());
    }
    // Also runs when a failed ASSERT leaves the test early, so later tests see the former PATH.
    ~PathOverride() { qputenv("PATH", saved_); }

private:
    QByteArray saved_;
};

struct Captured {
    QString clipboard;
    // Stays empty when no link was handed over, which tells that case from an opened one.
    std::optional<QUrl> opened;
};

// The lambdas keep a reference, so the Captured must outlive the returned seams. opens is the
// answer the fake link opener gives.
FeedbackMailSeams capturing(Captured& captured, bool opens) {
    return {[&captured](const QString& text) { captured.clipboard = text; },
            [&captured, opens](const QUrl& url) {
                captured.opened = url;
                return opens;
            }};
}

// The line feeds, apostrophe, percent sign and ampersand have meanings in a shell or a URL, so a
// missing quoting or encoding step would change the body.
const FeedbackMail mail{QStringLiteral("feedback@example.org"), QStringLiteral("Kestrune feedback: Bug"),
                        QStringLiteral("Type: Bug\nMessage:\nit's 100% broken & more"), QString()};

TEST(FeedbackMail, XdgEmailReceivesSubjectBodyAttachmentAndAddress) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString record = root.filePath(QStringLiteral("arguments"));
    const QString script = root.filePath(QStringLiteral("xdg-email"));
    // Each argument ends in a NUL, so the body's own line feeds survive; the file appears whole.
    ASSERT_TRUE(writeFile(
        script, QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '%1.tmp'\n"
                               "mv '%1.tmp' '%1'\n")
                    .arg(record)
                    .toUtf8()));
    // findExecutable skips files that are not executable.
    ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The script calls mv, which is a separate program, so the system folders are needed as well.
    const PathOverride path(root.path(), true);

    FeedbackMail withAttachment = mail;
    // No file is written here; the test only follows the path into the arguments.
    withAttachment.attachmentPath = root.filePath(QStringLiteral("shot.png"));
    Captured captured;
    EXPECT_EQ(prepareFeedbackMail(withAttachment, capturing(captured, true)),
              QStringLiteral("Email prepared. Review it and press Send in your email app."));
    // When xdg-email starts, neither fallback may be touched.
    EXPECT_TRUE(captured.clipboard.isEmpty());
    EXPECT_FALSE(captured.opened.has_value());

    // The mail program runs detached: however long a busy machine takes to start it.
    while (!QFile::exists(record))
        QThread::msleep(20);
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QList<QByteArray> arguments = file.readAll().split('\0');
    // Seven arguments, each ending in a NUL, split into eight parts; the last one is empty.
    arguments.removeLast();
    EXPECT_EQ(arguments, (QList<QByteArray>{"--subject", withAttachment.subject.toUtf8(), "--body",
                                            withAttachment.body.toUtf8(), "--attach",
                                            withAttachment.attachmentPath.toUtf8(), "feedback@example.org"}));
}

TEST(FeedbackMail, WithoutXdgEmailTheBodyIsCopiedAndTheLinkOpened) {
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    // With an empty folder as the whole PATH, an xdg-email installed on the machine is not found
    // either.
    const PathOverride path(empty.path());

    struct Row {
        bool withScreenshot;
        bool opens;
        QString status;
    };
    // The screenshot changes the status only when the link opens; without a mail application both
    // cases read the same.
    const std::vector<Row> rows = {
        {false, true, QStringLiteral("Email prepared. Review it and press Send in your email app.")},
        {true, true,
         QStringLiteral(
             "Email prepared. The message was also copied; attach the selected screenshot manually.")},
        {false, false,
         QStringLiteral("No email app is available. The feedback was copied to the clipboard.")},
        {true, false, QStringLiteral("No email app is available. The feedback was copied to the clipboard.")},
    };
    for (const Row& row : rows) {
        FeedbackMail sent = mail;
        if (row.withScreenshot)
            sent.attachmentPath = empty.filePath(QStringLiteral("shot.png"));
        Captured captured;
        EXPECT_EQ(prepareFeedbackMail(sent, capturing(captured, row.opens)), row.status);
        EXPECT_EQ(captured.clipboard, mail.body);
        // The link is tried in every row, even where the opener then reports failure. The ASSERT
        // also guards the dereferences below.
        ASSERT_TRUE(captured.opened.has_value());
        EXPECT_EQ(captured.opened->scheme(), QStringLiteral("mailto"));
        EXPECT_EQ(captured.opened->path(), QStringLiteral("feedback@example.org"));
        // The query is split while still encoded, so the ampersand in the body is not taken for a
        // separator; the value is decoded afterwards.
        const QUrlQuery query(captured.opened->query(QUrl::FullyEncoded));
        EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), mail.body);
        // The link carries no attachment.
        EXPECT_FALSE(captured.opened->toString().contains(QStringLiteral("shot.png")));
    }
}

} // namespace
} // namespace kestrune
