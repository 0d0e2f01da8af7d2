#pragma once

#include "base/app_configuration.h"

#include <QMainWindow>

class QLabel;

namespace kestrune {

// The main window titled "Kestrune". Its content arrives with the browser and connection views;
// until then, in switch-simulator mode it says whether the simulator answers on its volume.
class StartupWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit StartupWindow(const AppConfiguration& configuration, QWidget* parent = nullptr);

signals:
    // The content appeared (first show, and every show after a hide): start the run-time.
    void contentAppeared();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void checkSwitchSimulator(const QString& root);

    QLabel* content_ = nullptr;
};

} // namespace kestrune
