#pragma once

#include "base/held_folder.h"
#include "session/download_failures.h"

#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace kestrune::download {

// The folders a download writes into, each held from the moment it was made or found: the folder
// its destination was chosen in, then for a folder download its own folder and each folder below it
// down to the one it is at. A file goes only into the innermost, wherever that was moved; a folder
// another program put in the place of one gets nothing. A loss of any of them ends the download,
// named by the outermost that went.
class DownloadFolders {
public:
    // Holds the folder the destination is chosen in, as its path names it (a link followed: the user
    // may have pointed at one); with `creates`, a missing one is made first, with every folder above
    // it. Throws FileSystemError.
    DownloadFolders(const QString& destination, bool creates);
    // The destination's folder as the caller holds it.
    explicit DownloadFolders(std::shared_ptr<const fs::HeldFolder> folder);

    const fs::HeldFolder& innermost() const { return *chain_.back(); }
    // The folder made (or merged into) in the innermost is the innermost from now on, until leave().
    void enter(std::shared_ptr<const fs::HeldFolder> folder);
    void leave();

    // Whether the innermost's path no longer names it, so that one of them went. Two system calls.
    bool lost() const noexcept;
    // The failure of a loss: the outermost folder its path no longer names, gone, or replaced where
    // another folder stands there now. `destination`: the item the download was making.
    DownloadFolderGone failure(const QString& destination) const;

private:
    std::vector<std::shared_ptr<const fs::HeldFolder>> chain_;
};

} // namespace kestrune::download
