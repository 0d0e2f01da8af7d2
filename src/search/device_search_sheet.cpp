/*
 * Builds the modal search dialog around a DeviceSearch that it refers to but doesn't own, and
 * which must outlive it. Typing, buttons, scope clicks and row clicks call into the search; its
 * change signals come back to refresh(), which works out the visible state anew from
 * DeviceSearchRules and sets every part of it. The list model and the row delegate hold no copy of
 * the hits but look them up in the search each time, so the model has to be reset whenever the
 * results change. Hiding the sheet cancels a running search.
 */
#include "search/device_search_sheet.h"

#include "base/localization.h"
#include "search/device_search.h"
#include "search/device_search_rules.h"
#include "ui/button_styles.h"
#include "ui/divider_line.h"
#include "ui/mtp_theme.h"
#include "ui/pointer_hold.h"
#include "ui/symbol_button.h"
#include "ui/symbol_icons.h"
#include "ui/theme_palette.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrune {

// Plain text in a theme colour, resolved when painted so it follows the appearance; one-line
// labels elide at the end.
class SearchSheetLabel : public QLabel {
public:
    SearchSheetLabel(const ThemeColor& colour, const QFont& font, QWidget* parent)
        : QLabel(parent)
        , colour_(colour) {
        setFont(font);
        // Keeps a text that looks like markup from being read as rich text.
        setTextFormat(Qt::PlainText);
    }

protected:
    // Replaces QLabel's own painting, because the theme colour has to be resolved against this
    // widget at each paint instead of being fixed in a palette.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(colour_.resolved(this));
        painter.setFont(font());
        const QRect area = contentsRect();
        if (wordWrap())
            painter.drawText(area, int(alignment()) | Qt::TextWordWrap, text());
        else
            painter.drawText(area, int(alignment()),
                             fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }

private:
    ThemeColor colour_;
};

// The hits, answered from the search's list.
class DeviceSearchHitModel : public QAbstractListModel {
public:
    // Keeps a reference only; the search has to live as long as the model.
    explicit DeviceSearchHitModel(DeviceSearch& search, QObject* parent)
        : QAbstractListModel(parent)
        , search_(search) {}

    int rowCount(const QModelIndex& parent) const override {
        // The list is flat: a valid parent is itself a hit, and hits have no children.
        return parent.isValid() ? 0 : int(search_.searchResults().size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // The search may already hold fewer hits than the view last heard of, so a row past the
        // end gets an empty answer instead of an access out of range.
        if (!index.isValid() || index.row() >= search_.searchResults().size())
            return {};
        const DeviceSearchResult& hit = search_.searchResults()[index.row()];
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return hit.object.name;
        case Qt::ToolTipRole:
            return hit.location();
        default:
            return {};
        }
    }
    // The rows live in the search, so nothing changes between the two calls. The pair only makes
    // the view drop what it knows and ask again.
    void reload() {
        beginResetModel();
        endResetModel();
    }

private:
    DeviceSearch& search_;
};

namespace {

// Shared by nameWidth(), which decides how a name wraps when its row is measured, and paint(),
// which places the parts. A width changed in only one of them would let names outgrow their rows.
constexpr int iconWidth = 24;
constexpr int rowSpacing = 11;
constexpr int rowPadding = 12;

// A symbol drawn in a theme colour.
class SymbolView : public QWidget {
public:
    SymbolView(QString symbol, int size, const ThemeColor& colour, QWidget* parent)
        : QWidget(parent)
        , symbol_(std::move(symbol))
        , size_(size)
        , colour_(colour) {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Rendered for the pixel ratio of the screen the widget is on, so the symbol stays sharp
        // on dense displays.
        painter.drawPixmap(rect(),
                           SymbolIcons::tinted(symbol_, size_, colour_.resolved(this), devicePixelRatioF()));
    }

private:
    QString symbol_;
    int size_;
    ThemeColor colour_;
};

// A flat area in a theme colour.
class FilledArea : public QWidget {
public:
    FilledArea(const ThemeColor& colour, QWidget* parent)
        : QWidget(parent)
        , colour_(colour) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_.resolved(this)); }

private:
    ThemeColor colour_;
};

// A small turning arc while a search runs.
class ProgressArc : public QWidget {
public:
    explicit ProgressArc(QWidget* parent)
        : QWidget(parent) {
        setFixedSize(20, 20);
        setAccessibleName(localized("Searching"));
        // Each tick of 40 ms adds 12 degrees, so a full turn takes 30 ticks, or 1.2 seconds.
        timer_.setInterval(40);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            // The remainder keeps the angle below 360: 348 is followed by 0.
            angle_ = (angle_ + 12) % 360;
            update();
        });
    }

