/*
 * Shows a translation package before it is installed, or, while there is none, the translations
 * already installed for the title. The constructor builds both parts and refresh shows one of
 * them, reading the model, the registry and the device state afresh each time. Changes in these
 * sources lead back to refresh, which also decides where the keyboard goes once the buttons have
 * changed. Choosing a folder feeds the model; approving passes the plan to the install service and
 * closes the sheet. The model starts with the first show and is closed when the sheet is done or
 * destroyed.
 */
#include "translations/translation_package_sheet.h"

#include "base/localization.h"
#include "translations/installed_translation_record_card.h"
#include "translations/translation_hub_rules.h"
#include "ui/button_styles.h"
#include "ui/desktop_keys.h"
#include "ui/mtp_theme.h"
#include "ui/symbol_icons.h"
#include "ui/theme_palette.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kestrune {

namespace {

constexpr int sheetMargin = 24;
constexpr int sheetSpacing = 16;
constexpr int headerSymbolSize = 22;

// Returns the container and hands its layout back through the second argument. Margins are zero
// because the sheet's own stack already supplies the outer ones.
QWidget* column(QWidget* parent, QVBoxLayout** layout, int spacing = sheetSpacing) {
    auto* widget = new QWidget(parent);
    *layout = new QVBoxLayout(widget);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(spacing);
    return widget;
}

// Takes the space a short part leaves, so the parts above stay at the top.
QWidget* filler(QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    return widget;
}

// Returns a reference that setTone stores by address, so the colours must be long-lived theme
// objects and not temporaries.
const ThemeColor& toneColour(TranslationHubRules::Tone tone) {
    return tone == TranslationHubRules::Tone::danger ? MTPTheme::blocker() : MTPTheme::secondaryText();
}

QLocale interfaceLocale() {
    return AppLanguage::current().resolved().locale();
}

// Shown within the sheet (the sheet itself may not be on screen yet) and enabled.
bool offered(const QWidget* control, const QWidget* sheet) {
    return control && control->isVisibleTo(sheet) && control->isEnabled();
}

} // namespace

