/*
 * Builds a modal report on a device connection and keeps it current. The constructor creates the
 * widgets once and keeps pointers to the changing ones; refresh() then rereads the model,
 * controller and settings and rewrites their texts, colours and visibility. The signals connected
 * at the end of the constructor lead back to refresh(), so no state is passed along with them.
 * Each refresh ends in fitToContent(), which sizes the dialog to its new texts. The primary button
 * works out its action again when clicked and closes the sheet before acting.
 */
#include "window/device_doctor_sheet.h"

#include "agent/agent_access_page_rules.h"
#include "agent/agent_access_store.h"
#include "base/app_text_size.h"
#include "base/localization.h"
#include "base/settings_store.h"
#include "connection/app_model.h"
#include "connection/device_session_controller.h"
#include "ui/button_styles.h"
#include "ui/contextual_symbol.h"
#include "ui/desktop_keys.h"
#include "ui/mtp_theme.h"
#include "ui/sheet_room.h"
#include "ui/surface_card.h"
#include "ui/theme_palette.h"
#include "ui/themed_label.h"
#include "window/device_diagnostics_rules.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrune {

namespace {

using namespace DeviceDoctorRules;

// notReached breaks out to the final return, which also serves a value outside the enum. With no
// default label, the compiler can warn here when a new state is added.
const ThemeColor& stageColour(StageState state) {
    switch (state) {
    case StageState::passed:
        return MTPTheme::success();
    case StageState::inProgress:
        return MTPTheme::link();
    case StageState::needsAttention:
        return MTPTheme::blocker();
    case StageState::notReached:
        break;
    }
    return MTPTheme::tertiaryText();
}

// A plain frame is drawn in the widget's foreground role, so choosing Mid gives the line that
// palette colour instead of the text colour.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

bool isConnected(const AppModel& model) {
    return model.connectionState().kind() == ConnectionState::Kind::connected;
}

} // namespace

