#pragma once

#include "mtp/mtp_object.h"

#include <QDateTime>
#include <QImage>
#include <QLocale>
#include <QPixmap>
#include <QString>
#include <functional>
#include <optional>

class QPainter;
class QRect;
class QWidget;

namespace kestrune {

// Byte counts of the browser (sizes, free space, selection totals): decimal units, whole bytes
// and kilobytes, one decimal for megabytes, two from gigabytes on. A count beyond the largest
// signed 64-bit value is shown as that value.
namespace BrowserByteCount {
QString text(quint64 bytes, const QLocale& locale);
} // namespace BrowserByteCount

// What one line of the list shows; plain functions so that the list, the grid and the summary
// agree.
namespace FileRowPresentation {

inline constexpr int minimumHeight = 48;
inline constexpr int iconBox = 36;
inline constexpr int columnSpacing = 12;
inline constexpr int horizontalPadding = 8;
inline constexpr int gameTitleWidth = 420;
inline constexpr int sizeWidth = 110;
inline constexpr int dateWidth = 145;
inline constexpr int headerHeight = 30;

// Where a line's texts sit across `rect`, inset by the row padding. Rows and the header above
// them both lay out through this, over the same width, so titles and values line up.
struct Columns {
    QRect name, gameTitle, size, date;
};
Columns columns(const QRect& rect, bool showsGameTitle, bool showsModifiedDate);

// The capture time its name carries, else its modification date; never the creation date.
std::optional<QDateTime> displayDate(const MTPObject& object);
// An em dash for a folder, the byte count for a file.
QString sizeText(const MTPObject& object, const QLocale& locale);
// Empty without a display date.
QString dateText(const MTPObject& object);
// The symbol standing in for a missing thumbnail.
QString symbol(const MTPObject& object);
// The column titles, looked up and upper-cased, in column order.
QStringList headerTitles(bool showsGameTitle, bool showsModifiedDate);
// What screen readers hear for the row: its texts read together.
QString accessibleText(const MTPObject& object, const std::optional<QString>& subtitle,
                       const QLocale& locale);

} // namespace FileRowPresentation

// A symbol of the browser as a pixmap in one colour. Names the icon table does not know yet fall
// back to their nearest plain relative ("folder.fill" to "folder"), then to a document.
QPixmap browserSymbol(const QString& symbol, int size, const QColor& colour, qreal devicePixelRatio = 1.0);

// Runs apply now and whenever the widget's palette changes (light and dark): colours the browser
// views set on child widgets are resolved against the appearance they are drawn in.
void followAppearance(QWidget* widget, std::function<void()> apply);

// Draws the rounded icon box of a row or the thumbnail area of a tile: tinted for folders, the
// image cropped to fill when there is one, else the symbol.
struct ThumbnailBox {
    const MTPObject* object = nullptr;
    const QImage* image = nullptr;
    // Below 1 while the image fades in over the placeholder.
    qreal imageOpacity = 1;
    qreal cornerRadius = 7;
    int symbolSize = 15;
};
void paintThumbnailBox(QPainter& painter, const QRectF& rect, const ThumbnailBox& box, const QWidget* widget);
// Over a thumbnail box whose object is being copied: the box dims and a bar along its foot fills
// with the fraction (clamped to 0...1).
void paintCopyProgress(QPainter& painter, const QRectF& box, double fraction, qreal barHeight,
                       const QWidget* widget);

// One row of the list, painted by the list's delegate.
struct FileRowContent {
    const MTPObject* object = nullptr;
    std::optional<QString> subtitle;
    bool showsGameTitle = false;
    bool showsModifiedDate = false;
    const QImage* thumbnail = nullptr;
    qreal thumbnailOpacity = 1;
    // Between 0 and 1 while the object is copied out for a drag.
    std::optional<double> copyProgress = std::nullopt;
};
void paintFileRow(QPainter& painter, const QRect& rect, const FileRowContent& row, const QWidget* widget);
// The column header line over `rect`; the titles are laid out across `columnsRect`, the span of the
// rows below.
void paintFileListHeader(QPainter& painter, const QRect& rect, const QRect& columnsRect, bool showsGameTitle,
                         bool showsModifiedDate, const QWidget* widget);

} // namespace kestrune
