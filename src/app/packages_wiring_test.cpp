#include "app/app_test_support.h"
#include "app/packages_wiring.h"
#include "base/settings_store.h"
#include "dialogs/file_dialogs.h"
#include "packages/package_install_sheet.h"
#include "packages/package_ops.h"
#include "ui/testing/render_capture.h"
#include "window/reliability_warning_card.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFile>
#include <QPushButton>
#include <QScrollArea>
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
        ASSERT_TRUE(pumpUntil([&] { return packages().pendingInstall().has_value(); }));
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

// The sheet as a user opens it, in each text size and language, with warning cards and a package
// the destination already holds: nothing is drawn over anything else and no card's text is cut.
TEST(PackageInstallSheetLayout, FitsItsContentAtItsOpeningSize) {
    const auto storage = [] {
        MTPStorage install;
        install.id = 3;
        install.description = QStringLiteral("SD Card install");
        install.capacity = 500'000'000'000;
        install.freeSpace = 400'000'000'000;
        return install;
    }();
    const auto package = [](const QString& name, quint64 size) {
        const PackageInstallRequest::Classification kind = PackageInstallRequest::classify(name);
        return LocalPackage{
            QStringLiteral("/chosen/") + name, size, kind.kind, kind.titleID, kind.groupKey, std::nullopt};
    };
    PackageInstallRequest request;
    request.id = QUuid::createUuid();
    request.packages = {package(QStringLiteral("Alpha [0100000000010800].nsp"), 3'100'000'000),
                        package(QStringLiteral("Alpha v2 [0100000000010800].nsp"), 3'200'000'000),
                        package(QStringLiteral("Beta [0100000000020000].xci"), 14'000'000'000),
                        package(QStringLiteral("Mystery.nsp"), 1'000'000)};
    request.destinations = {storage};
    request.presentNames.insert(3, {QStringLiteral("mystery.nsp")});
    ASSERT_GE(request.packageWarnings().size(), 3);

    render::forEachLanguageAndTextSize([&](const QString& variant) {
        SCOPED_TRACE(variant.toStdString());
        const auto card = [](const ReliabilityWarning& warning) -> QWidget* {
            return new ReliabilityWarningCard(warning);
        };
        PackageInstallSheet sheet(request, {}, card, nullptr);
        sheet.show();
        QCoreApplication::processEvents();
        // At the height its content wants: the offscreen screen is shorter than the sheet at the
        // large text size, and the sheet keeps within its screen (how it does so on a real one is
        // the window manager test's).
        auto* column = sheet.findChild<QScrollArea*>(QStringLiteral("packageInstallScroll"));
        auto* buttons = sheet.findChild<QWidget*>(QStringLiteral("packageInstallButtons"));
        ASSERT_TRUE(column && buttons);
        sheet.resize(PackageInstallSheet::width,
                     column->widget()->sizeHint().height() + buttons->sizeHint().height());
        QCoreApplication::processEvents();
        const QString name = QStringLiteral("package-install-sheet-") + variant;
        render::renderInAppearance(sheet, name, false);
        render::renderInAppearance(sheet, name, true);

        const auto frame = [&](const QWidget* widget) {
            return QRect(widget->mapTo(&sheet, QPoint(0, 0)), widget->size());
        };
        auto* packages = sheet.findChild<QScrollArea*>(QStringLiteral("packageScroll"));
        auto* total = sheet.findChild<QWidget*>(QStringLiteral("totalSize"));
        auto* warnings = sheet.findChild<QScrollArea*>(QStringLiteral("warningScroll"));
        auto* present = sheet.findChild<QWidget*>(QStringLiteral("presentPackages"));
        ASSERT_TRUE(packages && total && warnings && present);
        EXPECT_TRUE(present->isVisible());
        EXPECT_GE(frame(total).top(), frame(packages).bottom());
        EXPECT_GE(frame(warnings).top(), frame(total).bottom());
        EXPECT_LE(frame(present).bottom(), sheet.height());
        // The first card is whole in the visible part of its area, and each card is as tall as
        // its text needs at its width.
        const QList<ReliabilityWarningCard*> cards = warnings->findChildren<ReliabilityWarningCard*>();
        ASSERT_FALSE(cards.isEmpty());
        EXPECT_LE(frame(cards.first()).bottom(), frame(warnings->viewport()).bottom());
        for (const ReliabilityWarningCard* shown : cards) {
            EXPECT_GE(shown->height(), shown->minimumSizeHint().height());
            if (shown->hasHeightForWidth()) {
                EXPECT_GE(shown->height(), shown->heightForWidth(shown->size().width()));
            }
        }
    });
    useEnglishInterface();
}

} // namespace
} // namespace kestrune::testing
