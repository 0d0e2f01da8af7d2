#pragma once

#include "library/game_detail_sheet.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

class QWidget;

namespace kestrune {

class AppContainer;
class AppModel;
class BackupSheetPresenter;
class BrowserViewModel;
class GameLibrary;

// Shows the detail sheet of one game at a time over the main window. The sheet goes when the
// game library leaves the screen (the connection ends, a hub page or the browser takes its
// place), when the library is cleared, and when a game known only from the snapshot loses the
// snapshot it was made from.
class GameDetailSheetPresenter : public QObject {
    Q_OBJECT
public:
    struct Services {
        GameLibrary& library;
        AppModel& model;
        BrowserViewModel& browser;
        GameDetailServices detail;
        // Shows a folder's contents in the browser ("Open package contents").
        std::function<void(const MTPObject& folder)> openFolder;
    };

    GameDetailSheetPresenter(Services services, QWidget& window, QObject* parent = nullptr);

    // The sheet about that game, in place of one shown already. `snapshotEntry` is the record the
    // library matched to the game, if any.
    void show(const MTPObject& game, std::optional<GameLibraryEntry> snapshotEntry);
    void close();
    GameDetailSheet* sheet() const { return sheet_; }

    // "Manage translation package" opens this; until set, the button stays disabled.
    void setOpenTranslationSheet(std::function<void(const QString& titleID)> open);

signals:
    // "Open package contents" showed the game's folder in the browser.
    void contentsOpened();

private:
    void closeUnlessShowing();
    void snapshotChanged();

    Services services_;
    QPointer<QWidget> window_;
    QPointer<GameDetailSheet> sheet_;
};

// The presenter with the container's features: backup and import from the backup feature, the
// inspector from the window's backup sheets, records and folders from the library and browser.
GameDetailSheetPresenter* makeGameDetailSheetPresenter(AppContainer& container, BackupSheetPresenter& backups,
                                                       QWidget& window, QObject* parent);

} // namespace kestrune
