/*
 * Builds the browser screen, which holds no listing of its own: refresh() reads the browser's
 * state, preferences, display settings and service callbacks, and rewrites title, crumbs, filter
 * indicator, summary and file area from them. Clicks and popup controls write to the browser, the
 * preferences or the settings, and the change handlers connected in the constructor bring the
 * result back through refresh(). A preference change first cuts the selection to what the filter
 * lets through. The texts and crumb targets come from plain functions that use no widgets. Dragged
 * files take a separate path, from dragEnterEvent through setDropTargeted and the overlay to the
 * acceptDrop callback.
 */
#include "browser/browser_view.h"

#include "base/localization.h"
#include "browser/browser_preferences.h"
#include "browser/browser_setting_keys.h"
#include "browser/browser_view_model.h"
#include "browser/file_row.h"
#include "mtp/dbi_storage_role.h"
#include "ui/breadcrumb_button.h"
#include "ui/desktop_keys.h"
#include "ui/divider_line.h"
#include "ui/mtp_theme.h"
#include "ui/theme_palette.h"
#include "ui/view_environment.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrune {

namespace BrowserScreenPresentation {

// The first case that applies wins, so the order matters: a storage with a non-zero
// accessCapability says "Read only" even if DBI would treat it as its installer.
QString storageSubtitle(const std::optional<MTPStorage>& storage, MTPDeviceProfile profile,
                        const QLocale& locale) {
    if (!storage)
        return localized("No storage available");
    if (storage->accessCapability != 0)
        return localized("Read only");
    if (profile == MTPDeviceProfile::dbi &&
        DBIStorageClassifier::role(*storage, profile) == DBIStorageRole::installer)
        return localized("DBI will process uploaded packages on the console");
    return localizedFormat("%1 free of %2")
        .arg(BrowserByteCount::text(storage->freeSpace, locale))
        .arg(BrowserByteCount::text(storage->capacity, locale));
}

// A selected id that is not in the visible list is left out. With objects 1, 2 and 3 visible and
// {2, 9} selected the text counts 1; with only {9} selected it counts 0 rather than falling back
// to the number of items.
QString selectionSummary(const QList<MTPObject>& visible, const QSet<quint32>& selection,
                         const QLocale& locale) {
    const AppLanguage language = AppLanguage::writingIn(locale);
    if (selection.isEmpty())
        return localizedCount("%Ln items", visible.size(), language);
    QList<MTPObject> selected;
    for (const MTPObject& object : visible)
        if (selection.contains(object.id))
            selected.append(object);
    QList<MTPObject> files;
    for (const MTPObject& object : selected)
        if (!object.isFolder())
            files.append(object);
    // A folder's size is not known: a selection of folders alone has no byte count to tell, rather
    // than "0 bytes".
    if (files.isEmpty())
        return localizedCount("%Ln selected", selected.size(), language);
    // localizedCount fills in %Ln and leaves %1 for the byte total. Folders count in the first
    // number but add nothing to the second: one folder and two files read as 3 selected with the
    // size of the two files.
    return localizedCount("%Ln selected \u00B7 %1", selected.size(), language)
        .arg(BrowserByteCount::text(BrowserPresentationRules::totalSize(files), locale));
}

// A date read out of the file name counts as much as a reported one. An empty list gives false.
bool showsModifiedDate(const QList<MTPObject>& visible) {
    return std::any_of(visible.begin(), visible.end(), [](const MTPObject& object) {
        return object.modifiedAt || BrowserPresentationRules::filenameDate(object.name);
    });
}

// Gives nothing both without a location and when the location's storage is no longer in the list;
// refresh() then falls back to its general titles.
std::optional<MTPStorage> currentStorage(const std::optional<BrowserLocation>& location,
                                         const QList<MTPStorage>& storages) {
    if (!location)
        return std::nullopt;
    for (const MTPStorage& storage : storages)
        if (storage.id == location->storageID)
            return storage;
    return std::nullopt;
}

BrowserLocation breadcrumbTarget(const BrowserLocation& location, int crumb) {
    BrowserLocation target{location.storageID, {}};
    // The count of kept components is crumb + 1, held within the path. For a path A/B/C, crumb 1
    // keeps A/B, crumb -1 keeps nothing and so leads to the root, and crumb 7 keeps all three.
    target.path = location.path.mid(0, std::clamp(crumb + 1, 0, int(location.path.size())));
    return target;
}

std::optional<FilterIndicator> filterIndicator(const QString& mediaFilterRaw) {
    switch (fromRawValue<BrowserMediaFilter>(mediaFilterRaw).value_or(BrowserMediaFilter::all)) {
    case BrowserMediaFilter::photos:
        return FilterIndicator{QStringLiteral("photo"), localized("Photos")};
    case BrowserMediaFilter::videos:
        return FilterIndicator{QStringLiteral("film"), localized("Videos")};
    // Written out instead of a default label, so a compiler that warns about switches can point
    // here when a filter is added to the enum.
    case BrowserMediaFilter::all:
        break;
    }
    return std::nullopt;
}

// The first value, writable, also picks the overlay's colour in Overlay::paintEvent; symbol and
// text must tell the same story as it does.
DropOverlayLook dropOverlay(bool canAttemptWrite) {
    if (canAttemptWrite)
        return {true, QStringLiteral("arrow.down.doc.fill"), localized("Release files to upload")};
    return {false, QStringLiteral("lock.fill"), localized("Read only")};
}

} // namespace BrowserScreenPresentation

