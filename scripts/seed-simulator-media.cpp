// Draws the pictures that make a seeded simulator volume look like a used console: album
// screenshots, a short album clip and game icons. Built with the application (the CMake target
// kestrune_seed_media, the program build/kestrune-seed-media) and run by scripts/seed-simulator.
//
//   seed-simulator-media screenshot <out.jpg> <title> <hue 0-359> <variant>
//   seed-simulator-media icon <out.jpg> <title> <hue 0-359>
//   seed-simulator-media clip <out.mp4> <title> <hue 0-359>
//   seed-simulator-media <kind> <out> <title> <hue> <variant> <kind> <out> <title> <hue> <variant> ...
//
// The last form draws every picture of a seeding in one run: starting the program costs more than
// drawing a picture, the more so on a busy machine. A picture that cannot be made is told and
// skipped; the others are drawn, and the exit status is then 1.
//
// The clip is an MP4 whose video track carries JPEG frames (MPEG-4 object type 0x6C), so no video
// encoder is needed.
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

QColor tone(int hue, int saturation, int value) {
    return QColor::fromHsv(((hue % 360) + 360) % 360, saturation, value);
}

// A landscape under a sky: hills, a sun and the game's name, like a capture of a title screen.
QImage scene(const QSize& size, const QString& title, int hue, double phase) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = size.width();
    const double h = size.height();
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, tone(hue, 120, 250));
    sky.setColorAt(1, tone(hue + 40, 90, 160));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tone(hue + 180, 60, 255));
    painter.drawEllipse(QPointF(w * (0.2 + 0.6 * phase), h * 0.28), h * 0.09, h * 0.09);
    for (int layer = 0; layer < 3; ++layer) {
        QPainterPath hills;
        hills.moveTo(0, h);
        for (int x = 0; x <= 16; ++x) {
            const double t = x / 16.0;
            const double wave = 0.5 + 0.5 * std::sin(t * 6.3 * (layer + 1) + phase * 3 + layer);
            hills.lineTo(w * t, h * (0.55 + 0.12 * layer) - wave * h * 0.12);
        }
        hills.lineTo(w, h);
        hills.closeSubpath();
        painter.setBrush(tone(hue + 90 + 25 * layer, 140, 150 - 35 * layer));
        painter.drawPath(hills);
    }
    QFont font = painter.font();
    font.setPixelSize(int(h * 0.08));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(255, 255, 255, 230));
    painter.drawText(QRectF(w * 0.04, h * 0.04, w * 0.92, h * 0.2), Qt::AlignLeft | Qt::AlignTop, title);
    return image;
}

QImage icon(const QString& title, int hue) {
    QImage image(256, 256, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 256, 256);
    fill.setColorAt(0, tone(hue, 170, 230));
    fill.setColorAt(1, tone(hue + 60, 200, 120));
    painter.fillRect(image.rect(), fill);
    QString initials;
    for (const QString& word : title.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        if (initials.size() < 2 && word.front().isLetter())
            initials += word.front().toUpper();
    QFont font = painter.font();
    font.setPixelSize(110);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, initials);
    return image;
}

QByteArray jpeg(const QImage& image, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", quality))
        return {};
    return bytes;
}

// MARK: MP4 writer

void u8(QByteArray& b, quint8 v) {
    b.append(char(v));
}
void u16(QByteArray& b, quint16 v) {
    u8(b, quint8(v >> 8));
    u8(b, quint8(v));
}
void u24(QByteArray& b, quint32 v) {
    u8(b, quint8(v >> 16));
    u16(b, quint16(v));
}
void u32(QByteArray& b, quint32 v) {
    u16(b, quint16(v >> 16));
    u16(b, quint16(v));
}

QByteArray box(const char* type, const QByteArray& body) {
    QByteArray b;
    u32(b, quint32(8 + body.size()));
    b.append(type, 4);
    return b + body;
}

