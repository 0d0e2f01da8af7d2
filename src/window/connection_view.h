#pragma once

#include <QWidget>

class QPushButton;

namespace kestrune {

class ActivityIndicator;
class AppModel;
class ContextualSymbol;
class DeviceSessionController;
class ThemedLabel;

// One numbered step: the badge, the device family and the menu path to follow on it.
class InstructionCard : public QWidget {
    Q_OBJECT

public:
    InstructionCard(const QString& number, const QString& title, const QString& text,
                    QWidget* parent = nullptr);
};

// What the detail column shows while no device is connected: the icon and tagline, the three
// instruction cards and a status line that follows the connection attempt, with "Retry" after a
// failure and the way to Device Doctor. While the attempt reads away a transfer the console still
// sends, the status says how much is left, and "Cancel" stops the attempt.
class ConnectionView : public QWidget {
    Q_OBJECT

public:
    ConnectionView(AppModel& model, DeviceSessionController& controller, QWidget* parent = nullptr);

    QList<InstructionCard*> instructionCards() const;

    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void styleLinks();

    AppModel& model_;
    DeviceSessionController& controller_;
    QWidget* grid_;
    ThemedLabel* status_;
    ActivityIndicator* spinner_;
    ContextualSymbol* warning_;
    QPushButton* retry_;
    QPushButton* cancel_;
    QPushButton* doctor_;
};

} // namespace kestrune