// The dashed panel over the screen while files hover over it; takes no clicks.
class BrowserView::Overlay : public QWidget {
public:
    // Starts hidden and belongs to no layout: the owner gives it its geometry and shows it.
    explicit Overlay(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("dropOverlay"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }
    void setLook(const BrowserScreenPresentation::DropOverlayLook& look) {
        look_ = look;
        // The text is painted rather than held by a label, so assistive tools learn it from the
        // accessible name.
        setAccessibleName(look.text);
        update();
    }
    const BrowserScreenPresentation::DropOverlayLook& look() const { return look_; }

protected:
    // Painted from back to front: shadow, solid panel, a veil of the canvas colour, dashes, then
    // symbol and text. The solid panel has to follow the shadow, as it hides all of it but the
    // strip that sticks out below.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor tint =
            look_.writable ? MTPTheme::link().resolved(this) : MTPTheme::blocker().resolved(this);
        // The margin of 10 leaves room for the shadow, which is the same shape moved down by 8.
        const QRectF panel = QRectF(rect()).adjusted(10, 10, -10, -10);
        QPainterPath path;
        path.addRoundedRect(panel, MTPTheme::radius, MTPTheme::radius);
        QColor shadow = tint;
        shadow.setAlphaF(0.16);
        painter.fillPath(path.translated(0, 8), shadow);
        painter.fillPath(path, MTPTheme::elevated().resolved(this));
        QColor canvas = MTPTheme::canvas().resolved(this);
        canvas.setAlphaF(0.42);
        painter.fillPath(path, canvas);
        QPen dash(tint, 2);
        dash.setDashPattern({3.5, 2.5}); // 7-point dashes, 5-point gaps at width 2
        painter.strokePath(path, dash);
        const QFont font = interfaceFont(16, QFont::Bold);
        const int textHeight = QFontMetrics(font).height();
        // Centres the symbol (30), the gap (10) and the text line as one block. With a text height
        // of 20 and the centre at 200 the block starts at 170, and the text at 170 + 40 = 210 ends
        // at 230.
        const int top = int(panel.center().y()) - (30 + 10 + textHeight) / 2;
        const QPixmap symbol = browserSymbol(look_.symbol, 30, tint, devicePixelRatioF());
        painter.drawPixmap(QRect(int(panel.center().x()) - 15, top, 30, 30), symbol);
        painter.setFont(font);
        painter.setPen(tint);
        painter.drawText(QRect(0, top + 40, width(), textHeight), Qt::AlignHCenter | Qt::AlignTop,
                         look_.text);
    }

private:
    // A valid look for the time before the first setLook().
    BrowserScreenPresentation::DropOverlayLook look_ = BrowserScreenPresentation::dropOverlay(true);
};

namespace {

// The tip doubles as the accessible name, since the button shows no text. The icon is set inside
// the followAppearance callback, where its colour is resolved anew on each run instead of being
// fixed when the button is made.
QToolButton* symbolButton(const QString& symbol, const QString& tip, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    followAppearance(button, [button, symbol] {
        button->setIcon(QIcon(browserSymbol(symbol, 16, MTPTheme::secondaryText().resolved(button), 2.0)));
    });
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(40, 40);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    return button;
}

// A strip of the screen on a theme colour, resolved when it is painted.
class Band : public QWidget {
public:
    Band(QWidget* parent, const ThemeColor& colour, qreal opacity, int height)
        : QWidget(parent)
        , colour_(colour)
        , opacity_(opacity) {
        setFixedHeight(height);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor fill = colour_.resolved(this);
        fill.setAlphaF(opacity_);
        // The canvas goes first because the fill may be translucent: at opacity 0.55 the strip is
        // a blend of both colours, at 1 the fill covers the canvas.
        painter.fillRect(rect(), MTPTheme::canvas().resolved(this));
        painter.fillRect(rect(), fill);
    }

private:
    ThemeColor colour_;
    // From 0 to 1; it replaces the alpha the colour brings along.
    qreal opacity_;
};

QWidget* band(QWidget* parent, const ThemeColor& colour, qreal opacity, int height) {
    return new Band(parent, colour, opacity, height);
}

// Changes one role in a copy of the widget's current palette, so its other colours stay.
// WindowText is the role a QLabel draws its text with.
void setSecondary(QWidget* widget) {
    followAppearance(widget, [widget] {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::WindowText, MTPTheme::secondaryText().resolved(widget));
        widget->setPalette(palette);
    });
}

} // namespace

