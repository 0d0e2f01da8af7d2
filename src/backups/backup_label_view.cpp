#include "backups/backup_label_view.h"

#include "ui/plain_text.h"
#include "ui/symbol_icons.h"

#include <QEvent>
#include <QPainter>

namespace kestrune {

ToneLabel::ToneLabel(const QString& text, const ThemeColor& colour, const QFont& font, QWidget* parent)
    : QLabel(parent)
    , colour_(colour) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(font);
    apply();
}

void ToneLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !applying_)
        apply();
}

void ToneLabel::apply() {
    applying_ = true;
    QPalette shown = palette();
    shown.setColor(QPalette::WindowText, colour_.resolved(shown));
    setPalette(shown);
    applying_ = false;
}

PathLabel::PathLabel(QString path, const ThemeColor& colour, const QFont& font, QWidget* parent,
                     Qt::TextElideMode elide)
    : ToneLabel(path, colour, font, parent)
    , path_(std::move(path))
    , elide_(elide) {
    setToolTip(PlainText::toolTip(path_));
    setMinimumWidth(1);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QString PathLabel::shownText() const {
    return QFontMetrics(font()).elidedText(path_, elide_, std::max(1, contentsRect().width()));
}

void PathLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(contentsRect(), int(Qt::AlignLeft | Qt::AlignVCenter), shownText());
}

ToneSymbol::ToneSymbol(QString symbol, const ThemeColor& colour, QWidget* parent)
    : QLabel(parent)
    , symbol_(std::move(symbol))
    , colour_(colour) {
    setAlignment(Qt::AlignCenter);
    apply();
}

void ToneSymbol::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        apply();
}

void ToneSymbol::apply() {
    setPixmap(SymbolIcons::tinted(symbol_, 16, colour_.resolved(palette()), devicePixelRatioF()));
}

} // namespace kestrune