protected:
    // The timer runs only while the arc is visible. refresh() shows and hides it, so no ticks are
    // spent when no search is running.
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(MTPTheme::secondaryText().resolved(this), 2.2);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // drawArc counts in sixteenths of a degree, counter-clockwise. The negated start makes the
        // arc turn clockwise, and a span of 270 degrees leaves a quarter open. The inset of 2
        // leaves room for half the pen, 1.1, which would be cut off at the edge.
        painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -angle_ * 16, 270 * 16);
    }

private:
    QTimer timer_;
    int angle_ = 0;
};

// One segment of the scope picker.
class ScopeSegment : public QAbstractButton {
public:
    // Checkable but not exclusive by itself; the sheet's button group sees to it that one segment
    // is checked at a time.
    ScopeSegment(const QString& title, QWidget* parent)
        : QAbstractButton(parent) {
        setText(title);
        setCheckable(true);
        setFont(interfaceFont(11, QFont::Medium));
        // Reached with Tab but not focused by a click, so the text field keeps the cursor when the
        // scope is changed.
        setFocusPolicy(Qt::TabFocus);
    }
    QSize sizeHint() const override { return {100, 26}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        if (isChecked()) {
            painter.setPen(QPen(MTPTheme::border().resolved(this), 1));
            painter.setBrush(MTPTheme::accentSurface().resolved(this));
            painter.drawRoundedRect(area, 6, 6);
        }
        QColor colour = (isChecked() ? MTPTheme::primaryText() : MTPTheme::secondaryText()).resolved(this);
        // The sheet disables the whole picker while a search runs, which disables each segment
        // with it; the faded text shows that.
        if (!isEnabled())
            colour.setAlphaF(0.45);
        painter.setPen(colour);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// A hit row: icon, name over location, the size of a file, an arrow.
class HitDelegate : public QStyledItemDelegate {
public:
    // Owned by the view, whose viewport also supplies the row width for measuring.
    HitDelegate(DeviceSearch& search, QListView* view)
        : QStyledItemDelegate(view)
        , search_(search)
        , view_(view) {}

    // A long name wraps over several lines, so the height depends on the width left for it, which
    // in turn depends on the size text of that hit.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const DeviceSearchResult* hit = hitAt(index);
        const int width = view_->viewport()->width();
        if (!hit)
            return {width, DeviceSearchSheet::minimumRowHeight};
        const QFontMetrics name(nameFont());
        const QFontMetrics location(locationFont());
        // The rectangle is 100,000 high so that only its width limits the text, and the bounding
        // box gives the full wrapped height. To it come a gap of 3 and one line for the location.
        const int textHeight =
            name.boundingRect(QRect(0, 0, nameWidth(*hit, width), 100000), Qt::TextWordWrap, hit->object.name)
                .height() +
            3 + location.height();
        // The 16 extra pixels become 8 above and 8 below, as paint() centres the block. Short
        // names fall back to the minimum height.
        return {width, std::max(DeviceSearchSheet::minimumRowHeight, textHeight + 16)};
    }

    // Places the icon from the left, then the arrow and the size from the right, and gives the
    // name and location whatever lies between. `x` and `right` are the edges of that remaining
    // space and move inwards after each part.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const DeviceSearchResult* hit = hitAt(index);
        if (!hit)
            return;
        // The sheet's appearance decides the colours.
        const QWidget* widget = view_->window();
        // The painter is shared by all rows of the view; the matching restore keeps pen, brush,
        // font and hints from leaking into the next one.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect row = option.rect;
        if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected)) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(MTPTheme::card().resolved(widget));
            painter->drawRoundedRect(QRectF(row).adjusted(2, 1, -2, -1), 8, 8);
        }
        int x = row.left() + rowPadding;
        const bool folder = hit->object.isFolder();
        // Folders take the platform's highlight colour, files the muted text colour of the theme.
        const QColor iconColour = folder ? QApplication::palette(widget).color(QPalette::Highlight)
                                         : MTPTheme::secondaryText().resolved(widget);
        const QPixmap icon =
            SymbolIcons::tinted(DeviceSearchRules::symbol(*hit), 20, iconColour, widget->devicePixelRatioF());
        painter->drawPixmap(QRect(x + 2, row.center().y() - 10, 20, 20), icon);
        // In a row starting at 0, the text begins at 12 + 24 + 11 = 47.
        x += iconWidth + rowSpacing;

        const int arrowSize = 14;
        int right = row.right() - rowPadding;
        painter->drawPixmap(QRect(right - arrowSize, row.center().y() - arrowSize / 2, arrowSize, arrowSize),
                            SymbolIcons::tinted(QStringLiteral("arrow.right"), arrowSize,
                                                MTPTheme::tertiaryText().resolved(widget),
                                                widget->devicePixelRatioF()));
        right -= arrowSize + rowSpacing;
        // Empty for a folder, whose name then gets the space up to the arrow.
        const QString size = DeviceSearchRules::sizeText(*hit);
        if (!size.isEmpty()) {
            QFont sizeFont = interfaceFont(10, QFont::Medium);
            painter->setFont(sizeFont);
            painter->setPen(MTPTheme::secondaryText().resolved(widget));
            // Measured in the very font it is drawn with, so the rectangle fits the text exactly.
            const int sizeWidth = QFontMetrics(sizeFont).horizontalAdvance(size);
            painter->drawText(QRect(right - sizeWidth, row.top(), sizeWidth, row.height()),
                              Qt::AlignVCenter | Qt::AlignRight, size);
            right -= sizeWidth + rowSpacing;
        }

        // A very narrow row could leave zero or a negative width; 10 keeps the rectangle valid.
        const int textWidth = std::max(10, right - x);
        const QFontMetrics nameMetrics(nameFont());
        const QFontMetrics locationMetrics(locationFont());
        const QRect nameRect =
            nameMetrics.boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, hit->object.name);
        const int block = nameRect.height() + 3 + locationMetrics.height();
        // Centres name, gap and location as one block, so a row raised to the minimum height has
        // equal space above and below.
        int y = row.top() + (row.height() - block) / 2;
        painter->setFont(nameFont());
        painter->setPen(MTPTheme::primaryText().resolved(widget));
        painter->drawText(QRect(x, y, textWidth, nameRect.height()), Qt::TextWordWrap, hit->object.name);
        y += nameRect.height() + 3;
        painter->setFont(locationFont());
        painter->setPen(MTPTheme::secondaryText().resolved(widget));
        // Unlike the name, the location stays on one line and is elided; the model's tooltip
        // carries it in full.
        painter->drawText(QRect(x, y, textWidth, locationMetrics.height()), Qt::AlignLeft,
                          locationMetrics.elidedText(hit->location(), Qt::ElideRight, textWidth));
        painter->restore();
    }

