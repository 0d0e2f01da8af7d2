/*
 * Shows a folder as a list, a grid or an empty page, with cards for loading, failure and preview
 * preparation above it. BrowserFileAreaView::update() brings the widgets into line with the
 * browser state: it picks the page, carries the keyboard focus over, dims and shields the content,
 * places the cards and then passes on the selection. User actions go the other way, through the
 * callbacks in BrowserViewServices, and come back as a changed state. List and grid share the one
 * selection held by the browser view model. Several methods work on the input kept from the last
 * update.
 */
#include "browser/browser_file_area_view.h"

#include "base/localization.h"
#include "browser/browser_commands.h"
#include "browser/browser_preferences.h"
#include "browser/browser_setting_keys.h"
#include "browser/browser_view_model.h"
#include "browser/empty_folder_view.h"
#include "browser/file_grid_view.h"
#include "browser/file_list_view.h"
#include "browser/file_row.h"
#include "connection/app_model.h"
#include "library/game_title_id.h"
#include "ui/mtp_theme.h"
#include "ui/surface_card.h"
#include "ui/theme_palette.h"
#include "ui/view_environment.h"

#include <QApplication>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QShortcut>
#include <QStackedLayout>
#include <QTreeView>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <utility>

namespace kestrune {

// The callbacks capture the model and the commands by reference, so these must outlive the
// services and any view that holds a copy. Callbacks not set here, such as those for device drag
// or Quick Look, stay empty unless the caller fills them in, and the view tests for that before
// calling them.
BrowserViewServices BrowserViewServices::forModel(AppModel& model, BrowserViewModel& browser,
                                                  BrowserPreferences& preferences,
                                                  BrowserCommands& commands) {
    BrowserViewServices services;
    services.browser = &browser;
    services.preferences = &preferences;
    services.canAttemptWrite = [&model] { return model.canAttemptWrite(); };
    services.isDemoMode = [&model] { return model.isDemoMode(); };
    services.reduceMotion = ViewEnvironment::motionReduced;
    services.storages = [&model] { return model.snapshot().storages; };
    services.profile = [&model] { return model.snapshot().profile; };
    services.open = [&commands](const MTPObject& object) { commands.open(object); };
    services.selectAllVisible = [&commands] { commands.selectAllVisibleBrowserObjects(); };
    services.loadDemoObjects = [&commands](quint32 storageID) { commands.loadDemoObjects(storageID); };
    services.thumbnailImage = [&commands](MTPObject object) {
        return commands.thumbnailImage(std::move(object));
    };
    services.retainThumbnails = [&commands](const QSet<quint32>& shown) { commands.retainThumbnails(shown); };
    return services;
}

// Anything other than "grid", including an empty or unknown value, falls back to the list.
BrowserViewMode BrowserDisplaySettings::parseViewMode(const QString& raw) {
    return raw == QLatin1String("grid") ? BrowserViewMode::grid : BrowserViewMode::list;
}

// Reads the settings afresh on each call. The values are filled in by position, so their order
// must match the order of the struct's fields.
BrowserDisplaySettings BrowserDisplaySettings::read() {
    return {parseViewMode(Setting<QString>(BrowserSettingKeys::viewMode).get()),
            Setting<bool>(BrowserSettingKeys::groupByDate).get(),
            Setting<double>(BrowserSettingKeys::thumbnailSize).get()};
}

// Chooses the page from the load phase first and the number of visible objects second.
BrowserFileAreaContent fileAreaContent(const BrowserState& state, qsizetype visibleCount,
                                       BrowserViewMode mode) {
    switch (state.phase.kind()) {
    case BrowserLoadPhase::Kind::failed:
        // Leaves the page bare, so that the failure card stands alone.
        return BrowserFileAreaContent::blank;
    case BrowserLoadPhase::Kind::loading:
        // A folder still loading keeps its list or grid even with no objects, so the empty page
        // does not flash up before the listing arrives.
        break;
    case BrowserLoadPhase::Kind::idle:
        if (visibleCount > 0)
            break;
        // With five objects in the folder and none passing the filter, the filtered page is
        // chosen; with no objects at all, the empty folder page.
        return state.objects.isEmpty() ? BrowserFileAreaContent::emptyFolder
                                       : BrowserFileAreaContent::filteredEmptyFolder;
    }
    return mode == BrowserViewMode::grid ? BrowserFileAreaContent::grid : BrowserFileAreaContent::list;
}

// Decides only which entries appear, their wording and whether they are enabled. What they do is
// wired up in BrowserFileAreaView::contextMenu().
QList<BrowserContextMenuEntry> contextMenuEntries(const MTPObject& object, const QSet<quint32>& selection,
                                                  bool isDemoMode, bool canAttemptWrite,
                                                  bool offersQuickLook) {
    using Action = BrowserContextMenuEntry::Action;
    // With 3 and 5 selected, a menu on 5 speaks of the selection. A menu on 4 speaks of that
    // object alone, as does one on 5 when nothing else is selected.
    const bool partOfMany = selection.contains(object.id) && selection.size() > 1;
    QList<BrowserContextMenuEntry> entries;
    if (object.isFolder())
        entries.append({Action::open, localized("Open")});
    else if (offersQuickLook)
        entries.append({Action::quickLook, localized("Quick Look"), !isDemoMode});
    // Downloading is disabled in demo mode, while renaming and deleting depend on canAttemptWrite.
    entries.append({Action::download,
                    partOfMany ? localized("Download Selected\u2026") : localized("Download\u2026"),
                    !isDemoMode});
    entries.append({Action::divider, QString()});
    entries.append({Action::rename, localized("Rename\u2026"), canAttemptWrite});
    entries.append({Action::remove, localized("Delete"), canAttemptWrite, true});
    return entries;
}

// Gives a title only for folders at a path where the title column applies. Files, other paths and
// unknown games yield no value.
std::optional<QString> gameTitle(const MTPObject& object, const QStringList& pathNames,
                                 const QList<BrowserGameTitle>& games) {
    if (!object.isFolder() || !BrowserPresentationRules::showsGameTitleColumn(pathNames))
        return std::nullopt;
    // The folder name and the game's id go through the same key function, so the keys are compared
    // and not the raw spellings. If two games share a key, the first in the list wins.
    const QString key = GameTitleID::key(object.name);
    for (const BrowserGameTitle& game : games)
        if (GameTitleID::key(game.titleId) == key)
            return game.name;
    return std::nullopt;
}

namespace {

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Failure messages are shown through this label, so any markup in them must appear literally.
    label->setTextFormat(Qt::PlainText);
    label->setFont(interfaceFont(12));
    label->setAlignment(Qt::AlignCenter);
    // Besides wrapping long messages, this flag is how applyFonts() recognises the labels whose
    // font it has to renew.
    label->setWordWrap(true);
    // Resolves the colour again when the appearance changes, since a palette holds a fixed colour.
    followAppearance(label, [label] {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, MTPTheme::secondaryText().resolved(label));
        label->setPalette(palette);
    });
    return label;
}

