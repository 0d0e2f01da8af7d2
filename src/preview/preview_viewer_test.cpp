#include "connection/connection_test_support.h"
#include "preview/preview_controls_view.h"
#include "preview/preview_viewer.h"
#include "preview/testing/turned_photo.h"
#include "ui/testing/render_capture.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMediaPlayer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QUrl>
#include <cmath>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

class PreviewViewerTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Sets the file and waits until the viewer shows it.
    static void load(PreviewViewer& viewer, const QString& path, const QString& name) {
        viewer.setFile(path, name);
        EXPECT_TRUE(viewer.isLoading() || viewer.form() != PreviewViewer::Form::none);
        EXPECT_TRUE(kestrune::testing::pumpUntil([&] { return !viewer.isLoading(); }));
    }

    QTemporaryDir dir;
};

TEST_F(PreviewViewerTest, ChoosesTheFormByContent) {
    QImage png(8, 6, QImage::Format_RGB32);
    png.fill(Qt::red);
    const QString pngPath = dir.filePath(QStringLiteral("shot.png"));
    ASSERT_TRUE(png.save(pngPath));

    struct Case {
        QString path;
        PreviewViewer::Form form;
    };
    const Case cases[] = {
        {pngPath, PreviewViewer::Form::image},
        {write(QStringLiteral("notes.txt"), "hello\n"), PreviewViewer::Form::text},
        // The copy's content decides, not a misleading extension.
        {write(QStringLiteral("fake.jpg"), QByteArray("\x00\x01\x02\x03", 4)), PreviewViewer::Form::other},
        {write(QStringLiteral("save.bin"), QByteArray(64, '\xff')), PreviewViewer::Form::other},
        {write(QStringLiteral("empty.nsp"), QByteArray()), PreviewViewer::Form::other},
    };
    for (const Case& c : cases) {
        PreviewViewer viewer;
        viewer.resize(200, 150);
        load(viewer, c.path, QStringLiteral("shown"));
        EXPECT_EQ(viewer.form(), c.form) << c.path.toStdString();
    }
}

// What the worker makes of the inputs that once fell back to "Open with Default Application" or
// held the window: text in the encoding its byte-order mark names, and pictures decoded at the
// size they are shown at, one larger than the reader's allocation limit among them.
TEST_F(PreviewViewerTest, ReadsEachInputOffTheMainThreadAtTheShownSize) {
    const QString words = QStringLiteral("Zelda \u00e9t\u00e9 \u65e5\u672c\n");
    const auto encoded = [&](QStringConverter::Encoding encoding, bool mark) {
        QStringEncoder encoder(encoding,
                               mark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
        return QByteArray(encoder(words));
    };
    // Just past the limit as decoded at full size (four bytes a pixel).
    const int side = int(std::ceil(std::sqrt(QImageReader::allocationLimit() * 1048576.0 / 4))) + 64;
    QImage huge(side, side, QImage::Format_RGB888);
    huge.fill(Qt::darkCyan);
    const QString hugePath = dir.filePath(QStringLiteral("huge.png"));
    ASSERT_TRUE(huge.save(hugePath, "PNG"));
    huge = QImage();
    QImage photo(1200, 800, QImage::Format_RGB32);
    photo.fill(Qt::darkYellow);
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(photo.save(&buffer, "JPEG"));
    }

    const struct {
        const char* title;
        QString path;
        PreviewViewer::Form form;
        QString text;
        QSize source;
    } cases[] = {
        {"UTF-8 with a mark",
         write(QStringLiteral("a.txt"), encoded(QStringConverter::Utf8, true)),
         PreviewViewer::Form::text,
         words,
         {}},
        {"UTF-16 little-endian with a mark",
         write(QStringLiteral("b.txt"), encoded(QStringConverter::Utf16LE, true)),
         PreviewViewer::Form::text,
         words,
         {}},
        {"UTF-16 big-endian with a mark",
         write(QStringLiteral("c.txt"), encoded(QStringConverter::Utf16BE, true)),
         PreviewViewer::Form::text,
         words,
         {}},
        // Without a mark nothing says it is text: it is not shown as noise.
        {"UTF-16 without a mark",
         write(QStringLiteral("d.txt"), encoded(QStringConverter::Utf16LE, false)),
         PreviewViewer::Form::other,
         {},
         {}},
        {"a picture past the allocation limit", hugePath, PreviewViewer::Form::image, {}, QSize(side, side)},
        {"a photo",
         write(QStringLiteral("whole.jpg"), jpeg),
         PreviewViewer::Form::image,
         {},
         QSize(1200, 800)},
        {"a photo cut short",
         write(QStringLiteral("cut.jpg"), jpeg.left(jpeg.size() / 3)),
         PreviewViewer::Form::image,
         {},
         QSize(1200, 800)},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.title);
        PreviewViewer viewer;
        viewer.resize(300, 240);
        viewer.show();
        load(viewer, each.path, QStringLiteral("shown"));
        EXPECT_EQ(viewer.form(), each.form);
        EXPECT_EQ(viewer.shownText(), each.text);
        EXPECT_EQ(viewer.sourceSize(), each.source);
        if (each.form != PreviewViewer::Form::other)
            for (const bool dark : {false, true})
                render::renderInAppearance(viewer,
                                           QStringLiteral("preview-viewer-") +
                                               QString::fromLatin1(each.title).replace(' ', '-'),
                                           dark);
        if (each.form == PreviewViewer::Form::image) {
            // Decoded no larger than the view, in the picture's proportions.
            const QSize area = viewer.size() * viewer.devicePixelRatioF();
            EXPECT_LE(viewer.imageSize().width(), area.width());
            EXPECT_LE(viewer.imageSize().height(), area.height());
            EXPECT_NEAR(double(viewer.imageSize().width()) / viewer.imageSize().height(),
                        double(each.source.width()) / each.source.height(), 0.02);
        }
    }
}

