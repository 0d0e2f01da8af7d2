#include "backups/capture_import_preview.h"

#include "mtp/mtp_codes.h"
#include "mtp/mtp_sentinels.h"

namespace kestrune {

CaptureImportPreview demoCaptureImport(const QString& home, const QDateTime& now) {
    CaptureImportPreview preview;
    preview.id = QUuid::createUuid();
    preview.destination = home + QStringLiteral("/Pictures/Switch");
    RemoteDownloadScan& scan = preview.scan;
    scan.newCount = 184;
    scan.alreadyImportedCount = 926;
    scan.conflictCount = 3;
    scan.metadataUncertainCount = 7;
    for (int index = 0; index < 194; ++index) {
        MTPObject object;
        object.id = quint32(10000 + index);
        object.storageID = 5;
        object.format = MTPObjectFormat::undefined;
        object.protectionStatus = 1;
        object.size = 2000000;
        object.parentID = mtp::rootParent;
        object.name = QStringLiteral("capture-%1.jpg").arg(index);
        object.modifiedAt = now;
        scan.downloads.append(
            {object, preview.destination + QLatin1Char('/') + object.name, object.name, {}});
    }
    return preview;
}

} // namespace kestrune
