#include "preview/quick_look_sheet.h"

#include "base/app_text_size.h"
#include "base/localization.h"
#include "preview/preview_input_filter.h"
#include "preview/preview_saving.h"
#include "preview/preview_sheet_rules.h"
#include "preview/preview_viewer.h"
#include "ui/mtp_theme.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace kestrune {

namespace {

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

QFont victorMono(double points, QFont::Weight weight) {
    QFont font(QStringLiteral("Victor Mono"));
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

QToolButton* roundButton(const QString& text, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setFixedSize(40, 40);
    button->setAutoRaise(true);
    return button;
}

} // namespace

QuickLookSheet::Source QuickLookSheet::Source::from(PreviewController& controller) {
    PreviewController* c = &controller;
    return {
        [c] { return c->previewItem(); },
        [c] { return c->isPreparingPreview(); },
        [c] { return c->requestedPreviewObjectID(); },
        [c] { return c->previewNavigationObjects(); },
        [c](quint32 handle) { return c->previewPosition(handle); },
        [c] { return c->canNavigatePreviewBackward(); },
        [c] { return c->canNavigatePreviewForward(); },
        [c](int step) { c->navigatePreview(step); },
        [c](quint32 handle) { c->selectPreview(handle); },
    };
}

QuickLookSheet::QuickLookSheet(Source source, PreviewSaving& saving, PreviewItem initialItem, QWidget* parent)
    : QDialog(parent)
    , source_(std::move(source))
    , saving_(saving)
    , initialItem_(std::move(initialItem)) {
    setModal(true);
    setMinimumSize(760, 560);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setFixedHeight(50);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 0, 16, 0);
    name_ = new QLabel(header);
    name_->setMinimumWidth(1);
    close_ = roundButton(QStringLiteral("✕"), localized("Close"), header);
    headerRow->addWidget(name_, 1);
    headerRow->addWidget(close_);
    column->addWidget(header);
    column->addWidget(divider(this));

    viewerArea_ = new QWidget(this);
    auto* viewerLayout = new QVBoxLayout(viewerArea_);
    viewerLayout->setContentsMargins(0, 0, 0, 0);
    viewer_ = new PreviewViewer(viewerArea_);
    viewerLayout->addWidget(viewer_);
    previous_ = roundButton(QStringLiteral("‹"), localized("Previous"), viewerArea_);
    next_ = roundButton(QStringLiteral("›"), localized("Next"), viewerArea_);
    preparing_ = new QLabel(QStringLiteral("…"), viewerArea_);
    preparing_->setAttribute(Qt::WA_TransparentForMouseEvents);
    preparing_->setAlignment(Qt::AlignCenter);
    preparing_->setFixedSize(40, 40);
    column->addWidget(viewerArea_, 1);

    filmstripDivider_ = divider(this);
    column->addWidget(filmstripDivider_);
    filmstrip_ = new QScrollArea(this);
    filmstrip_->setFixedHeight(64);
    filmstrip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    filmstrip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    filmstrip_->setFrameShape(QFrame::NoFrame);
    filmstrip_->setWidgetResizable(true);
    filmstripContent_ = new QWidget(filmstrip_);
    auto* tilesRow = new QHBoxLayout(filmstripContent_);
    tilesRow->setContentsMargins(16, 8, 16, 8);
    tilesRow->setSpacing(8);
    tilesRow->addStretch();
    filmstrip_->setWidget(filmstripContent_);
    column->addWidget(filmstrip_);
    column->addWidget(divider(this));

