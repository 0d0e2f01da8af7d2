/*
 * Downloads a remote object into the local file system, together with everything below it when it
 * is a folder. Both entry points build a TreeDownload, whose recursive run passes files to
 * downloadFile and lists folders to run their children. The walk shares a set of visited ids and a
 * stack of held local folders, whose innermost entry has to be the one being filled whenever a
 * child is handled.
 */
#include "base/errors.h"
#include "base/file_system.h"
#include "base/held_folder.h"
#include "base/local_file.h"
#include "base/localization.h"
#include "base/log_line.h"
#include "mtp/mtp_protocol_error.h"
#include "session/download_folders.h"
#include "session/local_names.h"
#include "session/object_download.h"
#include "session/object_listing.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <optional>

namespace kestrune::download {

namespace {

struct TreeDownload {
    // References only, so the value must not outlive the call that built it.
    MTPTransactionChannel& channel;
    const MTPDeviceFacts& facts;
    const MTPTransactionChannel::ProgressCallback& progress;
    const std::stop_token& token;
    QSet<quint32>& visited;
    // Within the walk: the folders held so far, the one being filled innermost.
    DownloadFolders* folders = nullptr;

    DownloadedItem run(const DownloadRequest& request, int depth) {
        const MTPObject& object = request.object;
        // Ids stay in the set after their folder is done, so an object reached twice ends the
        // download, whether through a cycle or through two parents.
        if (depth > maximumTreeDepth || visited.size() >= maximumTreeObjects || visited.contains(object.id))
            throw MTPProtocolError::malformedData(
                QStringLiteral(QT_TRID_NOOP("Remote folder tree is cyclic or exceeds the supported size.")));
        visited.insert(object.id);
        if (!object.isFolder())
            return folders ? downloadFile(channel, facts, *folders, request, progress, token)
                           : downloadFile(channel, facts, request, progress, token);

        // A request that carries an expected destination may not reuse anything already there.
        // Children get a fingerprint of their own below, which passes the rule down.
        const bool exclusive = request.expectedDestination.has_value();
        const QString folder = LocalFileFingerprint::standardizedPath(request.destination);
        std::optional<DownloadFolders> own;
        if (folders) {
            checkFolders(request, folder);
            folders->enter(folders->innermost().makeFolder(QFileInfo(folder).fileName(),
                                                           exclusive ? fs::HeldFolder::Existing::refused
                                                                     : fs::HeldFolder::Existing::merged));
        } else {
            // The outermost folder owns the stack, and deeper calls reach it through the pointer.
            // The guard below clears that pointer before the stack goes.
            own.emplace(holdOwnFolder(request, folder));
            folders = &*own;
        }
        // Set up only after the folder was entered, so a failed creation is not followed by a
        // leave that has nothing to undo. It also runs when a child throws.
        const auto leave = qScopeGuard([this, &own] {
            if (own)
                folders = nullptr;
            else
                folders->leave();
        });

        const QList<MTPObject> children =
            listing::listFolder(channel, facts, object.storageID, object.id, token);
        QSet<QString> reservedPaths;
        for (const MTPObject& child : children) {
            checkCancellation(token);
            checkFolders(request, folder);
            const QString name =
                localnames::safeDownloadName(child.name, QString::asprintf("%08X", child.id));
            // An object with id 26 passes "0000001A" along with its name.
            const QString candidate = folder + QLatin1Char('/') + name;
            DownloadRequest childRequest{child, QString(), false, std::nullopt};
            childRequest.keepSessionOnStop = request.keepSessionOnStop;
            childRequest.watchesFolder = request.watchesFolder;
            if (!exclusive && child.isFolder() && fs::isRealDirectory(candidate)) {
                // Folders merge into an existing local folder of the same name.
                childRequest.destination = candidate;
                reservedPaths.insert(LocalFileFingerprint::standardizedPath(candidate));
            } else {
                childRequest.destination = localnames::uniqueLocalDestination(candidate, reservedPaths);
                // Read just before the child runs, so it describes the path that was chosen for
                // it.
                if (exclusive)
                    childRequest.expectedDestination = LocalFileFingerprint::read(childRequest.destination);
            }
            run(childRequest, depth + 1);
        }

        // The folder and its files are in place; its dates are a courtesy, as for files.
        try {
            // Done after the children, because adding entries to a folder changes its modification
            // date. The descriptor is still held at this point.
            fs::applyLocalTimestamps(folders->innermost().descriptor(), folder, object.modifiedAt);
        } catch (const std::exception& failure) {
            channel.logWarn(LogLine(QStringLiteral("mtp.download.dates-failed"))
                                .field("handle", object.id)
                                .field("error", describeError(failure)));
        }
        return DownloadedItem{.isFolder = true};
    }

    // The folder a download is chosen in and the download's own folder in it, held: made anew, or
    // for a download that merges, the folder already there used as it stands (a link to one too:
    // it is where the user pointed).
    static DownloadFolders holdOwnFolder(const DownloadRequest& request, const QString& folder) {
        const std::optional<LocalFileFingerprint>& expected = request.expectedDestination;
        const QString name = QFileInfo(folder).fileName();
        try {
            if (!expected) {
                DownloadFolders held(folder, true);
                // Only a link to a folder takes the second branch: isDir follows links, while
                // isRealDirectory does not count them.
                held.enter(fs::isRealDirectory(folder) || !QFileInfo(folder).isDir()
                               ? held.innermost().makeFolder(name, fs::HeldFolder::Existing::merged)
                               : fs::HeldFolder::hold(folder, fs::HeldFolder::Links::followed));
                return held;
            }
            // Matching is not enough: the destination must have been recorded as absent and still
            // be absent.
            if (!expected->matchesCurrentItem(folder) || expected->exists)
                throw MTPProtocolError::unsupported(
                    QT_TRID_NOOP("The selected folder destination changed while the download was waiting."));
            DownloadFolders held(folder, false);
            // Refuses as well a folder that appears between the check above and this step.
            held.enter(held.innermost().makeFolder(name, fs::HeldFolder::Existing::refused));
            return held;
        } catch (const FileSystemError& error) {
            if (error.operation() == QLatin1String("create the folder"))
                throw;
            // Other failures are reported under this operation with their own code, so the user
            // reads of one action whichever step failed.
            throw FileSystemError(QStringLiteral(QT_TRID_NOOP("create the folder")), folder, error.code());
        }
    }

    // Between two steps of the walk: a folder of the download that went ends it, named by the
    // outermost that went, before anything more is made or written.
    void checkFolders(const DownloadRequest& request, const QString& folder) const {
        // Only for requests that ask for the watch. The stack has to be set by then, as it is at
        // both calls.
        if (request.watchesFolder && folders->lost())
            throw folders->failure(folder);
    }
};

} // namespace

DownloadedItem downloadTree(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                            const DownloadRequest& request,
                            const MTPTransactionChannel::ProgressCallback& progress,
                            const std::stop_token& token) {
    QSet<quint32> visited;
    return downloadTree(channel, facts, request, progress, visited, 0, token);
}

// Takes the visited set from the caller, so several downloads can count against the same limit.
DownloadedItem downloadTree(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                            const DownloadRequest& request,
                            const MTPTransactionChannel::ProgressCallback& progress, QSet<quint32>& visited,
                            int depth, const std::stop_token& token) {
    TreeDownload tree{channel, facts, progress, token, visited};
    return tree.run(request, depth);
}

} // namespace kestrune::download
