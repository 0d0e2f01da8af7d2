#pragma once

#include <QAbstractButton>
#include <QFont>
#include <optional>

class QVariantAnimation;

namespace kestrune {

// How a pressed button looks: the whole label's opacity, its scale about the centre and the
// opacity of its background.
struct PressEffect {
    qreal opacity = 1;
    qreal scale = 1;
    qreal backgroundOpacity = 1;

    bool operator==(const PressEffect&) const = default;
};

// Light, borderless buttons (breadcrumbs): the label dims and shrinks a little while pressed.
namespace PressableButtonStyle {
PressEffect effect(bool pressed, bool reduceMotion);
} // namespace PressableButtonStyle

// The prominent action of a sheet: white bold text on the accent colour; only the background
// dims while pressed.
namespace PrimaryButtonStyle {
inline constexpr int horizontalPadding = 14;
inline constexpr int minimumHeight = 40;
PressEffect effect(bool pressed, bool reduceMotion);
QFont font();
} // namespace PrimaryButtonStyle

// Changes of the pressed state ease out over a tenth of a second; with reduced motion they
// apply at once.
inline constexpr int pressAnimationMilliseconds = 100;

// A painted button whose press state eases between two PressEffects. Subclasses paint their look
// inside paintButton with the effect of the moment applied by the base.
class AnimatedPressButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit AnimatedPressButton(QWidget* parent = nullptr);

    // Follows the view environment unless set here.
    bool reduceMotion() const;
    void setReduceMotion(bool reduce);
    // The effect being drawn right now (between the two ends while the press animates).
    PressEffect currentEffect() const;

protected:
    virtual PressEffect effectFor(bool pressed) const = 0;
    // How faint the whole button is drawn while disabled.
    virtual qreal disabledOpacity() const { return 0.45; }
    // Paint the look into rect; the base has applied opacity and scale already.
    virtual void paintButton(QPainter& painter, const QRectF& rect, qreal backgroundOpacity) = 0;
    // The ring drawn over the button while it has the focus: the accent colour round its edge.
    virtual void paintFocusRing(QPainter& painter, const QRectF& rect);
    // A ring inside the edge, for faces the accent ring would vanish on (an accent plate, an
    // accent outline): `colour` a few pixels in, its corners following the face's `radius`.
    static void paintInsetRing(QPainter& painter, const QRectF& rect, const QColor& colour, qreal radius);
    void paintEvent(QPaintEvent* event) override;

private:
    void pressChanged(bool pressed);

    QVariantAnimation* animation_ = nullptr;
    qreal progress_ = 0; // 0 released, 1 pressed
    std::optional<bool> reduceMotion_;
};

// The sheets' main action button, optionally with a symbol before its text.
class PrimaryButton : public AnimatedPressButton {
    Q_OBJECT
public:
    explicit PrimaryButton(const QString& text, QWidget* parent = nullptr);
    // A symbol drawn in the label's colour before the text; empty: none.
    void setSymbol(const QString& symbol);
    const QString& symbol() const { return symbol_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    PressEffect effectFor(bool pressed) const override;
    void paintButton(QPainter& painter, const QRectF& rect, qreal backgroundOpacity) override;
    void paintFocusRing(QPainter& painter, const QRectF& rect) override;

private:
    int symbolSize() const;

    QString symbol_;
};

} // namespace kestrune
