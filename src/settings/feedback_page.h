#pragma once

#include <QWidget>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace kestrune {

class FeedbackForm;
class FeedbackKindPicker;
class FileDialogs;
class ThemedLabel;

// The Feedback page of the settings window: the kind, the Telegram name, the message with its
// counter, the optional screenshot, the consent and the status of the last action, all kept in the
// form it is given (which outlives the page). The "Prepare Email" bar below the page calls the
// form's prepareEmail(). The screenshot is chosen through the dialog seam. Main thread.
class FeedbackPage : public QWidget {
    Q_OBJECT

public:
    FeedbackPage(FeedbackForm& form, FileDialogs& dialogs, QWidget* parent = nullptr);

    // The "Prepare Email" button of the bar below the page: enabled while the draft is ready, it
    // hands the draft to the mail application.
    static QAbstractButton* makePrepareEmailButton(FeedbackForm& form, QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeTypeSection();
    QWidget* makeTelegramSection();
    QWidget* makeMessageSection();
    QWidget* makeScreenshotSection();
    QWidget* makeConsentRow();
    // Shows the form as it is now.
    void showForm();
    void messageEdited();

    FeedbackForm& form_;
    FileDialogs& dialogs_;
    FeedbackKindPicker* kindPicker_ = nullptr;
    QLineEdit* telegram_ = nullptr;
    QPlainTextEdit* message_ = nullptr;
    ThemedLabel* counter_ = nullptr;
    ThemedLabel* screenshotName_ = nullptr;
    QAbstractButton* removeScreenshot_ = nullptr;
    QCheckBox* consent_ = nullptr;
    ThemedLabel* consentLabel_ = nullptr;
    ThemedLabel* status_ = nullptr;
    bool showing_ = false;
};

} // namespace kestrune
