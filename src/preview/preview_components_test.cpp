/*
 * Tests the widgets around the preview: the filmstrip tile and its strip, the action button's
 * pressed look and the metadata column. In place of a device, ThumbnailRequests hands the tiles a
 * source whose answers stay open, so a test decides when a request ends and whether it brings a
 * picture. An answer reaches its tile through the event loop, so the tests call settle() or
 * pumpUntil() between giving one and checking its effect.
 */
#include "connection/connection_test_support.h"
#include "preview/preview_controls_view.h"
#include "preview/preview_filmstrip_tile.h"
#include "preview/preview_filmstrip_view.h"

#include <QFuture>
#include <QPromise>
#include <QScrollBar>
#include <QTextDocument>
#include <gtest/gtest.h>
#include <memory>
#include <qcoro/qcorofuture.h>

using namespace kestrune;

namespace {

using Answer = std::optional<LoadedAppImage>;

// Taking the future by value keeps it in the coroutine frame while the task is suspended.
QCoro::Task<Answer> awaitAnswer(QFuture<Answer> future) {
    co_return co_await future;
}

// Thumbnail requests that stay open until the test answers them.
struct ThumbnailRequests {
    // QPromise can only be moved, so it is held by a shared pointer; that lets a Request be copied
    // into and out of the list.
    struct Request {
        quint32 id = 0;
        std::shared_ptr<QPromise<Answer>> promise;
    };

    // A promise dropped unanswered would wake its waiter with no result at all.
    ~ThumbnailRequests() {
        // answer() takes the entry off the list, so index 0 is the next open one each time and the
        // loop ends.
        while (!open.isEmpty())
            answer(0, false);
    }

    PreviewThumbnailSource source() {
        // The source captures this, so the ThumbnailRequests must outlive the widgets that use it.
        // The tests declare it before the tile or strip, which is then destroyed first.
        return [this](MTPObject object) {
            auto promise = std::make_shared<QPromise<Answer>>();
            promise->start();
            open.append({object.id, promise});
            return awaitAnswer(promise->future());
        };
    }

    void answer(qsizetype index, bool withPicture) {
        // Later entries move down by one: with two requests open, answering index 0 leaves the
        // second at index 0.
        Request request = open.takeAt(index);
        if (withPicture) {
            QImage image(8, 8, QImage::Format_RGB32);
            image.fill(Qt::green);
            request.promise->addResult(Answer(LoadedAppImage{image, image.sizeInBytes()}));
        } else {
            // An empty Answer is still a result, meaning "no picture"; finishing without
            // addResult() would leave the waiter nothing to read.
            request.promise->addResult(Answer());
        }
        request.promise->finish();
    }

    QList<quint32> ids() const {
        QList<quint32> result;
        for (const Request& request : open)
            result.append(request.id);
        return result;
    }

