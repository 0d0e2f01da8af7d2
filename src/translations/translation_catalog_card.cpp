/*
 * Builds the card of one catalog entry: screenshots on top, then title and version, verified
 * status, title ID, credit and the install button. The entry is fixed at construction, while the
 * button's label and state arrive later through setInstallButton(). Clicks leave the card as
 * signals that carry the entry or the screenshot's URL, so a receiver needs no lookup to know what
 * was meant. Screenshots go through a loader owned elsewhere, which the card hands on to its
 * thumbnails.
 */
#include "translations/translation_catalog_card.h"

#include "base/localization.h"
#include "translations/hub_label_view.h"
#include "translations/translation_screenshot_image_view.h"
#include "ui/button_styles.h"
#include "ui/theme_palette.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrune {

namespace {

// Close to 16:9, since 210 × 9 / 16 is about 118.
constexpr int thumbnailWidth = 210;
constexpr int thumbnailHeight = 118;
constexpr int placeholderHeight = 140;
constexpr qreal screenshotRadius = 10;

// Returns the theme colour unresolved, so the label can settle it for its own appearance. The
// switch has no default, which lets the compiler warn when a new tone is not handled; secondary
// leaves the switch and takes the last return.
const ThemeColor& toneColour(TranslationHubRules::Tone tone) {
    switch (tone) {
    case TranslationHubRules::Tone::success:
        return MTPTheme::success();
    case TranslationHubRules::Tone::accent:
        return MTPTheme::link();
    case TranslationHubRules::Tone::danger:
        return MTPTheme::blocker();
    case TranslationHubRules::Tone::secondary:
        break;
    }
    return MTPTheme::secondaryText();
}

// Shown in place of the strip for an entry that lists no screenshots.
class ScreenshotPlaceholder : public QWidget {
public:
    explicit ScreenshotPlaceholder(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("screenshotPlaceholder"));
        setFixedHeight(placeholderHeight);
        auto* column = new QVBoxLayout(this);
        column->setSpacing(8);
        column->addStretch(1);
        auto* symbol = new HubSymbolView(QStringLiteral("photo.on.rectangle.angled"), 24,
                                         MTPTheme::tertiaryText(), this);
        column->addWidget(symbol, 0, Qt::AlignHCenter);
        auto* text = new HubLabel(localized("Screenshots coming soon"), MTPTheme::tertiaryText(),
                                  interfaceFont(10.5, QFont::Medium), this);
        column->addWidget(text, 0, Qt::AlignHCenter);
        column->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // Moving the path in by half a pixel keeps the 1 wide outline inside the widget: at a
        // width of 200 the path runs from 0.5 to 199.5 and the pen covers 0 to 200.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), screenshotRadius,
                             screenshotRadius);
        // Filled before the outline is drawn, or the fill would cover the inner half of the line.
        painter.fillPath(shape, MTPTheme::elevated().resolved(this));
        painter.setPen(QPen(MTPTheme::imageOutline().resolved(this), 1));
        painter.drawPath(shape);
    }
};

} // namespace

