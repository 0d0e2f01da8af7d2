#pragma once

#include "base/app_text_size.h"
#include "library/game_library_records.h"

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>

class QPainter;

namespace kestrune {

class GameLibrary;

// Fetches one game's icon; a stop of `interest` says the picture is no longer wanted (its card left
// the screen), so a read still waiting for the device can be dropped. Give a callable that returns
// the library's own task (for example `[library, entry](std::stop_token interest) { return
// library->gameLibraryIconImage(entry, interest); }`), not a capturing coroutine lambda: the
// callable may be gone before its task ends.
using GameImageLoader = std::function<QCoro::Task<std::optional<QImage>>(std::stop_token interest)>;

// How a game's picture is drawn: its icon filling the frame, or a placeholder whose colours the
// name chooses, with the "DBI" badge and a hairline on top. Pure drawing, shared by the artwork
// widget and the library grid's painted cards.
namespace GameArtworkPainting {

struct Palette {
    QColor first;  // top leading
    QColor second; // bottom trailing
};
inline constexpr int paletteCount = 5;
const std::array<Palette, paletteCount>& palettes();
// The palette of a name: the same name always looks the same.
const Palette& palette(const QString& name);
// "DBI" at 10 points; 11.7 with the large text size.
double badgePointSize(AppTextSize textSize);
// Where the "DBI" badge lies on a picture drawn in `rect`: in its top trailing corner.
QRectF badgeRect(const QRectF& rect, AppTextSize textSize);

// Draws into rect, clipped to it. The image, when given, fills the frame keeping its aspect ratio
// (cropped at the edges) over the placeholder at imageOpacity.
void paint(QPainter& painter, const QRectF& rect, const QString& name, const QImage* image,
           qreal imageOpacity = 1, AppTextSize textSize = AppTextSize::current());
// The two layers paint() draws, for a caller that keeps one of them: the picture (the icon over
// the placeholder), then the frame over it (the badge and the hairline).
void paintPicture(QPainter& painter, const QRectF& rect, const QString& name, const QImage* image,
                  qreal imageOpacity = 1);
void paintFrame(QPainter& painter, const QRectF& rect, AppTextSize textSize = AppTextSize::current());

} // namespace GameArtworkPainting

// Icons of games shown at once (one artwork, or the visible cards of a grid), by a game's
// identifier. Each is loaded when first asked for under a load key and again when its key
// changes; a result that arrives after its key changed or its game was let go is dropped, so a
// late icon never lands on the wrong card. Main thread.
class GameArtworkImages : public QObject {
    Q_OBJECT
public:
    // Icons fade in over this time unless motion is reduced.
    static constexpr int fadeMilliseconds = 140;

    explicit GameArtworkImages(QObject* parent = nullptr);
    void setReduceMotion(std::function<bool()> reduceMotion) { reduceMotion_ = std::move(reduceMotion); }

    // The entry's upper-case title id and the icon generation ("0100ABC-3"); none without entry.
    static std::optional<QString> loadKey(const std::optional<GameLibraryEntry>& entry,
                                          quint64 iconGeneration);

    // The icon of that game when loaded under this key. A new key drops the old picture (the
    // placeholder shows meanwhile) and starts the load; the same key starts nothing. An icon the
    // load answers at once is returned at once, shown without a fade and not signalled.
    const QImage* image(quint32 id, const std::optional<QString>& key, const GameImageLoader& loader);
    // The picture held for that game now, without starting anything.
    const QImage* shownImage(quint32 id) const;
    // 1 at rest; below while the icon fades in (the caller repaints until it is 1).
    qreal opacity(quint32 id) const;
    // Games that left the screen lose their picture, and their pending load is no longer wanted.
    void retainOnly(const QSet<quint32>& shown);
    // Loads started so far, for the screen's cost.
    quint64 requestCount() const { return requests_; }

signals:
    // An icon that came later than the call asking for it.
    void loaded(quint32 id);

private:
    // Says a load is no longer wanted when the last slot holding it goes or takes another key.
    struct Interest {
        std::stop_source source;
        ~Interest() { source.request_stop(); }
    };
    struct Slot {
        std::optional<QString> key;
        quint64 serial = 0;
        std::optional<QImage> image;
        std::optional<qint64> arrivedAt;
        std::shared_ptr<Interest> interest;
    };

    std::function<bool()> reduceMotion_;
    QHash<quint32, Slot> slots_;
    quint64 serial_ = 0;
    quint64 requests_ = 0;
    QElapsedTimer clock_;
};

// One game's picture at the size its container gives it (the card's 132 points, the detail sheet's
// 210): the icon, fading in over the placeholder, reloaded when the game gets another entry or the
// library's icon generation changes. Loads while shown; hidden to assistive tools (its card or
// sheet names the game).
class GameArtwork : public QWidget {
    Q_OBJECT
public:
    explicit GameArtwork(QWidget* parent = nullptr);

    void setGame(const QString& name, const std::optional<GameLibraryEntry>& entry,
                 GameImageLoader loadImage);
    void setIconGeneration(quint64 generation);
    // Follows the library's icon generation from now on.
    void follow(const GameLibrary& library);
    void setReduceMotion(std::function<bool()> reduceMotion);

    QString name() const { return name_; }
    std::optional<QString> loadKey() const;
    // The icon shown now; none while the placeholder shows.
    std::optional<QImage> image() const;
    quint64 requestCount() const { return images_->requestCount(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void reload();

    GameArtworkImages* images_;
    QString name_;
    std::optional<GameLibraryEntry> entry_;
    GameImageLoader loadImage_;
    quint64 generation_ = 0;
};

} // namespace kestrune
