#include "library/game_artwork.h"

#include "base/localization.h"
#include "library/game_library.h"
#include "library/installed_game_library.h"
#include "ui/symbol_icons.h"
#include "ui/theme_palette.h"
#include "ui/view_environment.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QTimer>
#include <qcoro/qcorotask.h>

namespace kestrune {

// --- Painting ---

namespace GameArtworkPainting {

const std::array<Palette, paletteCount>& palettes() {
    static const std::array<Palette, paletteCount> table{{
        {QColor::fromRgbF(0.23f, 0.19f, 0.48f), QColor::fromRgbF(0.5f, 0.31f, 0.86f)},
        {QColor::fromRgbF(0.08f, 0.34f, 0.37f), QColor::fromRgbF(0.14f, 0.69f, 0.54f)},
        {QColor::fromRgbF(0.45f, 0.18f, 0.24f), QColor::fromRgbF(0.92f, 0.37f, 0.28f)},
        {QColor::fromRgbF(0.12f, 0.28f, 0.52f), QColor::fromRgbF(0.2f, 0.57f, 0.88f)},
        {QColor::fromRgbF(0.4f, 0.28f, 0.08f), QColor::fromRgbF(0.91f, 0.65f, 0.19f)},
    }};
    return table;
}

const Palette& palette(const QString& name) {
    return palettes()[size_t(InstalledGameLibrary::paletteIndex(name, paletteCount))];
}

double badgePointSize(AppTextSize textSize) {
    return textSize == AppTextSize::large ? 11.7 : 10;
}

namespace {

QFont badgeFont(AppTextSize textSize) {
    QFont font = fixedInterfaceFont(badgePointSize(textSize), QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.7);
    return font;
}

} // namespace

QRectF badgeRect(const QRectF& rect, AppTextSize textSize) {
    const qreal height = 24;
    const qreal width = QFontMetricsF(badgeFont(textSize)).horizontalAdvance(localized("DBI")) + 16;
    return {rect.right() - 10 - width, rect.top() + 10, width, height};
}

namespace {

constexpr int symbolPixels = 50;

// The controller symbol and its shadow are the same on every placeholder: drawn once per colour
// and pixel ratio.
QPixmap symbol(const QColor& colour, qreal ratio) {
    const QString key =
        QStringLiteral("game-artwork-symbol-%1-%2").arg(colour.name(QColor::HexArgb)).arg(ratio);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = SymbolIcons::tinted(QStringLiteral("gamecontroller.fill"), symbolPixels, colour, ratio);
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

void paintPlaceholder(QPainter& painter, const QRectF& rect, const QString& name) {
    const Palette& colours = palette(name);
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, colours.first);
    gradient.setColorAt(1, colours.second);
    painter.fillRect(rect, gradient);

    const QPointF centre = rect.center();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.12f));
    painter.drawEllipse(centre + QPointF(76, -48), 75, 75);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.1f));
    painter.drawEllipse(centre + QPointF(-90, 62), 52, 52);

    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPointF origin = centre - QPointF(symbolPixels / 2.0, symbolPixels / 2.0);
    // A soft shadow 6 points down: the dark symbol spread over a few nearby places.
    const QPixmap shadow = symbol(QColor::fromRgbF(0, 0, 0, 1), ratio);
    painter.save();
    painter.setOpacity(painter.opacity() * 0.18 / 4);
    for (const QPointF spread : {QPointF(-3, 3), QPointF(3, 3), QPointF(-3, 9), QPointF(3, 9)})
        painter.drawPixmap(origin + spread, shadow);
    painter.restore();
    painter.drawPixmap(origin, symbol(QColor::fromRgbF(1, 1, 1, 0.88f), ratio));
}

void paintImage(QPainter& painter, const QRectF& rect, const QImage& image) {
    if (image.isNull())
        return;
    // Fill the frame keeping the aspect ratio: crop what overhangs.
    const QSizeF source = image.size();
    const qreal scale = std::max(rect.width() / source.width(), rect.height() / source.height());
    const QSizeF shown(rect.width() / scale, rect.height() / scale);
    const QRectF crop((source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2,
                      shown.width(), shown.height());
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect, image, crop);
    painter.restore();
}

// The badge brings its own backing: a cover may be white, black or anything between, and a faint
// tint left white letters pale grey on a white one. White on black at 0.6 reads at least 5:1 on
// any cover; the hairline keeps the capsule's edge on a black one.
void paintBadge(QPainter& painter, const QRectF& rect, AppTextSize textSize) {
    const QRectF capsule = badgeRect(rect, textSize);
    const qreal radius = capsule.height() / 2;
    QPainterPath shape;
    shape.addRoundedRect(capsule, radius, radius);
    painter.fillPath(shape, QColor::fromRgbF(0, 0, 0, 0.6f));
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.22f), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(capsule.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    painter.setFont(badgeFont(textSize));
    painter.setPen(Qt::white);
    painter.drawText(capsule, Qt::AlignCenter, localized("DBI"));
}

void paintPictureLayer(QPainter& painter, const QRectF& rect, const QString& name, const QImage* image,
                       qreal imageOpacity) {
    if (!image || imageOpacity < 1)
        paintPlaceholder(painter, rect, name);
    if (image) {
        painter.save();
        painter.setOpacity(painter.opacity() * imageOpacity);
        paintImage(painter, rect, *image);
        painter.restore();
    }
}

void paintFrameLayer(QPainter& painter, const QRectF& rect, AppTextSize textSize) {
    paintBadge(painter, rect, textSize);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.1f), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace

