#pragma once

#include "ui/mtp_theme.h"

#include <QToolButton>

namespace kestrune {

// A flat button that shows one symbol in a theme colour, drawn again whenever the appearance
// changes. The icon theme's symbolic icons come in one fixed dark grey that a dark card swallows
// (about 1.4:1), so a button that is only its symbol draws it in a text colour of the theme.
class SymbolButton : public QToolButton {
    Q_OBJECT
public:
    SymbolButton(const QString& symbol, int symbolSize, const ThemeColor& colour, QWidget* parent = nullptr);

    const ThemeColor& colour() const { return colour_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyIcon();

    QString symbol_;
    int symbolSize_;
    ThemeColor colour_;
};

} // namespace kestrune