    auto* footer = new QWidget(this);
    footer->setMinimumHeight(84);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(16, 0, 16, 0);
    footerRow->setSpacing(18);
    auto* metadata = new QHBoxLayout;
    metadata->setSpacing(14);
    const AppTextSize textSize = AppTextSize::current();
    for (int i = 0; i < 3; ++i) {
        auto* cell = new QWidget(footer);
        auto* lines = new QVBoxLayout(cell);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(4);
        auto* label = new QLabel(cell);
        label->setFont(victorMono(PreviewSheetRules::metadataLabelFontSize(textSize), QFont::Medium));
        auto* value = new QLabel(cell);
        value->setFont(victorMono(PreviewSheetRules::metadataValueFontSize(textSize), QFont::Medium));
        lines->addWidget(label);
        lines->addWidget(value);
        metadata->addWidget(cell);
        metadataLabels_.append(label);
        metadataValues_.append(value);
    }
    footerRow->addLayout(metadata);
    footerRow->addStretch(1);
    position_ = new QLabel(footer);
    position_->setFont(victorMono(PreviewSheetRules::positionFontSize(textSize), QFont::Medium));
    footerRow->addWidget(position_);
    share_ = new QPushButton(localized("Share…"), footer);
    save_ = new QPushButton(footer);
    for (QPushButton* button : {share_, save_}) {
        button->setMinimumHeight(40);
        button->setFont(victorMono(PreviewSheetRules::actionButtonFontSize(textSize), QFont::Bold));
        button->setAutoDefault(false);
    }
    footerRow->addWidget(share_);
    footerRow->addWidget(save_);
    column->addWidget(footer);

    auto* shareMenu = new QMenu(share_);
    shareMenu->addAction(localized("Copy"), this, [this] {
        const PreviewItem item = shownItem();
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(item.path)});
        if (isPreviewableImage(item.object)) {
            const QImage image(item.path);
            if (!image.isNull())
                data->setImageData(image);
        }
        QApplication::clipboard()->setMimeData(data);
    });
    shareMenu->addAction(localized("Open with Default Application"), this,
                         [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(shownItem().path)); });
    share_->setMenu(shareMenu);

    connect(close_, &QToolButton::clicked, this, &QuickLookSheet::reject);
    connect(previous_, &QToolButton::clicked, this, [this] { source_.navigate(-1); });
    connect(next_, &QToolButton::clicked, this, [this] { source_.navigate(1); });
    connect(save_, &QPushButton::clicked, this, [this] { saving_.save([this] { return shownItem(); }); });
    connect(&saving_, &PreviewSaving::changed, this, &QuickLookSheet::refresh);

    input_ =
        new PreviewInputFilter(this, {[this] {
                                          return PreviewSheetRules::SheetControls{
                                              isSaving(), source_.canGoBackward(), source_.canGoForward()};
                                      },
                                      [this] { reject(); }, [this](int step) { source_.navigate(step); }});
    refresh();
}

PreviewItem QuickLookSheet::shownItem() const {
    return source_.previewItem().value_or(initialItem_);
}

QString QuickLookSheet::positionText() const {
    return position_->isHidden() ? QString() : position_->text();
}

bool QuickLookSheet::showsFilmstrip() const {
    return !filmstrip_->isHidden();
}

bool QuickLookSheet::showsPreparing() const {
    return !preparing_->isHidden();
}

bool QuickLookSheet::isSaving() const {
    return saving_.isSaving();
}

void QuickLookSheet::reject() {
    if (isSaving())
        return;
    QDialog::reject();
}

