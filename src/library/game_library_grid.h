#pragma once

#include "browser/type_to_select.h"
#include "library/game_artwork.h"
#include "library/game_library_screen_rules.h"
#include "mtp/mtp_object.h"

#include <QColor>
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
    void changeEvent(QEvent* event) override;

private:
    GameGridLayout layoutFor(int width) const;
    int cardHeight(int cardWidth) const;
    std::optional<qsizetype> indexAt(const QPoint& point) const;
    void setHovered(std::optional<qsizetype> index);
    bool reduceMotion() const;
    qreal progress(qint64 since, int milliseconds) const;
    qreal hoverAmount(quint32 id) const;
    // The colours of a card, looked up once per paint.
    struct CardColours {
        QColor card;
        QColor border;
        QColor accent;
        QColor primaryText;
        QColor secondaryText;
        QColor tertiaryText;
        QColor success;
        friend bool operator==(const CardColours&, const CardColours&) = default;
    };
    // What every card of one paint shares, made once per paint: the fonts cost a font-database
    // look-up each.
    struct CardPaint {
        GameGridLayout grid;
        QFont title;
        QFont playTime;
        QFont launches;
        QFont status;
        AppTextSize textSize;
        CardColours colours;
        QString installed;
        QString badge;
    };
    // One card's state as drawn: its game, texts, picture and how far it is hovered.
    struct CardState {
        const MTPObject* game = nullptr;
        const GameCardData* data = nullptr;
        const QImage* image = nullptr;
        qreal imageOpacity = 1;
        qreal hover = 0;
        bool reduced = false;
        bool focusRing = false;
    };
    void paintCard(QPainter& painter, const CardPaint& shared, qsizetype index, bool onScreen,
                   bool& animating);
    // Draws the card's layers (shadow, background, artwork, texts, outline) with the card at rect;
    // `copied` takes the layers many cards share from their copies (rect in whole pixels, unscaled).
    void paintCardLayers(QPainter& painter, const CardPaint& shared, const CardState& card,
                         const QRectF& rect, bool copied);
    // A card's shadow at that hover step, drawn once and then copied: stacking antialiased rounded
    // rectangles for every card of every frame cost most of a frame.
    const QPixmap& shadow(QSize card, int hoverStep) const;
    // A card at rest (no lift, fade or press) drawn once with its shadow and then copied until what
    // it shows changes: drawing its layers, texts and clipped artwork for every card of every
    // frame cost three times the file grid's whole frame while scrolling.
    const QPixmap& cardPixmap(const CardPaint& shared, const CardState& card, QSize size);
    // A card's rounded background and its outline at these colours, drawn once and then copied:
    // an antialiased rounded outline stroked cost a fifth of a card.
    struct Chrome {
        QPixmap body;
        QPixmap outline;
    };
    const Chrome& chrome(QSize card, const QColor& fill, const QColor& outline);
    // The placeholder picture of that name's colours, or with no name the frame over every picture
    // (badge and hairline), clipped by the card's corners: drawn once per card size, pixel ratio and
    // text size and then copied. Together they cost half of a card.
    const QPixmap& artworkPart(QSize card, const std::optional<QString>& placeholder,
                               const CardPaint& shared);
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
    struct PartKey {
        int width = 0;
        int height = 0;
        int ratioPercent = 0;
        int palette = -1; // the placeholder's colours; -1 for the frame
        int textSize = 0;
        QString badge;
        friend bool operator==(const PartKey&, const PartKey&) = default;
        friend size_t qHash(const PartKey& key, size_t seed = 0) {
            return qHashMulti(seed, key.width, key.height, key.ratioPercent, key.palette, key.textSize,
                              key.badge);
        }
    };

    // What a copied card shows; another look is drawn again.
    struct CardLook {
        GameCardContent content;
        QString name;     // chooses the placeholder's colours
        qint64 image = 0; // the picture's cache key; 0 for the placeholder
        QSize size;
        int ratioPercent = 0;
        qreal hover = 0;
        bool reduced = false;
        bool focusRing = false;
        CardColours colours;
        int textSize = 0;
        QString installed;
        QString badge;
        friend bool operator==(const CardLook&, const CardLook&) = default;
    };
    struct CachedCard {
        CardLook look;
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
    // By game; only cards on screen (or whose shadow reaches it) keep theirs.
    QHash<quint32, CachedCard> cards_;
    QHash<ChromeKey, Chrome> chromes_;
    QHash<PartKey, QPixmap> artworkParts_;
    struct TitleLayout {
        qreal width = -1;
        QFont font;
        QString title;
        QStringList lines;
    };
    QHash<quint32, TitleLayout> titles_;
};

} // namespace kestrune
