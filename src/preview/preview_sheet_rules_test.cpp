#include "base/date_text.h"
#include "connection/connection_test_support.h"
#include "preview/preview_sheet_rules.h"

#include <QTimeZone>
#include <gtest/gtest.h>
#include <limits>

using namespace kestrune;
using namespace kestrune::PreviewSheetRules;

namespace {

PreviewItem itemNamed(const QString& name, quint64 size,
                      std::optional<PreviewPixelSize> pixels = std::nullopt) {
    PreviewItem item;
    item.id = QUuid::createUuid();
    item.object.id = 4;
    item.object.name = name;
    item.object.size = size;
    item.pixelSize = pixels;
    return item;
}

TEST(PreviewSheetRules, FilmstripNeedsTwoObjects) {
    EXPECT_FALSE(showsFilmstrip(0));
    EXPECT_FALSE(showsFilmstrip(1));
    EXPECT_TRUE(showsFilmstrip(2));
}

TEST(PreviewSheetRules, TheSheetDescribesTheFileOnItsWayFromTheList) {
    const PreviewItem shown = itemNamed(QStringLiteral("utf16.txt"), 110);
    MTPObject wanted;
    wanted.id = 7;
    wanted.name = QStringLiteral("photo.png");
    const QList<MTPObject> list{shown.object, wanted};
    const struct {
        const char* title;
        std::optional<quint32> requested;
        QList<MTPObject> list;
        QString described;
        bool loading;
    } cases[] = {
        {"nothing asked for", std::nullopt, list, QStringLiteral("utf16.txt"), false},
        {"the shown file asked for again", shown.object.id, list, QStringLiteral("utf16.txt"), false},
        {"another file of the list", wanted.id, list, QStringLiteral("photo.png"), true},
        {"a file the list no longer holds", wanted.id, {}, QStringLiteral("utf16.txt"), false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.title);
        const SheetSubject subject = sheetSubject(shown, each.requested, each.list);
        EXPECT_EQ(subject.object.name, each.described);
        EXPECT_EQ(subject.isLoading(), each.loading);
        if (!each.loading) {
            EXPECT_EQ(subject.item, shown);
        }
    }
    // Still loading, a picture's dimensions are not known: its type stands in for them.
    kestrune::testing::useEnglishInterface();
    const auto columns = metadataColumns(sheetSubject(shown, wanted.id, list));
    EXPECT_EQ(columns[2], (MetadataColumn{QStringLiteral("Type"), QStringLiteral("PNG"), 104}));
}

TEST(PreviewSheetRules, PositionCountsFromOneInPlainDigits) {
    kestrune::testing::useEnglishInterface();
    EXPECT_EQ(positionText(PreviewPosition{0, 12}), QStringLiteral("1 of 12"));
    EXPECT_EQ(positionText(PreviewPosition{11, 12}), QStringLiteral("12 of 12"));
    // Grouping separators would make a long listing read as two numbers.
    EXPECT_EQ(positionText(PreviewPosition{1233, 12000}), QStringLiteral("1234 of 12000"));
    EXPECT_EQ(positionText(std::nullopt), std::nullopt);
}

TEST(PreviewSheetRules, MetadataShowsDimensionsOnlyWhenKnown) {
    kestrune::testing::useEnglishInterface();
    const PreviewItem photo =
        itemNamed(QStringLiteral("IMG_0001.JPG"), 2'400'000, PreviewPixelSize{640, 480});
    const auto photoColumns = metadataColumns(photo);
    EXPECT_EQ(photoColumns[2],
              (MetadataColumn{QStringLiteral("Dimensions"), QStringLiteral("640 × 480"), 104}));

    struct Case {
        QString name;
        QString type;
    };
    for (const Case& c : {Case{QStringLiteral("clip.mov"), QStringLiteral("MOV")},
                          Case{QStringLiteral("README"), QStringLiteral("File")},
                          Case{QStringLiteral("archive.tar.gz"), QStringLiteral("GZ")}}) {
        SCOPED_TRACE(c.name.toStdString());
        const auto columns = metadataColumns(itemNamed(c.name, 10));
        EXPECT_EQ(columns[2], (MetadataColumn{QStringLiteral("Type"), c.type, 104}));
    }
}

TEST(PreviewSheetRules, MetadataDateAndSizeColumns) {
    kestrune::testing::useEnglishInterface();
    PreviewItem dated = itemNamed(QStringLiteral("note.txt"), 1'500);
    dated.object.modifiedAt = QDateTime(QDate(2024, 3, 9), QTime(8, 5), QTimeZone::utc());
    const auto columns = metadataColumns(dated);
    EXPECT_EQ(columns[0].label, QStringLiteral("Modified"));
    EXPECT_EQ(columns[0].value, DateText::string(dated.object.modifiedAt));
    EXPECT_EQ(columns[0].width, 148);
    EXPECT_EQ(columns[1].label, QStringLiteral("Size"));
    EXPECT_EQ(columns[1].width, 88);
    // Decimal units: 1,500 bytes are more than one kilobyte.
    EXPECT_TRUE(columns[1].value.contains(QStringLiteral("kB")) ||
                columns[1].value.contains(QStringLiteral("KB")))
        << columns[1].value.toStdString();

    const auto undated = metadataColumns(itemNamed(QStringLiteral("note.txt"), 0));
    EXPECT_EQ(undated[0].label, QStringLiteral("Date"));
    EXPECT_EQ(undated[0].value, DateText::string(std::nullopt));

    // Beyond the signed 64-bit range the size is capped rather than wrapping negative.
    const auto huge =
        metadataColumns(itemNamed(QStringLiteral("x.bin"), std::numeric_limits<quint64>::max()));
    EXPECT_FALSE(huge[1].value.contains(QLatin1Char('-'))) << huge[1].value.toStdString();
}

TEST(PreviewSheetRules, TileSymbolByExtensionInAnyCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"CLIP.MOV", "film.fill"},      {"a.mp4", "film.fill"},   {"b.M4V", "film.fill"},
        {"photo.HEIC", "photo.fill"},   {"x.jpeg", "photo.fill"}, {"y.Gif", "photo.fill"},
        {"archive.tar.gz", "doc.fill"}, {"README", "doc.fill"},   {"movie.mov.txt", "doc.fill"},
        {"trailing.", "doc.fill"},      {"", "doc.fill"},
    };
    for (const auto& [name, symbol] : cases)
        EXPECT_EQ(tileSymbol(QString::fromUtf8(name)), QString::fromUtf8(symbol)) << name;
}

