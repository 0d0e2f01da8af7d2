#pragma once

#include "backups/capture_import_preview.h"

#include <QDialog>

namespace kestrune {

class BackupOps;
class PrimaryButton;

// The capture import's confirmation: the four counts of the scan and the destination, Cancel
// (Escape), which forgets the preview, and Import (Return), which hands it back to the feature.
// It writes and starts nothing by itself; everything shown derives from the preview.
class CaptureImportPreviewSheet : public QDialog {
    Q_OBJECT

public:
    static constexpr int sheetWidth = 520;

    CaptureImportPreviewSheet(BackupOps& ops, CaptureImportPreview preview, QWidget* parent = nullptr);

    const CaptureImportPreview& preview() const { return preview_; }
    PrimaryButton* importButton() const { return importButton_; }

    // Escape and Cancel forget the preview.
    void reject() override;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void followTexts();

    BackupOps& ops_;
    const CaptureImportPreview preview_;
    PrimaryButton* importButton_ = nullptr;
};

} // namespace kestrune
