/*
 * Holds the connected device's game library and keeps what is derived from it in step. publish and
 * loadDemo bring in a snapshot and clearGameLibrarySnapshot takes it away; each change of snapshot
 * goes through setSnapshot, which rebuilds the name index and the synthetic order before it
 * signals. Icons are handled apart: publish and clear drop them and raise the generation, while
 * loadDemo leaves them alone.
 */
#include "library/game_library.h"

#include "browser/browser_view_model.h"
#include "connection/app_model.h"
#include "connection/storage_roles.h"
#include "library/game_library_metadata.h"

namespace kestrune {

GameLibrary::GameLibrary(Services services, Options options, QObject* parent)
    : QObject(parent)
    , model_(services.model)
    , sessionController_(services.sessionController)
    , browser_(&services.browser)
    , options_(std::move(options)) {
    // The library belongs to the connection it was read from.
    connect(&model_, &AppModel::connectionFeaturesInvalidated, this, [this] { clearGameLibrarySnapshot(); });
}

GameLibrary::~GameLibrary() {
    cancelIconTasks();
}

void GameLibrary::setGameLibrarySelected(bool selected) {
    if (isSelected_ == selected)
        return;
    isSelected_ = selected;
    emit gameLibrarySelectedChanged();
}

bool GameLibrary::isShowingGameLibrary() const {
    if (model_.selectedSwitchHubSection() ||
        model_.connectionState().kind() != ConnectionState::Kind::connected)
        return false;
    // The browser pointer empties itself when the browser is destroyed; from then on the user's
    // own choice alone decides.
    return isSelected_ ||
           (browser_ && isBrowsingInstalledGames(model_.snapshot(), browser_->state().location));
}

std::optional<GameLibraryEntry> GameLibrary::gameLibraryEntry(const QString& name) const {
    // The index is keyed by normalised names, so the name asked for must go through the same
    // normalisation to be found.
    const auto found = entriesByName_.constFind(GameLibraryMetadata::normalizedName(name));
    if (found == entriesByName_.constEnd())
        return std::nullopt;
    return *found;
}

void GameLibrary::loadDemo(const DemoGameLibrary& library) {
    GameLibrarySnapshot snapshot;
    snapshot.schema = library.schema;
    // A negative time counts as 0; cast as it stands, -1 would turn into 18446744073709551615.
    snapshot.generatedAt = quint64(std::max<qint64>(library.generatedAt, 0));
    for (const DemoGame& game : library.entries) {
        GameLibraryEntry entry;
        entry.titleId = game.titleId;
        entry.name = game.name;
        entry.author = game.author;
        entry.version = game.version;
        entry.playtimeNanoseconds = game.playtimeNanoseconds;
        entry.launchCount = game.launchCount;
        entry.lastPlayedAt = quint64(std::max<qint64>(game.lastPlayedAt, 0));
        snapshot.games.append(std::move(entry));
    }
    setSnapshot(std::move(snapshot));
}

void GameLibrary::publish(std::optional<GameLibrarySnapshot> snapshot,
                          QHash<QString, MTPObject> iconObjects) {
    resetIcons();
    // Without a snapshot only the icons change: a library read from DBI's listing stays.
    if (snapshot)
        setSnapshot(std::move(snapshot));
    iconObjects_ = std::move(iconObjects);
    emit gameLibraryIconObjectsChanged();
}

void GameLibrary::clearGameLibrarySnapshot() {
    resetIcons();
    setSnapshot(std::nullopt);
    iconObjects_.clear();
    emit gameLibraryIconObjectsChanged();
}

void GameLibrary::setSnapshot(std::optional<GameLibrarySnapshot> snapshot) {
    snapshot_ = std::move(snapshot);
    // Both are rebuilt from the stored snapshot before the signal, so a listener finds an index
    // and an order that match it.
    entriesByName_ = GameLibraryMetadata::entriesByName(snapshot_);
    syntheticOrder_ = snapshot_ ? SyntheticGameOrder(*snapshot_) : SyntheticGameOrder();
    emit gameLibrarySnapshotChanged();
}

void GameLibrary::resetIcons() {
    cancelIconTasks();
    iconTasks_.clear();
    iconCache_.clear();
    // Cancelling is a request, and a read may still finish: the raised number marks its result as
    // the former library's.
    ++iconGeneration_;
}

void GameLibrary::log(KestruneLog::Level level, const QString& message) const {
    if (options_.log) {
        options_.log(level, message);
        return;
    }
    if (level == KestruneLog::Level::info)
        KestruneLog::info(message);
    else
        KestruneLog::warn(message);
}

} // namespace kestrune
