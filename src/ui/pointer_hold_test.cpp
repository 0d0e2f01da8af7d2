#include "ui/pointer_hold.h"

#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

// A plain item view of 80 rows, scrolled so that the last row in view shows only its upper half.
class PointerHoldTest : public ::testing::Test {
protected:
    void SetUp() override {
        QStringList names;
        for (int row = 0; row < 80; ++row)
            names.append(QStringLiteral("Row %1").arg(row));
        model.setStringList(names);
        view.setModel(&model);
        view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view.setSelectionMode(QAbstractItemView::ExtendedSelection);
        view.resize(300, 400);
        PointerHold::install(view);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        const int height = view.viewport()->height();
        const QRect row = view.visualRect(model.index(30));
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() + row.bottom() - height -
                                           row.height() / 2);
        QCoreApplication::processEvents();
        partly = view.visualRect(model.index(30));
        ASSERT_LT(partly.top(), height);
        ASSERT_GT(partly.bottom(), height);
        point = QPoint(partly.center().x(), (partly.top() + height) / 2);
    }

    void wheel() {
        QWheelEvent turn(QPointF(point), QPointF(view.viewport()->mapToGlobal(point)), {}, QPoint(0, -120),
                         Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view.viewport(), &turn);
    }

    QStringListModel model;
    QListView view;
    QRect partly;
    QPoint point;
};

TEST_F(PointerHoldTest, ADoubleClickOnAPartlyShownRowLeavesTheListAndOpensThatRow) {
    QSignalSpy doubleClicked(&view, &QAbstractItemView::doubleClicked);
    const int before = view.verticalScrollBar()->value();
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, point);
    // Held near the edge, Qt's item view would follow the pointer (or reveal the row once the
    // double-click interval is over): not while the press holds it.
    EXPECT_FALSE(view.hasAutoScroll());
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, point);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.verticalScrollBar()->value(), before);
    EXPECT_EQ(view.currentIndex().row(), 30);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, point);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.verticalScrollBar()->value(), before);
    ASSERT_EQ(doubleClicked.size(), 1);
    EXPECT_EQ(doubleClicked.first().first().toModelIndex().row(), 30);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, point);
    EXPECT_TRUE(view.hasAutoScroll()) << "the release gives the view its own scrolling back";
}

// A press holds the list on the row under it; a reveal elsewhere, or after a key or the wheel,
// moves it as before.
TEST_F(PointerHoldTest, APressHoldsOnlyTheRowUnderItUntilAKeyOrTheWheel) {
    const QRect elsewhere = view.visualRect(model.index(25));
    EXPECT_TRUE(PointerHold::allowsReveal(view, partly)) << "nothing pressed yet";
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, point);
    EXPECT_FALSE(PointerHold::allowsReveal(view, partly));
    EXPECT_TRUE(PointerHold::allowsReveal(view, elsewhere));

    QTest::keyClick(&view, Qt::Key_Shift);
    EXPECT_TRUE(PointerHold::allowsReveal(view, partly)) << "after a key";

    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, point);
    ASSERT_FALSE(PointerHold::allowsReveal(view, partly));
    wheel();
    EXPECT_TRUE(PointerHold::allowsReveal(view, partly)) << "after the wheel";

    QListView other;
    EXPECT_TRUE(PointerHold::allowsReveal(other, partly)) << "a list without the rule";
}

// The keys still bring the current row into view after a click held the list.
TEST_F(PointerHoldTest, KeysStillScrollTheCurrentRowIntoView) {
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_PageDown, Qt::Key_End}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, point);
        const int before = view.verticalScrollBar()->value();
        QTest::keyClick(&view, key);
        EXPECT_GT(view.verticalScrollBar()->value(), before);
        EXPECT_TRUE(view.viewport()->rect().contains(view.visualRect(view.currentIndex())));
        view.scrollTo(model.index(0));
        const QRect row = view.visualRect(model.index(30));
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() + row.top() - partly.top());
        ASSERT_EQ(view.visualRect(model.index(30)), partly);
    }
}

} // namespace
} // namespace kestrune::testing
