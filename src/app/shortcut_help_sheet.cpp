#include "app/shortcut_help_sheet.h"

#include "base/localization.h"
#include "ui/desktop_keys.h"
#include "ui/environment_content.h"
#include "ui/mtp_theme.h"
#include "ui/sheet_room.h"
#include "ui/symbol_icons.h"
#include "ui/theme_palette.h"
#include "ui/view_environment.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

namespace kestrune {

namespace {

// The list scrolls by the keys a reader expects: the arrows and Page Up and Down (Qt's own), and
// Home and End to either end.
class KeyScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->modifiers() == Qt::NoModifier &&
            (event->key() == Qt::Key_Home || event->key() == Qt::Key_End)) {
            QScrollBar* bar = verticalScrollBar();
            bar->setValue(event->key() == Qt::Key_Home ? bar->minimum() : bar->maximum());
            return;
        }
        QScrollArea::keyPressEvent(event);
    }
};

// A symbol centred on a rounded accent plate, like the header's and every row's.
class SymbolPlate : public QWidget {
public:
    SymbolPlate(const QString& symbol, int side, int symbolSize, qreal radius, QWidget* parent = nullptr)
        : QWidget(parent)
        , symbol_(symbol)
        , symbolSize_(symbolSize)
        , radius_(radius) {
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(MTPTheme::accentSurface().resolved(this));
        painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
        const QPixmap image =
            SymbolIcons::tinted(symbol_, symbolSize_, MTPTheme::link().resolved(this), devicePixelRatioF());
        const QPoint origin((width() - symbolSize_) / 2, (height() - symbolSize_) / 2);
        painter.drawPixmap(origin, image);
    }

private:
    QString symbol_;
    int symbolSize_;
    qreal radius_;
};

QFont keyCapFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(12);
    font.setWeight(QFont::Medium);
    return font;
}

QWidget* makeRow(const ShortcutHelpEntry& entry) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("shortcutRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 5, 0, 5);
    layout->setSpacing(12);
    layout->addWidget(new SymbolPlate(entry.symbol, 34, 15, 9));
    auto* title = new QLabel(localized(entry.title));
    title->setObjectName(QStringLiteral("shortcutTitle"));
    title->setFont(interfaceFont(12));
    // A long translated title wraps rather than pushing the keys past the sheet's edge.
    title->setWordWrap(true);
    layout->addWidget(title, 1);
    layout->addStretch(1);
    auto* keys = new QHBoxLayout;
    keys->setSpacing(4);
    for (const QString& key : entry.keys) {
        if (key == QLatin1String("/")) {
            auto* separator = new QLabel(QStringLiteral("/"));
            separator->setObjectName(QStringLiteral("keySeparator"));
            // The palette's quiet text colour, so it follows the appearance without a rebuild.
            separator->setForegroundRole(QPalette::PlaceholderText);
            keys->addWidget(separator);
            continue;
        }
        keys->addWidget(new KeyCap(key));
    }
    layout->addLayout(keys);
    return row;
}

} // namespace

KeyCap::KeyCap(const QString& key, QWidget* parent)
    : QWidget(parent)
    , label_(key == QLatin1String("Space") ? localized("Space") : key)
    , padding_(key == QLatin1String("Space") ? spacePadding : 0) {
    setObjectName(QStringLiteral("keyCap"));
    setFont(keyCapFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize KeyCap::sizeHint() const {
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(label_) + 2 * padding_ + 8, metrics.height())
        .expandedTo(QSize(minimumSide, minimumSide));
}

void KeyCap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF cap = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(MTPTheme::border().resolved(this), 1));
    painter.setBrush(MTPTheme::muted().resolved(this));
    painter.drawRoundedRect(cap, 7, 7);
    painter.setPen(MTPTheme::primaryText().resolved(this));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, label_);
}

ShortcutHelpSheet::ShortcutHelpSheet(ViewEnvironment* environment, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("shortcutHelpSheet"));
    setWindowTitle(localized("Keyboard Shortcuts"));
    setModal(true);
    const auto fit = [this] {
        setFixedSize(sheetSize(AppTextSize::current(), sheetRoom(parentWidget() ? parentWidget() : this)));
    };
    fit();
    if (environment)
        environment->attach(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* content = new EnvironmentContent(environment, [this] { return makeContent(this); });
    layout->addWidget(content);
    // The list has the keyboard, so the arrows, Page Up and Down, Home and End scroll it at once;
    // Return and Escape close the sheet from there.
    const auto focusList = [this] {
        if (auto* list = findChild<QScrollArea*>(QStringLiteral("shortcutScroll")))
            list->setFocus(Qt::OtherFocusReason);
    };
    focusList();
    connect(content, &EnvironmentContent::rebuilt, this, [fit, focusList] {
        fit();
        focusList();
    });
}

void ShortcutHelpSheet::keyPressEvent(QKeyEvent* event) {
    // Return closes the sheet wherever the keyboard is in it, as Escape does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

QSize ShortcutHelpSheet::sheetSize(AppTextSize textSize, const QSize& room) {
    return textSize.grown(QSize(width, height), room);
}

QWidget* ShortcutHelpSheet::makeContent(QDialog* sheet) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("shortcutHelpContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(18);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new SymbolPlate(QStringLiteral("keyboard"), 44, 22, 12));
    auto* heading = new QLabel(localized("Keyboard Shortcuts"));
    heading->setObjectName(QStringLiteral("shortcutHelpHeading"));
    heading->setFont(interfaceFont(18, QFont::Bold));
    header->addWidget(heading);
    header->addStretch(1);
    layout->addLayout(header);

    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("shortcutList"));
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 12, 0);
    rows->setSpacing(0);
    for (const ShortcutHelpEntry& entry : ShortcutHelp::offeredCommandEntries())
        rows->addWidget(makeRow(entry));
    rows->addSpacing(20);
    auto* caption = new QLabel(localized("In Quick Look"));
    caption->setObjectName(QStringLiteral("quickLookCaption"));
    caption->setFont(interfaceFont(11, QFont::DemiBold));
    caption->setForegroundRole(QPalette::PlaceholderText);
    rows->addWidget(caption);
    rows->addSpacing(7);
    for (const ShortcutHelpEntry& entry : ShortcutHelp::quickLookEntries())
        rows->addWidget(makeRow(entry));
    rows->addStretch(1);
    auto* scroll = new KeyScrollArea;
    scroll->setObjectName(QStringLiteral("shortcutScroll"));
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->viewport()->setAutoFillBackground(false);
    // A stop for the keyboard that scrolls by keys, with a ring to show it has them: the list has
    // no frame for the style to mark.
    scroll->setFocusPolicy(Qt::StrongFocus);
    DesktopKeys::setShowsFocusRing(*scroll);
    list->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(localized("Close"));
    close->setObjectName(QStringLiteral("closeButton"));
    // Not the default button: the style draws a default button as it draws a focused one, so the
    // focus reaching it would not show. Return closes the sheet all the same (keyPressEvent).
    close->setAutoDefault(false);
    if (sheet)
        QObject::connect(close, &QPushButton::clicked, sheet, &QDialog::reject);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    return content;
}

} // namespace kestrune