SurfaceCard* progressCard(const QString& text, const QString& name, QWidget* parent) {
    auto* card = new SurfaceCard(false, parent);
    card->setObjectName(name);
    auto* spinner = new QProgressBar(card);
    // An equal minimum and maximum turn the bar into a busy indicator, as the length of the wait
    // is unknown.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(120, 6);
    card->contentLayout()->addWidget(spinner, 0, Qt::AlignHCenter);
    card->contentLayout()->addWidget(secondaryLabel(text, card));
    // Starts hidden; setCardShown() brings the card up when it is needed.
    card->hide();
    return card;
}

} // namespace

// Skips the repaint when the value has not really changed.
void CardTransitionEffect::setScale(qreal scale) {
    if (qFuzzyCompare(scale_, scale))
        return;
    scale_ = scale;
    update();
}

// At full size the base class does the drawing. In between, the card is drawn from a pixmap scaled
// about its centre, so its layout is not touched by the animation.
void CardTransitionEffect::draw(QPainter* painter) {
    if (qFuzzyCompare(scale_, 1.0)) {
        QGraphicsOpacityEffect::draw(painter);
        return;
    }
    QPoint offset;
    // The offset tells where the pixmap belongs in the card's coordinates. It can differ from the
    // origin because of the padding.
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, PadToEffectiveBoundingRect);
    if (pixmap.isNull())
        return;
    const QPointF centre = sourceBoundingRect(Qt::LogicalCoordinates).center();
    painter->save();
    // The base class is bypassed on this path, so its opacity has to be applied by hand, on top of
    // what the painter already has.
    painter->setOpacity(painter->opacity() * opacity());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // Moving the centre to the origin, scaling and moving back keeps the centre in place. With the
    // centre at (100, 50) and a scale of 0.9, the corner (0, 0) is drawn at (10, 5).
    painter->translate(centre);
    painter->scale(scale_, scale_);
    painter->translate(-centre);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}

