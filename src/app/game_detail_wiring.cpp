#include "app/game_detail_wiring.h"

#include "app/app_container.h"
#include "app/backup_wiring.h"
#include "backups/backup_ops.h"
#include "browser/browser_commands.h"
#include "browser/browser_view_model.h"
#include "connection/app_model.h"
#include "library/game_library.h"

#include <QWidget>

namespace kestrune {

GameDetailSheetPresenter::GameDetailSheetPresenter(Services services, QWidget& window, QObject* parent)
    : QObject(parent)
    , services_(std::move(services))
    , window_(&window) {
    AppModel& model = services_.model;
    for (auto signal : {&AppModel::connectionStateChanged, &AppModel::selectedSwitchHubSectionChanged,
                        &AppModel::snapshotChanged})
        connect(&model, signal, this, &GameDetailSheetPresenter::closeUnlessShowing);
    connect(&model, &AppModel::connectionFeaturesInvalidated, this, &GameDetailSheetPresenter::close);
    connect(&services_.library, &GameLibrary::gameLibrarySelectedChanged, this,
            &GameDetailSheetPresenter::closeUnlessShowing);
    connect(&services_.library, &GameLibrary::gameLibrarySnapshotChanged, this,
            &GameDetailSheetPresenter::snapshotChanged);
    connect(&services_.browser, &BrowserViewModel::stateChanged, this,
            &GameDetailSheetPresenter::closeUnlessShowing);
}

void GameDetailSheetPresenter::show(const MTPObject& game, std::optional<GameLibraryEntry> snapshotEntry) {
    close();
    if (!window_)
        return;
    QPointer<GameDetailSheetPresenter> self(this);
    const auto openContents = [self, game] {
        if (self && self->services_.openFolder) {
            self->services_.openFolder(game);
            emit self->contentsOpened();
        }
    };
    auto* sheet = new GameDetailSheet(game, std::move(snapshotEntry), services_.library.gameLibrarySnapshot(),
                                      openContents, services_.detail, window_);
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (sheet_ == sheet)
            sheet_ = nullptr;
        sheet->deleteLater();
    });
    sheet_ = sheet;
    sheet->open();
}

void GameDetailSheetPresenter::close() {
    if (!sheet_)
        return;
    GameDetailSheet* sheet = sheet_;
    sheet_ = nullptr;
    sheet->disconnect(this);
    sheet->close();
    sheet->deleteLater();
}

void GameDetailSheetPresenter::setOpenTranslationSheet(std::function<void(const QString&)> open) {
    services_.detail.actions.openTranslationSheet = std::move(open);
}

void GameDetailSheetPresenter::closeUnlessShowing() {
    if (sheet_ && !services_.library.isShowingGameLibrary())
        close();
}

void GameDetailSheetPresenter::snapshotChanged() {
    // A game made from the snapshot is a position in it: with another snapshot it may name
    // another game, or none.
    if (sheet_ && !GameDetailRules::canOpenContents(sheet_->game()))
        close();
}

GameDetailSheetPresenter* makeGameDetailSheetPresenter(AppContainer& container, BackupSheetPresenter& backups,
                                                       QWidget& window, QObject* parent) {
    GameLibrary* library = &container.gameLibrary();
    BackupOps* ops = &container.backupOps();
    QPointer<BackupSheetPresenter> inspector(&backups);
    BrowserCommands* commands = &container.browserCommands();

    GameDetailServices detail;
    detail.actions = GameActionServices::forModel(container.model());
    detail.actions.backupAllSaves = [ops] { ops->backupAllSaves(); };
    detail.actions.importNewCaptures = [ops] { ops->importNewCaptures(); };
    detail.actions.inspectSaveBackup = [inspector] {
        if (inspector)
            inspector->showInspector();
    };
    detail.entryForName = [library](const QString& name) { return library->gameLibraryEntry(name); };
    detail.loadIcon = [library](std::optional<GameLibraryEntry> entry) {
        return library->gameLibraryIconImage(std::move(entry));
    };
    detail.library = library;
    return new GameDetailSheetPresenter({*library, container.model(), container.browser(), std::move(detail),
                                         [commands](const MTPObject& folder) { commands->open(folder); }},
                                        window, parent);
}

} // namespace kestrune
