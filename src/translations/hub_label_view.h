#pragma once

#include "ui/mtp_theme.h"

#include <QLabel>
#include <QWidget>

namespace kestrune {

// Small pieces the hub pages share: texts and symbols in a theme colour that follow the
// appearance of the palette they are drawn with.

// A plain-text label in a theme colour.
class HubLabel : public QLabel {
    Q_OBJECT

public:
    HubLabel(const QString& text, const ThemeColor& colour, const QFont& font, QWidget* parent = nullptr);
    void setColour(const ThemeColor& colour);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColour();

    ThemeColor colour_;
    bool applying_ = false;
};

// A symbol drawn in a theme colour, optionally centred on a rounded tile of that colour at low
// opacity.
class HubSymbolView : public QWidget {
    Q_OBJECT

public:
    HubSymbolView(const QString& symbol, int symbolSize, const ThemeColor& colour, QWidget* parent = nullptr);
    // A tile of `side` points with corners of `radius` behind the symbol.
    void setTile(int side, qreal radius);
    void setSymbol(const QString& symbol, const ThemeColor& colour);
    const QString& symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    int symbolSize_;
    ThemeColor colour_;
    qreal tileRadius_ = 0;
    bool tiled_ = false;
};

// A symbol before a text, both in one colour (a status line, a link label).
class HubSymbolLabel : public QWidget {
    Q_OBJECT

public:
    HubSymbolLabel(const QString& symbol, const QString& text, const ThemeColor& colour, const QFont& font,
                   QWidget* parent = nullptr);
    void set(const QString& symbol, const QString& text, const ThemeColor& colour);
    HubLabel* label() const { return label_; }
    HubSymbolView* symbolView() const { return symbol_; }

private:
    HubSymbolView* symbol_;
    HubLabel* label_;
};

} // namespace kestrune