TEST(PreviewSheetRules, SaveButtonByState) {
    kestrune::testing::useEnglishInterface();
    struct Case {
        bool isSaving;
        bool didSave;
        SaveButtonLook look;
    };
    const Case cases[] = {
        {false, false, {QStringLiteral("square.and.arrow.down"), QStringLiteral("Save…"), true}},
        {true, false, {QString(), QStringLiteral("Saving…"), false}},
        // Saving wins over a previous success.
        {true, true, {QString(), QStringLiteral("Saving…"), false}},
        {false, true, {QStringLiteral("checkmark"), QStringLiteral("Saved"), true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.isSaving << c.didSave);
        EXPECT_EQ(saveButtonLook(saveButtonState(c.isSaving, c.didSave)), c.look);
    }
}

TEST(PreviewSheetRules, FontSizesByTextSize) {
    struct Case {
        double (*size)(AppTextSize);
        double compact, standard, large;
    };
    const Case cases[] = {
        {headerNameFontSize, 12.6, 14, 18.2},       {positionFontSize, 10, 10, 13},
        {metadataLabelFontSize, 10, 10, 11.7},      {metadataValueFontSize, 10, 11, 14.3},
        {actionButtonFontSize, 10.35, 11.5, 14.95},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.size(AppTextSize::compact), c.compact);
        EXPECT_EQ(c.size(AppTextSize::defaultSize), c.standard);
        EXPECT_EQ(c.size(AppTextSize::large), c.large);
    }
}

TEST(PreviewSheetRules, KeysActOnlyBareAndNeverWhileSaving) {
    const SheetControls middle{false, true, true};
    const SheetControls first{false, false, true};
    const SheetControls saving{true, true, true};
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        SheetControls controls;
        KeyAction action;
    };
    const Case cases[] = {
        {Qt::Key_Space, Qt::NoModifier, middle, KeyAction::close},
        {Qt::Key_Space, Qt::ShiftModifier, middle, KeyAction::passOn},
        {Qt::Key_Space, Qt::AltModifier, middle, KeyAction::passOn},
        {Qt::Key_Space, Qt::ControlModifier, middle, KeyAction::passOn},
        {Qt::Key_Space, Qt::MetaModifier, middle, KeyAction::passOn},
        {Qt::Key_Space, Qt::KeypadModifier, middle, KeyAction::passOn},
        {Qt::Key_Space, Qt::NoModifier, saving, KeyAction::consume},
        {Qt::Key_Escape, Qt::NoModifier, middle, KeyAction::close},
        {Qt::Key_Escape, Qt::NoModifier, saving, KeyAction::consume},
        {Qt::Key_Left, Qt::NoModifier, middle, KeyAction::previous},
        {Qt::Key_Left, Qt::NoModifier, first, KeyAction::passOn},
        {Qt::Key_Left, Qt::ShiftModifier, middle, KeyAction::passOn},
        {Qt::Key_Right, Qt::NoModifier, first, KeyAction::next},
        {Qt::Key_Right, Qt::NoModifier, SheetControls{false, true, false}, KeyAction::passOn},
        {Qt::Key_Right, Qt::NoModifier, saving, KeyAction::passOn},
        {Qt::Key_Return, Qt::NoModifier, middle, KeyAction::passOn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "key " << c.key << " modifiers " << c.modifiers.toInt());
        EXPECT_EQ(keyAction(c.key, c.modifiers, c.controls), c.action);
    }
}

TEST(PreviewSheetRules, SwipeStepsOnlyWhenMostlyHorizontal) {
    struct Case {
        double dx, dy;
        std::optional<int> step;
    };
    const Case cases[] = {
        {1, 0, 1},
        {-1, 0, -1},
        {3, -2.9, 1},
        {1, 1, std::nullopt},
        {1, -1, std::nullopt},
        {0, 0, std::nullopt},
        {0.5, 2, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(swipeStep(c.dx, c.dy), c.step) << c.dx << ", " << c.dy;
}

TEST(PreviewSheetRules, WheelSwipeStepsOncePerGesture) {
    WheelSwipe swipe;
    swipe.begin();
    EXPECT_EQ(swipe.feed(-30, 0), std::nullopt);
    EXPECT_EQ(swipe.feed(-30, 2), std::nullopt);
    EXPECT_EQ(swipe.feed(-30, 0), 1);
    // The rest of the same gesture, however long, does not step again.
    EXPECT_EQ(swipe.feed(-200, 0), std::nullopt);

    swipe.begin();
    EXPECT_EQ(swipe.feed(WheelSwipe::threshold, 0), -1);

    // Scrolling a long way down with some sideways drift is not a swipe.
    swipe.begin();
    EXPECT_EQ(swipe.feed(-90, 300), std::nullopt);
    EXPECT_EQ(swipe.feed(-5, 0), std::nullopt);

    // Small jitter back and forth never adds up to a step.
    swipe.begin();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(swipe.feed(i % 2 ? 60 : -60, 0), std::nullopt);
}

} // namespace
