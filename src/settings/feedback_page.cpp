/*
 * Builds the feedback page and keeps its controls in step with a FeedbackForm, which holds the
 * actual values. User input goes from a control to a setter of the form; the form's changed signal
 * leads back to showForm, which writes the whole state into the controls. Some controls also
 * signal when code writes to them, so showing_ marks that time and their handlers then do nothing.
 * The section builders fill the member pointers showForm uses, so they have to run before its
 * first call.
 */
#include "settings/feedback_page.h"

#include "base/localization.h"
#include "dialogs/file_dialogs.h"
#include "settings/feedback_form.h"
#include "settings/feedback_kind_picker_view.h"
#include "settings/settings_kit.h"
#include "settings/settings_page_parts.h"
#include "ui/button_styles.h"
#include "ui/mtp_theme.h"
#include "ui/symbol_button.h"
#include "ui/theme_palette.h"
#include "ui/themed_label.h"
#include "ui/view_environment.h"

#include <QCheckBox>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrune {

namespace {

// The layout makes the heading and items children of the section, so callers can pass widgets
// created without a parent.
QWidget* makeSection(const QString& heading, const QList<QWidget*>& items) {
    auto* section = new QWidget;
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(settingsLabel(heading, MTPTheme::primaryText(), 11, QFont::Bold));
    for (QWidget* item : items)
        layout->addWidget(item);
    return section;
}

// The message editor: its placeholder in the tertiary text colour, on the frame's surface.
class MessageEditor : public QPlainTextEdit {
public:
    MessageEditor() {
        setFrameShape(QFrame::NoFrame);
        setFont(interfaceFont(12));
        // Tab moves on to the next control instead of typing a tab character, which keeps the page
        // usable by keyboard.
        setTabChangesFocus(true);
        document()->setDocumentMargin(7);
        // Together with the transparent base colour, this lets the surface painted by MessageFrame
        // show through.
        viewport()->setAutoFillBackground(false);
        applyColours();
    }

protected:
    void changeEvent(QEvent* event) override {
        QPlainTextEdit::changeEvent(event);
        // setPalette in applyColours raises another PaletteChange. Without the flag, that event
        // would call applyColours again from within itself.
        if (event->type() == QEvent::PaletteChange && !applying_)
            applyColours();
    }

private:
    void applyColours() {
        applying_ = true;
        // Starts from the current palette so that the roles not set here keep their colours.
        QPalette colours = palette();
        colours.setColor(QPalette::PlaceholderText, MTPTheme::tertiaryText().resolved(colours));
        colours.setColor(QPalette::Base, Qt::transparent);
        setPalette(colours);
        applying_ = false;
    }

    bool applying_ = false;
};

// The recessed, outlined surface the message is written on.
class MessageFrame : public QWidget {
public:
    explicit MessageFrame(QWidget* editor) {
        auto* layout = new QVBoxLayout(this);
        // The margin of 1 pixel keeps the editor off the outline.
        layout->setContentsMargins(1, 1, 1, 1);
        layout->addWidget(editor);
        setMinimumHeight(132);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // Half a pixel inward puts the 1 pixel pen on whole pixels: at a width of 100 the sides
        // run at 0.5 and 99.5 and fill the first and last pixel column.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        QColor surface = MTPTheme::muted().resolved(this);
        surface.setAlphaF(0.48f);
        painter.fillPath(shape, surface);
        painter.setPen(QPen(MTPTheme::border().resolved(this), 1));
        painter.drawPath(shape);
    }
};

} // namespace

// The form and the dialogs are kept as references and are not owned, so both must outlive the
// page.
FeedbackPage::FeedbackPage(FeedbackForm& form, FileDialogs& dialogs, QWidget* parent)
    : QWidget(parent)
    , form_(form)
    , dialogs_(dialogs) {
    setObjectName(QStringLiteral("feedbackPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    layout->addWidget(new SettingsContentHeader(
        localized("Feedback"), localized("Tell us what broke, ask a question, or suggest an improvement.")));

    auto* card = new SettingsCard(std::nullopt, std::nullopt);
    card->addContent(makeTypeSection());
    card->addContent(new SettingsSeparator);
    card->addContent(makeTelegramSection());
    card->addContent(new SettingsSeparator);
    card->addContent(makeMessageSection());
    card->addContent(new SettingsSeparator);
    card->addContent(makeScreenshotSection());
    card->addContent(new SettingsSeparator);
    card->addContent(makeConsentRow());
    status_ = settingsWrappingLabel(QString(), MTPTheme::secondaryText(), 10.5);
    status_->setObjectName(QStringLiteral("feedbackStatus"));
    card->addContent(status_);
    layout->addWidget(card);
    layout->addStretch(1);

    connect(&form_, &FeedbackForm::changed, this, &FeedbackPage::showForm);
    // changed reports only later changes, so the initial state is written here, after all the
    // controls exist.
    showForm();
}

