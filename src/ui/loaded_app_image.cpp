#include "ui/loaded_app_image.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <algorithm>

namespace kestrune {

namespace {

QSize boundedSize(QSize size, int maxPixelSize) {
    if (size.width() <= maxPixelSize && size.height() <= maxPixelSize)
        return size;
    const double factor = double(maxPixelSize) / std::max(size.width(), size.height());
    // Rounded, not cut, to stay closest to the aspect ratio; a long, thin image keeps one pixel.
    return QSize(std::clamp(qRound(size.width() * factor), 1, maxPixelSize),
                 std::clamp(qRound(size.height() * factor), 1, maxPixelSize));
}

} // namespace

std::optional<LoadedAppImage> LoadedAppImage::thumbnail(QIODevice* source, int maxPixelSize) {
    if (!source || maxPixelSize <= 0)
        return std::nullopt;
    QImageReader reader(source);
    reader.setAutoTransform(true);
    // Decoding straight to the bound keeps large photos from being decoded at full size first.
    // The bound is square, so sizing before the orientation is applied gives the same result.
    const QSize stored = reader.size();
    if (stored.isValid())
        reader.setScaledSize(boundedSize(stored, maxPixelSize));
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // Readers that cannot tell the size beforehand are bounded after decoding.
    if (image.width() > maxPixelSize || image.height() > maxPixelSize)
        image = image.scaled(boundedSize(image.size(), maxPixelSize), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    image.setDevicePixelRatio(1.0);
    const qint64 cost = static_cast<qint64>(image.bytesPerLine()) * image.height();
    return LoadedAppImage{std::move(image), cost};
}

std::optional<LoadedAppImage> LoadedAppImage::thumbnail(const QByteArray& bytes, int maxPixelSize) {
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    return thumbnail(&buffer, maxPixelSize);
}

std::optional<LoadedAppImage> LoadedAppImage::thumbnailOfFile(const QString& path, int maxPixelSize) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return thumbnail(&file, maxPixelSize);
}

} // namespace kestrune
