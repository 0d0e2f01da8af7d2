/*
 * Builds the General page, with the language picker, the automatic connection switch and the
 * button that clears the search index, and draws the picker's symbols. Languages become menu items
 * first; each item is then drawn as a globe or a flag in the picker's current font and colours,
 * and the box is sized to fit. An event filter on the picker repeats the drawing when its palette
 * or font changes. Choices are written as soon as they are made, the language to its setting and
 * the switch to the launch store.
 */
#include "settings/settings_general_page.h"

#include "settings/settings_keeping_row.h"
#include "settings/settings_kit.h"
#include "settings/settings_rules.h"
#include "ui/glyph_coverage.h"

#include <QComboBox>
#include <QEvent>
#include <QIcon>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

QString flagOf(AppLanguage language) {
    // Two regional indicators make a flag.
    const auto flag = [](char first, char second) {
        // Takes capital letters A to Z. For 'R' and 'U' the distances from 'A' are 17 and 20,
        // which gives U+1F1F7 and U+1F1FA; a font with flags draws the pair as one.
        const char32_t letters[] = {char32_t(0x1F1E6 + (first - 'A')), char32_t(0x1F1E6 + (second - 'A'))};
        return QString::fromUcs4(letters, 2);
    };
    switch (language) {
    case AppLanguage::system:
        // The system option stands for no country; languageSymbol draws the globe for it instead.
        return {};
    case AppLanguage::russian:
        return flag('R', 'U');
    case AppLanguage::english:
        return flag('G', 'B');
    case AppLanguage::spanish:
        return flag('E', 'S');
    case AppLanguage::portugueseBrazil:
        return flag('B', 'R');
    }
    return {};
}

// The globe with meridians, in one colour: its rim, two meridians, the equator and two parallels.
void paintGlobe(QPainter& painter, const QRectF& box, const QColor& ink) {
    // A fourteenth of the box, but at least 1 so that small globes stay visible. The rim is inset
    // by the same amount, which keeps the pen, half of it outside the path, within the box: a box
    // of 28 gives a line of 2 and a rim 24 wide.
    const qreal line = std::max<qreal>(1.0, box.width() / 14);
    const QRectF rim = box.adjusted(line, line, -line, -line);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ink, line));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(rim);
    const QPointF centre = rim.center();
    const qreal r = rim.width() / 2;
    // One narrow ellipse as tall as the rim makes both curved meridians, left and right of the
    // centre.
    painter.drawEllipse(centre, r * 0.45, r);
    painter.drawLine(QPointF(centre.x(), rim.top()), QPointF(centre.x(), rim.bottom()));
    painter.drawLine(QPointF(rim.left(), centre.y()), QPointF(rim.right(), centre.y()));
    const qreal parallel = r * 0.55;
    // Half the chord of the rim at that height, by Pythagoras, shortened by 5 % so that the ends
    // stop short of the rim. With r = 12 the parallel lies 6.6 from the centre, the half chord is
    // about 10.0 and the line reaches about 9.5 to each side.
    const qreal half = std::sqrt(r * r - parallel * parallel) * 0.95;
    painter.drawLine(QPointF(centre.x() - half, centre.y() - parallel),
                     QPointF(centre.x() + half, centre.y() - parallel));
    painter.drawLine(QPointF(centre.x() - half, centre.y() + parallel),
                     QPointF(centre.x() + half, centre.y() + parallel));
    painter.restore();
}

} // namespace

// Lists the languages in the order of allCases(), which drawLanguageSymbols relies on to match
// items to the picker's rows. `canDraw` must hold a function and is asked just about non-empty
// flags; a flag it refuses is left empty, and the name stands alone.
QList<LanguageMenuItem> languageMenuItems(const std::function<bool(const QString&)>& canDraw) {
    QList<LanguageMenuItem> items;
    for (AppLanguage language : AppLanguage::allCases()) {
        const QString label = language.label();
        const QString flag = flagOf(language);
        items.append({language, !flag.isEmpty() && canDraw(flag) ? flag : QString(), label, label});
    }
    return items;
}

