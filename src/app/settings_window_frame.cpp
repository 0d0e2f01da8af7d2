#include "app/settings_window_frame.h"

#include "base/localization.h"
#include "ui/environment_content.h"
#include "ui/view_environment.h"

#include <QVBoxLayout>

namespace kestrune {

SettingsWindowFrame::SettingsWindowFrame(ViewEnvironment* environment, ContentFactory content,
                                         QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(localized("Settings"));
    setFixedWidth(fixedWindowWidth);
    setMinimumHeight(minimumWindowHeight);
    setMaximumHeight(QWIDGETSIZE_MAX);
    resize(fixedWindowWidth, 560);
    if (environment)
        environment->attach(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content_ = new EnvironmentContent(environment, std::move(content));
    layout->addWidget(content_);
}

QWidget* SettingsWindowFrame::content() const {
    return content_->content();
}

} // namespace kestrune
