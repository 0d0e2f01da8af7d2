#include "preview/quick_look_sheet.h"

#include "base/app_text_size.h"
#include "base/localization.h"
#include "preview/preview_controls_view.h"
#include "preview/preview_filmstrip_view.h"
#include "preview/preview_input_filter.h"
#include "preview/preview_saving.h"
#include "preview/preview_sharing.h"
#include "preview/preview_sheet_rules.h"
#include "preview/preview_viewer.h"
#include "ui/desktop_keys.h"
#include "ui/divider_line.h"
#include "ui/message_dialogs.h"
#include "ui/mtp_theme.h"
#include "ui/theme_palette.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QVBoxLayout>

namespace kestrune {

namespace {

// The round buttons' distance from the viewer's edges.
constexpr int overlayInset = 16;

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
        [c](MTPObject object) { return c->cachedPreviewImage(std::move(object)); },
    };
}

QuickLookSheet::QuickLookSheet(Source source, PreviewSaving& saving, PreviewSharing& sharing,
                               PreviewItem initialItem, QWidget* parent)
    : QDialog(parent)
    , source_(std::move(source))
    , saving_(saving)
    , sharing_(sharing)
    , initialItem_(std::move(initialItem)) {
    setObjectName(QStringLiteral("quickLookSheet"));
    setModal(true);
    setMinimumSize(760, 560);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new PreviewBand(this);
    header->setFixedHeight(50);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 0, 16, 0);
    name_ = new PreviewTextLine(MTPTheme::primaryText(), Qt::ElideMiddle, header);
    close_ = new PreviewRoundButton(PreviewRoundButton::Kind::close, QStringLiteral("xmark"),
                                    localized("Close"), header);
    DesktopKeys::keepKeyboardOff(*close_);
    headerRow->addWidget(name_, 1);
    headerRow->addWidget(close_);
    column->addWidget(header);
    column->addWidget(new DividerLine(Qt::Horizontal, this));

    viewerArea_ = new QWidget(this);
    viewerArea_->setObjectName(QStringLiteral("previewArea"));
    // The keyboard's place in the sheet: it opens here, a click on the file comes back here (one in
    // a text gives the text the keys, to copy), and Tab goes on to the buttons. Nothing here is
    // pressed by a key, so Return and a modified Space do nothing, as the sheet's keys ask (they
    // would press a button holding the keyboard).
    viewerArea_->setFocusPolicy(Qt::StrongFocus);
    DesktopKeys::setShowsFocusRing(*viewerArea_);
    auto* viewerLayout = new QVBoxLayout(viewerArea_);
    // The round buttons stand in gutters of their own beside the file, never over its text.
    const int gutter = overlayInset + PreviewRoundButton::side + overlayInset / 2;
    viewerLayout->setContentsMargins(gutter, 0, gutter, 0);
    viewer_ = new PreviewViewer(viewerArea_);
    // The default application reads a copy of its own: the preview may delete its download
    // while that application still has it open.
    viewer_->setOpenHandler([this](const QString& path) {
        QCoro::connect(sharing_.share(PreviewShareAction::open, path, false), this, [](bool) {});
    });
    viewerLayout->addWidget(viewer_);
    previous_ = new PreviewRoundButton(PreviewRoundButton::Kind::navigation, QStringLiteral("chevron.left"),
                                       localized("Previous"), viewerArea_);
    next_ = new PreviewRoundButton(PreviewRoundButton::Kind::navigation, QStringLiteral("chevron.right"),
                                   localized("Next"), viewerArea_);
    preparing_ = new PreviewPreparingIndicator(viewerArea_);
    preparingCaption_ = new PreviewTextLine(MTPTheme::secondaryText(), Qt::ElideRight, viewerArea_);
    preparingCaption_->setObjectName(QStringLiteral("preparingCaption"));
    preparingCaption_->setText(localized("Loading…"));
    preparingCaption_->setAlignment(Qt::AlignHCenter);
    // Read files show once the viewer has them.
    connect(viewer_, &PreviewViewer::loaded, this, [this] { showLoading(subjectLoading_); });
    viewerArea_->installEventFilter(this);
    column->addWidget(viewerArea_, 1);

    filmstripDivider_ = new DividerLine(Qt::Horizontal, this);
    column->addWidget(filmstripDivider_);
    filmstripBand_ = new PreviewBand(this);
    auto* filmstripLayout = new QVBoxLayout(filmstripBand_);
    filmstripLayout->setContentsMargins(0, 0, 0, 0);
    filmstrip_ = new PreviewFilmstripView(source_.thumbnail, filmstripBand_);
    filmstripLayout->addWidget(filmstrip_);
    column->addWidget(filmstripBand_);
    column->addWidget(new DividerLine(Qt::Horizontal, this));

    auto* footer = new PreviewBand(this);
    footer_ = footer;
    footer->setMinimumHeight(84);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(16, 0, 16, 0);
    footerRow->setSpacing(18);
    auto* metadata = new QHBoxLayout;
    metadata->setSpacing(14);
    for (int i = 0; i < 3; ++i) {
        auto* value = new PreviewMetadataValue(footer);
        metadata->addWidget(value);
        metadata_.append(value);
    }
    footerRow->addLayout(metadata);
    footerRow->addStretch(1);
    position_ = new PreviewTextLine(MTPTheme::secondaryText(), Qt::ElideNone, footer);
    footerRow->addWidget(position_);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    share_ = new PreviewActionButton(false, footer);
    share_->setText(localized("Share…"));
    share_->setAccessibleName(share_->text());
    share_->setSymbol(QStringLiteral("square.and.arrow.up"));
    save_ = new PreviewActionButton(true, footer);
    actions->addWidget(share_);
    actions->addWidget(save_);
    footerRow->addLayout(actions);
    column->addWidget(footer);

    connect(close_, &QAbstractButton::clicked, this, &QuickLookSheet::reject);
    connect(previous_, &QAbstractButton::clicked, this, [this] {
        if (!isSaving())
            source_.navigate(-1);
    });
    connect(next_, &QAbstractButton::clicked, this, [this] {
        if (!isSaving())
            source_.navigate(1);
    });
    connect(filmstrip_, &PreviewFilmstripView::tileClicked, this, [this](quint32 id) {
        if (!isSaving())
            source_.select(id);
    });
    connect(share_, &QAbstractButton::clicked, this, &QuickLookSheet::openShareMenu);
    connect(save_, &QAbstractButton::clicked, this, [this] { saving_.save([this] { return shownItem(); }); });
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