TEST_F(PreviewViewerTest, PhotoIsTurnedUpright) {
    PreviewViewer viewer;
    load(viewer, write(QStringLiteral("turned.jpg"), kestrune::testing::turnedPhoto(40, 20)),
         QStringLiteral("turned.jpg"));
    ASSERT_EQ(viewer.form(), PreviewViewer::Form::image);
    EXPECT_EQ(viewer.imageSize(), QSize(20, 40));
}

TEST_F(PreviewViewerTest, LongTextShowsItsBeginningAndSaysSo) {
    PreviewText::Limits small;
    small.bytes = 4096;
    small.cleanBeginning = 1024;
    small.piece = 1024;
    // Lines of 16 bytes fill the limit exactly; what follows is left out.
    const QByteArray lines = QByteArray("0123456789abcde\n").repeated(small.bytes / 16);
    int opened = 0;
    for (const bool longer : {false, true}) {
        SCOPED_TRACE(longer ? "longer than the limit" : "at the limit");
        PreviewViewer viewer;
        viewer.resize(520, 300);
        viewer.show();
        viewer.setTextLimits(small);
        viewer.setOpenHandler([&](const QString&) { ++opened; });
        load(viewer, write(QStringLiteral("big.log"), longer ? lines + "TAIL" : lines),
             QStringLiteral("big.log"));
        ASSERT_EQ(viewer.form(), PreviewViewer::Form::text);
        EXPECT_EQ(viewer.shownText(), QString::fromLatin1(lines));
        EXPECT_EQ(viewer.showsTextNote(), longer);
        if (!longer)
            continue;
        for (const bool dark : {false, true})
            render::renderInAppearance(viewer, QStringLiteral("preview-viewer-long-text"), dark);
        auto* open = viewer.findChild<PreviewActionButton*>(QStringLiteral("openWholeText"));
        ASSERT_NE(open, nullptr);
        open->click();
        EXPECT_EQ(opened, 1) << "the whole file opens elsewhere";
        // The next file has no note.
        load(viewer, write(QStringLiteral("short.txt"), "short"), QStringLiteral("short.txt"));
        EXPECT_FALSE(viewer.showsTextNote());
    }
}

