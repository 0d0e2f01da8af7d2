#pragma once

#include "library/game_actions_view.h"
#include "library/game_library_records.h"
#include "mtp/mtp_object.h"

#include <QDialog>
#include <QImage>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QAbstractButton;
class QScrollArea;

namespace kestrune {

class GameArtwork;
class GameLibrary;

// What the detail sheet reads beyond its game.
struct GameDetailServices {
    GameActionServices actions;
    // The record whose name matches the game's, for a game the library gave no record.
    std::function<std::optional<GameLibraryEntry>(const QString& name)> entryForName;
    // The icon of a game's record (the library's icon loader); empty: the placeholder stays.
    // Return the library's own task; the function outlives no sheet.
    std::function<QCoro::Task<std::optional<QImage>>(std::optional<GameLibraryEntry> entry)> loadIcon;
    // The library whose icon generation reloads the artwork; none: it loads once.
    const GameLibrary* library = nullptr;
};

// The modal sheet about one game of the library: its artwork and title, four facts, where the
// statistics come from, the game actions, "Close" (also Escape) and, for a folder on the device,
// "Open package contents". It reads no device; every value comes from its inputs.
class GameDetailSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 660;
    static constexpr int artworkHeight = 210;

    // `game` is the game's folder, or the object made for a game known only from the snapshot
    // (storage 0); `snapshotEntry` the record the library matched to it. `openContents` runs after
    // the sheet has closed itself for "Open package contents".
    GameDetailSheet(MTPObject game, std::optional<GameLibraryEntry> snapshotEntry,
                    std::optional<GameLibrarySnapshot> snapshot, std::function<void()> openContents,
                    GameDetailServices services, QWidget* parent = nullptr);

    const MTPObject& game() const { return game_; }
    // The matched record, else the one found by name.
    const std::optional<GameLibraryEntry>& entry() const { return entry_; }
    const std::optional<QString>& titleID() const { return titleID_; }
    GameActionsView* actionsView() const { return actions_; }
    GameArtwork* artwork() const { return artwork_; }
    // None for a game that is no folder on the device.
    QAbstractButton* openContentsButton() const { return openContents_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeHeader(const GameDetailServices& services);
    QWidget* makeDetails(GameActionServices actions);
    void openContents();
    // 660 wide, or as wide as the content needs (the facts and buttons at a large text size; it
    // never scrolls sideways), within the screen.
    void fitWidth();

    const MTPObject game_;
    const std::optional<GameLibraryEntry> entry_;
    const std::optional<QString> titleID_;
    const std::function<void()> openContentsAction_;
    QScrollArea* scroll_ = nullptr;
    GameActionsView* actions_ = nullptr;
    GameArtwork* artwork_ = nullptr;
    QAbstractButton* openContents_ = nullptr;
};

} // namespace kestrune
