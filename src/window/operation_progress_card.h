#pragma once

#include "ui/surface_card.h"

#include <functional>

class QPushButton;

namespace kestrune {

class ThemedLabel;

// The running operation's notice with a spinner and "Cancel" (also Escape).
class OperationProgressCard : public SurfaceCard {
    Q_OBJECT

public:
    static constexpr int rowWidth = 350;

    OperationProgressCard(const QString& message, std::function<void()> cancel, QWidget* parent = nullptr);
    void setMessage(const QString& message);
    QString message() const;
    QPushButton* cancelButton() const { return cancelButton_; }

private:
    ThemedLabel* message_;
    QPushButton* cancelButton_;
    std::function<void()> cancel_;
};

} // namespace kestrune