// The services have to be in place before the list and the grid are made, because both take their
// thumbnail callback from the stored copy and not from the moved argument.
BrowserFileAreaView::BrowserFileAreaView(BrowserViewServices services, QWidget* parent)
    : QWidget(parent)
    , services_(std::move(services))
    , contentHost_(new QWidget(this))
    , list_(new FileListView(services_.thumbnailImage, contentHost_))
    , grid_(new FileGridView(services_.thumbnailImage, contentHost_))
    , empty_(new EmptyFolderView(contentHost_)) {
    setObjectName(QStringLiteral("fileArea"));
    auto* stack = new QStackedLayout(contentHost_);
    // The blank page must stay first, because update() selects it by index 0.
    stack->addWidget(new QWidget(contentHost_)); // blank
    stack->addWidget(list_);
    stack->addWidget(grid_);
    stack->addWidget(empty_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(contentHost_);
    // Setting it as the graphics effect hands ownership to the host. The animation below drives
    // its opacity property by name.
    dimming_ = new QGraphicsOpacityEffect(contentHost_);
    dimming_->setOpacity(1.0);
    contentHost_->setGraphicsEffect(dimming_);
    dimAnimation_ = new QPropertyAnimation(dimming_, "opacity", this);
    dimAnimation_->setDuration(dimMilliseconds);
    dimAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
    // Made before the cards, so they stay above it.
    inputShield_ = new QWidget(this);
    inputShield_->setObjectName(QStringLiteral("loadingInputShield"));
    inputShield_->hide();
    // The shield stops the pointer but not the keyboard, so keys sent to the two views are
    // filtered in eventFilter() while a folder loads.
    list_->tree()->installEventFilter(this);
    grid_->installEventFilter(this);

    auto* failure = new SurfaceCard(false, this);
    failure->setObjectName(QStringLiteral("failureCard"));
    auto* symbol = new QLabel(failure);
    followAppearance(symbol, [symbol] {
        symbol->setPixmap(browserSymbol(QStringLiteral("exclamationmark.triangle"), 28,
                                        MTPTheme::blocker().resolved(symbol), symbol->devicePixelRatioF()));
    });
    symbol->setAlignment(Qt::AlignCenter);
    auto* message = secondaryLabel(QString(), failure);
    // update() finds the label by this name to set the text, so the two must stay the same.
    message->setObjectName(QStringLiteral("failureMessage"));
    message->setMinimumWidth(280);
    message->setMaximumWidth(420);
    auto* retryButton = new QPushButton(localized("Retry"), failure);
    retryButton->setObjectName(QStringLiteral("retryButton"));
    connect(retryButton, &QPushButton::clicked, this, &BrowserFileAreaView::retry);
    failure->contentLayout()->addWidget(symbol);
    failure->contentLayout()->addWidget(message);
    failure->contentLayout()->addWidget(retryButton, 0, Qt::AlignHCenter);
    failure->hide();
    failureCard_ = failure;
    loadingCard_ = progressCard(localized("Loading folder\u2026"), QStringLiteral("loadingCard"), this);
    SurfaceCard* preparing =
        progressCard(localized("Preparing Quick Look\u2026"), QStringLiteral("preparingCard"), this);
    // A first preview of a large file takes the device for a while: the user may change their mind.
    auto* cancelPreparing = new QPushButton(localized("Cancel"), preparing);
    cancelPreparing->setObjectName(QStringLiteral("cancelPreparingButton"));
    // Without a way to cancel, the card shows no button. This is settled once, when the view is
    // built.
    cancelPreparing->setVisible(bool(services_.cancelPreparingPreview));
    preparing->contentLayout()->addWidget(cancelPreparing, 0, Qt::AlignHCenter);
    connect(cancelPreparing, &QPushButton::clicked, this, [this] {
        // Escape can click the button even while it is hidden, so the callback is tested here as
        // well.
        if (services_.cancelPreparingPreview)
            services_.cancelPreparingPreview();
    });
    // Active only while the card is on screen.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), preparing);
    // Works wherever the focus is in the window, since the card itself does not take it.
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, cancelPreparing, &QPushButton::click);
    preparingCard_ = preparing;
    // Only these two cards fade and scale; the failure card is simply shown or hidden.
    setUpTransition(loadingTransition_, loadingCard_);
    setUpTransition(preparingTransition_, preparingCard_);

    list_->setReduceMotion(services_.reduceMotion);
    grid_->setReduceMotion(services_.reduceMotion);
    // Only the view on screen says what is shown; the hidden one shows nothing of the listing.
    if (services_.retainThumbnails) {
        // The hook keeps its own copy of the callback and asks for visibility at the time of the
        // call, so it stays right when the view mode changes.
        const auto whileVisible = [retain = services_.retainThumbnails](QWidget* view) {
            return [view, retain](const QSet<quint32>& shown) {
                if (view->isVisible())
                    retain(shown);
            };
        };
        list_->thumbnails()->setRetainHook(whileVisible(list_));
        grid_->thumbnails()->setRetainHook(whileVisible(grid_));
    }
    setUpDeviceDrag();
    // The edit goes to the browser model and not straight to the grid. Both views receive it from
    // there through followSelection().
    connect(list_, &FileListView::selectionEdited, this, [this](const QSet<quint32>& handles) {
        if (services_.browser)
            services_.browser->select(handles);
    });
    connect(list_, &FileListView::activated, this, &BrowserFileAreaView::openObject);
    connect(grid_, &FileGridView::activated, this, &BrowserFileAreaView::openObject);
    connect(grid_, &FileGridView::tileClicked, this, &BrowserFileAreaView::selectGridObject);
    const auto showMenu = [this](const MTPObject& object, const QPoint& global) {
        QMenu* menu = contextMenu(object, this);
        // popup() returns at once, so the menu must outlive this call and deletes itself when it
        // closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(global);
    };
    connect(list_, &FileListView::contextMenuRequested, this, showMenu);
    connect(grid_, &FileGridView::contextMenuRequested, this, showMenu);
}

