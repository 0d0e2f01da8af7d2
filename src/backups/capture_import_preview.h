#pragma once

#include "backups/remote_download_scan.h"
#include "transfers/transfer_request.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <optional>

namespace kestrune {

// A finished capture scan waiting for the user's decision, tied to the connection it was made on.
struct CaptureImportPreview {
    QUuid id;
    // The folder the user chose; every destination lies below it.
    QString destination;
    RemoteDownloadScan scan;
    // Absent only in the demo's built-in preview, which can never be confirmed.
    std::optional<TransferRequestBinding> binding;

    friend bool operator==(const CaptureImportPreview&, const CaptureImportPreview&) = default;
};

// The demo's built-in preview: 194 captures of a console album, 926 already imported, dated `now`.
CaptureImportPreview demoCaptureImport(const QString& home, const QDateTime& now);

} // namespace kestrune
