#include "agent/agent_transfer_confirmation_sheet.h"

#include "agent/agent_commands.h"
#include "base/app_text_size.h"
#include "base/localization.h"
#include "ui/mtp_theme.h"
#include "ui/sheet_room.h"
#include "ui/symbol_icons.h"
#include "ui/theme_palette.h"

#include <QCloseEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrune {

namespace {

// Orange in both appearances, a shade deeper on light backgrounds so the text stays legible.
const ThemeColor& cautionColour() {
    static const ThemeColor colour(QColor(201, 112, 0), QColor(255, 159, 10));
    return colour;
}

// A label whose text colour follows the appearance of the palette it is shown with.
class ThemedLabel : public QLabel {
public:
    ThemedLabel(const QString& text, const ThemeColor& colour)
        : QLabel(text)
        , colour_(colour) {
        setTextFormat(Qt::PlainText);
        applyColour();
    }

protected:
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::PaletteChange && !applying_)
            applyColour();
    }

private:
    void applyColour() {
        applying_ = true;
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, colour_.resolved(palette));
        setPalette(palette);
        applying_ = false;
    }

    const ThemeColor& colour_;
    bool applying_ = false;
};

// The warning's symbol in the caution colour, recoloured with the appearance.
class CautionSymbol : public QLabel {
public:
    CautionSymbol() {
        setFixedSize(16, 16);
        refresh();
    }

protected:
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::PaletteChange)
            refresh();
    }

private:
    void refresh() {
        setPixmap(SymbolIcons::tinted(QStringLiteral("exclamationmark.triangle.fill"), 16,
                                      cautionColour().resolved(this), devicePixelRatioF()));
    }
};

QLabel* secondaryLabel(const QString& text) {
    auto* label = new ThemedLabel(text, MTPTheme::secondaryText());
    label->setFont(interfaceFont(13));
    return label;
}

QWidget* detailRow(const AgentTransferSheetRow& row, int labelWidth, int sheetWidth) {
    auto* widget = new QWidget;
    widget->setObjectName(QStringLiteral("agentTransferDetailRow"));
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    QLabel* label = secondaryLabel(row.label);
    label->setFixedWidth(labelWidth);
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    layout->addWidget(label, 0, Qt::AlignTop);
    auto* value = new QLabel(row.value);
    value->setObjectName(QStringLiteral("agentTransferDetailValue"));
    value->setTextFormat(Qt::PlainText);
    value->setFont(interfaceFont(13));
    value->setWordWrap(true);
    value->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    value->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    layout->addWidget(value, 1);
    // A wrapped label's own size guess assumes a narrower line: the row is as tall as the value
    // needs at the width it really gets.
    const int valueWidth = sheetWidth - 2 * 24 - labelWidth - 16;
    value->setFixedHeight(value->heightForWidth(valueWidth));
    return widget;
}

// The counts as they arrive, in plain digits; the words take the form each count asks for.
QString scopeText(const QString& files, const QString& bytes) {
    bool filesCounted = false;
    bool bytesCounted = false;
    const qint64 fileCount = files.toLongLong(&filesCounted);
    const qint64 byteCount = bytes.toLongLong(&bytesCounted);
    if (!filesCounted || !bytesCounted)
        return localizedFormat("%1 files · %2 bytes").arg(files).arg(bytes);
    return localizedCount("%n files · %1", fileCount).arg(localizedCount("%n bytes", byteCount));
}

} // namespace

QList<AgentTransferSheetRow> agentTransferSheetRows(const AgentTransferRequest& request,
                                                    const AgentDetails& details) {
    QList<AgentTransferSheetRow> rows{
        {localized("Source"), request.source},
        // The kind is a protocol word: it reads the same in every language.
        {localized("Kind"), rawValue(request.kind)},
        {localized("Destination"), request.destination},
    };
    if (details.contains(QStringLiteral("device")))
        rows.append({localized("Device"), details.value(QStringLiteral("device"))});
    if (details.contains(QStringLiteral("storage")))
        rows.append({localized("Storage"), details.value(QStringLiteral("storage"))});
    if (details.contains(QStringLiteral("files")) && details.contains(QStringLiteral("bytes")))
        rows.append({localized("Scope"), scopeText(details.value(QStringLiteral("files")),
                                                   details.value(QStringLiteral("bytes")))});
    if (details.contains(QStringLiteral("replacements")))
        rows.append({localized("Replacements"), details.value(QStringLiteral("replacements"))});
    return rows;
}

