#include "ui/environment_content.h"

#include "ui/view_environment.h"

#include <QVBoxLayout>

namespace kestrune {

EnvironmentContent::EnvironmentContent(ViewEnvironment* environment, Factory factory, QWidget* parent)
    : QWidget(parent)
    , factory_(std::move(factory)) {
    setObjectName(QStringLiteral("environmentContent"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (environment)
        connect(environment, &ViewEnvironment::contentRebuildNeeded, this, &EnvironmentContent::rebuild);
    rebuild();
}

void EnvironmentContent::rebuild() {
    if (content_) {
        layout()->removeWidget(content_);
        content_->hide();
        // Later, not now: the change may come from a control inside the old content (the text-size
        // picker of the settings page) whose signal is still being delivered.
        content_->deleteLater();
    }
    content_ = factory_ ? factory_() : nullptr;
    if (content_) {
        layout()->addWidget(content_);
        content_->show();
    }
    emit rebuilt(content_);
}

} // namespace kestrune