// Builds every widget once, for both parts, and leaves visibility to refresh. Nothing is loaded
// here; that waits for the first show.
TranslationPackageManagementView::TranslationPackageManagementView(
    Services services, std::optional<TranslationPackagePreflightResult> preflight,
    std::optional<QString> titleID, QWidget* parent)
    : QDialog(parent)
    , services_(std::move(services)) {
    setObjectName(QStringLiteral("translationPackageSheet"));
    setWindowTitle(localized("Translation package preview"));
    setMinimumSize(minimumSheetWidth, minimumSheetHeight);
    // Reads services_ and not the parameter, which has been moved from by now. The model has to
    // exist before the connections and the first refresh below use it.
    model_ =
        new TranslationPackageSheetModel(services_.seams, std::move(preflight), std::move(titleID), this);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(sheetMargin, sheetMargin, sheetMargin, sheetMargin);
    stack->setSpacing(sheetSpacing);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* symbol = new QLabel(this);
    symbol->setObjectName(QStringLiteral("headerSymbol"));
    symbol->setFixedSize(headerSymbolSize, headerSymbolSize);
    header->addWidget(symbol);
    auto* title = new QLabel(localized("Translation package preview"), this);
    title->setObjectName(QStringLiteral("headerTitle"));
    title->setFont(interfaceFont(22, QFont::Bold));
    setTone(title, MTPTheme::primaryText());
    header->addWidget(title);
    header->addStretch(1);
    cancel_ = new QPushButton(localized("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    cancel_->setAccessibleName(localized("Cancel"));
    // Push buttons in a dialog are auto-default, so without this Enter could press Cancel while
    // the keyboard is elsewhere.
    cancel_->setAutoDefault(false);
    header->addWidget(cancel_);
    stack->addLayout(header);

    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("errorText"));
    // Error text may contain file names or messages from elsewhere, so it is shown literally and
    // not read as markup. It can be selected to be copied.
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTone(error_, MTPTheme::blocker());
    stack->addWidget(error_);

    // The preview of the effective package.
    QVBoxLayout* previewColumn = nullptr;
    // The preview and the installed list share the stack with the same stretch. Only one is
    // visible at a time, so that one gets all the height.
    preview_ = column(this, &previewColumn);
    preview_->setObjectName(QStringLiteral("packagePreview"));
    device_ = addLabel(previewColumn, preview_, interfaceFont(11, QFont::DemiBold), MTPTheme::primaryText(),
                       "deviceLine");
    package_ = addLabel(previewColumn, preview_, interfaceFont(12, QFont::Medium), MTPTheme::primaryText(),
                        "packageLine");
    compatibility_ = addLabel(previewColumn, preview_, interfaceFont(11), MTPTheme::secondaryText(),
                              "compatibilityDetail");

    // Everything that needs a plan sits in this part, so it can be hidden as a whole while the
    // plan is still missing.
    QVBoxLayout* planColumn = nullptr;
    planPart_ = column(preview_, &planColumn);
    actions_ = addLabel(planColumn, planPart_, interfaceFont(11), MTPTheme::primaryText(), "actionsLine");
    conflicts_ = addLabel(planColumn, planPart_, QFont(), MTPTheme::blocker(), "conflictNote");
    // The text never changes; refreshPreview only shows or hides it according to the plan's
    // conflicts.
    conflicts_->setText(localized("Files owned by another package are present. Installation is blocked."));
    actionList_ = new QTreeWidget(planPart_);
    actionList_->setObjectName(QStringLiteral("actionList"));
    actionList_->setAccessibleName(localized("Planned changes"));
    actionList_->setColumnCount(2);
    actionList_->setHeaderHidden(true);
    actionList_->setRootIsDecorated(false);
    // Lets the view measure a single row for all of them, which requires rows to keep the same
    // height.
    actionList_->setUniformRowHeights(true);
    actionList_->setSelectionMode(QAbstractItemView::NoSelection);
    // The header would otherwise stretch its last column. Here the path takes the free width and
    // the kind keeps the width of its text.
    actionList_->header()->setStretchLastSection(false);
    actionList_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    actionList_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // Cutting in the middle keeps both the start of a long path and its file name readable.
    actionList_->setTextElideMode(Qt::ElideMiddle);
    planColumn->addWidget(actionList_, 1);
    approve_ = new PrimaryButton(localized("Approve and install"), planPart_);
    approve_->setObjectName(QStringLiteral("approveButton"));
    approve_->setSymbol(QStringLiteral("checkmark.circle.fill"));
    approve_->setAccessibleName(localized("Approve and install"));
    approve_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    planColumn->addWidget(approve_);
    previewColumn->addWidget(planPart_, 1);

    QVBoxLayout* progressColumn = nullptr;
    progress_ = column(preview_, &progressColumn, 8);
    progress_->setObjectName(QStringLiteral("preparingProgress"));
    auto* bar = new QProgressBar(progress_);
    // An empty range turns the bar into a busy indicator, as the preparation gives no amount to
    // count.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumWidth(160);
    bar->setAccessibleName(localized("Reading destination preview…"));
    progressColumn->addWidget(bar);
    addLabel(progressColumn, progress_, interfaceFont(11), MTPTheme::secondaryText(), "preparingText")
        ->setText(localized("Reading destination preview…"));
    previewColumn->addWidget(progress_);
    previewColumn->addWidget(filler(preview_));
    stack->addWidget(preview_, 1);

    // The translations installed for the title on the connected console.
    QVBoxLayout* installedColumn = nullptr;
    installed_ = column(this, &installedColumn);
    installed_->setObjectName(QStringLiteral("installedList"));
    hint_ = addLabel(installedColumn, installed_, QFont(), MTPTheme::secondaryText(), "installedHint");
    hint_->setText(localized("Choose a package with “Choose package…” below to preview it."));
    installedTitle_ = addLabel(installedColumn, installed_, interfaceFont(12, QFont::Bold),
                               MTPTheme::primaryText(), "installedTitle");
    installedTitle_->setText(localized("Installed translations"));
    auto* scroll = new QScrollArea(installed_);
    scroll->setObjectName(QStringLiteral("recordScroll"));
    // The cards take the width of the area and wrap their text, so there is no need to scroll
    // sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // The cards' buttons take the keyboard; the area scrolls to the one that has it.
    scroll->setFocusPolicy(Qt::NoFocus);
    QVBoxLayout* cards = nullptr;
    QWidget* cardsWidget = column(scroll, &cards);
    cardsWidget->setAutoFillBackground(false);
    // Kept so that refreshInstalled can add and remove cards; the layout's parent widget also
    // serves as the parent of new cards.
    cardColumn_ = cards;
    scroll->setWidget(cardsWidget);
    recordScroll_ = scroll;
    installedColumn->addWidget(scroll, 1);
    // Shown only when there are no cards. It then takes the height the scroll area would have used
    // and keeps the choose button at the bottom.
    installedFiller_ = filler(installed_);
    installedColumn->addWidget(installedFiller_);
    choose_ = new PrimaryButton(localized("Choose package…"), installed_);
    choose_->setObjectName(QStringLiteral("chooseButton"));
    choose_->setSymbol(QStringLiteral("folder"));
    choose_->setAccessibleName(localized("Choose package…"));
    choose_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    installedColumn->addWidget(choose_);
    stack->addWidget(installed_, 1);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(approve_, &QAbstractButton::clicked, this, &TranslationPackageManagementView::approve);
    connect(choose_, &QAbstractButton::clicked, this, &TranslationPackageManagementView::choosePackage);
    connect(model_, &TranslationPackageSheetModel::changed, this, &TranslationPackageManagementView::refresh);
    // The registry is optional; without one the list stays empty and no signal is awaited.
    if (services_.registry)
        connect(services_.registry, &ManagedTranslationRegistryStore::recordsChanged, this,
                &TranslationPackageManagementView::refresh);
    if (services_.observe)
        services_.observe(this, [this] { refresh(); });
    // Focus the user moves within the sheet stays theirs.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // Moves the sheet's own redraw makes (a hidden button passing the focus on) are judged
        // once it is over.
        if (!now || now->window() != this || refreshing_)
            return;
        // The card the keyboard is in, so it stays there while that card's buttons change.
        for (const InstalledTranslationRecordCard* card : std::as_const(cards_))
            if (card->isAncestorOf(now))
                keyboardCard_ = card->record().id;
        // Focus that lands where placeFocus put it is not the user's choice. placedFocus_ stays
        // set, so a later refresh may still move the keyboard.
        if (now == placedFocus_)
            return;
        // From here on the user has chosen. The remembered card is forgotten only if the new
        // control lies outside all cards; focus placed by the sheet leaves it alone, so the
        // keyboard can return to that card later.
        placedFocus_ = nullptr;
        if (std::none_of(cards_.cbegin(), cards_.cend(), [now](const InstalledTranslationRecordCard* card) {
                return card->isAncestorOf(now);
            }))
            keyboardCard_.reset();
    });
    applyColours();
    refresh();
}

