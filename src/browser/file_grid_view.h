#pragma once

#include "browser/browser_grid_tile.h"
#include "browser/browser_presentation_rules.h"
#include "browser/file_list_view.h"
#include "browser/type_to_select.h"

#include <QAbstractScrollArea>
#include <QDate>
#include <QElapsedTimer>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <functional>
#include <optional>

class QVariantAnimation;

namespace kestrune {

// The grid mode of the file area: one scrolling surface that lays the sections out by the column
// rule and paints only the tiles in view, so a folder of 100,000 objects costs no widget per tile
// and asks for thumbnails only where the user looks. A titled section's header stays pinned to
// the top while its tiles scroll under it. The keys move and select as in the list: the arrows,
// Home and End, Return, and letters typed to select the file whose name starts with them.
class FileGridView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int padding = 18;
    static constexpr int sectionSpacing = 18;
    static constexpr int headerSpacing = 8;

    explicit FileGridView(ThumbnailSlots::Loader loader, QWidget* parent = nullptr);

    void setContent(const QList<BrowserObjectSection>& sections, int thumbnailSize,
                    std::function<std::optional<QString>(const MTPObject&)> subtitle);
    // Tiles whose selection changed move to their new look over this time, unless motion is
    // reduced; a change of more tiles than anyone watches (select-all) applies at once.
    static constexpr int selectionMilliseconds = 300;
    static constexpr qsizetype mostAnimatedTiles = 500;
    // A selection change of more tiles than this repaints the whole view rather than each tile.
    static constexpr qsizetype mostRepaintedTiles = 64;

    void setReduceMotion(std::function<bool()> reduceMotion);
    // How far each tile's object is copied out for a drag.
    void setCopyProgress(std::function<std::optional<double>(quint32)> progress) {
        copyProgress_ = std::move(progress);
    }
    void showSelection(const QSet<quint32>& handles);
    void relayoutForFonts() { relayout(); }
    // Centres the tile of that handle (after the current update).
    void scrollToHandle(quint32 handle, bool animated);

    ThumbnailSlots* thumbnails() const { return thumbnails_; }
    // The header drawn at the top of the viewport now, in viewport coordinates, with its title.
    std::optional<std::pair<QRect, QString>> pinnedHeader() const;
    QSet<quint32> shownHandles() const;

    // What the accessibility bridge (file_grid_accessibility) reads and does for each tile.
    // The handles of the tiles in view now, in reading order; assistive tools see one element
    // for each.
    QList<quint32> shownTiles() const;
    // In content coordinates; empty for a handle the grid does not show.
    QRect tileRect(quint32 handle) const;
    const MTPObject* objectAt(const QPoint& viewportPoint) const;
    // What the tile of that handle is painted with now; nothing for a handle the grid does not show.
    std::optional<BrowserGridTileContent> tileContent(quint32 handle) const;
    // The tile the keyboard moves and opens; follows clicks and arrow keys.
    std::optional<quint32> focusedHandle() const { return focused_; }
    // Moves the keyboard's tile to that handle without touching the selection, and scrolls to it.
    void setFocusedHandle(quint32 handle);
    // Opens the focused tile as a double click does (Return, the accessible "Open" action); false
    // when no tile has the focus.
    bool activateFocusedTile();
    // Asks for the focused tile's menu at the tile (the menu key, Shift+F10); false without one.
    bool openFocusedTileMenu();
    // Opens the tile of that handle as a double click does (its accessible "Open" action); false
    // for a handle the grid does not show.
    bool activateTile(quint32 handle);
    // A test's own clock for when typed keys are handled (see TypeToSelect).
    void setTypingClock(TypeToSelect::Clock clock) { typing_.setClock(std::move(clock)); }

signals:
    void tileClicked(const MTPObject& object, Qt::KeyboardModifiers modifiers);
    void activated(const MTPObject& object);
    void contextMenuRequested(const MTPObject& object, const QPoint& globalPosition);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Placed {
        int top = 0;      // of the section, header included
        int tilesTop = 0; // of its first tile row
        int bottom = 0;   // of its last tile row
        int headerHeight = 0;
        int tileHeight = 0;
        bool hasSubtitles = false;
    };

    void relayout();
    int headerHeight() const;
    QRect tileRect(int section, int index) const;
    BrowserGridTileContent content(const MTPObject& object) const;