// The model and the controller are held by reference and must outlive the sheet. Widgets are made
// here with a parent or placed in a layout, so Qt deletes them with the dialog; the members only
// point at them.
DeviceDoctorSheet::DeviceDoctorSheet(AppModel& model, DeviceSessionController& controller, Actions actions,
                                     QWidget* parent)
    : QDialog(parent)
    , model_(model)
    , controller_(controller)
    , actions_(std::move(actions)) {
    setObjectName(QStringLiteral("deviceDoctor"));
    setWindowTitle(localized("Device Doctor"));
    setModal(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* header = new QHBoxLayout;
    // Kept because fitToContent() measures the header apart from the scrolled content.
    header_ = header;
    header->setContentsMargins(22, 18, 22, 14);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* title = new ThemedLabel(MTPTheme::primaryText(), interfaceFont(18, QFont::Bold), this);
    title->setText(localized("Device Doctor"));
    titles->addWidget(title);
    auto* subtitle = new ThemedLabel(MTPTheme::secondaryText(), interfaceFont(11), this);
    subtitle->setText(localized("See where the USB and MTP connection needs attention."));
    subtitle->setWordWrap(true);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    auto* done = new QPushButton(localized("Done"), this);
    done->setObjectName(QStringLiteral("doneButton"));
    // A push button in a dialog is auto-default unless told otherwise, and Return could then press
    // it. The same is done for the copy and log buttons below.
    done->setAutoDefault(false);
    // Escape's button: a Space or Return meant for the sheet must not close it.
    DesktopKeys::keepKeyboardOff(*done);
    header->addWidget(done, 0, Qt::AlignTop);
    outer->addLayout(header);
    divider_ = divider(this);
    outer->addWidget(divider_);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("doctorScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so long texts wrap instead of running off to the
    // side, where there is no scroll bar to reach them.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    DesktopKeys::takeKeyboardWhileScrolling(*scroll);
    auto* content = new QWidget(scroll);
    content_ = content;
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(18, 14, 18, 18);
    column->setSpacing(12);

    auto* stages = new SurfaceCard(false, content);
    stages->contentLayout()->setSpacing(0);
    const QList<ConnectionDiagnosticStage> all = ConnectionDiagnosticStage::allCases();
    // Symbols start in their present state: a change animates, the first drawing does not.
    const ConnectionState::Kind state = model_.connectionState().kind();
    const ConnectionDiagnosticStage current = currentStage(state, model_.connectionStage());
    // Each pass builds one row and records its symbol, status label and row widget, which
    // refresh() updates later. The status text stays empty until then.
    for (qsizetype index = 0; index < all.size(); ++index) {
        StageRow row{all.at(index)};
        row.row = new QWidget(stages);
        row.row->setMinimumHeight(48);
        auto* line = new QHBoxLayout(row.row);
        line->setContentsMargins(4, 0, 4, 0);
        line->setSpacing(8);
        row.symbol = new ContextualSymbol(symbol(stageState(row.stage, current, state)), 16, row.row);
        row.symbol->setFixedWidth(22);
        line->addWidget(row.symbol);
        auto* name = new ThemedLabel(MTPTheme::primaryText(), interfaceFont(11.5, QFont::Medium), row.row);
        name->setText(row.stage.label());
        line->addWidget(name, 1);
        row.status = new ThemedLabel(MTPTheme::tertiaryText(), interfaceFont(10, QFont::Medium), row.row);
        line->addWidget(row.status);
        stages->contentLayout()->addWidget(row.row);
        // Dividers go between rows, not after the last one: with six stages, index 5 gives 6 < 6,
        // which is false, so there are five dividers.
        if (index + 1 < all.size())
            stages->contentLayout()->addWidget(divider(stages));
        // The list stores a copy of the struct; the widgets it points at belong to their Qt
        // parents.
        rows_.append(row);
    }
    column->addWidget(stages);

    auto* summary = new SurfaceCard(false, content);
    summary->contentLayout()->setSpacing(6);
    auto* summaryHead = new QHBoxLayout;
    summaryHead->setSpacing(8);
    // The call has to be qualified, because the local card named summary hides the function of
    // that name.
    summarySymbol_ = new ContextualSymbol(
        DeviceDoctorRules::summary(isConnected(model_), model_.connectionIssue()).symbol, 16, summary);
    summaryHead->addWidget(summarySymbol_);
    summaryTitle_ = new ThemedLabel(MTPTheme::warning(), interfaceFont(12, QFont::Bold), summary);
    summaryTitle_->setObjectName(QStringLiteral("doctorSummaryTitle"));
    summaryTitle_->setWordWrap(true);
    summaryHead->addWidget(summaryTitle_, 1);
    summary->contentLayout()->addLayout(summaryHead);
    summaryMessage_ = new ThemedLabel(MTPTheme::secondaryText(), interfaceFont(11), summary);
    summaryMessage_->setWordWrap(true);
    summary->contentLayout()->addWidget(summaryMessage_);
    deviceLine_ = new ThemedLabel(MTPTheme::tertiaryText(), interfaceFont(10, QFont::Medium), summary);
    deviceLine_->setObjectName(QStringLiteral("doctorDeviceLine"));
    summary->contentLayout()->addWidget(deviceLine_);
    column->addWidget(summary);

    auto* bridge = new SurfaceCard(false, content);
    bridgeCard_ = bridge;
    bridge->setObjectName(QStringLiteral("doctorBridgeCard"));
    auto* bridgeRow = new QHBoxLayout;
    bridgeRow->setSpacing(8);
    // A placeholder: the refresh() call at the end of the constructor sets the symbol from the
    // configuration and the setting.
    bridgeSymbol_ = new ContextualSymbol(bridgeCard(std::nullopt, false).symbol, 16, bridge);
    bridgeRow->addWidget(bridgeSymbol_, 0, Qt::AlignTop);
    auto* bridgeTexts = new QVBoxLayout;
    bridgeTexts->setSpacing(4);
    auto* bridgeTitle = new ThemedLabel(MTPTheme::primaryText(), interfaceFont(12, QFont::Bold), bridge);
    bridgeTitle->setText(localized("Local automation bridge"));
    bridgeTexts->addWidget(bridgeTitle);
    bridgeDescription_ = new ThemedLabel(MTPTheme::secondaryText(), interfaceFont(11), bridge);
    bridgeDescription_->setObjectName(QStringLiteral("doctorBridgeDescription"));
    bridgeDescription_->setWordWrap(true);
    bridgeTexts->addWidget(bridgeDescription_);
    bridgeRow->addLayout(bridgeTexts, 1);
    bridge->contentLayout()->addLayout(bridgeRow);
    column->addWidget(bridge);

    auto* actionsRow = new QHBoxLayout;
    actionsRow->setSpacing(10);
    auto* copy = new QPushButton(localized("Copy Diagnostics"), content);
    copy->setObjectName(QStringLiteral("copyDiagnosticsButton"));
    copy->setMinimumHeight(40);
    copy->setAutoDefault(false);
    // An empty std::function converts to false, so a button whose action was not supplied is
    // hidden. Open Logs follows the same rule.
    copy->setVisible(bool(actions_.copyDiagnostics));
    actionsRow->addWidget(copy);
    auto* logs = new QPushButton(localized("Open Logs"), content);
    logs->setMinimumHeight(40);
    logs->setAutoDefault(false);
    logs->setVisible(bool(actions_.openLogs));
    actionsRow->addWidget(logs);
    actionsRow->addStretch(1);
    // Made without a title; refresh() sets its text and hides it when there is nothing to offer.
    primary_ = new PrimaryButton(QString(), content);
    actionsRow->addWidget(primary_);
    column->addLayout(actionsRow);
    // Takes up the spare height when the report is shorter than the sheet's least height, so the
    // cards stay together at the top.
    column->addStretch(1);

    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    connect(done, &QPushButton::clicked, this, &QDialog::reject);
    connect(copy, &QPushButton::clicked, this, [this] {
        // A missing action counts as a failed copy: the && stops before calling an empty function,
        // and the user gets the failure notice.
        const bool copied = actions_.copyDiagnostics && actions_.copyDiagnostics();
        model_.showNotice(copyResultNotice(copied), copied ? NoticeKind::success : NoticeKind::failure);
    });
    connect(logs, &QPushButton::clicked, this, [this] {
        if (actions_.openLogs)
            actions_.openLogs();
    });
    connect(primary_, &QAbstractButton::clicked, this, &DeviceDoctorSheet::runPrimary);
    // The sheet is the receiver of these connections, so Qt drops them when it is destroyed.
    connect(&model_, &AppModel::connectionStateChanged, this, &DeviceDoctorSheet::refresh);
    connect(&model_, &AppModel::connectionStageChanged, this, &DeviceDoctorSheet::refresh);
    connect(&model_, &AppModel::connectionIssueChanged, this, &DeviceDoctorSheet::refresh);
    connect(&model_, &AppModel::snapshotChanged, this, &DeviceDoctorSheet::refresh);
    connect(&controller_, &DeviceSessionController::projectionDidChange, this, &DeviceDoctorSheet::refresh);
    // The new value is ignored because refresh() reads the setting itself.
    Setting<bool>(AgentSettingKeys::enabled, model_.defaults()).onChange(this, [this](bool) { refresh(); });
    // Must stay last: refresh() uses the widget pointers without null checks, so each of them has
    // to be set by now.
    refresh();
}

// Safe to call repeatedly, since it derives what it shows from current values. One stage pair,
// state and current, feeds each row, so the rows agree with each other.
void DeviceDoctorSheet::refresh() {
    const ConnectionState::Kind state = model_.connectionState().kind();
    const ConnectionDiagnosticStage current = currentStage(state, model_.connectionStage());
    // as_const keeps the loop from detaching the list, which would copy it if it were shared.
    for (const StageRow& row : std::as_const(rows_)) {
        const StageState standing = stageState(row.stage, current, state);
        row.symbol->setName(symbol(standing));
        row.symbol->setColour(stageColour(standing));
        row.status->setText(statusText(standing));
        row.status->setColour(stageColour(standing));
        // Joins the stage and its standing into one name, so assistive tools can read the row as a
        // single phrase.
        row.row->setAccessibleName(row.stage.label() + QStringLiteral(", ") + statusText(standing));
    }

    const bool connected = isConnected(model_);
    const Summary shown = DeviceDoctorRules::summary(connected, model_.connectionIssue());
    const ThemeColor& tone = shown.tone == Summary::Tone::success ? MTPTheme::success() : MTPTheme::warning();
    summarySymbol_->setName(shown.symbol);
    summarySymbol_->setColour(tone);
    summaryTitle_->setText(shown.title);
    summaryTitle_->setColour(tone);
    summaryMessage_->setText(shown.message);
    const std::optional<QString> line = DeviceDoctorRules::deviceLine(connected, model_.snapshot().profile,
                                                                      model_.snapshot().storages.size());
    deviceLine_->setText(line.value_or(QString()));
    // Hidden when there is no device text, because an empty but visible label would still take up
    // space in the card.
    deviceLine_->setVisible(line.has_value());

    const BridgeCard bridge = bridgeCard(agentBridgeAbsence(model_.configuration()),
                                         Setting<bool>(AgentSettingKeys::enabled, model_.defaults()).get());
    bridgeSymbol_->setName(bridge.symbol);
    bridgeSymbol_->setColour(bridge.enabled ? MTPTheme::link() : MTPTheme::tertiaryText());
    bridgeDescription_->setText(bridge.description);
    bridgeCard_->setAccessibleName(localized("Local automation bridge") + QStringLiteral(", ") +
                                   bridge.description);

    // These three inputs must match the ones in runPrimary(), or the button could do something
    // other than its title says.
    const PrimaryAction action =
        primaryAction(model_.connectionIssue(), state == ConnectionState::Kind::failed,
                      controller_.lastFailedDevice().has_value());
    primary_->setText(primaryTitle(action));
    primary_->setVisible(action != PrimaryAction::none);
    // The title may have changed the button's size, so the layout is told before fitToContent()
    // measures it.
    primary_->updateGeometry();
    fitToContent();
}

void DeviceDoctorSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Measured again with the style's own sizes, now that every part is polished.
    fitToContent();
}

// Width comes from the text size and the room; height is what header, divider and content need at
// that width. If growth pushes a visible sheet past the screen's bottom, it moves up by the
// overlap, but not above the top: bottom 1100 against 1040 turns y 300 into 240.
void DeviceDoctorSheet::fitToContent() {
    const QScreen* shown = parentWidget() ? parentWidget()->screen() : screen();
    const QRect available = shown ? shown->availableGeometry() : QRect();
    const QSize room = sheetRoom(parentWidget() ? parentWidget() : this);
    const int width = AppTextSize::current().grown(sheetSize, room).width();
    // Wrapped labels get taller as the width shrinks, so a plain size hint could give the wrong
    // height. Layouts without such labels fall back to the hint.
    const auto heightAt = [width](const QLayout* layout) {
        return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                           : layout->totalSizeHint().height();
    };
    // If the header needs 80, the divider 1 and the content 600, the sum 681 beats the least
    // height of 570. A room 640 high then cuts it to 640, and the content scrolls.
    int height = std::max(sheetSize.height(),
                          heightAt(header_) + divider_->sizeHint().height() + heightAt(content_->layout()));
    if (room.isValid())
        height = std::min(height, room.height());
    // Many refreshes change no size; returning here leaves the window's size and position alone.
    if (size() == QSize(width, height))
        return;
    // Sets the minimum and maximum size together, so the user cannot resize the sheet, while a
    // later call can still change it.
    setFixedSize(width, height);
    // Grown while shown: kept on the screen.
    if (isVisible() && available.isValid() && frameGeometry().bottom() > available.bottom())
        move(x(), std::max(available.top(), y() - (frameGeometry().bottom() - available.bottom())));
}

// Works out the action from present values instead of remembering the one last shown. For none,
// the sheet just closes.
void DeviceDoctorSheet::runPrimary() {
    const PrimaryAction action = primaryAction(
        model_.connectionIssue(), model_.connectionState().kind() == ConnectionState::Kind::failed,
        controller_.lastFailedDevice().has_value());
    // Copied before reject(), whose finished signal runs the owner's handlers. Members are still
    // used after that call, so an owner must not delete the sheet directly from such a handler;
    // MainRootView uses deleteLater().
    const std::optional<USBMTPDeviceDescriptor> device = controller_.lastFailedDevice();
    // The sheet steps aside first: the outcome shows on the connection screen or in the browser.
    reject();
    // A supplied callback takes precedence; without one, the controller connects to the copied
    // device with true as its second argument, where a plain retry passes false.
    if (action == PrimaryAction::takeOverAndRetry) {
        if (actions_.takeOverAndRetry)
            actions_.takeOverAndRetry();
        else if (device)
            controller_.connect(*device, true);
    } else if (action == PrimaryAction::retry && device) {
        // Clears the previous error first, so the main window's alert does not go on showing it
        // during the new attempt.
        model_.setErrorMessage(std::nullopt);
        controller_.connect(*device, false);
    }
}

void DeviceDoctorSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The colour is resolved at each paint, so a repaint after an appearance change picks up the
    // new one.
    painter.fillRect(rect(), MTPTheme::canvas().resolved(this));
}

} // namespace kestrune
