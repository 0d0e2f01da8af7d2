/*
 * Draws the small controls of the preview with QPainter: round and labelled buttons, a preparing
 * spinner, label-and-value cells, elided text lines and a plain band. Colours are resolved from
 * the theme inside each paint, so a repaint is enough to pick up another appearance. Setters store
 * their value, then ask for a repaint, and for a new layout where the size hint may change. The
 * action button and the preparing indicator share one spinner: a timer owned by the widget
 * advances an angle, and the paint code turns that angle into an arc.
 */
#include "preview/preview_controls_view.h"

#include "base/app_text_size.h"
#include "preview/preview_sheet_rules.h"
#include "ui/plain_text.h"
#include "ui/symbol_icons.h"
#include "ui/theme_palette.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <algorithm>

namespace kestrune {

namespace {

// A full turn is 360 / 30 = 12 steps of 80 ms, so 960 ms.
constexpr int spinnerStepMs = 80;
constexpr int spinnerStepDegrees = 30;

// The opacity is scaled to an 8-bit alpha and truncated: 0.12 gives 30. The widget takes ownership
// of the effect and holds one at a time, so a second call would replace the first shadow.
void addShadow(QWidget* widget, qreal opacity, qreal blur, qreal dy) {
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setColor(QColor(0, 0, 0, int(opacity * 255)));
    shadow->setBlurRadius(blur);
    shadow->setOffset(0, dy);
    widget->setGraphicsEffect(shadow);
}

// The translucent surface of controls floating over the preview.
// Lighter than the surfaces under it in either appearance, like a frosted pane.
QColor floatingSurface(const QWidget* widget) {
    // The pair of colours is built once, on the first call; which of the two applies is still
    // decided per widget on each call.
    static const ThemeColor surface(MTPTheme::elevated().light(), MTPTheme::muted().dark());
    QColor colour = surface.resolved(widget);
    colour.setAlphaF(0.9f);
    return colour;
}

// Returns a stopped timer; the caller starts it. The lambda keeps a reference to the angle, so the
// angle must live as long as the owner, as a member of it does. The owner is both parent and
// context of the connection, so the timer and the connection go with it.
QTimer* spinTimer(QWidget* owner, int& angle) {
    auto* timer = new QTimer(owner);
    timer->setInterval(spinnerStepMs);
    QObject::connect(timer, &QTimer::timeout, owner, [owner, &angle] {
        // The remainder keeps the angle in 0 to 359: after 330 comes 0.
        angle = (angle + spinnerStepDegrees) % 360;
        owner->update();
    });
    return timer;
}

} // namespace

// Paints a faint full circle and over it an arc of 100 degrees that starts at the given angle,
// measured clockwise from twelve o'clock. Angle 0 starts at Qt's 90 degrees, the top; angle 30
// starts at 60, which is one o'clock. The painter's state is restored, so callers keep their pen
// and brush.
void paintPreviewSpinner(QPainter& painter, const QRectF& rect, const QColor& colour, int angle) {
    painter.save();
    QPen pen(colour, std::max(1.5, rect.width() / 8));
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A stroke is centred on its path, so the circle shrinks by half the pen width to stay inside
    // the rectangle. A 16-wide rectangle gets a pen of 2 and an inset of 1.
    const qreal inset = pen.widthF() / 2;
    QColor faint = colour;
    faint.setAlphaF(colour.alphaF() * 0.25f);
    const QRectF circle = rect.adjusted(inset, inset, -inset, -inset);
    painter.setPen(QPen(faint, pen.widthF()));
    painter.drawEllipse(circle);
    painter.setPen(pen);
    // Qt counts angles anticlockwise in sixteenths of a degree; the arc turns clockwise.
    painter.drawArc(circle, (90 - angle) * 16, -100 * 16);
    painter.restore();
}

PreviewRoundButton::PreviewRoundButton(Kind kind, const QString& symbol, const QString& label,
                                       QWidget* parent)
    : AnimatedPressButton(parent)
    , kind_(kind)
    , symbol_(symbol) {
    setFixedSize(side, side);
    setToolTip(label);
    setAccessibleName(label);
    if (kind == Kind::navigation)
        addShadow(this, 0.12, 8, 3);
}

PressEffect PreviewRoundButton::effectFor(bool pressed) const {
    return PressableButtonStyle::effect(pressed, reduceMotion());
}

qreal PreviewRoundButton::disabledOpacity() const {
    // Navigation buttons fade to their own value when disabled; the other kind keeps that of the
    // base class.
    return kind_ == Kind::navigation ? 0.34 : AnimatedPressButton::disabledOpacity();
}

void PreviewRoundButton::paintButton(QPainter& painter, const QRectF& rect, qreal) {
    painter.setPen(Qt::NoPen);
    QColor symbolColour;
    int symbolSize = 0;
    if (kind_ == Kind::navigation) {
        painter.setBrush(floatingSurface(this));
        painter.setPen(QPen(MTPTheme::border().resolved(this), 1));
        // Half a pixel inwards keeps the 1-wide outline within the button's rectangle.
        painter.drawEllipse(rect.adjusted(0.5, 0.5, -0.5, -0.5));
        painter.setPen(Qt::NoPen);
        symbolColour = MTPTheme::primaryText().resolved(this);
        symbolSize = 16;
    } else {
        QColor fill = MTPTheme::muted().resolved(this);
        fill.setAlphaF(0.86f);
        painter.setBrush(fill);
        painter.drawRoundedRect(rect, 9, 9);
        symbolColour = MTPTheme::secondaryText().resolved(this);
        symbolSize = 13;
    }
    const QPixmap glyph = SymbolIcons::tinted(symbol_, symbolSize, symbolColour, devicePixelRatioF());
    // Centres the glyph by its logical size; the device pixel ratio passed above concerns only its
    // sharpness. A size of 16 starts 8 left of and 8 above the centre.
    const QPointF origin = rect.center() - QPointF(symbolSize / 2.0, symbolSize / 2.0);
    painter.drawPixmap(origin, glyph);
}

PreviewActionButton::PreviewActionButton(bool primary, QWidget* parent)
    : AnimatedPressButton(parent)
    , primary_(primary)
    , spin_(spinTimer(this, angle_)) {
    applyTextSize();
    addShadow(this, primary ? 0.08 : 0.035, 5, 2);
}

void PreviewActionButton::setSymbol(const QString& symbol) {
    if (symbol_ == symbol)
        return;
    symbol_ = symbol;
    // Going from no symbol to one, or back, changes symbolWidth() and with it the size hint.
    updateGeometry();
    update();
}

void PreviewActionButton::setBusy(bool busy) {
    if (busy_ == busy)
        return;
    // The angle is kept when the timer stops, so the next busy period goes on from where the last
    // one ended.
    busy_ = busy;
    if (busy)
        spin_->start();
    else
        spin_->stop();
    update();
}

// Reads the text size at the moment of the call, so it has to be called again after that setting
// changes.
void PreviewActionButton::applyTextSize() {
    setFont(fixedInterfaceFont(PreviewSheetRules::actionButtonFontSize(AppTextSize::current()), QFont::Bold));
    updateGeometry();
}

QSize PreviewActionButton::sizeHint() const {
    const QFontMetrics metrics(font());
    const int content = symbolWidth() + metrics.horizontalAdvance(text());
    return {content + 2 * horizontalPadding, std::max(minimumHeight, metrics.height() + 8)};
}

int PreviewActionButton::symbolWidth() const {
    // The spinner takes the same room as the symbol, so a button with a symbol keeps its content
    // width when it turns busy.
    return busy_ || !symbol_.isEmpty() ? symbolSize + symbolSpacing : 0;
}

PressEffect PreviewActionButton::effect(bool primary, bool pressed, bool reduceMotion) {
    if (!pressed)
        return {};
    // With reduced motion the middle value stays at 1, and the press shows through the last one
    // alone.
    return {1, reduceMotion ? 1.0 : 0.96, primary ? 0.82 : 0.72};
}

PressEffect PreviewActionButton::effectFor(bool pressed) const {
    return effect(primary_, pressed, reduceMotion());
}

void PreviewActionButton::paintButton(QPainter& painter, const QRectF& rect, qreal backgroundOpacity) {
    const QRectF shape = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = primary_ ? MTPTheme::link().resolved(this) : MTPTheme::card().resolved(this);
    // Multiplies the theme colour's own alpha instead of replacing it; the outline and the text
    // are not faded by this factor.
    fill.setAlphaF(float(fill.alphaF() * backgroundOpacity));
    if (primary_) {
        painter.setPen(Qt::NoPen);
    } else {
        QColor outline = MTPTheme::border().resolved(this);
        outline.setAlphaF(outline.alphaF() * 0.72f);
        painter.setPen(QPen(outline, 1));
    }
    painter.setBrush(fill);
    painter.drawRoundedRect(shape, MTPTheme::innerRadius, MTPTheme::innerRadius);

    const QColor ink = primary_ ? QColor(Qt::white) : MTPTheme::primaryText().resolved(this);
    const QFontMetrics metrics(font());
    const qreal content = symbolWidth() + metrics.horizontalAdvance(text());
    // Centres symbol and text as one block, but not closer to the edge than the padding. With a
    // width of 100 and content of 60 the block starts at 20; content of 120 would give -10, so the
    // padding wins and the text is elided.
    const qreal left = rect.left() + std::max<qreal>(horizontalPadding, (rect.width() - content) / 2);
    const QRectF symbolRect(left, rect.center().y() - symbolSize / 2.0, symbolSize, symbolSize);
    if (busy_)
        paintPreviewSpinner(painter, symbolRect.adjusted(1, 1, -1, -1), ink, angle_);
    else if (!symbol_.isEmpty())
        painter.drawPixmap(symbolRect.topLeft(),
                           SymbolIcons::tinted(symbol_, symbolSize, ink, devicePixelRatioF()));
    painter.setPen(ink);
    painter.setFont(font());
    const qreal textLeft = left + symbolWidth();
    // The extra 1 is slack for elision: at exactly the hinted width the room is the text's advance
    // plus 1, so the text is not cut by rounding.
    const QRectF textRect(textLeft, rect.top(), rect.right() - horizontalPadding - textLeft + 1,
                          rect.height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(text(), Qt::ElideRight, int(textRect.width())));
}

void PreviewActionButton::paintFocusRing(QPainter& painter, const QRectF& rect) {
    // The primary button is filled with the link colour, so its ring is white, like its text, and
    // lies inside the shape.
    if (primary_)
        paintInsetRing(painter, rect, Qt::white, MTPTheme::innerRadius);
    else
        AnimatedPressButton::paintFocusRing(painter, rect);
}

PreviewPreparingIndicator::PreviewPreparingIndicator(QWidget* parent)
    : QWidget(parent)
    , spin_(spinTimer(this, angle_)) {
    setFixedSize(side, side);
    // Clicks pass through to what lies beneath the indicator.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QStringLiteral("…"));
}

void PreviewPreparingIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(floatingSurface(this));
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    // 12 points of room on every side of a small spinner.
    paintPreviewSpinner(painter, QRectF(rect()).adjusted(12, 12, -12, -12),
                        MTPTheme::secondaryText().resolved(this), angle_);
}

