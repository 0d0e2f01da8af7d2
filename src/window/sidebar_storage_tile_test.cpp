/*
 * Builds real tiles and checks what they would paint through look(), their accessibility texts and
 * their geometry. Mouse movement is sent as events and animations are pushed to their end, so the
 * hover and slide checks need no waiting. The first tests use single tiles without a group, while
 * the fixture lays out two grouped tiles in a shown sidebar and follows the shared highlight from
 * one to the other. The last test renders a sidebar in both appearances.
 */
#include "ui/testing/render_capture.h"
#include "window/sidebar_storage_tile.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QPropertyAnimation>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Decimal, not 1024-based, so that 25 * gigabyte is expected to read "25.00 GB".
constexpr quint64 gigabyte = 1'000'000'000;

// The id is the same for each storage made here, so tests with two tiles must tell them apart by
// pointer and not by storage id.
MTPStorage storage(const QString& description, quint16 access, quint64 capacity, quint64 freeSpace) {
    MTPStorage made;
    made.id = 0x10001;
    made.description = description;
    made.accessCapability = access;
    made.capacity = capacity;
    made.freeSpace = freeSpace;
    return made;
}

// sendEvent delivers the event before it returns, so a test can check the tile's state on the next
// line without running the event loop.
void hover(QWidget& widget, bool inside) {
    if (inside) {
        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
        QCoreApplication::sendEvent(&widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&widget, &leave);
    }
}

// Moves the animation to its last moment, which sets the end value and stops it. The helper
// returns void because ASSERT_NE needs that; a failed assertion leaves this helper but not the
// test that called it.
void finish(QPropertyAnimation* animation) {
    ASSERT_NE(animation, nullptr);
    animation->setCurrentTime(animation->totalDuration());
}

// Searched by property name, so that another property animation living under the tile is not taken
// for the hover one.
QPropertyAnimation* hoverAnimation(StorageButton& tile) {
    for (auto* animation : tile.findChildren<QPropertyAnimation*>()) {
        if (animation->propertyName() == "hoverProgress")
            return animation;
    }
    return nullptr;
}

TEST(StorageButtonTest, ShowsTheBarOrTheAccessLineWithTheLockAndLabelOfItsStorage) {
    struct Case {
        const char* name;
        MTPStorage storage;
        bool lock;
        bool bar;
        double fraction;
        QString detail;
        QString label;
        QString value;
    };
    // The fraction is the used share: 100 GB with 25 GB free gives 75 / 100 = 0.75. In the last
    // row 10 - 20 would wrap around in unsigned arithmetic, and the bar is expected to stay at 0.
    // A capacity of 0 means no bar, and the access line stands in its place.
    const Case cases[] = {
        {"writable with capacity", storage("SD Card", 0, 100 * gigabyte, 25 * gigabyte), false, true, 0.75,
         "25.00 GB free", "SD Card, writable", "25.00 GB free"},
        {"no capacity, read-only", storage("Album", 1, 0, 0), true, false, 0, "Read only", "Album, read only",
         ""},
        {"no capacity, writable", storage("Saves", 0, 0, 0), false, false, 0, "Writable", "Saves, writable",
         ""},
        {"access 2 is read-only too", storage("NAND", 2, 0, 0), true, false, 0, "Read only",
         "NAND, read only", ""},
        {"free above capacity: an empty bar", storage("SD Card", 0, 10 * gigabyte, 20 * gigabyte), false,
         true, 0, "20.00 GB free", "SD Card, writable", "20.00 GB free"},
    };
    for (const Case& test : cases) {
        // Names the table row in a failure message, since the checks below share their lines
        // between the rows.
        SCOPED_TRACE(test.name);
        int presses = 0;
        StorageButton tile(test.storage, false, MTPDeviceProfile::dbi, nullptr, [&] { ++presses; });
        const StorageButton::Look look = tile.look();
        EXPECT_EQ(look.lock, test.lock);
        EXPECT_EQ(look.bar, test.bar);
        EXPECT_DOUBLE_EQ(look.usedFraction, test.fraction);
        EXPECT_EQ(look.detail, test.detail);
        EXPECT_EQ(tile.accessibleName(), test.label);
        EXPECT_EQ(tile.accessibleDescription(), test.value);
        EXPECT_GE(tile.sizeHint().height(), StorageButton::minimumHeight);
        EXPECT_LE(tile.minimumSizeHint().width(), tile.sizeHint().width());
        tile.click();
        EXPECT_EQ(presses, 1);
    }
    // The bar and its text take more height than the one access line, never less than the minimum.
    StorageButton withBar(cases[0].storage, false, MTPDeviceProfile::dbi, nullptr, {});
    StorageButton withoutBar(cases[1].storage, false, MTPDeviceProfile::dbi, nullptr, {});
    EXPECT_GT(withBar.sizeHint().height(), withoutBar.sizeHint().height());
    EXPECT_EQ(withBar.look().symbol, QStringLiteral("externaldrive.fill"));
    EXPECT_EQ(withoutBar.look().symbol, QStringLiteral("photo.on.rectangle.angled"));
}

