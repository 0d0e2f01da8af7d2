#include "agent/agent_access_page.h"

#include "agent/agent_access_store.h"
#include "agent/agent_bridge_request.h"
#include "base/localization.h"
#include "dialogs/file_dialogs.h"
#include "settings/settings_kit.h"
#include "settings/settings_page_parts.h"
#include "settings/settings_symbol_button_view.h"
#include "ui/contextual_symbol.h"
#include "ui/mtp_theme.h"
#include "ui/plain_text.h"
#include "ui/symbol_icons.h"
#include "ui/theme_palette.h"
#include "ui/themed_label.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrune {

namespace {

// Where the program is looked for when the running executable cannot be named.
const char* const fallbackExecutable = "/usr/bin/kestrune";

QString actionTitle(AgentBridgeMethod method) {
    switch (method) {
    case AgentBridgeMethod::deviceStatus:
        return localized("Device status");
    case AgentBridgeMethod::filesList:
        return localized("List files");
    case AgentBridgeMethod::filesSearch:
        return localized("Search device files");
    case AgentBridgeMethod::favoritesList:
        return localized("Read favorites");
    case AgentBridgeMethod::browserOpen:
        return localized("Open device folders");
    case AgentBridgeMethod::operationsList:
        return localized("List transfer operations");
    case AgentBridgeMethod::transferPlan:
        return localized("Plan transfers");
    case AgentBridgeMethod::transferCommit:
        return localized("Commit transfers");
    case AgentBridgeMethod::operationGet:
        return localized("Read operation status");
    case AgentBridgeMethod::operationCancel:
        return localized("Cancel operations");
    case AgentBridgeMethod::transferEnqueue:
        return localized("Queue transfers");
    }
    return {};
}

// A section title of the page (bold, larger than its description).
ThemedLabel* makeTitle(const QString& text) {
    return settingsLabel(text, MTPTheme::primaryText(), 12, QFont::Bold);
}

ThemedLabel* makeNote(const QString& text) {
    return settingsWrappingLabel(text, MTPTheme::secondaryText(), 10.5);
}

// A borderless button in the blocker colour, recoloured with the appearance.
class RemoveButton : public QPushButton {
public:
    explicit RemoveButton(const QString& root) {
        setText(localized("Remove"));
        setAccessibleName(localized("Remove") + QLatin1Char(' ') + root);
        setFlat(true);
        setFont(interfaceFont(10, QFont::Medium));
        applyColour();
    }

protected:
    void changeEvent(QEvent* event) override {
        QPushButton::changeEvent(event);
        if (event->type() == QEvent::PaletteChange && !applying_)
            applyColour();
    }

private:
    void applyColour() {
        applying_ = true;
        QPalette colours = palette();
        colours.setColor(QPalette::ButtonText, MTPTheme::blocker().resolved(colours));
        setPalette(colours);
        applying_ = false;
    }

