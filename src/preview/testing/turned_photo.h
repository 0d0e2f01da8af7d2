#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace kestrune::testing {

// A landscape JPEG of the size, stored as it is with an Exif orientation tag (6) that turns it
// upright for display, as a phone writes a photo taken in portrait. Qt's own writer turns the
// pixels instead of tagging them, so the tag is spliced in after the start marker.
inline QByteArray turnedPhoto(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkYellow);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    // APP1 "Exif", a big-endian TIFF header and one IFD entry: Orientation (0x0112), SHORT, 6.
    jpeg.insert(2, QByteArray::fromHex("ffe10022457869660000"
                                       "4d4d002a00000008"
                                       "0001"
                                       "011200030000000100060000"
                                       "00000000"));
    return jpeg;
}

} // namespace kestrune::testing
