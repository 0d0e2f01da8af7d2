/*
 * Lets the user pick one feedback kind from a two-column grid and paints the surfaces behind the
 * buttons, which themselves draw only a label and a focus ring. A click runs through the button
 * group into setSelection and is then announced with kindChosen, while a direct call to
 * setSelection stays silent. selection_ changes at once; the animation moves only highlight_, and
 * highlightGeometry decides whether that moving value or the chosen button's current frame is
 * painted.
 */
#include "settings/feedback_kind_picker_view.h"

#include "base/localization.h"
#include "ui/button_styles.h"
#include "ui/mtp_theme.h"
#include "ui/theme_palette.h"
#include "ui/view_environment.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>

namespace kestrune {

namespace {

constexpr qreal cornerRadius = 8;
constexpr int minimumButtonHeight = 40;

// One kind: its label only; the picker paints the surfaces behind all four.
class KindButton : public AnimatedPressButton {
public:
    KindButton(const QString& label, QWidget* parent)
        : AnimatedPressButton(parent) {
        setText(label);
        setAccessibleName(label);
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setFont(interfaceFont(11, QFont::Medium));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // A label 60 pixels wide asks for 84. A text height of 15 gives 31, which the minimum
        // raises to 40, while a height of 30 gives 46.
        return {metrics.horizontalAdvance(text()) + 24, std::max(minimumButtonHeight, metrics.height() + 16)};
    }
    // The small width lets the columns shrink below the width of their labels; the height keeps
    // the full hint.
    QSize minimumSizeHint() const override { return {10, sizeHint().height()}; }

protected:
    PressEffect effectFor(bool pressed) const override {
        return PressableButtonStyle::effect(pressed, reduceMotion());
    }
    void paintButton(QPainter& painter, const QRectF& rect, qreal) override {
        const ThemeColor& colour = isChecked() ? MTPTheme::primaryText() : MTPTheme::secondaryText();
        painter.setPen(colour.resolved(this));
        painter.setFont(font());
        painter.drawText(rect, Qt::AlignCenter, text());
        if (hasFocus()) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            painter.setBrush(Qt::NoBrush);
            // The pen is 2 wide and centred on a path 1 pixel inside the edge, so the ring fills
            // the outer 2 pixels without being clipped.
            painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), cornerRadius - 1, cornerRadius - 1);
        }
    }
};

} // namespace

// group_ has to be initialised before slide_, because reading the highlight looks up a button in
// the group.
FeedbackKindPicker::FeedbackKindPicker(QWidget* parent)
    : QWidget(parent)
    , group_(new QButtonGroup(this))
    , slide_(this, "highlightGeometry") {
    // The spring of the settings window (response 0.3 s, damping 0.86) as a curve.
    slide_.setDuration(300);
    slide_.setEasingCurve(QEasingCurve::OutCubic);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(localized("Type"));

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    int index = 0;
    for (FeedbackKind kind : allFeedbackKinds) {
        auto* button = new KindButton(feedbackKindLabel(kind), this);
        button->setObjectName(QStringLiteral("feedbackKind.") + feedbackKindRawValue(kind));
        // The kind's number doubles as the button id, which lets button() and the click handler
        // convert directly between the two.
        group_->addButton(button, int(kind));
        grid->addWidget(button, index / 2, index % 2);
        ++index;
    }
    group_->button(int(selection_))->setChecked(true);
    // setChecked does not raise idClicked, so setSelection cannot loop back here. Clicking the
    // kind already chosen still emits kindChosen.
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
        const auto kind = FeedbackKind(id);
        setSelection(kind);
        emit kindChosen(kind);
    });
}

bool FeedbackKindPicker::reduceMotion() const {
    if (reduceMotion_)
        return *reduceMotion_;
    return ViewEnvironment::motionReduced();
}

QAbstractButton* FeedbackKindPicker::button(FeedbackKind kind) const {
    return group_->button(int(kind));
}

QRectF FeedbackKindPicker::frameOf(FeedbackKind kind) const {
    // The animation reads the highlight before the buttons exist.
    const QAbstractButton* shown = button(kind);
    return shown ? QRectF(shown->geometry()) : QRectF();
}

void FeedbackKindPicker::setSelection(FeedbackKind kind) {
    button(kind)->setChecked(true);
    if (kind == selection_)
        return;
    // Must be read before selection_ changes and the slide stops: a slide cut short by a new
    // choice then continues from where the highlight is, not from a button's frame.
    const QRectF from = highlightGeometry();
    selection_ = kind;
    slide_.stop();
    if (!reduceMotion() && isVisible()) {
        slide_.setStartValue(from);
        slide_.setEndValue(frameOf(kind));
        slide_.start();
    }
    update();
}

QRectF FeedbackKindPicker::highlightGeometry() const {
    return slide_.state() == QAbstractAnimation::Running ? highlight_ : frameOf(selection_);
}

void FeedbackKindPicker::setHighlightGeometry(const QRectF& geometry) {
    highlight_ = geometry;
    update();
}

void FeedbackKindPicker::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The slide's end value is a frame from the old layout. Once stopped, the highlight follows
    // the chosen button's frame again.
    slide_.stop();
}

void FeedbackKindPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor faint = MTPTheme::muted().resolved(this);
    faint.setAlphaF(0.54f);
    for (FeedbackKind kind : allFeedbackKinds) {
        // The chosen kind gets no faint surface, even while the highlight is still on its way; the
        // highlight is painted last so that it passes over the others.
        if (kind == selection_)
            continue;
        QPainterPath surface;
        surface.addRoundedRect(frameOf(kind), cornerRadius, cornerRadius);
        painter.fillPath(surface, faint);
    }
    QPainterPath highlight;
    highlight.addRoundedRect(highlightGeometry(), cornerRadius, cornerRadius);
    painter.fillPath(highlight, MTPTheme::accentSurface().resolved(this));
}

} // namespace kestrune
