#pragma once

#include "mtp/mtp_object.h"
#include "mtp/mtp_sentinels.h"
#include "session/device_facts.h"
#include "session/mtp_transaction_channel.h"
#include "session/upload_temporaries.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <stop_token>

// What an upload cut short leaves in its device folder, and how it is put in order once the
// device is back. Recognised by the names a safe upload gives (the hidden temporary name of a file
// being sent, the backup name of a file being replaced), so nothing besides the folder, the name
// and what was sent needs to be remembered.
namespace kestrune::leftovers {

// One upload that did not finish: where it went and what it was sending.
struct InterruptedUpload {
    quint32 storageID = 0;
    quint32 parentID = mtp::rootParent;
    // The item's name on the device (the source's own name).
    QString name;
    // The source as it was sent; without both, the final name is never taken for the new version.
    std::optional<quint64> size;
    std::optional<QDateTime> modifiedAt;
};

struct Outcome {
    // The final name holds a file of the sent size and date: the upload reached its end.
    bool uploadComplete = false;
    // Names of the device items that were left as they are: the user has to look at them.
    QStringList unsettled;
    // Names of the hidden items deleted and backups deleted or given their name back.
    QStringList removed;
    QStringList restored;
};

// ".kestrune-<uuid>.uploading": a file being sent under its hidden temporary name.
bool isTemporaryUploadName(const QString& name);
// Whether `candidate` is the name a replacement of `name` gives the replaced file meanwhile.
bool isBackupNameOf(const QString& candidate, const QString& name);
// Whether the listed file is the one sent: same size, dates at most 2 s apart.
bool holdsSentFile(const MTPObject& object, const InterruptedUpload& upload);

// In the upload's folder: deletes the hidden temporary files; a backup of the replaced file is
// deleted when the final name holds the sent file, or given its name back when that name is free;
// anything else stays and is named in `unsettled`. A failed step leaves its item and goes on;
// only the first listing's failure is thrown.
Outcome settle(MTPTransactionChannel& channel, const MTPDeviceFacts& facts, const InterruptedUpload& upload,
               const std::stop_token& token);

// Deletes the temporary objects an earlier session with the device left: each found by its handle
// when the device still gives that handle the same name, else by its exact name in its folder. The
// channel follows them as its own meanwhile (UploadTemporaries), so that what a failed or stopped
// removal leaves is left by this session again. One that is gone already, or whose folder the device
// no longer knows, is forgotten; so is one the device refuses to delete, logged, since asking again
// changes nothing. A failure that closes the channel is thrown; so is a stop.
void removeTemporaries(MTPTransactionChannel& channel, const MTPDeviceFacts& facts,
                       const QList<UploadTemporary>& temporaries, const std::stop_token& token);

} // namespace kestrune::leftovers
