#pragma once

#include "base/held_folder.h"
#include "base/local_file_fingerprint.h"
#include "mtp/mtp_object.h"

#include <QString>
#include <memory>
#include <optional>

namespace kestrune {

// One download as a transfer holds it: the device object, where it goes, and what stood there when
// the transfer was reviewed.
struct DownloadRequest {
    MTPObject object;
    QString destination;
    bool replaceExisting = false;
    // The destination as it was reviewed; a download refuses to run over anything else.
    std::optional<LocalFileFingerprint> expectedDestination;
    // A stop during the data phase keeps the session: the transport ends the transaction at the
    // device (over USB the class Cancel Request), or where it cannot, the rest is read away and the
    // response taken. Otherwise a stop ends the download at once and closes the session. For reads
    // the user may abandon at any time, whose stop must not cost the connection.
    bool keepSessionOnStop = false;
    // Whether the file's folder is synced before the download returns (the file itself always is,
    // before it takes its name). Off for a caller that syncs the folder itself before it records
    // the file anywhere, so that many downloads share one folder sync.
    bool syncsFolder = true;
    // Set: the finished file is left under this name in the destination's folder (a new file, its
    // permissions and dates applied), closed but not synced, and the destination is not created.
    // For a caller that syncs many downloads at once and then moves each to its destination; a
    // download that fails removes it. A file only: a folder's tree is downloaded as usual.
    std::optional<QString> stagingName = std::nullopt;
    // Whether the destination's folder is watched while the data arrives, so that its removal ends
    // the download at once. Off for the app's own temporary folders, which only the app removes.
    bool watchesFolder = true;
    // Whether a file's size is checked against the device's before the file takes its name: the
    // listing's, or where the listing did not know it, the ObjectSize property's, asked then. A file
    // that differs fails and leaves nothing under its name. A file only, not the files of a tree.
    bool checksDeviceSize = false;
    // Whether a missing destination folder is made (with every folder above it). Off for a caller
    // that made the folder itself through a folder it holds: a folder moved away meanwhile then
    // fails the download instead of being made again at its old place.
    bool createsFolder = true;
    // The destination's folder, made and held by the caller (a save backup's, below the folder the
    // run holds): the file goes into that very folder wherever it is now, and its path is not
    // looked up again. None: the folder the destination's path names when the download starts.
    std::shared_ptr<const fs::HeldFolder> folder = nullptr;

    friend bool operator==(const DownloadRequest&, const DownloadRequest&) = default;
};

// What a download delivered, as the writer saw it before the item took its name: a file the moment
// it appears is another program's to move, remove or replace, and nothing done to its name later
// changes this.
struct DownloadedItem {
    bool isFolder = false;
    // A file: the bytes its data phase carried, and the size of the file they were written to, read
    // from the descriptor that wrote them.
    quint64 bytesReceived = 0;
    quint64 bytesWritten = 0;
    // A file whose listing did not know its size (0, or 0xFFFFFFFF for files of 4 GiB and more),
    // downloaded with checksDeviceSize: its size as the ObjectSize property told it, where the device
    // told one.
    std::optional<quint64> confirmedSize = std::nullopt;
};

} // namespace kestrune
