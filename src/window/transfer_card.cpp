/*
 * Shows the transfer queue as a card with two forms, a short summary and a full view, of which
 * refresh() shows one at a time. Signals from the queue, the model and the history lead to
 * refresh(), which brings the two item lists up to date, reads their tallies, asks
 * TransferPanelRules for a layout and applies it, then has fitContent() settle the size. Queue
 * changes are spaced out by a timer, while model and history changes refresh at once. The transfer
 * buttons pass their requests to the model.
 */
#include "window/transfer_card.h"

#include "base/localization.h"
#include "transfers/transfer_history_store.h"
#include "transfers/transfer_queue_store.h"
#include "ui/button_styles.h"
#include "ui/contextual_symbol.h"
#include "ui/divider_line.h"
#include "ui/plain_text.h"
#include "ui/symbol_button.h"
#include "ui/symbol_icons.h"
#include "ui/theme_palette.h"
#include "ui/themed_label.h"
#include "ui/view_environment.h"
#include "window/transfer_history_row.h"
#include "window/transfer_panel_model.h"
#include "window/transfer_panel_rules.h"
#include "window/transfer_queue_list_view.h"
#include "window/transfer_queue_row.h"
#include "window/transfer_queue_tally.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

namespace kestrune {

namespace {

// The bar counts in thousandths, so that small steps of a fraction show: 0.457 is 457.
constexpr int progressScale = 1000;

QLabel* textLabel(const QFont& font, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Sets both roles because labels draw with WindowText and buttons with ButtonText. Light or dark
// is decided at the call, from the palette the widget has then.
void setTextColour(QWidget* widget, const ThemeColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour.resolved(MTPTheme::isDarkAppearance(palette)));
    palette.setColor(QPalette::ButtonText, colour.resolved(MTPTheme::isDarkAppearance(palette)));
    widget->setPalette(palette);
}

QToolButton* makeCloseButton(QWidget* parent) {
    auto* button = new SymbolButton(QStringLiteral("xmark"), 14, MTPTheme::secondaryText(), parent);
    button->setFixedSize(40, 40);
    button->setAccessibleName(localized("Close"));
    button->setToolTip(localized("Close"));
    return button;
}

QPushButton* plainButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setMinimumHeight(40);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The card's part below its title row and bar: as high as its content at the card's width, lower
// where the card's room ends, and then it scrolls.
class CardBody final : public QScrollArea {
public:
    explicit CardBody(QWidget* parent)
        : QScrollArea(parent) {
        setObjectName(QStringLiteral("transferCardBody"));
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setWidgetResizable(true);
        // Tab goes to the controls inside, which are scrolled into view as they take the keyboard.
        setFocusPolicy(Qt::NoFocus);
        viewport()->setAutoFillBackground(false);
    }

    void setContent(QWidget* content) {
        // Takes ownership of the content and turns its background filling on, so the line that
        // turns it off must come after.
        setWidget(content);
        // The card's surface shows through.
        content->setAutoFillBackground(false);
        content->installEventFilter(this);
    }

    // The width its content is measured at: the card's own.
    void setMeasureWidth(int width) {
        measureWidth_ = width;
        updateGeometry();
    }

    // Wrapped text is higher in a narrower column, so content that knows its height for a width is
    // asked at the card's width, not at the width it would like. Without content the height is 0.
    int contentHeight() const {
        const QWidget* content = widget();
        if (!content)
            return 0;
        return content->hasHeightForWidth() ? content->heightForWidth(measureWidth_)
                                            : content->sizeHint().height();
    }