QPixmap languageSymbol(const LanguageMenuItem& item, int side, const QColor& ink, const QFont& font,
                       qreal devicePixelRatio) {
    // The pixmap has side times ratio device pixels, 40 for a side of 20 at ratio 2. With the
    // ratio set before the painter opens, the drawing below works in logical units from 0 to
    // `side`.
    QPixmap symbol(QSize(side, side) * devicePixelRatio);
    symbol.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap has undefined content, so it is cleared first. An item with no flag stays fully
    // transparent and still takes up the symbol's place.
    symbol.fill(Qt::transparent);
    QPainter painter(&symbol);
    const QRectF box(0, 0, side, side);
    if (item.language == AppLanguage::system) {
        paintGlobe(painter, box, ink);
    } else if (!item.flag.isEmpty()) {
        QFont flagFont = font;
        // Three quarters of the side, so 15 for a side of 20. The lower bound matters for a side
        // of 1, where the division gives 0, which is no valid pixel size.
        flagFont.setPixelSize(std::max(1, side * 3 / 4));
        painter.setFont(flagFont);
        painter.drawText(box, Qt::AlignCenter, item.flag);
    }
    return symbol;
}

// The parameter is moved into `services_`, so the body reads the member alone. The picker is set
// up in a fixed order: its rows, their symbols, its width, then the filter and the current choice.
SettingsGeneralPage::SettingsGeneralPage(Services services, QWidget* parent)
    : QWidget(parent)
    , services_(std::move(services)) {
    setObjectName(QStringLiteral("settingsGeneralPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(settingsPageSpacing);
    layout->addWidget(new SettingsContentHeader(
        localized("General"), localized("Set the language and device discovery behavior.")));

    auto* card = new SettingsCard(localized("Preferences"), localized("These settings apply immediately."));
    layout->addWidget(card);
    // They apply, but a settings file that cannot be used keeps none of them: the warning then
    // stands in for the card's promise.
    card->addContent(
        makeSettingsKeepingRow({interfaceSettingsStore(), services_.launchStore}, card,
                               card->findChild<QWidget*>(QStringLiteral("settingsCardDescription"))));

    language_ = new QComboBox;
    language_->setObjectName(QStringLiteral("languagePicker"));
    language_->setAccessibleName(localized("Language"));
    language_->setMinimumHeight(40);
    // The labels here; their symbols are drawn for the picker's font and colours below.
    for (const LanguageMenuItem& item : languageMenuItems([](const QString&) { return false; })) {
        language_->addItem(item.text, item.language.rawValue());
        language_->setItemData(language_->count() - 1, item.accessibleLabel, Qt::AccessibleTextRole);
    }
    // Comes after the rows exist, since it sets icons on them, and before fitLanguagePicker, which
    // measures the icon size set here.
    drawLanguageSymbols();
    fitLanguagePicker();
    language_->installEventFilter(this);
    const Setting<QString> language(SettingKeys::language);
    // A stored text that names no language falls back to the system's: that item is shown chosen.
    language_->setCurrentIndex(language_->findData(
        AppLanguage::fromRawValue(language.get()).value_or(AppLanguage::system).rawValue()));
    // `activated` reports the user's choices and not setCurrentIndex, so showing the fallback
    // above leaves the stored text alone.
    connect(language_, &QComboBox::activated, this, [this](int index) {
        Setting<QString>(SettingKeys::language).set(language_->itemData(index).toString());
    });
    card->addContent(new SettingsField(localized("Language"),
                                       localized("Choose the app language or follow the system setting."),
                                       language_));
    card->addContent(new SettingsSeparator);

    connect_ = new SettingsSwitch;
    connect_->setObjectName(QStringLiteral("automaticConnectionSwitch"));
    connect_->setAccessibleName(localized("Connect to discovered devices automatically"));
    // Set before `toggled` is connected, so showing the stored state does not write it again.
    connect_->setChecked(AppPreference::connectAutomatically(services_.launchStore));
    connect(connect_, &QAbstractButton::toggled, this, [this](bool on) {
        // Without a launch store the switch still moves, but nothing is stored.
        if (services_.launchStore)
            AppPreference::setConnectAutomatically(*services_.launchStore, on);
    });
    card->addContent(new SettingsField(localized("Automatic connection"),
                                       localized("Connect when a compatible MTP device is discovered."),
                                       connect_));
    card->addContent(new SettingsSeparator);

    auto* rebuild = new QPushButton(localized("Rebuild Search Index"));
    rebuild->setObjectName(QStringLiteral("rebuildSearchIndexButton"));
    rebuild->setMinimumHeight(40);
    connect(rebuild, &QPushButton::clicked, this, &SettingsGeneralPage::rebuildSearchIndex);
    card->addContent(new SettingsField(
        localized("Search index"),
        localized("Delete the saved index. Kestrune will rebuild it during the next search."), rebuild));
    layout->addStretch(1);
}

// Runs once from the constructor and again from the event filter. Font, colours and pixel ratio
// are read afresh each time, and whether a flag can be drawn is asked again for the current font.
void SettingsGeneralPage::drawLanguageSymbols() {
    const QFont shown = language_->font();
    const auto canDraw = [shown](const QString& symbol) { return canDrawText(symbol, shown); };
    // Symbols are as tall as a line of the picker's text, so they grow with the text size.
    const int side = QFontMetrics(shown).height();
    language_->setIconSize(QSize(side, side));
    const QPalette& colours = language_->palette();
    const qreal ratio = devicePixelRatioF();
    const QList<LanguageMenuItem> items = languageMenuItems(canDraw);
    // Row and item share an index because the constructor filled the picker from the same
    // function; the second bound guards against a picker with fewer rows.
    for (int index = 0; index < items.size() && index < language_->count(); ++index) {
        const LanguageMenuItem& item = items[index];
        QIcon icon;
        icon.addPixmap(languageSymbol(item, side, colours.color(QPalette::Text), shown, ratio),
                       QIcon::Normal);
        // A highlighted row (the pop-up's current one) draws its text in the highlight's colour.
        const QPixmap highlighted =
            languageSymbol(item, side, colours.color(QPalette::HighlightedText), shown, ratio);
        icon.addPixmap(highlighted, QIcon::Active);
        icon.addPixmap(highlighted, QIcon::Selected);
        // A disabled picker greys its text, and the globe has to follow; flags keep the colours of
        // their font.
        icon.addPixmap(
            languageSymbol(item, side, colours.color(QPalette::Disabled, QPalette::Text), shown, ratio),
            QIcon::Disabled);
        language_->setItemIcon(index, icon);
    }
}

void SettingsGeneralPage::fitLanguagePicker() {
    // As the box measures its own contents: the widest name in its font, its symbol, then the
    // style's frame, margins and arrow.
    const QFontMetrics metrics(language_->font());
    // Every name is measured, not just the current one, so the width does not change with the
    // choice.
    int widest = 0;
    for (int index = 0; index < language_->count(); ++index)
        widest = std::max(widest, metrics.horizontalAdvance(language_->itemText(index)));
    QStyleOptionComboBox option;
    option.initFrom(language_);
    option.editable = language_->isEditable();
    // If the widest name takes 130 and the symbol 20, the contents are 154 wide; a style that adds
    // 30 makes 184, and the floor of 240 below decides.
    const QSize contents(widest + language_->iconSize().width() + 4,
                         std::max(metrics.height(), language_->iconSize().height()));
    const int needed =
        language_->style()->sizeFromContents(QStyle::CT_ComboBox, &option, contents, language_).width();
    language_->setFixedWidth(std::max(240, needed));
}

bool SettingsGeneralPage::eventFilter(QObject* watched, QEvent* event) {
    // Another appearance or text size: the globe takes the new text colours, every symbol the size,
    // and the box the width its names need.
    if (watched == language_ &&
        (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)) {
        drawLanguageSymbols();
        // A new palette leaves the measurements alone, so the width is worked out again just for a
        // new font, after the symbols have taken their new size.
        if (event->type() == QEvent::FontChange)
            fitLanguagePicker();
    }
    // Passes on the base class's answer instead of true, so the picker still handles the change
    // itself.
    return QWidget::eventFilter(watched, event);
}

// Nothing is rebuilt here: the saved index is cleared and the notice says when the new one comes.
// Both services are optional, and one that is not set is skipped.
void SettingsGeneralPage::rebuildSearchIndex() {
    // No confirmation and no device needed: the index is only a cache of the last search.
    if (services_.clearSearchIndex)
        services_.clearSearchIndex();
    if (services_.showNotice)
        services_.showNotice(localized("The search index will be rebuilt during the next search."),
                             NoticeKind::information);
}

} // namespace kestrune
