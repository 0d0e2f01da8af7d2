#include "ui/double_click_guard.h"
#include "ui/testing/window_system_pointer.h"

#include <QButtonGroup>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace kestrune::testing {
namespace {

constexpr QRect place(100, 100, 320, 200);

// The window shown at a known place on the screen.
void showAt(QWidget& window, QRect geometry = place) {
    window.setGeometry(geometry);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
}

QPushButton* filledWith(QWidget& window, const QString& name) {
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* button = new QPushButton(name, &window);
    button->setObjectName(name);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(button);
    layout->activate();
    return button;
}

QPoint centreOf(const QWidget& widget) {
    return widget.mapToGlobal(widget.rect().center());
}

class DoubleClickGuardTest : public ::testing::Test {
protected:
    void SetUp() override { DoubleClickGuard::install(); }
};

// A first click that closes, opens or replaces what lies under the pointer: the second click of
// the double-click reaches nothing there, and the first acts once.
TEST_F(DoubleClickGuardTest, TheSecondClickNeverReachesWhatTheFirstPutUnderThePointer) {
    struct Case {
        const char* name;
        // Builds the windows; returns the control clicked first and the one that must stay untouched.
        std::function<std::pair<QPushButton*, QPushButton*>(std::vector<std::unique_ptr<QWidget>>&)> build;
    };
    const Case cases[] = {
        {"a sheet that closes over a window",
         [](std::vector<std::unique_ptr<QWidget>>& windows) {
             QWidget& window = *windows.emplace_back(std::make_unique<QWidget>());
             QPushButton* below = filledWith(window, QStringLiteral("below"));
             showAt(window);
             QWidget& sheet = *windows.emplace_back(std::make_unique<QDialog>(&window));
             QPushButton* hit = filledWith(sheet, QStringLiteral("hit"));
             QObject::connect(hit, &QPushButton::clicked, &sheet, &QWidget::hide);
             showAt(sheet);
             return std::pair{hit, below};
         }},
        {"a sheet that opens over a window",
         [](std::vector<std::unique_ptr<QWidget>>& windows) {
             QWidget& window = *windows.emplace_back(std::make_unique<QWidget>());
             QPushButton* card = filledWith(window, QStringLiteral("card"));
             showAt(window);
             auto* sheet = new QDialog(&window);
             sheet->setGeometry(place);
             QPushButton* action = filledWith(*sheet, QStringLiteral("action"));
             QObject::connect(card, &QPushButton::clicked, sheet, &QDialog::open);
             return std::pair{card, action};
         }},
        {"a control replaced by another in its place",
         [](std::vector<std::unique_ptr<QWidget>>& windows) {
             QWidget& window = *windows.emplace_back(std::make_unique<QWidget>());
             QPushButton* first = filledWith(window, QStringLiteral("first"));
             auto* second = new QPushButton(QStringLiteral("second"), &window);
             second->setObjectName(QStringLiteral("second"));
             second->setGeometry(0, 0, place.width(), place.height());
             second->hide();
             QObject::connect(first, &QPushButton::clicked, second, [first, second] {
                 first->hide();
                 second->show();
             });
             showAt(window);
             return std::pair{first, second};
         }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        std::vector<std::unique_ptr<QWidget>> windows;
        const auto [first, untouched] = each.build(windows);
        QSignalSpy firstClicks(first, &QPushButton::clicked);
        QSignalSpy untouchedClicks(untouched, &QPushButton::clicked);
        QSignalSpy untouchedPresses(untouched, &QPushButton::pressed);
        const QPoint point = centreOf(*first);
        WindowSystemPointer pointer;
        pointer.click(point);
        ASSERT_EQ(firstClicks.size(), 1);
        ASSERT_EQ(WindowSystemPointer::describeAt(point).section(QLatin1Char(' '), 1),
                  untouched->objectName())
            << "the first click put another control under the pointer";
        pointer.click(point);
        EXPECT_EQ(firstClicks.size(), 1);
        EXPECT_EQ(untouchedPresses.size(), 0);
        EXPECT_EQ(untouchedClicks.size(), 0);
        // The next click, past the double-click interval, is the user's own.
        pointer.pause(QTest::mouseDoubleClickInterval);
        pointer.click(point);
        EXPECT_EQ(untouchedClicks.size(), 1) << "a later click reaches it";
        // Dialogs before the windows they belong to.
        while (!windows.empty())
            windows.pop_back();
    }
}

// Two quick clicks a few pixels apart across the line between two controls: by Qt's rules the
// second press is the end of a double-click, on another control than the first.
struct Neighbours {
    QPushButton* first = nullptr;
    QPushButton* second = nullptr;
    // Where each click is made, 4 pixels apart.
    QPoint firstPoint;
    QPoint secondPoint;
};

// `first` and `second` side by side without a gap, at the middle of the window.
Neighbours sideBySide(QWidget& window, const QString& firstName = QStringLiteral("first"),
                      const QString& secondName = QStringLiteral("second")) {
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(40, 40, 40, 40);
    row->setSpacing(0);
    Neighbours pair;
    for (QPushButton** button : {&pair.first, &pair.second}) {
        *button = new QPushButton(button == &pair.first ? firstName : secondName, &window);
        (*button)->setObjectName((*button)->text());
        (*button)->setCheckable(true);
        (*button)->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        row->addWidget(*button);
    }
    return pair;
}

// Where the two clicks land once the window is shown: 2 pixels either side of the first control's
// right edge.
void aim(Neighbours& pair) {
    const QPoint seam = pair.first->mapToGlobal(QPoint(pair.first->width(), pair.first->height() / 2));
    pair.firstPoint = seam - QPoint(2, 0);
    pair.secondPoint = seam + QPoint(2, 0);
    ASSERT_EQ(QApplication::widgetAt(pair.firstPoint), pair.first);
}

// The second of two quick clicks on a control beside the first acts as it would without the guard
// wherever that control stood there all along and the first click left what it pressed in place:
// buttons side by side, choices side by side in a popup (as the view options' List and Grid), a
// button that turns itself off as it acts (as Refresh while the folder loads) beside another.
TEST_F(DoubleClickGuardTest, AQuickClickOnAControlThatStoodBesideTheFirstActs) {
    struct Case {
        const char* name;
        Qt::WindowFlags flags;
        // What the first click does to the first control.
        std::function<void(QPushButton& first)> onFirstClick;
    };
    const Case cases[] = {
        {"two buttons side by side", {}, {}},
        {"two choices side by side in a popup", Qt::Popup, {}},
        {"a button that turns itself off as it acts",
         {},
         [](QPushButton& first) { first.setEnabled(false); }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        QWidget window(nullptr, each.flags);
        Neighbours pair = sideBySide(window);
        auto* choices = new QButtonGroup(&window);
        choices->addButton(pair.first);
        choices->addButton(pair.second);
        if (each.onFirstClick)
            QObject::connect(pair.first, &QPushButton::clicked, &window,
                             [&each, &pair] { each.onFirstClick(*pair.first); });
        showAt(window);
        ASSERT_NO_FATAL_FAILURE(aim(pair));
        ASSERT_EQ(QApplication::widgetAt(pair.secondPoint), pair.second);
        QSignalSpy firstClicks(pair.first, &QPushButton::clicked);
        QSignalSpy secondClicks(pair.second, &QPushButton::clicked);
        WindowSystemPointer pointer;
        pointer.moveTo(pair.firstPoint);
        pointer.click(pair.firstPoint);
        pointer.moveTo(pair.secondPoint);
        pointer.click(pair.secondPoint);
        EXPECT_EQ(firstClicks.size(), 1);
        EXPECT_EQ(secondClicks.size(), 1) << "the click beside the first was lost";
        EXPECT_TRUE(pair.second->isChecked());
        EXPECT_TRUE(window.isVisible());
    }
}

// Where the first click changed what lies around the pointer, a quick second press beside it is
// still held back: it would land on what the first click showed, moved or uncovered there.
TEST_F(DoubleClickGuardTest, AQuickClickBesideTheFirstIsHeldWhereTheFirstChangedWhatLiesThere) {
    struct Case {
        const char* name;
        // Adds what the first click changes to the shown window; gives the control that the second
        // press must not reach.
        std::function<QPushButton*(QWidget& window, Neighbours& pair)> build;
    };
    // Over the second control's left edge, where the second press lands.
    const auto overSeam = [](const Neighbours& pair) {
        return QRect(pair.second->pos(), QSize(8, pair.second->height()));
    };
    const Case cases[] = {
        {"a control that the first click shows",
         [overSeam](QWidget& window, Neighbours& pair) {
             auto* shown = new QPushButton(QStringLiteral("shown"), &window);
             shown->setGeometry(overSeam(pair));
             QObject::connect(pair.first, &QPushButton::clicked, shown, [shown] {
                 shown->show();
                 shown->raise();
             });
             return shown;
         }},
        {"a control that the first click moves from just below",
         [overSeam](QWidget& window, Neighbours& pair) {
             auto* moving = new QPushButton(QStringLiteral("moving"), &window);
             moving->setGeometry(overSeam(pair).translated(0, pair.second->height() / 2 + 4));
             moving->show();
             QObject::connect(pair.first, &QPushButton::clicked, moving,
                              [moving, &pair] { moving->move(moving->x(), pair.second->y()); });
             return moving;
         }},
        {"a neighbour that the first click uncovers",
         [overSeam](QWidget& window, Neighbours& pair) {
             auto* cover = new QWidget(&window);
             cover->setAutoFillBackground(true);
             cover->setGeometry(overSeam(pair));
             cover->show();
             QObject::connect(pair.first, &QPushButton::clicked, cover, &QWidget::hide);
             return pair.second;
         }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        QWidget window;
        Neighbours pair = sideBySide(window);
        showAt(window);
        ASSERT_NO_FATAL_FAILURE(aim(pair));
        QPushButton* untouched = each.build(window, pair);
        QSignalSpy firstClicks(pair.first, &QPushButton::clicked);
        QSignalSpy untouchedPresses(untouched, &QPushButton::pressed);
        WindowSystemPointer pointer;
        pointer.moveTo(pair.firstPoint);
        pointer.click(pair.firstPoint);
        ASSERT_EQ(QApplication::widgetAt(pair.secondPoint), untouched)
            << "the first click changed nothing there";
        pointer.moveTo(pair.secondPoint);
        pointer.click(pair.secondPoint);
        EXPECT_EQ(firstClicks.size(), 1);
        EXPECT_EQ(untouchedPresses.size(), 0) << "the second press landed on what the first click changed";
        // The next click, past the double-click interval, is the user's own.
        pointer.pause(QTest::mouseDoubleClickInterval);
        pointer.click(pair.secondPoint);
        EXPECT_EQ(untouchedPresses.size(), 1) << "a later click reaches it";
    }
}

// A menu that a press opens under the pointer (as a combo box's list may): the second press of a
// double-click chooses nothing in it, and the menu stays open for the user's own choice.
TEST_F(DoubleClickGuardTest, AMenuOpenedUnderThePointerTakesNothingFromTheSecondPress) {
    QWidget window;
    QPushButton* opener = filledWith(window, QStringLiteral("opener"));
    showAt(window);
    QMenu menu;
    QAction* first = menu.addAction(QStringLiteral("First choice"));
    menu.addAction(QStringLiteral("Second choice"));
    QObject::connect(opener, &QPushButton::pressed, &menu, [&] {
        // The first choice under the pointer.
        menu.ensurePolished();
        const QRect choice = menu.actionGeometry(first);
        menu.popup(QCursor::pos() - choice.center());
    });
    QSignalSpy chosen(&menu, &QMenu::triggered);
    const QPoint point = centreOf(*opener);
    QCursor::setPos(point);
    WindowSystemPointer pointer;
    pointer.click(point);
    ASSERT_TRUE(menu.isVisible());
    ASSERT_EQ(menu.actionAt(menu.mapFromGlobal(point)), first);
    pointer.click(point);
    EXPECT_EQ(chosen.size(), 0);
    EXPECT_TRUE(menu.isVisible());
    // A click of the user's own chooses.
    pointer.pause(QTest::mouseDoubleClickInterval);
    pointer.click(point);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.first().first().value<QAction*>(), first);
}

// What the guard leaves as Qt has it: a double-click on one row or one word, a triple click, two
// quick clicks far apart, a press that closes a menu, a drag followed by a quick click elsewhere.
TEST_F(DoubleClickGuardTest, DoubleClicksOnOneWidgetAndQuickClicksElsewhereActAsEver) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* list = new QListWidget(&window);
    list->addItems({QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("gamma")});
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* field = new QLineEdit(QStringLiteral("alpha beta gamma"), &window);
    auto* left = new QPushButton(QStringLiteral("left"), &window);
    auto* right = new QPushButton(QStringLiteral("right"), &window);
    layout->addWidget(list);
    layout->addWidget(field);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(left);
    buttons->addStretch(1);
    buttons->addWidget(right);
    layout->addLayout(buttons);
    showAt(window, QRect(100, 100, 420, 420));
    WindowSystemPointer pointer;

    // A row.
    QSignalSpy opened(list, &QAbstractItemView::doubleClicked);
    const QPoint beta = list->viewport()->mapToGlobal(list->visualItemRect(list->item(1)).center());
    pointer.click(beta);
    pointer.click(beta);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().first().toModelIndex().row(), 1);
    pointer.pause(QTest::mouseDoubleClickInterval);

    // A word, then the whole line by a third click.
    // Inside "beta": the first place whose cursor falls after "alpha be".
    QPoint word;
    for (int x = 0; x < field->width() && word.isNull(); ++x)
        if (field->cursorPositionAt(QPoint(x, field->height() / 2)) == 8)
            word = field->mapToGlobal(QPoint(x, field->height() / 2));
    ASSERT_FALSE(word.isNull());
    pointer.click(word);
    pointer.click(word);
    EXPECT_EQ(field->selectedText(), QStringLiteral("beta"));
    pointer.click(word);
    EXPECT_EQ(field->selectedText(), QStringLiteral("alpha beta gamma")) << "a triple click takes the line";
    pointer.pause(QTest::mouseDoubleClickInterval);

    // Two buttons far apart, quicker than a double-click.
    QSignalSpy leftClicks(left, &QPushButton::clicked);
    QSignalSpy rightClicks(right, &QPushButton::clicked);
    pointer.click(centreOf(*left));
    pointer.moveTo(centreOf(*right));
    pointer.click(centreOf(*right));
    EXPECT_EQ(leftClicks.size(), 1);
    EXPECT_EQ(rightClicks.size(), 1);
    pointer.pause(QTest::mouseDoubleClickInterval);

    // A press outside a menu closes it, and the quick click after it reaches what lies under it.
    QMenu menu;
    menu.addAction(QStringLiteral("Choice"));
    menu.popup(window.mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    pointer.click(centreOf(*right));
    ASSERT_FALSE(menu.isVisible());
    const int afterClosing = int(rightClicks.size());
    pointer.click(centreOf(*right));
    EXPECT_EQ(rightClicks.size(), afterClosing + 1)
        << "the click after the one that closed the menu was lost";
    pointer.pause(QTest::mouseDoubleClickInterval);

    // A drag over the rows, then a quick click on another widget: a click of its own.
    const QPoint alpha = list->viewport()->mapToGlobal(list->visualItemRect(list->item(0)).center());
    const QPoint gamma = list->viewport()->mapToGlobal(list->visualItemRect(list->item(2)).center());
    pointer.press(alpha);
    pointer.moveTo(alpha + QPoint(0, 4));
    pointer.moveTo(gamma);
    pointer.release(gamma);
    EXPECT_EQ(list->selectedItems().size(), 3) << "the drag selected the rows it went over";
    const int leftBefore = int(leftClicks.size());
    pointer.moveTo(centreOf(*left));
    pointer.click(centreOf(*left));
    EXPECT_EQ(leftClicks.size(), leftBefore + 1);
}

} // namespace
} // namespace kestrune::testing