// The browser and preferences pointers are used unchecked and must not be null, while the
// callbacks may be empty and are tested before each call here. refresh() touches all the child
// widgets, so it can run only after the last of them is made.
BrowserView::BrowserView(BrowserViewServices services, QWidget* parent)
    : QWidget(parent)
    , services_(std::move(services)) {
    setObjectName(QStringLiteral("browserView"));
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QWidget* header = band(this, MTPTheme::elevated(), 1, 66);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(18, 10, 18, 10);
    headerLayout->setSpacing(2);
    title_ = new QLabel(header);
    title_->setObjectName(QStringLiteral("browserTitle"));
    // Storage names end up here. Plain text keeps a name with angle brackets from being read as
    // markup.
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(interfaceFont(18, QFont::Bold));
    subtitle_ = new QLabel(header);
    subtitle_->setObjectName(QStringLiteral("browserSubtitle"));
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setFont(interfaceFont(11));
    setSecondary(subtitle_);
    headerLayout->addWidget(title_);
    headerLayout->addWidget(subtitle_);

    QWidget* bar = band(this, MTPTheme::card(), 0.55, 42);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(12, 0, 8, 0);
    barLayout->setSpacing(8);
    auto* scroller = new QScrollArea(bar);
    scroller->setObjectName(QStringLiteral("breadcrumbs"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Stretches the crumb row to the width of the visible area, which gives the stretch at its end
    // the space to hold short paths at the left.
    scroller->setWidgetResizable(true);
    // A click on a crumb would otherwise give the row's scroll area the keyboard focus.
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->viewport()->setAutoFillBackground(false);
    crumbRow_ = new QWidget(scroller);
    // A crumb opens a place: a click on one gives the keyboard to the files there, wherever it was
    // (a sidebar row reached by Tab), as a click on a sidebar row does; Tab still reaches the crumbs.
    DesktopKeys::takeKeyboardByTabOnly(*crumbRow_);

    crumbLayout_ = new QHBoxLayout(crumbRow_);
    crumbLayout_->setContentsMargins(0, 0, 0, 0);
    crumbLayout_->setSpacing(5);
    scroller->setWidget(crumbRow_);
    // setWidget fills the row's background; the bar's own colour shows through instead.
    crumbRow_->setAutoFillBackground(false);
    barLayout->addWidget(scroller, 1);

    filterIndicator_ = new QToolButton(bar);
    filterIndicator_->setObjectName(QStringLiteral("filterIndicator"));
    filterIndicator_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    filterIndicator_->setAutoRaise(true);
    filterIndicator_->setMinimumHeight(40);
    filterIndicator_->setFont(interfaceFont(10, QFont::Medium));
    filterIndicator_->setToolTip(localized("Clear Filter"));
    filterIndicator_->setAccessibleName(localized("Filter"));
    filterIndicator_->setAccessibleDescription(localized("Clear Filter"));
    // Writes the preference and leaves the button alone: hiding it is the work of the
    // preferencesChanged handler, through refresh().
    connect(filterIndicator_, &QToolButton::clicked, this,
            [this] { services_.preferences->setMediaFilterRaw(QStringLiteral("all")); });
    summary_ = new QLabel(bar);
    summary_->setObjectName(QStringLiteral("selectionSummary"));
    summary_->setTextFormat(Qt::PlainText);
    summary_->setFont(interfaceFont(10, QFont::Medium));
    setSecondary(summary_);
    selectAll_ = symbolButton(QStringLiteral("checkmark.circle"), localized("Select All Files"),
                              QStringLiteral("selectAllButton"), bar);
    // Ctrl+A belongs to the menu bar's "Select All Files", which runs the same command: two
    // owners of one key make Qt refuse it as ambiguous.
    connect(selectAll_, &QToolButton::clicked, this, [this] {
        if (services_.selectAllVisible)
            services_.selectAllVisible();
    });
    viewOptions_ = symbolButton(QStringLiteral("slider.horizontal.3"), localized("View"),
                                QStringLiteral("viewOptionsButton"), bar);
    connect(viewOptions_, &QToolButton::clicked, this, &BrowserView::showViewOptions);
    // The casts give the braced list a single element type, without which the loop would not
    // compile.
    for (QWidget* widget : {static_cast<QWidget*>(filterIndicator_), static_cast<QWidget*>(summary_),
                            static_cast<QWidget*>(selectAll_), static_cast<QWidget*>(viewOptions_)})
        barLayout->addWidget(widget);

    fileArea_ = new BrowserFileAreaView(services_, this);
    const auto divider = [this] { return new DividerLine(Qt::Horizontal, this); };
    layout->addWidget(header);
    layout->addWidget(divider());
    layout->addWidget(bar);
    layout->addWidget(divider());
    // Header and bar have fixed heights, so the file area takes whatever height is left.
    layout->addWidget(fileArea_, 1);
    // Kept out of the layout because it lies over the other widgets; setDropTargeted() and
    // resizeEvent() fit it to the view instead.
    overlay_ = new Overlay(this);

    connect(services_.browser, &BrowserViewModel::stateChanged, this, &BrowserView::refresh);
    // The selection is cut before the redraw, so the summary and the file area are computed from
    // the selection that remains.
    connect(services_.preferences, &BrowserPreferences::preferencesChanged, this, [this] {
        reconcileVisibleSelection();
        refresh();
    });
    // The parameter is auto so that one handler serves settings of type QString, bool and double;
    // the new value is ignored, as refresh() reads the settings itself.
    const auto refreshOnChange = [this](auto) { refresh(); };
    Setting<QString>(BrowserSettingKeys::viewMode).onChange(this, refreshOnChange);
    Setting<bool>(BrowserSettingKeys::groupByDate).onChange(this, refreshOnChange);
    Setting<double>(BrowserSettingKeys::thumbnailSize).onChange(this, refreshOnChange);
    if (services_.observe)
        services_.observe(this, [this] { refresh(); });
    if (ViewEnvironment* environment = ViewEnvironment::shared())
        connect(environment, &ViewEnvironment::contentRebuildNeeded, this, [this] {
            applyFonts();
            refresh();
        });
    applyFonts();
    refresh();
    // Set last: a locale change that arrives during construction must not reach refresh(), because
    // the widget pointers have no value until the constructor assigns them.
    built_ = true;
}

void BrowserView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Sizes are written in the locale the window hands down, which reaches a view built before it
    // joined the window (or before a language change) only after its texts were set.
    if (event->type() == QEvent::LocaleChange && built_)
        refresh();
}

// The constructor ends with this call, so the sizes given here win over those set where the labels
// are made. A new size has to be entered here to have an effect.
void BrowserView::applyFonts() {
    // Built once with the text size of the moment; a change of it sets them again.
    title_->setFont(interfaceFont(18, QFont::Bold));
    subtitle_->setFont(interfaceFont(11));
    summary_->setFont(interfaceFont(10, QFont::Medium));
    filterIndicator_->setFont(interfaceFont(10, QFont::Medium));
    fileArea_->applyFonts();
}

// Collects what the file area needs in one input, updates the widgets above it along the way, and
// hands the input over near the end. It may run at any time after construction and as often as
// needed.
void BrowserView::refresh() {
    using namespace BrowserScreenPresentation;
    const BrowserState& state = services_.browser->state();
    const QLocale locale = this->locale();
    BrowserFileAreaInput input;
    // Read once for the whole pass, so the grouping asked of displayed() and the settings the file
    // area receives cannot differ.
    input.settings = BrowserDisplaySettings::read();
    const BrowserDisplayedListing& displayed = services_.browser->displayed(
        services_.preferences->options(), input.settings.groupByDate, QTimeZone::systemTimeZone(), locale);
    input.objects = displayed.objects;
    input.sections = displayed.sections;
    const QStringList pathNames = state.location ? state.location->pathNames() : QStringList();
    input.showsGameTitle = BrowserPresentationRules::showsGameTitleColumn(pathNames);
    // Asked of the displayed objects and not of the whole folder, so the answer can change with
    // the filter.
    input.showsModifiedDate = showsModifiedDate(input.objects);

    const std::optional<MTPStorage> storage =
        currentStorage(state.location, services_.storages ? services_.storages() : QList<MTPStorage>());
    // Without a profile callback the generic profile applies, which keeps DBI's sentence out of
    // the subtitle.
    const MTPDeviceProfile profile =
        services_.profile ? services_.profile() : MTPDeviceProfile(MTPDeviceProfile::generic);
    title_->setText(storage ? storage->displayName() : localized("Files"));
    subtitle_->setText(storageSubtitle(storage, profile, locale));
    rebuildCrumbs(state.location, storage ? storage->displayName() : localized("Root"));

    const std::optional<FilterIndicator> filter = filterIndicator(services_.preferences->mediaFilterRaw());
    filterIndicator_->setVisible(filter.has_value());
    if (filter) {
        const QColor accent = MTPTheme::link().resolved(this);
        filterIndicator_->setText(filter->name);
        filterIndicator_->setIcon(QIcon(browserSymbol(filter->symbol, 12, accent, 2.0)));
        filterIndicator_->setAccessibleDescription(filter->name);
        // The accent is written into the sheet as fixed numbers, so it is only as current as the
        // last refresh(). The alpha of 33 is out of 255, a tint of about 13 percent.
        filterIndicator_->setStyleSheet(
            QStringLiteral("QToolButton { color: %1; background: rgba(%2, %3, %4, 33); "
                           "border-radius: 13px; min-height: 26px; padding: 0 8px; }")
                .arg(accent.name())
                .arg(accent.red())
                .arg(accent.green())
                .arg(accent.blue()));
    }
    summary_->setText(selectionSummary(input.objects, state.selection, locale));
    // Goes by the displayed objects: a folder whose contents are all filtered out leaves nothing
    // to select.
    selectAll_->setEnabled(!input.objects.isEmpty());

    fileArea_->update(input);
    // Asked again on each refresh, so an overlay that is already showing changes its look when
    // writing becomes possible or stops being so.
    overlay_->setLook(dropOverlay(services_.canAttemptWrite && services_.canAttemptWrite()));
}

// Returned as a plain QWidget because Overlay is a private class defined in the source file alone.
QWidget* BrowserView::dropOverlayWidget() const {
    return overlay_;
}

// The separators are labels and so are not found. Crumbs that wait for deletion are missing too,
// because rebuildCrumbs() takes them out of the row at once.
QList<QAbstractButton*> BrowserView::crumbs() const {
    return crumbRow_->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly);
}