// The timer runs between show and hide only, so a hidden indicator causes no periodic wake-ups.
void PreviewPreparingIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    spin_->start();
}

void PreviewPreparingIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    spin_->stop();
}

PreviewMetadataValue::PreviewMetadataValue(QWidget* parent)
    : QWidget(parent) {
    applyTextSize();
}

// Sets the fonts that setContent() measures with, so the constructor calls it first. It leaves the
// fixed width alone: after a change of text size, setContent() must run again for Fit::whole to
// hold.
void PreviewMetadataValue::applyTextSize() {
    const AppTextSize size = AppTextSize::current();
    labelFont_ = fixedInterfaceFont(PreviewSheetRules::metadataLabelFontSize(size), QFont::Medium);
    labelFont_.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    valueFont_ = fixedInterfaceFont(PreviewSheetRules::metadataValueFontSize(size), QFont::Medium);
    updateGeometry();
    update();
}

void PreviewMetadataValue::setContent(const QString& label, const QString& value, double width, Fit fit) {
    label_ = label;
    value_ = value;
    int shown = int(width);
    // Fit::whole widens the cell until neither line is elided; the label is measured in capitals
    // because it is painted so. With a width of 80, a value of 95 and a label of 60, the cell
    // becomes max(80, 96, 61) = 96. Otherwise the given width stands and the tooltip still carries
    // the full value.
    if (fit == Fit::whole)
        shown = std::max({shown, QFontMetrics(valueFont_).horizontalAdvance(value) + 1,
                          QFontMetrics(labelFont_).horizontalAdvance(label.toUpper()) + 1});
    setFixedWidth(shown);
    setAccessibleName(label + QStringLiteral(": ") + value);
    // The type comes from the file's name: never read as markup.
    setToolTip(PlainText::toolTip(value));
    updateGeometry();
    update();
}

