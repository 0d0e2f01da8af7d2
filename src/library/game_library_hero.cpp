#include "library/game_library_hero.h"

#include "base/localization.h"
#include "library/game_library_tiles.h"
#include "ui/badge.h"
#include "ui/symbol_icons.h"
#include "ui/theme_palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kestrune {

namespace {

constexpr int controllerTile = 112;

// The controller symbol on its translucent square.
class ControllerTile : public QWidget {
public:
    explicit ControllerTile(QWidget* parent)
        : QWidget(parent) {
        setFixedSize(controllerTile, controllerTile);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds(rect());
        QPainterPath shape;
        shape.addRoundedRect(bounds, 28, 28);
        painter.fillPath(shape, QColor::fromRgbF(1, 1, 1, 0.09f));
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.12f), 1));
        painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 28, 28);
        const int size = 64;
        painter.drawPixmap(QPointF((width() - size) / 2.0, (height() - size) / 2.0),
                           SymbolIcons::tinted(QStringLiteral("gamecontroller.fill"), size,
                                               QColor::fromRgbF(1, 1, 1, 0.88f), devicePixelRatioF()));
    }
};

QLabel* whiteLabel(const QString& text, const QFont& font, qreal opacity, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, float(opacity)));
    label->setPalette(palette);
    return label;
}

} // namespace

GameLibraryHero::GameLibraryHero(QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding + shadowRoom);
    column->setSpacing(22);

    auto* top = new QHBoxLayout;
    top->setSpacing(20);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    texts->addWidget(new Badge(localized("CONNECTED LIBRARY"), Badge::Tone::accent, this), 0, Qt::AlignLeft);
    texts->addWidget(whiteLabel(localized("Games reported by DBI"), interfaceFont(26, QFont::Bold), 1, this));
    QLabel* explanation =
        whiteLabel(localized("Browse game folders returned by DBI MTP. Optional Kestrune Sync "
                             "metadata adds play time, launch count, and cover art."),
                   interfaceFont(12), 0.72, this);
    explanation->setMaximumWidth(620);
    // The stretch beside it keeps the column as wide as the banner allows, leading-aligned.
    auto* explanationRow = new QHBoxLayout;
    explanationRow->addWidget(explanation, 1);
    explanationRow->addStretch(0);
    texts->addLayout(explanationRow);
    texts->addStretch(1);
    top->addLayout(texts, 1);
    top->addSpacing(12);
    top->addWidget(new ControllerTile(this), 0, Qt::AlignTop);
    column->addLayout(top);

    auto* tiles = new QHBoxLayout;
    metricRow_ = tiles;
    tiles->setSpacing(12);
    for (const GameLibraryMetric& metric : GameLibraryScreenRules::heroMetrics({})) {
        auto* tile = new LibraryMetricCard(metric.icon, metric.value, metric.label, this);
        metrics_.append(tile);
        tiles->addWidget(tile);
    }
    column->addLayout(tiles);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void GameLibraryHero::setInputs(const GameLibraryHeroInputs& inputs) {
    const QList<GameLibraryMetric> values = GameLibraryScreenRules::heroMetrics(inputs);
    for (qsizetype index = 0; index < metrics_.size() && index < values.size(); ++index)
        metrics_[index]->setValue(values[index].value);
    arrangeMetrics();
}

void GameLibraryHero::resizeEvent(QResizeEvent* event) {
    arrangeMetrics();
    QWidget::resizeEvent(event);
}

void GameLibraryHero::arrangeMetrics() {
    // Cut values ("Unavailab…") say nothing: the totals go one above the other instead.
    int needed = metricRow_->spacing() * int(std::max<qsizetype>(0, metrics_.size() - 1));
    for (const LibraryMetricCard* metric : metrics_)
        needed += metric->sizeHint().width();
    const int available = width() - 2 * padding;
    const QBoxLayout::Direction direction =
        available >= needed ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (metricRow_->direction() != direction)
        metricRow_->setDirection(direction);
}

void GameLibraryHero::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF surface = QRectF(rect()).adjusted(0, 0, 0, -shadowRoom);

    // The shadow (black at 0.16, blurred 24, 12 points down), as far as the room below allows:
    // layers reaching further down, each fainter, so it fades out instead of ending in an edge.
    const int steps = shadowRoom;
    painter.setPen(Qt::NoPen);
    for (int step = steps; step >= 1; --step) {
        const qreal fade = 1.0 - qreal(step) / (steps + 1);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, float(0.16 / 3 * fade * fade)));
        painter.drawRoundedRect(surface.adjusted(step / 2.0, 0, -step / 2.0, step), radius, radius);
    }

    QLinearGradient gradient(surface.topLeft(), surface.bottomRight());
    gradient.setColorAt(0, QColor::fromRgbF(0.12f, 0.13f, 0.19f));
    gradient.setColorAt(1, QColor::fromRgbF(0.24f, 0.19f, 0.42f));
    QPainterPath shape;
    shape.addRoundedRect(surface, radius, radius);
    painter.fillPath(shape, gradient);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.08f), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(surface.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

} // namespace kestrune
