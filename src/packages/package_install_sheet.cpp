#include "packages/package_install_sheet.h"

#include "base/localization.h"
#include "packages/package_install_sheet_rules.h"
#include "ui/button_styles.h"
#include "ui/desktop_keys.h"
#include "ui/divider_line.h"
#include "ui/environment_content.h"
#include "ui/mtp_theme.h"
#include "ui/symbol_icons.h"
#include "ui/theme_palette.h"
#include "ui/view_environment.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWindow>
#include <functional>

namespace kestrune {

namespace {

namespace SheetRules = PackageInstallSheetRules;

// Plain text in a theme colour that follows the palette's appearance; optionally one line cut in
// the middle, so a long file name keeps its extension.
class ToneLabel : public QLabel {
public:
    ToneLabel(const QString& text, const ThemeColor& tone, const QFont& font, bool elideMiddle = false)
        : tone_(tone)
        , elideMiddle_(elideMiddle) {
        setTextFormat(Qt::PlainText);
        setText(text);
        setFont(font);
        if (elideMiddle)
            setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        apply();
    }
    void setTone(const ThemeColor& tone) {
        tone_ = tone;
        apply();
    }
    // Wrapped onto as many lines as the text needs at the width the column gives it (`expected`
    // until the layout has placed it). Qt's wrapped labels ask for one line as their minimum, so a
    // window at its minimum height squeezed them and drew the parts below over each other.
    void wrapToWidth(int expected) {
        setWordWrap(true);
        wrapWidth_ = expected;
        updateGeometry();
    }
    QSize minimumSizeHint() const override { return fitted(QLabel::minimumSizeHint()); }
    QSize sizeHint() const override { return fitted(QLabel::sizeHint()); }
    // The height is settled by the width above, so the column itself needs no height-for-width
    // (which Qt does not carry into a window's minimum size anyway).
    bool hasHeightForWidth() const override { return wrapWidth_ == 0 && QLabel::hasHeightForWidth(); }

protected:
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::PaletteChange && !applying_)
            apply();
    }
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        if (wrapWidth_ > 0 && width() != wrapWidth_) {
            wrapWidth_ = width();
            updateGeometry();
        }
    }
    void paintEvent(QPaintEvent* event) override {
        if (!elideMiddle_) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect area = contentsRect();
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
    }

private:
    QSize fitted(QSize size) const {
        if (wrapWidth_ > 0)
            size.setHeight(heightForWidth(wrapWidth_));
        return size;
    }
    void apply() {
        applying_ = true;
        QPalette colours = palette();
        colours.setColor(QPalette::WindowText, tone_.resolved(this));
        setPalette(colours);
        applying_ = false;
    }

    ThemeColor tone_;
    bool elideMiddle_;
    bool applying_ = false;
    int wrapWidth_ = 0;
};

// A symbol drawn in a theme colour, optionally on a rounded plate of that colour.
class SymbolView : public QWidget {
public:
    SymbolView(QString symbol, ThemeColor tone, int side, int symbolSize, bool plate = false)
        : symbol_(std::move(symbol))
        , tone_(std::move(tone))
        , symbolSize_(symbolSize)
        , plate_(plate) {
        setFixedSize(side, side);
    }
    void set(QString symbol, ThemeColor tone) {
        symbol_ = std::move(symbol);
        tone_ = std::move(tone);
        update();
    }
    const QString& symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor colour = tone_.resolved(this);
        if (plate_) {
            QColor fill = colour;
            fill.setAlphaF(0.11);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(QRectF(rect()), 11, 11);
        }
        const QPixmap image = SymbolIcons::tinted(symbol_, symbolSize_, colour, devicePixelRatioF());
        painter.drawPixmap(QPoint((width() - symbolSize_) / 2, (height() - symbolSize_) / 2), image);
    }

private:
    QString symbol_;
    ThemeColor tone_;
    int symbolSize_;
    bool plate_;
};

