#pragma once

#include "session/device_facts.h"
#include "session/download_request.h"
#include "session/mtp_transaction_channel.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <optional>
#include <stop_token>

// Downloads of device files and folder trees into local files.
namespace kestrune::download {

class DownloadFolders;

// Tree downloads.
constexpr int maximumTreeDepth = 255;
constexpr qsizetype maximumTreeObjects = 100000;

// Streams one file into a hidden private temporary file in the destination's folder and names it
// once the device confirmed the transfer (with a staging name, leaves it there unsynced for the
// caller, see DownloadRequest). The folder is held from the start and written only through: moved
// away meanwhile, it takes the file along, and a folder put at its path gets nothing. A stop request
// is noticed before the first chunk and between chunks (a stall is ended by the channel's abort());
// a download that ends before its response was accepted closes the channel. With keepSessionOnStop
// the stop instead asks the transport to cancel the transaction at the device, which ends even a
// read under way; a transport that cannot lets the rest of the data phase be read away unwritten
// and the response be taken. Either way the download fails with CancellationError, the channel
// open and in step. A failed local write (a full disk) reads the rest of the data phase away and
// then fails with FileSystemError naming the destination, the channel open. A destination folder
// removed, moved away or replaced meanwhile is noticed at once (fs::FolderLossWatch; not for a
// request that opts out, see DownloadRequest::watchesFolder), also inside a chunk: the transaction
// ends as on a stop that keeps the session, nothing more is written (a chunk's local write stops
// within a mebibyte, as it does on a stop), the temporary file goes, and the download fails with
// DownloadFolderGone (a FileSystemError ENOENT naming the destination) naming the folder, the
// channel open and in step. The file is checked after its last write and its sync: one whose size,
// read through the descriptor that wrote it, is not the count of bytes that arrived (another
// program wrote into it) fails with DownloadNotVerified, and with DownloadRequest::checksDeviceSize
// one whose bytes are not the size the device gives it fails with MTPProtocolError malformedData;
// either way the temporary file goes and the chosen name is left as it was. Once named it is checked
// again through its descriptor (its size and date unchanged since that check), and fails with
// DownloadNotVerified telling what it left under the name. Answers what it wrote (DownloadedItem).
DownloadedItem downloadFile(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                            const DownloadRequest& request,
                            const MTPTransactionChannel::ProgressCallback& progress,
                            const std::stop_token& token);
// The same into the innermost of folders already held (a file of a folder download): a loss of
// any of them ends it, named by the outermost that went. The destination's folder is not made.
DownloadedItem downloadFile(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                            const DownloadFolders& folders, const DownloadRequest& request,
                            const MTPTransactionChannel::ProgressCallback& progress,
                            const std::stop_token& token);
// A file, or a folder with everything below it; a folder answers no byte counts. A folder download
// holds each folder it makes (or merges into) from the moment it made it, and its files go only
// into those, wherever they were moved; a loss of any of them, or of the folder it was chosen in,
// ends it (DownloadFolderGone naming the outermost that went).
DownloadedItem downloadTree(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                            const DownloadRequest& request,
                            const MTPTransactionChannel::ProgressCallback& progress,
                            const std::stop_token& token);
// The same from within a walk: `visited` holds the handles walked so far, `depth` the folder depth.
DownloadedItem downloadTree(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                            const DownloadRequest& request,
                            const MTPTransactionChannel::ProgressCallback& progress, QSet<quint32>& visited,
                            int depth, const std::stop_token& token);
// Applies the device's dates to a local item. Only the modification date can be set here.
void applyLocalTimestamps(const std::optional<QDateTime>& createdAt,
                          const std::optional<QDateTime>& modifiedAt, const QString& path);

} // namespace kestrune::download
