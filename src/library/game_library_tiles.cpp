#include "library/game_library_tiles.h"

#include "ui/mtp_theme.h"
#include "ui/plain_text.h"
#include "ui/symbol_icons.h"
#include "ui/theme_palette.h"
#include "ui/view_environment.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

namespace kestrune {

namespace {

void setTextColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

void setSymbol(QLabel* label, const QString& symbol, int size, const QColor& colour) {
    label->setPixmap(SymbolIcons::tinted(symbol, size, colour, label->devicePixelRatioF()));
    label->setFixedSize(size, size);
}

// Background, then the outline drawn over the clipped shape.
void paintSurface(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill,
                  const QColor& outline) {
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(rect, radius, radius);
    painter.fillPath(shape, fill);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

} // namespace

// --- GameFact ---

GameFact::GameFact(const QString& icon, const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent)
    , icon_(icon) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(7);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    symbol_ = new QLabel(this);
    label_ = PlainText::label(label, interfaceFont(9.5, QFont::Medium), this);
    heading->addWidget(symbol_);
    heading->addWidget(label_, 1);
    column->addLayout(heading);
    value_ = PlainText::label(value, interfaceFont(11.5, QFont::Bold), this);
    column->addWidget(value_);
    column->addStretch(1);
    setMinimumHeight(minimumTileHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // One element for assistive tools: the label and its value read together.
    setAccessibleName(label + QStringLiteral(": ") + value);
    applyColours();
}

QString GameFact::label() const {
    return label_->text();
}

QString GameFact::value() const {
    return value_->text();
}

void GameFact::setValue(const QString& value) {
    value_->setText(value);
    setAccessibleName(label_->text() + QStringLiteral(": ") + value);
}

void GameFact::applyColours() {
    const QColor secondary = MTPTheme::secondaryText().resolved(this);
    setSymbol(symbol_, icon_, label_->fontMetrics().height(), secondary);
    setTextColour(label_, secondary);
    setTextColour(value_, MTPTheme::primaryText().resolved(this));
}

void GameFact::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

void GameFact::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintSurface(painter, QRectF(rect()), 12, MTPTheme::card().resolved(this),
                 withAlpha(MTPTheme::border().resolved(this), 0.62));
}

// --- LibraryMetricCard ---

namespace {

constexpr int metricPadding = 10;
constexpr int metricSymbolSquare = 36;
constexpr int metricSpacing = 10;

QFont metricValueFont() {
    return interfaceFont(15, QFont::Bold);
}

QFont metricLabelFont() {
    return interfaceFont(9.5);
}

} // namespace

LibraryMetricCard::LibraryMetricCard(const QString& icon, const QString& value, const QString& label,
                                     QWidget* parent)
    : QWidget(parent)
    , icon_(icon)
    , value_(value)
    , label_(label) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    describe();
}

void LibraryMetricCard::setValue(const QString& value) {
    if (value == value_)
        return;
    previousValue_ = value_;
    value_ = value;
    describe();
    // A longer value ("827 h 52 min" after "Unavailable") needs a wider card: the banner's row
    // shares its width by the cards' new sizes, or puts them one above the other.
    updateGeometry();
    if (ViewEnvironment::motionReduced() || !isVisible()) {
        fade_ = 1;
        update();
        return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(fadeMilliseconds);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& progress) {
        fade_ = progress.toReal();
        update();
    });
    fade_ = 0;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void LibraryMetricCard::describe() {
    setAccessibleName(value_ + QLatin1Char(' ') + label_);
}

qreal LibraryMetricCard::textWidth() const {
    return width() - (metricPadding + metricSymbolSquare + metricSpacing) - metricPadding;
}

// Measured and cut in fractions of a pixel: a card at its size hint holds its texts whole, where
// whole pixels rounded "827 h 52 min" down to a width it did not fit.
QString LibraryMetricCard::shownValue() const {
    return QFontMetricsF(metricValueFont()).elidedText(value_, Qt::ElideRight, textWidth());
}

QString LibraryMetricCard::shownLabel() const {
    return QFontMetricsF(metricLabelFont()).elidedText(label_, Qt::ElideRight, textWidth());
}

