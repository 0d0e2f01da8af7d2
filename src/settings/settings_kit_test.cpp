/*
 * Checks the settings widgets as they come out of their constructors and layouts, and the states
 * and lifetime of the page transition. The widget tests run in a fixture that installs an
 * in-memory store as the interface's settings, so a case can choose its text size. The transition
 * tests use no store; the last of them runs the event loop until the fade is over.
 */
#include "base/settings_store.h"
#include "settings/settings_content_transition.h"
#include "settings/settings_kit.h"

#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// GoogleTest makes a new fixture for each test, so each gets its own store. TearDown must take it
// out again, or a text size set here would carry over into later tests.
class SettingsKitTest : public ::testing::Test {
protected:
    void SetUp() override { setInterfaceSettingsStore(store); }
    void TearDown() override { setInterfaceSettingsStore(nullptr); }

    std::shared_ptr<SettingsStore> store = SettingsStore::inMemory();
};

TEST_F(SettingsKitTest, CardShowsItsHeaderOnlyWithATitle) {
    struct Row {
        std::optional<QString> title;
        std::optional<QString> description;
        bool header;
        bool description_shown;
    };
    const std::vector<Row> rows = {
        {QStringLiteral("Preferences"), QStringLiteral("These settings apply immediately."), true, true},
        {QStringLiteral("Preferences"), std::nullopt, true, false},
        // A description alone is not shown, and there is no rule either.
        {std::nullopt, QStringLiteral("These settings apply immediately."), false, false},
        {std::nullopt, std::nullopt, false, false},
    };
    for (const Row& row : rows) {
        SettingsCard card(row.title, row.description);
        // Made without a parent: addContent hands it to the card, which deletes it at the end of
        // each round.
        auto* content = new QPushButton(QStringLiteral("Body"));
        card.addContent(content);
        card.resize(400, card.sizeHint().height());
        // Showing the card makes its layout place the children, so content->y() below can be
        // relied on. Without a header the margins give 1 + 16 = 17, within the limit of 19; with
        // one they give at least 1 + 32 + 16 = 49 before the title's own height, past the limit of
        // 48.
        card.show();
        const QString name =
            row.title.value_or(QStringLiteral("-")) + row.description.value_or(QStringLiteral("-"));
        EXPECT_EQ(card.findChild<QWidget*>(QStringLiteral("settingsCardHeader")) != nullptr, row.header)
            << name.toStdString();
        EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("settingsCardDescription")) != nullptr,
                  row.description_shown)
            << name.toStdString();
        EXPECT_EQ(card.findChildren<SettingsSeparator*>().size(), row.header ? 1 : 0) << name.toStdString();
        // The body is padded 16 on every side of the card's surface; without a header it starts
        // at the top.
        if (!row.header)
            EXPECT_LE(content->y(), SettingsCard::padding + 3) << name.toStdString();
        else
            EXPECT_GT(content->y(), SettingsCard::padding * 3) << name.toStdString();
    }
}

TEST_F(SettingsKitTest, KitTextsTakeTheirSizeFromTheTextSizeWhenBuilt) {
    struct Row {
        const char* textSize;
        double headerTitle;
        double fieldDescription;
    };
    // Compact is 0.9 times the default (24 to 21.6) and large 1.3 times (24 to 31.2, 10.5 to
    // 13.65). The description is the exception: compact expects 10, not 0.9 * 10.5 = 9.45.
    const std::vector<Row> rows = {{"compact", 21.6, 10}, {"default", 24, 10.5}, {"large", 31.2, 13.65}};
    for (const Row& row : rows) {
        // Must come before the widgets are built, because a label takes its font in its
        // constructor.
        store->setValue(QStringLiteral("textSize"), QString::fromLatin1(row.textSize));
        SettingsContentHeader header(QStringLiteral("General"), QStringLiteral("Set the language."));
        SettingsField field(QStringLiteral("Language"), QStringLiteral("Choose."), nullptr);
        auto* title = header.findChild<QLabel*>(QStringLiteral("settingsHeaderTitle"));
        auto* description = field.findChild<QLabel*>(QStringLiteral("settingsFieldDescription"));
        ASSERT_TRUE(title && description);
        EXPECT_DOUBLE_EQ(title->font().pointSizeF(), row.headerTitle) << row.textSize;
        EXPECT_TRUE(title->font().bold()) << row.textSize;
        EXPECT_DOUBLE_EQ(description->font().pointSizeF(), row.fieldDescription) << row.textSize;
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
    }
}

