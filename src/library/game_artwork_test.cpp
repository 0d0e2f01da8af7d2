#include "library/game_artwork.h"
#include "testing/no_time_limit.h"
#include "testing/test_waits.h"
#include "ui/testing/ink_contrast.h"
#include "ui/testing/render_capture.h"

#include <QFuture>
#include <QLabel>
#include <QPainter>
#include <QPromise>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <qcoro/qcorofuture.h>

namespace kestrune {
namespace {

QCoro::Task<std::optional<QImage>> awaitFuture(QFuture<std::optional<QImage>> future) {
    co_return co_await future;
}

QImage filled(QColor colour, QSize size = {64, 64}) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

GameLibraryEntry entry(const QString& titleId) {
    GameLibraryEntry result;
    result.titleId = titleId;
    result.name = QStringLiteral("Mario Kart 8 Deluxe");
    return result;
}

// Icon loads the test answers by hand, in any order.
struct ManualLoads {
    std::vector<std::shared_ptr<QPromise<std::optional<QImage>>>> pending;
    // The interest each load was asked with.
    std::vector<std::stop_token> interests;

    GameImageLoader loader() {
        return [this](std::stop_token interest) {
            interests.push_back(interest);
            auto promise = std::make_shared<QPromise<std::optional<QImage>>>();
            promise->start();
            pending.push_back(promise);
            return awaitFuture(promise->future());
        };
    }
    void answer(size_t index, std::optional<QImage> image) {
        pending.at(index)->addResult(std::move(image));
        pending.at(index)->finish();
    }
};

TEST(GameArtworkPainting, PaletteFollowsTheSumOfTheNamesScalars) {
    // Only the sum counts: "Ab" and "Ba" look alike, a name always looks the same.
    EXPECT_EQ(&GameArtworkPainting::palette(QStringLiteral("Ab")),
              &GameArtworkPainting::palette(QStringLiteral("Ba")));
    EXPECT_EQ(&GameArtworkPainting::palette(QString()), &GameArtworkPainting::palettes()[0]);
    // "A" is 65: 65 % 5 == 0; "B" is 66: row 1.
    EXPECT_EQ(&GameArtworkPainting::palette(QStringLiteral("B")), &GameArtworkPainting::palettes()[1]);
    EXPECT_EQ(GameArtworkPainting::badgePointSize(AppTextSize::large), 11.7);
    EXPECT_EQ(GameArtworkPainting::badgePointSize(AppTextSize::compact), 10);
    EXPECT_EQ(GameArtworkPainting::badgePointSize(AppTextSize::defaultSize), 10);
}

TEST(GameArtworkImages, LoadKeyIsTheUpperCaseTitleIdAndTheGeneration) {
    EXPECT_EQ(GameArtworkImages::loadKey(std::nullopt, 4), std::nullopt);
    EXPECT_EQ(GameArtworkImages::loadKey(entry(QStringLiteral("0100abc000000000")), 12),
              QStringLiteral("0100ABC000000000-12"));
}

TEST(GameArtwork, ReloadsOnANewGenerationAndDropsTheStaleResult) {
    ManualLoads loads;
    GameArtwork artwork;
    artwork.setReduceMotion([] { return true; });
    artwork.resize(240, 132);
    artwork.setGame(QStringLiteral("Mario Kart 8 Deluxe"), entry(QStringLiteral("0100152000022000")),
                    loads.loader());
    artwork.setIconGeneration(1);
    EXPECT_TRUE(loads.pending.empty()) << "nothing loads off screen";
    artwork.show();
    ASSERT_EQ(loads.pending.size(), 1u);

    loads.answer(0, filled(Qt::red));
    ASSERT_TRUE(QTest::qWaitFor([&] { return artwork.image().has_value(); }, testing::noTimeLimit));

    // A publish: the old picture goes at once, the placeholder shows while the new load runs.
    artwork.setIconGeneration(2);
    ASSERT_EQ(loads.pending.size(), 2u);
    EXPECT_FALSE(artwork.image().has_value());
    // Another publish before that load answered: its late answer must not land.
    artwork.setIconGeneration(3);
    ASSERT_EQ(loads.pending.size(), 3u);
    loads.answer(1, filled(Qt::green));
    loads.answer(2, filled(Qt::blue));
    ASSERT_TRUE(QTest::qWaitFor([&] { return artwork.image().has_value(); }, testing::noTimeLimit));
    QTest::qWait(5);
    EXPECT_EQ(artwork.image()->pixelColor(0, 0), QColor(Qt::blue));

    // The same key again starts nothing.
    artwork.setIconGeneration(3);
    EXPECT_EQ(loads.pending.size(), 3u);
}

TEST(GameArtwork, WithoutEntryLoadsOnceAndKeepsThePlaceholderOnNothing) {
    ManualLoads loads;
    GameArtwork artwork;
    artwork.resize(240, 132);
    artwork.setGame(QStringLiteral("Homebrew"), std::nullopt, loads.loader());
    artwork.show();
    artwork.setIconGeneration(5); // no entry: the key stays none
    ASSERT_EQ(loads.pending.size(), 1u);
    loads.answer(0, std::nullopt);
    QTest::qWait(5);
    EXPECT_FALSE(artwork.image().has_value());
}

TEST(GameArtworkImages, AnAnswerForAGameThatLeftTheScreenIsDropped) {
    ManualLoads loads;
    GameArtworkImages images;
    const GameImageLoader loader = loads.loader();
    EXPECT_EQ(images.image(7, QStringLiteral("A-1"), loader), nullptr);
    images.retainOnly({});
    EXPECT_TRUE(loads.interests.at(0).stop_requested()) << "the load is no longer wanted";
    // Back on screen: a second load; the first one's late answer is not taken.
    EXPECT_EQ(images.image(7, QStringLiteral("A-1"), loader), nullptr);
    EXPECT_FALSE(loads.interests.at(1).stop_requested());
    // Another key for the game gives up the load of the old one.
    EXPECT_EQ(images.image(7, QStringLiteral("A-2"), {}), nullptr);
    EXPECT_TRUE(loads.interests.at(1).stop_requested());
    EXPECT_EQ(images.image(7, QStringLiteral("A-1"), loader), nullptr);
    loads.answer(0, filled(Qt::red));
    QTest::qWait(5);
    EXPECT_EQ(images.shownImage(7), nullptr);
    loads.answer(1, filled(Qt::green));
    loads.answer(2, filled(Qt::blue));
    ASSERT_TRUE(QTest::qWaitFor([&] { return images.shownImage(7) != nullptr; }, testing::noTimeLimit));
    EXPECT_EQ(images.shownImage(7)->pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(images.requestCount(), 3u);
}

// An icon the library already holds answers before its load returns: it is the picture at once,
// with no fade from a placeholder never shown, and no later signal asks for another paint. One that
// answers later still fades in and is signalled.
TEST(GameArtworkImages, AnIconAnsweredAtOnceShowsAtOnce) {
    GameArtworkImages images;
    images.setReduceMotion([] { return false; });
    int signalled = 0;
    QObject::connect(&images, &GameArtworkImages::loaded, [&signalled] { ++signalled; });
    const GameImageLoader atHand = [](std::stop_token) -> QCoro::Task<std::optional<QImage>> {
        co_return filled(Qt::red);
    };
    const QImage* shown = images.image(7, QStringLiteral("A-1"), atHand);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(images.opacity(7), 1);
    EXPECT_EQ(images.image(7, QStringLiteral("A-1"), atHand), shown) << "the same key loads nothing";
    EXPECT_EQ(images.requestCount(), 1u);

    ManualLoads loads;
    EXPECT_EQ(images.image(8, QStringLiteral("B-1"), loads.loader()), nullptr);
    loads.answer(0, filled(Qt::green));
    {
        const testing::WaitingFor waiting("the later icon");
        ASSERT_TRUE(QTest::qWaitFor([&] { return images.shownImage(8) != nullptr; }, testing::noTimeLimit));
    }
    EXPECT_LT(images.opacity(8), 1);
    EXPECT_EQ(signalled, 1);
}

TEST(GameArtworkRender, PlaceholderAndIconInBothAppearances) {
    for (const bool dark : {false, true}) {
        ManualLoads loads;
        GameArtwork placeholder;
        placeholder.resize(240, 132);
        placeholder.setGame(QStringLiteral("The Legend of Zelda"), std::nullopt, {});
        const QImage empty =
            render::renderInAppearance(placeholder, QStringLiteral("game-artwork-placeholder"), dark);
        EXPECT_FALSE(empty.isNull());

        GameArtwork icon;
        icon.setReduceMotion([] { return true; });
        icon.resize(240, 132);
        icon.setGame(QStringLiteral("Tall icon"), entry(QStringLiteral("0100000000010000")), loads.loader());
        icon.show();
        loads.answer(0, filled(QColor(40, 120, 200), {100, 300}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return icon.image().has_value(); }, testing::noTimeLimit));
        const QImage shown = render::renderInAppearance(icon, QStringLiteral("game-artwork-icon"), dark);
        // The tall icon fills the frame: its colour reaches the leading bottom corner.
        EXPECT_EQ(shown.pixelColor(2, shown.height() - 4), QColor(40, 120, 200));
    }
}

// The "DBI" badge brings its own backing: its letters read at least 4.5:1 on a white cover as on a
// black, grey, yellow or pale one, at both text sizes (the covers are the same in both
// appearances).
TEST(GameArtworkRender, TheBadgeReadsOnEveryCover) {
    const QColor covers[] = {Qt::white, Qt::black, QColor(128, 128, 128), QColor(255, 220, 0),
                             QColor(200, 225, 255)};
    const QRectF frame(0, 0, 240, 132);
    for (const AppTextSize size : {AppTextSize(AppTextSize::defaultSize), AppTextSize(AppTextSize::large)}) {
        QImage sheet(int(frame.width()) * int(std::size(covers)), int(frame.height()), QImage::Format_ARGB32);
        sheet.fill(Qt::transparent);
        for (size_t index = 0; index < std::size(covers); ++index) {
            const QColor cover = covers[index];
            SCOPED_TRACE(cover.name().toStdString() + " " + size.id().toStdString());
            const QImage picture = filled(cover);
            QImage image(frame.size().toSize(), QImage::Format_ARGB32);
            {
                QPainter painter(&image);
                GameArtworkPainting::paint(painter, frame, QStringLiteral("Zelda"), &picture, 1, size);
            }
            const QRectF badge = GameArtworkPainting::badgeRect(frame, size);
            // The backing beside the letters, inside the capsule's rounded end.
            const QColor backing = image.pixelColor(QPointF(badge.left() + 5, badge.center().y()).toPoint());
            const QRect letters = badge.adjusted(8, 4, -8, -4).toAlignedRect();
            EXPECT_GE(testing::inkContrast(image, letters, backing), 4.5);
            EXPECT_GE(contrastRatio(backing, Qt::white), 4.5) << backing.name().toStdString();
            QPainter(&sheet).drawImage(QPointF(frame.width() * double(index), 0), image);
        }
        QLabel shown;
        shown.setPixmap(QPixmap::fromImage(sheet));
        shown.resize(sheet.size());
        for (const bool dark : {false, true})
            render::renderInAppearance(shown, QStringLiteral("game-artwork-badge-") + size.id(), dark);
    }
}

} // namespace
} // namespace kestrune
