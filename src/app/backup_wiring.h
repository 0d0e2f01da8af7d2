#pragma once

#include "backups/backup_check_sheet.h"
#include "backups/capture_import_preview_sheet.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QWidget;

namespace kestrune {

class BackupOps;
class FileDialogs;
class ItemExecutor;
class LocalFileIO;
class TransferEngine;
class UserDialogs;

// The backup feature in the application: built with the file manager as its reveal, the demo's
// built-in preview, and its sheets on the main window.
std::unique_ptr<BackupOps> makeBackupOps(TransferEngine& engine, ItemExecutor& executor, LocalFileIO& fileIO,
                                         FileDialogs& fileDialogs);
// In demo mode, "KESTRUNE_DEMO_IMPORT" set to exactly "1" publishes the demo capture import, so
// its preview sheet opens.
void presentDemoCaptureImport(BackupOps& ops, bool demoMode, const QMap<QString, QString>& environment);

// Shows the capture import preview sheet on the window exactly while the feature holds a
// preview, and the backup inspector on request.
class BackupSheetPresenter : public QObject {
    Q_OBJECT
public:
    BackupSheetPresenter(BackupOps& ops, UserDialogs& dialogs, FileDialogs& fileDialogs, QWidget& window,
                         QObject* parent = nullptr);

    CaptureImportPreviewSheet* previewSheet() const { return preview_; }
    // A fresh inspector sheet, nothing chosen ("Inspect a save backup…").
    void showInspector();
    SaveBackupInspectorSheet* inspectorSheet() const { return inspector_; }

private:
    void refreshPreview();

    BackupOps& ops_;
    UserDialogs& dialogs_;
    FileDialogs& fileDialogs_;
    QPointer<QWidget> window_;
    QPointer<CaptureImportPreviewSheet> preview_;
    QPointer<SaveBackupInspectorSheet> inspector_;
};

} // namespace kestrune
