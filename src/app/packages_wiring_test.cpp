#include "app/app_test_support.h"
#include "app/packages_wiring.h"
#include "dialogs/file_dialogs.h"
#include "packages/package_install_sheet.h"
#include "packages/package_ops.h"
#include "ui/testing/render_capture.h"

#include <QAbstractButton>
#include <QFile>
#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

class PackageSheetPresenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        useEnglishInterface();
        ASSERT_TRUE(fixture.startAndConnect());
        // An update alone: the sheet shows its warning card.
        for (const char* name : {"Game [0100ABCD12340800].nsp", "Other [0100ABCD99990000].xci"}) {
            QFile file(fixture.data.filePath(QString::fromUtf8(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(2048, 'p'));
            chosen.append(file.fileName());
        }
    }
    void TearDown() override { EXPECT_TRUE(fixture.stop()); }
    PackageOps& packages() { return fixture.container->packageOps(); }
    void choose() {
        fixture.container->fileDialogs().setNextSources(chosen);
        packages().choosePackagesToInstall();
        ASSERT_TRUE(packages().pendingInstall().has_value());
    }

    ContainerOnSimulator fixture;
    QStringList chosen;
    QWidget window;
};

TEST_F(PackageSheetPresenterTest, TheSheetFollowsThePendingRequestAndAnyDismissalClearsIt) {
    PackageSheetPresenter presenter(packages(), &window);
    EXPECT_EQ(presenter.sheet(), nullptr);
    choose();
    ASSERT_NE(presenter.sheet(), nullptr);
    EXPECT_EQ(presenter.sheet()->request(), *packages().pendingInstall());
    render::renderInAppearance(*presenter.sheet(), QStringLiteral("package-install-sheet-wired"), false);
    render::renderInAppearance(*presenter.sheet(), QStringLiteral("package-install-sheet-wired"), true);

    presenter.sheet()->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    EXPECT_FALSE(packages().pendingInstall().has_value());
    EXPECT_EQ(presenter.sheet(), nullptr);

    // Closed by the model; and closed another way.
    choose();
    packages().setPendingInstall(std::nullopt);
    EXPECT_EQ(presenter.sheet(), nullptr);
    choose();
    presenter.sheet()->done(QDialog::Rejected);
    EXPECT_FALSE(packages().pendingInstall().has_value());
}

TEST_F(PackageSheetPresenterTest, SendingHandsTheRequestOverAndClosesTheSheet) {
    PackageSheetPresenter presenter(packages(), &window);
    choose();
    presenter.sheet()->findChild<QAbstractButton*>(QStringLiteral("sendButton"))->click();
    EXPECT_FALSE(packages().pendingInstall().has_value());
    EXPECT_EQ(presenter.sheet(), nullptr);
    EXPECT_TRUE(pumpUntil([&] {
        return QFile::exists(
            fixture.consolePath(QStringLiteral(".KestruneSimulator/Install/Game [0100ABCD12340800].nsp")));
    }));
}

} // namespace
} // namespace kestrune::testing