TranslationPackageManagementView::~TranslationPackageManagementView() {
    // Covers a sheet destroyed without passing through done. After a normal end this is a second
    // call, so closing the model has to remain harmless when repeated. The model is a child of the
    // sheet and is still alive here.
    model_->close();
}

QAbstractButton* TranslationPackageManagementView::approveButton() const {
    return approve_;
}

QAbstractButton* TranslationPackageManagementView::chooseButton() const {
    return choose_;
}

// Applies what all the text lines share: plain text, wrapping and a registered tone. The object
// name is how the label can be found from outside.
QLabel* TranslationPackageManagementView::addLabel(QVBoxLayout* layout, QWidget* parent, const QFont& font,
                                                   const ThemeColor& colour, const char* objectName) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    setTone(label, colour);
    layout->addWidget(label);
    return label;
}

// Keeps one entry per label: a known label gets its tone replaced, a new one is appended. Only the
// address of the colour is stored, so the colour must outlive the sheet.
void TranslationPackageManagementView::setTone(QLabel* label, const ThemeColor& colour) {
    for (auto& [shown, tone] : tones_) {
        if (shown == label) {
            tone = &colour;
            applyColours();
            return;
        }
    }
    tones_.append({label, &colour});
    applyColours();
}

// Resolves each registered colour for the current appearance and writes it into its label. It has
// to run again when the palette changes, since a resolved colour does not follow the theme by
// itself.
void TranslationPackageManagementView::applyColours() {
    // Setting palettes can raise palette changes in turn. While the flag is set changeEvent
    // ignores them, or it would start another pass from inside this one.
    applyingColours_ = true;
    for (const auto& [label, colour] : std::as_const(tones_)) {
        if (!label)
            continue;
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour->resolved(this));
        label->setPalette(palette);
    }
    // The icon is looked up by its object name, so renaming the label would leave it without a
    // picture. It is drawn again each time because its tint is part of the pixmap.
    if (auto* symbol = findChild<QLabel*>(QStringLiteral("headerSymbol")))
        symbol->setPixmap(SymbolIcons::tinted(QStringLiteral("shippingbox.fill"), headerSymbolSize,
                                              MTPTheme::primaryText().resolved(this), devicePixelRatioF()));
    applyingColours_ = false;
}

