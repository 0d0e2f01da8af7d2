#pragma once

#include "browser/browser_presentation_rules.h"
#include "browser/browser_state.h"
#include "browser/device_drag_gesture.h"
#include "mtp/mtp_device_profile.h"
#include "mtp/mtp_storage.h"
#include "ui/loaded_app_image.h"

#include <QGraphicsOpacityEffect>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QPropertyAnimation;
class QMenu;
class QVariantAnimation;

namespace kestrune {

class BrowserViewModel;
class BrowserPreferences;
class AppModel;
class BrowserCommands;
class EmptyFolderView;
class FileGridView;
class FileListView;
class SurfaceCard;

// One game of the library snapshot, as the game-title column needs it.
struct BrowserGameTitle {
    QString titleId;
    QString name;
};

// What the browser views read and call outside the browser model. The composition root fills it
// from the application model and its feature objects; a command that is not there does nothing.
struct BrowserViewServices {
    BrowserViewModel* browser = nullptr;
    BrowserPreferences* preferences = nullptr;

    std::function<bool()> canAttemptWrite;
    std::function<bool()> isDemoMode;
    std::function<bool()> isPreparingPreview;
    std::function<bool()> reduceMotion;
    // The session snapshot's storages and device profile.
    std::function<QList<MTPStorage>()> storages;
    std::function<MTPDeviceProfile()> profile;
    std::function<QList<BrowserGameTitle>()> games;

    std::function<void(const MTPObject&)> open;
    std::function<void()> quickLookSelection;
    // Stops a Quick Look whose file is still being prepared; the "Preparing Quick Look…" card
    // offers it (and Escape) when given.
    std::function<void()> cancelPreparingPreview;
    std::function<void()> downloadSelection;
    std::function<void()> renameSelection;
    std::function<void()> deleteSelection;
    std::function<void()> chooseFilesToUpload;
    std::function<void()> selectAllVisible;
    std::function<void(quint32 storageID)> loadDemoObjects;
    // True when an upload into the shown folder started.
    std::function<bool(const QList<QUrl>&)> acceptDrop;
    std::function<QCoro::Task<std::optional<LoadedAppImage>>(MTPObject)> thumbnailImage;
    // The handles the shown view displays: waiting thumbnail reads of the others are dropped.
    std::function<void(const QSet<quint32>&)> retainThumbnails;
    // Calls back, while the context lives, whenever a read above may have changed (the write
    // permission, the snapshot, the preview flag); the screen refreshes then.
    std::function<void(QObject* context, std::function<void()> changed)> observe;
    // Dragging device items out to the file manager; filled by the preview's owner.
    DeviceDragServices deviceDrag;

    // The reads and commands the model core and the browser commands have today; the preview,
    // transfer and library commands are added by their owners.
    static BrowserViewServices forModel(AppModel& model, BrowserViewModel& browser,
                                        BrowserPreferences& preferences, BrowserCommands& commands);
};

enum class BrowserViewMode { list, grid };

// The three display settings the screen keeps in the standard store.
struct BrowserDisplaySettings {
    BrowserViewMode viewMode = BrowserViewMode::list;
    bool groupByDate = false;
    double thumbnailSize = 132;

    // Exactly "grid" is the grid; any other text is the list.
    static BrowserViewMode parseViewMode(const QString& raw);
    static BrowserDisplaySettings read();
};

// What the file area shows under its cards.
enum class BrowserFileAreaContent { blank, list, grid, emptyFolder, filteredEmptyFolder };
BrowserFileAreaContent fileAreaContent(const BrowserState& state, qsizetype visibleCount,
                                       BrowserViewMode mode);

struct BrowserContextMenuEntry {
    enum class Action { open, quickLook, download, divider, rename, remove };
    Action action = Action::divider;
    QString text;
    bool enabled = true;
    bool destructive = false;

    bool operator==(const BrowserContextMenuEntry&) const = default;
};
// The entries for the object under the pointer; disabled entries stay, to say what cannot be done.
// Quick Look is left out of a build that has no preview to show.
QList<BrowserContextMenuEntry> contextMenuEntries(const MTPObject& object, const QSet<quint32>& selection,
                                                  bool isDemoMode, bool canAttemptWrite,
                                                  bool offersQuickLook = true);

// The library name of a folder under atmosphere/contents whose name is a title id (any case).
std::optional<QString> gameTitle(const MTPObject& object, const QStringList& pathNames,
                                 const QList<BrowserGameTitle>& games);

// Fades its widget and draws it scaled about its centre, so a card can grow into place without
// its layout moving.
class CardTransitionEffect : public QGraphicsOpacityEffect {
public:
    using QGraphicsOpacityEffect::QGraphicsOpacityEffect;

