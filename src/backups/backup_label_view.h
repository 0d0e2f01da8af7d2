#pragma once

#include "ui/mtp_theme.h"

#include <QLabel>

namespace kestrune {

// Plain text in a theme colour that follows the appearance of the palette it is given, for the
// backup sheets.
class ToneLabel : public QLabel {
    Q_OBJECT
public:
    ToneLabel(const QString& text, const ThemeColor& colour, const QFont& font, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void apply();

    ThemeColor colour_;
    bool applying_ = false;
};

// A path on one line that keeps its beginning and its end when it is too long (or, with
// Qt::ElideRight, its beginning); the whole path is its tooltip and its text().
//
// With two lines it takes a second line where one is too short, broken after a "/" where the
// rest then fits, and only a path too long for both keeps its beginning on the first and its end
// on the second: its height follows its width.
class PathLabel : public ToneLabel {
    Q_OBJECT
public:
    PathLabel(QString path, const ThemeColor& colour, const QFont& font, QWidget* parent = nullptr,
              Qt::TextElideMode elide = Qt::ElideMiddle);

    const QString& path() const { return path_; }
    // One line (the default) or two, the second shortened at its start.
    void setTwoLines(bool twoLines);
    // The text as painted at the present width, its lines apart.
    QString shownText() const;
    QStringList shownLines() const;
    // The lines the path takes at a width of `width`.
    QStringList linesAt(int width) const;

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const QString path_;
    const Qt::TextElideMode elide_;
    bool twoLines_ = false;
};

// A window's layout gives it the least height of its parts without the lines their wrapped texts
// take at its width: this makes `sheet` at least as high as its texts need at its present width (and
// `floor`), for a sheet to call whenever its layout has run.
void followWrappedTexts(QWidget& sheet, int floor = 0);

// A symbol in a theme colour, tinted again when the appearance changes.
class ToneSymbol : public QLabel {
    Q_OBJECT
public:
    ToneSymbol(QString symbol, const ThemeColor& colour, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void apply();

    const QString symbol_;
    ThemeColor colour_;
};

} // namespace kestrune
