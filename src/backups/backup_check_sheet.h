#pragma once

#include "backups/backup_folder_check.h"

#include <QDialog>
#include <QPointer>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>

class QStackedWidget;
class QVBoxLayout;

namespace kestrune {

class FileDialogs;
class LocalFileIO;
class PathLabel;
class UserDialogs;

// Checks a save-backup folder the user chooses against its manifest, without changing anything:
// the inspection runs on LocalFileIO, a progress line shows meanwhile, then the verdict and the
// lists of problems, or an alert with the error. Only the latest inspection ever reports; closing
// the sheet cancels a running one. Needs no device.
class SaveBackupInspectorSheet : public QDialog {
    Q_OBJECT

public:
    static constexpr int sheetWidth = 620;
    static constexpr int minimumSheetHeight = 300;
    static constexpr int sheetMargin = 22;

    enum class Shown { placeholder, inspecting, report };

    SaveBackupInspectorSheet(LocalFileIO& fileIO, FileDialogs& fileDialogs, UserDialogs& dialogs,
                             QWidget* parent = nullptr);
    ~SaveBackupInspectorSheet() override;

    // Asks for a folder ("Inspect") and inspects it, superseding a running inspection; a dismissed
    // chooser changes nothing.
    void chooseFolder();
    // The same for a folder already chosen.
    void inspect(const QString& folder);

    const std::optional<QString>& root() const { return root_; }
    const std::optional<SaveBackupIntegrityReport>& report() const { return report_; }
    bool isInspecting() const { return isInspecting_; }
    Shown shown() const;

    void done(int result) override;

signals:
    // An inspection ended with a report or an error (never a superseded one).
    void inspectionFinished();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static QCoro::Task<void> runInspection(QPointer<SaveBackupInspectorSheet> self, LocalFileIO* fileIO,
                                           QString folder, std::stop_token stop);
    void cancelInspection();
    void finishWith(std::optional<SaveBackupIntegrityReport> report, std::optional<QString> error);
    void refresh();
    void followTexts();
    void showAlert();

    LocalFileIO& fileIO_;
    FileDialogs& fileDialogs_;
    UserDialogs& dialogs_;
    std::optional<QString> root_;
    std::optional<SaveBackupIntegrityReport> report_;
    std::optional<QString> errorMessage_;
    bool isInspecting_ = false;
    std::unique_ptr<std::stop_source> inspection_;

    PathLabel* path_ = nullptr;
    QVBoxLayout* pathHolder_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QWidget* reportPage_ = nullptr;
    QVBoxLayout* reportColumn_ = nullptr;
};

} // namespace kestrune
