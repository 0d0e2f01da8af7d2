#include "dialogs/file_dialogs.h"
#include "settings/feedback_form.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A real PNG, padded with trailing bytes to the size asked for (readers stop at its end).
QByteArray pngOfSize(qsizetype size) {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    QByteArray bytes = buffer.data();
    bytes.append(QByteArray(std::max<qsizetype>(0, size - bytes.size()), '\0'));
    return bytes;
}

// PATH without xdg-email while a test runs, so the mail takes the clipboard and link path.
class NoXdgEmail {
public:
    explicit NoXdgEmail(const QString& emptyFolder)
        : saved_(qgetenv("PATH")) {
        qputenv("PATH", emptyFolder.toLocal8Bit());
    }
    ~NoXdgEmail() { qputenv("PATH", saved_); }

private:
    QByteArray saved_;
};

struct Fixture {
    QTemporaryDir root;
    QStringList clipboard;
    QList<QUrl> opened;
    bool linkOpens = true;

    FeedbackForm::Options options(const QString& temporaryRoot = {}) {
        return {QStringLiteral("feedback@example.org"),
                FeedbackBuildValues{QStringLiteral("1.4.2"), QStringLiteral("57"), QStringLiteral("3f9c2ab")},
                QStringLiteral("Linux: Debian GNU/Linux 12 (bookworm) (kernel 6.1.0)"),
                temporaryRoot.isEmpty() ? root.filePath(QStringLiteral("tmp")) : temporaryRoot,
                {[this](const QString& text) { clipboard.append(text); },
                 [this](const QUrl& url) {
                     opened.append(url);
                     return linkOpens;
                 }}};
    }
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = root.filePath(name);
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }
};

void fillReadyDraft(FeedbackForm& form) {
    form.setKind(FeedbackKind::idea);
    form.setTelegram(QStringLiteral("  @someone "));
    form.setMessage(QStringLiteral("\nThe sidebar could remember its width.\n"));
    form.setConsent(true);
}

