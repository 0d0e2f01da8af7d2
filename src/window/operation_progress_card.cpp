/*
 * Lays a spinner, a message and a cancel button in one row of fixed width on a surface card. A
 * click and the Escape key share one path, through the button to the callback given at
 * construction. Cancelling only runs that callback: the card neither hides nor deletes itself, so
 * its owner decides when it goes.
 */
#include "window/operation_progress_card.h"

#include "base/localization.h"
#include "ui/theme_palette.h"
#include "ui/themed_label.h"
#include "window/activity_indicator_view.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QShortcut>

namespace kestrune {

OperationProgressCard::OperationProgressCard(const QString& message, std::function<void()> cancel,
                                             QWidget* parent)
    : SurfaceCard(true, parent)
    , cancel_(std::move(cancel)) {
    setObjectName(QStringLiteral("operationProgressCard"));
    auto* row = new QWidget(this);
    row->setFixedWidth(rowWidth);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(new ActivityIndicator(16, row), 0, Qt::AlignVCenter);
    message_ = new ThemedLabel(MTPTheme::primaryText(), interfaceFont(11, QFont::Medium), row);
    message_->setWordWrap(true);
    message_->setText(message);
    // Two lines at most: the label is as tall as two lines and no taller.
    message_->setMaximumHeight(message_->fontMetrics().lineSpacing() * 2);
    layout->addWidget(message_, 1);
    layout->addSpacing(8);
    cancelButton_ = new QPushButton(localized("Cancel"), row);
    layout->addWidget(cancelButton_, 0, Qt::AlignVCenter);
    contentLayout()->addWidget(row);
    // An empty callback makes the click do nothing; calling an empty std::function would throw.
    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        if (cancel_)
            cancel_();
    });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    // Escape presses the button instead of running the callback, so disabling the button also
    // disables the key.
    connect(escape, &QShortcut::activated, cancelButton_, &QPushButton::click);
    setAccessibleName(message);
}

void OperationProgressCard::setMessage(const QString& message) {
    message_->setText(message);
    // The spoken name has to change with the label, or assistive technology would keep reading the
    // earlier message.
    setAccessibleName(message);
}

QString OperationProgressCard::message() const {
    return message_->text();
}

} // namespace kestrune
