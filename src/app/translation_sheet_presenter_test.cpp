#include "app/app_container.h"
#include "app/app_test_support.h"
#include "app/translation_sheet_presenter.h"
#include "connection/app_model.h"
#include "dialogs/file_dialogs.h"
#include "testing/local_test_files.h"
#include "transfer_engine/transfer_engine.h"
#include "translations/core/managed_translation_registry.h"
#include "translations/installed_translation_record_card.h"
#include "ui/testing/render_capture.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using State = TranslationHubRules::SheetState;
const QString title = QStringLiteral("0100ABCD12345000");

// The presenter of a container on the switch simulator, over a window of the test's.
class TranslationSheetPresenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        useEnglishInterface();
        ASSERT_TRUE(fixture.startAndConnect());
        presenter().setWindow(&window);
        window.show();
        writeFile(packages.filePath(QStringLiteral("ru/atmosphere/contents/%1/romfs/msg.bin").arg(title)),
                  "translated");
    }
    void TearDown() override { EXPECT_TRUE(fixture.stop()); }
    TranslationSheetPresenter& presenter() { return fixture.container->translationSheets(); }
    ManagedTranslationRegistryStore& registry() { return fixture.container->translationRegistry(); }

    ContainerOnSimulator fixture;
    QTemporaryDir packages;
    QWidget window;
};

TEST_F(TranslationSheetPresenterTest, OneSheetAtATimeWindowModalOverTheWindow) {
    QSignalSpy closed(&presenter(), &TranslationSheetPresenter::sheetClosed);
    TranslationPackageManagementView* sheet = presenter().present(std::nullopt, title);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->parentWidget(), &window);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(presenter().present(std::nullopt, std::nullopt), nullptr);

    sheet->cancelButton()->click();
    EXPECT_EQ(closed.size(), 1);
    EXPECT_EQ(presenter().sheet(), nullptr);
    ASSERT_NE(presenter().present(std::nullopt, std::nullopt), nullptr);
    presenter().sheet()->done(QDialog::Rejected);
    EXPECT_EQ(closed.size(), 2);
}

TEST_F(TranslationSheetPresenterTest, AChosenFolderIsPreviewedOnTheConsoleAndApprovalInstallsIt) {
    fixture.container->fileDialogs().setNextAnswer(packages.filePath(QStringLiteral("ru")));
    TranslationPackageManagementView* sheet = presenter().present(std::nullopt, title);
    ASSERT_NE(sheet, nullptr);
    sheet->chooseButton()->click();
    ASSERT_EQ(fixture.container->fileDialogs().askedFolders().size(), 1);
    EXPECT_EQ(
        fixture.container->fileDialogs().askedFolders().first(),
        (FileDialogs::ChooseFolder{QStringLiteral("Choose translation folder"), QStringLiteral("Preview")}));
    ASSERT_TRUE(pumpUntil([&] { return sheet->model().state() != State::installedList; }));
    ASSERT_TRUE(pumpUntil([&] { return sheet->model().state() != State::preparing; }));
    ASSERT_EQ(sheet->model().state(), State::ready)
        << sheet->model().error().value_or(QString()).toStdString();
    EXPECT_EQ(sheet->model().plan()->actions.size(), 1);
    for (const bool dark : {false, true})
        render::renderInAppearance(*sheet, QStringLiteral("translation-sheet-wired"), dark);

    ASSERT_TRUE(sheet->approveButton()->isEnabled());
    sheet->approveButton()->click();
    EXPECT_EQ(presenter().sheet(), nullptr);
    ASSERT_TRUE(pumpUntil([&] {
        return !fixture.container->model().hasOperationTask() &&
               !fixture.container->transferEngine().isManagedTranslationRunning();
    }));
    ASSERT_EQ(registry().records().size(), 1);
    EXPECT_EQ(registry().records().first().status, ManagedTranslationStatus::enabled);

    // The title's sheet lists it with Disable; disabling turns the same card to Rollback only.
    TranslationPackageManagementView* installed = presenter().present(std::nullopt, title.toLower());
    ASSERT_NE(installed, nullptr);
    ASSERT_EQ(installed->recordCards().size(), 1);
    InstalledTranslationRecordCard* card = installed->recordCards().first();
    ASSERT_TRUE(card->disableButton()->isVisibleTo(installed));
    card->disableButton()->click();
    ASSERT_TRUE(pumpUntil([&] {
        return !registry().records().isEmpty() &&
               registry().records().first().status == ManagedTranslationStatus::disabled &&
               !fixture.container->model().hasOperationTask();
    }));
    EXPECT_EQ(installed->recordCards(), QList{card});
    EXPECT_FALSE(card->disableButton()->isVisibleTo(installed));
    EXPECT_TRUE(card->rollbackButton()->isEnabled());
}

} // namespace
} // namespace kestrune::testing
