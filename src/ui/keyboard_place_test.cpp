#include "ui/desktop_keys.h"
#include "ui/keyboard_place.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// A content as a factory builds it: two unnamed fields, a named button in a named box.
QWidget* buildContent(QWidget* holder) {
    auto* content = new QWidget(holder);
    content->setObjectName(QStringLiteral("content"));
    auto* layout = new QVBoxLayout(content);
    layout->addWidget(new QLineEdit);
    layout->addWidget(new QLineEdit);
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("box"));
    auto* button = new QPushButton(QStringLiteral("Go"), box);
    button->setObjectName(QStringLiteral("go"));
    layout->addWidget(box);
    return content;
}

TEST(KeyboardPlaceTest, FindsTheCounterpartInAContentBuiltAgain) {
    QWidget holder;
    QWidget* old = buildContent(&holder);
    const QList<QLineEdit*> fields = old->findChildren<QLineEdit*>();
    ASSERT_EQ(fields.size(), 2);
    const KeyboardPlace second = KeyboardPlace::of(holder, *fields[1]);
    const KeyboardPlace go = KeyboardPlace::of(holder, *old->findChild<QPushButton*>());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_EQ(second.in(holder), fields[1]);

    // The old content is hidden as it goes, before its successor comes: the place is the new one's.
    old->hide();
    QWidget* rebuilt = buildContent(&holder);
    const QList<QLineEdit*> rebuiltFields = rebuilt->findChildren<QLineEdit*>();
    EXPECT_EQ(second.in(holder), rebuiltFields[1]) << "the second of the same kind, not the first";
    EXPECT_EQ(go.in(holder), rebuilt->findChild<QPushButton*>());

    // A content without that place, or a place hidden on purpose, has no counterpart.
    rebuilt->findChild<QPushButton*>()->hide();
    EXPECT_EQ(go.in(holder), nullptr);
    rebuiltFields[0]->setObjectName(QStringLiteral("renamed"));
    EXPECT_EQ(second.in(holder), nullptr);
}

TEST(KeyboardPlaceTest, AControlOutsideTheRootHasNoPlace) {
    QWidget root;
    QWidget other;
    auto* outside = new QLineEdit(&other);
    EXPECT_TRUE(KeyboardPlace::of(root, *outside).isEmpty());
    EXPECT_TRUE(KeyboardPlace::of(root, root).isEmpty());
    EXPECT_EQ(KeyboardPlace().in(root), nullptr);
    // Another window inside the root is no part of its content.
    auto* window = new QWidget(&root, Qt::Window);
    auto* inWindow = new QLineEdit(window);
    EXPECT_TRUE(KeyboardPlace::of(root, *inWindow).isEmpty());
}

// A content whose controls fold away in a panel that the content's own button opens; the panel is
// folded (hidden) or open as asked.
QWidget* buildFoldingContent(QWidget* holder, bool open) {
    auto* content = new QWidget(holder);
    auto* layout = new QVBoxLayout(content);
    auto* panel = new QWidget;
    new QPushButton(QStringLiteral("Inside"), panel);
    layout->addWidget(panel);
    layout->addWidget(new QPushButton(QStringLiteral("Open")));
    DesktopKeys::setUnfold(*panel, [panel] { panel->show(); });
    panel->setVisible(open);
    return content;
}

// The keyboard's place inside a folded panel is still a place in a content built again: there the
// panel is found folded, and unfolding it shows the control. The panel, folded or not, counts the
// same for the places after it.
TEST(KeyboardPlaceTest, AControlFoldedAwayInAPanelIsFoundAndShownOnceUnfolded) {
    QWidget holder;
    QWidget* old = buildFoldingContent(&holder, true);
    holder.show();
    const QList<QPushButton*> oldButtons = old->findChildren<QPushButton*>();
    ASSERT_EQ(oldButtons.size(), 2);
    const KeyboardPlace inside = KeyboardPlace::of(holder, *oldButtons[0]);
    const KeyboardPlace open = KeyboardPlace::of(holder, *oldButtons[1]);

    old->hide();
    QWidget* rebuilt = buildFoldingContent(&holder, false);
    rebuilt->show();
    const QList<QPushButton*> buttons = rebuilt->findChildren<QPushButton*>();
    QWidget* found = inside.in(holder);
    ASSERT_EQ(found, buttons[0]);
    EXPECT_FALSE(found->isVisible());
    EXPECT_EQ(open.in(holder), buttons[1]);
    EXPECT_TRUE(DesktopKeys::unfold(*found));
    EXPECT_TRUE(found->isVisible());
    EXPECT_TRUE(DesktopKeys::unfold(*found)) << "an open panel stays open";

    // A plain widget hidden on purpose holds no place, nor does it unfold.
    QWidget plain(&holder);
    auto* hiddenButton = new QPushButton(&plain);
    plain.hide();
    EXPECT_FALSE(DesktopKeys::unfold(*hiddenButton));
}

} // namespace
} // namespace kestrune
