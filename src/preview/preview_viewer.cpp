#include "preview/preview_viewer.h"

#include "base/localization.h"
#include "preview/preview_controls_view.h"

#include <QAudioOutput>
#include <QDesktopServices>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMediaPlayer>
#include <QMimeDatabase>
#include <QMovie>
#include <QPlainTextEdit>
#include <QStringDecoder>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>

namespace kestrune {

PreviewViewer::PreviewViewer(QWidget* parent)
    : QStackedWidget(parent)
    , imageLabel_(new QLabel(this))
    , text_(new QPlainTextEdit(this))
    , other_(new QWidget(this))
    , otherIcon_(new QLabel(other_))
    , otherName_(new QLabel(other_))
    , openButton_(new PreviewActionButton(false, other_)) {
    openButton_->setText(localized("Open with Default Application"));
    openButton_->setAccessibleName(openButton_->text());
    imageLabel_->setAlignment(Qt::AlignCenter);
    imageLabel_->setMinimumSize(1, 1);
    text_->setReadOnly(true);
    text_->setFrameShape(QFrame::NoFrame);
    text_->document()->setDocumentMargin(12);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    otherIcon_->setAlignment(Qt::AlignCenter);
    otherName_->setAlignment(Qt::AlignCenter);
    // The device's name for the file: never read as markup.
    otherName_->setTextFormat(Qt::PlainText);
    otherName_->setWordWrap(true);
    auto* layout = new QVBoxLayout(other_);
    layout->addStretch();
    layout->addWidget(otherIcon_);
    layout->addWidget(otherName_);
    layout->addWidget(openButton_, 0, Qt::AlignHCenter);
    layout->addStretch();
    addWidget(imageLabel_);
    addWidget(text_);
    addWidget(other_);
    connect(openButton_, &QAbstractButton::clicked, this, [this] {
        if (open_)
            open_(path_);
        else
            QDesktopServices::openUrl(QUrl::fromLocalFile(path_));
    });
}

PreviewViewer::~PreviewViewer() {
    stopPlayback();
}

void PreviewViewer::setFile(const QString& path, const QString& displayName) {
    if (path == path_ && form_ != Form::none)
        return;
    path_ = path;
    load(displayName);
}

QString PreviewViewer::shownText() const {
    return text_->toPlainText();
}

void PreviewViewer::stop() {
    stopPlayback();
    form_ = Form::none;
}

void PreviewViewer::setOpenHandler(std::function<void(const QString&)> open) {
    open_ = std::move(open);
}

void PreviewViewer::stopPlayback() {
    if (movie_) {
        movie_->stop();
        delete movie_;
        movie_ = nullptr;
    }
    if (player_) {
        player_->stop();
        player_->setSource(QUrl());
    }
}

void PreviewViewer::showVideo() {
    if (!player_) {
        video_ = new QVideoWidget(this);
        // Films sit on black, as in any player.
        QPalette black = video_->palette();
        black.setColor(QPalette::Window, Qt::black);
        video_->setPalette(black);
        video_->setAutoFillBackground(true);
        addWidget(video_);
        audio_ = new QAudioOutput(this);
        player_ = new QMediaPlayer(this);
        player_->setAudioOutput(audio_);
        player_->setVideoOutput(video_);
        // A film this computer cannot play can still be opened elsewhere.
        connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error) {
            if (error != QMediaPlayer::NoError && form_ == Form::video) {
                stopPlayback();
                showOther();
            }
        });
    }
    form_ = Form::video;
    setCurrentWidget(video_);
    player_->setSource(QUrl::fromLocalFile(path_));
    // Films start on their own.
    player_->play();
}

void PreviewViewer::showOther() {
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(path_);
    const QIcon icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
    otherIcon_->setPixmap(icon.pixmap(96, 96));
    otherName_->setText(displayName_);
    form_ = Form::other;
    setCurrentWidget(other_);
}

void PreviewViewer::load(const QString& displayName) {
    ++loadCount_;
    displayName_ = displayName;
    stopPlayback();
    imageLabel_->clear();
    image_ = QImage();

    const QMimeType mime = QMimeDatabase().mimeTypeForFile(path_);
    QImageReader reader(path_);
    reader.setAutoTransform(true);
    if (reader.canRead() && reader.supportsAnimation() && reader.imageCount() != 1) {
        movie_ = new QMovie(path_, QByteArray(), this);
        imageLabel_->setMovie(movie_);
        movie_->start();
        form_ = Form::animation;
        setCurrentWidget(imageLabel_);
        return;
    }
    if (reader.canRead()) {
        image_ = reader.read();
        if (!image_.isNull()) {
            form_ = Form::image;
            setCurrentWidget(imageLabel_);
            fitImage();
            return;
        }
    }
    if (mime.name().startsWith(QLatin1String("video/"))) {
        showVideo();
        return;
    }
    if (mime.inherits(QStringLiteral("text/plain"))) {
        QFile file(path_);
        if (file.open(QIODevice::ReadOnly)) {
            // Guessed from the name alone a binary save file can pass for text: it must decode.
            const QByteArray bytes = file.read(textLimit);
            QStringDecoder decoder(QStringDecoder::Utf8);
            const QString text = decoder(bytes);
            if (!decoder.hasError() && !bytes.contains('\0')) {
                text_->setPlainText(text);
                form_ = Form::text;
                setCurrentWidget(text_);
                return;
            }
        }
    }
    showOther();
}

void PreviewViewer::fitImage() {
    if (form_ != Form::image || image_.isNull())
        return;
    const QSize area = imageLabel_->size();
    const qreal ratio = devicePixelRatioF();
    // Small images keep their size; larger ones shrink to fit, never grow.
    QImage fitted = image_.size().boundedTo(area * ratio) == image_.size()
                        ? image_
                        : image_.scaled(area * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap pixmap = QPixmap::fromImage(fitted);
    pixmap.setDevicePixelRatio(ratio);
    imageLabel_->setPixmap(pixmap);
}

void PreviewViewer::resizeEvent(QResizeEvent* event) {
    QStackedWidget::resizeEvent(event);
    fitImage();
}

} // namespace kestrune
