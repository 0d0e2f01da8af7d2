/*
 * Builds the translations page and connects its cards to the model and the screenshot loader. An
 * install press goes to the model, whose changed() signal leads back to refresh(), where the whole
 * page is read anew and a waiting result or error is put on show. Closing the sheet or alert
 * clears that value in the model, which emits changed() again. So refresh() can run inside its own
 * follow-up steps, and packageSheet_ and alertPending_ keep it from presenting twice.
 */
#include "translations/translations_view.h"

#include "base/localization.h"
#include "dialogs/user_dialogs.h"
#include "translations/hub_label_view.h"
#include "translations/translation_catalog_card.h"
#include "translations/translation_screenshot_sheet.h"
#include "ui/adaptive_grid.h"
#include "ui/theme_palette.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrune {

namespace {

// Whether the console's SD card can take an install, and what to do when it cannot.
class ConnectionCardView : public QWidget {
public:
    explicit ConnectionCardView(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("connectionCard"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 14, 14, 14);
        row->setSpacing(10);
        symbol_ = new HubSymbolView(QString(), 20, MTPTheme::secondaryText(), this);
        row->addWidget(symbol_, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        title_ = new HubLabel(QString(), MTPTheme::primaryText(), interfaceFont(12, QFont::Bold), this);
        title_->setObjectName(QStringLiteral("connectionTitle"));
        detail_ = new HubLabel(QString(), MTPTheme::secondaryText(), interfaceFont(10.5), this);
        detail_->setObjectName(QStringLiteral("connectionDetail"));
        detail_->setWordWrap(true);
        texts->addWidget(title_);
        texts->addWidget(detail_);
        row->addLayout(texts, 1);
    }

    // The labels are empty until this is called. A missing detail hides its label, so the row
    // closes up around the title.
    void set(const TranslationHubRules::ConnectionCard& card) {
        ready_ = card.ready;
        symbol_->setSymbol(card.title.symbol, ready_ ? MTPTheme::success() : MTPTheme::secondaryText());
        title_->setText(card.title.text);
        detail_->setText(card.detail.value_or(QString()));
        detail_->setVisible(card.detail.has_value());
        // Joins both texts for assistive technology: a title "A" with a detail "B" reads "A. B".
        setAccessibleName(card.detail ? card.title.text + QStringLiteral(". ") + *card.detail
                                      : card.title.text);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The half-unit inset puts the outline, one unit wide, fully inside: at a width of 100 the
        // path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), MTPTheme::radius,
                             MTPTheme::radius);
        // When ready, the fill is a tint of the success colour at 8 % opacity; otherwise it is the
        // plain elevated colour. The outline has 42 % opacity in both states.
        QColor fill = ready_ ? MTPTheme::success().resolved(this) : MTPTheme::elevated().resolved(this);
        if (ready_)
            fill.setAlphaF(0.08f);
        painter.fillPath(shape, fill);
        QColor outline = ready_ ? MTPTheme::success().resolved(this) : MTPTheme::border().resolved(this);
        outline.setAlphaF(0.42f);
        painter.setPen(QPen(outline, 1));
        painter.drawPath(shape);
    }

private:
    HubSymbolView* symbol_;
    HubLabel* title_;
    HubLabel* detail_;
    bool ready_ = false;
};

} // namespace

TranslationsView::TranslationsView(Services services, QWidget* parent)
    : HubPageView(maximumContentWidth, parent)
    , services_(std::move(services))
    , model_(new TranslationsScreenModel(services_.screen, this))
    , loader_(new TranslationScreenshotLoader(services_.screenshots, this)) {
    setObjectName(QStringLiteral("translationsView"));
    addHeader(
        QStringLiteral("character.book.closed.fill"), localized("Our translations"),
        localized("Choose a verified LayeredFS package on this computer and Kestrune will merge it into the "
                  "connected Switch SD card."),
        13, localized("Original translation credits are preserved in each package."), 10.5);

    connectionCard_ = new ConnectionCardView(content());
    column()->addWidget(connectionCard_);

    grid_ = new AdaptiveGrid(minimumColumnWidth, gridSpacing, content());
    grid_->setObjectName(QStringLiteral("catalogueGrid"));
    for (const TranslationCatalogItem& item : services_.catalog) {
        // The cards share one loader with the full-size sheet, so an image loaded for a card is
        // already there when the sheet opens.
        auto* card = new TranslationCatalogCard(item, *loader_, services_.translationGroup, grid_);
        connect(card, &TranslationCatalogCard::installRequested, this,
                [this](const TranslationCatalogItem& chosen) { model_->inspectPackage(chosen); });
        connect(card, &TranslationCatalogCard::screenshotSelected, this, &TranslationsView::selectScreenshot);
        grid_->addWidget(card);
        cards_.append(card);
    }
    column()->addWidget(grid_);
    column()->addStretch(1);

    connect(model_, &TranslationsScreenModel::changed, this, &TranslationsView::refresh);
    // The model only reads the SD card and device state and emits nothing when they change, so a
    // refresh for those has to be prompted from outside.
    if (services_.observe)
        services_.observe(this, [this] { refresh(); });
    // The first call fills the connection card and sets the install buttons, which nothing above
    // has done.
    refresh();
}

