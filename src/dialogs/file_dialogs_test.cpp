#include "base/settings_store.h"
#include "dialogs/file_dialogs.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

const SettingKey<QString> testFolder{"testChooserFolder", SettingsScope::launch, QString()};

} // namespace

// A chooser remembers the folder that holds what was chosen (a typed path elsewhere, a folder
// chosen as an item), in the store it is given, and opens there while that folder exists.
TEST(RememberedChooserFolder, RemembersTheFolderOfTheFirstChosenItemWhileItExists) {
    QTemporaryDir root;
    const QString shown = QDir(root.filePath(QStringLiteral("Shown"))).absolutePath();
    const QString games = QDir(root.filePath(QStringLiteral("Games"))).absolutePath();
    ASSERT_TRUE(QDir().mkpath(shown));
    ASSERT_TRUE(QDir().mkpath(games + QStringLiteral("/Inner")));
    auto launch = SettingsStore::inMemory();
    auto standard = SettingsStore::inMemory();
    setInterfaceSettingsStore(standard);
    RememberedChooserFolder folder(Setting<QString>(testFolder, launch));
    EXPECT_EQ(folder.startFolder(), QDir::homePath()) << "nothing remembered";

    struct Case {
        const char* name;
        QStringList chosen;
        QString remembered;
    };
    const Case cases[] = {
        {"a file of the folder shown", {shown + QStringLiteral("/a.nsp")}, shown},
        {"a path typed to another folder", {games + QStringLiteral("/b.nsp")}, games},
        {"items of two folders: the first one's",
         {shown + QStringLiteral("/a.nsp"), games + QStringLiteral("/b.nsp")},
         shown},
        {"a folder chosen as an item: the one it is in", {games + QStringLiteral("/Inner")}, games},
        {"nothing chosen changes nothing", {}, games},
    };
    for (const Case& c : cases) {
        folder.remember(c.chosen);
        EXPECT_EQ(folder.startFolder(), c.remembered) << c.name;
    }
    EXPECT_FALSE(standard->contains(QString::fromLatin1(testFolder.name)))
        << "the launch's store only, never the standard one";

    // Gone since: the home folder again.
    ASSERT_TRUE(QDir(games).removeRecursively());
    EXPECT_EQ(folder.startFolder(), QDir::homePath());
    setInterfaceSettingsStore(nullptr);
}