// A list that scrolls: as tall as its content up to `bound` (or up to `least`, when that is
// taller, so a first card is seen whole), and shrinking to `shown()` when the window is short of
// room, never to less: the parts below it are laid out after it, never over it.
class BoundedScroll : public QScrollArea {
public:
    BoundedScroll(QWidget* inside, const QString& name, std::function<int()> least,
                  std::function<int()> shown)
        : least_(std::move(least))
        , shown_(std::move(shown)) {
        setObjectName(name);
        setWidget(inside);
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        viewport()->setAutoFillBackground(false);
        inside->setAutoFillBackground(false);
        // Never taller than it wants to be: extra room goes below the sheet's content.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        DesktopKeys::takeKeyboardWhileScrolling(*this);
    }

    QSize sizeHint() const override {
        const int bound = std::max(PackageInstallSheet::scrollHeight, least_ ? least_() : 0);
        return {QScrollArea::sizeHint().width(), std::min(bound, contentHeight())};
    }
    QSize minimumSizeHint() const override {
        return {QScrollArea::minimumSizeHint().width(),
                std::min(sizeHint().height(), shown_ ? shown_() : contentHeight())};
    }

protected:
    bool event(QEvent* event) override {
        // The content's rows changed their size (a font, a rebuilt card): so did this list's.
        if (event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::event(event);
    }

private:
    int contentHeight() const { return widget() ? widget()->sizeHint().height() : 0; }

    std::function<int()> least_;
    std::function<int()> shown_;
};

// The sheet's column in a scroll area that scrolls only on a screen too short for the column at
// its smallest (the lists in it shrunk to their least): the column never draws its parts over
// each other, whatever height the window manager gives the sheet. Its size is the column's,
// capped to the room the screen has for it. When it must scroll, the column takes its natural
// height and scrolls as one, rather than as lists squeezed inside a scrolling column.
class ColumnScroll : public QScrollArea {
public:
    ColumnScroll(QWidget* column, std::function<int()> room)
        : room_(std::move(room)) {
        setObjectName(QStringLiteral("packageInstallScroll"));
        setWidget(column);
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        viewport()->setAutoFillBackground(false);
        column->setAutoFillBackground(false);
        DesktopKeys::takeKeyboardWhileScrolling(*this);
    }

    QSize sizeHint() const override { return capped(widget()->sizeHint()); }
    QSize minimumSizeHint() const override { return capped(widget()->minimumSizeHint()); }

protected:
    bool viewportEvent(QEvent* event) override {
        // The column's layout asked for another size: the sheet's minimum follows.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            settle();
        }
        return QScrollArea::viewportEvent(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        settle();
    }

private:
    void settle() {
        QWidget* column = widget();
        if (!column || !column->layout())
            return;
        const int least = column->layout()->minimumSize().height();
        const int natural = viewport()->height() < least ? column->layout()->sizeHint().height() : 0;
        if (column->minimumHeight() != natural)
            column->setMinimumHeight(natural);
    }
    QSize capped(QSize size) const {
        size.setHeight(std::max(1, std::min(size.height(), room_())));
        return size;
    }

    std::function<int()> room_;
};

QWidget* packageRow(const LocalPackage& package) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("packageRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(
        new SymbolView(SheetRules::kindSymbol(package.kind), MTPTheme::secondaryText(), 20, 16));
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    auto* name = new ToneLabel(package.fileName(), MTPTheme::primaryText(), QFont(), true);
    name->setObjectName(QStringLiteral("packageName"));
    names->addWidget(name);
    auto* kind = new ToneLabel(packageKindLabel(package.kind), MTPTheme::secondaryText(), interfaceFont(10));
    kind->setObjectName(QStringLiteral("packageKind"));
    names->addWidget(kind);
    layout->addLayout(names, 1);
    QFont sizeFont = interfaceFont(10, QFont::Medium);
    auto* size = new ToneLabel(SheetRules::byteCount(package.size), MTPTheme::secondaryText(), sizeFont);
    size->setObjectName(QStringLiteral("packageSize"));
    layout->addWidget(size);
    return row;
}

// Where wrapped texts wrap: the sheet's width less its insets, less the header's icon tile or a
// note's symbol and their spacing.
constexpr int inset = 24;
constexpr int headerTextWidth = PackageInstallSheet::width - 2 * inset - 42 - 12;
constexpr int noteTextWidth = PackageInstallSheet::width - 2 * inset - 18 - 8;

} // namespace

