#pragma once

#include "settings/feedback_draft.h"

#include <QPropertyAnimation>
#include <QRectF>
#include <QWidget>
#include <optional>

class QAbstractButton;
class QButtonGroup;

namespace kestrune {

// The kind of a feedback mail as a grid of four buttons, two to a row. The chosen kind sits on the
// accent surface, the others on a faint muted one; the one highlight slides from kind to kind, or
// jumps under reduced motion. The buttons take the keyboard focus and read as checked to
// assistive tools.
class FeedbackKindPicker : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QRectF highlightGeometry READ highlightGeometry WRITE setHighlightGeometry)

public:
    explicit FeedbackKindPicker(QWidget* parent = nullptr);

    FeedbackKind selection() const { return selection_; }
    // Shows a kind chosen elsewhere; emits nothing.
    void setSelection(FeedbackKind kind);
    void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }
    bool reduceMotion() const;
    QAbstractButton* button(FeedbackKind kind) const;

    // Where the highlight is drawn now: the chosen button's frame, except while it slides.
    QRectF highlightGeometry() const;
    void setHighlightGeometry(const QRectF& geometry);

signals:
    void kindChosen(FeedbackKind kind);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF frameOf(FeedbackKind kind) const;

    FeedbackKind selection_ = FeedbackKind::bug;
    QButtonGroup* group_;
    QRectF highlight_;
    std::optional<bool> reduceMotion_;
    QPropertyAnimation slide_;
};

} // namespace kestrune