AgentTransferConfirmationSheet::AgentTransferConfirmationSheet(const AgentTransferRequest& request,
                                                               const AgentDetails& details, Actions actions,
                                                               QWidget* parent)
    : QDialog(parent)
    , actions_(std::move(actions)) {
    setObjectName(QStringLiteral("agentTransferConfirmationSheet"));
    setWindowTitle(localized("Transfer from local automation?"));
    setModal(true);
    // Wider with larger text, as far as the screen has room; on a screen too short for the whole
    // request its details scroll, the buttons always on screen.
    const QSize room = sheetRoom(parent);
    const int width = AppTextSize::current().grown(QSize(sheetWidth, 0), room).width();
    setFixedWidth(width);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("agentTransferScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 24, 24, 0);
    layout->setSpacing(18);

    auto* title = new QLabel(localized("Transfer from local automation?"));
    title->setObjectName(QStringLiteral("agentTransferTitle"));
    title->setFont(interfaceFont(17, QFont::DemiBold));
    layout->addWidget(title);
    QLabel* subtitle =
        secondaryLabel(localized("Review this request before Kestrune writes to the connected Switch."));
    subtitle->setWordWrap(true);
    layout->addWidget(subtitle);

    auto* rows = new QVBoxLayout;
    rows->setSpacing(10);
    const QList<AgentTransferSheetRow> detailRows = agentTransferSheetRows(request, details);
    // 90 wide, or wider where a translated label needs it, the same for every row.
    const QFontMetrics metrics(interfaceFont(13));
    int labelWidth = 90;
    for (const AgentTransferSheetRow& row : detailRows)
        labelWidth = std::max(labelWidth, metrics.horizontalAdvance(row.label) + 2);
    for (const AgentTransferSheetRow& row : detailRows)
        rows->addWidget(detailRow(row, labelWidth, width));
    layout->addLayout(rows);

    auto* warning = new QHBoxLayout;
    warning->setSpacing(6);
    warning->addWidget(new CautionSymbol, 0, Qt::AlignTop);
    auto* warningText = new ThemedLabel(localized("Matching files may be replaced. Kestrune will check the "
                                                  "source and destination again before queueing."),
                                        cautionColour());
    warningText->setObjectName(QStringLiteral("agentTransferWarning"));
    warningText->setFont(interfaceFont(13));
    warningText->setWordWrap(true);
    warning->addWidget(warningText, 1);
    layout->addLayout(warning);
    layout->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(24, 18, 24, 24);
    buttons->setSpacing(10);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(localized("Cancel"));
    cancel->setObjectName(QStringLiteral("agentTransferCancel"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &AgentTransferConfirmationSheet::reject);
    buttons->addWidget(cancel);
    auto* transfer = new QPushButton(localized("Transfer"));
    transfer->setObjectName(QStringLiteral("agentTransferConfirm"));
    transfer->setDefault(true);
    connect(transfer, &QPushButton::clicked, this, &AgentTransferConfirmationSheet::accept);
    buttons->addWidget(transfer);
    outer->addLayout(buttons);
    transfer->setFocus();
    // The width is fixed; the height follows the wrapped content, within the screen.
    int height = layout->totalHeightForWidth(width) + buttons->totalSizeHint().height();
    if (room.isValid())
        height = std::min(height, room.height());
    setFixedHeight(height);
}

AgentTransferConfirmationSheet::Actions AgentTransferConfirmationSheet::actionsOf(AgentCommands& commands) {
    QPointer<AgentCommands> held(&commands);
    return Actions{[held] {
                       if (held)
                           held->confirmPendingTransfer();
                   },
                   [held] {
                       if (held)
                           held->cancelPendingTransfer();
                   }};
}

// The buttons and keys only hand the decision on; the request's end closes the sheet.
void AgentTransferConfirmationSheet::accept() {
    if (actions_.transfer)
        actions_.transfer();
}

void AgentTransferConfirmationSheet::reject() {
    if (actions_.cancel)
        actions_.cancel();
}

void AgentTransferConfirmationSheet::closeEvent(QCloseEvent* event) {
    // The window's own close button is no answer.
    if (event->spontaneous())
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void presentAgentTransferSheets(AgentCommands& commands, std::function<QWidget*()> parent) {
    auto shown = std::make_shared<QPointer<AgentTransferConfirmationSheet>>();
    QObject::connect(&commands, &AgentCommands::pendingAgentTransferChanged, &commands,
                     [held = QPointer<AgentCommands>(&commands), parent, shown] {
                         if (*shown) {
                             AgentTransferConfirmationSheet* sheet = shown->data();
                             shown->clear();
                             sheet->hide();
                             sheet->deleteLater();
                         }
                         if (!held || !held->pendingAgentTransfer())
                             return;
                         auto* sheet = new AgentTransferConfirmationSheet(
                             *held->pendingAgentTransfer(), held->agentApprovalDetails(),
                             AgentTransferConfirmationSheet::actionsOf(*held), parent ? parent() : nullptr);
                         sheet->setWindowModality(Qt::WindowModal);
                         *shown = sheet;
                         sheet->open();
                     });
}

} // namespace kestrune
