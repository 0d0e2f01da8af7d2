#include "base/errors.h"
#include "base/local_file.h"
#include "base/localization.h"
#include "base/log_line.h"
#include "mtp/mtp_protocol_error.h"
#include "session/local_names.h"
#include "session/object_download.h"
#include "session/object_listing.h"

#include <QSet>

namespace kestrune::download {

namespace {

struct TreeDownload {
    MTPTransactionChannel& channel;
    const MTPDeviceFacts& facts;
    const MTPTransactionChannel::ProgressCallback& progress;
    const std::stop_token& token;
    QSet<quint32>& visited;

    DownloadedItem run(const DownloadRequest& request, int depth) {
        const MTPObject& object = request.object;
        if (depth > maximumTreeDepth || visited.size() >= maximumTreeObjects || visited.contains(object.id))
            throw MTPProtocolError::malformedData(
                QStringLiteral(QT_TRID_NOOP("Remote folder tree is cyclic or exceeds the supported size.")));
        visited.insert(object.id);
        if (!object.isFolder())
            return downloadFile(channel, facts, request, progress, token);

        const std::optional<LocalFileFingerprint>& expectedDestination = request.expectedDestination;
        const QString folder = LocalFileFingerprint::standardizedPath(request.destination);
        if (!expectedDestination) {
            fs::createDirectories(folder);
        } else {
            if (!expectedDestination->matchesCurrentItem(folder) || expectedDestination->exists)
                throw MTPProtocolError::unsupported(
                    localized("The selected folder destination changed while the download was waiting."));
            localnames::createDirectoryExclusively(folder);
        }

        const QList<MTPObject> children =
            listing::listFolder(channel, facts, object.storageID, object.id, token);
        QSet<QString> reservedPaths;
        for (const MTPObject& child : children) {
            checkCancellation(token);
            const QString name =
                localnames::safeDownloadName(child.name, QString::asprintf("%08X", child.id));
            const QString candidate = folder + QLatin1Char('/') + name;
            DownloadRequest childRequest{child, QString(), false, std::nullopt};
            childRequest.keepSessionOnStop = request.keepSessionOnStop;
            childRequest.watchesFolder = request.watchesFolder;
            if (!expectedDestination && child.isFolder() && fs::isRealDirectory(candidate)) {
                // Folders merge into an existing local folder of the same name.
                childRequest.destination = candidate;
                reservedPaths.insert(LocalFileFingerprint::standardizedPath(candidate));
            } else {
                childRequest.destination = localnames::uniqueLocalDestination(candidate, reservedPaths);
                if (expectedDestination)
                    childRequest.expectedDestination = LocalFileFingerprint::read(childRequest.destination);
            }
            run(childRequest, depth + 1);
        }

        // The folder and its files are in place; its dates are a courtesy, as for files.
        try {
            applyLocalTimestamps(object.createdAt, object.modifiedAt, folder);
        } catch (const std::exception& failure) {
            channel.logWarn(LogLine(QStringLiteral("mtp.download.dates-failed"))
                                .field("handle", object.id)
                                .field("error", describeError(failure)));
        }
        return DownloadedItem{.isFolder = true};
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

DownloadedItem downloadTree(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                            const DownloadRequest& request,
                            const MTPTransactionChannel::ProgressCallback& progress, QSet<quint32>& visited,
                            int depth, const std::stop_token& token) {
    TreeDownload tree{channel, facts, progress, token, visited};
    return tree.run(request, depth);
}

} // namespace kestrune::download