void QuickLookSheet::refresh() {
    const PreviewItem item = shownItem();
    // Noted before the reset, whose change signal redraws the sheet again.
    const bool changedItem = lastShownID_ && *lastShownID_ != item.id;
    lastShownID_ = item.id;
    if (changedItem)
        saving_.reset();

    const AppTextSize textSize = AppTextSize::current();
    name_->setFont(victorMono(PreviewSheetRules::headerNameFontSize(textSize), QFont::Bold));
    name_->setText(
        name_->fontMetrics().elidedText(item.object.name, Qt::ElideMiddle, qMax(1, name_->width())));
    name_->setToolTip(item.object.name);
    viewer_->setFile(item.path, item.object.name);

    const bool saving = isSaving();
    close_->setEnabled(!saving);
    previous_->setEnabled(!saving && source_.canGoBackward());
    next_->setEnabled(!saving && source_.canGoForward());
    preparing_->setVisible(source_.isPreparing());

    const QList<MTPObject> objects = source_.navigationObjects();
    const bool strip = PreviewSheetRules::showsFilmstrip(objects.size());
    filmstripDivider_->setVisible(strip);
    filmstrip_->setVisible(strip);
    if (strip)
        rebuildFilmstrip(objects);
    const quint32 highlighted = source_.requestedObjectID().value_or(item.object.id);
    for (qsizetype i = 0; i < tiles_.size(); ++i) {
        tiles_[i]->setChecked(tileIDs_[i] == highlighted);
        tiles_[i]->setEnabled(!saving);
        if (tileIDs_[i] == highlighted)
            filmstrip_->ensureWidgetVisible(tiles_[i], filmstrip_->width() / 2, 0);
    }

    const auto columns = PreviewSheetRules::metadataColumns(item);
    for (int i = 0; i < 3; ++i) {
        metadataLabels_[i]->setText(columns[i].label.toUpper());
        metadataValues_[i]->setText(columns[i].value);
        metadataLabels_[i]->parentWidget()->setFixedWidth(int(columns[i].width));
    }
    const std::optional<QString> position = PreviewSheetRules::positionText(source_.position(item.object.id));
    position_->setText(position.value_or(QString()));
    position_->setAccessibleName(position.value_or(QString()));
    position_->setVisible(position.has_value());

    const auto look = PreviewSheetRules::saveButtonLook(
        PreviewSheetRules::saveButtonState(saving_.isSaving(), saving_.didSave()));
    save_->setText(look.text);
    save_->setAccessibleName(look.text);
    save_->setEnabled(look.enabled);

    if (saving_.saveError() && !findChild<QMessageBox*>(QStringLiteral("saveError"))) {
        auto* alert = new QMessageBox(QMessageBox::Warning, localized("Could Not Save File"),
                                      saving_.saveError().value_or(localized("Unknown error")),
                                      QMessageBox::NoButton, this);
        alert->setObjectName(QStringLiteral("saveError"));
        alert->addButton(localized("Close"), QMessageBox::RejectRole);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        connect(alert, &QMessageBox::finished, this, [this] { saving_.clearError(); });
        alert->open();
    }
    placeOverlay();
}

void QuickLookSheet::rebuildFilmstrip(const QList<MTPObject>& objects) {
    QList<quint32> ids;
    for (const MTPObject& object : objects)
        ids.append(object.id);
    if (ids == tileIDs_)
        return;
    qDeleteAll(tiles_);
    tiles_.clear();
    tileIDs_ = ids;
    auto* row = static_cast<QHBoxLayout*>(filmstripContent_->layout());
    for (const MTPObject& object : objects) {
        auto* tile = new QToolButton(filmstripContent_);
        tile->setFixedSize(44, 44);
        tile->setCheckable(true);
        tile->setText(PreviewSheetRules::tileSymbol(object.name) == QLatin1String("film.fill")
                          ? QStringLiteral("▶")
                          : (PreviewSheetRules::tileSymbol(object.name) == QLatin1String("photo.fill")
                                 ? QStringLiteral("▣")
                                 : QStringLiteral("▤")));
        tile->setToolTip(object.name);
        tile->setAccessibleName(object.name);
        const quint32 id = object.id;
        connect(tile, &QToolButton::clicked, this, [this, id] {
            if (!isSaving())
                source_.select(id);
        });
        row->insertWidget(row->count() - 1, tile);
        tiles_.append(tile);
    }
}

void QuickLookSheet::placeOverlay() {
    const QRect area = viewerArea_->rect();
    const int middle = area.height() / 2 - 20;
    previous_->move(16, middle);
    next_->move(area.width() - 16 - 40, middle);
    preparing_->move(area.center() - QPoint(20, 20));
    previous_->raise();
    next_->raise();
    preparing_->raise();
}

void QuickLookSheet::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    placeOverlay();
}

} // namespace kestrune
