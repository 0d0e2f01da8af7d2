#pragma once

#include "library/game_artwork.h"
#include "library/game_library_screen_rules.h"
#include "library/installed_game_library.h"
#include "mtp/mtp_object.h"

#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;

namespace kestrune {

class BrowserViewModel;
class GameLibrary;
class GameLibraryGrid;
class GameLibraryHero;
class LibraryEmptyState;

// What the library screen reads and calls. Everything it shows is read again whenever `observe`
// reports a change; it starts no device work of its own.
struct GameLibraryViewServices {
    // The objects the browser lists at its current location, and whether a listing is under way.
    std::function<QList<MTPObject>()> listedObjects;
    std::function<bool()> isLoading;
    std::function<bool()> hasSnapshot;
    // The published snapshot's order of synthetic games; null or empty without a snapshot.
    std::function<const SyntheticGameOrder*()> syntheticOrder;
    // The snapshot entry of a game's name.
    std::function<std::optional<GameLibraryEntry>(const QString& name)> entryFor;
    // The icon of an entry (see GameImageLoader).
    std::function<GameImageLoader(const std::optional<GameLibraryEntry>& entry)> iconLoader;
    std::function<quint64()> iconGeneration;
    // Calls `changed` on the context's thread whenever the listing, the snapshot or the icons change.
    std::function<void(QObject* context, std::function<void()> changed)> observe;
    // A card was chosen: the game and the snapshot entry matched to it (none when the card's entry
    // came from the name alone).
    std::function<void(const MTPObject& game, const std::optional<GameLibraryEntry>& snapshotEntry)>
        openDetail;
    // Empty: the view environment decides.
    std::function<bool()> reduceMotion;

    static GameLibraryViewServices forLibrary(GameLibrary& library, BrowserViewModel& browser);
};

// The "Game Library" screen: a header bar over one scrolling column of the banner with its
// totals, the search and order controls, and the content area (loading, one of two empty states,
// or the grid of cards). It owns only its search text and its order; both start afresh each time
// the screen is shown again.
class GameLibraryView : public QWidget {
    Q_OBJECT
public:
    using SortMode = GameLibrarySortMode;
    static constexpr int headerHeight = 66;
    static constexpr int searchMaximumWidth = 420;
    static constexpr int sortWidth = 160;

    explicit GameLibraryView(GameLibraryViewServices services, QWidget* parent = nullptr);

    QString query() const;
    void setQuery(const QString& query);
    SortMode sortMode() const { return sortMode_; }
    void setSortMode(SortMode mode);

    // Reads everything again now (changes are otherwise picked up on the next turn of the loop).
    void refresh();

    GameLibraryContent contentState() const { return content_; }
    const QList<MTPObject>& allGames() const { return allGames_; }
    const QList<MTPObject>& visibleGames() const { return visibleGames_; }
    GameLibraryGrid* grid() const { return grid_; }
    GameLibraryHero* hero() const { return hero_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QString countText() const;
    bool isClearButtonShown() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeControls();
    void scheduleRefresh();
    void refreshVisible();
    void applyColours();
    bool reduceMotion() const;

    GameLibraryViewServices services_;
    SortMode sortMode_ = SortMode::title;
    GameLibraryContent content_ = GameLibraryContent::loading;
    QList<MTPObject> listed_;
    QList<MTPObject> allGames_;
    QList<MTPObject> visibleGames_;
    bool syntheticMode_ = false;
    bool refreshScheduled_ = false;
    // A change came while the screen was off; read again when it shows.
    bool stale_ = false;

    QList<QLabel*> secondaryLabels_;
    QScrollArea* scroll_;
    GameLibraryHero* hero_;
    QLineEdit* search_ = nullptr;
    QToolButton* clear_ = nullptr;
    QLabel* count_ = nullptr;
    QComboBox* sort_ = nullptr;
    QWidget* loading_;
    LibraryEmptyState* noGamesWithoutSnapshot_;
    LibraryEmptyState* noGamesWithSnapshot_;
    LibraryEmptyState* noMatch_;
    GameLibraryGrid* grid_;
};

} // namespace kestrune
