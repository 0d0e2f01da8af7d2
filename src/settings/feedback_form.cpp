#include "settings/feedback_form.h"

#include "base/localization.h"
#include "base/temporary_file_lease.h"
#include "settings/settings_build_values.h"

#include <QBuffer>
#include <QImageReader>
#include <QMimeDatabase>
#include <exception>

namespace kestrune {

bool isFeedbackImage(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // Only the header is looked at; nothing is decoded.
    if (QImageReader(&buffer).canRead())
        return true;
    return QMimeDatabase().mimeTypeForData(bytes).name().startsWith(QStringLiteral("image/"));
}

FileDialogs::ChooseFiles feedbackScreenshotChooser() {
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        // Name filters are case-sensitive here: "*.[pP][nN][gG]".
        QString pattern = QStringLiteral("*.");
        for (QChar character : QString::fromLatin1(format)) {
            if (character.isLetter())
                pattern += QLatin1Char('[') + character.toLower() + character.toUpper() + QLatin1Char(']');
            else
                pattern += character;
        }
        if (!patterns.contains(pattern))
            patterns.append(pattern);
    }
    return {localized("Choose Image"), localized("Choose"), localized("Images"), patterns};
}

FeedbackForm::Options FeedbackForm::systemOptions() {
    return {feedbackAddress(), currentFeedbackBuildValues(), feedbackSystemLine(), QString(),
            systemFeedbackMailSeams()};
}

FeedbackForm::FeedbackForm(Options options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options)) {}

FeedbackForm::~FeedbackForm() = default;

void FeedbackForm::edited() {
    status_.reset();
    emit changed();
}

void FeedbackForm::setKind(FeedbackKind kind) {
    kind_ = kind;
    edited();
}

void FeedbackForm::setTelegram(const QString& telegram) {
    telegram_ = telegram;
    edited();
}

void FeedbackForm::setMessage(const QString& message) {
    message_ = limitedFeedbackMessage(message);
    edited();
}

void FeedbackForm::setConsent(bool consent) {
    consent_ = consent;
    edited();
}

void FeedbackForm::removeScreenshot() {
    screenshot_.reset();
    edited();
}

void FeedbackForm::chooseScreenshot(FileDialogs& dialogs) {
    selectScreenshot(dialogs.ask(feedbackScreenshotChooser()));
}

void FeedbackForm::selectScreenshot(const std::optional<QStringList>& files) {
    if (!files || files->isEmpty())
        return;
    auto read = readFeedbackScreenshot(files->first());
    if (auto* refusal = std::get_if<QString>(&read)) {
        status_ = *refusal;
    } else if (FeedbackScreenshot& chosen = std::get<FeedbackScreenshot>(read);
               !isFeedbackImage(chosen.bytes)) {
        // The chooser shows images only, but a name can lie: nothing else goes out as a screenshot.
        status_ = FeedbackStatus::notAnImage();
    } else {
        screenshot_ = std::move(chosen);
        status_.reset();
    }
    emit changed();
}

void FeedbackForm::prepareEmail() {
    const FeedbackDraft draft = this->draft();
    if (!draft.isReady())
        return;
    FeedbackMail mail{options_.address, feedbackSubject(kind_),
                      feedbackBody(kind_, draft, options_.build, options_.systemLine), QString()};
    if (screenshot_) {
        try {
            attachmentLeases_.push_back(ManagedTemporaryFileLease::fromData(
                screenshot_->bytes, screenshot_->name, QStringLiteral("Feedback"), options_.temporaryRoot));
        } catch (const std::exception&) {
            status_ = FeedbackStatus::attachmentFailed();
            emit changed();
            return;
        }
        mail.attachmentPath = attachmentLeases_.back()->path();
    }
    status_ = prepareFeedbackMail(mail, options_.mail);
    emit changed();
}

QStringList FeedbackForm::attachmentPaths() const {
    QStringList paths;
    for (const auto& lease : attachmentLeases_)
        paths.append(lease->path());
    return paths;
}

} // namespace kestrune
