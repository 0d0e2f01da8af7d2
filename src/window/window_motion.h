#pragma once

#include <QEasingCurve>
#include <QGraphicsEffect>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace kestrune {

// How a view of the main window comes and goes: where an entering view starts and a leaving one
// ends (points; positive y is down), whether it fades on the way, for how long and on which curve.
// No time at all means the change is instant.
struct MotionPath {
    QPointF insertionOffset;
    QPointF removalOffset;
    bool fades = true;
    int milliseconds = 0;
    QEasingCurve curve;

    bool isInstant() const { return milliseconds <= 0; }
};

namespace WindowMotion {

// The window's ease-out: the curve and length of the root's own changes.
inline constexpr int easeOutMilliseconds = 180;
QEasingCurve easeOut();
// A spring of response 0.28 s and damping fraction 0.86, run until it has settled.
inline constexpr int pageSpringMilliseconds = 360;
QEasingCurve pageSpring();

// The detail page: in from 6 pt below and out 4 pt upwards, fading both ways, on the spring; a
// plain fade with reduced motion.
MotionPath detailPage(bool reduceMotion);
// A status card rising into place from `offset` points below and sinking back when it goes;
// opacity only with reduced motion.
MotionPath statusCard(qreal offset, bool reduceMotion);
// The sidebar sliding in from and out past the window's leading edge; instant with reduced motion.
MotionPath sidebar(int width, bool reduceMotion);

// The sidebar's own changes: a section opening or closing and a header's hover highlight run
// 0.14 s on the ease-out; the action area opens on the ease-out in 0.22 s and closes on the
// ease-in in 0.15 s.
inline constexpr int sidebarSectionMilliseconds = 140;
inline constexpr int sidebarActionsOpeningMilliseconds = 220;
inline constexpr int sidebarActionsClosingMilliseconds = 150;
QEasingCurve easeIn();
// A section's rows fading where they stand while the room for them opens or closes; instant with
// reduced motion.
MotionPath sidebarSection(bool reduceMotion);
// The action area rising from the bottom edge as it opens and sinking 8 pt as it closes, fading
// both ways; instant with reduced motion.
MotionPath sidebarActions(bool opening, bool reduceMotion);

// A favourite row the user moved or removed: the rows slide to their new places and a removed
// one fades while its room closes, 0.14 s on the ease-out; instant with reduced motion.
inline constexpr int sidebarFavoriteMilliseconds = 140;
MotionPath sidebarFavorite(bool reduceMotion);

// Every animation below is named so, to be found and jumped to its end.
inline constexpr char animationName[] = "windowMotion";

} // namespace WindowMotion

// Draws its widget shifted and faded, without moving it in its layout.
class MotionEffect : public QGraphicsEffect {
public:
    using QGraphicsEffect::QGraphicsEffect;

    qreal opacity() const { return opacity_; }
    QPointF offset() const { return offset_; }
    void setState(qreal opacity, QPointF offset);
    // Where drawing stops, in the widget's coordinates; empty draws everything. Children drawn
    // through an effect may spill past their parent, so a parent that clips says so here.
    void setClipRect(const QRectF& clip);
    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    qreal opacity_ = 1.0;
    QPointF offset_;
    QRectF clip_;
};

// A widget coming into view along a path: it carries a MotionEffect until it stands in place, then
// nothing. Belongs to the widget, so it ends with it.
class EnteringMotion : public QObject {
    Q_OBJECT
public:
    // Starts the motion unless the path is instant or the widget has an effect of its own. A
    // widget already entering starts again from where it stands.
    static EnteringMotion* start(QWidget* widget, const MotionPath& path);
    // The motion the widget is in now, if any.
    static EnteringMotion* of(const QWidget* widget);

    MotionEffect* effect() const { return effect_; }
    QVariantAnimation* animation() const { return animation_; }
    // Puts the widget in place at once.
    void finish();

private:
    EnteringMotion(QWidget* widget, MotionEffect* effect, const MotionPath& path, qreal fromOpacity,
                   QPointF fromOffset);

    QPointer<QWidget> widget_;
    MotionEffect* effect_;
    QVariantAnimation* animation_;
};

// A part of a view that opens and closes where it stands: its height runs between nothing and its
// content's height while the content, held at one edge and clipped, fades and shifts along a path.
// Closed, it is hidden and takes no room; while it closes its content takes no input. Turned back
// midway, it goes on from where it stands.
class RevealPanel : public QWidget {
    Q_OBJECT
public:
    enum class Anchor { top, bottom };

    RevealPanel(QWidget* content, Anchor anchor, bool open, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    bool isOpen() const { return open_; }
    // How far open it is drawn: 0 closed, 1 open.
    qreal openness() const { return openness_; }
    qreal contentOpacity() const { return opacity_; }
    QPointF contentOffset() const { return offset_; }
    // The running open or close, if any.
    QVariantAnimation* animation() const { return animation_; }

    void setOpen(bool open, const MotionPath& path);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Content whose height follows its width (rows whose texts wrap) makes the panel's do too.
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

signals:
    void opennessChanged(qreal openness);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int contentHeight() const;
    void apply(qreal openness, qreal opacity, QPointF offset);
    void settle();
    void place();

    QWidget* content_;
    Anchor anchor_;
    bool open_;
    qreal openness_;
    qreal opacity_ = 1.0;
    QPointF offset_;
    QPointer<QVariantAnimation> animation_;
    MotionEffect* effect_ = nullptr;
};

// What stays of a view that left: its picture, drawn over the host where the view stood while it
// moves along the removal path, then gone. It takes no input; the view itself is gone already.
class LeavingSnapshot : public QWidget {
    Q_OBJECT
public:
    // Null when there is nothing to show: an instant path, or a view never laid out on screen.
    // A view still entering leaves from where it stands.
    static LeavingSnapshot* start(QWidget* view, QWidget* host, const MotionPath& path);

    qreal opacity() const { return opacity_; }
    QPointF offset() const { return offset_; }
    QVariantAnimation* animation() const { return animation_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LeavingSnapshot(QWidget* host, QPixmap picture, QPoint origin, const MotionPath& path, qreal fromOpacity,
                    QPointF fromOffset);

    QPixmap picture_;
    QPoint origin_;
    qreal opacity_;
    QPointF offset_;
    QVariantAnimation* animation_;
};

// What stays of a row that left a list: its picture, standing in the row's place in the list's
// layout, fading while the room it takes closes, then gone. The rows after it follow the room
// up; it takes no input.
class CollapsingSnapshot : public QWidget {
    Q_OBJECT
public:
    // Made beside the row, in its parent, for the caller to put in the row's place. Null when
    // there is nothing to show: an instant path, or a row never laid out on screen. A row still
    // moving is taken where it stands.
    static CollapsingSnapshot* start(QWidget* row, const MotionPath& path);

    qreal opacity() const { return opacity_; }
    // How much of the row's room it still takes: 1 at the start, 0 when gone.
    qreal openness() const { return openness_; }
    QVariantAnimation* animation() const { return animation_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CollapsingSnapshot(QWidget* parent, QPixmap picture, QPoint origin, const MotionPath& path);

    QPixmap picture_;
    QPoint origin_;
    int fullHeight_;
    qreal opacity_ = 1.0;
    qreal openness_ = 1.0;
    QVariantAnimation* animation_;
};

} // namespace kestrune