TEST_F(SettingsKitTest, FieldKeepsItsControlAtItsOwnWidthOnTheRight) {
    auto* control = new QPushButton(QStringLiteral("Rebuild Search Index"));
    control->setFixedWidth(180);
    SettingsField field(
        QStringLiteral("Search index"),
        QStringLiteral("Delete the saved index. Kestrune will rebuild it during the next search."), control);
    field.resize(600, field.sizeHint().height());
    field.show();
    EXPECT_GE(field.height(), SettingsField::minimumRowHeight);
    EXPECT_EQ(control->width(), 180);
    // QRect::right() is x + width - 1, so a control flush with the edge of a 600-wide field ends
    // at 599.
    EXPECT_EQ(control->geometry().right(), field.width() - 1);
    auto* description = field.findChild<QLabel*>(QStringLiteral("settingsFieldDescription"));
    ASSERT_TRUE(description);
    EXPECT_TRUE(description->wordWrap());
    // 18 is the field's layout spacing. The control starts at 600 - 180 = 420, so the text may
    // reach 401 at most, and 401 + 18 = 419 passes.
    EXPECT_LE(description->geometry().right() + 18, control->x());
}

TEST(SettingsContentTransition, StatesOfAChangeOfPage) {
    using M = SettingsContentTransitionModifier;
    struct Row {
        M state;
        M expected;
    };
    // The blends show that a default M is the resting state: halfway from {0, 8, 0.992} gives
    // {0.5, 4, 0.996}, so it stands for {1, 0, 1}. Progress 2 must be held at 1; unheld it would
    // give an opacity of 2 and an offset of -8.
    const std::vector<Row> rows = {
        {SettingsContentTransition::insertion(false), M{0, 8, 0.992}},
        {SettingsContentTransition::removal(false), M{0, -3, 0.998}},
        // Reduced motion: a plain fade both ways.
        {SettingsContentTransition::insertion(true), M{0, 0, 1}},
        {SettingsContentTransition::removal(true), M{0, 0, 1}},
        {SettingsContentTransition::between(M{0, 8, 0.992}, M{}, 0.5), M{0.5, 4, 0.996}},
        {SettingsContentTransition::between(M{}, M{0, -3, 0.998}, 1), M{0, -3, 0.998}},
        {SettingsContentTransition::between(M{0, 8, 0.992}, M{}, 2), M{}},
    };
    for (const Row& row : rows) {
        EXPECT_NEAR(row.state.opacity, row.expected.opacity, 1e-9);
        EXPECT_NEAR(row.state.offset, row.expected.offset, 1e-9);
        EXPECT_NEAR(row.state.scale, row.expected.scale, 1e-9);
    }
}

TEST(SettingsContentTransition, EnteringPageEndsInPlaceWithoutAnEffect) {
    QWidget host;
    host.resize(300, 200);
    auto* page = new QWidget(&host);
    page->resize(300, 200);
    host.show();
    QVariantAnimation* animation = SettingsContentTransition::enter(page, false);
    ASSERT_TRUE(animation);
    auto* effect = qobject_cast<SettingsContentEffect*>(page->graphicsEffect());
    ASSERT_TRUE(effect);
    // The event loop has not run the animation yet, so the effect still holds the state the page
    // enters from.
    EXPECT_EQ(effect->state(), SettingsContentTransition::insertion(false));
    QWidget* leaving = SettingsContentTransition::leave(page, &host, false);
    ASSERT_TRUE(leaving);
    // The page left while entering: its picture stands over the host and the page is untouched.
    EXPECT_EQ(page->graphicsEffect(), nullptr);
    EXPECT_EQ(leaving->parentWidget(), &host);
    // Turns null once the picture is deleted, which is what ends the loop below; if the picture
    // stays alive, the test hangs there instead of failing.
    const QPointer<QWidget> guard(leaving);
    // However long a busy machine takes to run the fade.
    while (!guard.isNull())
        QTest::qWait(20);
    EXPECT_TRUE(guard.isNull());
}

} // namespace
} // namespace kestrune
