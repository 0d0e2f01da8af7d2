/*
 * Builds the backup operations object and shows its dialogs as window-modal sheets. BackupOps
 * holds the pending capture import preview, and the presenter follows its change signal to open,
 * replace or close the matching sheet. The save inspector opens only on request.
 */
#include "app/backup_wiring.h"

#include "backups/backup_check_sheet.h"
#include "backups/backup_ops.h"
#include "backups/capture_import_preview_sheet.h"
#include "ui/staged_export_reveal.h"

#include <QDateTime>
#include <QDir>
#include <QWidget>

namespace kestrune {

std::unique_ptr<BackupOps> makeBackupOps(TransferEngine& engine, ItemExecutor& executor, LocalFileIO& fileIO,
                                         FileDialogs& fileDialogs) {
    BackupOps::Options options;
    // Selected in the file manager over D-Bus, else its parent folder is opened.
    options.reveal = [](const QString& folder) { return revealInFileManager({folder}); };
    return std::make_unique<BackupOps>(BackupOps::Services{engine, executor, fileIO, fileDialogs},
                                       std::move(options));
}

void presentDemoCaptureImport(BackupOps& ops, bool demoMode, const QMap<QString, QString>& environment) {
    // Needs both demo mode and the exact value "1"; "true" or an unset variable leaves the preview
    // untouched.
    if (!demoMode || environment.value(QStringLiteral("KESTRUNE_DEMO_IMPORT")) != QLatin1String("1"))
        return;
    ops.setCaptureImportPreview(demoCaptureImport(QDir::homePath(), QDateTime::currentDateTimeUtc()));
}

BackupSheetPresenter::BackupSheetPresenter(BackupOps& ops, UserDialogs& dialogs, FileDialogs& fileDialogs,
                                           QWidget& window, QObject* parent)
    : QObject(parent)
    , ops_(ops)
    , dialogs_(dialogs)
    , fileDialogs_(fileDialogs)
    , window_(&window) {
    connect(&ops, &BackupOps::captureImportPreviewChanged, this, &BackupSheetPresenter::refreshPreview);
    // Picks up a preview set before the connection existed, whose signal was missed.
    refreshPreview();
}

void BackupSheetPresenter::refreshPreview() {
    const std::optional<CaptureImportPreview>& wanted = ops_.captureImportPreview();
    // Sheets are matched by id: with id 4 open, a wanted id 5 or no preview closes it, while
    // another signal for id 4 keeps it.
    if (preview_ && (!wanted || wanted->id != preview_->preview().id)) {
        CaptureImportPreviewSheet* sheet = preview_;
        preview_ = nullptr;
        // Closing a dialog emits finished, so disconnecting first keeps the handler below from
        // running during the replacement.
        sheet->disconnect(this);
        sheet->close();
        sheet->deleteLater();
    }
    if (!wanted || preview_ || !window_)
        return;
    auto* sheet = new CaptureImportPreviewSheet(ops_, *wanted, window_);
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (preview_ == sheet)
            preview_ = nullptr;
        // Deletion is deferred because the sheet is still emitting its own signal here.
        sheet->deleteLater();
    });
    preview_ = sheet;
    sheet->open();
}

void BackupSheetPresenter::showInspector() {
    // A repeated request leaves the current inspector alone.
    if (inspector_ || !window_)
        return;
    auto* sheet = new SaveBackupInspectorSheet(ops_.fileIO(), fileDialogs_, dialogs_, window_);
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    inspector_ = sheet;
    sheet->open();
}

} // namespace kestrune
