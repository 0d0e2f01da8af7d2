#pragma once

#include "browser/type_to_select.h"
#include "library/game_artwork.h"
#include "library/game_library_screen_rules.h"
#include "mtp/mtp_object.h"

#include <QElapsedTimer>
#include <QFont>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

namespace kestrune {

// What one card needs besides its game: the entry it shows (the matched snapshot entry, else the
// entry of the game's name), the snapshot entry a click hands on, and the texts.
struct GameCardData {
    std::optional<GameLibraryEntry> entry;
    std::optional<GameLibraryEntry> snapshotEntry;
    GameCardContent content;
};

// How the grid places its cards: as many columns of at least 190 points as fit with 16 between
// them, each at most 250 wide, the rows centred; rows 18 apart.
struct GameGridLayout {
    static constexpr int minimumCardWidth = 190;
    static constexpr int maximumCardWidth = 250;
    static constexpr int columnSpacing = 16;
    static constexpr int rowSpacing = 18;
    static constexpr int artworkHeight = 132;

    int columns = 1;
    int cardWidth = minimumCardWidth;
    int cardHeight = 0;
    int leading = 0; // where the first column starts

    static GameGridLayout forWidth(int width, int cardHeight);
    int rows(qsizetype count) const;
    int height(qsizetype count) const;
    QRect cardRect(qsizetype index) const;
    // The cards a rectangle touches, as a half-open index range clamped to count.
    std::pair<qsizetype, qsizetype> range(const QRect& area, qsizetype count) const;
};

// The library's grid of game cards, as tall as all its rows and placed in the screen's scrolling
// column. It paints only the cards in the exposed area and asks for a card's icon only when the
// card is painted, so a library of thousands costs what the screen shows. Cards lift a little
// and cast a deeper shadow while hovered, dim while pressed, and rise into place when the list
// changes; with reduced motion only colours, outlines and opacity change. Arrow keys move the
// focus between cards, and letters typed move it to the game whose title starts with them, as in
// the file list; Return or Space opens the focused one, save a space typed inside a title.
class GameLibraryGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int insertionMilliseconds = 180;
    static constexpr int hoverMilliseconds = 150;
    static constexpr qreal insertionOffset = 8;

    using Describe = std::function<GameCardData(const MTPObject& game)>;

    explicit GameLibraryGrid(QWidget* parent = nullptr);

    void setIconLoader(std::function<GameImageLoader(const std::optional<GameLibraryEntry>&)> loader);
    void setReduceMotion(std::function<bool()> reduceMotion);
    // The games in their order; cards of games already shown keep their state.
    void setGames(QList<MTPObject> games, Describe describe);
    // A library published or cleared: every card's icon loads again.
    void setIconGeneration(quint64 generation);

    const QList<MTPObject>& games() const { return games_; }
    GameGridLayout layout() const { return layoutFor(width()); }
    // The card's data, made on first use.
    const GameCardData& data(qsizetype index) const;
    std::optional<qsizetype> focusedIndex() const { return focused_; }
    void setFocusedIndex(qsizetype index);
    // Opens the card as a click does.
    void activate(qsizetype index);
    // A test's own clock for when typed keys are handled (see TypeToSelect).
    void setTypingClock(TypeToSelect::Clock clock) { typing_.setClock(std::move(clock)); }
    GameArtworkImages* images() const { return images_; }

