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

} // namespace
} // namespace kestrune
