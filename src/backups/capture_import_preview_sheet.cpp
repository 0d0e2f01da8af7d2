#include "backups/capture_import_preview_sheet.h"

#include "backups/backup_label_view.h"
#include "backups/backup_ops.h"
#include "backups/backup_sheet_rules.h"
#include "base/localization.h"
#include "ui/button_styles.h"
#include "ui/desktop_keys.h"
#include "ui/divider_line.h"
#include "ui/mtp_theme.h"
#include "ui/surface_card.h"
#include "ui/theme_palette.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrune {

namespace {

using BackupSheetRules::Tone;

const ThemeColor& colourOf(Tone tone) {
    switch (tone) {
    case Tone::success:
        return MTPTheme::success();
    case Tone::warning:
        return MTPTheme::warning();
    case Tone::secondary:
        break;
    }
    return MTPTheme::secondaryText();
}

QWidget* countRow(const BackupSheetRules::CountRow& row, QWidget* parent) {
    auto* card = new SurfaceCard(false, parent);
    card->setObjectName(QStringLiteral("countRow"));
    auto* holder = new QWidget(card);
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(11);
    // At least 24 high, and never lower than its texts (a widget's own minimum height would let
    // the layout squeeze the large text's digits below it).
    line->addStrut(24);
    auto* symbol = new ToneSymbol(row.symbol, colourOf(row.tone), holder);
    symbol->setFixedWidth(22);
    QFont digits = interfaceFont(13, QFont::Bold);
    digits.setStyleHint(QFont::Monospace);
    auto* count = new ToneLabel(QString::number(row.count), colourOf(row.tone), digits, holder);
    count->setObjectName(QStringLiteral("count"));
    line->addWidget(symbol);
    line->addWidget(
        new ToneLabel(row.title, MTPTheme::primaryText(), interfaceFont(12, QFont::Medium), holder));
    line->addStretch(1);
    line->addWidget(count);
    card->contentLayout()->addWidget(holder);
    // Read as one: the title with its count.
    card->setAccessibleName(row.title + QStringLiteral(": ") + QString::number(row.count));
    return card;
}

} // namespace

CaptureImportPreviewSheet::CaptureImportPreviewSheet(BackupOps& ops, CaptureImportPreview preview,
                                                     QWidget* parent)
    : QDialog(parent)
    , ops_(ops)
    , preview_(std::move(preview)) {
    setObjectName(QStringLiteral("captureImportPreviewSheet"));
    setWindowTitle(localized("Import Preview"));
    setFixedWidth(sheetWidth);
    const RemoteDownloadScan& scan = preview_.scan;

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(20, 20, 20, 20);
    header->setSpacing(3);
    auto* title = new ToneLabel(localized("Import Preview"), MTPTheme::primaryText(),
                                interfaceFont(18, QFont::Bold), this);
    title->setObjectName(QStringLiteral("previewTitle"));
    // Longer than the sheet is wide at the large text size in some languages ("Vista previa de la
    // importación"): it takes a second line rather than lose its end.
    title->setWordWrap(true);
    header->addWidget(title);
    auto* subtitle =
        new ToneLabel(localized("Review what Kestrune found before writing files to this computer."),
                      MTPTheme::secondaryText(), interfaceFont(11), this);
    subtitle->setWordWrap(true);
    header->addWidget(subtitle);
    stack->addLayout(header);
    stack->addWidget(new DividerLine(Qt::Horizontal, this));

    auto* summary = new QVBoxLayout;
    summary->setContentsMargins(20, 20, 20, 20);
    summary->setSpacing(12);
    for (const BackupSheetRules::CountRow& row : BackupSheetRules::countRows(scan))
        summary->addWidget(countRow(row, this));
    auto* destination = new SurfaceCard(false, this);
    destination->setObjectName(QStringLiteral("destinationCard"));
    QVBoxLayout* inside = destination->contentLayout();
    inside->setSpacing(5);
    inside->addWidget(new ToneLabel(localized("Destination"), MTPTheme::secondaryText(),
                                    interfaceFont(10, QFont::Bold), destination));
    auto* path = new PathLabel(preview_.destination, MTPTheme::primaryText(),
                               interfaceFont(9.5, QFont::Medium), destination);
    path->setObjectName(QStringLiteral("destinationPath"));
    // Two lines where one is too short; a longer path keeps its beginning and its end.
    path->setTwoLines(true);
    inside->addWidget(path);
    if (const std::optional<QString> note = BackupSheetRules::conflictNote(scan)) {
        auto* conflict = new ToneLabel(*note, MTPTheme::secondaryText(), interfaceFont(10.5), destination);
        conflict->setObjectName(QStringLiteral("conflictNote"));
        conflict->setWordWrap(true);
        inside->addWidget(conflict);
    }
    summary->addWidget(destination);
    stack->addLayout(summary);
    stack->addWidget(new DividerLine(Qt::Horizontal, this));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(20, 20, 20, 20);
    auto* cancel = new QPushButton(localized("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);
    // Escape's button: Return imports, and the keyboard starts on the import button.
    DesktopKeys::keepKeyboardOff(*cancel);
    importButton_ = new PrimaryButton(BackupSheetRules::importTitle(scan), this);
    importButton_->setEnabled(BackupSheetRules::canImport(scan));
    footer->addWidget(cancel);
    footer->addStretch(1);
    footer->addWidget(importButton_);
    stack->addLayout(footer);

    connect(cancel, &QPushButton::clicked, this, &CaptureImportPreviewSheet::reject);
    // The feature empties the preview, and whoever shows this sheet closes it then.
    connect(importButton_, &QAbstractButton::clicked, this, [this] { ops_.confirmCaptureImport(); });
    followTexts();
}

bool CaptureImportPreviewSheet::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    // The layout has just run (a new text size, a new font): the texts may need another height.
    if (event->type() == QEvent::LayoutRequest)
        followTexts();
    return handled;
}

void CaptureImportPreviewSheet::followTexts() {
    // The title, the subtitle, the path on its two lines and the conflict note wrap.
    followWrappedTexts(*this);
}

void CaptureImportPreviewSheet::reject() {
    if (ops_.captureImportPreview() && ops_.captureImportPreview()->id == preview_.id)
        ops_.setCaptureImportPreview(std::nullopt);
    QDialog::reject();
}

void CaptureImportPreviewSheet::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        if (importButton_->isEnabled())
            importButton_->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CaptureImportPreviewSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), MTPTheme::canvas().resolved(this));
}

} // namespace kestrune