    ThumbnailSlots* thumbnails_;
    QList<BrowserObjectSection> sections_;
    std::function<std::optional<QString>(const MTPObject&)> subtitle_;
    QList<Placed> placed_;
    // Each handle's section and index, made on the first question after the content changed: a
    // big folder's first paint asks none.
    class TilePositions {
    public:
        using Map = QHash<quint32, std::pair<int, int>>;
        // The sections stay the grid's own; only the pointer is kept.
        void reset(const QList<BrowserObjectSection>* sections);
        Map::const_iterator constFind(quint32 handle) const { return map().constFind(handle); }
        Map::const_iterator constEnd() const { return map().constEnd(); }
        bool contains(quint32 handle) const { return map().contains(handle); }

    private:
        const Map& map() const;

        const QList<BrowserObjectSection>* sections_ = nullptr;
        mutable Map map_;
        mutable bool built_ = false;
    };
    TilePositions positions_;
    qreal selectionProgress(quint32 handle) const;
    // The grid speaks for its focused tile: its name (and subtitle) and "Selected"; assistive
    // tools that listen hear the focus move to that tile's element.
    void describeFocusedTile();
    // The section and index the focus moves to for an arrow, Home or End key; nothing for other
    // keys or an empty grid. Without a focused tile every move lands on the first tile (End: the last).
    std::optional<std::pair<int, int>> neighbour(int key) const;
    // Scrolls as little as needed to show the tile whole, clear of the pinned header.
    void ensureVisible(quint32 handle);
    // The tile marked as having the keyboard: the focused one, else, while the grid shows the
    // keyboard without a focused tile, the first tile, where the first arrow lands.
    std::optional<quint32> markedTile() const;
    // The tile marked while the grid has the keyboard, whether it has it now or not.
    std::optional<quint32> keyboardTile() const;
    // Without a focused tile, the first becomes the focused one, still unselected, so the keys that
    // act on a tile (Return, the menu keys) act on the one marked and select nothing for it.
    void focusLanding();
    // The keyboard's tile moves there, scrolled into view and told to assistive tools.
    void focusTile(quint32 handle);
    // The keyboard's tile moves there; the tiles that gain or lose its mark are painted again.
    void moveFocus(quint32 handle);
    // Paints the tile of that handle again, where it is in view.
    void updateTile(std::optional<quint32> handle);
    // A tile at rest drawn once and then copied, until what it shows changes: painting a tile
    // (its rounded clip, name lines and details) cost as much as a list's whole frame, and a
    // selection change or a scroll frame paints the tiles in view again.
    const QPixmap& tilePixmap(const BrowserGridTileContent& tile, QSize size, const QDate& today);
    // Tiles drawn with other colours, fonts or locale: drawn again.
    void forgetTilePixmaps();
    // Letters typed: the first tile from the focused one whose name starts with what was typed
    // becomes the focused one and the selection, alone; nothing changes when no name does.
    void selectTyped(const QKeyEvent& event);
    // Whether the key types a name here (a space only inside one some file's name goes on with).
    bool typesName(const QKeyEvent& event) const;

    // What a copied tile shows; another look is drawn again.
    struct TileLook {
        MTPObject object;
        std::optional<QString> subtitle;
        bool isSelected = false;
        bool hasFocus = false;
        qint64 thumbnail = 0; // the image's cache key; 0 without one
        QSize size;
        int ratioPercent = 0;
        QDate today; // "Today" and "Yesterday" move on
        friend bool operator==(const TileLook&, const TileLook&) = default;
    };
    struct TilePixmap {
        TileLook look;
        QPixmap pixmap;
    };
    // By handle; only tiles in view keep theirs.
    QHash<quint32, TilePixmap> tilePixmaps_;

    QSet<quint32> selection_;
    std::function<bool()> reduceMotion_;
    std::function<std::optional<double>(quint32)> copyProgress_;
    QElapsedTimer clock_;
    QHash<quint32, qint64> selectionChanges_;
    std::optional<quint32> focused_;
    TypeToSelect typing_;
    QPointer<QVariantAnimation> scrollAnimation_;
    BrowserGridColumns columns_;
    int thumbnailSize_ = BrowserGridTilePresentation::defaultThumbnailSize;
    int contentHeight_ = 0;
};

} // namespace kestrune
