/*
 * Drives the Feedback page through its widgets and reads the results back from the form it edits.
 * A fixture builds a real form and page over a temporary folder, with small functions in place of
 * the clipboard and the opening of URLs, and finds widgets by object name. An image choice is
 * prepared with setNextSources before the choose button is clicked, because the click uses it. The
 * later tests measure the remove button's contrast, follow the kind highlight and render an empty
 * and a filled form.
 */
#include "dialogs/file_dialogs.h"
#include "settings/feedback_form.h"
#include "settings/feedback_kind_picker_view.h"
#include "settings/feedback_page.h"
#include "settings/testing/settings_page_render.h"
#include "testing/no_time_limit.h"
#include "ui/testing/symbol_button_contrast.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// The order of the members matters: the form's options use `root`, and the page keeps references
// to `form` and `dialogs`, so each is built before what needs it and destroyed after it. The
// clipboard function captures `this`, so the fixture has to stay where it was built.
struct PageFixture {
    QTemporaryDir root;
    QStringList clipboard;
    FileDialogs dialogs;
    FeedbackForm form{FeedbackForm::Options{
        QStringLiteral("feedback@example.org"),
        {},
        QStringLiteral("Linux: test"),
        root.filePath(QStringLiteral("tmp")),
        {[this](const QString& text) { clipboard.append(text); }, [](const QUrl&) { return true; }}}};
    FeedbackPage page{form, dialogs};

    // Null when no descendant of the page has both this name and this type, so a renamed widget
    // shows up as a null pointer.
    template <class T> T* child(const char* name) const {
        return page.findChild<T*>(QString::fromLatin1(name));
    }
    // Writes a small one-colour PNG into the temporary folder and returns its full path; the page
    // is later expected to show just the file name.
    QString image(const QString& name) {
        QImage picture(6, 4, QImage::Format_RGB32);
        picture.fill(Qt::darkMagenta);
        const QString path = root.filePath(name);
        picture.save(path, "PNG");
        return path;
    }
};

TEST(FeedbackPage, EditsReachTheFormAndALongPasteIsCutInTheEditor) {
    PageFixture fixture;
    ASSERT_TRUE(fixture.root.isValid());
    auto* telegram = fixture.child<QLineEdit>("feedbackTelegram");
    auto* message = fixture.child<QPlainTextEdit>("feedbackMessage");
    auto* counter = fixture.child<QLabel>("feedbackMessageCounter");
    ASSERT_TRUE(telegram && message && counter);
    EXPECT_EQ(counter->text(), QStringLiteral("0 / 4000"));

    QTest::keyClicks(telegram, QStringLiteral("@someone"));
    EXPECT_EQ(fixture.form.telegram(), QStringLiteral("@someone"));
    // One insertion of 5000 characters against a limit of 4000: the editor, the form and the
    // counter must all agree on the 4000 that are kept.
    message->insertPlainText(QString(5000, QLatin1Char('x')));
    EXPECT_EQ(message->toPlainText().size(), 4000);
    EXPECT_EQ(fixture.form.message().size(), 4000);
    EXPECT_EQ(counter->text(), QStringLiteral("4000 / 4000"));
    // Typing goes on at the end of the kept text, where the caret was put back.
    EXPECT_EQ(message->textCursor().position(), 4000);

    // The click has to reach the form and also move the checked state, so that the kind chosen
    // before is no longer checked.
    fixture.child<QAbstractButton>("feedbackKind.question")->click();
    EXPECT_EQ(fixture.form.kind(), FeedbackKind::question);
    EXPECT_TRUE(fixture.child<QAbstractButton>("feedbackKind.question")->isChecked());
    EXPECT_FALSE(fixture.child<QAbstractButton>("feedbackKind.bug")->isChecked());

    // The consent sentence toggles its box like a label would.
    auto* consent = fixture.child<QCheckBox>("feedbackConsent");
    ASSERT_TRUE(consent);
    const QList<QLabel*> labels = fixture.page.findChildren<QLabel*>();
    // The sentence is found by how its text begins, so rewording it means changing this test too.
    const auto sentence = std::find_if(labels.begin(), labels.end(), [](QLabel* label) {
        return label->text().startsWith(QStringLiteral("I agree to send"));
    });
    // Stops here if no label matched, as dereferencing the end iterator below would be undefined.
    ASSERT_NE(sentence, labels.end());
    QTest::mouseClick(*sentence, Qt::LeftButton);
    EXPECT_TRUE(consent->isChecked());
    // The Telegram name and the message were filled in above, so the consent completes the draft.
    EXPECT_TRUE(fixture.form.isReady());
}

