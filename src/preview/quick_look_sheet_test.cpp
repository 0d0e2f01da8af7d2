#include "connection/connection_test_support.h"
#include "dialogs/file_dialogs.h"
#include "preview/preview_saving.h"
#include "preview/preview_viewer.h"
#include "preview/quick_look_sheet.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

// A preview over a list of text files, stepping at once (every file counts as cached) unless
// a request is left pending.
class SheetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        for (quint32 id = 1; id <= 3; ++id) {
            MTPObject object;
            object.id = id;
            object.name = QStringLiteral("note%1.txt").arg(id);
            object.size = 1000 * id;
            objects.append(object);
            PreviewItem item;
            item.id = QUuid::createUuid();
            item.object = object;
            item.path = scratch.filePath(object.name);
            QFile file(item.path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("text " + QByteArray::number(id));
            items.append(item);
        }
        shown = items[0];
    }

    QuickLookSheet::Source source() {
        return {
            [this] { return std::optional<PreviewItem>(shown); },
            [this] { return preparing; },
            [this] { return requested; },
            [this] { return list; },
            [this](quint32 id) -> std::optional<PreviewPosition> {
                for (qsizetype i = 0; i < list.size(); ++i)
                    if (list[i].id == id)
                        return PreviewPosition{int(i), int(list.size())};
                return std::nullopt;
            },
            [this] { return index() > 0; },
            [this] { return index() >= 0 && index() + 1 < list.size(); },
            [this](int step) { steps.append(step); },
            [this](quint32 id) { selected.append(id); },
        };
    }

    qsizetype index() const {
        for (qsizetype i = 0; i < list.size(); ++i)
            if (list[i].id == shown.object.id)
                return i;
        return -1;
    }

    QTemporaryDir scratch;
    QList<MTPObject> objects;
    QList<PreviewItem> items;
    QList<MTPObject> list;
    PreviewItem shown;
    bool preparing = false;
    std::optional<quint32> requested;
    QList<int> steps;
    QList<quint32> selected;
    FileDialogs dialogs;
    PreviewSaving saving{dialogs};
};

TEST_F(SheetFixture, OneFileHasNoFilmstripAndNoWayToStep) {
    list = {objects[0]};
    QuickLookSheet sheet(source(), saving, shown);
    EXPECT_FALSE(sheet.showsFilmstrip());
    EXPECT_FALSE(sheet.previousButton()->isEnabled());
    EXPECT_FALSE(sheet.nextButton()->isEnabled());
    EXPECT_EQ(sheet.positionText(), QStringLiteral("1 of 1"));
    EXPECT_EQ(sheet.viewer()->shownText(), QStringLiteral("text 1"));
}

TEST_F(SheetFixture, FirstOfSeveralSteppingForwardOnly) {
    list = objects;
    QuickLookSheet sheet(source(), saving, shown);
    EXPECT_TRUE(sheet.showsFilmstrip());
    ASSERT_EQ(sheet.filmstripTiles().size(), 3);
    EXPECT_TRUE(sheet.filmstripTiles()[0]->isChecked());
    EXPECT_FALSE(sheet.previousButton()->isEnabled());
    EXPECT_TRUE(sheet.nextButton()->isEnabled());
    EXPECT_EQ(sheet.positionText(), QStringLiteral("1 of 3"));

    // The left arrow toward no file does nothing; the right one steps.
    for (const int key : {Qt::Key_Left, Qt::Key_Right}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(sheet.viewer(), &press);
    }
    EXPECT_EQ(steps, QList<int>{1});
    sheet.filmstripTiles()[2]->click();
    EXPECT_EQ(selected, QList<quint32>{3});
}

TEST_F(SheetFixture, AFileBeingPreparedMovesOnlyTheHighlight) {
    list = objects;
    QuickLookSheet sheet(source(), saving, shown);
    requested = 3;
    preparing = true;
    sheet.refresh();
    EXPECT_TRUE(sheet.showsPreparing());
    EXPECT_TRUE(sheet.filmstripTiles()[2]->isChecked());
    EXPECT_FALSE(sheet.filmstripTiles()[0]->isChecked());
    // Everything else still describes the shown file.
    EXPECT_EQ(sheet.positionText(), QStringLiteral("1 of 3"));
    EXPECT_EQ(sheet.viewer()->shownText(), QStringLiteral("text 1"));

    requested.reset();
    preparing = false;
    shown = items[2];
    sheet.refresh();
    EXPECT_FALSE(sheet.showsPreparing());
    EXPECT_EQ(sheet.positionText(), QStringLiteral("3 of 3"));
    EXPECT_EQ(sheet.viewer()->shownText(), QStringLiteral("text 3"));
}

TEST_F(SheetFixture, ALostListKeepsTheFileButDropsFilmstripAndPosition) {
    list = objects;
    QuickLookSheet sheet(source(), saving, shown);
    list.clear();
    sheet.refresh();
    EXPECT_FALSE(sheet.showsFilmstrip());
    EXPECT_EQ(sheet.positionText(), QString());
    EXPECT_FALSE(sheet.previousButton()->isEnabled());
    EXPECT_FALSE(sheet.nextButton()->isEnabled());
    EXPECT_EQ(sheet.viewer()->shownText(), QStringLiteral("text 1"));
}

TEST_F(SheetFixture, SavingLocksTheSheetAndSavedLastsUntilTheFileChanges) {
    list = objects;
    QuickLookSheet sheet(source(), saving, shown);
    bool closed = false;
    QObject::connect(&sheet, &QDialog::rejected, [&] { closed = true; });

    dialogs.setNextAnswer(scratch.filePath(QStringLiteral("copy.txt")));
    sheet.saveButton()->click();
    ASSERT_TRUE(saving.isSaving());
    EXPECT_EQ(sheet.saveButton()->text(), QStringLiteral("Saving…"));
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    EXPECT_FALSE(sheet.nextButton()->isEnabled());
    EXPECT_FALSE(sheet.filmstripTiles()[1]->isEnabled());
    for (const int key : {Qt::Key_Escape, Qt::Key_Space, Qt::Key_Right}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(sheet.viewer(), &press);
    }
    EXPECT_FALSE(closed);
    EXPECT_TRUE(steps.isEmpty());

    ASSERT_TRUE(kestrune::testing::pumpUntil([&] { return !saving.isSaving(); }));
    EXPECT_EQ(sheet.saveButton()->text(), QStringLiteral("Saved"));
    EXPECT_TRUE(sheet.saveButton()->isEnabled());

    shown = items[1];
    sheet.refresh();
    EXPECT_EQ(sheet.saveButton()->text(), QStringLiteral("Save…"));

    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QApplication::sendEvent(sheet.viewer(), &space);
    EXPECT_TRUE(closed);
}

TEST_F(SheetFixture, AFailedSaveShowsTheAlertUntilClosed) {
    list = objects;
    QuickLookSheet sheet(source(), saving, shown);
    // A name too long to examine fails before any copy starts.
    dialogs.setNextAnswer(scratch.filePath(QString(300, QLatin1Char('x'))));
    sheet.saveButton()->click();
    auto* alert = sheet.findChild<QMessageBox*>(QStringLiteral("saveError"));
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Could Not Save File"));
    alert->buttons().first()->click();
    EXPECT_FALSE(saving.saveError());
    EXPECT_EQ(sheet.saveButton()->text(), QStringLiteral("Save…"));
}

} // namespace