// Does nothing while location and root title stay the same, so a refresh for another reason, such
// as a new selection, does not replace a crumb that is being pressed or has the focus. The count
// check lets the first build through even if both values equal their defaults.
void BrowserView::rebuildCrumbs(const std::optional<BrowserLocation>& location, const QString& rootTitle) {
    if (location == crumbsFor_ && rootTitle == crumbsRootTitle_ && crumbLayout_->count() > 0)
        return;
    crumbsFor_ = location;
    crumbsRootTitle_ = rootTitle;
    // A crumb chosen from the keyboard goes with its row: the focus moves to the folder shown.
    const QWidget* focus = QApplication::focusWidget();
    // Must be read before the old crumbs are taken away, since a removed button can no longer hold
    // the focus; it is acted on once the new row stands.
    const bool crumbHadFocus = focus && crumbRow_->isAncestorOf(focus);
    // Later: the clicked crumb is still handling its click when its navigation publishes.
    while (QLayoutItem* item = crumbLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // Detached at once although the deletion waits, so that crumbs() does not list the old
            // buttons next to the new ones.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt() passes the layout item to the caller. Deleting it leaves its widget alone, and
        // for the stretch at the end, which has no widget, it is the whole clean-up.
        delete item;
    }
    const auto add = [this](const QString& title, int crumb) {
        auto* button = new BreadcrumbButton(title, crumbRow_);
        button->setFocusPolicy(Qt::TabFocus);
        // The index is captured by value and belongs to the path at the time of building.
        // crumbClicked() applies it to the location current at the click, where breadcrumbTarget()
        // clamps it.
        connect(button, &QAbstractButton::clicked, this, [this, crumb] { crumbClicked(crumb); });
        crumbLayout_->addWidget(button);
        // A child added to a visible parent starts out hidden, and a layout gives hidden widgets
        // no place, so it has to be shown before activate() below.
        button->show();
    };
    // For the path DCIM/Camera the row becomes the root (-1), a chevron, DCIM (0), a chevron,
    // Camera (1). Without a location the root crumb stands alone.
    add(rootTitle, -1);
    if (location) {
        for (int index = 0; index < location->path.size(); ++index) {
            auto* chevron = new QLabel(crumbRow_);
            followAppearance(chevron, [chevron] {
                chevron->setPixmap(browserSymbol(QStringLiteral("chevron.right"), 9,
                                                 MTPTheme::tertiaryText().resolved(chevron),
                                                 chevron->devicePixelRatioF()));
            });
            crumbLayout_->addWidget(chevron);
            chevron->show();
            add(location->path[index].name, index);
        }
    }
    crumbLayout_->addStretch(1);
    // Placed now rather than on the next turn of the event loop, so the bar never shows a frame
    // of crumbs at their old places.
    crumbLayout_->activate();
    if (crumbHadFocus)
        fileArea_->focusContent();
}

