#include "wifi/wifi_transfer_view.h"

#include "base/localization.h"
#include "ui/button_styles.h"
#include "ui/contextual_symbol.h"
#include "ui/desktop_keys.h"
#include "ui/divider_line.h"
#include "ui/mtp_theme.h"
#include "ui/surface_card.h"
#include "ui/symbol_icons.h"
#include "ui/theme_palette.h"
#include "ui/view_environment.h"
#include "wifi/wifi_portal.h"
#include "wifi/wifi_portal_model.h"
#include "wifi/wifi_portal_status_text.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrune {

namespace {

// A label whose text colour is a theme colour, following the appearance of its palette.
class TintedLabel : public QLabel {
public:
    TintedLabel(const QString& text, const ThemeColor& colour, QFont font, QWidget* parent = nullptr)
        : QLabel(text, parent)
        , colour_(&colour) {
        setTextFormat(Qt::PlainText);
        setFont(font);
        applyColour();
    }
    void setColour(const ThemeColor& colour) {
        colour_ = &colour;
        applyColour();
    }

    // A layout asks at the width it has for the label, which may be more than a label of a fixed
    // width (aligned in a wider column) ever gets.
    int heightForWidth(int width) const override {
        return QLabel::heightForWidth(std::clamp(width, minimumWidth(), maximumWidth()));
    }

protected:
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::PaletteChange && !applying_)
            applyColour();
    }

private:
    void applyColour() {
        applying_ = true;
        QPalette tinted = palette();
        tinted.setColor(QPalette::WindowText, colour_->resolved(tinted));
        setPalette(tinted);
        applying_ = false;
    }

    const ThemeColor* colour_;
    bool applying_ = false;
};

// A filled, optionally rounded area behind its children.
class FilledArea : public QWidget {
public:
    FilledArea(const ThemeColor& colour, qreal radius, QWidget* parent = nullptr)
        : QWidget(parent)
        , colour_(colour)
        , radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_.resolved(palette()));
        painter.drawRoundedRect(rect(), radius_, radius_);
    }

private:
    const ThemeColor& colour_;
    qreal radius_;
};

// A filled circle with a step's number, in the colour of the step's text.
class StepBadge : public QWidget {
public:
    StepBadge(int number, QWidget* parent = nullptr)
        : QWidget(parent)
        , number_(number) {
        setFixedSize(16, 16);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(MTPTheme::secondaryText().resolved(palette()));
        painter.drawEllipse(rect().adjusted(1, 1, -1, -1));
        QFont digits = font();
        digits.setPixelSize(10);
        digits.setBold(true);
        painter.setFont(digits);
        painter.setPen(MTPTheme::canvas().resolved(palette()));
        painter.drawText(rect(), Qt::AlignCenter, QString::number(number_));
    }

private:
    int number_;
};

// The address in one line: a long address is drawn smaller rather than cut, so all of it can be
// read and selected.
class AddressLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        fit();
    }
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange && !fitting_)
            base_ = font();
    }

public:
    void fit() {
        fitting_ = true;
        QFont shown = base_;
        const double whole = QFontMetricsF(base_).horizontalAdvance(text());
        const double room = contentsRect().width();
        if (whole > room && whole > 0 && room > 0)
            shown.setPointSizeF(std::max(base_.pointSizeF() * 0.7, base_.pointSizeF() * room / whole));
        setFont(shown);
        fitting_ = false;
    }

private:
    QFont base_ = font();
    bool fitting_ = false;
};

QLabel* symbolLabel(const QString& symbol, int size, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(SymbolIcons::tinted(symbol, size, colour, parent ? parent->devicePixelRatioF() : 1.0));
    return label;
}

} // namespace