PackageInstallSheet::PackageInstallSheet(PackageInstallRequest request, Actions actions,
                                         WarningCard warningCard, ViewEnvironment* environment,
                                         QWidget* parent)
    : QDialog(parent)
    , request_(std::move(request))
    , actions_(std::move(actions))
    , warningCard_(std::move(warningCard))
    , selectedStorageID_(SheetRules::initialSelection(request_)) {
    setObjectName(QStringLiteral("packageInstallSheet"));
    setWindowTitle(localized("Send Packages to DBI"));
    setModal(true);
    // Only the width is fixed: a dialog with a fixed minimum size no longer takes its minimum
    // height from its layout, and its rows were then squeezed over each other once the window's
    // font (the text size) made them taller than at opening.
    setMaximumWidth(width);
    if (environment)
        environment->attach(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    auto* content = new EnvironmentContent(environment, [this] { return makeContent(); });
    content->setFixedWidth(width);
    layout->addWidget(content);
}

QWidget* PackageInstallSheet::makeContent() {
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("packageInstallColumn"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(inset, inset, inset, 0);
    layout->setSpacing(18);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new SymbolView(QStringLiteral("shippingbox.fill"), MTPTheme::link(), 42, 24, true));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    auto* title = new ToneLabel(localized("Send Packages to DBI"), MTPTheme::primaryText(),
                                interfaceFont(20, QFont::Bold));
    title->setObjectName(QStringLiteral("sheetTitle"));
    title->wrapToWidth(headerTextWidth);
    titles->addWidget(title);
    auto* subtitle = new ToneLabel(localized("Choose the destination before Kestrune starts the transfer."),
                                   MTPTheme::secondaryText(), interfaceFont(12));
    subtitle->setObjectName(QStringLiteral("sheetSubtitle"));
    subtitle->wrapToWidth(headerTextWidth);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    layout->addLayout(header);

    // Packages by family, then the total.
    auto* packages = new QVBoxLayout;
    packages->setSpacing(11);
    packages->addWidget(
        new ToneLabel(localized("Packages"), MTPTheme::primaryText(), interfaceFont(12, QFont::Bold)));
    auto* groups = new QWidget;
    auto* groupRows = new QVBoxLayout(groups);
    // Room for the scroll bar beside the sizes.
    groupRows->setContentsMargins(0, 0, 14, 0);
    groupRows->setSpacing(12);
    // When room is short the list keeps its first group's name and first package in view.
    QList<QPointer<QWidget>> firstShown;
    for (const SwitchPackageGroup& group : request_.groups()) {
        auto* column = new QVBoxLayout;
        column->setSpacing(7);
        auto* name = new ToneLabel(group.displayName, MTPTheme::link(), interfaceFont(10, QFont::Medium));
        name->setObjectName(QStringLiteral("groupName"));
        column->addWidget(name);
        if (firstShown.isEmpty())
            firstShown.append(name);
        for (const LocalPackage& package : group.packages) {
            QWidget* row = packageRow(package);
            if (firstShown.size() == 1)
                firstShown.append(row);
            column->addWidget(row);
        }
        groupRows->addLayout(column);
    }
    groupRows->addStretch(1);
    const auto firstPackage = [firstShown] {
        int height = 0;
        for (const QPointer<QWidget>& shown : firstShown)
            if (shown)
                height += shown->sizeHint().height();
        return height + 7;
    };
    packages->addWidget(new BoundedScroll(groups, QStringLiteral("packageScroll"), {}, firstPackage));
    packages->addWidget(new DividerLine);
    auto* total = new QHBoxLayout;
    auto* totalLabel = new ToneLabel(localized("Total"), MTPTheme::primaryText(), QFont());
    totalLabel->setObjectName(QStringLiteral("totalLabel"));
    total->addWidget(totalLabel);
    total->addStretch(1);
    auto* totalSize = new ToneLabel(SheetRules::byteCount(request_.totalSize()), MTPTheme::primaryText(),
                                    interfaceFont(11, QFont::Medium));
    totalSize->setObjectName(QStringLiteral("totalSize"));
    total->addWidget(totalSize);
    packages->addLayout(total);
    layout->addLayout(packages);

    // At most four cards, without buttons; no area at all without warnings.
    const QList<ReliabilityWarning> warnings = request_.packageWarnings();
    if (!warnings.isEmpty() && warningCard_) {
        auto* cards = new QWidget;
        auto* cardColumn = new QVBoxLayout(cards);
        cardColumn->setContentsMargins(0, 0, 0, 0);
        cardColumn->setSpacing(8);
        QPointer<QWidget> first;
        for (qsizetype index = 0; index < std::min(warnings.size(), SheetRules::maximumWarningCards);
             ++index) {
            QWidget* card = warningCard_(warnings.at(index));
            // Wrapped text needs the height its width gives it; placed by its size hint alone, a
            // card had its lines cut at the top and bottom.
            card->ensurePolished();
            if (card->hasHeightForWidth())
                card->setMinimumHeight(card->heightForWidth(card->sizeHint().width()));
            if (index == 0)
                first = card;
            cardColumn->addWidget(card, 0, Qt::AlignHCenter);
        }
        const auto firstCard = [first] {
            return first ? std::max(first->sizeHint().height(), first->minimumHeight()) : 0;
        };
        // Short of room, a few lines of the first card stay in view; the rest scrolls.
        const auto someLines = [cards] { return 4 * cards->fontMetrics().lineSpacing(); };
        layout->addWidget(new BoundedScroll(cards, QStringLiteral("warningScroll"), firstCard, someLines));
    }

    auto* destination = new QVBoxLayout;
    destination->setSpacing(8);
    destination->addWidget(
        new ToneLabel(localized("DBI destination"), MTPTheme::primaryText(), interfaceFont(12, QFont::Bold)));
    picker_ = new QComboBox;
    picker_->setObjectName(QStringLiteral("destinationPicker"));
    picker_->setAccessibleName(localized("DBI destination"));
    for (const MTPStorage& storage : request_.destinations)
        picker_->addItem(SheetRules::destinationLabel(storage), storage.id);
    picker_->setCurrentIndex(std::max(0, picker_->findData(selectedStorageID_)));
    picker_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(picker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            selectStorage(picker_->itemData(index).toUInt());
    });
    destination->addWidget(picker_);
    layout->addLayout(destination);

    auto* explanationRow = new QHBoxLayout;
    explanationRow->setSpacing(8);
    explanationSymbol_ = new SymbolView(QStringLiteral("info.circle.fill"), MTPTheme::link(), 18, 16);
    explanationRow->addWidget(explanationSymbol_, 0, Qt::AlignTop);
    auto* explanation = new ToneLabel(QString(), MTPTheme::secondaryText(), interfaceFont(11));
    explanation->setObjectName(QStringLiteral("installExplanation"));
    explanation->wrapToWidth(noteTextWidth);
    explanation_ = explanation;
    explanationRow->addWidget(explanation_, 1);
    layout->addLayout(explanationRow);

    present_ = new QWidget;
    present_->setObjectName(QStringLiteral("presentPackages"));
    auto* presentRow = new QHBoxLayout(present_);
    presentRow->setContentsMargins(0, 0, 0, 0);
    presentRow->setSpacing(8);
    presentRow->addWidget(
        new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), MTPTheme::warning(), 18, 16), 0,
        Qt::AlignTop);
    auto* presentText = new ToneLabel(QString(), MTPTheme::primaryText(), interfaceFont(11));
    presentText->setObjectName(QStringLiteral("presentPackagesText"));
    presentText->wrapToWidth(noteTextWidth);
    presentText_ = presentText;
    presentRow->addWidget(presentText_, 1);
    layout->addWidget(present_);

    // The buttons stay below the column, so they are on screen even when the column must scroll.
    auto* footer = new QWidget;
    footer->setObjectName(QStringLiteral("packageInstallButtons"));
    auto* buttons = new QHBoxLayout(footer);
    buttons->setContentsMargins(inset, 18, inset, inset);
    auto* cancel = new QPushButton(localized("Cancel"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    DesktopKeys::keepKeyboardOff(*cancel);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &PackageInstallSheet::reject);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    sendButton_ = new PrimaryButton(localized("Send to DBI"));
    sendButton_->setObjectName(QStringLiteral("sendButton"));
    connect(sendButton_, &QAbstractButton::clicked, this, &PackageInstallSheet::send);
    buttons->addWidget(sendButton_);
    layout->addStretch(1);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("packageInstallContent"));
    auto* sheet = new QVBoxLayout(content);
    sheet->setContentsMargins(0, 0, 0, 0);
    sheet->setSpacing(0);
    sheet->addWidget(
        new ColumnScroll(column, [this, footer] { return screenRoom() - footer->sizeHint().height(); }));
    sheet->addWidget(footer);
    refresh();
    return content;
}