private:
    static QFont nameFont() { return interfaceFont(12, QFont::Medium); }
    static QFont locationFont() { return interfaceFont(10); }
    // The pointer leads into the search's own list and holds only until that list changes, so it
    // is fetched anew in each call and never stored. A row past the end gives null, which both
    // callers handle.
    const DeviceSearchResult* hitAt(const QModelIndex& index) const {
        const QList<DeviceSearchResult>& hits = search_.searchResults();
        return index.row() < hits.size() ? &hits[index.row()] : nullptr;
    }
    int nameWidth(const DeviceSearchResult& hit, int rowWidth) const {
        // Takes off what stands beside the name: both paddings, icon, arrow and the gaps. A folder
        // in a row 500 wide keeps 500 - 24 - 24 - 11 - 14 - 11 = 416; a file gives up its size
        // text and one more gap as well.
        int width = rowWidth - 2 * rowPadding - iconWidth - rowSpacing - 14 - rowSpacing;
        const QString size = DeviceSearchRules::sizeText(hit);
        if (!size.isEmpty())
            width -= QFontMetrics(interfaceFont(10, QFont::Medium)).horizontalAdvance(size) + rowSpacing;
        return std::max(10, width);
    }

    DeviceSearch& search_;
    QListView* view_;
};

} // namespace