    bool applying_ = false;
};

void clear(QBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

} // namespace

AgentAccessPage::Options AgentAccessPage::systemOptions() {
    QString executable = QCoreApplication::applicationFilePath();
    if (executable.isEmpty())
        executable = QString::fromLatin1(fallbackExecutable);
    Options options;
    options.executablePath = executable;
    options.copyText = [](const QString& text) { QApplication::clipboard()->setText(text); };
    return options;
}

AgentAccessPage::AgentAccessPage(AgentAccessStore& store, FileDialogs& dialogs, Options options,
                                 QWidget* parent)
    : QWidget(parent)
    , model_(&store, options.executablePath, options.copyText, nullptr, options.copiedFor)
    , dialogs_(dialogs)
    , servesAgents_(!options.bridgeAbsence) {
    model_.setSocketPath(options.socketPath, options.defaultSocketPath);
    setObjectName(QStringLiteral("agentAccessPage"));
    QVBoxLayout* layout = settingsColumn(this, 20);
    layout->addWidget(new SettingsContentHeader(
        localized("Agent Access"), localized("Control local automation access to Kestrune transfers.")));
    auto* card = new SettingsCard(
        localized("Local automation"),
        localized(
            "The bridge is disabled by default. Access is limited to the roots and actions selected here."));

    auto* bridge = new SettingsSwitch;
    bridge->setObjectName(QStringLiteral("bridgeSwitch"));
    bridge->setAccessibleName(localized("Enable local automation bridge"));
    connect(bridge, &QAbstractButton::clicked, &model_, &AgentAccessPageModel::setEnabled);
    bridgeSwitch_ = bridge;
    card->addContent(new SettingsField(
        localized("Enable bridge"),
        localized("Allow local processes running under this user account to request approved operations."),
        bridge));
    if (options.bridgeAbsence) {
        bridge->setEnabled(false);
        card->addContent(makeAbsenceNote(*options.bridgeAbsence));
    }
    // Where no bridge reads the rules they are neither shown nor changed: the stored ones stay for
    // the launches that have a bridge.
    auto* rules = new QWidget;
    rules->setObjectName(QStringLiteral("agentRules"));
    QVBoxLayout* ruleLines = settingsColumn(rules, SettingsCard::padding);
    ruleLines->addWidget(new SettingsSeparator);
    ruleLines->addWidget(makeSourceRoots());
    ruleLines->addWidget(new SettingsSeparator);
    ruleLines->addWidget(makeDestinationRoots());
    ruleLines->addWidget(new SettingsSeparator);
    ruleLines->addWidget(makeAllowedActions());
    ruleLines->addWidget(new SettingsSeparator);
    ruleLines->addWidget(makeAutonomousTransfers());
    ruleLines->addWidget(
        makeNote(localized("Unattended access applies only to the allowed source and destination "
                           "folders. Plans and integrity checks are always required.")));
    if (!servesAgents_)
        rules->hide();
    card->addContent(rules);
    // A command that cannot reach this launch is not offered.
    if (servesAgents_) {
        card->addContent(new SettingsSeparator);
        card->addContent(makeCommandLine());
    }
    layout->addWidget(card);
    layout->addStretch(1);

    connect(&model_, &AgentAccessPageModel::changed, this, &AgentAccessPage::refresh);
    refresh();
}

QWidget* AgentAccessPage::makeAbsenceNote(const QString& text) {
    auto* note = new QWidget;
    note->setObjectName(QStringLiteral("bridgeAbsence"));
    note->setAccessibleName(text);
    QHBoxLayout* layout = settingsRow(note, 8);
    auto* symbol = new ContextualSymbol(QStringLiteral("exclamationmark.triangle"), 14);
    symbol->setColour(MTPTheme::warning());
    layout->addWidget(symbol, 0, Qt::AlignTop);
    layout->addWidget(settingsWrappingLabel(text, MTPTheme::primaryText(), 10.5, QFont::Medium), 1);
    return note;
}

QWidget* AgentAccessPage::makeSourceRoots() {
    auto* section = new QWidget;
    QVBoxLayout* layout = settingsColumn(section, 8);
    auto* add = new SettingsSymbolButton(QStringLiteral("plus"), localized("Add Folder"));
    add->setObjectName(QStringLiteral("addSourceFolderButton"));
    connect(add, &QPushButton::clicked, this, &AgentAccessPage::chooseSourceRoot);
    layout->addWidget(
        new SettingsField(localized("Source folders"),
                          localized("Only files inside these folders can be planned for transfer."), add));
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("sourceRoots"));
    sourceList_ = settingsColumn(list, 4);
    layout->addWidget(list);
    return section;
}

QWidget* AgentAccessPage::makeDestinationRoots() {
    auto* section = new QWidget;
    QVBoxLayout* layout = settingsColumn(section, 8);
    layout->addWidget(makeTitle(localized("SD destination roots")));
    layout->addWidget(makeNote(localized("Only these absolute device paths can receive a transfer.")));

    auto* entry = new QWidget;
    QHBoxLayout* entryRow = settingsRow(entry, 8);
    destinationField_ = new QLineEdit;
    destinationField_->setObjectName(QStringLiteral("destinationField"));
    destinationField_->setPlaceholderText(QStringLiteral("/switch"));
    destinationField_->setAccessibleName(localized("SD destination roots"));
    destinationField_->setFont(interfaceFont(12));
    connect(destinationField_, &QLineEdit::textEdited, &model_, &AgentAccessPageModel::setDestinationDraft);
    connect(destinationField_, &QLineEdit::returnPressed, &model_, &AgentAccessPageModel::addDestinationRoot);
    entryRow->addWidget(destinationField_, 1);
    addDestination_ = new QPushButton(localized("Add"));
    addDestination_->setObjectName(QStringLiteral("addDestinationButton"));
    connect(addDestination_, &QPushButton::clicked, &model_, &AgentAccessPageModel::addDestinationRoot);
    entryRow->addWidget(addDestination_);
    layout->addWidget(entry);

    destinationError_ = settingsWrappingLabel(QString(), MTPTheme::blocker(), 10);
    destinationError_->setObjectName(QStringLiteral("destinationError"));
    layout->addWidget(destinationError_);
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("destinationRoots"));
    destinationList_ = settingsColumn(list, 4);
    layout->addWidget(list);
    return section;
}

