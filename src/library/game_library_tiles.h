#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace kestrune {

// The small tiles of the game library: facts of one game, totals in the library's dark banner and
// the explanation shown instead of an empty grid. They show their inputs and nothing else; texts
// are plain text, so titles and values from the device are never read as markup.

// A symbol and label over a value, on a card surface: one fact of a game in its detail sheet.
class GameFact : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumTileHeight = 72;

    GameFact(const QString& icon, const QString& label, const QString& value, QWidget* parent = nullptr);

    QString icon() const { return icon_; }
    QString label() const;
    QString value() const;
    void setValue(const QString& value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColours();

    QString icon_;
    QLabel* symbol_;
    QLabel* label_;
    QLabel* value_;
};

// A symbol square beside a value and its label, drawn for the library's dark banner (white text on
// translucent white whatever the appearance). A new value cross-fades with the old one unless
// motion is reduced.
class LibraryMetricCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumTileHeight = 58;
    static constexpr int fadeMilliseconds = 140;

    LibraryMetricCard(const QString& icon, const QString& value, const QString& label,
                      QWidget* parent = nullptr);

    QString value() const { return value_; }
    QString label() const { return label_; }
    void setValue(const QString& value);
    // The value and the label as drawn at the card's width now.
    QString shownValue() const;
    QString shownLabel() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void describe();
    // What the value and the label have beside the symbol square.
    qreal textWidth() const;

    QString icon_;
    QString value_;
    QString label_;
    QString previousValue_;
    qreal fade_ = 1; // 1: only the current value shows
};

// A large symbol, a title and an explanation on a card: what the library shows instead of an
// empty grid.
class LibraryEmptyState : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumStateHeight = 240;

    LibraryEmptyState(const QString& icon, const QString& title, const QString& detail,
                      QWidget* parent = nullptr);

    QString icon() const { return icon_; }
    QString title() const;
    QString detail() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColours();

    QString icon_;
    QLabel* symbol_;
    QLabel* title_;
    QLabel* detail_;
};

} // namespace kestrune
