#include "settings/settings_rules.h"
#include "settings/settings_toggle_group.h"
#include "ui/theme_palette.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

QList<SettingsToggleGroup::Option> appearances() {
    return {{QStringLiteral("system"), QStringLiteral("System")},
            {QStringLiteral("light"), QStringLiteral("Light")},
            {QStringLiteral("dark"), QStringLiteral("Dark")}};
}

// The options share the strip equally: at the width it asks for, the longest label and its
// symbol fit in their share, however short the other labels are.
TEST(SettingsToggleGroup, AtItsOwnWidthTheLongestOptionIsNotCut) {
    const QString longest = QStringLiteral("Как в системе");
    SettingsToggleGroup group(
        {{QStringLiteral("system"), longest, QStringLiteral("desktopcomputer")},
         {QStringLiteral("light"), QStringLiteral("Светлое"), QStringLiteral("sun.max")},
         {QStringLiteral("dark"), QStringLiteral("Тёмное"), QStringLiteral("moon")}});
    group.resize(group.sizeHint());
    const QFontMetricsF metrics(interfaceFont(settingsKitBaseSize(SettingsKitText::toggleLabel),
                                              QFont::Medium, AppTextSize::current()));
    // The symbol (14) and its gap (5) stand before the label.
    EXPECT_GE(group.optionRect(0).width(), metrics.horizontalAdvance(longest) + 14 + 5);
}

TEST(SettingsToggleGroup, HighlightFollowsTheSelectionAndIsAbsentForAnUnknownOne) {
    SettingsToggleGroup group(appearances());
    group.setReduceMotion(true);
    group.resize(300, 38);
    group.setSelection(QStringLiteral("retro"));
    EXPECT_TRUE(group.highlightGeometry().isEmpty());
    group.setSelection(QStringLiteral("dark"));
    EXPECT_EQ(group.highlightGeometry(), group.optionRect(2));
    // Resizing keeps the highlight on its option.
    group.resize(450, 38);
    EXPECT_EQ(group.highlightGeometry(), group.optionRect(2));
}

TEST(SettingsToggleGroup, ClickChoosesTheOptionUnderTheMouseEvenWhenNothingMatched) {
    SettingsToggleGroup group(appearances());
    group.setReduceMotion(true);
    group.resize(300, 38);
    group.setSelection(QStringLiteral("retro"));
    QSignalSpy chosen(&group, &SettingsToggleGroup::selectionChosen);
    QTest::mouseClick(&group, Qt::LeftButton, {}, group.optionRect(1).center().toPoint());
    QTest::mouseClick(&group, Qt::LeftButton, {}, group.optionRect(1).center().toPoint());
    ASSERT_EQ(chosen.size(), 2);
    EXPECT_EQ(chosen.at(1).at(0).toString(), QStringLiteral("light"));
    EXPECT_EQ(group.selection(), QStringLiteral("light"));
    EXPECT_EQ(group.highlightGeometry(), group.optionRect(1));
}

TEST(SettingsToggleGroup, OneHighlightSlidesBetweenOptions) {
    SettingsToggleGroup group(appearances());
    group.resize(300, 38);
    group.show();
    group.setSelection(QStringLiteral("system"));
    EXPECT_EQ(group.highlightGeometry(), group.optionRect(0));
    group.setSelection(QStringLiteral("dark"));
    // Under way, not yet there; then it arrives.
    EXPECT_NE(group.highlightGeometry(), group.optionRect(2));
    // However long a busy machine takes to run the slide.
    while (group.highlightGeometry() != group.optionRect(2))
        QTest::qWait(20);
    EXPECT_EQ(group.highlightGeometry(), group.optionRect(2));
}

TEST(SettingsToggleGroup, ArrowKeysChooseTheNeighbouringOption) {
    struct Row {
        QString from;
        Qt::Key key;
        QString expected;
    };
    const std::vector<Row> rows = {
        {QStringLiteral("light"), Qt::Key_Right, QStringLiteral("dark")},
        {QStringLiteral("light"), Qt::Key_Left, QStringLiteral("system")},
        // The ends hold; a selection matching nothing starts from the first option.
        {QStringLiteral("dark"), Qt::Key_Right, QStringLiteral("dark")},
        {QStringLiteral("system"), Qt::Key_Left, QStringLiteral("system")},
        {QStringLiteral("retro"), Qt::Key_Right, QStringLiteral("system")},
        {QStringLiteral("system"), Qt::Key_End, QStringLiteral("dark")},
    };
    for (const Row& row : rows) {
        SettingsToggleGroup group(appearances());
        group.setReduceMotion(true);
        group.setSelection(row.from);
        QSignalSpy chosen(&group, &SettingsToggleGroup::selectionChosen);
        QTest::keyClick(&group, row.key);
        ASSERT_EQ(chosen.size(), 1) << row.from.toStdString();
        EXPECT_EQ(chosen.at(0).at(0).toString(), row.expected) << row.from.toStdString();
        // Read out with the group: the label of the option now chosen.
        EXPECT_EQ(group.accessibleDescription(), row.expected.at(0).toUpper() + row.expected.mid(1));
    }
    EXPECT_EQ(SettingsToggleGroup(appearances()).focusPolicy(), Qt::StrongFocus);
}

TEST(SettingsToggleGroup, EmptyOptionListDrawsOnlyTheStrip) {
    SettingsToggleGroup group({});
    group.setSelection(QStringLiteral("light"));
    EXPECT_TRUE(group.highlightGeometry().isEmpty());
    EXPECT_EQ(group.sizeHint().width(), 6);
}

} // namespace
} // namespace kestrune