QByteArray fullBox(const char* type, quint8 version, quint32 flags, const QByteArray& body) {
    QByteArray head;
    u8(head, version);
    u24(head, flags);
    return box(type, head + body);
}

void matrix(QByteArray& b) {
    for (const quint32 v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u})
        u32(b, v);
}

QByteArray descriptor(quint8 tag, const QByteArray& body) {
    QByteArray b;
    u8(b, tag);
    u8(b, quint8(body.size())); // every descriptor here is shorter than 128 bytes
    return b + body;
}

QByteArray mp4(const QList<QByteArray>& frames, int width, int height, int framesPerSecond) {
    const quint32 timescale = quint32(framesPerSecond) * 1000;
    const quint32 mediaDuration = quint32(frames.size()) * 1000;
    const quint32 movieDuration = quint32(frames.size()) * 1000 / quint32(framesPerSecond); // in ms

    QByteArray ftypBody("isom");
    u32(ftypBody, 0x200);
    ftypBody += QByteArray("isomiso2mp41");
    const QByteArray ftyp = box("ftyp", ftypBody);
    QByteArray media;
    for (const QByteArray& frame : frames)
        media += frame;
    const QByteArray mdat = box("mdat", media);

    QByteArray mvhd;
    u32(mvhd, 0);
    u32(mvhd, 0);
    u32(mvhd, 1000);
    u32(mvhd, movieDuration);
    u32(mvhd, 0x00010000);
    u16(mvhd, 0x0100);
    u16(mvhd, 0);
    u32(mvhd, 0);
    u32(mvhd, 0);
    matrix(mvhd);
    for (int i = 0; i < 6; ++i)
        u32(mvhd, 0);
    u32(mvhd, 2); // next track

    QByteArray tkhd;
    u32(tkhd, 0);
    u32(tkhd, 0);
    u32(tkhd, 1);
    u32(tkhd, 0);
    u32(tkhd, movieDuration);
    u32(tkhd, 0);
    u32(tkhd, 0);
    u16(tkhd, 0);
    u16(tkhd, 0);
    u16(tkhd, 0);
    u16(tkhd, 0);
    matrix(tkhd);
    u32(tkhd, quint32(width) << 16);
    u32(tkhd, quint32(height) << 16);

    QByteArray mdhd;
    u32(mdhd, 0);
    u32(mdhd, 0);
    u32(mdhd, timescale);
    u32(mdhd, mediaDuration);
    u16(mdhd, 0x55C4);
    u16(mdhd, 0); // "und"

    QByteArray hdlr;
    u32(hdlr, 0);
    hdlr += QByteArray("vide");
    u32(hdlr, 0);
    u32(hdlr, 0);
    u32(hdlr, 0);
    hdlr += QByteArray("VideoHandler", 13); // with its terminator

    QByteArray vmhd;
    u16(vmhd, 0);
    u16(vmhd, 0);
    u16(vmhd, 0);
    u16(vmhd, 0);
    QByteArray dref;
    u32(dref, 1);
    dref += fullBox("url ", 0, 1, {}); // media in this file

    QByteArray decoderConfig;
    u8(decoderConfig, 0x6C); // JPEG frames
    u8(decoderConfig, 0x11); // visual stream
    qsizetype largest = 0;
    for (const QByteArray& frame : frames)
        largest = std::max(largest, frame.size());
    u24(decoderConfig, quint32(largest));
    const quint32 bitrate =
        quint32(media.size() * 8 * framesPerSecond / std::max<qsizetype>(frames.size(), 1));
    u32(decoderConfig, bitrate);
    u32(decoderConfig, bitrate);
    QByteArray esBody;
    u16(esBody, 1);
    u8(esBody, 0);
    esBody += descriptor(0x04, decoderConfig);
    esBody += descriptor(0x06, QByteArray(1, char(0x02)));
    const QByteArray esds = fullBox("esds", 0, 0, descriptor(0x03, esBody));

    QByteArray entry(6, '\0');
    u16(entry, 1); // data reference
    u16(entry, 0);
    u16(entry, 0);
    u32(entry, 0);
    u32(entry, 0);
    u32(entry, 0);
    u16(entry, quint16(width));
    u16(entry, quint16(height));
    u32(entry, 0x00480000);
    u32(entry, 0x00480000);
    u32(entry, 0);
    u16(entry, 1);
    QByteArray compressor(32, '\0');
    compressor[0] = 4;
    compressor.replace(1, 4, "JPEG");
    entry += compressor;
    u16(entry, 0x0018);
    u16(entry, 0xFFFF);
    entry += esds;
    QByteArray stsd;
    u32(stsd, 1);
    stsd += box("mp4v", entry);

    QByteArray stts, stsc, stsz, stco;
    u32(stts, 1);
    u32(stts, quint32(frames.size()));
    u32(stts, 1000);
    u32(stsc, 1);
    u32(stsc, 1);
    u32(stsc, quint32(frames.size()));
    u32(stsc, 1);
    u32(stsz, 0);
    u32(stsz, quint32(frames.size()));
    for (const QByteArray& frame : frames)
        u32(stsz, quint32(frame.size()));
    u32(stco, 1);
    u32(stco, quint32(ftyp.size() + 8)); // the frames start right after mdat's header

    const QByteArray stbl =
        box("stbl", fullBox("stsd", 0, 0, stsd) + fullBox("stts", 0, 0, stts) + fullBox("stsc", 0, 0, stsc) +
                        fullBox("stsz", 0, 0, stsz) + fullBox("stco", 0, 0, stco));
    const QByteArray minf =
        box("minf", fullBox("vmhd", 0, 1, vmhd) + box("dinf", fullBox("dref", 0, 0, dref)) + stbl);
    const QByteArray mdia = box("mdia", fullBox("mdhd", 0, 0, mdhd) + fullBox("hdlr", 0, 0, hdlr) + minf);
    const QByteArray trak = box("trak", fullBox("tkhd", 0, 3, tkhd) + mdia);
    const QByteArray moov = box("moov", fullBox("mvhd", 0, 0, mvhd) + trak);
    return ftyp + mdat + moov;
}