void BrowserView::crumbClicked(int crumb) {
    // Held as a copy, so the target is worked out from a location that start() cannot change
    // underneath.
    const std::optional<BrowserLocation> location = services_.browser->state().location;
    if (!location)
        return;
    // Demo mode loads the storage's demo objects whichever crumb was clicked, and never goes on to
    // start().
    if (services_.isDemoMode && services_.isDemoMode()) {
        if (services_.loadDemoObjects)
            services_.loadDemoObjects(location->storageID);
        return;
    }
    services_.browser->start(BrowserScreenPresentation::breadcrumbTarget(*location, crumb),
                             BrowserState::Origin::breadcrumb, false);
}

// Keeps the selected objects that pass the filter. With {1, 2, 3} selected and 3 a video,
// switching to photos leaves {1, 2}. Ids that are not among the current objects drop out as well.
void BrowserView::reconcileVisibleSelection() {
    const BrowserState& state = services_.browser->state();
    // Membership only: the filter decides it, the order does not matter.
    const BrowserMediaFilter filter = services_.preferences->options().mediaFilter;
    QSet<quint32> kept;
    bool anchorVisible = false;
    const std::optional<quint32> anchor = fileArea_->selectionAnchor();
    for (const MTPObject& object : state.objects) {
        if (!BrowserPresentationRules::passesFilter(object, filter))
            continue;
        if (state.selection.contains(object.id))
            kept.insert(object.id);
        anchorVisible = anchorVisible || (anchor && *anchor == object.id);
    }
    // Comes after the loop because it changes the state the loop reads.
    services_.browser->select(kept);
    // An anchor on an object the filter hides is cleared; one that is still visible stays, even if
    // its object is not selected.
    if (anchor && !anchorVisible)
        fileArea_->setSelectionAnchor(std::nullopt);
}