DeviceSearchSheet::DeviceSearchSheet(DeviceSearch& search, QWidget* parent)
    : QDialog(parent)
    , search_(search) {
    setObjectName(QStringLiteral("deviceSearch"));
    setWindowTitle(localized("Search Device"));
    setMinimumSize(minimumSheetSize);
    setModal(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Search bar.
    auto* bar = new FilledArea(MTPTheme::elevated(), this);
    bar->setObjectName(QStringLiteral("searchBar"));
    bar->setFixedHeight(searchBarHeight);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(18, 0, 18, 0);
    barRow->setSpacing(12);
    barRow->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), 18, MTPTheme::secondaryText(), bar));
    field_ = new QLineEdit(bar);
    field_->setObjectName(QStringLiteral("searchField"));
    field_->setFrame(false);
    field_->setFont(interfaceFont(14));
    field_->setPlaceholderText(localized("Search the entire device"));
    field_->setAccessibleName(localized("Search the entire device"));
    // Plain style on the bar: no field of its own behind the text.
    QPalette fieldPalette;
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    field_->setPalette(fieldPalette);
    barRow->addWidget(field_, 1);
    // Stands next to the clear button, but refresh() shows at most one of the two, and a hidden
    // widget takes no room in the layout, so they appear to share one place.
    progress_ = new ProgressArc(bar);
    progress_->setObjectName(QStringLiteral("searchProgress"));
    barRow->addWidget(progress_);
    // Drawn in a text colour of the theme: the icon theme's grey vanishes on the dark bar.
    clear_ = new SymbolButton(QStringLiteral("xmark.circle"), 18, MTPTheme::secondaryText(), bar);
    clear_->setObjectName(QStringLiteral("clearSearch"));
    clear_->setFixedSize(40, 40);
    clear_->setAccessibleName(localized("Clear Search"));
    clear_->setToolTip(localized("Clear Search"));
    // A click leaves the focus in the field, so typing can go on right after clearing.
    clear_->setFocusPolicy(Qt::TabFocus);
    barRow->addWidget(clear_);
    searchButton_ = new PrimaryButton(localized("Search"), bar);
    searchButton_->setObjectName(QStringLiteral("searchButton"));
    barRow->addWidget(searchButton_);
    auto* close = new QPushButton(localized("Close"), bar);
    close->setObjectName(QStringLiteral("closeButton"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Return in the field
    // could then press Close.
    close->setAutoDefault(false);
    barRow->addWidget(close);
    outer->addWidget(bar);
    outer->addWidget(new DividerLine(Qt::Horizontal, this));

    // Scope picker.
    scopePicker_ = new QWidget(this);
    scopePicker_->setObjectName(QStringLiteral("scopePicker"));
    scopePicker_->setAccessibleName(localized("Search scope"));
    scopePicker_->setFixedWidth(scopePickerWidth);
    auto* segments = new QHBoxLayout(scopePicker_);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(2);
    scopes_ = new QButtonGroup(this);
    scopes_->setExclusive(true);
    // One segment per scope. The enum value doubles as the button id, which refresh() uses to find
    // the segment and the click handler casts back to a scope.
    for (const DeviceSearchScope scope : allCases<DeviceSearchScope>()) {
        auto* segment = new ScopeSegment(deviceSearchScopeLabel(scope), scopePicker_);
        segment->setObjectName(QStringLiteral("scope-") + rawValue(scope));
        segments->addWidget(segment);
        scopes_->addButton(segment, int(scope));
    }
    auto* pickerRow = new QHBoxLayout;
    pickerRow->setContentsMargins(0, 14, 0, 6);
    // Equal stretches on both sides centre the fixed-width picker.
    pickerRow->addStretch(1);
    pickerRow->addWidget(scopePicker_);
    pickerRow->addStretch(1);
    outer->addLayout(pickerRow);

    // Content: the hits or the empty state.
    content_ = new QStackedWidget(this);
    list_ = new QListView(content_);
    list_->setObjectName(QStringLiteral("searchHits"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setMouseTracking(true);
    // Wrapped names give rows different heights; uniform sizes would force one height on them all.
    list_->setUniformItemSizes(false);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A click on a row is an action, revealing the hit, and leaves no selection behind.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    PointerHold::install(*list_);
    QPalette listPalette;
    // Together with the viewport setting below, this lets the canvas that the sheet paints show
    // through behind the rows.
    listPalette.setColor(QPalette::Base, Qt::transparent);
    list_->setPalette(listPalette);
    list_->viewport()->setAutoFillBackground(false);
    list_->setContentsMargins(10, 0, 10, 10);
    model_ = new DeviceSearchHitModel(search_, this);
    list_->setModel(model_);
    // The view doesn't take ownership of a delegate set on it, so the delegate is given the list
    // as its parent to be deleted with it.
    list_->setItemDelegate(new HitDelegate(search_, list_));
    content_->addWidget(list_);

    emptyState_ = new QWidget(content_);
    emptyState_->setObjectName(QStringLiteral("searchEmptyState"));
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setSpacing(10);
    empty->addStretch(1);
    auto* emptySymbol =
        new SymbolView(QStringLiteral("magnifyingglass"), 34, MTPTheme::tertiaryText(), emptyState_);
    empty->addWidget(emptySymbol, 0, Qt::AlignHCenter);
    emptyTitle_ = new SearchSheetLabel(MTPTheme::primaryText(), interfaceFont(16, QFont::Bold), emptyState_);
    emptyTitle_->setObjectName(QStringLiteral("emptyTitle"));
    emptyTitle_->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyTitle_);
    auto* explanation = new SearchSheetLabel(MTPTheme::secondaryText(), interfaceFont(11), emptyState_);
    explanation->setAlignment(Qt::AlignCenter);
    // Sends the label down the wrapping branch of its paint code; without it the explanation would
    // be elided to one line.
    explanation->setWordWrap(true);
    explanation->setText(localized("Enter a search term. Kestrune searches folders directly over MTP."));
    empty->addWidget(explanation);
    empty->addStretch(1);
    content_->addWidget(emptyState_);
    outer->addWidget(content_, 1);

    // textEdited fires only for the user's own input. With textChanged, the setText() in refresh()
    // would be sent back to the search as if it had been typed.
    connect(field_, &QLineEdit::textEdited, this,
            [this](const QString& text) { search_.setSearchQuery(text); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { search_.performSearch(); });
    connect(searchButton_, &QAbstractButton::clicked, this, [this] { search_.performSearch(); });
    // Clears the hits along with the query, as otherwise the old list would stay on screen under
    // an empty field.
    connect(clear_, &QAbstractButton::clicked, this, [this] {
        search_.setSearchQuery(QString());
        search_.setSearchResults({});
    });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // idClicked is raised by clicks and not by setChecked(), so refresh() can check a segment
    // without setting the scope again.
    connect(scopes_, &QButtonGroup::idClicked, this,
            [this](int id) { search_.setSearchScope(DeviceSearchScope(id)); });
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
        // Checked again here because the hits may have changed since the view drew the clicked
        // row.
        if (index.row() < search_.searchResults().size())
            search_.revealSearchResult(search_.searchResults()[index.row()]);
    });
    // Looping over the signals works only because all three have the same member pointer type.
    for (auto signal : {&DeviceSearch::searchQueryChanged, &DeviceSearch::searchScopeChanged,
                        &DeviceSearch::searchingChanged})
        connect(&search_, signal, this, &DeviceSearchSheet::refresh);
    connect(&search_, &DeviceSearch::searchResultsChanged, this, [this] {
        // The model is reset before refresh() may bring the list forward, so the list is not shown
        // with rows that no longer exist.
        model_->reload();
        refresh();
    });
    // The search may already hold a query, a scope or hits when the sheet is built, and no signal
    // will announce them.
    refresh();
}

DeviceSearchSheet::~DeviceSearchSheet() = default;

// Sets every part from the search's present state and remembers nothing itself, so it may be
// called at any time, in any order and repeatedly.
void DeviceSearchSheet::refresh() {
    const QString& query = search_.searchQuery();
    // setText() moves the cursor to the end. Without the comparison, each letter typed in the
    // middle of a word would throw the cursor out of its place.
    if (field_->text() != query)
        field_->setText(query);
    const DeviceSearchRules::SheetState state =
        DeviceSearchRules::sheetState(query, search_.isSearching(), !search_.searchResults().isEmpty());
    progress_->setVisible(state.accessory == DeviceSearchRules::FieldAccessory::progress);
    clear_->setVisible(state.accessory == DeviceSearchRules::FieldAccessory::clearButton);
    searchButton_->setEnabled(state.searchEnabled);
    scopePicker_->setEnabled(state.scopeEnabled);
    // The lookup gives null for an id without a button. Checking one segment unchecks the others,
    // since the group is exclusive.
    if (QAbstractButton* current = scopes_->button(int(search_.searchScope())))
        current->setChecked(true);
    emptyTitle_->setText(state.emptyTitle);
    content_->setCurrentWidget(state.showsList ? static_cast<QWidget*>(list_) : emptyState_);
}

// Puts the cursor in the field each time the sheet appears, so a query can be typed at once.
void DeviceSearchSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    field_->setFocus(Qt::OtherFocusReason);
}

void DeviceSearchSheet::hideEvent(QHideEvent* event) {
    // A spontaneous hide comes from the window system, for instance when the window is minimised,
    // and the search goes on then. A hide made by the program, such as closing the sheet, cancels
    // it.
    QDialog::hideEvent(event);
    // However the sheet went, nothing it started runs on.
    if (!event->spontaneous())
        search_.cancelSearch();
}

void DeviceSearchSheet::paintEvent(QPaintEvent*) {
    // Fills the whole sheet with the theme's canvas, the backdrop for the transparent list and the
    // empty state.
    QPainter(this).fillRect(rect(), MTPTheme::canvas().resolved(this));
}

} // namespace kestrune
