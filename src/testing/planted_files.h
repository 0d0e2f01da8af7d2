#pragma once

#include <QByteArray>
#include <QString>
#include <sys/types.h>

namespace kestrune::testing {

// What a test plants at the name of one of the application's own files, in place of the file.
enum class PlantedItem {
    fifo,
    linkToFifo,
    linkToSocket,
    linkToNothing,
    folder,
    // A sparse file (no disk used) of the size given to plant().
    largeFile,
    linkToLargeFile,
};

// Every kind, for the tests that refuse them all alike.
inline constexpr PlantedItem everyPlantedItem[] = {
    PlantedItem::fifo,   PlantedItem::linkToFifo, PlantedItem::linkToSocket,    PlantedItem::linkToNothing,
    PlantedItem::folder, PlantedItem::largeFile,  PlantedItem::linkToLargeFile,
};

const char* plantedItemName(PlantedItem item);

// Plants the item at the path; the things a link points to go beside it, under names of their own.
// The socket stays bound only as a name: nothing listens on it.
void plant(const QString& path, PlantedItem item, qint64 largeFileSize = qint64(2) << 30);

// What stands at a name, a link not followed, and what it points to: equal before and after
// means nothing replaced, wrote through or resized it.
struct ItemSnapshot {
    bool exists = false;
    mode_t type = 0;
    ino_t inode = 0;
    off_t size = 0;
    QByteArray linkTarget;
    mode_t targetType = 0;
    ino_t targetInode = 0;
    off_t targetSize = 0;

    friend bool operator==(const ItemSnapshot&, const ItemSnapshot&) = default;
};
ItemSnapshot snapshotOf(const QString& path);

// Plants a lock file (QLockFile's) at the path naming this process: held by a live process, and
// too young to be taken over, for as long as the test leaves it there.
QByteArray plantLiveLock(const QString& lockPath);

} // namespace kestrune::testing