BrowserViewOptionsPopup::BrowserViewOptionsPopup(QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("viewOptions"));
    // The arrow and the rounded corners leave parts of the window bare.
    setAttribute(Qt::WA_TranslucentBackground);
    setFrameShape(QFrame::NoFrame);
    // 250 + 2 * 14 = 278 wide, which puts the arrow at 139 until placeBelow() moves it.
    setFixedWidth(contentWidth + 2 * padding);
    arrowX_ = width() / 2;
}

// For a 40 wide button from 900 to 940, the left edge is 940 - 278 = 662 and the arrow 920 - 662 =
// 258. For the same button at the left edge of a screen starting at 0, the left edge would be -238
// and is held at 0, with the arrow at 20.
void BrowserViewOptionsPopup::placeBelow(const QWidget* anchor) {
    const QPoint tip = anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height()));
    int left = anchor->mapToGlobal(QPoint(anchor->width(), 0)).x() - width();
    if (const QScreen* screen = anchor->screen()) {
        const QRect available = screen->availableGeometry();
        // QRect::right() is one less than left plus width, hence the + 1. The inner max keeps the
        // upper bound from falling below the lower one on a screen narrower than the popup, which
        // std::clamp does not allow.
        left =
            std::clamp(left, available.left(), std::max(available.left(), available.right() + 1 - width()));
    }
    // Corner radius plus half the arrow, 10 + 10 = 20: closer to a side the arrow's base would run
    // into the rounded corner.
    const int inset = int(std::ceil(cornerRadius)) + arrowWidth / 2;
    arrowX_ = std::clamp(tip.x() - left, inset, std::max(inset, width() - inset));
    move(left, tip.y());
    update();
}

void BrowserViewOptionsPopup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half pixel keeps the one-pixel border inside the widget and sharp; the top also leaves
    // the strip the arrow stands in.
    const QRectF body = QRectF(rect()).adjusted(0.5, arrowHeight + 0.5, -0.5, -0.5);
    QPainterPath panel;
    panel.addRoundedRect(body, cornerRadius, cornerRadius);
    QPainterPath arrow;
    // The base lies one pixel inside the panel so that the two shapes overlap. united() then gives
    // one outline, with no border line between arrow and panel.
    arrow.moveTo(arrowX_ - arrowWidth / 2.0, body.top() + 1);
    arrow.lineTo(arrowX_, 0.5);
    arrow.lineTo(arrowX_ + arrowWidth / 2.0, body.top() + 1);
    arrow.closeSubpath();
    const QPainterPath shape = panel.united(arrow).simplified();
    painter.fillPath(shape, MTPTheme::elevated().resolved(this));
    painter.setPen(QPen(MTPTheme::border().resolved(this), 1));
    painter.drawPath(shape);
}

void BrowserViewOptionsPopup::keyPressEvent(QKeyEvent* event) {
    // Qt matches the window's shortcuts against the open popup, so none of them would act here.
    QWidget* below = parentWidget() ? parentWidget()->window() : nullptr;
    // Holds the key together with its modifiers, so a shortcut has to match in both.
    const QKeySequence keys(event->keyCombination());
    QAction* command = nullptr;
    int matches = 0;
    // Shortcuts bound to a single widget or its children are passed over, as they depend on where
    // the focus is in the window. Without a parent the list is empty, and the key goes to the base
    // class.
    for (QAction* action : below ? below->findChildren<QAction*>() : QList<QAction*>())
        if (action->isEnabled() && action->isVisible() && action->shortcutContext() != Qt::WidgetShortcut &&
            action->shortcutContext() != Qt::WidgetWithChildrenShortcut &&
            action->shortcuts().contains(keys)) {
            command = action;
            ++matches;
        }
    // As Qt does with a key two commands claim: neither runs.
    if (matches != 1) {
        // Besides leaving the key unhandled, the base class closes a popup on Escape.
        QFrame::keyPressEvent(event);
        return;
    }
    // Closed as by a click elsewhere, so the command acts on the window with the keyboard back there.
    close();
    // With WA_DeleteOnClose, close() merely schedules the deletion, so this function can still go
    // on to run the command.
    command->trigger();
}

