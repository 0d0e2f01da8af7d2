/*
 * Shows one managed translation record as a rounded card with its package, version, status and two
 * actions. The card keeps its own copy of the record, and refresh derives the texts and the
 * visibility of Disable from it. Clicks leave the card as a signal carrying the operation and the
 * record; the card does not carry out the operation or change the record itself. Palette changes
 * run through changeEvent, which recolours the labels and repaints the background.
 */
#include "translations/installed_translation_record_card.h"

#include "base/localization.h"
#include "translations/translation_hub_rules.h"
#include "ui/mtp_theme.h"
#include "ui/theme_palette.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrune {

namespace {

constexpr int cornerRadius = 10;

QPushButton* actionButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    // Never the sheet's default: Return presses the card's button only while it has the keyboard.
    button->setAutoDefault(false);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

InstalledTranslationRecordCard::InstalledTranslationRecordCard(ManagedTranslationRecord record,
                                                               QWidget* parent)
    : QWidget(parent)
    , record_(std::move(record)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    auto* top = new QHBoxLayout;
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    package_ = new QLabel(this);
    package_->setFont(interfaceFont(11, QFont::DemiBold));
    version_ = new QLabel(this);
    version_->setFont(interfaceFont(10, QFont::Medium));
    // Package names and versions come from the package's own manifest.
    package_->setTextFormat(Qt::PlainText);
    version_->setTextFormat(Qt::PlainText);
    names->addWidget(package_);
    names->addWidget(version_);
    top->addLayout(names);
    top->addStretch(1);
    status_ = new QLabel(this);
    status_->setFont(interfaceFont(10, QFont::DemiBold));
    top->addWidget(status_);
    column->addLayout(top);

    auto* actions = new QHBoxLayout;
    disable_ = actionButton(localized("Disable"), this);
    rollback_ = actionButton(localized("Rollback"), this);
    actions->addWidget(disable_);
    actions->addWidget(rollback_);
    actions->addStretch(1);
    column->addLayout(actions);

    // The lambda captures the card and reads record_ at the moment of the click, so after
    // setRecord the signal carries the new record without reconnecting.
    connect(disable_, &QPushButton::clicked, this,
            [this] { emit operationRequested(ManagedTranslationOperation::disable, record_); });
    connect(rollback_, &QPushButton::clicked, this,
            [this] { emit operationRequested(ManagedTranslationOperation::rollback, record_); });
    // The labels were created without text, so this first call fills them; it needs all labels and
    // buttons to exist.
    refresh();
    applyColours();
}

void InstalledTranslationRecordCard::setRecord(ManagedTranslationRecord record) {
    record_ = std::move(record);
    refresh();
}

// Touches only the enabled state of Rollback. refresh never sets that state, so it outlasts a
// change of record and changes only when this is called again.
void InstalledTranslationRecordCard::setDeviceWorkRunning(bool operationRunning, bool transferring) {
    rollback_->setEnabled(TranslationHubRules::canRollback(operationRunning, transferring));
}

void InstalledTranslationRecordCard::refresh() {
    package_->setText(record_.packageID);
    version_->setText(TranslationHubRules::recordVersionText(record_));
    status_->setText(TranslationHubRules::statusLabel(record_.status));
    // A hidden button takes no room in the layout, so Rollback moves to the leading edge when
    // Disable is not offered.
    disable_->setVisible(TranslationHubRules::offersDisable(record_.status));
}

// Once WindowText is set on a label, that role no longer follows the palette inherited from the
// card, so it must be written again after each palette change. The colour is resolved against the
// card, not the label. The package label is left out and keeps the inherited text colour.
void InstalledTranslationRecordCard::applyColours() {
    applying_ = true;
    for (QLabel* label : {version_, status_}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, MTPTheme::secondaryText().resolved(this));
        label->setPalette(palette);
    }
    applying_ = false;
}

void InstalledTranslationRecordCard::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !applying_) {
        applyColours();
        // The background colour is stored nowhere; paintEvent resolves it, so a repaint is enough
        // to pick up the new palette.
        update();
    }
}

// Fills the card's whole rectangle except the corners outside the radius, where whatever lies
// behind the card stays visible. The child labels and buttons are painted on top afterwards.
void InstalledTranslationRecordCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, MTPTheme::elevated().resolved(this));
}

} // namespace kestrune
