#include "preview/preview_viewer.h"
#include "preview/testing/turned_photo.h"

#include <QFile>
#include <QImage>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <QUrl>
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
        viewer.setFile(c.path, QStringLiteral("shown"));
        EXPECT_EQ(viewer.form(), c.form) << c.path.toStdString();
    }
}

TEST_F(PreviewViewerTest, PhotoIsTurnedUpright) {
    PreviewViewer viewer;
    viewer.setFile(write(QStringLiteral("turned.jpg"), kestrune::testing::turnedPhoto(40, 20)),
                   QStringLiteral("turned.jpg"));
    ASSERT_EQ(viewer.form(), PreviewViewer::Form::image);
    EXPECT_EQ(viewer.imageSize(), QSize(20, 40));
}

TEST_F(PreviewViewerTest, LongTextShowsOnlyItsBeginning) {
    // Lines of 16 bytes fill the limit exactly; what follows is left out.
    QByteArray text = QByteArray("0123456789abcde\n").repeated(PreviewViewer::textLimit / 16);
    text.append("TAIL");
    PreviewViewer viewer;
    viewer.setFile(write(QStringLiteral("big.log"), text), QStringLiteral("big.log"));
    ASSERT_EQ(viewer.form(), PreviewViewer::Form::text);
    EXPECT_EQ(viewer.shownText().size(), PreviewViewer::textLimit);
    EXPECT_FALSE(viewer.shownText().contains(QStringLiteral("TAIL")));
}

TEST_F(PreviewViewerTest, ReloadsOnlyWhenTheFileChanges) {
    const QString first = write(QStringLiteral("a.txt"), "one");
    const QString second = write(QStringLiteral("b.txt"), "two");
    PreviewViewer viewer;
    viewer.setFile(first, QStringLiteral("a.txt"));
    viewer.setFile(first, QStringLiteral("a.txt"));
    EXPECT_EQ(viewer.loadCount(), 1);
    viewer.setFile(second, QStringLiteral("b.txt"));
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
    viewer.setFile(film, QStringLiteral("CLIP.MP4"));
    ASSERT_EQ(viewer.form(), PreviewViewer::Form::video);
    ASSERT_NE(viewer.player(), nullptr);
    EXPECT_EQ(viewer.player()->source(), QUrl::fromLocalFile(film));
    // A redraw with the same file leaves the film alone.
    viewer.setFile(film, QStringLiteral("CLIP.MP4"));
    EXPECT_EQ(viewer.loadCount(), 1);

    viewer.setFile(note, QStringLiteral("note.txt"));
    EXPECT_EQ(viewer.form(), PreviewViewer::Form::text);
    EXPECT_EQ(viewer.player(), nullptr);

    viewer.setFile(film, QStringLiteral("CLIP.MP4"));
    QMediaPlayer* player = viewer.player();
    ASSERT_NE(player, nullptr);
    viewer.stop();
    EXPECT_EQ(player->playbackState(), QMediaPlayer::StoppedState);
    EXPECT_TRUE(player->source().isEmpty());
    // Shown again after a stop, the same file starts afresh.
    viewer.setFile(film, QStringLiteral("CLIP.MP4"));
    EXPECT_EQ(viewer.player()->source(), QUrl::fromLocalFile(film));
}

} // namespace
