#pragma once

#include <QWidget>

namespace kestrune {

// A one-pixel rule in the theme's separator colour (MTPTheme::border), resolved when painted, so
// it follows the appearance; QFrame's lines are drawn in the text colour, hard black in light.
class DividerLine : public QWidget {
    Q_OBJECT
public:
    explicit DividerLine(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    Qt::Orientation orientation() const { return orientation_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Orientation orientation_;
};

} // namespace kestrune