// The text's lines go into blocks of a few dozen; scrolling still goes line by line, and the
// scroll bar stands for every line, also after the view was resized.
TEST_F(PreviewViewerTest, TheScrollBarStandsForEveryLine) {
    QByteArray text;
    for (int line = 0; line < 1000; ++line)
        text += "line " + QByteArray::number(line) + "\n";
    PreviewViewer viewer;
    viewer.resize(400, 300);
    viewer.show();
    load(viewer, write(QStringLiteral("lines.log"), text), QStringLiteral("lines.log"));
    auto* edit = viewer.findChild<QPlainTextEdit*>();
    ASSERT_NE(edit, nullptr);
    const auto topLine = [&] {
        QCoreApplication::processEvents();
        QTextCursor cursor = edit->cursorForPosition(QPoint(4, 4));
        cursor.movePosition(QTextCursor::StartOfLine);
        cursor.movePosition(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
        return cursor.selectedText();
    };
    for (const int width : {400, 360}) {
        SCOPED_TRACE(width);
        viewer.resize(width, 300);
        QCoreApplication::processEvents();
        QScrollBar* bar = edit->verticalScrollBar();
        EXPECT_GT(bar->maximum(), 950);
        EXPECT_LE(bar->maximum(), 1000);
        bar->setValue(500);
        EXPECT_EQ(topLine(), QStringLiteral("line 500"));
        bar->setValue(bar->value() + 3);
        EXPECT_EQ(topLine(), QStringLiteral("line 503"));
        bar->setValue(0);
    }
}

TEST_F(PreviewViewerTest, ReloadsOnlyWhenTheFileChanges) {
    const QString first = write(QStringLiteral("a.txt"), "one");
    const QString second = write(QStringLiteral("b.txt"), "two");
    PreviewViewer viewer;
    viewer.setFile(first, QStringLiteral("a.txt"));
    // Again while it is read, and once it shows: one load.
    viewer.setFile(first, QStringLiteral("a.txt"));
    load(viewer, first, QStringLiteral("a.txt"));
    EXPECT_EQ(viewer.loadCount(), 1);
    load(viewer, second, QStringLiteral("b.txt"));
    EXPECT_EQ(viewer.loadCount(), 2);
    EXPECT_EQ(viewer.shownText(), QStringLiteral("two"));
}

TEST_F(PreviewViewerTest, AFilmGetsThePlayerWhichStopsWithTheSheet) {
    // The start of an MP4 container: the viewer needs no decoder to choose the film page.
    QByteArray mp4("\x00\x00\x00\x18"
                   "ftypmp42"
                   "\x00\x00\x00\x00"
                   "mp42isom",
                   24);
    mp4.append(QByteArray(64, '\0'));
    const QString film = write(QStringLiteral("clip.mp4"), mp4);
    const QString note = write(QStringLiteral("note.txt"), "words");

    PreviewViewer viewer;
    viewer.resize(320, 200);
    // This film has no frames, so GStreamer reports an error from its own thread some time after
    // playback starts and the viewer then offers to open it elsewhere. What the film got is
    // recorded when it is shown, before any such report can arrive.
    struct Shown {
        PreviewViewer::Form form = PreviewViewer::Form::none;
        QMediaPlayer* player = nullptr;
        QUrl source;
    } shown;
    QObject::connect(&viewer, &PreviewViewer::loaded, &viewer, [&] {
        shown = {viewer.form(), viewer.player(), viewer.player() ? viewer.player()->source() : QUrl()};
    });

    load(viewer, film, QStringLiteral("CLIP.MP4"));
    ASSERT_EQ(shown.form, PreviewViewer::Form::video);
    ASSERT_NE(shown.player, nullptr);
    EXPECT_EQ(shown.source, QUrl::fromLocalFile(film));
    // A redraw with the same file leaves the film alone.
    viewer.setFile(film, QStringLiteral("CLIP.MP4"));
    EXPECT_EQ(viewer.loadCount(), 1);

    load(viewer, note, QStringLiteral("note.txt"));
    EXPECT_EQ(viewer.form(), PreviewViewer::Form::text);
    EXPECT_EQ(viewer.player(), nullptr);

    load(viewer, film, QStringLiteral("CLIP.MP4"));
    ASSERT_EQ(shown.form, PreviewViewer::Form::video);
    QMediaPlayer* player = shown.player;
    ASSERT_NE(player, nullptr);
    viewer.stop();
    EXPECT_EQ(player->playbackState(), QMediaPlayer::StoppedState);
    EXPECT_TRUE(player->source().isEmpty());
    // Shown again after a stop, the same file starts afresh.
    shown = {};
    load(viewer, film, QStringLiteral("CLIP.MP4"));
    ASSERT_EQ(shown.form, PreviewViewer::Form::video);
    EXPECT_EQ(shown.source, QUrl::fromLocalFile(film));
}

} // namespace