    // A card's play time and launches as drawn at the present width: cut ones end in an ellipsis.
    struct ShownStatistics {
        QString playTime;
        QString launches;
        bool launchesUnder = false; // on a line of their own
        qreal roomBelow = 0;        // between the last line and the card's bottom edge
    };
    ShownStatistics shownStatistics(qsizetype index) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    void cardActivated(const MTPObject& game, const std::optional<GameLibraryEntry>& snapshotEntry);
    // The scrolling column shows this rectangle (grid coordinates).
    void ensureVisibleRequested(const QRect& rect);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    GameGridLayout layoutFor(int width) const;
    int cardHeight(int cardWidth) const;
    std::optional<qsizetype> indexAt(const QPoint& point) const;
    void setHovered(std::optional<qsizetype> index);
    bool reduceMotion() const;
    qreal progress(qint64 since, int milliseconds) const;
    qreal hoverAmount(quint32 id) const;
    // What every card of one paint shares, made once per paint: the fonts cost a font-database
    // look-up each.
    struct CardPaint {
        GameGridLayout grid;
        QFont title;
        QFont playTime;
        QFont launches;
        QFont status;
    };
    void paintCard(QPainter& painter, const CardPaint& shared, qsizetype index, bool onScreen,
                   bool& animating);
    // A card's shadow at that hover step, drawn once and then copied: stacking antialiased rounded
    // rectangles for every card of every frame cost most of a frame.
    const QPixmap& shadow(QSize card, int hoverStep) const;
    // A card's artwork with its rounded top corners, drawn once per picture, size, pixel ratio and
    // badge and then copied: clipping, scaling and filling it for every card of every frame cost
    // most of a frame. Only for a card at rest (no lift, fade or press).
    const QPixmap& artwork(quint32 id, const QString& name, const QImage* image, const QRectF& card);
    // A card's rounded background and its outline at these colours, drawn once and then copied:
    // an antialiased rounded outline stroked for every card of every frame cost a fifth of one.
    struct Chrome {
        QPixmap body;
        QPixmap outline;
    };
    const Chrome& chrome(QSize card, const QColor& fill, const QColor& outline);
    void describeFocus();
    // The cards' titles, as typed letters look through them.
    TypeToSelect::Name titles() const;
    // Whether the key types a title here (a space only inside one some title goes on with).
    bool typesTitle(const QKeyEvent& event) const;

    struct ChromeKey {
        int width = 0;
        int height = 0;
        int ratioPercent = 0;
        QRgb fill = 0;
        QRgb outline = 0;
        friend bool operator==(const ChromeKey&, const ChromeKey&) = default;
        friend size_t qHash(const ChromeKey& key, size_t seed = 0) {
            return qHashMulti(seed, key.width, key.height, key.ratioPercent, key.fill, key.outline);
        }
    };

    struct ArtworkKey {
        qint64 image = 0; // the picture's cache key; 0 for the placeholder
        QString name;     // chooses the placeholder's colours
        int width = 0;
        int height = 0;
        int ratioPercent = 0;
        qreal badgePoints = 0;
        QString badge;
        friend bool operator==(const ArtworkKey&, const ArtworkKey&) = default;
    };
    struct CachedArtwork {
        ArtworkKey key;
        QPixmap pixmap;
    };

    struct ShadowKey {
        int width = 0;
        int height = 0;
        int hoverStep = 0;
        int ratioPercent = 0;
        friend bool operator==(const ShadowKey&, const ShadowKey&) = default;
        friend size_t qHash(const ShadowKey& key, size_t seed = 0) {
            return qHashMulti(seed, key.width, key.height, key.hoverStep, key.ratioPercent);
        }
    };

    QList<MTPObject> games_;
    Describe describe_;
    mutable QHash<quint32, GameCardData> data_;
    GameArtworkImages* images_;
    std::function<GameImageLoader(const std::optional<GameLibraryEntry>&)> loader_;
    std::function<bool()> reduceMotion_;
    quint64 generation_ = 0;
    QElapsedTimer clock_;
    // Games that came in with the last change, and when.
    QHash<quint32, qint64> arrivals_;
    // The hovered card and the one that just lost the pointer, each with the time of the change.
    std::optional<quint32> hovered_;
    qint64 hoveredSince_ = 0;
    std::optional<quint32> unhovered_;
    qint64 unhoveredSince_ = 0;
    std::optional<qsizetype> pressed_;
    std::optional<qsizetype> focused_;
    TypeToSelect typing_;
    mutable QHash<ShadowKey, QPixmap> shadows_;
    QHash<ChromeKey, Chrome> chromes_;
    // By game; only cards on screen (or whose shadow reaches it) keep theirs.
    QHash<quint32, CachedArtwork> artworks_;
    struct TitleLayout {
        qreal width = -1;
        QFont font;
        QString title;
        QStringList lines;
    };
    QHash<quint32, TitleLayout> titles_;
};

} // namespace kestrune
