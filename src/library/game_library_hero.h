#pragma once

#include "library/game_library_screen_rules.h"

#include <QList>
#include <QWidget>

namespace kestrune {

class LibraryMetricCard;

// The banner at the top of the library screen: a badge, the title and a short explanation beside
// a large controller symbol, and the three totals below. Its colours are its own, the same in
// light and dark.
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

private:
    QList<LibraryMetricCard*> metrics_;
};

} // namespace kestrune
