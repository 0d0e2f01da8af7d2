#include "settings/about_page.h"

#include "base/date_text.h"
#include "base/localization.h"
#include "settings/about_texts.h"
#include "settings/settings_build_values.h"
#include "settings/settings_kit.h"
#include "settings/settings_page_parts.h"
#include "settings/settings_symbol_button_view.h"
#include "ui/application_icon.h"
#include "ui/button_styles.h"
#include "ui/contextual_symbol.h"
#include "ui/mtp_theme.h"
#include "ui/symbol_icons.h"
#include "ui/theme_palette.h"
#include "ui/themed_label.h"
#include "ui/view_environment.h"
#include "updates/update_model.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrune {

namespace {

constexpr int iconSide = 58;

const ThemeColor& toneColour(UpdateCard::Tone tone) {
    switch (tone) {
    case UpdateCard::Tone::secondary:
        return MTPTheme::secondaryText();
    case UpdateCard::Tone::warning:
        return MTPTheme::warning();
    case UpdateCard::Tone::success:
        return MTPTheme::success();
    case UpdateCard::Tone::accent:
        // The accent of every control.
        return MTPTheme::link();
    }
    return MTPTheme::secondaryText();
}

// The running application's icon, rounded and outlined.
class AppIcon : public QWidget {
public:
    AppIcon() { setFixedSize(iconSide, iconSide); }

protected:
    void paintEvent(QPaintEvent*) override { paintApplicationIcon(*this, 14); }
};

// The version on a muted capsule.
class VersionBadge : public ThemedLabel {
public:
    explicit VersionBadge(const QString& text)
        : ThemedLabel(MTPTheme::secondaryText(), interfaceFont(10, QFont::Medium)) {
        setText(text);
        setContentsMargins(7, 0, 7, 0);
        setFixedHeight(22);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.fillPath(capsule, MTPTheme::muted().resolved(this));
        painter.end();
        ThemedLabel::paintEvent(event);
    }
};

// A symbol in one theme colour, recoloured with the appearance.
class ToneSymbol : public QLabel {
public:
    ToneSymbol() {
        setObjectName(QStringLiteral("updateStatusSymbol"));
        setFixedWidth(18);
    }

    void setSymbol(const QString& symbol, const ThemeColor& colour) {
        symbol_ = symbol;
        colour_ = &colour;
        setProperty("symbol", symbol);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!colour_)
            return;
        QPainter painter(this);
        const int side = 16;
        painter.drawPixmap(QRect((width() - side) / 2, 1, side, side),
                           SymbolIcons::tinted(symbol_, side, colour_->resolved(this), devicePixelRatioF()));
    }
    QSize sizeHint() const override { return {18, 18}; }

private:
    QString symbol_;
    const ThemeColor* colour_ = nullptr;
};

} // namespace

AboutPage::AboutPage(UpdateModel& updates, std::function<bool()> copyDiagnostics,
                     std::function<void()> openLogs, QWidget* parent)
    : AboutPage(Inputs{
                    [&updates] { return updates.updateCheckState(); },
                    [&updates] { return updates.lastUpdateCheckAt(); },
                    updates.updateChannelDescription(),
                    updates.currentReleaseNotes(),
                    [&updates] { updates.checkForUpdates(false); },
                    [&updates] { updates.installAvailableUpdate(); },
                    std::move(copyDiagnostics),
                    std::move(openLogs),
                    currentFeedbackBuildValues(),
                    copiedDuration,
                    [&updates] { return updates.checksAtStart(); },
                },
                parent) {
    connect(&updates, &UpdateModel::updateCheckStateChanged, this, &AboutPage::refreshUpdateCard);
    connect(&updates, &UpdateModel::lastUpdateCheckAtChanged, this, &AboutPage::refreshUpdateCard);
}

AboutPage::AboutPage(Inputs inputs, QWidget* parent)
    : QWidget(parent)
    , inputs_(std::move(inputs)) {
    setObjectName(QStringLiteral("aboutPage"));
    copiedTimer_.setSingleShot(true);
    copiedTimer_.setInterval(inputs_.copiedFor);
    connect(&copiedTimer_, &QTimer::timeout, this, [this] { showDiagnosticsCopied(false); });

    QVBoxLayout* layout = settingsColumn(this, 20);
    layout->addWidget(
        new SettingsContentHeader(localized("About"), localized("Version and application information.")));
    auto* card = new SettingsCard(std::nullopt, std::nullopt);
    card->addContent(makeIdentitySection());
    card->addContent(new SettingsSeparator);
    card->addContent(makeDiagnosticsSection());
    card->addContent(new SettingsSeparator);
    // A build without notes shows no heading over nothing.
    if (!inputs_.releaseNotes.isEmpty()) {
        card->addContent(makeReleaseNotesSection());
        card->addContent(new SettingsSeparator);
    }
    card->addContent(makeUpdateSection());
    layout->addWidget(card);
    layout->addStretch(1);
    refreshUpdateCard();
}