QSize LibraryMetricCard::sizeHint() const {
    const QFontMetricsF value(metricValueFont());
    const QFontMetricsF label(metricLabelFont());
    const int textWidth =
        int(std::ceil(std::max(value.horizontalAdvance(value_), label.horizontalAdvance(label_))));
    const int textHeight = int(std::ceil(value.height() + 2 + label.height()));
    return {metricPadding * 2 + metricSymbolSquare + metricSpacing + textWidth,
            std::max(minimumTileHeight, metricPadding * 2 + std::max(metricSymbolSquare, textHeight))};
}

QSize LibraryMetricCard::minimumSizeHint() const {
    return {metricPadding * 2 + metricSymbolSquare + metricSpacing + 40, sizeHint().height()};
}

void LibraryMetricCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF bounds(rect());
    paintSurface(painter, bounds, 14, QColor::fromRgbF(1, 1, 1, 0.065f), QColor::fromRgbF(1, 1, 1, 0.08f));

    const QRectF square(metricPadding, (bounds.height() - metricSymbolSquare) / 2, metricSymbolSquare,
                        metricSymbolSquare);
    QPainterPath squareShape;
    squareShape.addRoundedRect(square, 10, 10);
    painter.fillPath(squareShape, QColor::fromRgbF(1, 1, 1, 0.08f));
    const int symbolSize = 16;
    painter.drawPixmap(
        QPointF(square.center().x() - symbolSize / 2.0, square.center().y() - symbolSize / 2.0),
        SymbolIcons::tinted(icon_, symbolSize, QColor::fromRgbF(1, 1, 1, 0.72f), devicePixelRatioF()));

    const QFont valueFont = metricValueFont();
    const QFont labelFont = metricLabelFont();
    const QFontMetrics valueMetrics(valueFont);
    const QFontMetrics labelMetrics(labelFont);
    const qreal left = square.right() + metricSpacing;
    const qreal width = bounds.width() - left - metricPadding;
    const qreal textHeight = valueMetrics.height() + 2 + labelMetrics.height();
    const qreal top = (bounds.height() - textHeight) / 2;
    const QRectF valueRect(left, top, width, valueMetrics.height());
    painter.setFont(valueFont);
    auto drawValue = [&](const QString& text, qreal opacity) {
        painter.setPen(QColor::fromRgbF(1, 1, 1, float(opacity)));
        painter.drawText(valueRect, Qt::AlignLeft | Qt::AlignVCenter, text);
    };
    if (fade_ < 1)
        drawValue(QFontMetricsF(valueFont).elidedText(previousValue_, Qt::ElideRight, width), 1 - fade_);
    drawValue(shownValue(), fade_);
    painter.setFont(labelFont);
    painter.setPen(QColor::fromRgbF(1, 1, 1, 0.58f));
    painter.drawText(QRectF(left, valueRect.bottom() + 2, width, labelMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, shownLabel());
}

// --- LibraryEmptyState ---

LibraryEmptyState::LibraryEmptyState(const QString& icon, const QString& title, const QString& detail,
                                     QWidget* parent)
    : QWidget(parent)
    , icon_(icon) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);
    column->addStretch(1);
    symbol_ = new QLabel(this);
    column->addWidget(symbol_, 0, Qt::AlignHCenter);
    title_ = PlainText::label(title, interfaceFont(15, QFont::Bold), this);
    title_->setAlignment(Qt::AlignHCenter);
    column->addWidget(title_);
    detail_ = PlainText::label(detail, interfaceFont(11), this);
    detail_->setAlignment(Qt::AlignHCenter);
    detail_->setWordWrap(true);
    column->addWidget(detail_);
    column->addStretch(1);
    setMinimumHeight(minimumStateHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(title);
    setAccessibleDescription(detail);
    applyColours();
}

QString LibraryEmptyState::title() const {
    return title_->text();
}

QString LibraryEmptyState::detail() const {
    return detail_->text();
}

void LibraryEmptyState::applyColours() {
    setSymbol(symbol_, icon_, 32, MTPTheme::tertiaryText().resolved(this));
    setTextColour(title_, MTPTheme::primaryText().resolved(this));
    setTextColour(detail_, MTPTheme::secondaryText().resolved(this));
}

void LibraryEmptyState::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

void LibraryEmptyState::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintSurface(painter, QRectF(rect()), 18, MTPTheme::card().resolved(this),
                 withAlpha(MTPTheme::border().resolved(this), 0.62));
}

} // namespace kestrune
