#pragma once

#include "ui/mtp_theme.h"

#include <QWidget>

namespace kestrune {

// A small capsule label in one of three tones. The text is shown verbatim.
class Badge : public QWidget {
    Q_OBJECT
public:
    enum class Tone { neutral, accent, warning };

    static constexpr int horizontalPadding = 6;
    static constexpr int height = 20;
    static constexpr qreal letterTracking = 0.5;

    Badge(const QString& text, Tone tone = Tone::neutral, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    Tone tone() const { return tone_; }
    void setTone(Tone tone);
    static const ThemeColor& toneColour(Tone tone);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Tone tone_;
};

} // namespace kestrune
