#include "preview/preview_viewer.h"

#include "base/localization.h"
#include "preview/preview_controls_view.h"
#include "ui/desktop_keys.h"
#include "ui/themed_label.h"

#include <QAudioOutput>
#include <QDesktopServices>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMediaPlayer>
#include <QMimeDatabase>
#include <QMovie>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>
#include <QtConcurrent/QtConcurrentRun>

namespace kestrune {

namespace {

// Fitted into the area keeping its proportions; never grown.
QSize fitted(QSize size, QSize area) {
    if (!area.isValid() || area.isEmpty() || (size.width() <= area.width() && size.height() <= area.height()))
        return size;
    return size.scaled(area, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

// The text view, which keeps its scroll bar standing for every line of the text's blocks.
class PreviewTextEdit : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

    void countLines() { PreviewText::countLinesOfBlocksNotLaidOut(*document()); }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // A read-only edit leaves the ends of the text to a cursor it does not move.
        if (event == QKeySequence::MoveToStartOfDocument || event == QKeySequence::MoveToEndOfDocument) {
            verticalScrollBar()->triggerAction(event == QKeySequence::MoveToStartOfDocument
                                                   ? QAbstractSlider::SliderToMinimum
                                                   : QAbstractSlider::SliderToMaximum);
            event->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        QPlainTextEdit::resizeEvent(event);
        countLines();
    }
    void changeEvent(QEvent* event) override {
        QPlainTextEdit::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            countLines();
    }
};

} // namespace

PreviewViewer::Decoded PreviewViewer::decode(const QString& path, QSize area, PreviewText::Limits textLimits,
                                             QThread* owner) {
    Decoded result;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    if (reader.canRead() && reader.supportsAnimation() && reader.imageCount() != 1) {
        result.form = Form::animation;
        return result;
    }
    if (reader.canRead()) {
        // Decoded straight to the shown size where the format can (JPEG scales while decoding, PNG
        // row by row): a picture larger than the reader's allocation limit still shows.
        const QSize stored = reader.size();
        const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
        if (stored.isValid()) {
            result.sourceSize = turned ? stored.transposed() : stored;
            const QSize target = fitted(result.sourceSize, area);
            if (target != result.sourceSize)
                reader.setScaledSize(turned ? target.transposed() : target);
        }
        QImage image = reader.read();
        if (!image.isNull()) {
            if (!result.sourceSize.isValid())
                result.sourceSize = image.size();
            const QSize target = fitted(image.size(), area);
            if (target != image.size())
                image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            result.form = Form::image;
            result.image = std::move(image);
            return result;
        }
        result.sourceSize = QSize();
    }
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(path);
    if (mime.name().startsWith(QLatin1String("video/"))) {
        result.form = Form::video;
        return result;
    }
    if (mime.inherits(QStringLiteral("text/plain"))) {
        if (std::optional<PreviewText> text = PreviewText::readFile(path, textLimits, owner)) {
            result.form = Form::text;
            result.text = std::move(text);
            return result;
        }
    }
    result.form = Form::other;
    return result;
}

PreviewViewer::PreviewViewer(QWidget* parent)
    : QStackedWidget(parent)
    , imageLabel_(new QLabel(this))
    , textPage_(new QWidget(this))
    , text_(new PreviewTextEdit(textPage_))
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
    // A stop for Tab, marked, only while the text is longer than the page: a frameless edit shows
    // no focus of its own. A click always gives it the keyboard, so that the keys copy what the
    // mouse selected in a text of a few lines too.
    DesktopKeys::setShowsFocusRing(*text_);
    text_->setFocusPolicy(Qt::ClickFocus);
    connect(text_->verticalScrollBar(), &QScrollBar::rangeChanged, text_,
            [this](int, int most) { text_->setFocusPolicy(most > 0 ? Qt::StrongFocus : Qt::ClickFocus); });
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    blankText_ = new QTextDocument(this);
    blankText_->setDocumentLayout(new QPlainTextDocumentLayout(blankText_));
    text_->setDocument(blankText_);
    // Under a text cut short: what is missing, and where to read all of it.
    textNote_ = new PreviewBand(textPage_);
    textNoteLine_ = new ThemedLabel(MTPTheme::secondaryText(), font(), textNote_);
    textNoteLine_->setText(localized("Only the beginning of this file is shown."));
    textNoteLine_->setWordWrap(true);
    textOpenButton_ = new PreviewActionButton(false, textNote_);
    textOpenButton_->setObjectName(QStringLiteral("openWholeText"));
    textOpenButton_->setText(localized("Open with Default Application"));
    textOpenButton_->setAccessibleName(textOpenButton_->text());
    auto* noteRow = new QHBoxLayout(textNote_);
    noteRow->setContentsMargins(16, 8, 16, 8);
    noteRow->setSpacing(12);
    noteRow->addWidget(textNoteLine_, 1);
    noteRow->addWidget(textOpenButton_);
    textNote_->hide();
    auto* textColumn = new QVBoxLayout(textPage_);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(0);
    textColumn->addWidget(text_, 1);
    textColumn->addWidget(textNote_);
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
    addWidget(textPage_);
    addWidget(other_);
    // A resize settles before the picture is decoded again for it.
    redecode_ = new QTimer(this);
    redecode_->setSingleShot(true);
    redecode_->setInterval(120);
    connect(redecode_, &QTimer::timeout, this, [this] {
        if (form_ == Form::image && imageArea() != decodedArea_)
            startDecoding(imageArea());
    });
    const auto openFile = [this] {
        if (open_)
            open_(path_);
        else
            QDesktopServices::openUrl(QUrl::fromLocalFile(path_));
    };
    connect(openButton_, &QAbstractButton::clicked, this, openFile);
    connect(textOpenButton_, &QAbstractButton::clicked, this, openFile);
}

PreviewViewer::~PreviewViewer() {
    stopPlayback();
    // The edit lets go of the text before the text goes.
    dropText();
}

void PreviewViewer::setFile(const QString& path, const QString& displayName) {
    if (path == path_ && (form_ != Form::none || loading_))
        return;
    path_ = path;
    load(displayName);
}

QString PreviewViewer::shownText() const {
    return text_->toPlainText();
}

bool PreviewViewer::showsTextNote() const {
    return form_ == Form::text && !textNote_->isHidden();
}

bool PreviewViewer::scrollText(const QKeyEvent& key) {
    QScrollBar* bar = text_->verticalScrollBar();
    if (form_ != Form::text || currentWidget() != textPage_ || bar->maximum() <= 0)
        return false;
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    const bool bare = modifiers == Qt::NoModifier;
    std::optional<QAbstractSlider::SliderAction> action;
    if (bare && key.key() == Qt::Key_Up)
        action = QAbstractSlider::SliderSingleStepSub;
    else if (bare && key.key() == Qt::Key_Down)
        action = QAbstractSlider::SliderSingleStepAdd;
    else if (bare && key.key() == Qt::Key_PageUp)
        action = QAbstractSlider::SliderPageStepSub;
    else if (bare && key.key() == Qt::Key_PageDown)
        action = QAbstractSlider::SliderPageStepAdd;
    else if ((bare || modifiers == Qt::ControlModifier) && key.key() == Qt::Key_Home)
        action = QAbstractSlider::SliderToMinimum;
    else if ((bare || modifiers == Qt::ControlModifier) && key.key() == Qt::Key_End)
        action = QAbstractSlider::SliderToMaximum;
    if (!action)
        return false;
    bar->triggerAction(*action);
    return true;
}

void PreviewViewer::stop() {
    stopPlayback();
    // A decode under way is dropped too.
    ++decodeSerial_;
    loading_ = false;
    form_ = Form::none;
}

void PreviewViewer::clear() {
    stop();
    redecode_->stop();
    path_.clear();
    displayName_.clear();
    imageLabel_->clear();
    image_ = QImage();
    sourceSize_ = QSize();
    dropText();
    setCurrentWidget(imageLabel_);
}

void PreviewViewer::dropText() {
    text_->setDocument(blankText_);
    textNote_->hide();
    textContent_.reset();
}

void PreviewViewer::showText(PreviewText text) {
    // Laid out at its size first: the edit scrolls its cursor into view when it takes a document,
    // and in the size of an edit never shown (30 pixels) the first line and the document's margin
    // do not fit, so it would open one line down.
    setCurrentWidget(textPage_);
    QTextDocument* document = text.document();
    document->setDefaultFont(text_->font());
    document->setDocumentLayout(new QPlainTextDocumentLayout(document));
    text_->setDocument(document);
    static_cast<PreviewTextEdit*>(text_)->countLines();
    textNote_->setVisible(!text.isComplete());
    // The last file's text goes once the edit no longer shows it.
    textContent_ = std::move(text);
    form_ = Form::text;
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
    redecode_->stop();
    imageLabel_->clear();
    image_ = QImage();
    sourceSize_ = QSize();
    dropText();
    // Blank until the new file is read: nothing of the last one shows under the new name.
    form_ = Form::none;
    loading_ = true;
    setCurrentWidget(imageLabel_);
    startDecoding(imageArea());
}

QSize PreviewViewer::imageArea() const {
    // Before the first layout the view has no size of its own yet: the screen bounds it.
    QSize area = imageLabel_->size();
    if (!isVisible() || area.isEmpty())
        area = screen() ? screen()->size() : QSize(1920, 1080);
    return area * devicePixelRatioF();
}

void PreviewViewer::startDecoding(QSize area) {
    const quint64 serial = ++decodeSerial_;
    decodedArea_ = area;
    auto* watcher = new QFutureWatcher<Decoded>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, serial] {
        watcher->deleteLater();
        if (serial == decodeSerial_)
            present(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run([path = path_, area, limits = textLimits_, owner = thread()] {
        return decode(path, area, limits, owner);
    }));
}

void PreviewViewer::present(Decoded decoded) {
    const bool again = form_ == Form::image && !loading_;
    loading_ = false;
    switch (decoded.form) {
    case Form::animation:
        movie_ = new QMovie(path_, QByteArray(), this);
        imageLabel_->setMovie(movie_);
        movie_->start();
        form_ = Form::animation;
        setCurrentWidget(imageLabel_);
        break;
    case Form::image:
        image_ = std::move(decoded.image);
        sourceSize_ = decoded.sourceSize;
        form_ = Form::image;
        setCurrentWidget(imageLabel_);
        fitImage();
        break;
    case Form::video:
        showVideo();
        break;
    case Form::text:
        showText(std::move(*decoded.text));
        break;
    case Form::none:
    case Form::other:
        showOther();
        break;
    }
    // A picture decoded again for a new size is no new file.
    if (!again)
        emit loaded();
}

void PreviewViewer::fitImage() {
    if (form_ != Form::image || image_.isNull())
        return;
    const QSize area = imageArea();
    const QSize wanted = fitted(sourceSize_, area);
    // Small images keep their size; larger ones shrink to fit, never grow. Until the picture is
    // decoded again for a new size, a quick scaling of what is there stands in.
    QImage shown = image_;
    if (wanted != image_.size()) {
        shown = image_.scaled(wanted, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        if (area != decodedArea_)
            redecode_->start();
    }
    QPixmap pixmap = QPixmap::fromImage(shown);
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    imageLabel_->setPixmap(pixmap);
}

void PreviewViewer::resizeEvent(QResizeEvent* event) {
    QStackedWidget::resizeEvent(event);
    fitImage();
}

} // namespace kestrune
