#pragma once

#include <QPropertyAnimation>
#include <QRectF>
#include <QStringList>
#include <QWidget>

namespace kestrune {

// One-of-several choice drawn as a segmented strip. The selection is the identifier text of the
// chosen option; one highlight slides from option to option, or jumps under reduced motion. A
// selection that matches no option draws no highlight.
class SettingsToggleGroup : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QRectF highlightGeometry READ highlightGeometry WRITE setHighlightGeometry)

public:
    struct Option {
        QString identifier;
        QString label;
        // A symbol drawn before the label; none when empty.
        QString symbol = {};
    };

    explicit SettingsToggleGroup(QList<Option> options, QWidget* parent = nullptr);

    const QString& selection() const { return selection_; }
    // Redraws for a selection set from outside (the stored setting); emits nothing.
    void setSelection(const QString& selection);
    void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }

    // Where the highlight is drawn now; empty while nothing is selected.
    QRectF highlightGeometry() const;
    void setHighlightGeometry(const QRectF& geometry);
    // The rectangle of one option's button.
    QRectF optionRect(qsizetype index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // A click chose this option (also when it was chosen already).
    void selectionChosen(const QString& identifier);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Left and Right choose the neighbouring option; Home and End the first and last.
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF selectedRect() const;
    void choose(qsizetype index);
    void describeSelection();

    QList<Option> options_;
    QString selection_;
    QRectF highlight_;
    bool reduceMotion_ = false;
    QPropertyAnimation slide_;
};

} // namespace kestrune
