// Dragging device items out of the list and the grid: which items go, and the copy progress on
// their rows and tiles.
#include "browser/testing/browser_view_fixture.h"

#include <QStyleHints>

namespace kestrune::testing {
namespace {

class DeviceDragViewTest : public BrowserViewTest {
protected:
    void SetUp() override {
        BrowserViewTest::SetUp();
        // Notes the names in the order they are handed over and reports a started drag, with no
        // copy behind it.
        services.deviceDrag.begin = [this](const QList<MTPObject>& objects) {
            for (const MTPObject& each : objects)
                dragged.append(each.name);
            return true;
        };
        services.deviceDrag.cancel = [this] { calls.append("cancelDrag"); };
        // Copying stays true and the finished copies stay empty, so a release in these tests comes
        // before the copies are complete.
        services.deviceDrag.isCopying = [] { return true; };
        services.deviceDrag.copies = [] { return QList<QUrl>(); };
        // No entry means the object is not being copied, which differs from a copy standing at
        // 0.0.
        services.deviceDrag.progress = [this](quint32 handle) -> std::optional<double> {
            const auto found = progress.constFind(handle);
            return found == progress.constEnd() ? std::nullopt : std::optional(*found);
        };
    }

    // Presses on the surface at the point, moves past the drag distance and lets go.
    void dragFrom(QWidget* surface, QPoint point) {
        // Four pixels beyond the platform's threshold on both axes, so the move counts as a drag
        // and not as a click.
        const int far = QGuiApplication::styleHints()->startDragDistance() + 4;
        QTest::mousePress(surface, Qt::LeftButton, {}, point);
        QTest::mouseMove(surface, point + QPoint(far, far));
        QTest::mouseRelease(surface, Qt::LeftButton, {}, point + QPoint(far, far));
        QApplication::processEvents();
    }

    QStringList dragged;
    QHash<quint32, double> progress;
};

TEST_F(DeviceDragViewTest, APressOnASelectedItemDragsTheWholeSelectionAndKeepsItSelected) {
    for (const QString mode : {"list", "grid"}) {
        SCOPED_TRACE(mode.toStdString());
        // Set before the view is shown, so that it comes up in the mode under test.
        Setting<QString>(BrowserSettingKeys::viewMode).set(mode);
        show(mixedFolder());
        BrowserFileAreaView* area = screen().fileArea();
        const auto pointOf = [&](quint32 handle) {
            if (mode == QStringLiteral("list")) {
                QTreeView* tree = area->list()->tree();
                return tree->visualRect(area->list()->model()->index(area->list()->model()->rowOf(handle)))
                    .center();
            }
            FileGridView* grid = area->grid();
            // Tile rectangles are in content coordinates, so the scroll offset is taken off to get
            // a point in the viewport.
            return grid->tileRect(handle).center() - QPoint(0, grid->verticalScrollBar()->value());
        };
        QWidget* surface =
            mode == QStringLiteral("list") ? area->list()->tree()->viewport() : area->grid()->viewport();

        // Pressing 5 while 3 and 5 are selected must carry both.
        browser.select({3, 5});
        dragged.clear();
        dragFrom(surface, pointOf(5));
        EXPECT_EQ(dragged, (QStringList{"b.jpg", "clip.mp4"})) << "in the order shown";
        EXPECT_EQ(browser.state().selection, (QSet<quint32>{3, 5}));

        dragged.clear();
        // Object 4 is outside the selection, so it is dragged alone and then becomes the
        // selection.
        dragFrom(surface, pointOf(4));
        EXPECT_EQ(dragged, QStringList{"notes.txt"}) << "an unselected item goes alone";
        EXPECT_EQ(browser.state().selection, QSet<quint32>{4});
    }
    // Two drags in each of two modes make four.
    EXPECT_EQ(calls.count("cancelDrag"), 4) << "each release before the copies were complete";
}

// Rows and tiles being copied out, for a person to look at.
TEST_F(DeviceDragViewTest, RendersTheCopyProgress) {
    // A copy just started, one under way and one finished, so the pictures cover both ends of the
    // range.
    progress = {{2, 0.0}, {3, 0.4}, {5, 1.0}};
    for (const QString mode : {"list", "grid"}) {
        Setting<QString>(BrowserSettingKeys::viewMode).set(mode);
        show(mixedFolder());
        browser.select({2, 3, 5});
        BrowserView& shown = screen();
        for (const bool dark : {false, true})
            EXPECT_FALSE(
                render::renderInAppearance(shown, QStringLiteral("browser-drag-progress-%1").arg(mode), dark)
                    .isNull());
        FileGridView* grid = shown.fileArea()->grid();
        if (mode == QStringLiteral("grid")) {
            // The tile's content carries the fraction as the service gave it, unrounded.
            EXPECT_EQ(grid->tileContent(3)->copyProgress, 0.4);
        }
    }
}

} // namespace
} // namespace kestrune::testing