MTPObject QuickLookSheet::describedObject() const {
    return described_;
}

QString QuickLookSheet::positionText() const {
    return position_->isHidden() ? QString() : position_->text();
}

bool QuickLookSheet::showsFilmstrip() const {
    return !filmstripBand_->isHidden();
}

bool QuickLookSheet::showsPreparing() const {
    return !preparing_->isHidden();
}

QList<PreviewFilmstripItem*> QuickLookSheet::filmstripTiles() const {
    return filmstrip_->tiles();
}

bool QuickLookSheet::isSaving() const {
    return saving_.isSaving();
}

void QuickLookSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The keys start on the file, never on the close button: Space closes, arrows step, and a
    // key the sheet passes on presses nothing.
    if (!focusWidget())
        viewerArea_->setFocus(Qt::OtherFocusReason);
}

void QuickLookSheet::reject() {
    if (isSaving())
        return;
    QDialog::reject();
}

void QuickLookSheet::done(int result) {
    viewer_->stop();
    QDialog::done(result);
}

void QuickLookSheet::openShareMenu() {
    const PreviewItem item = shownItem();
    if (!shareMenu_) {
        shareMenu_ = new QMenu(this);
        shareMenu_->setObjectName(QStringLiteral("shareMenu"));
    }
    shareMenu_->clear();
    // Asked each time: a mail program installed meanwhile shows up.
    for (const PreviewShareAction action : sharing_.availableActions()) {
        shareMenu_->addAction(PreviewSharing::actionText(action), this, [this, action, item] {
            QCoro::connect(sharing_.share(action, item.path, isPreviewableImage(item.object)), this,
                           [](bool) {});
        });
    }
    shareMenu_->popup(share_->mapToGlobal(QPoint(0, share_->height())));
}

void QuickLookSheet::applyTextSize() {
    const AppTextSize textSize = AppTextSize::current();
    name_->setFont(fixedInterfaceFont(PreviewSheetRules::headerNameFontSize(textSize), QFont::Bold));
    position_->setFont(fixedInterfaceFont(PreviewSheetRules::positionFontSize(textSize), QFont::Medium));
    preparingCaption_->setFont(
        fixedInterfaceFont(PreviewSheetRules::positionFontSize(textSize), QFont::Medium));
    for (PreviewMetadataValue* value : std::as_const(metadata_))
        value->applyTextSize();
    share_->applyTextSize();
    save_->applyTextSize();
}

