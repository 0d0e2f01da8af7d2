#include "app/app_container.h"
#include "app/app_test_support.h"
#include "app/backup_wiring.h"
#include "backups/backup_ops.h"

#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using Mode = AppConfiguration::Mode;

TEST(BackupWiring, TheDemoPreviewOpensOnlyInDemoModeForExactlyOne) {
    struct Case {
        const char* what;
        Mode mode;
        std::optional<QString> value;
        bool shown;
    };
    const Case cases[] = {
        {"demo, 1", Mode::demo, QStringLiteral("1"), true},
        {"demo, yes", Mode::demo, QStringLiteral("yes"), false},
        {"demo, 2", Mode::demo, QStringLiteral("2"), false},
        {"demo, unset", Mode::demo, std::nullopt, false},
        {"simulator, 1", Mode::switchSimulator, QStringLiteral("1"), false},
    };
    for (const Case& c : cases) {
        ContainerOnSimulator::Setup setup;
        setup.mode = c.mode;
        ContainerOnSimulator fixture(setup);
        AppContainer& container = *fixture.container;
        QMap<QString, QString> environment;
        if (c.value)
            environment.insert(QStringLiteral("KESTRUNE_DEMO_IMPORT"), *c.value);
        presentDemoCaptureImport(container.backupOps(), container.model().isDemoMode(), environment);
        const std::optional<CaptureImportPreview>& preview = container.backupOps().captureImportPreview();
        ASSERT_EQ(preview.has_value(), c.shown) << c.what;
        if (preview) {
            EXPECT_EQ(preview->scan.downloads.size(), 194) << c.what;
            EXPECT_EQ(preview->scan.alreadyImportedCount, 926) << c.what;
            EXPECT_FALSE(preview->binding.has_value()) << c.what;
        }
    }
}

TEST(BackupWiring, ThePreviewSheetIsOpenExactlyWhileAPreviewIsPending) {
    ContainerOnSimulator::Setup setup;
    setup.mode = Mode::demo;
    ContainerOnSimulator fixture(setup);
    BackupOps& ops = fixture.container->backupOps();
    QWidget window;
    BackupSheetPresenter presenter(ops, fixture.container->dialogs(), fixture.container->fileDialogs(),
                                   window);
    EXPECT_EQ(presenter.previewSheet(), nullptr);

    presentDemoCaptureImport(ops, true, {{QStringLiteral("KESTRUNE_DEMO_IMPORT"), QStringLiteral("1")}});
    ASSERT_NE(presenter.previewSheet(), nullptr);
    const QUuid first = presenter.previewSheet()->preview().id;

    // Another preview replaces the sheet's; the demo's cannot be imported, so Escape is the way out.
    presentDemoCaptureImport(ops, true, {{QStringLiteral("KESTRUNE_DEMO_IMPORT"), QStringLiteral("1")}});
    ASSERT_NE(presenter.previewSheet(), nullptr);
    EXPECT_NE(presenter.previewSheet()->preview().id, first);
    QTest::keyClick(presenter.previewSheet(), Qt::Key_Escape);
    EXPECT_FALSE(ops.captureImportPreview().has_value());
    EXPECT_EQ(presenter.previewSheet(), nullptr);

    presentDemoCaptureImport(ops, true, {{QStringLiteral("KESTRUNE_DEMO_IMPORT"), QStringLiteral("1")}});
    ASSERT_NE(presenter.previewSheet(), nullptr);
    ops.setCaptureImportPreview(std::nullopt);
    EXPECT_EQ(presenter.previewSheet(), nullptr);
}

} // namespace
} // namespace kestrune::testing