// Builds a new popup from the current settings on each call. Its controls write straight to the
// settings and preferences, and the view follows through the handlers set up in the constructor.
// The returned pointer is good only until the popup closes, as closing deletes it.
QWidget* BrowserView::showViewOptions() {
    auto* popup = new BrowserViewOptionsPopup(this);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(popup);
    // The top margin is 14 + 9 = 23, so the contents start below the arrow's strip.
    column->setContentsMargins(BrowserViewOptionsPopup::padding,
                               BrowserViewOptionsPopup::padding + BrowserViewOptionsPopup::arrowHeight,
                               BrowserViewOptionsPopup::padding, BrowserViewOptionsPopup::padding);
    column->setSpacing(12);
    const BrowserDisplaySettings settings = BrowserDisplaySettings::read();
    BrowserPreferences* preferences = services_.preferences;

    auto* modes = new QWidget(popup);
    auto* modesLayout = new QHBoxLayout(modes);
    modesLayout->setContentsMargins(0, 0, 0, 0);
    modesLayout->setSpacing(0);
    // A button group is exclusive by default: checking one mode unchecks the other.
    auto* group = new QButtonGroup(modes);
    const std::pair<QString, QString> modeChoices[] = {{QStringLiteral("list"), localized("List")},
                                                       {QStringLiteral("grid"), localized("Grid")}};
    for (const auto& [raw, text] : modeChoices) {
        auto* button = new QToolButton(modes);
        button->setObjectName(QStringLiteral("viewMode-") + raw);
        button->setText(text);
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIcon(QIcon(browserSymbol(raw == QLatin1String("list") ? QStringLiteral("list.bullet")
                                                                         : QStringLiteral("square.grid.2x2"),
                                            14, MTPTheme::secondaryText().resolved(this), 2.0)));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setChecked(BrowserDisplaySettings::parseViewMode(raw) == settings.viewMode);
        group->addButton(button);
        modesLayout->addWidget(button);
        // Connected to clicked rather than toggled, so the button that loses its check writes
        // nothing.
        connect(button, &QToolButton::clicked, popup,
                [raw] { Setting<QString>(BrowserSettingKeys::viewMode).set(raw); });
    }
    column->addWidget(modes);

    auto* form = new QFormLayout;
    // Shows the localized text and keeps the raw value as item data, so what is stored does not
    // depend on the language.
    const auto picker = [popup](const QString& name, const QList<std::pair<QString, QString>>& choices,
                                const QString& current, std::function<void(const QString&)> write) {
        auto* box = new QComboBox(popup);
        box->setObjectName(name);
        for (const auto& [raw, text] : choices)
            box->addItem(text, raw);
        // findData() gives -1 for a value that is not among the choices; the box then shows the
        // first one.
        box->setCurrentIndex(std::max(0, box->findData(current)));
        // activated is sent for the user's choices only, so setting the current index writes
        // nothing back. The writer is captured by value because it has to outlive this call.
        QObject::connect(box, &QComboBox::activated, popup,
                         [box, write](int index) { write(box->itemData(index).toString()); });
        return box;
    };
    form->addRow(
        localized("Filter"),
        picker(QStringLiteral("filterPicker"),
               {{"all", localized("All")}, {"photos", localized("Photos")}, {"videos", localized("Videos")}},
               rawValue(preferences->options().mediaFilter),
               [preferences](const QString& raw) { preferences->setMediaFilterRaw(raw); }));
    form->addRow(localized("Sort"),
                 picker(QStringLiteral("sortPicker"),
                        {{"name", localized("Name")},
                         {"date", localized("Date")},
                         {"size", localized("Size")},
                         {"type", localized("Type")}},
                        rawValue(preferences->options().sortField),
                        [preferences](const QString& raw) { preferences->setSortFieldRaw(raw); }));
    form->addRow(localized("Direction"),
                 picker(QStringLiteral("directionPicker"),
                        {{"ascending", localized("Ascending")}, {"descending", localized("Descending")}},
                        rawValue(preferences->options().sortDirection),
                        [preferences](const QString& raw) { preferences->setSortDirectionRaw(raw); }));
    column->addLayout(form);
    auto* group_ = new QCheckBox(localized("Group by date"), popup);
    group_->setObjectName(QStringLiteral("groupByDate"));
    group_->setChecked(settings.groupByDate);
    // Connected after the initial state is set, so opening the popup does not write the setting.
    connect(group_, &QCheckBox::toggled, popup,
            [](bool on) { Setting<bool>(BrowserSettingKeys::groupByDate).set(on); });
    column->addWidget(group_);

    // Decided once, while the popup is being built.
    if (settings.viewMode == BrowserViewMode::grid) {
        auto* caption = new QLabel(localized("Thumbnail size"), popup);
        caption->setFont(interfaceFont(10));
        setSecondary(caption);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* small = new QLabel(popup);
        small->setPixmap(browserSymbol(QStringLiteral("photo"), 12, MTPTheme::tertiaryText().resolved(this),
                                       devicePixelRatioF()));
        auto* slider = new QSlider(Qt::Horizontal, popup);
        slider->setObjectName(QStringLiteral("thumbnailSlider"));
        slider->setAccessibleName(localized("Thumbnail size"));
        // Steps of 20 from 92 to 192: the slider counts steps.
        slider->setRange(0, 5);
        slider->setPageStep(1);
        // Rounds to the nearest step and then clamps: a stored 132 is step 2, and a stored 250
        // ends at step 5. The handler is connected afterwards, so a size between two steps stays
        // as stored until the slider is moved.
        slider->setValue(std::clamp(int(std::lround((settings.thumbnailSize - 92) / 20)), 0, 5));
        connect(slider, &QSlider::valueChanged, popup,
                [](int step) { Setting<double>(BrowserSettingKeys::thumbnailSize).set(92.0 + 20.0 * step); });
        auto* large = new QLabel(popup);
        large->setPixmap(browserSymbol(QStringLiteral("photo.fill"), 16,
                                       MTPTheme::secondaryText().resolved(this), devicePixelRatioF()));
        row->addWidget(small);
        row->addWidget(slider, 1);
        row->addWidget(large);
        auto* sizeGroup = new QVBoxLayout;
        sizeGroup->setSpacing(6);
        sizeGroup->addWidget(caption);
        sizeGroup->addLayout(row);
        column->addLayout(sizeGroup);
    }
    // The size has to be settled before the popup is placed, and both come before show(), so it
    // does not appear somewhere else first.
    popup->adjustSize();
    popup->placeBelow(viewOptions_);
    popup->show();
    return popup;
}