QWidget* AboutPage::makeIdentitySection() {
    auto* section = new QWidget;
    QHBoxLayout* layout = settingsRow(section, 16);
    layout->addWidget(new AppIcon, 0, Qt::AlignVCenter);
    auto* texts = new QWidget;
    QVBoxLayout* lines = settingsColumn(texts, 5);
    lines->addWidget(settingsLabel(QStringLiteral("Kestrune"), MTPTheme::primaryText(), 19, QFont::Bold));
    lines->addWidget(settingsWrappingLabel(localized("Native MTP file transfer for Linux."),
                                           MTPTheme::secondaryText(), 11));
    lines->addWidget(settingsLabel(inputs_.channelDescription, MTPTheme::secondaryText(), 10, QFont::Medium));
    auto* badge = new VersionBadge(aboutVersionText(inputs_.build));
    badge->setObjectName(QStringLiteral("versionBadge"));
    lines->addWidget(badge);
    layout->addWidget(texts, 1, Qt::AlignVCenter);
    section->setAccessibleName(QStringList{QStringLiteral("Kestrune"),
                                           localized("Native MTP file transfer for Linux."),
                                           inputs_.channelDescription, badge->text()}
                                   .join(QStringLiteral(", ")));
    return section;
}

QWidget* AboutPage::makeDiagnosticsSection() {
    auto* section = new QWidget;
    QVBoxLayout* layout = settingsColumn(section, 10);
    layout->addWidget(settingsWrappingLabel(localized("Built for direct, predictable transfers over USB."),
                                            MTPTheme::secondaryText(), 11));
    auto* actions = new QWidget;
    QHBoxLayout* buttons = settingsRow(actions, 8);

    // The label is a symbol and a text that both change while the report is on the clipboard.
    auto* copy = new SettingsSymbolButton(QStringLiteral("doc.on.doc"), localized("Copy Diagnostics"), 40);
    copy->setObjectName(QStringLiteral("copyDiagnosticsButton"));
    copyButton_ = copy;
    connect(copy, &QPushButton::clicked, this, &AboutPage::copyDiagnostics);
    buttons->addWidget(copy);

    auto* logs =
        new SettingsSymbolButton(QStringLiteral("doc.text.magnifyingglass"), localized("Open Logs"), 40);
    logs->setObjectName(QStringLiteral("openLogsButton"));
    connect(logs, &QPushButton::clicked, this, [this] {
        if (inputs_.openLogs)
            inputs_.openLogs();
    });
    buttons->addWidget(logs);
    // Takes what the buttons leave and wraps there: at Large text in Russian the row is wider
    // than the window.
    ThemedLabel* requirement = settingsWrappingLabel(localized("Linux, Qt 6.4 or newer"),
                                                     MTPTheme::tertiaryText(), 10, QFont::Medium);
    requirement->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    buttons->addWidget(requirement, 1);
    layout->addWidget(actions);
    return section;
}

QWidget* AboutPage::makeReleaseNotesSection() {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("releaseNotes"));
    QVBoxLayout* layout = settingsColumn(section, 8);
    layout->addWidget(
        settingsLabel(localized("What’s new in this build"), MTPTheme::primaryText(), 11, QFont::Bold));
    for (const QString& note : inputs_.releaseNotes) {
        auto* line = new QWidget;
        QHBoxLayout* bullet = settingsRow(line, 8);
        ThemedLabel* mark = settingsLabel(QStringLiteral("•"), MTPTheme::secondaryText(), 10.5);
        mark->setAccessibleName(QString());
        bullet->addWidget(mark, 0, Qt::AlignTop);
        ThemedLabel* text = settingsWrappingLabel(note, MTPTheme::secondaryText(), 10.5);
        text->setObjectName(QStringLiteral("releaseNote"));
        bullet->addWidget(text, 1);
        layout->addWidget(line);
    }
    return section;
}

