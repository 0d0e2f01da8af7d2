/*
 * Pins down what savePlaceInBackup answers for saves inside and outside a backup folder, one table
 * row per situation.
 */
#include "backups/core/save_backup_folder.h"

#include <QString>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

// The `-copy` row starts with the folder's very characters but is a sibling, so a plain prefix
// comparison would fail it. The `/Alpha/../Beta` row expects `..` to be resolved first. An empty
// backup folder leaves the save's path whole.
TEST(SaveBackupFolderTest, ASaveIsNamedByItsPlaceInTheBackupWhereItLiesInIt) {
    const QString folder = QStringLiteral("/home/someone/Backups/Kestrune Saves 1");
    const struct {
        QString save;
        QString backupFolder;
        QString place;
    } cases[] = {
        {folder + QStringLiteral("/Lantern Drift [0100A3D008C5C000]/Player 1/save.dat"), folder,
         QStringLiteral("Lantern Drift [0100A3D008C5C000]/Player 1/save.dat")},
        {folder + QStringLiteral("/Alpha/../Beta/save.dat"), folder, QStringLiteral("Beta/save.dat")},
        // Not below it: the path itself.
        {QStringLiteral("/home/someone/elsewhere/save.dat"), folder,
         QStringLiteral("/home/someone/elsewhere/save.dat")},
        {folder + QStringLiteral("-copy/save.dat"), folder, folder + QStringLiteral("-copy/save.dat")},
        {folder, folder, folder},
        {folder + QStringLiteral("/save.dat"), QString(), folder + QStringLiteral("/save.dat")},
    };
    // The save is streamed because a failure's line number is the same for every row.
    for (const auto& c : cases)
        EXPECT_EQ(savePlaceInBackup(c.save, c.backupFolder).toStdString(), c.place.toStdString())
            << c.save.toStdString();
}

} // namespace
} // namespace kestrune::testing