// Meant to run whenever the state, the settings or the visible objects change, and cheap to
// repeat: unchanged fades and selections are left alone. The browser service must be set. The
// order of the steps matters, as the focus, the returned-to folder and the selection all depend on
// the page chosen first.
void BrowserFileAreaView::update(const BrowserFileAreaInput& input) {
    const BrowserState& state = services_.browser->state();
    // Compared before the old input is overwritten. The answer decides whether thumbnails are
    // reset here and whether the selection is shown again at the end.
    const bool listingChanged = input.objects != input_.objects;
    input_ = input;
    // The count is that of the objects left after filtering, while the state holds the unfiltered
    // listing.
    content_ = fileAreaContent(state, input.objects.size(), input.settings.viewMode);

    const QStringList pathNames = state.location ? state.location->pathNames() : QStringList();
    const QList<BrowserGameTitle> games = services_.games ? services_.games() : QList<BrowserGameTitle>();
    // Only a contents folder has game titles: elsewhere the lookup is skipped for every row.
    std::function<std::optional<QString>(const MTPObject&)> subtitle;
    // The path and the games are captured by value, because the views may call this after update()
    // has returned. An empty function means there are no subtitles.
    if (input.showsGameTitle && !games.isEmpty())
        subtitle = [pathNames, games](const MTPObject& object) {
            return gameTitle(object, pathNames, games);
        };

    // Both loaders are reset, the hidden view's too, so neither keeps thumbnails of the old
    // listing.
    if (listingChanged) {
        list_->thumbnails()->reset();
        grid_->thumbnails()->reset();
    }
    auto* stack = static_cast<QStackedLayout*>(contentHost_->layout());
    // The window's own focus widget, so a window not active yet (or while the user is elsewhere)
    // still gets its keyboard focus moved with the content.
    const QWidget* focus = window()->focusWidget();
    const bool hadFocus = focus && (focus == contentHost_ || contentHost_->isAncestorOf(focus));
    // Held by the host while the pages change, so hiding the focused page cannot send the focus
    // to the next widget of the window (an empty folder has nothing to focus).
    if (hadFocus)
        contentHost_->setFocus(Qt::OtherFocusReason);
    switch (content_) {
    case BrowserFileAreaContent::blank:
        stack->setCurrentIndex(0);
        break;
    case BrowserFileAreaContent::list:
        list_->setContent(input.sections, input.settings.groupByDate, input.showsGameTitle,
                          input.showsModifiedDate, subtitle);
        stack->setCurrentWidget(list_);
        break;
    case BrowserFileAreaContent::grid:
        // The size is stored as a double and loses its fraction here, so 96.7 becomes 96.
        grid_->setContent(input.sections, int(input.settings.thumbnailSize), subtitle);
        stack->setCurrentWidget(grid_);
        break;
    case BrowserFileAreaContent::emptyFolder: {
        // Decides whether the empty page uses the wording for a device that can be written to.
        const bool canWrite = services_.canAttemptWrite && services_.canAttemptWrite();
        empty_->setTexts(EmptyFolderTexts::empty(canWrite), [this] {
            if (services_.chooseFilesToUpload)
                services_.chooseFilesToUpload();
        });
        stack->setCurrentWidget(empty_);
        break;
    }
    case BrowserFileAreaContent::filteredEmptyFolder:
        // The button lifts the filter instead of offering an upload, since the folder does hold
        // objects.
        empty_->setTexts(EmptyFolderTexts::filtered(), [this] {
            if (services_.preferences)
                services_.preferences->setMediaFilterRaw(QStringLiteral("all"));
        });
        stack->setCurrentWidget(empty_);
        break;
    }

    // On a blank or empty page there is nothing to focus, so the host keeps the focus. A later
    // update then finds it there and passes it on to the listing.
    if (hadFocus)
        focusContent();

    // Must come before the check below, as it sets or clears the folder to return to.
    noteLocation(state.location);
    const bool loading = state.phase.kind() == BrowserLoadPhase::Kind::loading;
    // The location may change before its listing arrives, so the handle waits until the folder is
    // listed. One hidden by the filter keeps waiting until it shows up or the location changes.
    if (returnTo_ && !loading && visibleHandles().contains(*returnTo_)) {
        // Once listed, the folder just left is where the keyboard goes on, as in a file manager. It
        // is framed, not selected: however a folder is opened, the commands on the selection act
        // only on what the user picks there.
        const quint32 handle = *returnTo_;
        // Cleared first so that it works once; a later refresh must not pull the keyboard back.
        returnTo_.reset();
        if (content_ == BrowserFileAreaContent::list)
            list_->setCurrentHandle(handle);
        else if (content_ == BrowserFileAreaContent::grid)
            grid_->setFocusedHandle(handle);
    }

    // Dimmed and deaf to input while a folder loads; the cards above stay readable. Disabling the
    // content instead would take the keyboard focus away on every navigation.
    loading_ = loading;
    // The shield is in no layout and has to be fitted over the content by hand.
    inputShield_->setGeometry(contentHost_->geometry());
    inputShield_->setVisible(loading);
    const qreal dimmed = loading ? 0.58 : 1.0;
    if (services_.reduceMotion && services_.reduceMotion()) {
        dimAnimation_->stop();
        dimming_->setOpacity(dimmed);
    } else if (dimAnimation_->endValue() != dimmed || dimAnimation_->state() != QAbstractAnimation::Running) {
        // A fade already running towards the same value does not get here, so repeated updates do
        // not restart it.
        dimAnimation_->stop();
        if (!qFuzzyCompare(dimming_->opacity(), dimmed)) {
            // Starts from the opacity now on screen. A load that ends while the content is at 0.8
            // fades from 0.8 to 1.0, without a jump to 0.58.
            dimAnimation_->setStartValue(dimming_->opacity());
            dimAnimation_->setEndValue(dimmed);
            dimAnimation_->start();
        }
    }

    failureCard_->setVisible(state.phase.kind() == BrowserLoadPhase::Kind::failed);
    failureCard_->findChild<QLabel*>(QStringLiteral("failureMessage"))->setText(state.phase.failureText());
    setCardShown(loadingTransition_, loading);
    setCardShown(preparingTransition_, services_.isPreparingPreview && services_.isPreparingPreview());
    // Comes after the texts and the visibility are set, because hidden cards are skipped and a
    // card's size depends on its message.
    placeCards();

    // A new listing needs the selection marked again even if it is the same. The flag makes the
    // first update pass it on too, even when it is empty.
    if (listingChanged || !hasShownSelection_ || shownSelection_ != state.selection)
        followSelection(state.selection);
}

