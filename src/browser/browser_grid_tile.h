#pragma once

#include "mtp/mtp_object.h"

#include <QImage>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <optional>

class QFont;
class QPainter;
class QWidget;

namespace kestrune {

// What one tile of the grid shows and how big it is. Plain functions: the grid lays tiles out and
// paints them from these without a widget per tile.
namespace BrowserGridTilePresentation {

inline constexpr int inset = 7;
inline constexpr int partSpacing = 8;
inline constexpr qreal cornerRadius = 14;
inline constexpr qreal thumbnailRadius = 12;
inline constexpr int markSize = 18;
inline constexpr int minimumThumbnailSize = 92;
inline constexpr int maximumThumbnailSize = 192;
inline constexpr int defaultThumbnailSize = 132;

// A quarter of the thumbnail size, never below 24.
int placeholderSymbolSize(double thumbnailSize);
// "Folder" for a folder, the byte count for a file, then the display date when there is one.
QStringList detailLines(const MTPObject& object, const QLocale& locale);
// The name, and ", subtitle" when there is one (not localised).
QString accessibleName(const MTPObject& object, const std::optional<QString>& subtitle);
// "Selected" when selected, empty otherwise.
QString accessibleValue(bool selected);
// The name in up to two lines of that width, the second cut in the middle when the name runs
// longer; a name without spaces breaks anywhere.
QStringList nameLines(const QString& name, const QFont& font, int width);

} // namespace BrowserGridTilePresentation

// The column rule of the grid: as many columns as fit, each between the thumbnail size and 36
// points more, 16 points apart.
struct BrowserGridColumns {
    int count = 1;
    int width = 0;

    static constexpr int spacing = 16;
    static constexpr int rowSpacing = 18;
    static constexpr int extraWidth = 36;
    static BrowserGridColumns fit(int availableWidth, int thumbnailSize);
};

struct BrowserGridTileContent {
    const MTPObject* object = nullptr;
    std::optional<QString> subtitle;
    int thumbnailSize = BrowserGridTilePresentation::defaultThumbnailSize;
    bool isSelected = false;
    bool hasFocus = false;
    const QImage* thumbnail = nullptr;
    qreal thumbnailOpacity = 1;
    // How far the look has moved towards isSelected: 1 at rest. The mark grows from a quarter and
    // fades in as it runs; the background follows.
    qreal selectionProgress = 1;
    // Between 0 and 1 while the object is copied out for a drag.
    std::optional<double> copyProgress = std::nullopt;
};

// The height a tile of this content needs in a column of that width.
int browserGridTileHeight(const BrowserGridTileContent& tile, int width, const QWidget* widget);
void paintBrowserGridTile(QPainter& painter, const QRect& rect, const BrowserGridTileContent& tile,
                          const QWidget* widget);

} // namespace kestrune
