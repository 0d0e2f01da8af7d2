#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>

class QIODevice;

namespace kestrune {

// A decoded display image and what it costs an image cache.
struct LoadedAppImage {
    QImage image;
    // Bytes per row times height of the decoded bitmap.
    qint64 cost = 0;

    // Decodes the first image of the source, with its orientation applied, no larger than
    // maxPixelSize in either dimension and never enlarged. Nothing when the source holds no
    // decodable image. Runs on any thread; decodes in the calling thread.
    static std::optional<LoadedAppImage> thumbnail(QIODevice* source, int maxPixelSize);
    static std::optional<LoadedAppImage> thumbnail(const QByteArray& bytes, int maxPixelSize);
    static std::optional<LoadedAppImage> thumbnailOfFile(const QString& path, int maxPixelSize);
};

} // namespace kestrune