// Works out which folder was just left when the user goes up, so that update() can put the
// keyboard on it. Going from 10/20/30 to 10 gives 20, the child of the new folder on the old path.
void BrowserFileAreaView::noteLocation(const std::optional<BrowserLocation>& location) {
    if (location == shownLocation_)
        return;
    // Any change of location drops a folder still waited for from an earlier step.
    returnTo_.reset();
    // The new location is stored before the early returns, so the next call compares with it
    // whatever happens here.
    const std::optional<BrowserLocation> left = std::exchange(shownLocation_, location);
    if (!left || !location || left->storageID != location->storageID ||
        location->path.size() >= left->path.size())
        return;
    // A shorter path counts as going up only if it is the start of the old one. From 10/20 to 11
    // gives nothing.
    for (qsizetype index = 0; index < location->path.size(); ++index)
        if (location->path[index].id != left->path[index].id)
            return;
    // The new path is strictly shorter, so its length is a valid index into the old path and
    // points at the first folder below the new one.
    returnTo_ = left->path[location->path.size()].id;
}

// Shows the browser's selection in both views, so that the hidden one is right when the mode
// changes, and brings a single newly selected object into view.
void BrowserFileAreaView::followSelection(const QSet<quint32>& selection) {
    // Worked out before the stored selection is replaced. A new listing with the same selection is
    // marked again but not scrolled.
    const bool changed = !hasShownSelection_ || shownSelection_ != selection;
    shownSelection_ = selection;
    hasShownSelection_ = true;
    list_->showSelection(selection);
    grid_->showSelection(selection);
    // Only one selected, visible object is scrolled to, and only when the selection changed.
    if (!changed || selection.size() != 1)
        return;
    const quint32 handle = *selection.begin();
    // The filter may hide a selected object, and then there is nothing to scroll to.
    if (!visibleHandles().contains(handle))
        return;
    // A selection made elsewhere (Quick Look stepping through the files, say) takes the keyboard's
    // place in the files with it, so the arrows go on from the file last chosen. One made in the
    // files themselves leaves it where the keys or the pointer put it.
    const QWidget* keys = QApplication::focusWidget();
    const bool madeHere = keys && (keys == list_->tree() || keys == grid_);
    if (content_ == BrowserFileAreaContent::grid) {
        if (!madeHere)
            grid_->setFocusedHandle(handle);
        grid_->scrollToHandle(handle, !(services_.reduceMotion && services_.reduceMotion()));
    } else if (content_ == BrowserFileAreaContent::list) {
        if (madeHere)
            list_->scrollToHandle(handle);
        else
            list_->setCurrentHandle(handle);
    }
}