    QSize sizeHint() const override { return {measureWidth_, contentHeight()}; }
    // Never squeezed below its content where the card's room leaves it that much: a card shown as
    // a window of its own grows with its content as the card in the window does.
    QSize minimumSizeHint() const override { return {0, std::min(contentHeight(), maximumHeight())}; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The content grew or shrank (rows came, the recent transfers opened): the card asks again
        // how high it is, and the scroll range follows.
        if (watched == widget() && event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            // QScrollArea works out its scroll range anew on a LayoutRequest of its own, and this
            // one was the content's. It is posted, not sent, so that it is handled after the
            // content's event has run its course.
            QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
        }
        return QScrollArea::eventFilter(watched, event);
    }

private:
    int measureWidth_ = TransferPanelRules::cardWidth;
};

} // namespace

// The stores and the model must outlive the card, which keeps references to them. Widgets and
// timer are made before the first refresh(), which writes to them, and the history rows before it
// too, since it ends by measuring the card.
TransferCard::TransferCard(TransferQueueStore& queue, TransferHistoryStore& history,
                           TransferPanelModel& model, QWidget* parent)
    : SurfaceCard(true, parent)
    , queue_(queue)
    , historyStore_(history)
    , model_(model) {
    setObjectName(QStringLiteral("transferCard"));
    buildCompact();
    buildFull();
    pendingRefresh_ = new QTimer(this);
    pendingRefresh_->setObjectName(QStringLiteral("queueRefresh"));
    pendingRefresh_->setSingleShot(true);
    connect(pendingRefresh_, &QTimer::timeout, this, &TransferCard::refresh);
    // The position is just noted here: itemsChanged is what leads to a refresh, and the positions
    // gather until takeQueue() has used them.
    connect(&queue_, &TransferQueueStore::itemChanged, this, [this](qsizetype position) {
        changedPositions_.append(position);
        sawItemChange_ = true;
    });
    connect(&queue_, &TransferQueueStore::itemsChanged, this, &TransferCard::queueChanged);
    connect(&model_, &TransferPanelModel::changed, this, [this] {
        // Which items stand apart may have changed with it.
        listsStale_ = true;
        refresh();
    });
    connect(&historyStore_, &TransferHistoryStore::entriesChanged, this, [this] {
        refreshHistory();
        refresh();
    });
    refreshHistory();
    refresh();
}

void TransferCard::buildCompact() {
    compact_ = new QWidget(this);
    // Wider where the title and "Details" need it (large text, longer languages): the title stays
    // on one line.
    compact_->setMinimumWidth(TransferPanelRules::cardWidth);
    compact_->setMinimumHeight(44);
    auto* row = new QHBoxLayout(compact_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    compactSymbol_ = new ContextualSymbol(QStringLiteral("checkmark.circle.fill"), 16, compact_);
    compactSymbol_->setColour(MTPTheme::success());
    row->addWidget(compactSymbol_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    compactTitle_ = textLabel(interfaceFont(12, QFont::Bold), compact_);
    compactTitle_->setObjectName(QStringLiteral("compactTitle"));
    compactTitle_->setText(localized("Transfer complete"));

    texts->addWidget(compactTitle_);
    compactSummary_ = new ThemedLabel(MTPTheme::secondaryText(), interfaceFont(10.5), compact_);
    compactSummary_->setWordWrap(true);
    texts->addWidget(compactSummary_);
    row->addLayout(texts, 1);
    details_ = plainButton(localized("Details"), compact_);
    connect(details_, &QPushButton::clicked, this, [this] { model_.expandTransferSummary(); });
    row->addWidget(details_);
    compactClose_ = makeCloseButton(compact_);
    connect(compactClose_, &QToolButton::clicked, this, [this] { model_.dismissTransferQueue(); });
    row->addWidget(compactClose_);
    contentLayout()->addWidget(compact_);
}

// The title row and the bar stand in the outer column and the rest in a scrolling body, so that
// Cancel, Close and the progress stay in place however long the queue gets. The sections are made
// here once; refresh() shows and hides them.
void TransferCard::buildFull() {
    full_ = new QWidget(this);
    auto* column = new QVBoxLayout(full_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    TransferPanelRules::Situation situation;
    situation.isTransferring = model_.isTransferring();
    // Drawn first with the symbol the card will show, so that it does not change on first sight.
    const TransferPanelRules::Groups groups = TransferPanelRules::groups(
        queue_.items(), [this](const QUuid& id) { return model_.isCarriedOver(id); });
    headerSymbol_ =
        new ContextualSymbol(TransferPanelRules::layout(groups.current, situation).headerSymbol, 16, full_);
    headerSymbol_->setColour(MTPTheme::link());
    header->addWidget(headerSymbol_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = textLabel(interfaceFont(12, QFont::Bold), full_);
    title_->setObjectName(QStringLiteral("cardTitle"));
    title_->setWordWrap(true);
    summary_ = new ThemedLabel(MTPTheme::secondaryText(), interfaceFont(11), full_);
    summary_->setObjectName(QStringLiteral("cardSummary"));
    // Under the title, whole: a summary too long to stand on one line beside "Cancel" (large text,
    // longer languages, a long queue's counts and time left) takes a second line.
    summary_->setWordWrap(true);
    texts->addWidget(title_);
    texts->addWidget(summary_);
    header->addLayout(texts, 1);
    cancel_ = new QPushButton(localized("Cancel"), full_);
    // Qt ignores the shortcut of a hidden button, so Escape cancels while refresh() has this
    // button shown and is free for other uses otherwise.
    cancel_->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(cancel_, &QPushButton::clicked, this, [this] { model_.cancelTransfer(); });
    header->addWidget(cancel_);
    close_ = makeCloseButton(full_);
    connect(close_, &QToolButton::clicked, this, [this] { model_.dismissTransferQueue(); });
    header->addWidget(close_);
    column->addLayout(header);

    progress_ = new QProgressBar(full_);
    progress_->setRange(0, progressScale);
    progress_->setTextVisible(false);
    progress_->setMaximumHeight(8);
    progress_->setAccessibleName(localized("Transfer progress"));
    progressAnimation_ = new QVariantAnimation(this);
    progressAnimation_->setDuration(100);
    progressAnimation_->setEasingCurve(QEasingCurve::Linear);
    connect(progressAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { progress_->setValue(value.toInt()); });
    column->addWidget(progress_);

    auto* body = new CardBody(full_);
    // Kept as its base type, as CardBody is known in this file alone; fitContent() casts it back.
    body_ = body;
    auto* content = new QWidget(body);
    auto* lower = new QVBoxLayout(content);
    lower->setContentsMargins(0, 0, 0, 0);
    lower->setSpacing(column->spacing());

    banner_ = new QFrame(content);
    banner_->setObjectName(QStringLiteral("dbiBanner"));
    {
        auto* row = new QHBoxLayout(banner_);
        row->setContentsMargins(9, 9, 9, 9);
        row->setSpacing(8);
        auto* bolt = new ContextualSymbol(QStringLiteral("bolt.horizontal.circle.fill"), 16, banner_);
        bolt->setColour(MTPTheme::warning());
        row->addWidget(bolt, 0, Qt::AlignTop);
        auto* text = new ThemedLabel(MTPTheme::primaryText(), interfaceFont(10.5, QFont::Medium), banner_);
        text->setText(localized("DBI is processing the transferred data. Do not disconnect your Switch."));
        text->setWordWrap(true);
        row->addWidget(text, 1);
        banner_->setAccessibleName(text->text());
        QColor fill = MTPTheme::warning().resolved(this);
        fill.setAlphaF(0.1);
        // The name in the selector keeps the fill off the labels inside, which a bare rule would
        // reach too. HexArgb is needed because the plain form of name() drops the alpha.
        banner_->setStyleSheet(QStringLiteral("#dbiBanner { background: %1; border-radius: 8px; }")
                                   .arg(fill.name(QColor::HexArgb)));
    }
    lower->addWidget(banner_);

    list_ = new TransferQueueListView(content);
    lower->addWidget(list_);

    retryRow_ = new QWidget(content);
    {
        auto* row = new QHBoxLayout(retryRow_);
        row->setContentsMargins(0, 0, 0, 0);
        row->addStretch(1);
        retry_ = new PrimaryButton(localized("Retry from Beginning"), retryRow_);
        connect(retry_, &PrimaryButton::clicked, this, [this] {
            // retryIDs_ is as old as the last refresh; one that is waiting is done first, so that
            // the request covers the queue as it is now.
            refreshIfDue();
            model_.retryTransfers(retryIDs_);
        });
        row->addWidget(retry_);
    }
    lower->addWidget(retryRow_);

    earlier_ = new QWidget(content);
    earlier_->setObjectName(QStringLiteral("earlierTransfers"));
    {
        auto* section = new QVBoxLayout(earlier_);
        section->setContentsMargins(0, 0, 0, 0);
        section->setSpacing(7);
        section->addWidget(new DividerLine(Qt::Horizontal, earlier_));
        auto* heading = new ThemedLabel(MTPTheme::secondaryText(), interfaceFont(11, QFont::Bold), earlier_);
        heading->setText(localized("From earlier transfers"));
        heading->setWordWrap(true);
        section->addWidget(heading);
        earlierList_ = new TransferQueueListView(earlier_);
        section->addWidget(earlierList_);
        earlierRetryRow_ = new QWidget(earlier_);
        auto* row = new QHBoxLayout(earlierRetryRow_);
        row->setContentsMargins(0, 0, 0, 0);
        row->addStretch(1);
        earlierRetry_ = new PrimaryButton(localized("Retry from Beginning"), earlierRetryRow_);
        connect(earlierRetry_, &PrimaryButton::clicked, this, [this] {
            refreshIfDue();
            model_.retryTransfers(earlierRetryIDs_);
        });
        row->addWidget(earlierRetry_);
        section->addWidget(earlierRetryRow_);
    }
    lower->addWidget(earlier_);

    history_ = new QWidget(content);
    {
        auto* section = new QVBoxLayout(history_);
        section->setContentsMargins(0, 0, 0, 0);
        section->setSpacing(0);
        section->addWidget(new DividerLine(Qt::Horizontal, history_));
        disclosure_ = new QToolButton(history_);
        disclosure_->setText(localized("Recent transfers"));
        disclosure_->setFont(interfaceFont(11, QFont::Bold));
        disclosure_->setCheckable(true);
        disclosure_->setChecked(false);
        disclosure_->setAutoRaise(true);
        disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // setChecked(false) on a new button emits nothing, so the arrow and the hidden rows of the
        // closed state are set by hand.
        disclosure_->setArrowType(Qt::RightArrow);
        section->addWidget(disclosure_);
        historyRows_ = new QWidget(history_);
        auto* rows = new QVBoxLayout(historyRows_);
        rows->setContentsMargins(0, 7, 0, 0);
        rows->setSpacing(7);
        clearHistory_ = plainButton(localized("Clear History"), historyRows_);
        clearHistory_->setFont(interfaceFont(11, QFont::Bold));
        setTextColour(clearHistory_, MTPTheme::secondaryText());
        connect(clearHistory_, &QPushButton::clicked, this, [this] {
            historyStore_.setEntries({});
            historyStore_.persist();
        });
        rows->addWidget(clearHistory_);
        historyRows_->setVisible(false);
        section->addWidget(historyRows_);
        connect(disclosure_, &QToolButton::toggled, this, [this](bool open) {
            disclosure_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            historyRows_->setVisible(open);
            fitContent();
        });
    }
    lower->addWidget(history_);
    body->setContent(content);
    column->addWidget(body_);
    // As wide as the card's own width, or wider where a button's label needs it (large text,
    // longer languages): a button is never narrower than its label, even beside the scroll bar of
    // the lower part. Measured once, with every row in place, so that the card keeps its width as
    // rows come and go.
    column->activate();
    lower->activate();
    // The scroll bar's width is added to the lower part alone, as the header does not stand beside
    // it. A lower part that needs 400 with a bar of 16 makes the card 416 wide, if neither
    // cardWidth nor the outer column asks for more.
    const int width =
        std::max({TransferPanelRules::cardWidth, column->minimumSize().width(),
                  lower->minimumSize().width() + body_->verticalScrollBar()->sizeHint().width()});
    full_->setFixedWidth(width);
    // The same width for measuring as for showing, or lines would wrap elsewhere and the height
    // would come out wrong.
    body->setMeasureWidth(width);
    contentLayout()->addWidget(full_);
}

void TransferCard::refreshHistory() {
    auto* rows = static_cast<QVBoxLayout*>(historyRows_->layout());
    // Stops at one item: the Clear History button stands last and stays. With three rows the count
    // runs 4, 3, 2, 1. takeAt() hands the item over without deleting its widget, so both are
    // deleted here.
    while (rows->count() > 1) {
        QLayoutItem* item = rows->takeAt(0);
        delete item->widget();
        delete item;
    }
    const QList<TransferHistoryEntry>& entries = historyStore_.entries();
    const qsizetype shown = std::min<qsizetype>(entries.size(), TransferPanelRules::shownHistoryEntries);
    for (qsizetype index = 0; index < shown; ++index)
        rows->insertWidget(int(index), new TransferHistoryRow(entries.at(index), historyRows_));
}

// Spaces out the refreshes of a stream of changes: the first after a quiet time is taken at once,
// later ones share one timer. A change 30 ms after a refresh waits the interval less 30 ms.
void TransferCard::queueChanged() {
    // A change with no item named may have added, taken away or moved items.
    if (!sawItemChange_)
        listsStale_ = true;
    // Lowered even if no refresh follows now, or an unnamed change after a named one would pass
    // for a named one.
    sawItemChange_ = false;
    if (pendingRefresh_->isActive())
        return;
    // A clock not yet started counts as a full interval, which means no wait.
    const qint64 since = sinceRefresh_.isValid() ? sinceRefresh_.elapsed() : queueRefreshMilliseconds;
    if (since >= queueRefreshMilliseconds)
        refresh();
    else
        pendingRefresh_->start(int(queueRefreshMilliseconds - since));
}

void TransferCard::refreshIfDue() {
    if (pendingRefresh_->isActive())
        refresh();
}

// Reads the state anew and sets what is visible from it, so repeated calls do no harm. Order
// counts: takeQueue() must come before the tallies are read, and fitContent() last, when it is
// settled which parts show.
void TransferCard::refresh() {
    pendingRefresh_->stop();
    sinceRefresh_.start();
    takeQueue();
    // Read off the lists' tallies: a report of one item's progress walks no other item.
    const TransferQueueTally& items = list_->tally();
    const TransferQueueTally& earlier = earlierList_->tally();
    const auto hasRequest = [this](const QUuid& id) { return model_.hasStoredRequest(id); };
    // Kept in fields because the retry buttons send exactly these IDs. Through the predicate the
    // tally can ask the model whether it still holds an item's request.
    retryIDs_ = items.retryableIDs(hasRequest);
    earlierRetryIDs_ = earlier.retryableIDs(hasRequest);
    TransferPanelRules::Situation situation;
    situation.isTransferring = model_.isTransferring();
    situation.isSummaryExpanded = model_.isTransferSummaryExpanded();
    situation.retryable = int(retryIDs_.size());
    situation.hasHistory = !historyStore_.entries().isEmpty();
    situation.earlier = int(earlier.size());
    situation.earlierRetryable = int(earlierRetryIDs_.size());
    // Title, counts and progress come from the current group alone; earlier items enter the
    // decision through their two counts in the situation.
    const TransferPanelRules::Layout layout =
        TransferPanelRules::layout(items.counts(), items.isFinalizingDBI(), situation);
    const QString summary = TransferPanelRules::summaryText(
        items.counts(), items.size(), items.isFinalizingDBI(), items.queueEstimate(), items.isTransferring());

    compact_->setVisible(layout.compactSummary);
    full_->setVisible(!layout.compactSummary);
    // Just the visible form is written. The other may hold old texts, but the refresh that shows
    // it also fills it, before anything is painted.
    if (layout.compactSummary) {
        compactTitle_->setText(layout.compactTitle);
        compactSymbol_->setName(layout.compactSymbol);
        compactSymbol_->setColour(panelColor(layout.compactTint));
        compactSummary_->setText(summary);
    } else {
        title_->setText(layout.title);
        summary_->setText(summary);
        summary_->setToolTip(PlainText::toolTip(summary));
        headerSymbol_->setName(layout.headerSymbol);
        cancel_->setVisible(layout.cancelButton);
        close_->setVisible(!layout.cancelButton);
        if (layout.indeterminateProgress) {
            // Stopped first, as a later step of it would write a value into the busy bar. A range
            // of 0 to 0 is how QProgressBar shows work without a known end.
            progressAnimation_->stop();
            progress_->setRange(0, 0);
        } else {
            // The range must be back before setFraction(), whose target counts in it. Coming from
            // the busy range the bar's value may be -1, below its minimum, and then the new value
            // is set without easing.
            progress_->setRange(0, progressScale);
            setFraction(items.overallFraction());
        }
        progress_->setAccessibleDescription(
            localizedCount("%Ln percent", TransferPanelRules::percent(items.overallFraction())));
        banner_->setVisible(layout.dbiBanner);
        retryRow_->setVisible(layout.retryButton);
        earlier_->setVisible(layout.earlierGroup);
        earlierRetryRow_->setVisible(layout.earlierRetryButton);
        history_->setVisible(layout.history);
    }
    fitContent();
}

// Takes the cheap way when the changes named single items, else sorts the whole queue into its two
// groups again. The notes about what changed are used up either way, so they are cleared after
// both.
void TransferCard::takeQueue() {
    if (!updateListsInPlace()) {
        const TransferPanelRules::Groups groups = TransferPanelRules::groups(
            queue_.items(), [this](const QUuid& id) { return model_.isCarriedOver(id); });
        list_->setItems(groups.current);
        earlierList_->setItems(groups.earlier);
        // Every item from earlier: one group, which running one of them again splits.
        onlyEarlierItems_ = groups.earlier.isEmpty() && !groups.current.isEmpty() &&
                            model_.isCarriedOver(groups.current.first().id);
    }
    listsStale_ = false;
    changedPositions_.clear();
}

// Writes the noted items into their rows and tells whether that was enough. False may come after
// some rows were written; takeQueue() then sets both lists whole, so nothing half done remains.
bool TransferCard::updateListsInPlace() {
    const QList<TransferQueueItem>& queue = queue_.items();
    if (listsStale_ || onlyEarlierItems_ ||
        list_->items().size() + earlierList_->items().size() != queue.size())
        return false;
    // A position may stand here twice; the item is read from the queue as it is now, so the second
    // pass writes the same again.
    for (const qsizetype position : std::as_const(changedPositions_)) {
        if (position >= queue.size())
            return false;
        const TransferQueueItem& item = queue.at(position);
        // An item moved between the groups is not in the list asked.
        TransferQueueListView* list = model_.isCarriedOver(item.id) ? earlierList_ : list_;
        if (!list->updateItem(item))
            return false;
    }
    return true;
}

// The limit is for the whole card, not the scrolling part; QWIDGETSIZE_MAX means none. An
// unchanged value returns early, as a fit runs the layouts and resizes the card.
void TransferCard::setHeightLimit(int height) {
    if (heightLimit_ == height)
        return;
    heightLimit_ = height;
    fitContent();
}

// An exclusive end in the card's own coordinates. The short form counts whole as a title row. In
// the full form the lower of title and close button decides, as a wrapped title may reach past the
// button: ends at 58 and 50 give 58. isHidden() is asked and not isVisible(), so the form is told
// apart before the card itself is shown as well.
int TransferCard::titleRowBottom() const {
    if (full_->isHidden())
        return height();
    int bottom = 0;
    for (const QWidget* part : {static_cast<const QWidget*>(title_), static_cast<const QWidget*>(close_)})
        bottom = std::max(bottom, part->mapTo(this, QPoint(0, part->height())).y());
    return bottom;
}

// Controls in the title row lie outside the scrolling part and are left alone. Margins of 0 scroll
// no further than needed.
void TransferCard::ensureControlVisible(QWidget& control) {
    if (body_->widget()->isAncestorOf(&control))
        body_->ensureWidgetVisible(&control, 0, 0);
}

void TransferCard::showEvent(QShowEvent* event) {
    SurfaceCard::showEvent(event);
    // A card that comes again shows its queue from the top, not where the last one was left.
    if (!event->spontaneous())
        body_->verticalScrollBar()->setValue(0);
}

// Settles the size from the inside out and resizes the card to it. The body's maximum height is
// what carries the limit: content that needs more than that scrolls.
void TransferCard::fitContent() {
    // The inner layouts first: the card's own size is read from them.
    for (QWidget* part : {compact_, earlier_, history_, historyRows_, body_->widget()})
        part->layout()->activate();
    // The lower part is as high as its content: a hidden content tells it nothing of a change.
    body_->updateGeometry();
    full_->layout()->activate();
    // The lower part takes what the title row, the bar and the padding leave of the room, and at
    // least the height of two rows of the queue: any lower, it would show next to nothing.
    int most = QWIDGETSIZE_MAX;
    if (heightLimit_ < QWIDGETSIZE_MAX && !full_->isHidden()) {
        const int natural = static_cast<CardBody*>(body_)->contentHeight();
        const int whole = hasHeightForWidth() ? heightForWidth(sizeHint().width()) : sizeHint().height();
        // What the card needs besides the body. The body counts in `whole` with its present
        // maximum, so that much is taken off: content 400 high under a maximum of 300 in a card of
        // 420 leaves 120, and with a limit of 500 the body may then take 380.
        const int rest = whole - std::min(natural, body_->maximumHeight());
        const int rows =
            2 * TransferQueueRow::rowHeight(TransferPanelRules::cardWidth) + TransferPanelRules::rowSpacing;
        // The two rows win over the limit, so a very low limit can be exceeded.
        most = std::max(rows, heightLimit_ - rest);
    }
    // Set on a change alone, as a new maximum asks for another layout. The column then runs a
    // second time, because its first pass used the old maximum.
    if (body_->maximumHeight() != most) {
        body_->setMaximumHeight(most);
        full_->layout()->activate();
    }
    contentLayout()->activate();
    adjustSize();
}

void TransferCard::setFraction(double fraction) {
    // Rounded to the nearest step: 0.4567 gives 457, where a cast alone would give 456.
    const int target = int(std::lround(fraction * progressScale));
    // While an animation runs the bar may pass the target on its way elsewhere, so an equal value
    // is not enough to stop here.
    if (progress_->value() == target && progressAnimation_->state() != QAbstractAnimation::Running)
        return;
    // A bar nobody sees has nothing to ease.
    if (ViewEnvironment::motionReduced() || !isVisible() || progress_->value() < 0) {
        progressAnimation_->stop();
        progress_->setValue(target);
        return;
    }
    // start() does nothing on a running animation, so it is stopped first. Easing from the value
    // on show avoids a jump when a new target comes midway.
    progressAnimation_->stop();
    progressAnimation_->setStartValue(progress_->value());
    progressAnimation_->setEndValue(target);
    progressAnimation_->start();
}

} // namespace kestrune
