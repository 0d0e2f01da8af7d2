#pragma once

#include "library/game_detail_rules.h"

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace kestrune {

class AppModel;

// What the game actions read and call; the application wires them to the backup feature, its
// inspector sheet and the translation sheet.
struct GameActionServices {
    // The model's state now; empty: backup and import stay disabled.
    std::function<GameActionConditions()> conditions;
    // Calls `changed` whenever the conditions may have changed, while `context` lives.
    std::function<void(QObject* context, std::function<void()> changed)> observe;
    std::function<void()> backupAllSaves;
    std::function<void()> inspectSaveBackup;
    std::function<void()> importNewCaptures;
    // The translation packages of one title; empty: the button is there but disabled.
    std::function<void(const QString& titleID)> openTranslationSheet;

    // The conditions and their changes read from the model: demo mode, the connection, its
    // operation task and the storages of its snapshot.
    static GameActionServices forModel(AppModel& model);
};

// The block of game actions in a game's detail sheet: the title's translation packages when its
// title id is verified, and the device-wide backup, inspection and import, enabled as the model
// allows at every change.
class GameActionsView : public QWidget {
    Q_OBJECT
public:
    GameActionsView(std::optional<QString> titleID, GameActionServices services, QWidget* parent = nullptr);

    const std::optional<QString>& titleID() const { return titleID_; }
    // None without a verified title id.
    QAbstractButton* translationButton() const { return translation_; }
    QAbstractButton* backupButton() const { return backup_; }
    QAbstractButton* inspectButton() const { return inspect_; }
    QAbstractButton* importButton() const { return import_; }

private:
    void refresh();

    const std::optional<QString> titleID_;
    const GameActionServices services_;
    QPointer<QAbstractButton> translation_;
    QAbstractButton* backup_ = nullptr;
    QAbstractButton* inspect_ = nullptr;
    QAbstractButton* import_ = nullptr;
};

} // namespace kestrune
