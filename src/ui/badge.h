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
    // Laid over a picture (a game's artwork) instead of a surface of the theme: the faint tint of
    // the tone would show the picture through it, and the accent text read blue on a blue cover.
    // The capsule is then filled with the tone itself and the text takes the colour that reads on
    // it (white on the accent, as a highlighted row's).
    void setOverPicture(bool over);
    bool isOverPicture() const { return overPicture_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Tone tone_;
    bool overPicture_ = false;
};

} // namespace kestrune