// Keeps the order of the visible objects, along which the selection rules work when a range is
// picked.
QList<quint32> BrowserFileAreaView::visibleHandles() const {
    // The screen's last update derived them from the current state and preferences.
    QList<quint32> handles;
    handles.reserve(input_.objects.size());
    for (const MTPObject& object : input_.objects)
        handles.append(object.id);
    return handles;
}

// The grid reports clicks with their modifiers, and the shared rules turn them into a selection.
// With Shift and Control both held, Shift wins.
void BrowserFileAreaView::selectGridObject(const MTPObject& object, Qt::KeyboardModifiers modifiers) {
    BrowserSelectionIntent intent = BrowserSelectionIntent::single;
    if (modifiers & Qt::ShiftModifier)
        intent = BrowserSelectionIntent::range;
    else if (modifiers & Qt::ControlModifier)
        intent = BrowserSelectionIntent::toggle;
    const BrowserSelectionResult result = BrowserPresentationRules::selection(
        services_.browser->state().selection, object.id, intent, anchor_, visibleHandles());
    services_.browser->select(result.selection);
    // Kept for the next click, so that a range can start from an object picked earlier.
    anchor_ = result.anchor;
}

// Without a begin callback there is no dragging to the outside, and neither gestures nor progress
// are set up.
void BrowserFileAreaView::setUpDeviceDrag() {
    const DeviceDragServices& drag = services_.deviceDrag;
    if (!drag.begin)
        return;
    list_->setCopyProgress(drag.progress);
    grid_->setCopyProgress(drag.progress);
    // Progress reaches the views as a function, so when something changes they only need to be
    // painted again. Both are updated because either may be on screen.
    if (drag.observe)
        drag.observe(this, [this] {
            list_->tree()->viewport()->update();
            grid_->viewport()->update();
        });
    const auto dragged = [this](const MTPObject& pressed) { return draggedObjects(pressed); };
    // Run when a drag begins, so that the selection matches what is dragged: an unselected object
    // becomes the only one selected.
    const auto select = [this](const QList<MTPObject>& objects) {
        QSet<quint32> handles;
        for (const MTPObject& object : objects)
            handles.insert(object.id);
        if (services_.browser)
            services_.browser->select(handles);
    };
    // The gesture sits on the viewport because indexAt() expects viewport coordinates.
    auto* rows = new DeviceDragGesture(
        list_->tree()->viewport(), drag,
        [this](const QPoint& point) -> std::optional<MTPObject> {
            // A point off the rows gives an invalid index with row -1. The object is copied, so
            // the gesture does not keep a pointer into the model while the listing may change.
            const MTPObject* object = list_->model()->object(list_->tree()->indexAt(point).row());
            return object ? std::optional(*object) : std::nullopt;
        },
        dragged);
    rows->onBegin = select;
    auto* tiles = new DeviceDragGesture(
        grid_->viewport(), drag,
        [this](const QPoint& point) -> std::optional<MTPObject> {
            const MTPObject* object = grid_->objectAt(point);
            return object ? std::optional(*object) : std::nullopt;
        },
        dragged);
    tiles->onBegin = select;
}

// Pressing a selected object drags the selection, any other just itself. Only visible objects are
// taken: with 3 and 5 selected and 5 filtered out, a press on 3 drags 3 alone.
QList<MTPObject> BrowserFileAreaView::draggedObjects(const MTPObject& pressed) const {
    const QSet<quint32> selection =
        services_.browser ? services_.browser->state().selection : QSet<quint32>();
    if (!selection.contains(pressed.id))
        return {pressed};
    QList<MTPObject> objects;
    // Walks the listing instead of the set, because a QSet has no useful order and the objects
    // should go in the order shown.
    for (const MTPObject& object : input_.objects)
        if (selection.contains(object.id))
            objects.append(object);
    return objects;
}

