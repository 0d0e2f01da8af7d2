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

    // One line cut with an ellipsis where it meets its neighbours, instead of widening the row
    // or being clipped mid-letter. text() keeps the whole text.
    void setElideMode(Qt::TextElideMode mode);
    // A state change that changes the colour (a status turning from waiting to passed).
    void setColour(const ThemeColor& colour);
    Qt::TextElideMode elideMode() const { return elideMode_; }
    // With an elide mode: a text too wide is first drawn smaller, down to this share of the
    // font's size, and only then cut. 1 (the default) cuts at once.
    void setMinimumScale(double scale);
    // The font the text is painted in at the present width.
    QFont shownFont() const;
    // The text as painted at the present width.
    QString shownText() const;

    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColour();

    ThemeColor colour_;
    bool applying_ = false;
    Qt::TextElideMode elideMode_ = Qt::ElideNone;
    double minimumScale_ = 1;
};

} // namespace kestrune