void paint(QPainter& painter, const QRectF& rect, const QString& name, const QImage* image,
           qreal imageOpacity, AppTextSize textSize) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(rect, Qt::IntersectClip);
    paintPictureLayer(painter, rect, name, image, imageOpacity);
    paintFrameLayer(painter, rect, textSize);
    painter.restore();
}

void paintPicture(QPainter& painter, const QRectF& rect, const QString& name, const QImage* image,
                  qreal imageOpacity) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(rect, Qt::IntersectClip);
    paintPictureLayer(painter, rect, name, image, imageOpacity);
    painter.restore();
}

void paintFrame(QPainter& painter, const QRectF& rect, AppTextSize textSize) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(rect, Qt::IntersectClip);
    paintFrameLayer(painter, rect, textSize);
    painter.restore();
}

} // namespace GameArtworkPainting

// --- Images ---

GameArtworkImages::GameArtworkImages(QObject* parent)
    : QObject(parent) {
    clock_.start();
}

std::optional<QString> GameArtworkImages::loadKey(const std::optional<GameLibraryEntry>& entry,
                                                  quint64 iconGeneration) {
    if (!entry)
        return std::nullopt;
    return entry->titleId.toUpper() + QLatin1Char('-') + QString::number(iconGeneration);
}

const QImage* GameArtworkImages::image(quint32 id, const std::optional<QString>& key,
                                       const GameImageLoader& loader) {
    auto found = slots_.find(id);
    if (found != slots_.end() && found->key == key)
        return found->image ? &*found->image : nullptr;
    // A new key: the placeholder shows until the new load answers.
    Slot& slot = slots_[id];
    slot = Slot{key, ++serial_, std::nullopt, std::nullopt, nullptr};
    if (!loader)
        return nullptr;
    ++requests_;
    slot.interest = std::make_shared<Interest>();
    const quint64 serial = slot.serial;
    // An icon at hand (one the library keeps) answers before the load returns: the caller shows it
    // in the paint under way, without a placeholder first, a fade from one or a second paint.
    const auto answering = std::make_shared<bool>(true);
    QCoro::connect(loader(slot.interest->source.get_token()), this,
                   [this, id, serial, answering](std::optional<QImage> image) {
                       const auto current = slots_.find(id);
                       // The game left the screen or took another key meanwhile.
                       if (current == slots_.end() || current->serial != serial || !image || image->isNull())
                           return;
                       current->image = std::move(image);
                       if (*answering)
                           return;
                       if (!reduceMotion_ || !reduceMotion_())
                           current->arrivedAt = clock_.elapsed();
                       emit loaded(id);
                   });
    *answering = false;
    const auto answered = slots_.constFind(id);
    return answered != slots_.constEnd() && answered->image ? &*answered->image : nullptr;
}

const QImage* GameArtworkImages::shownImage(quint32 id) const {
    const auto found = slots_.constFind(id);
    return found != slots_.constEnd() && found->image ? &*found->image : nullptr;
}

qreal GameArtworkImages::opacity(quint32 id) const {
    const auto found = slots_.constFind(id);
    if (found == slots_.constEnd() || !found->arrivedAt)
        return 1;
    const qreal progress = std::min<qreal>(1, qreal(clock_.elapsed() - *found->arrivedAt) / fadeMilliseconds);
    return QEasingCurve(QEasingCurve::OutCubic).valueForProgress(progress);
}

void GameArtworkImages::retainOnly(const QSet<quint32>& shown) {
    slots_.removeIf([&shown](const auto& slot) { return !shown.contains(slot.key()); });
}

// --- GameArtwork ---

GameArtwork::GameArtwork(QWidget* parent)
    : QWidget(parent)
    , images_(new GameArtworkImages(this)) {
    images_->setReduceMotion(ViewEnvironment::motionReduced);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(images_, &GameArtworkImages::loaded, this, [this] { update(); });
}

void GameArtwork::setGame(const QString& name, const std::optional<GameLibraryEntry>& entry,
                          GameImageLoader loadImage) {
    name_ = name;
    entry_ = entry;
    loadImage_ = std::move(loadImage);
    reload();
    update();
}

void GameArtwork::setIconGeneration(quint64 generation) {
    if (generation == generation_)
        return;
    generation_ = generation;
    reload();
    update();
}

void GameArtwork::follow(const GameLibrary& library) {
    setIconGeneration(library.gameLibraryIconGeneration());
    // A publish or a clear raises the generation before it announces the new icon files.
    connect(&library, &GameLibrary::gameLibraryIconObjectsChanged, this,
            [this, source = &library] { setIconGeneration(source->gameLibraryIconGeneration()); });
}

void GameArtwork::setReduceMotion(std::function<bool()> reduceMotion) {
    images_->setReduceMotion(std::move(reduceMotion));
}

std::optional<QString> GameArtwork::loadKey() const {
    return GameArtworkImages::loadKey(entry_, generation_);
}

std::optional<QImage> GameArtwork::image() const {
    const QImage* shown = images_->shownImage(0);
    return shown ? std::optional<QImage>(*shown) : std::nullopt;
}

void GameArtwork::reload() {
    if (isVisible())
        images_->image(0, loadKey(), loadImage_);
}

void GameArtwork::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reload();
}

void GameArtwork::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Off screen nothing is loaded; coming back loads again (the icon cache answers at once).
    images_->retainOnly({});
}

void GameArtwork::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QImage* shown = images_->image(0, loadKey(), loadImage_);
    const qreal opacity = images_->opacity(0);
    GameArtworkPainting::paint(painter, QRectF(rect()), name_, shown, opacity);
    if (opacity < 1)
        QTimer::singleShot(16, this, [this] { update(); });
}

} // namespace kestrune