// Works from the given form alone and touches no member of the page, so the button can sit under
// any parent. The clicked button calls prepareEmail on the form directly.
QAbstractButton* FeedbackPage::makePrepareEmailButton(FeedbackForm& form, QWidget* parent) {
    auto* button = new PrimaryButton(localized("Prepare Email"), parent);
    button->setObjectName(QStringLiteral("prepareEmailButton"));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setAccessibleDescription(localized("Opens your email app with the feedback ready to send."));
    button->setEnabled(form.isReady());
    // The button is the context object, so the connection ends with it and the lambda cannot run
    // on a deleted button.
    connect(&form, &FeedbackForm::changed, button, [button, &form] { button->setEnabled(form.isReady()); });
    connect(button, &QAbstractButton::clicked, &form, &FeedbackForm::prepareEmail);
    return button;
}

QWidget* FeedbackPage::makeTypeSection() {
    kindPicker_ = new FeedbackKindPicker;
    kindPicker_->setObjectName(QStringLiteral("feedbackKindPicker"));
    // Only clicks raise kindChosen; the setSelection call in showForm does not, so no guard is
    // needed here.
    connect(kindPicker_, &FeedbackKindPicker::kindChosen, &form_, &FeedbackForm::setKind);
    return makeSection(localized("Type"), {kindPicker_});
}

QWidget* FeedbackPage::makeTelegramSection() {
    telegram_ = new QLineEdit;
    telegram_->setObjectName(QStringLiteral("feedbackTelegram"));
    telegram_->setPlaceholderText(QStringLiteral("@username"));
    telegram_->setFont(interfaceFont(12));
    telegram_->setAccessibleName(localized("Telegram"));
    // textEdited reports typing but not setText, so showForm can write this field without calling
    // the form again.
    connect(telegram_, &QLineEdit::textEdited, &form_, &FeedbackForm::setTelegram);
    return makeSection(localized("Telegram"),
                       {telegram_, settingsLabel(localized("We only use it to reply to this message."),
                                                 MTPTheme::tertiaryText(), 10)});
}

QWidget* FeedbackPage::makeMessageSection() {
    message_ = new MessageEditor;
    message_->setObjectName(QStringLiteral("feedbackMessage"));
    message_->setAccessibleName(localized("Message"));
    message_->setPlaceholderText(
        localized("What happened, what does not work, or what would you like to see?"));
    // Unlike textEdited above, textChanged also fires for setPlainText, which is why messageEdited
    // checks showing_.
    connect(message_, &QPlainTextEdit::textChanged, this, &FeedbackPage::messageEdited);
    counter_ = settingsLabel(QString(), MTPTheme::tertiaryText(), 10, QFont::Medium);
    counter_->setObjectName(QStringLiteral("feedbackMessageCounter"));
    counter_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return makeSection(localized("Message"), {new MessageFrame(message_), counter_});
}

QWidget* FeedbackPage::makeScreenshotSection() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* choose = new QPushButton(localized("Choose Image"));
    choose->setObjectName(QStringLiteral("chooseImageButton"));
    choose->setMinimumHeight(40);
    connect(choose, &QPushButton::clicked, this, [this] { form_.chooseScreenshot(dialogs_); });
    layout->addWidget(choose);
    screenshotName_ = settingsLabel(QString(), MTPTheme::tertiaryText(), 10.5);
    screenshotName_->setObjectName(QStringLiteral("screenshotName"));
    // Shortening in the middle keeps the start of a long file name and its extension readable.
    screenshotName_->setElideMode(Qt::ElideMiddle);
    layout->addWidget(screenshotName_, 1);
    // Drawn in a text colour of the theme: the icon theme's grey vanishes on the dark page.
    auto* remove = new SymbolButton(QStringLiteral("xmark"), 16, MTPTheme::secondaryText());
    remove->setObjectName(QStringLiteral("removeScreenshotButton"));
    remove->setFocusPolicy(Qt::StrongFocus);
    remove->setFixedSize(40, 40);
    remove->setToolTip(localized("Remove Screenshot"));
    remove->setAccessibleName(localized("Remove Screenshot"));
    connect(remove, &QToolButton::clicked, &form_, &FeedbackForm::removeScreenshot);
    // Kept so that showForm can hide the button while there is no screenshot.
    removeScreenshot_ = remove;
    layout->addWidget(remove);
    return makeSection(localized("Screenshot (optional, up to 5 MB)"), {row});
}