TEST(StorageButtonTest, HoverLiftsAndShadowsOnlyWithMotionAndNeverShadowsTheSelectedTile) {
    const MTPStorage card = storage("SD Card", 0, 100 * gigabyte, 25 * gigabyte);
    StorageButton tile(card, false, MTPDeviceProfile::dbi, nullptr, {});
    tile.setReduceMotion(false);
    hover(tile, true);
    EXPECT_TRUE(tile.isHovered());
    ASSERT_EQ(hoverAnimation(tile)->state(), QAbstractAnimation::Running) << "eases in";
    finish(hoverAnimation(tile));
    EXPECT_DOUBLE_EQ(tile.look().scale, StorageButton::hoverScale);
    EXPECT_DOUBLE_EQ(tile.look().shadowOpacity, 0.06);
    EXPECT_TRUE(tile.look().hoverBackground);

    // Selected while the mouse is still inside, so the two states compete: the highlight replaces
    // the hover background and the shadow, but the scale stays.
    tile.setSelected(true);
    EXPECT_TRUE(tile.look().highlight);
    EXPECT_FALSE(tile.look().hoverBackground) << "the accent highlight wins";
    EXPECT_DOUBLE_EQ(tile.look().shadowOpacity, 0);
    EXPECT_DOUBLE_EQ(tile.look().scale, StorageButton::hoverScale) << "but it still lifts";

    hover(tile, false);
    finish(hoverAnimation(tile));
    EXPECT_DOUBLE_EQ(tile.look().scale, 1);

    // With reduced motion the same hover must change background and shadow without a running
    // animation and without any growth.
    StorageButton still(card, false, MTPDeviceProfile::dbi, nullptr, {});
    still.setReduceMotion(true);
    hover(still, true);
    EXPECT_NE(hoverAnimation(still)->state(), QAbstractAnimation::Running);
    EXPECT_DOUBLE_EQ(still.look().scale, 1);
    EXPECT_TRUE(still.look().hoverBackground) << "the background comes at once";
    EXPECT_DOUBLE_EQ(still.look().shadowOpacity, 0.06);
}

class StorageSelectionTest : public ::testing::Test {
protected:
    // The first tile is created selected, before the layout has placed it, so the highlight has to
    // follow the tile to its final geometry.
    void SetUp() override {
        sidebar.resize(220, 200);
        auto* column = new QVBoxLayout(&sidebar);
        group = new StorageSelectionGroup(&sidebar);
        first = new StorageButton(storage("SD Card", 0, 10 * gigabyte, gigabyte), true, MTPDeviceProfile::dbi,
                                  group, {}, &sidebar);
        second =
            new StorageButton(storage("Album", 1, 0, 0), false, MTPDeviceProfile::dbi, group, {}, &sidebar);
        column->addWidget(first);
        column->addWidget(second);
        column->addStretch(1);
        sidebar.show();
        // Places the tiles now, so the geometry the tests compare does not depend on a later turn
        // of the event loop.
        column->activate();
    }
    // The old tile is unselected first, so for a moment no tile is selected; the highlight must
    // still slide from there. Events are then processed so that posted work is done before the
    // checks.
    void select(StorageButton* from, StorageButton* to) {
        from->setSelected(false);
        to->setSelected(true);
        QCoreApplication::processEvents();
    }

    // The highlight as drawn in the sidebar, found by its object name.
    QWidget* highlight() const { return sidebar.findChild<QWidget*>(QStringLiteral("storageHighlight")); }

    QWidget sidebar;
    StorageSelectionGroup* group = nullptr;
    StorageButton* first = nullptr;
    StorageButton* second = nullptr;
};

TEST_F(StorageSelectionTest, TheHighlightSlidesToTheNewTileOrJumpsUnderReducedMotion) {
    EXPECT_EQ(group->holder(), first);
    ASSERT_NE(highlight(), nullptr);
    EXPECT_EQ(highlight()->geometry(), first->geometry()) << "follows the layout";
    EXPECT_FALSE(highlight()->isHidden());

    first->setReduceMotion(false);
    second->setReduceMotion(false);
    select(first, second);
    EXPECT_EQ(group->holder(), second);
    EXPECT_TRUE(group->isSliding());
    EXPECT_FALSE(highlight()->isHidden()) << "stays shown while it slides";
    finish(group->findChild<QPropertyAnimation*>());
    EXPECT_EQ(highlight()->geometry(), second->geometry());

    // Reduced motion is set on the tile about to receive the highlight; the one losing it still
    // allows motion, and the highlight must jump all the same.
    first->setReduceMotion(true);
    select(second, first);
    EXPECT_FALSE(group->isSliding());
    EXPECT_EQ(highlight()->geometry(), first->geometry());

    first->setSelected(false);
    QCoreApplication::processEvents();
    EXPECT_TRUE(highlight()->isHidden()) << "no tile selected, no highlight";
}

// Puts a selected, a hovered and a resting tile in one picture. It checks that an image comes out,
// not how it looks.
TEST(StorageButtonRenderTest, RendersItsStatesInLightAndDark) {
    for (const bool dark : {false, true}) {
        QWidget sidebar;
        sidebar.resize(240, 230);
        auto* column = new QVBoxLayout(&sidebar);
        auto* group = new StorageSelectionGroup(&sidebar);
        column->addWidget(new StorageButton(storage("SD Card", 0, 256 * gigabyte, 91 * gigabyte), true,
                                            MTPDeviceProfile::dbi, group, {}, &sidebar));
        auto* hovered = new StorageButton(storage("Installed games", 1, 32 * gigabyte, 3 * gigabyte), false,
                                          MTPDeviceProfile::dbi, group, {}, &sidebar);
        // Set before the hover below, so the hovered look is there at once and not caught at the
        // start of its animation.
        hovered->setReduceMotion(true);
        column->addWidget(hovered);
        column->addWidget(
            new StorageButton(storage("Album", 1, 0, 0), false, MTPDeviceProfile::dbi, group, {}, &sidebar));
        column->addStretch(1);
        hover(*hovered, true);
        const QImage image = render::renderInAppearance(sidebar, QStringLiteral("storage-tiles"), dark);
        EXPECT_FALSE(image.isNull());
    }
}

} // namespace
} // namespace kestrune
