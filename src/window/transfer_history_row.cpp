/*
 * Lays out and paints a list row with a symbol on the left, a time on the right and a name above a
 * wrapped sentence between them. The constructor fixes the entry, time text, fonts and height
 * once; painting then works out the horizontal layout from the current width. sizeHint reserves
 * height for as many sentence lines as sentenceLines can return, so the two must change together.
 */
#include "window/transfer_history_row.h"

#include "base/date_text.h"
#include "ui/symbol_icons.h"
#include "ui/theme_palette.h"
#include "window/transfer_panel_rules.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QTextLayout>

namespace kestrune {

namespace {

constexpr int horizontalPadding = 9;
constexpr int spacing = 9;
constexpr int symbolWidth = 18;
constexpr int lineSpacing = 2;
constexpr int verticalPadding = 5;

} // namespace

TransferHistoryRow::TransferHistoryRow(TransferHistoryEntry entry, QWidget* parent)
    : QWidget(parent)
    , entry_(std::move(entry))
    , time_(DateText::string(entry_.recordedAt))
    , nameFont_(interfaceFont(10.5, QFont::Medium))
    , sentenceFont_(interfaceFont(8.5, QFont::Medium))
    , timeFont_(interfaceFont(8, QFont::Medium)) {
    sentenceFont_.setStyleHint(QFont::Monospace);
    // sizeHint measures nameFont_ and sentenceFont_, so both must be ready, style hint included,
    // before the height is fixed.
    setFixedHeight(sizeHint().height());
    setAccessibleName(QStringList{entry_.name, TransferHistoryRowRules::sentence(entry_), time_}.join(
        QStringLiteral(", ")));
    // The row shows at most two lines of the sentence; the tooltip holds it whole, as plain text.
    setToolTip(Qt::convertFromPlainText(
        entry_.name + QLatin1Char('\n') + TransferHistoryRowRules::sentence(entry_), Qt::WhiteSpaceNormal));
}

// QTextLayout finds the break points for the given pixel width, and the text is then cut from the
// sentence at those positions.
QStringList TransferHistoryRow::sentenceLines(int width) const {
    // At most two lines; the second is cut when the sentence needs more.
    const QString sentence = TransferHistoryRowRules::sentence(entry_);
    QTextLayout layout(sentence, sentenceFont_);
    layout.beginLayout();
    QStringList lines;
    while (lines.size() < 2) {
        QTextLine line = layout.createLine();
        // An invalid line means the text is used up, so a short sentence returns a single line.
        if (!line.isValid())
            break;
        // The width must be set before textLength is read, since it decides where the line breaks.
        line.setLineWidth(width);
        if (lines.size() == 1) {
            // The whole remainder is passed, not just what fits on this line, so the ellipsis
            // appears only when text is really left over.
            lines.append(QFontMetrics(sentenceFont_)
                             .elidedText(sentence.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        lines.append(sentence.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

QSize TransferHistoryRow::sizeHint() const {
    // Room for the two lines the sentence may take: the width the row gets in its list is not known
    // here, and a row sized for one line would draw its second over the next row.
    const int height = QFontMetrics(nameFont_).height() + lineSpacing +
                       2 * QFontMetrics(sentenceFont_).height() + 2 * verticalPadding;
    // With font heights of 14 and 11 this gives 14 + 2 + 22 + 10 = 48; smaller fonts stop at
    // minimumHeight.
    return {TransferPanelRules::cardWidth, std::max(minimumHeight, height)};
}

void TransferHistoryRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor background = MTPTheme::muted().resolved(this);
    // Scales the colour's own alpha instead of replacing it: 1.0 becomes 0.52 and 0.5 becomes
    // 0.26.
    background.setAlphaF(background.alphaF() * 0.52);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), MTPTheme::innerRadius, MTPTheme::innerRadius);
    painter.fillPath(shape, background);

    const QColor tint = panelColor(TransferHistoryRowRules::tint(entry_.outcome)).resolved(this);
    const int symbolSize = 14;
    painter.drawPixmap(horizontalPadding + (symbolWidth - symbolSize) / 2, (height() - symbolSize) / 2,
                       SymbolIcons::tinted(TransferHistoryRowRules::symbol(entry_.outcome), symbolSize, tint,
                                           devicePixelRatioF()));

    const QFontMetrics timeMetrics(timeFont_);
    // The time takes its full width first; the name and sentence share what remains.
    const int timeWidth = timeMetrics.horizontalAdvance(time_);
    const int right = width() - horizontalPadding;
    painter.setFont(timeFont_);
    painter.setPen(MTPTheme::tertiaryText().resolved(this));
    painter.drawText(QRect(right - timeWidth, 0, timeWidth, height()), Qt::AlignVCenter | Qt::AlignRight,
                     time_);

    const int left = horizontalPadding + symbolWidth + spacing;
    // At width 300 with a 50 pixel time, right is 291 and left is 36, leaving 291 - 50 - 5 - 36 =
    // 200. A very narrow row gives 0, not a negative width.
    const int textWidth = std::max(0, right - timeWidth - 5 - left);
    const QFontMetrics nameMetrics(nameFont_);
    const QFontMetrics sentenceMetrics(sentenceFont_);
    const QStringList lines = sentenceLines(std::max(1, textWidth));
    const int block = nameMetrics.height() + lineSpacing + int(lines.size()) * sentenceMetrics.height();
    // Centres the lines actually present, so a one-line sentence doesn't leave a gap at the
    // bottom.
    int y = (height() - block) / 2;
    painter.setFont(nameFont_);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(left, y, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(entry_.name, Qt::ElideMiddle, textWidth));
    y += nameMetrics.height() + lineSpacing;
    painter.setFont(sentenceFont_);
    painter.setPen(MTPTheme::secondaryText().resolved(this));
    for (const QString& line : lines) {
        painter.drawText(QRect(left, y, textWidth, sentenceMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, line);
        y += sentenceMetrics.height();
    }
}

} // namespace kestrune
