#include "connection/connection_test_support.h"
#include "dialogs/file_dialogs.h"
#include "preview/preview_saving.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

class SavingThePreview : public ::testing::Test {
protected:
    void SetUp() override {
        kestrune::testing::useEnglishInterface();
        shown.object.name = QStringLiteral("shot.png");
        shown.path = scratch.filePath(QStringLiteral("shot.png"));
        QFile file(shown.path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("pixels");
    }
    void save() {
        saving.save([this] { return shown; });
    }
    bool finished() {
        return kestrune::testing::pumpUntil([&] { return !saving.isSaving(); });
    }

    QTemporaryDir scratch;
    PreviewItem shown;
    FileDialogs dialogs;
    PreviewSaving saving{dialogs};
};

TEST_F(SavingThePreview, ADismissedDialogChangesNothing) {
    dialogs.setNextAnswer(std::nullopt);
    save();
    ASSERT_EQ(dialogs.askedSaveFiles().size(), 1);
    EXPECT_EQ(dialogs.askedSaveFiles().first(),
              (FileDialogs::SaveFile{QStringLiteral("Save File"), QStringLiteral("shot.png")}));
    EXPECT_FALSE(saving.isSaving());
    EXPECT_FALSE(saving.didSave());
    EXPECT_FALSE(saving.saveError());
}

TEST_F(SavingThePreview, AFailureIsShownUntilAcknowledgedAndASuccessAfterItIsSaved) {
    // The place cannot even be inspected: failed before any copy starts.
    dialogs.setNextAnswer(scratch.filePath(QString(300, QLatin1Char('x'))));
    save();
    EXPECT_FALSE(saving.isSaving());
    ASSERT_TRUE(saving.saveError());

    // The shown copy went meanwhile: the copy fails, nothing is left at the place.
    saving.clearError();
    EXPECT_FALSE(saving.saveError());
    const QString place = scratch.filePath(QStringLiteral("Pictures/mine.png"));
    const PreviewItem gone{{}, shown.object, scratch.filePath(QStringLiteral("gone.png")), {}};
    dialogs.setNextAnswer(place);
    saving.save([&] { return gone; });
    EXPECT_TRUE(saving.isSaving());
    ASSERT_TRUE(finished());
    EXPECT_TRUE(saving.saveError());
    EXPECT_FALSE(saving.didSave());
    EXPECT_FALSE(QFileInfo::exists(place));

    dialogs.setNextAnswer(place);
    save();
    ASSERT_TRUE(finished());
    EXPECT_TRUE(saving.didSave());
    QFile saved(place);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "pixels");

    saving.reset();
    EXPECT_FALSE(saving.didSave());
    EXPECT_FALSE(saving.saveError());
}

TEST_F(SavingThePreview, SteppingOnDuringASaveDoesNotMarkTheNextFileSaved) {
    const QString place = scratch.filePath(QStringLiteral("mine.png"));
    dialogs.setNextAnswer(place);
    save();
    ASSERT_TRUE(saving.isSaving());
    // The sheet shows another file before the copy ends.
    saving.reset();
    ASSERT_TRUE(finished());
    EXPECT_FALSE(saving.didSave());
    EXPECT_FALSE(saving.saveError());
    // The copy itself was still made.
    EXPECT_TRUE(QFileInfo::exists(place));

    // The next save of the now shown file is marked again.
    dialogs.setNextAnswer(scratch.filePath(QStringLiteral("next.png")));
    save();
    ASSERT_TRUE(finished());
    EXPECT_TRUE(saving.didSave());
}

} // namespace
