/*
 * Shows one screenshot in a dialog: an image view fills the layout, and a round close button
 * floats above it, outside the layout. The constructor hands the loader and the location to the
 * image view, which does the showing. Since no layout places the button, each resize moves it back
 * to the top right corner.
 */
#include "translations/translation_screenshot_sheet.h"

#include "base/localization.h"
#include "translations/translation_screenshot_image_view.h"
#include "ui/desktop_keys.h"
#include "ui/mtp_theme.h"
#include "ui/symbol_icons.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kestrune {

namespace {

constexpr int imageMargin = 32;
constexpr int closeSize = 40;
// The button covers 16 to 56 from the top and right edges, while the image view starts at 32, so
// the two overlap by 24 each way.
constexpr int closeMargin = 16;

// The sheet's close control: the cross on an elevated circle, no chrome of its own.
class CloseCircleButton : public QAbstractButton {
public:
    explicit CloseCircleButton(QWidget* parent)
        : QAbstractButton(parent) {
        setObjectName(QStringLiteral("closeButton"));
        DesktopKeys::setDrawsOwnFocusMark(*this);
        setAccessibleName(localized("Close"));
        setToolTip(localized("Close"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(closeSize, closeSize);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-unit inset leaves a circle 39 wide in the 40 wide button, so its antialiased
        // edge is not cut off.
        const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor fill = MTPTheme::elevated().resolved(this);
        if (isDown())
            fill = fill.darker(110);
        painter.setPen(hasFocus() ? QPen(MTPTheme::link().resolved(this), 2) : Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(circle);
        const int symbolSize = 16;
        // The symbol is made for the screen's pixel ratio, then its whole pixel area is drawn into
        // a target 16 units wide. It therefore keeps its size on a dense screen and only gains
        // detail.
        const QPixmap symbol = SymbolIcons::tinted(
            QStringLiteral("xmark"), symbolSize, MTPTheme::primaryText().resolved(this), devicePixelRatioF());
        QRectF target(QPointF(), QSizeF(symbolSize, symbolSize));
        target.moveCenter(circle.center());
        painter.drawPixmap(target, symbol, QRectF(symbol.rect()));
    }
};

} // namespace

TranslationScreenshotSheet::TranslationScreenshotSheet(TranslationScreenshotLoader& loader, const QUrl& url,
                                                       QWidget* parent)
    : QDialog(parent)
    , url_(url) {
    setObjectName(QStringLiteral("translationScreenshotSheet"));
    setWindowTitle(localized("Translation screenshots"));
    setMinimumSize(minimumSheetWidth, minimumSheetHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(imageMargin, imageMargin, imageMargin, imageMargin);
    image_ = new TranslationScreenshotImageView(loader, url, this);
    image_->setAccessibleName(localized("Translation screenshots"));
    // Pressing it does nothing here: the keyboard's place while the sheet is open (with its
    // ring), so a Space or Return meant for the picture closes nothing; Escape closes, and Tab
    // reaches "Close".
    image_->setFocusPolicy(Qt::TabFocus);
    image_->setAttribute(Qt::WA_TransparentForMouseEvents);
    image_->setCursor(Qt::ArrowCursor);
    image_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column->addWidget(image_);
    // Created after the image view, so it starts above it among the siblings.
    close_ = new CloseCircleButton(this);
    // Escape also ends a QDialog through reject(), so both ways of closing emit the same finished
    // signal.
    connect(close_, &QAbstractButton::clicked, this, &QDialog::reject);
    DesktopKeys::keepKeyboardOff(*close_);
    image_->setFocus();
}

void TranslationScreenshotSheet::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // At the minimum width of 760 the left edge is 760 - 16 - 40 = 704.
    close_->move(width() - closeMargin - closeSize, closeMargin);
    close_->raise();
}

void TranslationScreenshotSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), MTPTheme::canvas().resolved(this));
}

} // namespace kestrune
