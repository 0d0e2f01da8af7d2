#pragma once

#include <QString>
#include <optional>
#include <sys/types.h>

namespace kestrune {

// Saves a copy of a previewed file where the user chose, carefully: never over a file that
// changed after it was chosen, never over one that appeared at a new name meanwhile, and never
// leaving a half-written file under the destination's name.
namespace PreviewFileStore {

// What stood at a path when the user chose it: nothing, or an item known by its device, inode,
// size and modification time (to the nanosecond). A link at the path is the item itself.
class DestinationSnapshot {
public:
    // Throws FileSystemError when the path cannot be inspected.
    explicit DestinationSnapshot(const QString& path);

    bool isPresent() const { return identity_.has_value(); }
    // A fresh snapshot of the path is the same as this one.
    bool matches(const QString& path) const;

    friend bool operator==(const DestinationSnapshot&, const DestinationSnapshot&) = default;

private:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        qint64 modifiedNanoseconds = 0;

        friend bool operator==(const Identity&, const Identity&) = default;
    };
    std::optional<Identity> identity_;
};

// Copies `source` to `destination` through a hidden sibling ".kestrune-<UUID>" that is always
// removed. A present destination that still matches is replaced; an absent one is filled only
// while nothing stands there (rename without replacing). Nothing to do when both name the same
// file. The destination's folder is created where missing. A destination that no longer matches
// the snapshot is left as it is: FileSystemError EEXIST. Blocking: run it off the main thread.
void copy(const QString& source, const QString& destination, const DestinationSnapshot& expected);

} // namespace PreviewFileStore
} // namespace kestrune
