#include "app/startup_window.h"

#include <QLabel>

namespace kestrune {

StartupWindow::StartupWindow(const AppConfiguration& configuration, QWidget* parent) : QMainWindow(parent) {
    Q_UNUSED(configuration);
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Kestrune"));
    auto* placeholder = new QLabel(this);
    placeholder->setObjectName(QStringLiteral("mainWindowContent"));
    placeholder->setTextFormat(Qt::PlainText);
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
    resize(1100, 720);
}

} // namespace kestrune