TEST(FeedbackPage, PrepareEmailButtonWaitsForAReadyDraft) {
    PageFixture fixture;
    ASSERT_TRUE(fixture.root.isValid());
    // The button is made without a parent, so the test owns it. Being declared after the fixture,
    // it is destroyed before the form it refers to.
    std::unique_ptr<QAbstractButton> button(FeedbackPage::makePrepareEmailButton(fixture.form));
    EXPECT_EQ(button->text(), QStringLiteral("Prepare Email"));
    EXPECT_FALSE(button->isEnabled());
    fixture.form.setTelegram(QStringLiteral("@someone"));
    fixture.form.setMessage(QStringLiteral("It works."));
    // A name and a message are not enough: the button stays disabled until the consent is given
    // too.
    EXPECT_FALSE(button->isEnabled());
    fixture.form.setConsent(true);
    ASSERT_TRUE(button->isEnabled());
    // Without xdg-email on PATH the body goes to the clipboard.
    const QByteArray path = qgetenv("PATH");
    // The temporary folder holds no programs, so a search of PATH finds nothing there.
    qputenv("PATH", fixture.root.path().toLocal8Bit());
    button->click();
    // PATH belongs to the whole process, so it is put back right after the click, before later
    // tests could see the changed value.
    qputenv("PATH", path);
    EXPECT_EQ(fixture.form.status(),
              QStringLiteral("Email prepared. Review it and press Send in your email app."));
    EXPECT_EQ(fixture.clipboard.size(), 1);
}

TEST(FeedbackPage, ScreenshotIsChosenReplacedAndRemovedWithItsStatus) {
    PageFixture fixture;
    ASSERT_TRUE(fixture.root.isValid());
    // Without this the page's children would report isVisible() as false whatever their own state,
    // and the checks below would say nothing about the page.
    fixture.page.show();
    auto* name = fixture.child<QLabel>("screenshotName");
    auto* remove = fixture.child<QAbstractButton>("removeScreenshotButton");
    auto* status = fixture.child<QLabel>("feedbackStatus");
    ASSERT_TRUE(name && remove && status);
    EXPECT_EQ(name->text(), QStringLiteral("No image selected"));
    EXPECT_FALSE(remove->isVisible());
    EXPECT_FALSE(status->isVisible());

    fixture.dialogs.setNextSources(QStringList{fixture.image(QStringLiteral("first.png"))});
    fixture.child<QPushButton>("chooseImageButton")->click();
    EXPECT_EQ(name->text(), QStringLiteral("first.png"));
    EXPECT_TRUE(remove->isVisible());
    EXPECT_EQ(remove->accessibleName(), QStringLiteral("Remove Screenshot"));

    // Named like an image but holding plain text: the refusal has to come from the content, not
    // from the suffix.
    QFile text(fixture.root.filePath(QStringLiteral("readme.png")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("plain text\n");
    // Closing flushes the text to disk before the page reads the file.
    text.close();
    fixture.dialogs.setNextSources(QStringList{text.fileName()});
    fixture.child<QPushButton>("chooseImageButton")->click();
    // A refused file leaves the earlier choice in place; just the status tells of the failure.
    EXPECT_EQ(name->text(), QStringLiteral("first.png"));
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->text(), QStringLiteral("The selected file is not an image."));

    fixture.dialogs.setNextSources(QStringList{fixture.image(QStringLiteral("second.png"))});
    fixture.child<QPushButton>("chooseImageButton")->click();
    EXPECT_EQ(name->text(), QStringLiteral("second.png"));
    // A choice that succeeds also takes away the message left by the failed one.
    EXPECT_FALSE(status->isVisible());

    remove->click();
    EXPECT_EQ(name->text(), QStringLiteral("No image selected"));
    EXPECT_FALSE(remove->isVisible());
    EXPECT_FALSE(fixture.form.screenshot().has_value());
}

// The button that removes the chosen screenshot is only its symbol: it reads on the page at 3:1 or
// more in both appearances (the icon theme's symbolic grey reads at about 1.4:1 on dark).
TEST(FeedbackPage, TheRemoveButtonReadsInBothAppearances) {
    PageFixture fixture;
    ASSERT_TRUE(fixture.root.isValid());
    fixture.page.resize(632, 900);
    fixture.page.show();
    fixture.dialogs.setNextSources(QStringList{fixture.image(QStringLiteral("shot.png"))});
    // The remove button is hidden until an image is chosen, so one is chosen before measuring.
    fixture.child<QPushButton>("chooseImageButton")->click();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QList<testing::SymbolButtonContrast> buttons =
            testing::symbolButtonContrasts(fixture.page, QStringLiteral("feedback-remove-screenshot"), dark);
        // An assertion rather than an expectation, because first() below needs a non-empty list.
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons.first().name, QStringLiteral("Remove Screenshot"));
        EXPECT_GE(buttons.first().contrast, 3.0);
    }
}