int PackageInstallSheet::screenRoom() const {
    const QScreen* shown = screen();
    if (!shown)
        return QWIDGETSIZE_MAX;
    // The window manager's frame, as it frames the window the sheet opens over (the same
    // decorations; the sheet's own frame is not known before it shows, and is unsettled while
    // the window manager takes it), else a generous guess. The room must not change while the
    // sheet is open: the layouts keep what they were told.
    int frame = 3 * fontMetrics().lineSpacing();
    const QWidget* below = parentWidget() ? parentWidget()->window() : nullptr;
    if (const QWindow* handle = below && below->isVisible() ? below->windowHandle() : nullptr) {
        const QMargins margins = handle->frameMargins();
        if (!margins.isNull() && margins.top() >= 0 && margins.bottom() >= 0)
            frame = margins.top() + margins.bottom();
    }
    return std::max(1, shown->availableGeometry().height() - frame);
}

void PackageInstallSheet::selectStorage(quint32 storageID) {
    selectedStorageID_ = storageID;
    if (picker_) {
        const int index = picker_->findData(storageID);
        if (index >= 0 && index != picker_->currentIndex())
            picker_->setCurrentIndex(index);
    }
    refresh();
}

bool PackageInstallSheet::canSend() const {
    return SheetRules::canSend(request_, selectedStorageID_);
}