QWidget* AgentAccessPage::makeAllowedActions() {
    auto* section = new QWidget;
    QVBoxLayout* layout = settingsColumn(section, 8);
    layout->addWidget(makeTitle(localized("Allowed actions")));
    for (AgentBridgeMethod method : allCases<AgentBridgeMethod>()) {
        const QString wireName = rawValue(method);
        auto* line = new QWidget;
        QHBoxLayout* lineLayout = settingsRow(line, 8);
        auto* box = new QCheckBox;
        box->setObjectName(QStringLiteral("action.") + wireName);
        box->setProperty("wireName", wireName);
        box->setAccessibleName(actionTitle(method));
        box->setAccessibleDescription(wireName);
        connect(box, &QCheckBox::clicked, &model_,
                [this, wireName](bool allowed) { model_.setActionAllowed(wireName, allowed); });
        lineLayout->addWidget(box, 0, Qt::AlignTop);
        auto* texts = new QWidget;
        QVBoxLayout* textLines = settingsColumn(texts, 1);
        textLines->addWidget(settingsLabel(actionTitle(method), MTPTheme::primaryText(), 11, QFont::Medium));
        textLines->addWidget(settingsLabel(wireName, MTPTheme::tertiaryText(), 9, QFont::Medium));
        // The texts toggle the box like its own label would.
        texts->setProperty("toggles", QVariant::fromValue<QObject*>(box));
        texts->installEventFilter(this);
        lineLayout->addWidget(texts, 1);
        actionBoxes_.append(box);
        layout->addWidget(line);
    }
    return section;
}

QWidget* AgentAccessPage::makeAutonomousTransfers() {
    auto* section = new QWidget;
    QVBoxLayout* layout = settingsColumn(section, 8);
    layout->addWidget(makeTitle(localized("Autonomous transfers")));

    const QString transfersTitle = localized("Transfer without asking each time");
    auto* transfers = new SettingsSwitch;
    transfers->setObjectName(QStringLiteral("unattendedTransfersSwitch"));
    transfers->setAccessibleName(transfersTitle);
    connect(transfers, &QAbstractButton::clicked, &model_, &AgentAccessPageModel::setUnattendedTransfers);
    transfersSwitch_ = transfers;
    layout->addWidget(new SettingsField(
        transfersTitle,
        localized(
            "Allow agents to send new files and folders using reviewed plans, without an approval dialog."),
        transfers));

    const QString replacementsTitle = localized("Replace existing files without asking");
    auto* replacements = new SettingsSwitch;
    replacements->setObjectName(QStringLiteral("unattendedReplacementsSwitch"));
    replacements->setAccessibleName(replacementsTitle);
    connect(replacements, &QAbstractButton::clicked, &model_,
            &AgentAccessPageModel::setUnattendedReplacements);
    replacementsSwitch_ = replacements;
    layout->addWidget(new SettingsField(
        replacementsTitle,
        localized(
            "Allow agents to replace matching files inside the allowed folders. Other files are preserved."),
        replacements));
    layout->addWidget(makeNote(
        localized("Both permissions are off by default. System NAND writes still require confirmation.")));
    return section;
}