QWidget* AboutPage::makeUpdateSection() {
    auto* section = new QWidget;
    QVBoxLayout* layout = settingsColumn(section, 10);

    auto* status = new QWidget;
    QHBoxLayout* statusRow = settingsRow(status, 9);
    auto* symbol = new ToneSymbol;
    updateSymbol_ = symbol;
    statusRow->addWidget(symbol, 0, Qt::AlignTop);
    auto* texts = new QWidget;
    QVBoxLayout* lines = settingsColumn(texts, 3);
    updateTitle_ = settingsLabel(QString(), MTPTheme::primaryText(), 11, QFont::Bold);
    updateTitle_->setObjectName(QStringLiteral("updateTitle"));
    updateDetail_ = settingsWrappingLabel(QString(), MTPTheme::secondaryText(), 10.5);
    updateDetail_->setObjectName(QStringLiteral("updateDetail"));
    QFont digits = interfaceFont(9, QFont::Medium);
    digits.setStyleHint(QFont::Monospace);
    lastChecked_ = new ThemedLabel(MTPTheme::tertiaryText(), digits);
    lastChecked_->setObjectName(QStringLiteral("lastChecked"));
    lines->addWidget(updateTitle_);
    lines->addWidget(updateDetail_);
    lines->addWidget(lastChecked_);
    statusRow->addWidget(texts, 1);
    layout->addWidget(status);

    auto* actions = new QWidget;
    QHBoxLayout* buttons = settingsRow(actions, 8);
    auto* check =
        new SettingsSymbolButton(QStringLiteral("arrow.clockwise"), localized("Check for Updates"), 40);
    check->setObjectName(QStringLiteral("checkForUpdatesButton"));
    connect(check, &QPushButton::clicked, this, [this] {
        if (inputs_.checkForUpdates)
            inputs_.checkForUpdates();
    });
    checkButton_ = check;
    buttons->addWidget(check);
    auto* install = new PrimaryButton(QString());
    install->setObjectName(QStringLiteral("installUpdateButton"));
    install->setIcon(SymbolIcons::icon(QStringLiteral("arrow.down.app")));
    connect(install, &QAbstractButton::clicked, this, [this] {
        if (inputs_.installAvailableUpdate)
            inputs_.installAvailableUpdate();
    });
    installButton_ = install;
    buttons->addWidget(install);
    buttons->addStretch(1);
    layout->addWidget(actions);
    return section;
}

void AboutPage::refreshUpdateCard() {
    const UpdateCheckState state = inputs_.updateState ? inputs_.updateState() : UpdateCheckState::idle();
    const UpdateCard card =
        updateCardFor(state, inputs_.checksWhenOpened ? inputs_.checksWhenOpened() : true);
    static_cast<ToneSymbol*>(updateSymbol_)->setSymbol(card.symbol, toneColour(card.tone));
    updateTitle_->setText(card.title);
    updateDetail_->setText(card.detail);
    const std::optional<QDateTime> lastCheck =
        inputs_.lastUpdateCheckAt ? inputs_.lastUpdateCheckAt() : std::nullopt;
    lastChecked_->setText(lastCheck
                              ? localizedFormat("Last checked %1").arg(DateText::string(lastCheck)).toString()
                              : QString());
    lastChecked_->setVisible(lastCheck.has_value());
    checkButton_->setEnabled(card.checkEnabled);
    installButton_->setText(card.installLabel.value_or(QString()));
    installButton_->setAccessibleName(card.installLabel.value_or(QString()));
    installButton_->setVisible(card.installLabel.has_value());
    QString summary = card.title + QStringLiteral(", ") + card.detail;
    if (lastCheck)
        summary += QStringLiteral(", ") + lastChecked_->text();
    updateSymbol_->parentWidget()->setAccessibleName(summary);
}

void AboutPage::copyDiagnostics() {
    if (!inputs_.copyDiagnostics || !inputs_.copyDiagnostics())
        return;
    showDiagnosticsCopied(true);
    // Each click starts its own wait and the first to end clears the flag: a click during the wait
    // does not prolong it.
    if (!copiedTimer_.isActive())
        copiedTimer_.start();
}

void AboutPage::showDiagnosticsCopied(bool copied) {
    diagnosticsCopied_ = copied;
    copyButton_->setLabel(copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
                          copied ? localized("Copied") : localized("Copy Diagnostics"));
}

} // namespace kestrune