void TranslationPackageManagementView::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Repaints as well as recolouring, because the background is filled by paintEvent and not
    // taken from the palette.
    if (event->type() == QEvent::PaletteChange && !applyingColours_) {
        applyColours();
        update();
    }
}

void TranslationPackageManagementView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A show event comes each time the sheet appears, but the model may be started only once.
    if (started_)
        return;
    started_ = true;
    model_->start();
}

// Accepting, rejecting and closing the window all end here, so this one place stops the model
// before the dialog reports its result.
void TranslationPackageManagementView::done(int result) {
    model_->close();
    QDialog::done(result);
}

// Does nothing without a folder service or when no folder comes back, so a dismissed dialog leaves
// the current content alone.
void TranslationPackageManagementView::choosePackage() {
    if (!services_.chooseFolder)
        return;
    const std::optional<QString> folder = services_.chooseFolder();
    if (!folder || folder->isEmpty())
        return;
    // Stays empty when the title is unknown or the game library cannot be asked; the folder is
    // inspected all the same, just without a version to compare.
    std::optional<QString> gameVersion;
    if (const std::optional<QString>& title = model_->titleID(); title && services_.gameLibrarySnapshot)
        gameVersion = TranslationHubRules::exactConnectedGameVersion(*title, services_.gameLibrarySnapshot());
    model_->inspectFolder(*folder, gameVersion);
}

// Checks the button as well as the plan, so a call that does not come from a click cannot get past
// the rules that disabled it.
void TranslationPackageManagementView::approve() {
    const std::optional<ManagedTranslationPlan>& plan = model_->plan();
    if (!plan || !approve_->isEnabled())
        return;
    // The application reports the outcome; the sheet closes whatever it did.
    if (services_.install)
        services_.install(*plan);
    // Comes after the install call because accept leads to done, which closes the model that holds
    // the plan.
    accept();
}

// Redraws everything from current state, so it takes no arguments and can be connected to any
// source of change. Focus is settled last, when it is known which buttons can take it.
void TranslationPackageManagementView::refresh() {
    // Where the keyboard was before the buttons change under it.
    const QPointer<QWidget> before = focusWidget();
    // Hiding or disabling a focused button makes Qt pass the focus on. The flag keeps the focus
    // handler from taking that for a move by the user.
    refreshing_ = true;

    // Without a device service a default state is used, so the rules below need no special case.
    const DeviceState device = services_.deviceState ? services_.deviceState() : DeviceState{};
    const std::optional<QString>& error = model_->error();
    error_->setVisible(error.has_value());
    error_->setText(error.value_or(QString()));

    const std::optional<TranslationPackagePreflightResult>& preflight = model_->effectivePreflight();
    preview_->setVisible(preflight.has_value());
    installed_->setVisible(!preflight.has_value());
    if (preflight)
        refreshPreview(*preflight, device);
    else
        refreshInstalled(device);
    // Reset before focus is placed, so the handler sees that move too and recognises it by
    // placedFocus_.
    refreshing_ = false;
    placeFocus(before);
}