QWidget* FeedbackPage::makeConsentRow() {
    const QString text =
        localized("I agree to send my Telegram username, message, and optional screenshot for a reply to "
                  "this request.");
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    consent_ = new QCheckBox;
    consent_->setObjectName(QStringLiteral("feedbackConsent"));
    // The checkbox has no text of its own, so assistive tools get the full sentence from here.
    consent_->setAccessibleName(text);
    // toggled also fires when showForm calls setChecked; the guard keeps that from being sent to
    // the form as a user's choice.
    connect(consent_, &QCheckBox::toggled, this, [this](bool on) {
        if (!showing_)
            form_.setConsent(on);
    });
    layout->addWidget(consent_, 0, Qt::AlignTop);
    // A checkbox's own text cannot wrap: the sentence beside it toggles it like its label would.
    consentLabel_ = settingsWrappingLabel(text, MTPTheme::secondaryText(), 10.5);
    // Routes the label's mouse events through eventFilter.
    consentLabel_->installEventFilter(this);
    layout->addWidget(consentLabel_, 1);
    return row;
}

bool FeedbackPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == consentLabel_ && event->type() == QEvent::MouseButtonRelease) {
        // toggle raises the same signal as a click on the box, so the form learns of it through
        // the one handler. Returning true keeps the release from the label; other events pass on
        // to the base class.
        consent_->toggle();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void FeedbackPage::messageEdited() {
    if (showing_)
        return;
    // If the form keeps a shorter text than the editor holds, showForm puts the form's version
    // back.
    form_.setMessage(message_->toPlainText());
}

void FeedbackPage::showForm() {
    // Stays set until the last line, so a return added in between would leave the message and
    // consent handlers switched off.
    showing_ = true;
    kindPicker_->setSelection(form_.kind());
    // Setting the text moves the caret to the end. Writing only on a difference leaves the caret
    // alone while the user types in the middle.
    if (telegram_->text() != form_.telegram())
        telegram_->setText(form_.telegram());
    // The same check protects the caret here, and also the undo history, which setPlainText
    // clears.
    if (message_->toPlainText() != form_.message()) {
        // A paste beyond the limit is cut: the text is put back with the caret at its end.
        message_->setPlainText(form_.message());
        message_->moveCursor(QTextCursor::End);
    }
    // Written like a plain %d: the language's digits, without group separators ("4000 / 4000").
    QLocale locale = AppLanguage::current().locale();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // Counts the form's message, so the number matches the text that is kept after a cut.
    counter_->setText(
        localizedFormat("%1 / 4000").arg(locale.toString(qlonglong(userPerceivedLength(form_.message())))));

    const auto& screenshot = form_.screenshot();
    screenshotName_->setText(screenshot ? screenshot->name : localized("No image selected"));
    screenshotName_->setColour(screenshot ? MTPTheme::secondaryText() : MTPTheme::tertiaryText());
    removeScreenshot_->setVisible(screenshot.has_value());
    consent_->setChecked(form_.consent());

    // Has to be read before setVisible below changes the answer. Only a status that follows none
    // fades in; one that replaces another just changes its text.
    const bool appearing = form_.status() && status_->isHidden();
    status_->setText(form_.status().value_or(QString()));
    status_->setVisible(form_.status().has_value());
    if (appearing && !ViewEnvironment::motionReduced()) {
        auto* fade = new QGraphicsOpacityEffect(status_);
        // The label owns the effect and the effect owns the animation. Installing a new effect
        // deletes the previous pair, so an earlier fade cannot finish later and remove the new
        // one.
        status_->setGraphicsEffect(fade);
        auto* animation = new QPropertyAnimation(fade, "opacity", fade);
        animation->setDuration(200);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        // Removes the effect after the fade, which deletes the animation with it and lets the
        // label paint directly again.
        connect(animation, &QPropertyAnimation::finished, status_,
                [this] { status_->setGraphicsEffect(nullptr); });
        animation->start();
    }
    showing_ = false;
}

} // namespace kestrune