QString PreviewMetadataValue::shownValue() const {
    return QFontMetrics(valueFont_).elidedText(value_, Qt::ElideRight, width());
}

QSize PreviewMetadataValue::sizeHint() const {
    return {width(), QFontMetrics(labelFont_).height() + 4 + QFontMetrics(valueFont_).height()};
}

void PreviewMetadataValue::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int labelHeight = QFontMetrics(labelFont_).height();
    const int valueHeight = QFontMetrics(valueFont_).height();
    // Centres the two lines and their gap of 4 as a block. In a height of 40 with lines of 12 and
    // 16, the label starts at 4 and the value at 4 + 12 + 4 = 20.
    const int top = (height() - labelHeight - 4 - valueHeight) / 2;
    painter.setFont(labelFont_);
    painter.setPen(MTPTheme::tertiaryText().resolved(this));
    painter.drawText(QRect(0, top, width(), labelHeight),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetrics(labelFont_).elidedText(label_.toUpper(), Qt::ElideRight, width()));
    painter.setFont(valueFont_);
    painter.setPen(MTPTheme::primaryText().resolved(this));
    painter.drawText(QRect(0, top + labelHeight + 4, width(), valueHeight),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownValue());
}

PreviewTextLine::PreviewTextLine(const ThemeColor& colour, Qt::TextElideMode elide, QWidget* parent)
    : QWidget(parent)
    , colour_(colour)
    , elide_(elide) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PreviewTextLine::setText(const QString& text) {
    if (text_ == text)
        return;
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

QString PreviewTextLine::shownText() const {
    return fontMetrics().elidedText(text_, elide_, width());
}

QSize PreviewTextLine::sizeHint() const {
    // One spare pixel, so that the text at its hinted width is not elided.
    return {fontMetrics().horizontalAdvance(text_) + 1, fontMetrics().height()};
}

QSize PreviewTextLine::minimumSizeHint() const {
    // Any width: the text is cut to what is left.
    return {elide_ == Qt::ElideNone ? sizeHint().width() : 1, fontMetrics().height()};
}

void PreviewTextLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(colour_.resolved(this));
    painter.drawText(rect(), alignment_ | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

void PreviewTextLine::setAlignment(Qt::Alignment horizontal) {
    // Vertical flags are dropped, since paintEvent() adds its own vertical centring.
    alignment_ = horizontal & Qt::AlignHorizontal_Mask;
    update();
}

void PreviewTextLine::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Both size hints come from the font's metrics, so the layout has to ask for them again.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
}

PreviewBand::PreviewBand(QWidget* parent)
    : QWidget(parent) {}

void PreviewBand::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), MTPTheme::elevated().resolved(this));
}

} // namespace kestrune