WiFiPortalStatusView::WiFiPortalStatusView(wifi::WiFiPortal& portal, std::function<void()> stop,
                                           QWidget* parent)
    : QWidget(parent)
    , portal_(&portal)
    , stop_(std::move(stop)) {
    setObjectName(QStringLiteral("wifiPortalStatus"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(18);

    auto* card = new SurfaceCard(true, this);
    auto* cardLayout = card->contentLayout();
    cardLayout->setSpacing(12);

    auto* statusRow = new QHBoxLayout;
    auto* group = new QHBoxLayout;
    group->setSpacing(7);
    symbol_ = new ContextualSymbol(QStringLiteral("clock.fill"), 16, card);
    title_ = new TintedLabel({}, MTPTheme::secondaryText(), interfaceFont(13, QFont::Bold), card);
    title_->setObjectName(QStringLiteral("wifiStatusTitle"));
    title_->setWordWrap(true);
    group->addWidget(symbol_);
    group->addWidget(title_, 1);
    statusRow->addLayout(group, 1);
    counter_ = new TintedLabel({}, MTPTheme::secondaryText(), interfaceFont(10, QFont::Medium), card);
    counter_->setObjectName(QStringLiteral("wifiCounter"));
    statusRow->addWidget(counter_);
    cardLayout->addLayout(statusRow);

    addressBox_ = new FilledArea(MTPTheme::muted(), 9, card);
    addressBox_->setMinimumHeight(46);
    auto* addressLayout = new QHBoxLayout(addressBox_);
    addressLayout->setContentsMargins(12, 0, 12, 0);
    address_ = new AddressLabel(addressBox_);
    address_->setObjectName(QStringLiteral("wifiAddress"));
    address_->setTextFormat(Qt::PlainText);
    address_->setFont(interfaceFont(12, QFont::Medium));
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    addressLayout->addWidget(address_);
    cardLayout->addWidget(addressBox_);

    auto* buttons = new QHBoxLayout;
    copy_ = new QPushButton(card);
    copy_->setObjectName(QStringLiteral("wifiCopyAddress"));
    connect(copy_, &QPushButton::clicked, this, &WiFiPortalStatusView::copyAddress);
    auto* openFolderButton = new QPushButton(localized("Open Shared Folder"), card);
    openFolderButton->setObjectName(QStringLiteral("wifiOpenFolder"));
    // None is the window's default: the style draws a default button as a focused one, so the
    // keyboard reaching it would not show. Return presses the focused one all the same.
    copy_->setAutoDefault(false);
    openFolderButton->setAutoDefault(false);
    openFolderButton->setIcon(SymbolIcons::icon(QStringLiteral("folder")));
    connect(openFolderButton, &QPushButton::clicked, this, [this] {
        if (!portal_)
            return;
        if (openFolder)
            openFolder(portal_->folder());
        else
            QDesktopServices::openUrl(QUrl::fromLocalFile(portal_->folder()));
    });
    auto* stopButton = new QPushButton(localized("Stop"), card);
    stopButton->setObjectName(QStringLiteral("wifiStop"));
    // Never the keyboard's place by itself: Space or Return would end the portal.
    stopButton->setAutoDefault(false);
    DesktopKeys::keepKeyboardOff(*stopButton);
    connect(stopButton, &QPushButton::clicked, this, [this] {
        if (stop_)
            stop_();
    });
    buttons->addWidget(copy_);
    buttons->addWidget(openFolderButton);
    buttons->addStretch(1);
    buttons->addWidget(stopButton);
    cardLayout->addLayout(buttons);
    layout->addWidget(card);

    auto* steps = new QVBoxLayout;
    steps->setSpacing(8);
    const char* stepTexts[] = {
        QT_TRID_NOOP("Open the address in a browser on the other device."),
        QT_TRID_NOOP("Choose files to send, or tap a listed file to download it."),
        QT_TRID_NOOP("Stop the portal when you are finished."),
    };
    int number = 0;
    for (const char* text : stepTexts) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(new StepBadge(++number, this));
        auto* label = new TintedLabel(localized(text), MTPTheme::secondaryText(), interfaceFont(11), this);
        label->setWordWrap(true);
        row->addWidget(label, 1);
        steps->addLayout(row);
    }
    layout->addLayout(steps);
    layout->addStretch(1);

    connect(&portal, &wifi::WiFiPortal::changed, this, &WiFiPortalStatusView::refresh);
    refresh();
}

void WiFiPortalStatusView::refresh() {
    if (!portal_)
        return;
    const WiFiPortalStatusLook look = wifiPortalStatusLook(portal_->state(), portal_->address());
    symbol_->setName(look.symbol);
    symbol_->setColour(*look.colour);
    title_->setText(look.title);
    static_cast<TintedLabel*>(title_)->setColour(*look.colour);
    counter_->setText(wifiTransferredFilesText(portal_->transferredFiles()));
    address_->setText(portal_->address());
    static_cast<AddressLabel*>(address_)->fit();
    // An address no browser could use is not offered.
    const bool offered = wifiAddressIsUsable(portal_->address());
    addressBox_->setVisible(offered);
    copy_->setEnabled(offered);
    setAddressCopied(addressCopied_);
}

void WiFiPortalStatusView::copyAddress() {
    if (!portal_ || !copy_->isEnabled())
        return;
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(portal_->address());
    setAddressCopied(true);
    QTimer::singleShot(copiedMilliseconds, this, [this] { setAddressCopied(false); });
}

void WiFiPortalStatusView::setAddressCopied(bool copied) {
    addressCopied_ = copied;
    copy_->setText(copied ? localized("Copied") : localized("Copy Address"));
    copy_->setIcon(SymbolIcons::icon(copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc")));
}

WiFiTransferView::WiFiTransferView(WiFiPortalModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model) {
    setObjectName(QStringLiteral("wifiTransfer"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new FilledArea(MTPTheme::elevated(), 0, this);
    header->setObjectName(QStringLiteral("wifiHeader"));
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(20, 0, 20, 0);
    // At least 72 high, and taller where the text needs it (a second line of the subtitle at a
    // large size): a height set on the widget would hold against its texts.
    headerLayout->addStrut(72);
    headerLayout->setSpacing(12);
    headerLayout->addWidget(
        symbolLabel(QStringLiteral("wifi"), 22, palette().color(QPalette::Highlight), header));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(new TintedLabel(localized("Wi-Fi Transfer"), MTPTheme::primaryText(),
                                      interfaceFont(17, QFont::Bold), header));
    auto* subtitle =
        new TintedLabel(localized("Use any phone or computer browser on the same local network."),
                        MTPTheme::secondaryText(), interfaceFont(10.5), header);
    subtitle->setObjectName(QStringLiteral("wifiSubtitle"));
    subtitle->setWordWrap(true);
    // The room left beside "Close" decides the width; the text wraps into it, and the layout gives
    // it the height of its lines at that width (the window's least height follows, see
    // minimumSizeHint).
    QSizePolicy wrapped(QSizePolicy::Ignored, QSizePolicy::Preferred);
    wrapped.setHeightForWidth(true);
    subtitle->setSizePolicy(wrapped);
    titles->addWidget(subtitle);
    headerLayout->addLayout(titles, 1);
    auto* close = new QPushButton(localized("Close"), header);
    close->setObjectName(QStringLiteral("wifiClose"));
    close->setMinimumSize(40, 40);
    // Escape's button, not Return's: the window opens with the keyboard on its action instead.
    close->setAutoDefault(false);
    DesktopKeys::keepKeyboardOff(*close);
    connect(close, &QPushButton::clicked, this, [this] { model_.setWiFiPresented(false); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, close, &QPushButton::click);
    headerLayout->addWidget(close);
    layout->addWidget(header);
    layout->addWidget(new DividerLine(Qt::Horizontal, this));

    content_ = new QVBoxLayout;
    content_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(content_, 1);
    connect(&model_, &WiFiPortalModel::wifiPortalChanged, this, &WiFiTransferView::showContent);
    showContent();
}

void WiFiTransferView::fadeIn(QWidget* content) {
    // Only a window of the running application animates; renders and tests show the settled view,
    // and Reduce Motion switches at once.
    const ViewEnvironment* environment = ViewEnvironment::shared();
    if (!environment || environment->reduceMotion() || !isVisible())
        return;
    auto* effect = new QGraphicsOpacityEffect(content);
    content->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", content);
    fade->setDuration(300);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    connect(fade, &QPropertyAnimation::finished, content, [content] { content->setGraphicsEffect(nullptr); });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void WiFiTransferView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), MTPTheme::canvas().resolved(palette()));
}

void WiFiTransferView::showContent() {
    QWidget* leaving = current_;
    const QWidget* keys = window()->focusWidget();
    // The keyboard was in what leaves, or on the view or the window holding it for a control there.
    const bool hadKeys =
        leaving && (!keys || keys == this || keys == window() || leaving->isAncestorOf(keys));
    keysTarget_ = nullptr;
    status_ = nullptr;
    if (wifi::WiFiPortal* portal = model_.wifiPortal()) {
        status_ = new WiFiPortalStatusView(
            *portal, [this] { model_.stopWiFiPortal(); }, this);
        current_ = status_;
    } else {
        auto* intro = new QWidget(this);
        intro->setObjectName(QStringLiteral("wifiIntroduction"));
        auto* layout = new QVBoxLayout(intro);
        layout->setContentsMargins(32, 32, 32, 32);
        layout->setSpacing(18);
        layout->addStretch(1);
        auto* symbol =
            symbolLabel(QStringLiteral("wifi.circle"), 54, palette().color(QPalette::Highlight), intro);
        symbol->setAlignment(Qt::AlignCenter);
        layout->addWidget(symbol);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(7);
        auto* heading = new TintedLabel(localized("Start a private local portal"), MTPTheme::primaryText(),
                                        interfaceFont(20, QFont::Bold), intro);
        heading->setAlignment(Qt::AlignCenter);
        texts->addWidget(heading);
        auto* explanation =
            new TintedLabel(localized("Choose a folder on this computer. Kestrune creates a random "
                                      "address that works only while this window and the app "
                                      "remain open."),
                            MTPTheme::secondaryText(), interfaceFont(12), intro);
        explanation->setAlignment(Qt::AlignCenter);
        explanation->setWordWrap(true);
        explanation->setFixedWidth(430);
        texts->addWidget(explanation, 0, Qt::AlignHCenter);
        layout->addLayout(texts);
        auto* start = new PrimaryButton(localized("Choose Folder and Start"), intro);
        start->setObjectName(QStringLiteral("wifiStart"));
        connect(start, &QAbstractButton::clicked, this, [this] { model_.startWiFiPortal(); });
        layout->addWidget(start, 0, Qt::AlignHCenter);
        layout->addStretch(1);
        current_ = intro;
    }
    // Out of the layout before the new content shows, so the window never makes room for both.
    if (leaving)
        content_->removeWidget(leaving);
    content_->addWidget(current_);
    current_->show();
    // The keyboard goes on in the new content (the portal's first control once it started, "Choose
    // Folder and Start" once it stopped) before the old goes, which would hand it to the next
    // control in the window: "Close". It shows there even after a click: it moved by itself.
    if (hadKeys)
        if (QWidget* next = DesktopKeys::firstControlIn(*current_)) {
            keysTarget_ = next;
            DesktopKeys::showFocus(*next);
        }
    if (leaving) {
        leaving->hide();
        leaving->deleteLater();
    }
    fadeIn(current_);
}

QSize WiFiTransferView::minimumSizeHint() const {
    // At least the window's own least size, and as large as what it shows needs: buttons whole,
    // wrapped texts at the height of their lines at the view's width. Never measured narrower than
    // the least width: a moment at another width (before the window has its own) asks for nothing.
    QSize least = QWidget::minimumSizeHint().expandedTo(QSize(minimumWidth, minimumHeight));
    if (layout() && layout()->hasHeightForWidth())
        least.setHeight(
            std::max(least.height(), layout()->totalMinimumHeightForWidth(std::max(width(), least.width()))));
    return least;
}

void WiFiTransferView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The view fills its window: this is where the window's height is seen changing.
    // Whether it stands at its least height is judged when its height changes: a change of width
    // alone moves the least height of wrapped texts first, and says nothing of who set the height.
    const QWidget* top = window();
    if (event->size().height() != event->oldSize().height())
        heldAtLeast_ = top != this && top->height() <= top->minimumHeight();
    // Wrapped texts take another height at another width: the window asks again.
    if (event->size().width() != event->oldSize().width()) {
        updateGeometry();
        followLeastHeightLater();
    }
}

bool WiFiTransferView::event(QEvent* event) {
    // What the view shows changed (its layout has just run): the window's least height may have.
    if (event->type() == QEvent::LayoutRequest)
        followLeastHeightLater();
    return QWidget::event(event);
}

void WiFiTransferView::followLeastHeightLater() {
    if (followPending_)
        return;
    followPending_ = true;
    QMetaObject::invokeMethod(this, &WiFiTransferView::followLeastHeight, Qt::QueuedConnection);
}

void WiFiTransferView::followLeastHeight() {
    followPending_ = false;
    QWidget* top = window();
    if (top == this || !top->isVisible() || !top->layout())
        return;
    top->layout()->activate();
    // The window grows by itself when its least height rises. A window that stood at its least
    // height (grown for what it showed, the status of a portal, say) shrinks back when it falls;
    // one made taller by the user keeps its height.
    if (heldAtLeast_ && top->height() > top->minimumHeight())
        top->resize(top->width(), top->minimumHeight());
}

void WiFiTransferView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The view itself holds the keyboard for a control that went with the content it was in (a
    // dialog that closed gives it back there): it goes on to the control of what is shown now.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!hasFocus() || !current_)
                return;
            QWidget* next =
                keysTarget_ && current_->isAncestorOf(keysTarget_) && DesktopKeys::takesKeyboard(*keysTarget_)
                    ? keysTarget_.data()
                    : DesktopKeys::firstControlIn(*current_);
            if (next)
                DesktopKeys::showFocus(*next);
        },
        Qt::QueuedConnection);
}

} // namespace kestrune