QWidget* AgentAccessPage::makeCommandLine() {
    auto* section = new QWidget;
    QHBoxLayout* layout = settingsRow(section, 12);
    auto* texts = new QWidget;
    QVBoxLayout* lines = settingsColumn(texts, 4);
    lines->addWidget(settingsLabel(localized("CLI command"), MTPTheme::primaryText(), 11, QFont::Bold));
    command_ = settingsLabel(QString(), MTPTheme::secondaryText(), 9, QFont::Medium);
    command_->setObjectName(QStringLiteral("cliCommand"));
    command_->setElideMode(Qt::ElideMiddle);
    command_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines->addWidget(command_);
    layout->addWidget(texts, 1);
    copyButton_ = new QPushButton;
    copyButton_->setObjectName(QStringLiteral("copyCommandButton"));
    connect(copyButton_, &QPushButton::clicked, &model_, &AgentAccessPageModel::copyCommand);
    layout->addWidget(copyButton_);
    return section;
}

bool AgentAccessPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        if (auto* box = qobject_cast<QCheckBox*>(watched->property("toggles").value<QObject*>())) {
            box->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AgentAccessPage::chooseSourceRoot() {
    const std::optional<QString> folder = dialogs_.ask(
        FileDialogs::ChooseFolder{localized("Choose an allowed source folder"), localized("Allow")});
    if (folder)
        model_.addSourceRoot(*folder);
}

void AgentAccessPage::showRoots(QBoxLayout* list, const QStringList& roots, const QString& emptyText,
                                bool source) {
    clear(list);
    if (roots.isEmpty()) {
        list->addWidget(settingsLabel(emptyText, MTPTheme::tertiaryText(), 9.5, QFont::Medium));
        return;
    }
    for (const QString& root : roots) {
        auto* line = new QWidget;
        line->setObjectName(QStringLiteral("rootRow"));
        line->setAccessibleName(root);
        QHBoxLayout* layout = settingsRow(line, 8);
        auto* symbol = new ContextualSymbol(QStringLiteral("folder"), 14);
        symbol->setColour(MTPTheme::secondaryText());
        layout->addWidget(symbol);
        ThemedLabel* path = settingsLabel(root, MTPTheme::primaryText(), 10, QFont::Medium);
        path->setElideMode(Qt::ElideMiddle);
        layout->addWidget(path, 1);
        auto* remove = new RemoveButton(root);
        connect(remove, &QPushButton::clicked, &model_, [this, root, source] {
            if (source)
                model_.removeSourceRoot(root);
            else
                model_.removeDestinationRoot(root);
        });
        layout->addWidget(remove);
        list->addWidget(line);
    }
}

void AgentAccessPage::refresh() {
    const AgentAccessStore& store = model_.store();
    // Off where no bridge listens, whatever is stored for the launches that have one.
    bridgeSwitch_->setChecked(servesAgents_ && store.enabled());
    // The lists are rebuilt only when they change: a rebuild would drop the focus of a row's button.
    if (!rootsShown_ || shownSourceRoots_ != store.allowedSourceRoots()) {
        shownSourceRoots_ = store.allowedSourceRoots();
        showRoots(sourceList_, shownSourceRoots_, localized("No source folders allowed."), true);
    }
    if (!rootsShown_ || shownDestinationRoots_ != store.allowedDestinationRoots()) {
        shownDestinationRoots_ = store.allowedDestinationRoots();
        showRoots(destinationList_, shownDestinationRoots_, localized("No SD destination roots allowed."),
                  false);
    }
    rootsShown_ = true;

    if (destinationField_->text() != model_.destinationDraft())
        destinationField_->setText(model_.destinationDraft());
    addDestination_->setEnabled(model_.canAddDestination());
    destinationError_->setText(model_.destinationError());
    destinationError_->setVisible(!model_.destinationError().isEmpty());

    for (QCheckBox* box : actionBoxes_)
        box->setChecked(store.allowedActions().contains(box->property("wireName").toString()));
    transfersSwitch_->setChecked(store.unattendedTransfers());
    replacementsSwitch_->setChecked(store.unattendedReplacements());
    replacementsSwitch_->setEnabled(model_.canSetUnattendedReplacements());

    if (command_) {
        command_->setText(model_.command());
        command_->setToolTip(PlainText::toolTip(model_.command()));
        copyButton_->setText(model_.commandCopied() ? localized("Copied") : localized("Copy command"));
    }
}

} // namespace kestrune