// Names the control that should have the keyboard if the sheet decides. Cancel is the last resort
// in both parts, so the result is never null.
QWidget* TranslationPackageManagementView::preferredFocus() const {
    if (model_->effectivePreflight())
        return offered(approve_, this) ? static_cast<QWidget*>(approve_) : cancel_;
    // Back in the card the keyboard was in (its Disable gone, say), as soon as it offers a button;
    // then the sheet's own action.
    for (const InstalledTranslationRecordCard* card : cards_)
        if (keyboardCard_ && card->record().id == *keyboardCard_)
            for (QWidget* button : {card->disableButton(), card->rollbackButton()})
                if (offered(button, this))
                    return button;
    if (offered(choose_, this))
        return choose_;
    // Reached when choosing a package is not possible; the first card button that can be used is
    // taken, in display order.
    for (const InstalledTranslationRecordCard* each : cards_)
        for (QWidget* button : {each->disableButton(), each->rollbackButton()})
            if (offered(button, this))
                return button;
    return cancel_;
}

void TranslationPackageManagementView::placeFocus(QWidget* before) {
    QWidget* now = focusWidget();
    // The user's own choice stays while it can take the keyboard; the sheet's choice follows its
    // buttons (Approve and install once the plan allows it), and a control that went away hands
    // the keyboard to its card or to the sheet's action rather than to whatever came next.
    const bool lost = before && before != now && !offered(before, this);
    // Suppose the sheet put the keyboard on Cancel while the plan was being prepared. Then now
    // equals placedFocus_, and once approval is possible the focus moves there. If the user had
    // moved to another usable control, placedFocus_ would be null and the focus would stay.
    const bool ours = !now || now == this || now == placedFocus_ || !offered(now, this);
    if (!lost && !ours)
        return;
    QWidget* target = preferredFocus();
    // Set before the focus moves, because the focus handler runs during the move and compares
    // against it.
    placedFocus_ = target;
    // focusWidget also answers for a window that lacks the keyboard, so hasFocus is asked too
    // before the work is skipped.
    if (target == now && target->hasFocus())
        return;
    if (isVisible())
        DesktopKeys::showFocus(*target);
    else
        target->setFocus(Qt::OtherFocusReason);
}

// Fills the preview from a preflight that is known to exist. The plan may still be missing, so
// lines that need one come after the early return.
void TranslationPackageManagementView::refreshPreview(const TranslationPackagePreflightResult& preflight,
                                                      const DeviceState& device) {
    const QLocale locale = interfaceLocale();
    const std::optional<ManagedTranslationPlan>& plan = model_->plan();
    device_->setText(TranslationHubRules::deviceLine(plan, device.deviceName));
    package_->setText(TranslationHubRules::packageLine(preflight, locale));
    compatibility_->setText(preflight.compatibilityDetail);
    compatibility_->setVisible(!preflight.compatibilityDetail.isEmpty());
    setTone(compatibility_, toneColour(TranslationHubRules::compatibilityTone(preflight.compatibility)));

    // While preparing, only the progress part shows. If preparation ends without a plan, both
    // parts are hidden and the filler below takes the space.
    planPart_->setVisible(plan.has_value());
    progress_->setVisible(model_->state() == TranslationHubRules::SheetState::preparing);
    // Called without a plan as well, so rows of an earlier plan are cleared rather than left in
    // the hidden list.
    showActions(plan);
    if (!plan)
        return;
    actions_->setText(TranslationHubRules::actionsLine(*plan, locale));
    conflicts_->setVisible(plan->hasConflicts());
    // Decided anew on each refresh, because device work that starts or ends changes the answer
    // while the plan stays the same.
    approve_->setEnabled(TranslationHubRules::canApproveAndInstall(
        *plan, preflight.compatibility, device.operationRunning, device.transferring));
}

// Rebuilds the rows only when the actions differ from those on show. Refresh also runs for device
// changes, and clearing the list each time would lose the scroll position.
void TranslationPackageManagementView::showActions(const std::optional<ManagedTranslationPlan>& plan) {
    // An empty optional means no plan, which differs from a plan with an empty list of actions.
    const std::optional<QList<ManagedTranslationAction>> wanted =
        plan ? std::optional(plan->actions) : std::nullopt;
    if (wanted == shownActions_)
        return;
    shownActions_ = wanted;
    actionList_->clear();
    if (!plan)
        return;
    const QFont pathFont = interfaceFont(10, QFont::Medium);
    const QFont kindFont = interfaceFont(10, QFont::DemiBold);
    QList<QTreeWidgetItem*> rows;
    rows.reserve(plan->actions.size());
    for (const ManagedTranslationAction& action : plan->actions) {
        auto* row = new QTreeWidgetItem;
        row->setText(0, action.path);
        row->setToolTip(0, action.path.toHtmlEscaped());
        row->setFont(0, pathFont);
        row->setText(1, TranslationHubRules::actionKindLabel(action.kind));
        row->setFont(1, kindFont);
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        rows.append(row);
    }
    // Adding the rows together spares the view an update for each one.
    actionList_->addTopLevelItems(rows);
}