TranslationsView::~TranslationsView() {
    // The screen goes: nothing may reach the half-destroyed view any more, and a running
    // inspection stops before the model does.
    model_->disconnect(this);
    // Every sheet below the view, also one that finished and is only waiting to be deleted (its
    // pointer is gone by then): the widget base deletes them after this body, and their
    // `destroyed` must not reach what is already torn down.
    for (QObject* descendant : findChildren<QObject*>())
        QObject::disconnect(descendant, nullptr, this, nullptr);
    // This still emits changed(), which no longer reaches the view because of the disconnect at
    // the top.
    model_->disappear();
}

void TranslationsView::hideEvent(QHideEvent* event) {
    HubPageView::hideEvent(event);
    // Another page took the screen's place (a minimised window does not count).
    if (!event->spontaneous())
        model_->disappear();
}

void TranslationsView::refresh() {
    static_cast<ConnectionCardView*>(connectionCard_)->set(model_->connectionCard());
    const TranslationHubRules::ButtonState install = model_->installButton();
    for (TranslationCatalogCard* card : std::as_const(cards_))
        card->setInstallButton(install);
    // The result stays in the model while its sheet is open, so without the second condition any
    // refresh in that time would open another sheet.
    if (model_->packagePreflight() && !packageSheet_)
        presentPackageSheet();
    if (model_->packageError() && !alertPending_) {
        // Asked after the change has been drawn, outside the model's own call.
        alertPending_ = true;
        // A zero timer fires from the event loop, after the current call has returned. Further
        // refreshes before then find alertPending_ set and do not queue a second alert.
        QTimer::singleShot(0, this, &TranslationsView::showPackageError);
    }
}

void TranslationsView::presentPackageSheet() {
    QDialog* sheet = services_.presentPackageSheet
                         ? services_.presentPackageSheet(*model_->packagePreflight(), std::nullopt, this)
                         : nullptr;
    if (!sheet) {
        // Without a sheet nothing would ever clear the result, and each refresh would try to
        // present it again.
        model_->clearPackagePreflight();
        return;
    }
    packageSheet_ = sheet;
    const auto closed = [this] {
        // Cleared first, because clearing the result emits changed() and so runs refresh() before
        // this returns.
        packageSheet_ = nullptr;
        if (model_->packagePreflight())
            model_->clearPackagePreflight();
    };
    connect(sheet, &QDialog::finished, this, closed);
    // A sheet deleted without finishing emits only destroyed. When both signals come for one
    // sheet, the second finds the result already cleared and does nothing more.
    connect(sheet, &QObject::destroyed, this, closed);
}

void TranslationsView::showPackageError() {
    alertPending_ = false;
    // The error may have been cleared between queuing the timer and this call.
    if (!model_->packageError())
        return;
    // A copy, so the text does not depend on the model's value while the alert is up.
    const QString error = *model_->packageError();
    if (services_.dialogs) {
        UserDialogs::Alert alert;
        alert.style = UserDialogs::Style::warning;
        alert.message = localized("Package could not be inspected");
        alert.informativeText = error;
        alert.buttons = {localized("OK")};
        services_.dialogs->ask(alert);
    }
    // "OK" or any other dismissal.
    model_->clearPackageError();
}

void TranslationsView::selectScreenshot(const QUrl& url) {
    if (screenshotSheet_) {
        // The old sheet is cut off first, so its closing can no longer reset the location selected
        // below. It is deleted later, from the event loop.
        screenshotSheet_->disconnect(this);
        screenshotSheet_->deleteLater();
    }
    selectedScreenshotURL_ = url;
    auto* sheet = new TranslationScreenshotSheet(*loader_, url, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    screenshotSheet_ = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // Only the current sheet may clear the selection; one that has been replaced must leave
        // the newer location alone.
        if (screenshotSheet_ == sheet)
            selectedScreenshotURL_.reset();
    });
    // open() returns at once, unlike exec(), so what follows the closing belongs in the finished
    // handler above.
    sheet->open();
}

} // namespace kestrune
