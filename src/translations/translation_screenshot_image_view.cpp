#include "translations/translation_screenshot_image_view.h"

#include "ui/desktop_keys.h"
#include "ui/mtp_theme.h"
#include "ui/symbol_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace kestrune {

namespace {

constexpr qreal frameRadius = 10;
constexpr int failureSymbolSize = 24;
constexpr int spinnerSteps = 12;

} // namespace

TranslationScreenshotImageView::TranslationScreenshotImageView(TranslationScreenshotLoader& loader, QUrl url,
                                                               QWidget* parent)
    : QAbstractButton(parent)
    , loader_(&loader)
    , url_(std::move(url))
    , spinner_(new QTimer(this)) {
    setObjectName(QStringLiteral("translationScreenshotImage"));
    DesktopKeys::setDrawsOwnFocusMark(*this);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    spinner_->setInterval(80);
    connect(spinner_, &QTimer::timeout, this, [this] {
        spinnerStep_ = (spinnerStep_ + 1) % spinnerSteps;
        if (phase() != TranslationScreenshotLoader::Phase::loading)
            spinner_->stop();
        update();
    });
    connect(&loader, &TranslationScreenshotLoader::finished, this,
            &TranslationScreenshotImageView::loaderFinished);
}

TranslationScreenshotLoader::Phase TranslationScreenshotImageView::phase() const {
    if (!loader_ || !requested_)
        return TranslationScreenshotLoader::Phase::idle;
    return loader_->phase(url_);
}

void TranslationScreenshotImageView::setFramed(bool framed) {
    framed_ = framed;
    update();
}

void TranslationScreenshotImageView::loaderFinished(const QUrl& url) {
    if (url != url_ || !requested_)
        return;
    spinner_->stop();
    update();
}

void TranslationScreenshotImageView::paintEvent(QPaintEvent*) {
    if (!requested_ && loader_) {
        // Drawn for the first time: the image is in view now.
        requested_ = true;
        loader_->request(url_);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath frame;
    frame.addRoundedRect(area, frameRadius, frameRadius);
    if (framed_) {
        painter.fillPath(frame, MTPTheme::elevated().resolved(this));
        painter.setClipPath(frame);
    }

    switch (phase()) {
    case TranslationScreenshotLoader::Phase::loaded: {
        const QImage image = loader_->image(url_);
        QSizeF size = image.size();
        size.scale(area.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(), size);
        target.moveCenter(area.center());
        painter.drawImage(target, image);
        break;
    }
    case TranslationScreenshotLoader::Phase::failed: {
        const QPixmap symbol =
            SymbolIcons::tinted(QStringLiteral("photo.badge.exclamationmark"), failureSymbolSize,
                                MTPTheme::tertiaryText().resolved(this), devicePixelRatioF());
        QRectF target(QPointF(), QSizeF(failureSymbolSize, failureSymbolSize));
        target.moveCenter(area.center());
        painter.drawPixmap(target, symbol, QRectF(symbol.rect()));
        break;
    }
    case TranslationScreenshotLoader::Phase::loading:
        paintSpinner(painter, area);
        if (!spinner_->isActive())
            spinner_->start();
        break;
    case TranslationScreenshotLoader::Phase::idle:
        break;
    }

    painter.setClipping(false);
    if (framed_) {
        painter.setPen(QPen(MTPTheme::imageOutline().resolved(this), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(frame);
    }
    if (hasFocus()) {
        painter.setPen(QPen(MTPTheme::link().resolved(this), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(area.adjusted(1, 1, -1, -1), frameRadius, frameRadius);
    }
}

void TranslationScreenshotImageView::paintSpinner(QPainter& painter, const QRectF& area) {
    // The desktop's busy indicator: spokes fading round a circle.
    const QPointF centre = area.center();
    const QColor colour = MTPTheme::secondaryText().resolved(this);
    painter.save();
    painter.translate(centre);
    for (int spoke = 0; spoke < spinnerSteps; ++spoke) {
        QColor shade = colour;
        const int age = (spinnerStep_ - spoke + spinnerSteps) % spinnerSteps;
        shade.setAlphaF(float(1.0 - age / double(spinnerSteps) * 0.85));
        painter.setPen(QPen(shade, 2, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -5), QPointF(0, -9));
        painter.rotate(360.0 / spinnerSteps);
    }
    painter.restore();
}

} // namespace kestrune
