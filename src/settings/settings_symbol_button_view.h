#pragma once

#include <QPushButton>

class QLabel;

namespace kestrune {

class ContextualSymbol;

// A bordered button whose label is a symbol and a text, both in the text colour of the appearance
// (the desktop's symbolic icons come in one fixed grey); a change of symbol animates.
class SettingsSymbolButton : public QPushButton {
    Q_OBJECT
public:
    SettingsSymbolButton(const QString& symbol, const QString& text, int minimumHeight = 0,
                         QWidget* parent = nullptr);

    // Also the accessible name.
    void setLabel(const QString& symbol, const QString& text);
    QString labelText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    ContextualSymbol* symbol_;
    QLabel* text_;
    int minimumHeight_;
};

} // namespace kestrune
