// The package and upload choosers of the assembled application, shown for real: each remembers the
// folder of what the user took, a path typed into the name field included, in the launch mode's own
// store, and opens there next time.

#include "app/app_test_support.h"
#include "base/settings_store.h"
#include "browser/browser_view_model.h"
#include "connection/app_model.h"
#include "dialogs/file_dialogs.h"
#include "packages/package_ops.h"
#include "testing/local_test_files.h"
#include "transfer_commands/upload_commands.h"
#include "ui/testing/chooser_typing.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

TEST(ChooserFolders, EachChooserOpensWhereWhatTheUserTypedWasAndKeepsItInTheLaunchStore) {
    useEnglishInterface();
    const std::shared_ptr<SettingsStore> standard = interfaceSettingsStore();
    ContainerOnSimulator::Setup setup;
    setup.fileDialogs = AppContainer::fileChoosers();
    ContainerOnSimulator fixture(setup);
    AppContainer& container = *fixture.container;
    ASSERT_TRUE(fixture.startAndConnect());
    ASSERT_TRUE(pumpUntil([&] {
        const BrowserState& state = container.browser().state();
        return state.location && state.phase.kind() == BrowserLoadPhase::Kind::idle &&
               !container.browser().hasTask();
    }));
    QTemporaryDir elsewhere;
    const QString games = QDir(elsewhere.filePath(QStringLiteral("Games"))).absolutePath();
    writeFile(games + QStringLiteral("/Game [0100ABCD12340000].nsp"), QByteArray(2048, 'p'));
    writeFile(games + QStringLiteral("/notes.txt"), "notes");

    const struct {
        const char* name;
        const SettingKey<QString>& key;
        QString typed;
        std::function<void()> choose;
        // Waits for what the choice started and undoes what stays open.
        std::function<bool()> settled;
    } choosers[] = {
        {"packages", PackageKeys::sourceFolder, games + QStringLiteral("/Game [0100ABCD12340000].nsp"),
         [&] { container.packageOps().choosePackagesToInstall(); },
         [&] {
             // Published once the console said which packages it holds already.
             const bool chosen =
                 pumpUntil([&] { return container.packageOps().pendingInstall().has_value(); });
             container.packageOps().setPendingInstall(std::nullopt);
             return chosen;
         }},
        {"uploads", FileChooserKeys::uploadSourceFolder, games + QStringLiteral("/notes.txt"),
         [&] { container.uploadCommands().chooseFilesToUpload(); },
         [&] {
             return pumpUntil([&] {
                 return QFileInfo::exists(fixture.consolePath(QStringLiteral("notes.txt"))) &&
                        !container.model().hasOperationTask() && !container.browser().hasTask();
             });
         }},
    };
    for (const auto& chooser : choosers) {
        SCOPED_TRACE(chooser.name);
        // Opened on the home folder, the user types the whole path of an item elsewhere.
        QStringList openedOn;
        answerChooserWhenShown(openedOn, chooser.typed);
        chooser.choose();
        ASSERT_TRUE(chooser.settled())
            << "notice: " << container.model().noticeMessage().value_or(QString()).toStdString()
            << "; error: " << container.model().errorMessage().value_or(QString()).toStdString()
            << "; opened on " << openedOn.join(QStringLiteral(", ")).toStdString();
        EXPECT_EQ(Setting<QString>(chooser.key, container.defaults()).get(), games);
        EXPECT_FALSE(standard->contains(QString::fromLatin1(chooser.key.name)))
            << "the launch mode keeps its own; the standard settings are left alone";
        // The next time it opens there.
        answerChooserWhenShown(openedOn, QString());
        chooser.choose();
        EXPECT_EQ(openedOn, (QStringList{QDir::homePath(), games}));
    }
    EXPECT_TRUE(fixture.stop());
}

} // namespace
} // namespace kestrune::testing
