#pragma once

#include "transfers/connection_diagnostic_stage.h"

#include <QDialog>
#include <functional>

class QVBoxLayout;

namespace kestrune {

class AppModel;
class ContextualSymbol;
class DeviceSessionController;
class PrimaryButton;
class SurfaceCard;
class ThemedLabel;

// The diagnostics sheet: the six stages of a connection attempt with their standing, a summary
// of the situation, and what helps (the report, the log, a retry). It keeps nothing: every
// change the model or the controller publishes redraws it.
class DeviceDoctorSheet : public QDialog {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> openLogs;
        // Whether the report reached the clipboard; the sheet tells the user either way.
        std::function<bool()> copyDiagnostics;
        // Empty: the controller retries the last failed device with the interface taken over.
        std::function<void()> takeOverAndRetry;
    };

    // The least size, laid out for the default text size. Larger text widens the sheet as far as
    // the screen has room; the sheet is as tall as its report, within the screen.
    static constexpr QSize sheetSize{560, 570};

    DeviceDoctorSheet(AppModel& model, DeviceSessionController& controller, Actions actions,
                      QWidget* parent = nullptr);

    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct StageRow {
        ConnectionDiagnosticStage stage;
        ContextualSymbol* symbol = nullptr;
        ThemedLabel* status = nullptr;
        QWidget* row = nullptr;
    };

    void runPrimary();
    void fitToContent();

    AppModel& model_;
    DeviceSessionController& controller_;
    Actions actions_;
    QList<StageRow> rows_;
    ContextualSymbol* summarySymbol_ = nullptr;
    ThemedLabel* summaryTitle_ = nullptr;
    ThemedLabel* summaryMessage_ = nullptr;
    ThemedLabel* deviceLine_ = nullptr;
    ContextualSymbol* bridgeSymbol_ = nullptr;
    ThemedLabel* bridgeDescription_ = nullptr;
    QWidget* bridgeCard_ = nullptr;
    PrimaryButton* primary_ = nullptr;
    QLayout* header_ = nullptr;
    QWidget* divider_ = nullptr;
    QWidget* content_ = nullptr;
};

} // namespace kestrune
