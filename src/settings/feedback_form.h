#pragma once

#include "dialogs/file_dialogs.h"
#include "settings/feedback_draft.h"
#include "settings/feedback_mail.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace kestrune {

class ManagedTemporaryFileLease;

// Whether bytes hold an image the desktop can show: a format Qt reads, or an image type by content.
bool isFeedbackImage(const QByteArray& bytes);
// The screenshot chooser: image files only, by the extensions of the formats Qt reads.
FileDialogs::ChooseFiles feedbackScreenshotChooser();

// The feedback draft of the settings window and what is done with it: the kind, the Telegram name,
// the message, an optional screenshot, the consent, and the status line of the last action. It
// lives as long as the settings window, so the draft survives switching pages, and it keeps every
// temporary copy of the screenshot handed to a mail application until then. Main thread.
class FeedbackForm : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString address;
        FeedbackBuildValues build;
        // "Linux: ..." as the mail writes it.
        QString systemLine;
        // Where the "Feedback" copies of the screenshot are made; empty: the process's own
        // temporary folder.
        QString temporaryRoot;
        FeedbackMailSeams mail;
    };
    // The address and build values compiled in, this system, the desktop's clipboard and links.
    static Options systemOptions();

    explicit FeedbackForm(Options options = systemOptions(), QObject* parent = nullptr);
    ~FeedbackForm() override;

    FeedbackKind kind() const { return kind_; }
    const QString& telegram() const { return telegram_; }
    const QString& message() const { return message_; }
    bool consent() const { return consent_; }
    const std::optional<FeedbackScreenshot>& screenshot() const { return screenshot_; }
    const std::optional<QString>& status() const { return status_; }
    FeedbackDraft draft() const { return {telegram_, message_, consent_}; }
    bool isReady() const { return draft().isReady(); }

    // Every edit clears the status line.
    void setKind(FeedbackKind kind);
    void setTelegram(const QString& telegram);
    // A longer message keeps its first 4000 characters.
    void setMessage(const QString& message);
    void setConsent(bool consent);
    void removeScreenshot();

    // Asks for an image through the dialog seam and takes the answer.
    void chooseScreenshot(FileDialogs& dialogs);
    // The chooser's answer: nothing or no file changes nothing; the first file becomes the
    // screenshot when it can be read, is an image and fits the limit, else the status says why and
    // the previous screenshot stays.
    void selectScreenshot(const std::optional<QStringList>& files);

    // The "Prepare Email" action: nothing unless the draft is ready. The status says how it went;
    // the draft is kept.
    void prepareEmail();

    // The temporary screenshot copies made so far, alive while the form lives.
    QStringList attachmentPaths() const;

signals:
    // Any field, the screenshot or the status changed.
    void changed();

private:
    void edited();

    Options options_;
    FeedbackKind kind_ = FeedbackKind::bug;
    QString telegram_;
    QString message_;
    bool consent_ = false;
    std::optional<FeedbackScreenshot> screenshot_;
    std::optional<QString> status_;
    std::vector<std::shared_ptr<ManagedTemporaryFileLease>> attachmentLeases_;
};

} // namespace kestrune
