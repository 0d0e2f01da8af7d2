#pragma once

#include "app/app_configuration.h"

#include <QMainWindow>

namespace kestrune {

// The main window titled "Kestrune". Its content arrives with the browser and connection views.
class StartupWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit StartupWindow(const AppConfiguration& configuration, QWidget* parent = nullptr);
};

} // namespace kestrune
