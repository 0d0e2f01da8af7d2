#pragma once

#include "session/upload_leftovers.h"

#include <QList>
#include <QString>
#include <stop_token>

// Settling the uploads that went into one device folder together, over one listing of it, and a
// folder upload through its whole subtree.
namespace kestrune::leftovers {

// One upload into the folder; for a folder upload, the local folder that was sent. Below the
// device folder of that name, every folder with a local counterpart is put in order by the same
// rules as the top level, each file against its local source.
struct SentItem {
    InterruptedUpload upload;
    QString localFolder;
};

// Uploads into the same storage and folder: one outcome per upload, in order. The hidden temporary
// files of the folder belong to no one upload and count in the first outcome. Only the folder's
// listing failure is thrown; a failed step below leaves its item, named in `unsettled`.
QList<Outcome> settleFolder(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                            const QList<SentItem>& items, const std::stop_token& token);

} // namespace kestrune::leftovers
