/*
 * Works out column widths, measures tile heights and paints grid tiles, keeping nothing between
 * calls. A column width leads to a tile height, and the painter then fills a rectangle that should
 * have that same width and at least that height. Measuring and painting each walk the same stack
 * of thumbnail, name, optional subtitle and details, sharing the fonts, the line breaking and the
 * detail texts. A change to the spacing or order of one walk has to be made in the other too, or
 * text gets clipped or gaps appear.
 */
#include "browser/browser_grid_tile.h"

#include "base/date_text.h"
#include "base/localization.h"
#include "browser/file_row.h"
#include "ui/mtp_theme.h"
#include "ui/theme_palette.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace kestrune {

namespace BrowserGridTilePresentation {

// Size 132 gives 33; the smallest size, 92, gives 23 and is raised to 24.
int placeholderSymbolSize(double thumbnailSize) {
    return std::max(24, int(std::lround(0.25 * thumbnailSize)));
}

// The first entry is present for every object, so the painter can take it unchecked; a second
// entry exists only with a date, and its presence decides how much height is reserved.
QStringList detailLines(const MTPObject& object, const QLocale& locale) {
    QStringList lines{object.isFolder() ? localized("Folder") : BrowserByteCount::text(object.size, locale)};
    if (const std::optional<QDateTime> date = FileRowPresentation::displayDate(object))
        lines.append(DateText::string(date));
    return lines;
}

QString accessibleName(const MTPObject& object, const std::optional<QString>& subtitle) {
    return subtitle ? object.name + QStringLiteral(", ") + *subtitle : object.name;
}

QString accessibleValue(bool selected) {
    return selected ? localized("Selected") : QString();
}

QStringList nameLines(const QString& name, const QFont& font, int width) {
    const QFontMetrics metrics(font);
    if (metrics.horizontalAdvance(name) <= width)
        return {name};
    QTextLayout layout(name, font);
    // A name without spaces (a clip's "2024061512345600-57B4628D2267231D57E0FC1078C0596D.mp4")
    // breaks where the line ends; at word boundaries alone it would fill the first line whole.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // Only the first line is laid out, to find where it breaks. The remainder is shortened by the
    // font metrics instead, which keeps the end of a long name, such as its extension, visible.
    layout.beginLayout();
    QTextLine first = layout.createLine();
    first.setLineWidth(width);
    layout.endLayout();
    const int cut = std::clamp(first.textLength(), 1, int(name.size()) - 1);
    const QString rest = name.mid(cut);
    return {name.left(cut), metrics.elidedText(rest, Qt::ElideMiddle, width)};
}

} // namespace BrowserGridTilePresentation

// A row of n tiles needs n widths but only n - 1 gaps, so one gap is added to the available width
// before dividing. With 600 available and size 132, 616 / 148 gives 4 columns, and (600 - 48) / 4
// makes each 138 wide. The width stays between 132 and 168: a lone column in 279 stops at 168, and
// one in 100 still gets 132, wider than the space.
BrowserGridColumns BrowserGridColumns::fit(int availableWidth, int thumbnailSize) {
    const int minimum = std::max(1, thumbnailSize);
    const int count = std::max(1, (availableWidth + spacing) / (minimum + spacing));
    const int share = (availableWidth - (count - 1) * spacing) / count;
    return {count, std::clamp(share, minimum, minimum + extraWidth)};
}

namespace {

using namespace BrowserGridTilePresentation;

// These three fonts serve both the measuring and the painting, so a size changed here keeps the
// two in step.
QFont nameFont() {
    return interfaceFont(11.5, QFont::Medium);
}
QFont subtitleFont() {
    return interfaceFont(10);
}
QFont detailFont() {
    return interfaceFont(10, QFont::Medium);
}

} // namespace

// The width must be the one the tile is painted with, since the name may break differently at
// another width. A subtitle that is present but empty still takes its line.
int browserGridTileHeight(const BrowserGridTileContent& tile, int width, const QWidget* widget) {
    const int content = width - 2 * inset;
    const QFontMetrics name(nameFont());
    int height = inset + tile.thumbnailSize + partSpacing;
    height += int(nameLines(tile.object->name, nameFont(), content).size()) * name.lineSpacing();
    if (tile.subtitle)
        height += partSpacing + QFontMetrics(subtitleFont()).lineSpacing();
    const QLocale locale = widget ? widget->locale() : QLocale();
    // The first detail line, and up to two for the date.
    const int lines = detailLines(*tile.object, locale).size() > 1 ? 3 : 1;
    // Each reserved line carries 2 extra points, which covers the gap the painter leaves below the
    // first detail line.
    height += partSpacing + lines * (QFontMetrics(detailFont()).lineSpacing() + 2);
    return std::max(40, height + inset);
}

