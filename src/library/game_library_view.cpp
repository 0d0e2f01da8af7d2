#include "library/game_library_view.h"

#include "base/localization.h"
#include "browser/browser_view_model.h"
#include "library/game_library.h"
#include "library/game_library_grid.h"
#include "library/game_library_hero.h"
#include "library/game_library_tiles.h"
#include "ui/divider_line.h"
#include "ui/mtp_theme.h"
#include "ui/plain_text.h"
#include "ui/pointer_hold.h"
#include "ui/symbol_icons.h"
#include "ui/theme_palette.h"
#include "ui/view_environment.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrune {

// --- Services ---

GameLibraryViewServices GameLibraryViewServices::forLibrary(GameLibrary& library, BrowserViewModel& browser) {
    QPointer<GameLibrary> source = &library;
    QPointer<BrowserViewModel> listing = &browser;
    GameLibraryViewServices services;
    services.listedObjects = [listing] { return listing ? listing->state().objects : QList<MTPObject>{}; };
    services.isLoading = [listing] {
        return listing && listing->state().phase.kind() == BrowserLoadPhase::Kind::loading;
    };
    services.hasSnapshot = [source] { return source && source->gameLibrarySnapshot().has_value(); };
    services.syntheticOrder = [source]() -> const SyntheticGameOrder* {
        return source ? &source->syntheticGameOrder() : nullptr;
    };
    services.entryFor = [source](const QString& name) -> std::optional<GameLibraryEntry> {
        return source ? source->gameLibraryEntry(name) : std::nullopt;
    };
    services.iconLoader = [source](const std::optional<GameLibraryEntry>& entry) -> GameImageLoader {
        return [source, entry](std::stop_token interest) -> QCoro::Task<std::optional<QImage>> {
            if (!source)
                return []() -> QCoro::Task<std::optional<QImage>> { co_return std::nullopt; }();
            return source->gameLibraryIconImage(entry, std::move(interest));
        };
    };
    services.iconGeneration = [source] { return source ? source->gameLibraryIconGeneration() : 0; };
    services.observe = [source, listing](QObject* context, std::function<void()> changed) {
        if (listing)
            QObject::connect(listing, &BrowserViewModel::stateChanged, context, changed);
        if (source) {
            QObject::connect(source, &GameLibrary::gameLibrarySnapshotChanged, context, changed);
            QObject::connect(source, &GameLibrary::gameLibraryIconObjectsChanged, context, changed);
        }
    };
    return services;
}

// --- Pieces of the screen ---

namespace {

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

// The header bar on the elevated surface.
class HeaderBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), MTPTheme::elevated().resolved(this));
    }
};

// The search field's rounded card.
class SearchBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(shape, MTPTheme::card().resolved(this));
        QColor outline = MTPTheme::border().resolved(this);
        outline.setAlphaF(outline.alphaF() * 0.68f);
        painter.setPen(QPen(outline, 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
};

} // namespace

// --- View ---

