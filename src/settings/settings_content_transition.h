#pragma once

#include <QEasingCurve>
#include <QGraphicsEffect>
#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace kestrune {

// How a settings page is drawn during a change of page: faded, moved down by `offset` points and
// scaled by `scale` about its top centre.
struct SettingsContentTransitionModifier {
    qreal opacity = 1;
    qreal offset = 0;
    qreal scale = 1;

    bool operator==(const SettingsContentTransitionModifier&) const = default;
};

// The change of settings page: the new page fades in while settling 8 points up from below and
// growing from 99.2 %; the old one fades out drifting 3 points up and shrinking to 99.8 %. With
// reduced motion both only fade.
namespace SettingsContentTransition {

// A spring of response 0.28 s and damping 0.94 settles in about this time on this curve.
inline constexpr int milliseconds = 320;
QEasingCurve curve();

SettingsContentTransitionModifier identity();
// Where an entering page starts.
SettingsContentTransitionModifier insertion(bool reduceMotion);
// Where a leaving page ends.
SettingsContentTransitionModifier removal(bool reduceMotion);
// The state a fraction `progress` of the way from one state to another.
SettingsContentTransitionModifier between(const SettingsContentTransitionModifier& from,
                                          const SettingsContentTransitionModifier& to, qreal progress);

// Every animation below is named so, to be found and jumped to its end.
inline constexpr char animationName[] = "settingsContentTransition";

// Starts the page's entrance; it ends standing in place with no effect left on it. Nothing
// happens to a page that carries an effect of its own or is not visible.
QVariantAnimation* enter(QWidget* page, bool reduceMotion);
// Leaves a picture of the page over the host where the page stood, moving to the removal state and
// then gone; the caller removes the page itself at once. Null when the page was never shown.
QWidget* leave(QWidget* page, QWidget* host, bool reduceMotion);

} // namespace SettingsContentTransition

// Draws its widget in a transition state without touching its layout.
class SettingsContentEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    using QGraphicsEffect::QGraphicsEffect;

    SettingsContentTransitionModifier state() const { return state_; }
    void setState(const SettingsContentTransitionModifier& state);
    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    SettingsContentTransitionModifier state_;
};

} // namespace kestrune
