/*
 * Runs thumbnail() on images encoded in memory, so no image files are needed. Two-coloured
 * pictures go through a real PNG or JPEG encoder, and the decoded result is checked for size, cost
 * and which way up it is. The last test covers the inputs that must give nothing.
 */
#include "ui/loaded_app_image.h"

#include <QBuffer>
#include <QImageWriter>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
}

// A left half red and a right half blue: shows where the image's left side ended up.
QImage twoColours(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x)
            image.setPixelColor(x, y, Qt::red);
    return image;
}

// A JPEG whose Exif orientation says "rotate 90 degrees clockwise to display".
QByteArray rotatedJpeg(int width, int height) {
    // A JPEG opens with a two-byte start marker; the Exif segment goes right behind it.
    QByteArray jpeg = encoded(twoColours(width, height), "jpeg");
    jpeg.insert(2, QByteArray::fromHex("FFE10022457869660000"
                                       "4D4D002A00000008"
                                       "0001011200030000000100060000"
                                       "00000000"));
    return jpeg;
}

} // namespace

TEST(LoadedAppImage, ThumbnailsAreBoundedNeverEnlargedAndKeepTheAspectRatio) {
    struct Case {
        QSize source;
        int bound;
        QSize expected;
    };
    // For 1000x3000 within 128 the width is 42.67, rounded to 43. For 4000x2 the height is 0.064,
    // which rounds to 0 and is raised to 1.
    for (const Case& c : {Case{{2000, 1000}, 512, {512, 256}}, Case{{1000, 3000}, 128, {43, 128}},
                          Case{{100, 40}, 512, {100, 40}}, Case{{512, 512}, 512, {512, 512}},
                          Case{{4000, 2}, 128, {128, 1}}}) {
        const auto thumbnail = LoadedAppImage::thumbnail(
            encoded(twoColours(c.source.width(), c.source.height()), "png"), c.bound);
        ASSERT_TRUE(thumbnail) << c.source.width() << "x" << c.source.height();
        EXPECT_EQ(thumbnail->image.size(), c.expected) << c.source.width() << "x" << c.source.height();
        EXPECT_EQ(thumbnail->cost, qint64(thumbnail->image.bytesPerLine()) * thumbnail->image.height());
    }
}

TEST(LoadedAppImage, OrientationIsApplied) {
    const auto thumbnail = LoadedAppImage::thumbnail(rotatedJpeg(400, 200), 100);
    ASSERT_TRUE(thumbnail);
    // The stored 400x200 is scaled to 100x50 and then turned. The samples below lie 40 pixels
    // either side of the colour seam at y = 50, clear of JPEG blur.
    EXPECT_EQ(thumbnail->image.size(), QSize(50, 100));
    // Turned clockwise, the red left half becomes the top.
    EXPECT_GT(thumbnail->image.pixelColor(25, 10).red(), 200);
    EXPECT_GT(thumbnail->image.pixelColor(25, 90).blue(), 200);
}

TEST(LoadedAppImage, NoDecodableImageGivesNothing) {
    EXPECT_FALSE(LoadedAppImage::thumbnail(QByteArray("not an image at all"), 512));
    EXPECT_FALSE(LoadedAppImage::thumbnail(QByteArray(), 512));
    // Forty bytes hold the PNG signature and header but no pixel data.
    EXPECT_FALSE(LoadedAppImage::thumbnail(encoded(twoColours(10, 10), "png").left(40), 512));
    // This image would decode; the bound of 0 is refused before any reading.
    EXPECT_FALSE(LoadedAppImage::thumbnail(encoded(twoColours(10, 10), "png"), 0));
    EXPECT_FALSE(LoadedAppImage::thumbnailOfFile(QStringLiteral("/nonexistent/image.png"), 512));
}