void paintBrowserGridTile(QPainter& painter, const QRect& rect, const BrowserGridTileContent& tile,
                          const QWidget* widget) {
    const QColor accent = MTPTheme::link().resolved(widget);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(rect), cornerRadius, cornerRadius);
    painter.setClipPath(frame);
    // 0 unselected, 1 selected; between the two while the change animates.
    const qreal selectedness = tile.isSelected ? tile.selectionProgress : 1 - tile.selectionProgress;
    // Tests the animated value, not isSelected, so a tile just deselected keeps its tint while it
    // fades: at progress 0.25 it is still 0.75 selected, with an alpha of 0.06.
    if (selectedness > 0) {
        QColor background = accent;
        background.setAlphaF(0.08 * selectedness);
        painter.fillPath(frame, background);
    }
    const QRect content = rect.adjusted(inset, inset, -inset, -inset);
    const QRectF thumb(content.left(), content.top(), content.width(), tile.thumbnailSize);
    paintThumbnailBox(painter, thumb,
                      {tile.object, tile.thumbnail, tile.thumbnailOpacity, thumbnailRadius,
                       placeholderSymbolSize(tile.thumbnailSize)},
                      widget);
    // The outline switches width and colour at once, without following the animation. Insetting it
    // by half the pen width keeps the whole stroke inside the thumbnail.
    const qreal outline = tile.isSelected ? 2 : 1;
    painter.setPen(QPen(tile.isSelected ? accent : MTPTheme::imageOutline().resolved(widget), outline));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(thumb.adjusted(outline / 2, outline / 2, -outline / 2, -outline / 2),
                            thumbnailRadius, thumbnailRadius);
    if (tile.copyProgress)
        paintCopyProgress(painter, thumb, *tile.copyProgress, 6, widget);
    if (selectedness > 0) {
        // The white mark on an accent disc, 7 points in from the corner.
        const qreal scale = 0.25 + 0.75 * selectedness;
        // The disc shrinks about a fixed centre, 16 points in from the top and right edges, so it
        // grows in place. At selectedness 0.25 the scale is 0.4375 and the disc 7.875 across.
        QRectF mark(0, 0, markSize * scale, markSize * scale);
        mark.moveCenter(QPointF(thumb.right() - 7 - markSize / 2.0, thumb.top() + 7 + markSize / 2.0));
        painter.save();
        painter.setOpacity(selectedness);
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawEllipse(mark);
        painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF c = mark.center();
        painter.drawPolyline(QList<QPointF>{c + QPointF(-4, 0) * scale, c + QPointF(-1, 3) * scale,
                                            c + QPointF(4.5, -3) * scale});
        painter.restore();
    }

    const QLocale locale = widget ? widget->locale() : QLocale();
    // From here y moves down by the same steps the height calculation adds up.
    int y = int(thumb.bottom()) + partSpacing;
    const QFontMetrics nameMetrics(nameFont());
    painter.setFont(nameFont());
    painter.setPen(MTPTheme::primaryText().resolved(widget));
    for (const QString& line : nameLines(tile.object->name, nameFont(), content.width())) {
        painter.drawText(QRect(content.left(), y, content.width(), nameMetrics.lineSpacing()),
                         Qt::AlignLeft | Qt::AlignVCenter, line);
        y += nameMetrics.lineSpacing();
    }
    if (tile.subtitle) {
        const QFontMetrics metrics(subtitleFont());
        y += partSpacing;
        painter.setFont(subtitleFont());
        painter.setPen(MTPTheme::secondaryText().resolved(widget));
        painter.drawText(QRect(content.left(), y, content.width(), metrics.lineSpacing()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(*tile.subtitle, Qt::ElideRight, content.width()));
        y += metrics.lineSpacing();
    }
    y += partSpacing;
    const QFontMetrics detail(detailFont());
    painter.setFont(detailFont());
    painter.setPen(MTPTheme::tertiaryText().resolved(widget));
    // Intersecting keeps the rounded frame clip in force while cutting details that would run past
    // the inset. The + 1 is there because QRect::bottom() is the last row inside the rectangle,
    // not the one after it.
    painter.setClipRect(QRect(content.left(), y, content.width(), content.bottom() - y + 1),
                        Qt::IntersectClip);
    const QStringList details = detailLines(*tile.object, locale);
    painter.drawText(QRect(content.left(), y, content.width(), detail.lineSpacing()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     detail.elidedText(details.first(), Qt::ElideRight, content.width()));
    y += detail.lineSpacing() + 2;
    if (details.size() > 1) {
        // The date wraps onto a second line in narrow columns.
        painter.drawText(QRect(content.left(), y, content.width(), 2 * detail.lineSpacing()),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, details.at(1));
    }
    // Drops both clips, so the focus ring is drawn unclipped over the finished tile; its inset of
    // 1 keeps the 2-point stroke within the rectangle.
    painter.restore();
    if (tile.hasFocus) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        QColor ring = accent;
        ring.setAlphaF(0.6);
        painter.setPen(QPen(ring, 2));
        painter.drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), cornerRadius, cornerRadius);
        painter.restore();
    }
}

} // namespace kestrune