void BrowserFileAreaView::selectAlone(const MTPObject& object) {
    services_.browser->select({object.id});
}

// Folders are navigated into and leave the selection alone; files are previewed.
void BrowserFileAreaView::openObject(const MTPObject& object) {
    if (object.isFolder()) {
        if (services_.open)
            services_.open(object);
        return;
    }
    // Quick Look takes no object and works on the selection, so the file has to be selected first.
    selectAlone(object);
    if (services_.quickLookSelection)
        services_.quickLookSelection();
}

// Builds the menu without showing it. Demo mode, write access and selection are read now, so an
// entry's state does not change while the menu is open.
QMenu* BrowserFileAreaView::contextMenu(const MTPObject& object, QWidget* parent) {
    using Action = BrowserContextMenuEntry::Action;
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("objectContextMenu"));
    const bool demo = services_.isDemoMode && services_.isDemoMode();
    const bool canWrite = services_.canAttemptWrite && services_.canAttemptWrite();
    for (const BrowserContextMenuEntry& entry :
         contextMenuEntries(object, services_.browser->state().selection, demo, canWrite,
                            bool(services_.quickLookSelection))) {
        if (entry.action == Action::divider) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(entry.text);
        action->setEnabled(entry.enabled);
        // Lets an entry be found by its action instead of its translated text.
        action->setData(int(entry.action));
        // The object is captured by value, because the listing may be replaced while the menu is
        // open.
        connect(action, &QAction::triggered, this, [this, object, kind = entry.action] {
            const auto run = [](const std::function<void()>& command) {
                if (command)
                    command();
            };
            switch (kind) {
            case Action::open:
                if (services_.open)
                    services_.open(object);
                break;
            case Action::quickLook:
                selectAlone(object);
                run(services_.quickLookSelection);
                break;
            case Action::download:
                // Keeps a selection that contains the object, in line with the "Download Selected"
                // wording; otherwise only the clicked object is downloaded.
                if (!services_.browser->state().selection.contains(object.id))
                    selectAlone(object);
                run(services_.downloadSelection);
                break;
            case Action::rename:
                // Narrows the selection to the clicked object before the command runs. With 3 and
                // 5 selected, renaming from 5 leaves only 5.
                selectAlone(object);
                run(services_.renameSelection);
                break;
            case Action::remove:
                // Deleting also takes only the clicked object, even when it is one of several
                // selected.
                selectAlone(object);
                run(services_.deleteSelection);
                break;
            case Action::divider:
                break;
            }
        });
    }
    return menu;
}

void BrowserFileAreaView::applyFonts() {
    for (QLabel* label : findChildren<QLabel*>())
        if (label->wordWrap())
            label->setFont(interfaceFont(12));
    empty_->setTexts(EmptyFolderTexts{}, {});
    // Tile and row sizes depend on the font, so both views are laid out again, whichever is
    // showing.
    grid_->relayoutForFonts();
    list_->tree()->doItemsLayout();
}

// Loads the current location again as a refresh. In demo mode, or before a location is set, the
// button does nothing.
void BrowserFileAreaView::retry() {
    if ((services_.isDemoMode && services_.isDemoMode()) || !services_.browser->state().location)
        return;
    services_.browser->start(*services_.browser->state().location, BrowserState::Origin::refresh, true);
}

// The shield and the cards lie outside the layout, so they do not follow a resize by themselves.
void BrowserFileAreaView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    inputShield_->setGeometry(contentHost_->geometry());
    placeCards();
}

bool BrowserFileAreaView::eventFilter(QObject* watched, QEvent* event) {
    // Keys wait for the listing; Tab still moves the focus on.
    if (loading_ && (watched == list_->tree() || watched == grid_) &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Returning true swallows the key. Letting Tab and Backtab through keeps the user from
        // being stuck in the files while a folder loads.
        return key != Qt::Key_Tab && key != Qt::Key_Backtab;
    }
    return QWidget::eventFilter(watched, event);
}

void BrowserFileAreaView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Focus that sits on nothing the user chose (none yet, or a page holding the files) comes to the
    // files; before the listing the host holds it and hands it to the list when the listing comes.
    const QWidget* focus = window()->focusWidget();
    // An ancestor of this view counts as focus that nobody chose. Any other focus widget, inside
    // the files or elsewhere in the window, keeps its place.
    if (focus && !focus->isAncestorOf(this))
        return;
    takeKeyboard();
}

// The host takes the focus first, so it still holds it when the page has no view to focus.
// update() recognises that case and hands the focus on later.
void BrowserFileAreaView::takeKeyboard() {
    contentHost_->setFocus(Qt::OtherFocusReason);
    focusContent();
}

