#pragma once

#include "mtp/mtp_upload_info.h"
#include "session/mtp_transaction_channel.h"

#include <QString>
#include <optional>
#include <stop_token>

// New device objects: SendObjectInfo alone (folders), or with the file's data streamed after it.
namespace kestrune::creation {

// Creates an object without data (a folder); returns its handle.
quint32 sendObjectInfo(MTPTransactionChannel& channel, const MTPUploadInfo& info,
                       const std::stop_token& token);
// SendObjectInfo and SendObject back to back under one transaction; returns the handle. The object
// the device made stays when the send fails: the caller decides what to do with it. A stop while
// the data is sent closes the session, the data phase left half sent; with keepSessionOnStop it
// asks the transport to cancel the transaction at the device instead (over USB the class Cancel
// Request), which ends even a write under way, and the send fails with CancellationError, the
// session open and in step. A transport that cannot cancel stops between chunks and closes it.
// A file that gets shorter while it is sent fails with ObjectSourceEndedEarly (see
// MTPTransactionChannel::Transaction::sendObjectData), the object the device made left behind.
quint32 sendFileObject(MTPTransactionChannel& channel, const MTPUploadInfo& info, const QString& localPath,
                       const std::optional<QString>& progressName,
                       const MTPTransactionChannel::ProgressCallback& progress, const std::stop_token& token,
                       bool keepSessionOnStop = false);

} // namespace kestrune::creation