// Shows the records of this device and title as cards. It first picks the parts for an empty or
// filled list, then rebuilds the cards if the set of records changed, and finally updates each
// card in place.
void TranslationPackageManagementView::refreshInstalled(const DeviceState& device) {
    const QList<ManagedTranslationRecord> shown = TranslationHubRules::shownRecords(
        services_.registry ? services_.registry->records() : QList<ManagedTranslationRecord>{},
        device.deviceIdentity, model_->titleID());
    hint_->setVisible(shown.isEmpty());
    installedTitle_->setVisible(!shown.isEmpty());
    recordScroll_->setVisible(!shown.isEmpty());
    installedFiller_->setVisible(shown.isEmpty());

    // Cards stay while their record does, so a changed status redraws the same card.
    bool sameRecords = cards_.size() == shown.size();
    // Compares ids position by position, so a changed order also counts as a different list.
    // Passing this check is what makes the index access in the last loop valid.
    for (qsizetype index = 0; sameRecords && index < shown.size(); ++index)
        sameRecords = cards_[index]->record().id == shown[index].id;
    if (!sameRecords) {
        for (InstalledTranslationRecordCard* card : std::as_const(cards_)) {
            cardColumn_->removeWidget(card);
            // deleteLater waits for the event loop, so the old card is hidden now or it would stay
            // visible beside the new ones.
            card->hide();
            card->deleteLater();
        }
        cards_.clear();
        // The cards are already out, so what remains is the stretch added at the end of the last
        // rebuild. Left in place, it would push the new cards down.
        while (QLayoutItem* item = cardColumn_->takeAt(0))
            delete item;
        for (const ManagedTranslationRecord& record : shown) {
            auto* card = new InstalledTranslationRecordCard(record, cardColumn_->parentWidget());
            connect(card, &InstalledTranslationRecordCard::operationRequested, this,
                    [this](ManagedTranslationOperation operation, ManagedTranslationRecord record) {
                        if (services_.recordOperation)
                            services_.recordOperation(operation, std::move(record));
                    });
            cardColumn_->addWidget(card);
            // Shown now, not on the layout's next turn, so the list is whole as soon as it redraws.
            card->show();
            cards_.append(card);
        }
        // Takes the spare height below the cards, so a short list stays at the top.
        cardColumn_->addStretch(1);
        // Tab walks the sheet top to bottom: Cancel, each card's buttons, then "Choose package…".
        // Cards made after the rest of the sheet would otherwise come last.
        QWidget* previous = cancel_;
        // With two cards the chain is Cancel, first card's disable and rollback, second card's
        // disable and rollback, then the choose button.
        for (InstalledTranslationRecordCard* card : std::as_const(cards_))
            for (QWidget* button : {card->disableButton(), card->rollbackButton()}) {
                QWidget::setTabOrder(previous, button);
                previous = button;
            }
        QWidget::setTabOrder(previous, choose_);
    }
    for (qsizetype index = 0; index < shown.size(); ++index) {
        // A card is given its record only when the contents differ, so an unchanged card is not
        // redrawn. The device work state is passed on every time, as it can change without the
        // record.
        if (!(cards_[index]->record() == shown[index]))
            cards_[index]->setRecord(shown[index]);
        cards_[index]->setDeviceWorkRunning(device.operationRunning, device.transferring);
    }
    choose_->setEnabled(TranslationHubRules::canChoosePackage(device.operationRunning, device.transferring));
}

void TranslationPackageManagementView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Fills the whole sheet with the theme's canvas colour, resolved at each paint so that it
    // follows the appearance in force.
    painter.fillRect(rect(), MTPTheme::canvas().resolved(this));
}

} // namespace kestrune