    qreal scale() const { return scale_; }
    void setScale(qreal scale);

protected:
    void draw(QPainter* painter) override;

private:
    qreal scale_ = 1.0;
};

// What the screen derived for one update.
struct BrowserFileAreaInput {
    QList<MTPObject> objects;
    QList<BrowserObjectSection> sections;
    bool showsGameTitle = false;
    bool showsModifiedDate = false;
    BrowserDisplaySettings settings;
};

// The lower part of the browser screen: the list or grid (or a placeholder) under the failure,
// loading and preview-preparation cards. Keeps no folder data: update() rebuilds it from the
// browser's state and the screen's derivations.
class BrowserFileAreaView : public QWidget {
    Q_OBJECT
public:
    explicit BrowserFileAreaView(BrowserViewServices services, QWidget* parent = nullptr);

    void update(const BrowserFileAreaInput& input);
    BrowserFileAreaContent content() const { return content_; }

    // The shift-click anchor of the grid; the screen clears it when its object is hidden.
    std::optional<quint32> selectionAnchor() const { return anchor_; }
    void setSelectionAnchor(std::optional<quint32> anchor) { anchor_ = anchor; }

    // A single click on a tile with these modifiers: Shift makes a range, else Ctrl toggles.
    void selectGridObject(const MTPObject& object, Qt::KeyboardModifiers modifiers);
    // A double click, Return on a tile: a folder opens, a file is previewed alone.
    void openObject(const MTPObject& object);
    // Builds the menu of that object; the caller shows it.
    QMenu* contextMenu(const MTPObject& object, QWidget* parent);
    void retry();
    // The text size changed: texts and tile heights follow.
    void applyFonts();

    // While a folder loads the content is dimmed and takes no clicks, wheels or keys, but it keeps
    // the keyboard focus, so the user goes on where they were once the listing is shown.
    bool takesInput() const { return !loading_; }
    // The list or the grid, whichever is shown; none while neither is.
    QWidget* contentWidget() const;
    // Gives the keyboard focus to the list or the grid, whichever is shown.
    void focusContent();
    // Gives the keyboard to the files: the list or the grid, or while neither is shown yet the
    // area, which hands it on to them when they are.
    void takeKeyboard();
    FileListView* list() const { return list_; }
    FileGridView* grid() const { return grid_; }
    // The content dims over this time while a folder loads, and at once with reduced motion.
    static constexpr int dimMilliseconds = 160;
    // The loading and preparing cards fade in growing from this scale, and leave the same way, over
    // the dim's time; with reduced motion they come and go at once. A leaving card is hidden only
    // when its animation ends.
    static constexpr qreal cardStartScale = 0.97;
    CardTransitionEffect* cardEffect(const QWidget* card) const;
    QVariantAnimation* cardAnimation(const QWidget* card) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct CardTransition {
        QWidget* card = nullptr;
        CardTransitionEffect* effect = nullptr;
        QVariantAnimation* animation = nullptr;
        bool shown = false;
    };
    void setUpTransition(CardTransition& transition, QWidget* card);
    void setCardShown(CardTransition& transition, bool shown);
    const CardTransition* transitionOf(const QWidget* card) const;
    void placeCards();
    void followSelection(const QSet<quint32>& selection);
    void noteLocation(const std::optional<BrowserLocation>& location);
    QList<quint32> visibleHandles() const;
    void selectAlone(const MTPObject& object);
    // Drags of device items from the list and the grid, with the copy progress on their rows.
    void setUpDeviceDrag();
    // The pressed object with the rest of the selection when it is selected, in the shown order.
    QList<MTPObject> draggedObjects(const MTPObject& pressed) const;

    BrowserViewServices services_;
    BrowserFileAreaInput input_;
    BrowserFileAreaContent content_ = BrowserFileAreaContent::blank;
    std::optional<quint32> anchor_;
    // Going back up: the folder just left, which becomes the current row once it is listed.
    std::optional<BrowserLocation> shownLocation_;
    std::optional<quint32> returnTo_;
    QSet<quint32> shownSelection_;
    bool hasShownSelection_ = false;
    QWidget* contentHost_;
    // Over the content while it loads: takes the pointer's clicks and wheels.
    QWidget* inputShield_ = nullptr;
    bool loading_ = false;
    QGraphicsOpacityEffect* dimming_ = nullptr;
    QPropertyAnimation* dimAnimation_ = nullptr;
    FileListView* list_;
    FileGridView* grid_;
    EmptyFolderView* empty_;
    QWidget* failureCard_;
    QWidget* loadingCard_;
    QWidget* preparingCard_;
    CardTransition loadingTransition_;
    CardTransition preparingTransition_;
};

} // namespace kestrune
