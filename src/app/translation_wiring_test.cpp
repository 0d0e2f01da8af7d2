#include "app/app_container.h"
#include "app/app_test_support.h"
#include "app/translation_wiring.h"
#include "connection/app_model.h"
#include "dialogs/file_dialogs.h"
#include "dialogs/user_dialogs.h"
#include "translations/switch_wiki_view.h"
#include "translations/translation_install_storage.h"
#include "translations/translations_view.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

TEST(TranslationWiring, EachSectionGetsItsPageAndTheScreenInspectsThroughTheContainer) {
    ContainerOnSimulator fixture;
    ASSERT_TRUE(fixture.startAndConnect());
    AppContainer& container = *fixture.container;
    QWidget window;
    EXPECT_NE(qobject_cast<SwitchWikiView*>(makeHubPage(container, SwitchHubSection::wiki, &window)),
              nullptr);
    auto* screen =
        qobject_cast<TranslationsView*>(makeHubPage(container, SwitchHubSection::translations, &window));
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(translationInstallStorage(container.model()).has_value());
    EXPECT_EQ(screen->connectionCard()->findChild<QLabel*>(QStringLiteral("connectionTitle"))->text(),
              QStringLiteral("SD card ready"));

    // A folder without a package: the validator's refusal reaches the alert.
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    container.fileDialogs().setNextAnswer(empty.path());
    const TranslationCatalogItem item{
        QStringLiteral("Game"), QStringLiteral("1.0"), QStringLiteral("0100ABCD00000000"), std::nullopt, {}};
    screen->model().inspectPackage(item);
    ASSERT_EQ(container.fileDialogs().askedFolders().size(), 1);
    EXPECT_EQ(
        container.fileDialogs().askedFolders()[0],
        (FileDialogs::ChooseFolder{QStringLiteral("Choose translation folder"), QStringLiteral("Preview")}));
    // The inspection runs in the background, however long a busy machine takes.
    while (container.dialogs().askedAlerts().isEmpty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(container.dialogs().askedAlerts().size(), 1);
    EXPECT_EQ(container.dialogs().askedAlerts()[0].message, QStringLiteral("Package could not be inspected"));
    EXPECT_FALSE(container.dialogs().askedAlerts()[0].informativeText.isEmpty());
}

} // namespace
} // namespace kestrune::testing
