#pragma once

#include "translations/core/managed_translation_plan.h"
#include "translations/core/managed_translation_registry.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace kestrune {

// One installed translation in the package sheet: its package, version and status, with Disable
// (only while enabled) and Rollback. The card starts nothing itself; it asks for the operation and
// is redrawn from the registry when the engine writes the record.
class InstalledTranslationRecordCard : public QWidget {
    Q_OBJECT

public:
    explicit InstalledTranslationRecordCard(ManagedTranslationRecord record, QWidget* parent = nullptr);

    const ManagedTranslationRecord& record() const { return record_; }
    void setRecord(ManagedTranslationRecord record);
    // Rollback waits while a device operation or a transfer runs; Disable stays pressable and the
    // application refuses it with its own message.
    void setDeviceWorkRunning(bool operationRunning, bool transferring);

    QPushButton* disableButton() const { return disable_; }
    QPushButton* rollbackButton() const { return rollback_; }

signals:
    void operationRequested(ManagedTranslationOperation operation, ManagedTranslationRecord record);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void applyColours();

    ManagedTranslationRecord record_;
    QLabel* package_ = nullptr;
    QLabel* version_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* disable_ = nullptr;
    QPushButton* rollback_ = nullptr;
    bool applying_ = false;
};

} // namespace kestrune
