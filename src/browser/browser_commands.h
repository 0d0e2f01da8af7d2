#pragma once

#include "browser/browser_preferences.h"
#include "browser/browser_view_model.h"
#include "browser/favorite_store.h"
#include "browser/thumbnail_loader.h"

#include <QList>
#include <QObject>
#include <QUuid>
#include <functional>
#include <optional>

namespace kestrune {

class AppModel;

// The browser commands of the application model and its favourites: what the sidebar, the
// toolbar, the menus and the file area call instead of the navigation model. Demo mode fills the
// browser from the built-in data instead of the device.
//
// Main thread.
class BrowserCommands : public QObject {
    Q_OBJECT

public:
    // The built-in listing of a folder in demo mode (parent 0xFFFFFFFF: a storage root).
    using DemoFolderObjects = std::function<QList<MTPObject>(quint32 parentID, quint32 storageID)>;

    struct Services {
        AppModel& model;
        BrowserViewModel& browser;
        BrowserPreferences& preferences;
        FavoriteStore& favoriteStore;
        ThumbnailLoader& thumbnails;
        // Empty outside demo mode; an empty demo then lists nothing.
        DemoFolderObjects demoFolderObjects;
    };

    explicit BrowserCommands(Services services, QObject* parent = nullptr);

    // --- Navigation ---
    // Shows the storage's root, unless the browser is somewhere on that storage already.
    void selectStorage(const MTPStorage& storage);
    // Enters a folder; nothing at all for a file.
    void open(const MTPObject& object);
    // The parent folder; nothing at a storage root.
    void goBack();
    // Every object the current filter shows, while the browser is idle.
    void selectAllVisibleBrowserObjects();
    // Demo mode: the built-in root listing of the storage, published without the device.
    void loadDemoObjects(quint32 storageID);

    // --- Thumbnails ---
    QCoro::Task<std::optional<LoadedAppImage>> thumbnailImage(MTPObject object) {
        return thumbnails_.thumbnailImage(std::move(object));
    }
    // Thumbnail reads still waiting for the device end for handles no longer shown.
    void retainThumbnails(const QSet<quint32>& shown) { thumbnails_.retainOnly(shown); }

    // --- Favourites, in the user's order ---
    const QList<FavoriteLocation>& favorites() const { return favorites_; }
    // Reads the stored list once, at the run-time's start.
    void loadFavorites();
    // The favourite of the folder the browser shows on this kind of device.
    std::optional<FavoriteLocation> currentFavorite() const;
    void toggleCurrentFavorite();
    void removeFavorite(const QUuid& id);
    // Puts the dragged favourite where the target stands.
    void moveFavorite(const QUuid& dragged, const QUuid& over);
    // Opens the favourite's folder, or the folder holding it.
    void openFavorite(const FavoriteLocation& favorite, bool parent);

signals:
    // A command changed the folder: the game library and the hub pages step aside.
    void leftOtherScreens();
    void favoritesChanged();

private:
    std::optional<MTPStorage> currentStorage() const;
    void setFavorites(QList<FavoriteLocation> favorites);
    void publishDemo(BrowserLocation location, BrowserState::Origin origin, QList<MTPObject> objects);
    QList<MTPObject> demoObjects(quint32 parentID, quint32 storageID) const;

    AppModel& model_;
    BrowserViewModel& browser_;
    BrowserPreferences& preferences_;
    FavoriteStore& favoriteStore_;
    ThumbnailLoader& thumbnails_;
    DemoFolderObjects demoFolderObjects_;
    QList<FavoriteLocation> favorites_;
};

} // namespace kestrune
