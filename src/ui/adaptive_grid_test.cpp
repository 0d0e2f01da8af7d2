/*
 * Checks the column count at the widths where it changes, then resizes a real grid from three
 * columns to two and to one. Cell positions are read only after the events have run, since the
 * layout places the cells.
 */
#include "ui/adaptive_grid.h"

#include <QApplication>
#include <gtest/gtest.h>

using namespace kestrune;

TEST(AdaptiveGrid, FitsAsManyColumnsOfTheMinimumWidthAsTheSpacingAllows) {
    struct Case {
        int width;
        int minimum;
        int expected;
    };
    // Pairs such as 613 and 614 sit on both sides of a step: two columns need 2 * 300 + 14 = 614.
    // A minimum of 0 gives one column.
    const Case cases[] = {
        {0, 300, 1},   {299, 300, 1},  {613, 300, 1}, {614, 300, 2}, {927, 300, 2}, {928, 300, 3},
        {980, 300, 3}, {1242, 300, 4}, {553, 270, 1}, {554, 270, 2}, {940, 270, 3}, {400, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AdaptiveGrid::columnsFor(c.width, c.minimum, 14), c.expected)
            << c.width << " " << c.minimum;
}

TEST(AdaptiveGrid, ReflowsItsCellsInOrderWhenResized) {
    AdaptiveGrid grid(300, 14);
    QList<QWidget*> cells;
    for (int index = 0; index < 5; ++index) {
        auto* cell = new QWidget;
        // Heights from 100 to 140 make the last cell of each row the tallest: 120 and 140 with
        // three columns.
        cell->setMinimumHeight(100 + index * 10);
        grid.addWidget(cell);
        cells.append(cell);
    }
    grid.show();
    const auto rowsAndColumns = [&] {
        QList<QPoint> places;
        for (QWidget* cell : cells)
            places.append(cell->geometry().topLeft());
        return places;
    };

    grid.resize(980, grid.heightForWidth(980));
    QApplication::processEvents();
    EXPECT_EQ(grid.columnCount(), 3);
    QList<QPoint> places = rowsAndColumns();
    EXPECT_EQ(places[0].y(), places[2].y());
    EXPECT_LT(places[0].x(), places[1].x());
    EXPECT_EQ(places[3].x(), places[0].x());
    EXPECT_GT(places[3].y(), places[0].y());
    // The rows are as tall as their tallest cell.
    EXPECT_EQ(grid.heightForWidth(980), 120 + 14 + 140);
    // 952 does not divide evenly by three, so widths may differ by a pixel.
    EXPECT_NEAR(cells[0]->width(), cells[1]->width(), 1);

    grid.resize(640, grid.heightForWidth(640));
    QApplication::processEvents();
    EXPECT_EQ(grid.columnCount(), 2);
    places = rowsAndColumns();
    EXPECT_EQ(places[2].x(), places[0].x());
    EXPECT_EQ(places[1].y(), places[0].y());
    // Two columns share 640 - 14 = 626, which is 313 each.
    EXPECT_GE(cells[0]->width(), 300);

    grid.resize(320, grid.heightForWidth(320));
    QApplication::processEvents();
    EXPECT_EQ(grid.columnCount(), 1);
    places = rowsAndColumns();
    for (int index = 1; index < 5; ++index)
        EXPECT_GT(places[index].y(), places[index - 1].y());
}