    QList<Request> open;
};

MTPObject object(quint32 id, const QString& name) {
    MTPObject made;
    made.id = id;
    made.name = name;
    return made;
}

// Lets the finished futures reach their tiles.
void settle() {
    // One event may post the next, hence several rounds. The fixed count also suits checks that
    // nothing happens, for which there is no condition to wait on.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

TEST(PreviewFilmstripItem, AsksOnScreenAgainOnEachChangeOfTheShownFileAndNeverOnceItHasAPicture) {
    ThumbnailRequests requests;
    PreviewFilmstripItem tile(object(7, QStringLiteral("CLIP.MOV")), requests.source());
    EXPECT_EQ(tile.symbol(), QStringLiteral("film.fill"));
    EXPECT_EQ(requests.open.size(), 0) << "off screen it asks nothing";

    tile.setOnScreen(true);
    ASSERT_EQ(requests.ids(), QList<quint32>{7});
    requests.answer(0, false);
    settle();
    EXPECT_FALSE(tile.hasThumbnail());

    // Becoming the shown file asks once more; this time a picture comes.
    tile.setCurrent(true);
    // The unanswered picture left the tile without one, so the change to current asks again: the
    // second request in all.
    ASSERT_EQ(requests.open.size(), 1);
    requests.answer(0, true);
    ASSERT_TRUE(kestrune::testing::pumpUntil([&] { return tile.hasThumbnail(); }));

    // With a picture held, neither losing the current state nor coming back on screen asks again,
    // so the count stays at 2.
    tile.setCurrent(false);
    tile.setOnScreen(false);
    tile.setOnScreen(true);
    EXPECT_EQ(requests.open.size(), 0);
    EXPECT_EQ(tile.thumbnailRequests(), 2);
}

TEST(PreviewFilmstripItem, ALateAnswerIsDropped) {
    // Leaving the screen, or the shown file changing, while the answer is on its way.
    for (const bool leaves : {true, false}) {
        ThumbnailRequests requests;
        PreviewFilmstripItem tile(object(3, QStringLiteral("shot.png")), requests.source());
        tile.setOnScreen(true);
        if (leaves)
            tile.setOnScreen(false);
        else
            tile.setCurrent(true);
        // When the tile became current there are two open requests, the outdated one at index 0
        // and the new one at index 1. Answering index 0 therefore delivers the late picture.
        requests.answer(0, true);
        settle();
        EXPECT_FALSE(tile.hasThumbnail()) << (leaves ? "left the screen" : "became current");
        if (!leaves) {
            // The question asked for the new state is answered and kept.
            ASSERT_EQ(requests.open.size(), 1);
            requests.answer(0, true);
            ASSERT_TRUE(kestrune::testing::pumpUntil([&] { return tile.hasThumbnail(); }));
        }
    }
}

TEST(PreviewFilmstripItem, TheOutlineFollowsTheSelectionAtOnceUnderReducedMotion) {
    for (const bool reduce : {true, false}) {
        QWidget window;
        PreviewFilmstripItem tile(object(1, QStringLiteral("a.jpg")), {}, &window);
        tile.setReduceMotion(reduce);
        window.show();
        tile.setSelected(true);
        EXPECT_TRUE(tile.isChecked());
        // Checked before any event is processed: an animation has not reached its end yet, while
        // reduced motion must already be there.
        if (reduce)
            EXPECT_EQ(tile.selectionProgress(), 1);
        else
            EXPECT_LT(tile.selectionProgress(), 1);
        ASSERT_TRUE(kestrune::testing::pumpUntil([&] { return tile.selectionProgress() == 1; }));
        // A click does not select: the preview decides.
        tile.click();
        // An ordinary checkable button would have toggled to unchecked on that click.
        EXPECT_TRUE(tile.isChecked());
    }
}

TEST(PreviewFilmstripView, OnlyVisibleTilesAskAndTheHighlightIsCentred) {
    ThumbnailRequests requests;
    PreviewFilmstripView strip(requests.source());
    strip.setReduceMotion(true);
    strip.resize(300, PreviewFilmstripView::height);
    QList<MTPObject> objects;
    for (quint32 id = 1; id <= 40; ++id)
        objects.append(object(id, QStringLiteral("%1.jpg").arg(id)));
    strip.setObjects(objects);
    strip.setHighlight(1, 1);
    strip.show();
    // Read before any events are pumped. The sixth tile starts at 16 + 5 * 52 = 276, inside 300,
    // and the seventh at 328, outside it.
    const QList<quint32> first = requests.ids();
    // 16 points of inset, then 52 per tile: six tiles reach into 300 points.
    EXPECT_EQ(first, (QList<quint32>{1, 2, 3, 4, 5, 6}));

    strip.setHighlight(40, std::nullopt);
    const PreviewFilmstripItem* last = strip.tiles().last();
    EXPECT_TRUE(last->isOnScreen());
    EXPECT_FALSE(strip.tiles().first()->isOnScreen());
    EXPECT_TRUE(requests.ids().contains(40));
    // Tile positions are relative to the scrolled content, so subtracting the scroll value gives
    // the place in the 300 points shown, whose middle is 150.
    const int middle = last->geometry().center().x() - strip.horizontalScrollBar()->value();
    // The last tile cannot pass the end of the strip.
    EXPECT_GT(middle, 150);
    EXPECT_EQ(strip.horizontalScrollBar()->value(), strip.horizontalScrollBar()->maximum());

    // Tile 20 has enough neighbours on both sides to reach the middle. Ids start at 1, so it is at
    // index 19, and the tolerance of 1 covers whole-number rounding.
    strip.setHighlight(20, std::nullopt);
    const int centre = strip.tiles()[19]->geometry().center().x() - strip.horizontalScrollBar()->value();
    EXPECT_NEAR(centre, 150, 1);
}

TEST(PreviewFilmstripView, MovesToTheHighlightWithAShortScrollUnlessMotionIsReduced) {
    for (const bool reduce : {true, false}) {
        PreviewFilmstripView strip({});
        strip.setReduceMotion(reduce);
        strip.resize(300, PreviewFilmstripView::height);
        QList<MTPObject> objects;
        for (quint32 id = 1; id <= 30; ++id)
            objects.append(object(id, QStringLiteral("%1.txt").arg(id)));
        strip.setObjects(objects);
        strip.setHighlight(1, 1);
        strip.show();
        EXPECT_FALSE(strip.isScrolling()) << "the first placement never moves";
        // Tile 15 starts at 16 + 14 * 52 = 744, far outside the 300 points, so reaching it needs a
        // real scroll.
        strip.setHighlight(15, std::nullopt);
        EXPECT_EQ(strip.isScrolling(), !reduce);
        // Both passes must end at the same place; with reduced motion the condition already holds
        // and the wait ends at once.
        ASSERT_TRUE(kestrune::testing::pumpUntil([&] { return !strip.isScrolling(); }));
        EXPECT_NEAR(strip.tiles()[14]->geometry().center().x() - strip.horizontalScrollBar()->value(), 150,
                    1);
    }
}

TEST(PreviewActionButton, PressedLookByKindAndMotion) {
    // A press lowers the third number to 0.82 for a primary button and 0.72 for another, whatever
    // the motion setting. The second drops to 0.96 only while motion is allowed.
    const struct {
        bool primary;
        bool pressed;
        bool reduce;
        PressEffect effect;
    } cases[] = {
        {true, false, false, {1, 1, 1}},   {true, true, false, {1, 0.96, 0.82}},
        {true, true, true, {1, 1, 0.82}},  {false, true, false, {1, 0.96, 0.72}},
        {false, true, true, {1, 1, 0.72}}, {false, false, true, {1, 1, 1}},
    };
    for (const auto& each : cases)
        EXPECT_EQ(PreviewActionButton::effect(each.primary, each.pressed, each.reduce), each.effect)
            << each.primary << each.pressed << each.reduce;
}

TEST(PreviewMetadataValue, StaysOnOneLineCutToItsWidthWithTheLabelInCapitals) {
    PreviewMetadataValue column;
    column.setContent(QStringLiteral("Type"), QStringLiteral("A-VERY-LONG-EXTENSION-THAT-DOES-NOT-FIT"), 104);
    EXPECT_EQ(column.width(), 104);
    // U+2026 is the ellipsis, the sign that the value was cut; the accessible name below still
    // carries the whole text.
    EXPECT_TRUE(column.shownValue().endsWith(QChar(0x2026)));
    EXPECT_EQ(column.accessibleName(), QStringLiteral("Type: A-VERY-LONG-EXTENSION-THAT-DOES-NOT-FIT"));
    column.setContent(QStringLiteral("Size"), QStringLiteral("12 kB"), 88);
    EXPECT_EQ(column.shownValue(), QStringLiteral("12 kB"));
    // A value to be read whole (a date) widens its column instead; a short one keeps the width.
    const QString date = QStringLiteral("14.12.2026 08:40:18, a date of many words");
    column.setContent(QStringLiteral("Created"), date, 148, PreviewMetadataValue::Fit::whole);
    EXPECT_GT(column.width(), 148);
    EXPECT_EQ(column.shownValue(), date);
    // With Fit::whole the given width is a lower limit: the short value keeps 88, and the width
    // grown for the date does not linger.
    column.setContent(QStringLiteral("Size"), QStringLiteral("12 kB"), 88, PreviewMetadataValue::Fit::whole);
    EXPECT_EQ(column.width(), 88);
}

// A type taken from a file's name shows as written in the tooltip, markup and "&" alike.
TEST(PreviewMetadataValue, ShowsATypeFromAFileNameAsWrittenInItsTooltip) {
    PreviewMetadataValue column;
    for (const QString& type : {QStringLiteral("<I>X"), QStringLiteral("A&B")}) {
        column.setContent(QStringLiteral("Type"), type, 104);
        // Reading the tooltip back as HTML shows what a user would see. Put in unescaped, "<I>X"
        // would lose its tag and come back as "X".
        QTextDocument tip;
        tip.setHtml(column.toolTip());
        EXPECT_EQ(tip.toPlainText(), type) << type.toStdString();
        EXPECT_EQ(column.shownValue(), type);
    }
}

} // namespace