GameLibraryView::GameLibraryView(GameLibraryViewServices services, QWidget* parent)
    : QWidget(parent)
    , services_(std::move(services)) {
    setObjectName(QStringLiteral("gameLibraryView"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    QWidget* header = makeHeader();
    root->addWidget(header);
    root->addWidget(new DividerLine(Qt::Horizontal, this));

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("gameLibraryScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // The cards take the keyboard (the grid scrolls to the focused one); the column itself would
    // be a stop with nothing to show it.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll_);
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    // 22 points between the regions; the banner's own shadow room counts towards its gap.
    column->setSpacing(0);
    hero_ = new GameLibraryHero(content);
    column->addWidget(hero_);
    column->addSpacing(22 - GameLibraryHero::shadowRoom);
    column->addWidget(makeControls());
    column->addSpacing(22);

    loading_ = new QWidget(content);
    loading_->setMinimumHeight(220);
    auto* loadingRow = new QHBoxLayout(loading_);
    loadingRow->setSpacing(10);
    loadingRow->addStretch(1);
    auto* indicator = new QProgressBar(loading_);
    indicator->setRange(0, 0);
    indicator->setTextVisible(false);
    indicator->setFixedSize(64, 6);
    indicator->setAccessibleName(localized("Reading installed games…"));
    loadingRow->addWidget(indicator);
    QLabel* reading = PlainText::label(localized("Reading installed games…"), interfaceFont(12), loading_);
    secondaryLabels_.append(reading);
    loadingRow->addWidget(reading);
    loadingRow->addStretch(1);
    column->addWidget(loading_);

    const QString noGames = localized("No installed games found");
    noGamesWithoutSnapshot_ = new LibraryEmptyState(QStringLiteral("square.grid.2x2"), noGames,
                                                    GameLibraryScreenRules::noGamesDetail(false), content);
    noGamesWithSnapshot_ = new LibraryEmptyState(QStringLiteral("square.grid.2x2"), noGames,
                                                 GameLibraryScreenRules::noGamesDetail(true), content);
    noMatch_ = new LibraryEmptyState(QStringLiteral("magnifyingglass"), localized("No matching games"),
                                     localized("Try another title or clear the search field."), content);
    column->addWidget(noGamesWithoutSnapshot_);
    column->addWidget(noGamesWithSnapshot_);
    column->addWidget(noMatch_);

    grid_ = new GameLibraryGrid(content);
    grid_->setObjectName(QStringLiteral("gameLibraryGrid"));
    grid_->setReduceMotion([this] { return reduceMotion(); });
    grid_->setIconLoader(services_.iconLoader);
    column->addWidget(grid_);
    column->addStretch(1);
    scroll_->setWidget(content);
    root->addWidget(scroll_, 1);
    // The header stays drawn above the scrolling column.
    header->raise();

    connect(grid_, &GameLibraryGrid::cardActivated, this,
            [this](const MTPObject& game, const std::optional<GameLibraryEntry>& snapshotEntry) {
                if (services_.openDetail)
                    services_.openDetail(game, snapshotEntry);
            });
    PointerHold::install(*scroll_, grid_);
    connect(grid_, &GameLibraryGrid::ensureVisibleRequested, this, [this, content](const QRect& rect) {
        if (!PointerHold::allowsReveal(*scroll_,
                                       rect.translated(grid_->mapTo(scroll_->viewport(), QPoint()))))
            return;
        const QPoint centre = grid_->mapTo(content, rect.center());
        scroll_->ensureVisible(centre.x(), centre.y(), rect.width() / 2 + 8, rect.height() / 2 + 8);
    });
    if (services_.observe)
        services_.observe(this, [this] { scheduleRefresh(); });
    applyColours();
    refresh();
}

QWidget* GameLibraryView::makeHeader() {
    auto* header = new HeaderBar(this);
    header->setFixedHeight(headerHeight);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(18, 0, 12, 0);
    row->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addStretch(1);
    titles->addWidget(PlainText::label(localized("Game Library"), interfaceFont(18, QFont::Bold), header));
    QLabel* subtitle =
        PlainText::label(localized("Installed games reported by DBI MTP"), interfaceFont(11), header);
    secondaryLabels_.append(subtitle);
    titles->addWidget(subtitle);
    titles->addStretch(1);
    row->addLayout(titles);
    row->addStretch(1);
    return header;
}

QWidget* GameLibraryView::makeControls() {
    auto* controls = new QWidget(this);
    auto* row = new QHBoxLayout(controls);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    auto* box = new SearchBox(controls);
    box->setMaximumWidth(searchMaximumWidth);
    box->setMinimumHeight(44);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(12, 0, 2, 0);
    boxRow->setSpacing(9);
    auto* glass = new QLabel(box);
    glass->setObjectName(QStringLiteral("searchSymbol"));
    boxRow->addWidget(glass);
    search_ = new QLineEdit(box);
    search_->setObjectName(QStringLiteral("gameLibrarySearch"));
    search_->setFrame(false);
    search_->setFont(interfaceFont(12));
    search_->setPlaceholderText(localized("Search installed games"));
    search_->setAccessibleName(localized("Search installed games"));
    search_->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette transparent = search_->palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    search_->setPalette(transparent);
    boxRow->addWidget(search_, 1);
    clear_ = new QToolButton(box);
    clear_->setObjectName(QStringLiteral("clearSearch"));
    clear_->setAutoRaise(true);
    clear_->setFixedSize(40, 40);
    clear_->setIconSize(QSize(16, 16));
    clear_->setAccessibleName(localized("Clear search"));
    clear_->setToolTip(localized("Clear search"));
    clear_->setCursor(Qt::PointingHandCursor);
    clear_->setVisible(false);
    boxRow->addWidget(clear_);
    row->addWidget(box, 1);
    row->addStretch(0);

    count_ = PlainText::label({}, interfaceFont(10, QFont::Medium), controls);
    count_->setObjectName(QStringLiteral("gameCount"));
    secondaryLabels_.append(count_);
    row->addWidget(count_);

    sort_ = new QComboBox(controls);
    sort_->setObjectName(QStringLiteral("gameSort"));
    sort_->setFixedWidth(sortWidth);
    sort_->setAccessibleName(localized("Sort games"));
    for (const SortMode mode : GameLibraryScreenRules::sortModes())
        sort_->addItem(GameLibraryScreenRules::label(mode), GameLibraryScreenRules::rawValue(mode));
    row->addWidget(sort_);

    connect(search_, &QLineEdit::textChanged, this, [this] {
        clear_->setVisible(!search_->text().isEmpty());
        refreshVisible();
    });
    connect(clear_, &QToolButton::clicked, this, [this] { search_->clear(); });
    connect(sort_, &QComboBox::currentIndexChanged, this, [this](int index) {
        const QList<SortMode> modes = GameLibraryScreenRules::sortModes();
        if (index >= 0 && index < modes.size() && modes[index] != sortMode_) {
            sortMode_ = modes[index];
            refreshVisible();
        }
    });
    return controls;
}

QString GameLibraryView::query() const {
    return search_->text();
}

void GameLibraryView::setQuery(const QString& query) {
    search_->setText(query);
}

void GameLibraryView::setSortMode(SortMode mode) {
    sort_->setCurrentIndex(int(GameLibraryScreenRules::sortModes().indexOf(mode)));
}

QString GameLibraryView::countText() const {
    return count_->text();
}

bool GameLibraryView::isClearButtonShown() const {
    return !clear_->isHidden();
}

bool GameLibraryView::reduceMotion() const {
    if (services_.reduceMotion)
        return services_.reduceMotion();
    return ViewEnvironment::motionReduced();
}

void GameLibraryView::scheduleRefresh() {
    // Off screen nothing is read: the browser's listings come and go while another page shows.
    if (!isVisible()) {
        stale_ = true;
        return;
    }
    // Several changes of one turn (a listing and its snapshot) cost one evaluation.
    if (refreshScheduled_)
        return;
    refreshScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        if (refreshScheduled_)
            refresh();
    });
}

void GameLibraryView::refresh() {
    refreshScheduled_ = false;
    stale_ = false;
    listed_ = services_.listedObjects ? services_.listedObjects() : QList<MTPObject>{};
    const SyntheticGameOrder* order = services_.syntheticOrder ? services_.syntheticOrder() : nullptr;
    const QList<MTPObject> folders = InstalledGameLibrary::games(listed_);
    syntheticMode_ = folders.isEmpty();
    allGames_ = syntheticMode_ && order ? order->objects() : folders;
    hero_->setInputs(GameLibraryScreenRules::heroInputs(allGames_, listed_, services_.entryFor));
    grid_->setIconGeneration(services_.iconGeneration ? services_.iconGeneration() : 0);
    refreshVisible();
}

void GameLibraryView::refreshVisible() {
    const QList<MTPObject> visible =
        GameLibraryScreenRules::visibleGames(allGames_, search_->text(), sortMode_, services_.entryFor);
    const bool loading = services_.isLoading && services_.isLoading();
    content_ = GameLibraryScreenRules::content(loading, allGames_.size(), visible.size());
    count_->setText(GameLibraryScreenRules::countText(visible.size()));

    const bool hasSnapshot = services_.hasSnapshot && services_.hasSnapshot();
    loading_->setVisible(content_ == GameLibraryContent::loading);
    noGamesWithoutSnapshot_->setVisible(content_ == GameLibraryContent::noGames && !hasSnapshot);
    noGamesWithSnapshot_->setVisible(content_ == GameLibraryContent::noGames && hasSnapshot);
    noMatch_->setVisible(content_ == GameLibraryContent::noMatch);
    grid_->setVisible(content_ == GameLibraryContent::grid);

    visibleGames_ = visible;
    const SyntheticGameOrder* order = services_.syntheticOrder ? services_.syntheticOrder() : nullptr;
    const bool synthetic = syntheticMode_;
    auto entryFor = services_.entryFor;
    grid_->setGames(visible, [order, synthetic, entryFor](const MTPObject& game) {
        GameCardData card;
        card.snapshotEntry = order ? order->entry(game, synthetic) : std::nullopt;
        card.entry = card.snapshotEntry;
        if (!card.entry && entryFor)
            card.entry = entryFor(game.name);
        card.content = GameLibraryScreenRules::cardContent(game, card.entry);
        return card;
    });
}

void GameLibraryView::applyColours() {
    const QColor secondary = MTPTheme::secondaryText().resolved(this);
    for (QLabel* label : std::as_const(secondaryLabels_))
        setTextColour(label, secondary);
    if (auto* glass = findChild<QLabel*>(QStringLiteral("searchSymbol")))
        glass->setPixmap(
            SymbolIcons::tinted(QStringLiteral("magnifyingglass"), 15, secondary, devicePixelRatioF()));
    clear_->setIcon(QIcon(SymbolIcons::tinted(QStringLiteral("xmark.circle.fill"), 16,
                                              MTPTheme::tertiaryText().resolved(this), devicePixelRatioF())));
}

void GameLibraryView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

void GameLibraryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (stale_)
        refresh();
}

void GameLibraryView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The window showed something else: the search and the order start afresh next time.
    if (!event->spontaneous()) {
        search_->clear();
        setSortMode(SortMode::title);
    }
}

void GameLibraryView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), MTPTheme::canvas().resolved(this));
}

} // namespace kestrune
