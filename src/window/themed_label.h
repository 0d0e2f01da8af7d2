#pragma once

#include "ui/mtp_theme.h"

#include <QLabel>

namespace kestrune {

// A plain-text label in a theme colour that follows the appearance of the palette it is given:
// a card built in light and shown in dark keeps readable text.
class ThemedLabel : public QLabel {
    Q_OBJECT
public:
    ThemedLabel(const ThemeColor& colour, const QFont& font, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColour();

    ThemeColor colour_;
    bool applying_ = false;
};

} // namespace kestrune