TEST(FeedbackForm, ScreenshotChooserTakesImagesWithinTheLimitOnly) {
    Fixture fixture;
    ASSERT_TRUE(fixture.root.isValid());
    const QString first = fixture.file(QStringLiteral("first.png"), pngOfSize(100));
    struct Row {
        const char* name;
        QByteArray bytes;
        std::optional<QString> status;
    };
    const std::vector<Row> rows = {
        {"at limit.png", pngOfSize(feedbackScreenshotByteLimit), std::nullopt},
        {"beyond.png", pngOfSize(feedbackScreenshotByteLimit + 1),
         QStringLiteral("The image is larger than 5 MB.")},
        // A name can claim to be an image.
        {"notes.png", QByteArray("just some text, not a picture\n"),
         QStringLiteral("The selected file is not an image.")},
        {"empty.png", QByteArray(), QStringLiteral("The selected file is not an image.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FeedbackForm form(fixture.options());
        form.selectScreenshot(QStringList{first});
        ASSERT_TRUE(form.screenshot().has_value());

        FileDialogs dialogs;
        dialogs.setNextSources(QStringList{fixture.file(QString::fromLatin1(row.name), row.bytes)});
        form.chooseScreenshot(dialogs);
        ASSERT_EQ(dialogs.askedFiles().size(), 1);
        EXPECT_TRUE(dialogs.askedFiles().first().patterns.contains(QStringLiteral("*.[pP][nN][gG]")));
        EXPECT_FALSE(dialogs.askedFiles().first().patterns.contains(QStringLiteral("*")));
        EXPECT_EQ(form.status(), row.status);
        ASSERT_TRUE(form.screenshot().has_value());
        // A refused file leaves the previous screenshot in place.
        EXPECT_EQ(form.screenshot()->name,
                  row.status ? QStringLiteral("first.png") : QString::fromLatin1(row.name));
        EXPECT_EQ(form.screenshot()->bytes.size(), row.status ? 100 : row.bytes.size());
    }

    FeedbackForm form(fixture.options());
    form.selectScreenshot(QStringList{first});
    // A dismissed chooser, or one that returns no file, changes nothing.
    form.selectScreenshot(std::nullopt);
    form.selectScreenshot(QStringList{});
    EXPECT_EQ(form.screenshot()->name, QStringLiteral("first.png"));
    form.selectScreenshot(QStringList{fixture.root.filePath(QStringLiteral("gone.png"))});
    EXPECT_EQ(form.status(), QStringLiteral("Could not read the selected image."));
    // Any edit clears the status line; removing the screenshot clears it too.
    form.setConsent(true);
    EXPECT_FALSE(form.status().has_value());
    form.removeScreenshot();
    EXPECT_FALSE(form.screenshot().has_value());
}

TEST(FeedbackForm, MessageIsCutToTheLimitAndReadinessFollowsTheDraft) {
    Fixture fixture;
    FeedbackForm form(fixture.options());
    fillReadyDraft(form);
    EXPECT_TRUE(form.isReady());
    form.setMessage(QString(5000, QLatin1Char('a')));
    EXPECT_EQ(form.message().size(), 4000);
    EXPECT_TRUE(form.isReady());
    form.setConsent(false);
    EXPECT_FALSE(form.isReady());

    // Not ready: preparing does nothing at all.
    form.prepareEmail();
    EXPECT_FALSE(form.status().has_value());
    EXPECT_TRUE(fixture.clipboard.isEmpty());
    EXPECT_TRUE(fixture.opened.isEmpty());
}

TEST(FeedbackForm, EachPreparedMailKeepsItsOwnScreenshotCopyWhileTheFormLives) {
    Fixture fixture;
    ASSERT_TRUE(fixture.root.isValid());
    const NoXdgEmail path(fixture.root.path());
    const QByteArray shot = pngOfSize(2048);
    QStringList copies;
    {
        FeedbackForm form(fixture.options());
        fillReadyDraft(form);
        form.selectScreenshot(QStringList{fixture.file(QStringLiteral("shot.png"), shot)});
        form.prepareEmail();
        form.prepareEmail();
        EXPECT_EQ(
            form.status(),
            QStringLiteral("Email prepared. The message was also copied; attach the selected screenshot "
                           "manually."));
        ASSERT_EQ(fixture.clipboard.size(), 2);
        EXPECT_EQ(fixture.clipboard.first(),
                  QStringLiteral("Type: Idea\n"
                                 "Telegram: @someone\n"
                                 "Kestrune: 1.4.2 (57), commit 3f9c2ab\n"
                                 "Linux: Debian GNU/Linux 12 (bookworm) (kernel 6.1.0)\n"
                                 "\n"
                                 "Message:\n"
                                 "The sidebar could remember its width."));
        ASSERT_EQ(fixture.opened.size(), 2);
        EXPECT_EQ(fixture.opened.first().path(), QStringLiteral("feedback@example.org"));

        copies = form.attachmentPaths();
        ASSERT_EQ(copies.size(), 2);
        EXPECT_NE(copies[0], copies[1]);
        for (const QString& copy : copies) {
            EXPECT_TRUE(copy.startsWith(fixture.root.filePath(QStringLiteral("tmp/Feedback/"))));
            EXPECT_TRUE(copy.endsWith(QStringLiteral("/shot.png")));
            QFile file(copy);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), shot);
        }
        // Without a screenshot the link path asks for nothing to be attached.
        form.removeScreenshot();
        form.prepareEmail();
        EXPECT_EQ(form.status(),
                  QStringLiteral("Email prepared. Review it and press Send in your email app."));
        fixture.linkOpens = false;
        form.prepareEmail();
        EXPECT_EQ(form.status(),
                  QStringLiteral("No email app is available. The feedback was copied to the clipboard."));
        // The draft is kept.
        EXPECT_TRUE(form.isReady());
    }
    for (const QString& copy : copies)
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(copy).absolutePath()));
}

TEST(FeedbackForm, ScreenshotCopyThatCannotBeMadeStopsTheMail) {
    Fixture fixture;
    ASSERT_TRUE(fixture.root.isValid());
    const NoXdgEmail path(fixture.root.path());
    // The temporary root is a plain file: no folder can be made under it.
    const QString blocked = fixture.file(QStringLiteral("blocked"), QByteArray("x"));
    FeedbackForm form(fixture.options(blocked));
    fillReadyDraft(form);
    form.selectScreenshot(QStringList{fixture.file(QStringLiteral("shot.png"), pngOfSize(64))});
    form.prepareEmail();
    EXPECT_EQ(form.status(), QStringLiteral("Could not prepare the screenshot attachment."));
    EXPECT_TRUE(fixture.clipboard.isEmpty());
    EXPECT_TRUE(fixture.opened.isEmpty());
    EXPECT_TRUE(form.attachmentPaths().isEmpty());
}

} // namespace
} // namespace kestrune