void PackageInstallSheet::refresh() {
    const bool short_ = SheetRules::insufficientSpace(request_, selectedStorageID_);
    const std::optional<QString> present = SheetRules::presentPackagesText(request_, selectedStorageID_);
    if (present_) {
        presentText_->setText(present.value_or(QString()));
        present_->setVisible(present.has_value());
    }
    if (explanation_) {
        explanation_->setText(SheetRules::installExplanation(short_));
        static_cast<ToneLabel*>(explanation_)->setTone(MTPTheme::secondaryText());
    }
    if (explanationSymbol_)
        static_cast<SymbolView*>(explanationSymbol_)
            ->set(short_ ? QStringLiteral("exclamationmark.triangle.fill")
                         : QStringLiteral("info.circle.fill"),
                  short_ ? MTPTheme::blocker() : MTPTheme::link());
    if (sendButton_)
        sendButton_->setEnabled(canSend());
}

void PackageInstallSheet::send() {
    if (!canSend())
        return;
    for (const MTPStorage& storage : request_.destinations) {
        if (storage.id != selectedStorageID_)
            continue;
        if (actions_.send)
            actions_.send(request_, storage);
        accept();
        return;
    }
}

void PackageInstallSheet::showEvent(QShowEvent* event) {
    // Opened at the height its content wants, within the screen; Qt would open a dialog at two
    // thirds of the screen's height at most and squeeze the lists for nothing. The parts' sizes
    // changed with the fonts the window gave them, which Qt's layouts learn only bit by bit
    // through posted events: forget every cached size first.
    if (!event->spontaneous()) {
        for (QWidget* part : findChildren<QWidget*>())
            part->updateGeometry();
        if (QLayout* own = layout())
            own->activate();
        resize(width, std::max(minimumHeight(), sizeHint().height()));
        // The keyboard starts on the sheet's action (Return sends from anywhere in it), or, while
        // there is too little room to send, on the destinations, where another may have room;
        // never on "Cancel", which Return would press.
        if (sendButton_ && sendButton_->isEnabled())
            sendButton_->setFocus(Qt::OtherFocusReason);
        else if (picker_ && picker_->isEnabled())
            picker_->setFocus(Qt::OtherFocusReason);
    }
    QDialog::showEvent(event);
}

void PackageInstallSheet::reject() {
    if (actions_.cancel)
        actions_.cancel();
    QDialog::reject();
}

void PackageInstallSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        send();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace kestrune
