// A run of the app that is killed while it names a folder or a file: makes the folder given in the
// held parent with the records kept in the folder given, says "stopped" on its output the moment it is
// about to rename and then waits to be killed. Arguments: <record folder> <parent> <name> [way]:
// - "refused": the parent's file system is taken to refuse RENAME_NOREPLACE, and the run stops with the
//   folder under its private name; "reserved": the same, stopping once the name is reserved too;
// - "download" or "save": a file is named instead, where the file system refuses the flag and hard
//   links, and the run stops once its name is reserved: a download's file, named from its open hidden
//   file in the held folder, or a backup's save, staged beside its place, closed and named by path.
#include "base/file_system.h"
#include "base/held_folder.h"
#include "base/local_file.h"
#include "base/private_folder_records.h"

#include <QString>
#include <atomic>
#include <cstdio>
#include <unistd.h>

using namespace kestrune;

namespace {

std::atomic<fs::PrivateFolderRecords::Moment> stopAt{fs::PrivateFolderRecords::Moment::privateFolderMade};

} // namespace

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    fs::PrivateFolderRecords::setRecordFolder(QString::fromLocal8Bit(argv[1]));
    const QString parent = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    const QByteArray way = argc > 4 ? QByteArray(argv[4]) : QByteArray();
    const bool file = way == "download" || way == "save";
    if (way == "refused" || way == "reserved" || file)
        fs::refuseRenameNoReplaceIn(parent, /*linksRefused=*/file);
    if (way == "reserved")
        stopAt = fs::PrivateFolderRecords::Moment::reserved;
    if (file)
        stopAt = fs::PrivateFolderRecords::Moment::fileReserved;
    fs::PrivateFolderRecords::setBeforeNaming([](fs::PrivateFolderRecords::Moment moment) {
        if (moment != stopAt.load())
            return;
        std::fputs("stopped\n", stdout);
        std::fflush(stdout);
        for (;;)
            ::pause();
    });
    const std::shared_ptr<const fs::HeldFolder> held = fs::HeldFolder::hold(parent);
    if (way == "download") {
        fs::PrivateTemporaryFile written =
            held->createTemporary(QStringLiteral(".kestrune-download-") + name);
        written.write(QByteArrayLiteral("downloaded"));
        written.publishAs(name, fs::PrivateTemporaryFile::Replacing::nothing);
    } else if (way == "save") {
        fs::PrivateTemporaryFile staged = held->createTemporary(QStringLiteral(".kestrune-staged-") + name);
        staged.write(QByteArrayLiteral("saved"));
        staged.syncAndClose();
        fs::renameNoReplace(staged.keep(), parent + QLatin1Char('/') + name);
    } else {
        held->makeFolder(name, fs::HeldFolder::Existing::refused);
    }
    return 1;
}
