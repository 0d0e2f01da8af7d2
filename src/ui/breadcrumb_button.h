#pragma once

#include "ui/button_styles.h"

namespace kestrune {

// One component of the browser's path bar: the name shown verbatim on a soft card background.
class BreadcrumbButton : public AnimatedPressButton {
    Q_OBJECT
public:
    static constexpr int horizontalPadding = 8;
    static constexpr int minimumHeight = 28;
    static constexpr qreal cornerRadius = 6;

    explicit BreadcrumbButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    PressEffect effectFor(bool pressed) const override;
    void paintButton(QPainter& painter, const QRectF& rect, qreal backgroundOpacity) override;
};

} // namespace kestrune