// For the list it is the inner tree that takes the keys, not the widget around it. Blank and empty
// pages have no such widget.
QWidget* BrowserFileAreaView::contentWidget() const {
    if (content_ == BrowserFileAreaContent::grid)
        return grid_;
    if (content_ == BrowserFileAreaContent::list)
        return list_->tree();
    return nullptr;
}

void BrowserFileAreaView::focusContent() {
    if (QWidget* content = contentWidget())
        content->setFocus(Qt::OtherFocusReason);
}

// The signal handlers keep a reference to the transition, so it must live as long as this view, as
// its members do. The card owns the effect, and the view owns the animation.
void BrowserFileAreaView::setUpTransition(CardTransition& transition, QWidget* card) {
    transition.card = card;
    transition.effect = new CardTransitionEffect(card);
    card->setGraphicsEffect(transition.effect);
    transition.animation = new QVariantAnimation(this);
    transition.animation->setDuration(dimMilliseconds);
    transition.animation->setEasingCurve(QEasingCurve::OutQuad);
    // The animation runs a progress from 0 (gone) to 1 (in place): the opacity, and the scale
    // between its start and full size.
    connect(transition.animation, &QVariantAnimation::valueChanged, this,
            [&transition](const QVariant& value) {
                const qreal progress = value.toReal();
                transition.effect->setOpacity(progress);
                // Progress 0 gives the start scale and 1 the full size. A start scale of 0.9, for
                // instance, would give 0.95 halfway.
                transition.effect->setScale(cardStartScale + (1.0 - cardStartScale) * progress);
            });
    connect(transition.animation, &QAbstractAnimation::finished, this, [&transition] {
        // The card stays visible throughout its fade-out and is hidden only here. The flag tells
        // this apart from the end of a fade-in.
        if (!transition.shown)
            transition.card->hide();
    });
}

// Called on each update with the wanted state, so it must cope with being asked for the same thing
// again and with a change of direction midway.
void BrowserFileAreaView::setCardShown(CardTransition& transition, bool shown) {
    QVariantAnimation* animation = transition.animation;
    if (services_.reduceMotion && services_.reduceMotion()) {
        // The flag is kept up to date without animation too, so the next call is right if the
        // motion setting changes in between.
        transition.shown = shown;
        animation->stop();
        transition.effect->setOpacity(1.0);
        transition.effect->setScale(1.0);
        transition.card->setVisible(shown);
        return;
    }
    // The card is already there or on its way, and a running animation must not start over.
    if (transition.shown == shown)
        return;
    transition.shown = shown;
    // Only a hidden card starts from nothing. One still fading out is visible and keeps its
    // present opacity and scale.
    if (shown && !transition.card->isVisibleTo(this)) {
        transition.effect->setOpacity(0.0);
        transition.effect->setScale(cardStartScale);
        transition.card->show();
    }
    // A card that turns back midway leaves from, or returns to, where it stands.
    animation->stop();
    // A card told to hide at opacity 0.4 on its way in goes from 0.4 to 0, not from 1.
    const qreal from = transition.effect->opacity();
    const qreal to = shown ? 1.0 : 0.0;
    if (qFuzzyCompare(from, to)) {
        // With no distance to cover, no animation runs and its finished signal will not hide the
        // card, so the visibility is set directly.
        transition.card->setVisible(shown);
        return;
    }
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->start();
}

// Finds the transition by its card. The failure card has none and gives a null pointer, which the
// two lookups below pass on.
const BrowserFileAreaView::CardTransition* BrowserFileAreaView::transitionOf(const QWidget* card) const {
    for (const CardTransition* transition : {&loadingTransition_, &preparingTransition_})
        if (transition->card == card)
            return transition;
    return nullptr;
}

CardTransitionEffect* BrowserFileAreaView::cardEffect(const QWidget* card) const {
    const CardTransition* transition = transitionOf(card);
    return transition ? transition->effect : nullptr;
}

QVariantAnimation* BrowserFileAreaView::cardAnimation(const QWidget* card) const {
    const CardTransition* transition = transitionOf(card);
    return transition ? transition->animation : nullptr;
}

// Centres the visible cards over the files, no larger than the view itself.
void BrowserFileAreaView::placeCards() {
    for (QWidget* card : {failureCard_, loadingCard_, preparingCard_}) {
        // Asks about visibility relative to this view, so the cards are also placed while the
        // window is not yet on screen.
        if (!card->isVisibleTo(this))
            continue;
        const QSize size = card->sizeHint().boundedTo(this->size());
        // In a view of 600 by 400, a card of 200 by 100 is placed at (200, 150).
        card->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
        // Lifts the card above the input shield, which would otherwise cover its button. If
        // several are visible, the last one in the loop ends up on top.
        card->raise();
    }
}

} // namespace kestrune
