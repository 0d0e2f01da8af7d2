#pragma once

#include "ui/button_styles.h"
#include "ui/mtp_theme.h"

#include <QString>
#include <QWidget>

class QTimer;

namespace kestrune {

// The small controls of the preview sheet, each painted in the theme's colours resolved at paint
// time, so a change of appearance only repaints them.

// A rotating arc for work of unknown length.
void paintPreviewSpinner(QPainter& painter, const QRectF& rect, const QColor& colour, int angle);

// The round 40-point buttons of the sheet. A navigation button floats over the preview: a
// translucent disc with a soft shadow and a bold chevron, drawn faint while disabled. The close
// button sits in the header on a muted rounded square. Both dim and shrink a little while pressed.
class PreviewRoundButton : public AnimatedPressButton {
    Q_OBJECT
public:
    enum class Kind { navigation, close };
    static constexpr int side = 40;

    PreviewRoundButton(Kind kind, const QString& symbol, const QString& label, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {side, side}; }
    QSize minimumSizeHint() const override { return sizeHint(); }
    Kind kind() const { return kind_; }
    const QString& symbol() const { return symbol_; }

protected:
    PressEffect effectFor(bool pressed) const override;
    qreal disabledOpacity() const override;
    void paintButton(QPainter& painter, const QRectF& rect, qreal backgroundOpacity) override;

private:
    Kind kind_;
    QString symbol_;
};

// The footer's Share and Save buttons: bold text after a symbol, on the accent colour for the
// primary one and on a card with a thin border for the other. While busy a spinner stands in for
// the symbol.
class PreviewActionButton : public AnimatedPressButton {
    Q_OBJECT
public:
    static constexpr int horizontalPadding = 14;
    static constexpr int minimumHeight = 40;
    static constexpr int symbolSize = 14;
    static constexpr int symbolSpacing = 7;

    explicit PreviewActionButton(bool primary, QWidget* parent = nullptr);

    bool isPrimary() const { return primary_; }
    void setSymbol(const QString& symbol);
    const QString& symbol() const { return symbol_; }
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }
    // The face at the current text size; the sheet sets it again when the size changes.
    void applyTextSize();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The pressed look of either kind, for checks: the background dims, the button shrinks
    // unless motion is reduced.
    static PressEffect effect(bool primary, bool pressed, bool reduceMotion);

protected:
    PressEffect effectFor(bool pressed) const override;
    qreal disabledOpacity() const override { return 0.58; }
    void paintButton(QPainter& painter, const QRectF& rect, qreal backgroundOpacity) override;
    void paintFocusRing(QPainter& painter, const QRectF& rect) override;

private:
    // The room the symbol (or spinner) and its gap take before the text; none without either.
    int symbolWidth() const;

    bool primary_;
    QString symbol_;
    bool busy_ = false;
    int angle_ = 0;
    QTimer* spin_ = nullptr;
};

// The spinner over the preview while the next file is being prepared: a translucent disc that
// lets every click through to what lies beneath it.
class PreviewPreparingIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 40;
    explicit PreviewPreparingIndicator(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* spin_ = nullptr;
    int angle_ = 0;
};

// One column of the footer's metadata: a small upper-case label over its value, `width` wide; a
// value that does not fit ends in an ellipsis, or, when it is to be read whole (a date at a large
// text size), widens the column. Reads as one element to assistive tools.
class PreviewMetadataValue : public QWidget {
    Q_OBJECT
public:
    enum class Fit { cut, whole };

    explicit PreviewMetadataValue(QWidget* parent = nullptr);

    void setContent(const QString& label, const QString& value, double width, Fit fit = Fit::cut);
    void applyTextSize();
    const QString& label() const { return label_; }
    const QString& value() const { return value_; }
    // The value as drawn in the column's width.
    QString shownValue() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont labelFont_;
    QFont valueFont_;
    QString label_;
    QString value_;
};

// A line of plain text in a theme colour, cut in the given place when it does not fit; used for
// the header's file name (cut in the middle) and the footer's position.
class PreviewTextLine : public QWidget {
    Q_OBJECT
public:
    PreviewTextLine(const ThemeColor& colour, Qt::TextElideMode elide, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    // Left by default.
    void setAlignment(Qt::Alignment horizontal);
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    ThemeColor colour_;
    Qt::TextElideMode elide_;
    Qt::Alignment alignment_ = Qt::AlignLeft;
    QString text_;
};

// A band of the sheet (header, filmstrip, footer) filled with the elevated surface colour.
class PreviewBand : public QWidget {
    Q_OBJECT
public:
    explicit PreviewBand(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kestrune