bool save(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return file.error() == QFile::NoError;
}

// One picture; false (told on stderr) when it could not be made.
bool draw(const QString& kind, const QString& out, const QString& title, int hue, int variant) {
    QByteArray bytes;
    if (kind == QStringLiteral("screenshot")) {
        bytes = jpeg(scene(QSize(640, 360), title, hue, 0.15 + 0.23 * variant), 85);
    } else if (kind == QStringLiteral("icon")) {
        bytes = jpeg(icon(title, hue), 90);
    } else if (kind == QStringLiteral("clip")) {
        QList<QByteArray> frames;
        constexpr int count = 24;
        for (int i = 0; i < count; ++i)
            frames.append(jpeg(scene(QSize(320, 180), title, hue, double(i) / count), 75));
        bytes = mp4(frames, 320, 180, 12);
    } else {
        std::fprintf(stderr, "unknown kind %s\n", qPrintable(kind));
        return false;
    }
    if (!save(out, bytes)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(out));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen"); // fonts without a display
    QGuiApplication app(argc, argv);
    QStringList args = QGuiApplication::arguments().mid(1);
    // One picture may leave out its variant.
    if (args.size() == 4)
        args.append(QStringLiteral("0"));
    if (args.isEmpty() || args.size() % 5 != 0) {
        std::fprintf(stderr, "usage: seed-simulator-media screenshot|icon|clip <out> <title> <hue> [variant] "
                             "[screenshot|icon|clip <out> <title> <hue> <variant> ...]\n");
        return 2;
    }
    bool drawn = true;
    for (qsizetype first = 0; first < args.size(); first += 5)
        drawn = draw(args.at(first), args.at(first + 1), args.at(first + 2), args.at(first + 3).toInt(),
                     args.at(first + 4).toInt()) &&
                drawn;
    return drawn ? 0 : 1;
}
