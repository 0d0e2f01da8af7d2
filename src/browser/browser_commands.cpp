/*
 * Carries out the navigation and favourite commands, either by calling the browser model or, in
 * demo mode, by publishing listings obtained from a supplied function. Favourites are recognised
 * by device profile, storage name and folder names, not by object handles. Each edit builds a
 * changed copy of the list and passes it to setFavorites, which replaces the list in memory,
 * signals and then writes it. loadFavorites therefore has to run before the first edit, or the
 * write would replace the stored list with one that lacks its entries.
 */
#include "browser/browser_commands.h"

#include "base/kestrune_log.h"
#include "base/localization.h"
#include "base/log_line.h"
#include "connection/app_model.h"

namespace kestrune {

// Apart from the demo function, the services are kept as references, so they must outlive this
// object.
BrowserCommands::BrowserCommands(Services services, QObject* parent)
    : QObject(parent)
    , model_(services.model)
    , browser_(services.browser)
    , preferences_(services.preferences)
    , favoriteStore_(services.favoriteStore)
    , thumbnails_(services.thumbnails)
    , demoFolderObjects_(std::move(services.demoFolderObjects)) {}

void BrowserCommands::selectStorage(const MTPStorage& storage) {
    // Sent before the early return, so choosing the storage already on show still makes the other
    // screens step aside.
    emit leftOtherScreens();
    const std::optional<BrowserLocation>& shown = browser_.state().location;
    if (shown && shown->storageID == storage.id)
        return;
    if (model_.isDemoMode()) {
        loadDemoObjects(storage.id);
        return;
    }
    browser_.start(BrowserLocation{storage.id, {}}, BrowserState::Origin::storage, false);
}

void BrowserCommands::open(const MTPObject& object) {
    if (!object.isFolder())
        return;
    emit leftOtherScreens();
    if (!model_.isDemoMode()) {
        browser_.open(object);
        return;
    }
    // The demo path is built by hand: the path on show plus the opened folder, or the folder alone
    // when nothing is shown yet.
    BrowserLocation location;
    if (browser_.state().location)
        location.path = browser_.state().location->path;
    location.storageID = object.storageID;
    location.path.append(RemotePathComponent{object.id, object.name});
    publishDemo(std::move(location), BrowserState::Origin::folder, demoObjects(object.id, object.storageID));
}

void BrowserCommands::goBack() {
    const std::optional<BrowserLocation>& shown = browser_.state().location;
    if (!shown || shown->path.isEmpty())
        return;
    if (model_.isDemoMode()) {
        loadDemoObjects(shown->storageID);
        return;
    }
    browser_.goBack();
}

void BrowserCommands::selectAllVisibleBrowserObjects() {
    // Which objects are visible is the filter's answer alone: no need to sort them.
    const BrowserMediaFilter filter = preferences_.options().mediaFilter;
    // When no object passes the filter, the browser is given an empty set.
    QSet<quint32> handles;
    for (const MTPObject& object : browser_.state().objects)
        if (BrowserPresentationRules::passesFilter(object, filter))
            handles.insert(object.id);
    browser_.select(handles);
}

void BrowserCommands::loadDemoObjects(quint32 storageID) {
    publishDemo(BrowserLocation{storageID, {}}, BrowserState::Origin::storage,
                demoObjects(BrowserLocation::storageRootParent, storageID));
}

std::optional<MTPStorage> BrowserCommands::currentStorage() const {
    const std::optional<BrowserLocation>& shown = browser_.state().location;
    if (!shown)
        return std::nullopt;
    // The shown storage may be gone from the current snapshot; the result is then empty, as it is
    // when the browser shows nothing.
    for (const MTPStorage& storage : model_.snapshot().storages) {
        if (storage.id == shown->storageID)
            return storage;
    }
    return std::nullopt;
}

void BrowserCommands::loadFavorites() {
    favorites_ = favoriteStore_.read();
    emit favoritesChanged();
}

std::optional<FavoriteLocation> BrowserCommands::currentFavorite() const {
    const std::optional<MTPStorage> storage = currentStorage();
    if (!storage)
        return std::nullopt;
    const QString profile = model_.snapshot().profile.rawValue();
    const QString storageName = storage->displayName();
    // The location needs no check of its own: currentStorage gives a value only when one is set.
    const QStringList pathNames = browser_.state().location->pathNames();
    for (const FavoriteLocation& favorite : favorites_) {
        if (favorite.profile == profile && favorite.storageName == storageName &&
            favorite.pathNames == pathNames)
            return favorite;
    }
    return std::nullopt;
}

void BrowserCommands::toggleCurrentFavorite() {
    const std::optional<MTPStorage> storage = currentStorage();
    if (!storage)
        return;
    if (const std::optional<FavoriteLocation> current = currentFavorite()) {
        removeFavorite(current->id);
        return;
    }
    QList<FavoriteLocation> next = favorites_;
    // Stores the same three values that currentFavorite compares, so the next toggle in this
    // folder finds the entry and removes it.
    next.append(FavoriteLocation{QUuid::createUuid(), model_.snapshot().profile.rawValue(),
                                 storage->displayName(), browser_.state().location->pathNames()});
    setFavorites(std::move(next));
}

void BrowserCommands::removeFavorite(const QUuid& id) {
    QList<FavoriteLocation> next = favorites_;
    // An unknown id removes nothing, and then there is neither a signal nor a write.
    if (next.removeIf([&](const FavoriteLocation& favorite) { return favorite.id == id; }) == 0)
        return;
    setFavorites(std::move(next));
}

void BrowserCommands::moveFavorite(const QUuid& dragged, const QUuid& over) {
    if (dragged == over)
        return;
    auto indexOf = [&](const QUuid& id) -> qsizetype {
        for (qsizetype at = 0; at < favorites_.size(); ++at) {
            if (favorites_[at].id == id)
                return at;
        }
        return -1;
    };
    const qsizetype from = indexOf(dragged);
    const qsizetype to = indexOf(over);
    // If either id is not in the list, the order stays as it is.
    if (from < 0 || to < 0)
        return;
    QList<FavoriteLocation> next = favorites_;
    // The dragged entry takes the target's index and the ones between shift by one: in A, B, C,
    // dragging A over C gives B, C, A, and dragging C over A gives C, A, B.
    next.move(from, to);
    setFavorites(std::move(next));
}

void BrowserCommands::openFavorite(const FavoriteLocation& favorite, bool parent) {
    const DeviceSessionSnapshot& snapshot = model_.snapshot();
    // Stays empty when the connected device has another profile or no storage of that name. If
    // several storages share the name, the first one is taken.
    std::optional<MTPStorage> matched;
    if (favorite.profile == snapshot.profile.rawValue()) {
        for (const MTPStorage& storage : snapshot.storages) {
            if (storage.displayName() == favorite.storageName) {
                matched = storage;
                break;
            }
        }
    }
    if (!matched) {
        model_.showNotice(localized("Connect the matching device to open this favorite"),
                          NoticeKind::failure);
        return;
    }
    emit leftOtherScreens();
    // Works on a copy. For a favourite of a storage root there is no name to remove, so asking for
    // its parent opens the root itself.
    QStringList path = favorite.pathNames;
    if (parent && !path.isEmpty())
        path.removeLast();
    if (!model_.isDemoMode()) {
        browser_.openFavorite(matched->id, path);
        return;
    }
    if (parent && !path.isEmpty()) {
        // A favourite stores names but no handles, so each path component gets handle 0.
        QList<RemotePathComponent> components;
        for (const QString& name : path)
            components.append(RemotePathComponent{0, name});
        publishDemo(BrowserLocation{matched->id, components}, BrowserState::Origin::storage,
                    demoObjects(0, matched->id));
        return;
    }
    loadDemoObjects(matched->id);
}

void BrowserCommands::setFavorites(QList<FavoriteLocation> favorites) {
    // The new list is in place before the signal, so a listener that calls favorites() already
    // reads it.
    favorites_ = std::move(favorites);
    emit favoritesChanged();
    // The list on screen stays the truth; a write that did not land is told, not lost silently.
    if (!favoriteStore_.write(favorites_))
        model_.showNotice(localized("Favorites could not be saved."), NoticeKind::failure);
}

void BrowserCommands::publishDemo(BrowserLocation location, BrowserState::Origin origin,
                                  QList<MTPObject> objects) {
    browser_.publishListingDirectly(std::move(location), origin, std::move(objects));
}

QList<MTPObject> BrowserCommands::demoObjects(quint32 parentID, quint32 storageID) const {
    // Calling an empty std::function throws, so a missing demo source is tested for and gives an
    // empty listing.
    return demoFolderObjects_ ? demoFolderObjects_(parentID, storageID) : QList<MTPObject>{};
}

} // namespace kestrune
