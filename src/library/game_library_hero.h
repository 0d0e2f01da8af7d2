#pragma once

#include "library/game_library_screen_rules.h"

#include <QList>
#include <QWidget>

class QBoxLayout;

namespace kestrune {

class LibraryMetricCard;

// The banner at the top of the library screen: a badge, the title and a short explanation beside
// a large controller symbol, and the three totals below, side by side where they fit whole and one
// above the other where they do not. Its colours are its own, the same in light and dark.
class GameLibraryHero : public QWidget {
    Q_OBJECT
public:
    static constexpr int padding = 24;
    static constexpr qreal radius = 24;
    // Room kept below the banner for its shadow.
    static constexpr int shadowRoom = 14;

    explicit GameLibraryHero(QWidget* parent = nullptr);

    void setInputs(const GameLibraryHeroInputs& inputs);
    const QList<LibraryMetricCard*>& metrics() const { return metrics_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrangeMetrics();

    QList<LibraryMetricCard*> metrics_;
    QBoxLayout* metricRow_ = nullptr;
};

} // namespace kestrune