TEST(FeedbackPage, KindHighlightSlidesOrJumpsUnderReducedMotion) {
    for (bool reduce : {false, true}) {
        SCOPED_TRACE(reduce);
        // A new fixture for each pass, so that the highlight starts from the initial kind both
        // times.
        PageFixture fixture;
        fixture.page.resize(632, 900);
        fixture.page.show();
        auto* picker = fixture.child<FeedbackKindPicker>("feedbackKindPicker");
        ASSERT_TRUE(picker);
        picker->setReduceMotion(reduce);
        const QRectF from = picker->highlightGeometry();
        fixture.child<QAbstractButton>("feedbackKind.other")->click();
        const QRectF target = QRectF(picker->button(FeedbackKind::other)->geometry());
        // Read straight after the click: the highlight is already at its target exactly when
        // motion is reduced.
        EXPECT_EQ(picker->highlightGeometry() == target, reduce);
        if (!reduce) {
            // No events have been processed since the click, so the slide still stands at its
            // start; the wait below lets it run to the target.
            EXPECT_EQ(picker->highlightGeometry(), from);
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return picker->highlightGeometry() == target; }, testing::noTimeLimit));
        }
    }
}

TEST(FeedbackPage, RendersInBothAppearancesAtEveryTextSize) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    FileDialogs dialogs;
    // The pages made by the render function keep references to this form and to `dialogs`, so both
    // are locals that outlive the rendering.
    FeedbackForm empty{
        FeedbackForm::Options{QStringLiteral("feedback@example.org"), {}, {}, root.path(), {}}};
    render::renderSettingsPage(QStringLiteral("settings-feedback-empty"),
                               [&] { return std::make_unique<FeedbackPage>(empty, dialogs); });

    FeedbackForm filled{
        FeedbackForm::Options{QStringLiteral("feedback@example.org"), {}, {}, root.path(), {}}};
    filled.setKind(FeedbackKind::idea);
    filled.setTelegram(QStringLiteral("@someone"));
    filled.setMessage(
        QStringLiteral("The sidebar could remember its width between launches, and the transfer "
                       "panel could show the speed of each item."));
    filled.setConsent(true);
    QImage screenshot(6, 4, QImage::Format_RGB32);
    screenshot.fill(Qt::darkMagenta);
    const QString shot =
        root.filePath(QStringLiteral("Screenshot from 2026-12-13 11-42-07 of the transfer panel.png"));
    ASSERT_TRUE(screenshot.save(shot, "PNG"));
    filled.selectScreenshot(QStringList{shot});
    // This file was never created, so the page is rendered after a failed choice that followed a
    // good one.
    filled.selectScreenshot(QStringList{root.filePath(QStringLiteral("missing.png"))});
    render::renderSettingsPage(QStringLiteral("settings-feedback-filled"),
                               [&] { return std::make_unique<FeedbackPage>(filled, dialogs); });
}

} // namespace
} // namespace kestrune