void QuickLookSheet::refresh() {
    const PreviewItem item = shownItem();
    // Noted before the reset, whose change signal redraws the sheet again.
    const bool changedItem = lastShownID_ && *lastShownID_ != item.id;
    lastShownID_ = item.id;
    if (changedItem)
        saving_.reset();

    applyTextSize();
    const QList<MTPObject> objects = source_.navigationObjects();
    const PreviewSheetRules::SheetSubject subject =
        PreviewSheetRules::sheetSubject(item, source_.requestedObjectID(), objects);
    described_ = subject.object;
    subjectLoading_ = subject.isLoading();
    name_->setText(subject.object.name);
    name_->setToolTip(subject.object.name);
    if (subject.item)
        viewer_->setFile(subject.item->path, subject.object.name);
    else
        viewer_->clear();

    const bool saving = isSaving();
    close_->setEnabled(!saving);
    previous_->setEnabled(!saving && source_.canGoBackward());
    next_->setEnabled(!saving && source_.canGoForward());
    showLoading(subjectLoading_);

    const bool strip = PreviewSheetRules::showsFilmstrip(objects.size());
    filmstripDivider_->setVisible(strip);
    filmstripBand_->setVisible(strip);
    filmstrip_->setObjects(strip ? objects : QList<MTPObject>{});
    const std::optional<PreviewItem> current = source_.previewItem();
    filmstrip_->setHighlight(source_.requestedObjectID().value_or(item.object.id),
                             current ? std::optional<quint32>(current->object.id) : std::nullopt);
    filmstrip_->setLocked(saving);

    const auto columns = PreviewSheetRules::metadataColumns(subject);
    for (int i = 0; i < 3; ++i)
        // A date and a size are read whole; only a file's type may be cut.
        metadata_[i]->setContent(columns[i].label, columns[i].value, columns[i].width,
                                 i < 2 ? PreviewMetadataValue::Fit::whole : PreviewMetadataValue::Fit::cut);
    const std::optional<QString> position =
        PreviewSheetRules::positionText(source_.position(subject.object.id));
    position_->setText(position.value_or(QString()));
    position_->setVisible(position.has_value());

    // The copy on its way cannot be handed out yet, and the last one is not what the sheet names.
    share_->setEnabled(!subjectLoading_);
    const auto look = PreviewSheetRules::saveButtonLook(
        PreviewSheetRules::saveButtonState(saving_.isSaving(), saving_.didSave()));
    save_->setText(look.text);
    save_->setAccessibleName(look.text);
    save_->setSymbol(look.symbol);
    save_->setBusy(saving_.isSaving());
    save_->setEnabled(look.enabled && !subjectLoading_);
    save_->updateGeometry();
    fitFooter();

    if (saving_.saveError() && !findChild<QMessageBox*>(QStringLiteral("saveError"))) {
        auto* alert = new QMessageBox(QMessageBox::Warning, localized("Could Not Save File"), QString(),
                                      QMessageBox::NoButton, this);
        MessageDialogs::setAlertTexts(*alert, saving_.saveError().value_or(localized("Unknown error")), {});
        alert->setObjectName(QStringLiteral("saveError"));
        alert->addButton(localized("Close"), QMessageBox::RejectRole);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        connect(alert, &QMessageBox::finished, this, [this] { saving_.clearError(); });
        alert->open();
    }
    placeOverlay();
}

void QuickLookSheet::fitFooter() {
    // 760 wide, or wider where the footer's texts need more (Russian at the large text size): its
    // buttons are never cut.
    footer_->layout()->invalidate();
    setMinimumSize(std::max(760, footer_->layout()->minimumSize().width()), 560);
}

void QuickLookSheet::showLoading(bool loading) {
    const bool shown = loading || viewer_->isLoading();
    preparing_->setVisible(shown);
    preparingCaption_->setVisible(shown);
}

void QuickLookSheet::placeOverlay() {
    const QRect area = viewerArea_->rect();
    const int middle = area.height() / 2 - PreviewRoundButton::side / 2;
    previous_->move(overlayInset, middle);
    next_->move(area.width() - overlayInset - PreviewRoundButton::side, middle);
    preparing_->move(area.center() -
                     QPoint(PreviewPreparingIndicator::side / 2, PreviewPreparingIndicator::side / 2));
    // The caption runs between the two round buttons, under the spinner.
    const int captionLeft = overlayInset + PreviewRoundButton::side + overlayInset;
    const int captionHeight = preparingCaption_->sizeHint().height();
    preparingCaption_->setGeometry(captionLeft, preparing_->geometry().bottom() + 10,
                                   std::max(0, area.width() - 2 * captionLeft), captionHeight);
    previous_->raise();
    next_->raise();
    preparing_->raise();
    preparingCaption_->raise();
}

bool QuickLookSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewerArea_ && event->type() == QEvent::Resize)
        placeOverlay();
    // The keyboard opens on the file: a long text scrolls by its keys at once, not only after Tab
    // or a click has put the keyboard into it. Space and Escape never get here; they close.
    if (watched == viewerArea_ && event->type() == QEvent::KeyPress &&
        viewer_->scrollText(*static_cast<QKeyEvent*>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

} // namespace kestrune