// The entry is moved into item_ before the body runs, so the body has to read item_ and not the
// emptied parameter.
TranslationCatalogCard::TranslationCatalogCard(TranslationCatalogItem item,
                                               TranslationScreenshotLoader& loader,
                                               const QString& translationGroup, QWidget* parent)
    : SurfaceCard(true, parent)
    , item_(std::move(item)) {
    setObjectName(QStringLiteral("translationCatalogCard"));
    // The shadow is drawn inside the widget's rectangle, so its margins are added to keep the
    // visible card at least minimumCardHeight high.
    setMinimumHeight(minimumCardHeight + shadowMargins(true).top() + shadowMargins(true).bottom());
    QVBoxLayout* column = contentLayout();
    column->setSpacing(12);
    column->addWidget(makeScreenshotArea(loader));

    auto* heading = new QHBoxLayout;
    heading->setSpacing(12);
    auto* tile = new HubSymbolView(QStringLiteral("text.book.closed.fill"), 22, MTPTheme::link(), this);
    tile->setTile(44, 11);
    // Keeps the tile beside the first line when a long title wraps.
    heading->addWidget(tile, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    auto* title = new HubLabel(item_.title, MTPTheme::primaryText(), interfaceFont(13, QFont::Bold), this);
    title->setObjectName(QStringLiteral("titleLabel"));
    title->setWordWrap(true);
    names->addWidget(title);
    auto* version = new HubLabel(item_.version, MTPTheme::link(), interfaceFont(10.5, QFont::DemiBold), this);
    version->setObjectName(QStringLiteral("versionLabel"));
    names->addWidget(version);
    // The names take the width the tile leaves, and the title wraps within it.
    heading->addLayout(names, 1);
    column->addLayout(heading);

    const TranslationHubRules::SymbolText verified = TranslationHubRules::verifiedStatus(item_);
    status_ = new HubSymbolLabel(verified.symbol, verified.text, toneColour(verified.tone),
                                 interfaceFont(10.5, QFont::Medium), this);
    status_->setObjectName(QStringLiteral("verifiedStatus"));
    column->addWidget(status_);

    // The number is filled in after translation, so a language can place it where its wording
    // needs it.
    const QString titleIDText = localizedFormat("Title ID %1").arg(item_.titleID);
    auto* titleID =
        new HubLabel(titleIDText, MTPTheme::tertiaryText(), interfaceFont(10, QFont::Medium), this);
    titleID->setObjectName(QStringLiteral("titleIDLabel"));
    // Lets the user select the ID with mouse or keyboard in order to copy it.
    titleID->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(titleID);

    auto* credit = new HubLabel(translationGroup + QStringLiteral(" · ") + localized("Switch adaptation"),
                                MTPTheme::secondaryText(), interfaceFont(10.5), this);
    credit->setObjectName(QStringLiteral("creditLabel"));
    credit->setWordWrap(true);
    column->addWidget(credit);
    // Takes the spare height, so the install button sits at the bottom even when the text above is
    // short.
    column->addStretch(1);

    // Created without a label. The card's owner has to call setInstallButton() before the button
    // says anything.
    install_ = new PrimaryButton(QString(), this);
    install_->setObjectName(QStringLiteral("installButton"));
    // Stretched across the card; a narrow card shortens the label rather than widening the column.
    install_->setMinimumSize(1, PrimaryButtonStyle::minimumHeight);
    column->addWidget(install_);
    connect(install_, &QAbstractButton::clicked, this, [this] { emit installRequested(item_); });
}

// Returns the strip of thumbnails, or the placeholder when the entry has no URLs; either one is a
// child of the card. It reads item_ and fills thumbnails_, so the constructor calls it once, after
// item_ is set.
QWidget* TranslationCatalogCard::makeScreenshotArea(TranslationScreenshotLoader& loader) {
    if (item_.screenshotURLs.isEmpty())
        return new ScreenshotPlaceholder(this);
    auto* strip = new QScrollArea(this);
    strip->setObjectName(QStringLiteral("screenshotStrip"));
    strip->setFrameShape(QFrame::NoFrame);
    // With both bars off, the full strip height of 118 is left for the thumbnails, which are
    // exactly that high.
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content keeps its own width instead of being fitted to the card, so a long row scrolls
    // and is not squeezed.
    strip->setWidgetResizable(false);
    strip->viewport()->setAutoFillBackground(false);
    strip->setFixedHeight(thumbnailHeight);
    auto* content = new QWidget(strip);
    content->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    for (const QUrl& url : item_.screenshotURLs) {
        auto* thumbnail = new TranslationScreenshotImageView(loader, url, content);
        thumbnail->setFramed(true);
        thumbnail->setFixedSize(thumbnailWidth, thumbnailHeight);
        thumbnail->setAccessibleName(localized("Translation screenshots"));
        // The URL is copied into the lambda, because the loop's reference is gone by the time of a
        // click.
        connect(thumbnail, &QAbstractButton::clicked, this, [this, url] { emit screenshotSelected(url); });
        row->addWidget(thumbnail);
        // Added in URL order, so thumbnail i shows URL i.
        thumbnails_.append(thumbnail);
    }
    // The scroll area goes by the content's own size, so it is set from the finished row: three
    // thumbnails give 3 × 210 + 2 × 10 = 650.
    content->adjustSize();
    strip->setWidget(content);
    // setWidget fills the content's background; the card's surface shows between thumbnails.
    content->setAutoFillBackground(false);
    return strip;
}

// Replaces text, symbol and enabled state together, so the caller passes a complete state and
// nothing of the last one stays. The accessible name gets the full text, which a narrow card may
// show shortened.
void TranslationCatalogCard::setInstallButton(const TranslationHubRules::ButtonState& state) {
    install_->setText(state.label.text);
    install_->setAccessibleName(state.label.text);
    install_->setSymbol(state.label.symbol);
    install_->setEnabled(state.enabled);
}

} // namespace kestrune
