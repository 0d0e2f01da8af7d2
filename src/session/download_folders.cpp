/*
 * Keeps the chain of held folders a download writes into, outermost first. A constructor sets the
 * first link, and enter() and leave() must be paired as the download goes down and up a tree.
 * lost() asks only the last link; failure() then walks from the front to name the folder that
 * went.
 */
#include "session/download_folders.h"

#include "base/file_system.h"
#include "base/local_file.h"

#include <QFileInfo>
#include <sys/stat.h>

namespace kestrune::download {

DownloadFolders::DownloadFolders(const QString& destination, bool creates) {
    const QString folder = QFileInfo(destination).path();
    if (creates)
        fs::createDirectories(folder);
    chain_.push_back(fs::HeldFolder::hold(folder, fs::HeldFolder::Links::followed));
}

DownloadFolders::DownloadFolders(std::shared_ptr<const fs::HeldFolder> folder) {
    chain_.push_back(std::move(folder));
}

void DownloadFolders::enter(std::shared_ptr<const fs::HeldFolder> folder) {
    chain_.push_back(std::move(folder));
}

void DownloadFolders::leave() {
    // The first folder is never popped, since innermost() needs a non-empty chain.
    if (chain_.size() > 1)
        chain_.pop_back();
}

bool DownloadFolders::lost() const noexcept {
    return innermost().watched().isGone();
}

DownloadFolderGone DownloadFolders::failure(const QString& destination) const {
    for (const std::shared_ptr<const fs::HeldFolder>& folder : chain_) {
        const std::optional<fs::HeldFolder::Loss> loss = folder->loss();
        if (!loss)
            continue;
        // "Replaced by another folder" only where a folder stands: a file there means it is gone.
        struct stat named {};
        // stat() runs only for a replaced folder and follows links, so a link to a folder counts
        // as one; if it fails, the case is gone.
        const bool folderThere = *loss == fs::HeldFolder::Loss::replaced &&
                                 ::stat(fs::encodedPath(folder->path()).constData(), &named) == 0 &&
                                 S_ISDIR(named.st_mode);
        return DownloadFolderGone(folder->path(), destination,
                                  folderThere ? DownloadFolderGone::Case::replaced
                                              : DownloadFolderGone::Case::gone);
    }
    // No link reports a loss, for instance because the folder is back at its path: the innermost
    // is named, as gone.
    return DownloadFolderGone(innermost().path(), destination);
}

} // namespace kestrune::download
