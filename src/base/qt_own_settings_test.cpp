#include "base/private_json_store.h"
#include "base/qt_own_settings.h"
#include "testing/local_test_files.h"
#include "testing/planted_files.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrune;
using kestrune::testing::ItemSnapshot;
using kestrune::testing::PlantedItem;

namespace {

// What Qt's file dialog does with its settings: read them as it is made, write them as it goes.
void dialogLikeUse() {
    QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
    (void)settings.childGroups();
    settings.setValue(QStringLiteral("FileDialog/viewMode"), QStringLiteral("Detail"));
    settings.sync();
}

// Puts Qt's settings back where every test program keeps them: nowhere.
struct KeptIn {
    explicit KeptIn(const QString& folder) { QtOwnSettings::keepIn(folder); }
    ~KeptIn() { QtOwnSettings::keepIn(std::nullopt); }
};

} // namespace

TEST(QtOwnSettings, EachLaunchKeepsThemInItsStateFolderAndDemoAndTestLaunchesNowhere) {
    using Mode = AppConfiguration::Mode;
    const struct {
        Mode mode;
        std::optional<QString> storageRoot;
        std::optional<QString> folder;
    } cases[] = {
        {Mode::production, std::nullopt, StoreLocation::defaultDataFolder()},
        {Mode::staging, QStringLiteral("/srv/staging"), QStringLiteral("/srv/staging")},
        {Mode::switchSimulator, QStringLiteral("/srv/simulator"), QStringLiteral("/srv/simulator")},
        {Mode::demo, QStringLiteral("/srv/demo"), std::nullopt},
        {Mode::test, QStringLiteral("/srv/test"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(modeName(c.mode).toStdString());
        AppConfiguration configuration;
        configuration.mode = c.mode;
        configuration.storageRoot = c.storageRoot;
        EXPECT_EQ(QtOwnSettings::folderForLaunch(configuration), c.folder);
    }
}

// Kept nowhere, Qt finds nothing to read and its writes make nothing anywhere.
TEST(QtOwnSettings, KeptNowhereTheyAreNeitherReadNorWritten) {
    QtOwnSettings::keepIn(std::nullopt);
    EXPECT_FALSE(QtOwnSettings::filePath());
    EXPECT_FALSE(QtOwnSettings::prepareForUse());
    QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
    EXPECT_TRUE(settings.allKeys().isEmpty());
    settings.setValue(QStringLiteral("FileDialog/viewMode"), QStringLiteral("Detail"));
    settings.sync();
    EXPECT_FALSE(QFile::exists(settings.fileName()));
    EXPECT_FALSE(QDir(QFileInfo(settings.fileName()).absolutePath()).exists());
}

// A file that can be read and written now is Qt's, in the launch's folder. Anything else at its
// name, or a lock a live process holds, is left as it is: Qt is pointed at no file (so no dialog
// hangs on a FIFO, reads gigabytes or waits half a minute for the lock), until the file is fit again.
TEST(QtOwnSettings, AFileUnfitNowIsLeftAloneUntilItIsFitAgain) {
    QTemporaryDir dir;
    const KeptIn kept(dir.path());
    const QString file = dir.filePath(QStringLiteral("QtProject.conf"));
    ASSERT_EQ(QtOwnSettings::filePath(), file);

    EXPECT_TRUE(QtOwnSettings::prepareForUse());
    dialogLikeUse();
    EXPECT_TRUE(kestrune::testing::fileContents(file).contains("viewMode=Detail"));
    ASSERT_TRUE(QFile::remove(file));

    for (const PlantedItem item : kestrune::testing::everyPlantedItem) {
        SCOPED_TRACE(kestrune::testing::plantedItemName(item));
        QTemporaryDir planting;
        const KeptIn plantedIn(planting.path());
        const QString plantedFile = planting.filePath(QStringLiteral("QtProject.conf"));
        kestrune::testing::plant(plantedFile, item);
        const ItemSnapshot planted = kestrune::testing::snapshotOf(plantedFile);
        const QStringList entries = QDir(planting.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        EXPECT_FALSE(QtOwnSettings::prepareForUse());
        dialogLikeUse();
        EXPECT_EQ(kestrune::testing::snapshotOf(plantedFile), planted);
        EXPECT_EQ(QDir(planting.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), entries);
    }
    QtOwnSettings::keepIn(dir.path());

    kestrune::testing::writeFile(file, "[FileDialog]\nviewMode=List\n");
    const QString lockPath = file + QStringLiteral(".lock");
    const QByteArray lock = kestrune::testing::plantLiveLock(lockPath);
    ASSERT_FALSE(lock.isEmpty());
    EXPECT_FALSE(QtOwnSettings::prepareForUse());
    dialogLikeUse();
    EXPECT_EQ(kestrune::testing::fileContents(file), "[FileDialog]\nviewMode=List\n");
    EXPECT_EQ(kestrune::testing::fileContents(lockPath), lock);

    ASSERT_TRUE(QFile::remove(lockPath));
    EXPECT_TRUE(QtOwnSettings::prepareForUse());
    dialogLikeUse();
    EXPECT_TRUE(kestrune::testing::fileContents(file).contains("viewMode=Detail"));
}
