#include "packages/package_install_sheet.h"

#include "base/localization.h"
#include "packages/package_install_sheet_rules.h"
#include "ui/button_styles.h"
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
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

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

protected:
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::PaletteChange && !applying_)
            apply();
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

QScrollArea* boundedScroll(QWidget* inside, const QString& name, int least = 0) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(name);
    scroll->setWidget(inside);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    inside->setAutoFillBackground(false);
    inside->adjustSize();
    // At most the bounded height, but never less than `least`: the first card is seen whole.
    scroll->setFixedHeight(
        std::min(std::max(PackageInstallSheet::scrollHeight, least), inside->sizeHint().height()));
    return scroll;
}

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
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("packageInstallContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(18);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new SymbolView(QStringLiteral("shippingbox.fill"), MTPTheme::link(), 42, 24, true));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    auto* title = new ToneLabel(localized("Send Packages to DBI"), MTPTheme::primaryText(),
                                interfaceFont(20, QFont::Bold));
    title->setObjectName(QStringLiteral("sheetTitle"));
    titles->addWidget(title);
    auto* subtitle = new ToneLabel(localized("Choose the destination before Kestrune starts the transfer."),
                                   MTPTheme::secondaryText(), interfaceFont(12));
    subtitle->setWordWrap(true);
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
    for (const SwitchPackageGroup& group : request_.groups()) {
        auto* column = new QVBoxLayout;
        column->setSpacing(7);
        auto* name = new ToneLabel(group.displayName, MTPTheme::link(), interfaceFont(10, QFont::Medium));
        name->setObjectName(QStringLiteral("groupName"));
        column->addWidget(name);
        for (const LocalPackage& package : group.packages)
            column->addWidget(packageRow(package));
        groupRows->addLayout(column);
    }
    groupRows->addStretch(1);
    packages->addWidget(boundedScroll(groups, QStringLiteral("packageScroll")));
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
        int firstHeight = 0;
        for (qsizetype index = 0; index < std::min(warnings.size(), SheetRules::maximumWarningCards);
             ++index) {
            QWidget* card = warningCard_(warnings.at(index));
            // Wrapped text needs the height its width gives it; placed by its size hint alone, a
            // card had its lines cut at the top and bottom.
            card->ensurePolished();
            if (card->hasHeightForWidth())
                card->setMinimumHeight(card->heightForWidth(card->sizeHint().width()));
            if (index == 0)
                firstHeight = std::max(card->sizeHint().height(), card->minimumHeight());
            cardColumn->addWidget(card, 0, Qt::AlignHCenter);
        }
        layout->addWidget(boundedScroll(cards, QStringLiteral("warningScroll"), firstHeight));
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
    explanation_ = new ToneLabel(QString(), MTPTheme::secondaryText(), interfaceFont(11));
    explanation_->setObjectName(QStringLiteral("installExplanation"));
    explanation_->setWordWrap(true);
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
    presentText_ = new ToneLabel(QString(), MTPTheme::primaryText(), interfaceFont(11));
    presentText_->setObjectName(QStringLiteral("presentPackagesText"));
    presentText_->setWordWrap(true);
    presentRow->addWidget(presentText_, 1);
    layout->addWidget(present_);

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(localized("Cancel"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &PackageInstallSheet::reject);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    sendButton_ = new PrimaryButton(localized("Send to DBI"));
    sendButton_->setObjectName(QStringLiteral("sendButton"));
    connect(sendButton_, &QAbstractButton::clicked, this, &PackageInstallSheet::send);
    buttons->addWidget(sendButton_);
    layout->addLayout(buttons);
    layout->addStretch(1);

    refresh();
    return content;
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