// Returns early when nothing changes, so dropTargetedChanged is sent once per change. Look and
// geometry are brought up to date before the overlay is shown.
void BrowserView::setDropTargeted(bool targeted) {
    if (dropTargeted_ == targeted)
        return;
    dropTargeted_ = targeted;
    overlay_->setLook(
        BrowserScreenPresentation::dropOverlay(services_.canAttemptWrite && services_.canAttemptWrite()));
    overlay_->setGeometry(rect());
    overlay_->setVisible(targeted);
    overlay_->raise();
    // Sent last, so a listener finds isDropTargeted() and the overlay already in their new state.
    emit dropTargetedChanged(targeted);
}

void BrowserView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Keeps the overlay over the whole view if the window changes size during a drag.
    overlay_->setGeometry(rect());
}

void BrowserView::dragEnterEvent(QDragEnterEvent* event) {
    // A drag from this application itself (device items on their way out) is no upload: dropped
    // back here it would copy the device's files onto the device again.
    if (event->source()) {
        event->ignore();
        return;
    }
    // Only files of this computer can be uploaded: a web link or text is refused here, before the
    // overlay promises an upload the drop would not make.
    const QList<QUrl> urls = event->mimeData()->urls();
    // One local file is enough, even among web links. The list is not cut down here: dropEvent()
    // passes it on whole.
    const bool anyLocalFile = std::any_of(urls.cbegin(), urls.cend(), [](const QUrl& url) {
        return url.isLocalFile() && !url.toLocalFile().isEmpty();
    });
    if (!anyLocalFile) {
        event->ignore();
        return;
    }
    // Accepted whether or not writing is possible: a read-only device shows the overlay with its
    // lock, and the decision on the files is left to acceptDrop.
    event->acceptProposedAction();
    setDropTargeted(true);
}

void BrowserView::dragLeaveEvent(QDragLeaveEvent*) {
    setDropTargeted(false);
}

void BrowserView::dropEvent(QDropEvent* event) {
    // Qt sends no drag-leave event after a drop, so the overlay has to be taken down here. Doing
    // it first makes that independent of what acceptDrop returns.
    setDropTargeted(false);
    const QList<QUrl> urls = event->mimeData()->urls();
    // Without a callback the drop counts as refused, and the source of the drag is told so through
    // ignore().
    const bool accepted = services_.acceptDrop && services_.acceptDrop(urls);
    if (accepted)
        event->acceptProposedAction();
    else
        event->ignore();
}

} // namespace kestrune
