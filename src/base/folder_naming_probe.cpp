// A run of the app that is killed while it names a folder: makes the folder given in the held parent
// with the records kept in the folder given, says "stopped" on its output the moment the folder
// stands under its private name and then waits to be killed. Arguments: <record folder> <parent>
// <name> [refused]; "refused": the parent's file system is taken to refuse RENAME_NOREPLACE.
#include "base/file_system.h"
#include "base/held_folder.h"
#include "base/private_folder_records.h"

#include <QString>
#include <cstdio>
#include <unistd.h>

using namespace kestrune;

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    fs::PrivateFolderRecords::setRecordFolder(QString::fromLocal8Bit(argv[1]));
    const QString parent = QString::fromLocal8Bit(argv[2]);
    if (argc > 4 && QByteArray(argv[4]) == "refused")
        fs::refuseRenameNoReplaceIn(parent);
    fs::PrivateFolderRecords::setBeforeNaming([] {
        std::fputs("stopped\n", stdout);
        std::fflush(stdout);
        for (;;)
            ::pause();
    });
    fs::HeldFolder::hold(parent)->makeFolder(QString::fromLocal8Bit(argv[3]),
                                             fs::HeldFolder::Existing::refused);
    return 1;
}
