// A run of the app that is killed while it names a folder: makes the folder given in the held parent
// with the records kept in the folder given, says "stopped" on its output the moment it is about to
// rename and then waits to be killed. Arguments: <record folder> <parent> <name> [refused|reserved];
// "refused": the parent's file system is taken to refuse RENAME_NOREPLACE, and the run stops with the
// folder under its private name; "reserved": the same, stopping once the name is reserved too.
#include "base/file_system.h"
#include "base/held_folder.h"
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
    const QByteArray way = argc > 4 ? QByteArray(argv[4]) : QByteArray();
    if (way == "refused" || way == "reserved")
        fs::refuseRenameNoReplaceIn(parent);
    if (way == "reserved")
        stopAt = fs::PrivateFolderRecords::Moment::reserved;
    fs::PrivateFolderRecords::setBeforeNaming([](fs::PrivateFolderRecords::Moment moment) {
        if (moment != stopAt.load())
            return;
        std::fputs("stopped\n", stdout);
        std::fflush(stdout);
        for (;;)
            ::pause();
    });
    fs::HeldFolder::hold(parent)->makeFolder(QString::fromLocal8Bit(argv[3]),
                                             fs::HeldFolder::Existing::refused);
    return 1;
}
