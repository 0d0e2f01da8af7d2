#include "window/connection_view.h"

#include "base/localization.h"
#include "connection/app_model.h"
#include "connection/device_session_controller.h"
#include "ui/application_icon.h"
#include "ui/contextual_symbol.h"
#include "ui/mtp_theme.h"
#include "ui/symbol_icons.h"
#include "ui/theme_palette.h"
#include "ui/themed_label.h"
#include "window/activity_indicator_view.h"
#include "window/device_diagnostics_rules.h"

#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrune {

namespace {

constexpr int iconSize = 72;
constexpr qreal iconRadius = 22;
constexpr int gridMaximumWidth = 720;
constexpr int linkMinimumHeight = 40;

// The application's icon, rounded and outlined, lifted by a soft shadow in the link colour.
class AppIconView : public QWidget {
public:
    explicit AppIconView(QWidget* parent)
        : QWidget(parent) {
        setFixedSize(iconSize, iconSize);
        auto* shadow = new QGraphicsDropShadowEffect(this);
        QColor glow = MTPTheme::link().light();
        glow.setAlphaF(0.18f);
        shadow->setColor(glow);
        shadow->setBlurRadius(24);
        shadow->setOffset(0, 10);
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent*) override { paintApplicationIcon(*this, iconRadius); }
};

// The step number in a small accent circle.
class NumberBadge : public QWidget {
public:
    NumberBadge(const QString& number, QWidget* parent)
        : QWidget(parent)
        , number_(number) {
        setFixedSize(20, 20);
        setAccessibleName(number);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = MTPTheme::link().resolved(this);
        fill.setAlphaF(0.11f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(QRectF(rect()));
        QFont font = interfaceFont(10, QFont::Medium);
        // The number grows with the text size but never leaves its circle.
        font.setPointSizeF(std::min(font.pointSizeF(), 13.0));
        painter.setFont(font);
        painter.setPen(MTPTheme::link().resolved(this));
        painter.drawText(rect(), Qt::AlignCenter, number_);
    }

private:
    QString number_;
};

QPushButton* makeLink(const QString& text, QWidget* parent) {
    auto* link = new QPushButton(text, parent);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setMinimumHeight(linkMinimumHeight);
    link->setFont(interfaceFont(12, QFont::Medium));
    QPalette palette = link->palette();
    palette.setColor(QPalette::ButtonText, MTPTheme::link().light());
    link->setPalette(palette);
    link->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 0 6px; color: palette(link); }"));
    return link;
}

} // namespace

InstructionCard::InstructionCard(const QString& number, const QString& title, const QString& text,
                                 QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("instructionCard"));
    setMinimumHeight(72);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    first->addWidget(new NumberBadge(number, this));
    auto* heading = new ThemedLabel(MTPTheme::primaryText(), interfaceFont(12, QFont::Bold), this);
    heading->setText(title);
    // One line: a title too long for its third of the grid at the large text size ("Multimedia de
    // Switch") is drawn smaller before anything of it is cut.
    heading->setElideMode(Qt::ElideRight);
    heading->setMinimumScale(0.7);
    heading->setObjectName(QStringLiteral("instructionTitle"));
    first->addWidget(heading, 1);
    column->addLayout(first);
    auto* path = new ThemedLabel(MTPTheme::secondaryText(), interfaceFont(11), this);
    path->setText(text);
    path->setWordWrap(true);
    path->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // The monospaced face needs a third line for the longest path in a narrow column: the whole
    // path beats a cut one.
    column->addWidget(path);
    column->addStretch(1);
    setAccessibleName(title + QStringLiteral(": ") + text);
}

ConnectionView::ConnectionView(AppModel& model, DeviceSessionController& controller, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , controller_(controller) {
    setObjectName(QStringLiteral("connectionView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 24, 32, 24);
    column->setSpacing(0);
    column->addStretch(1);

    auto* icon = new AppIconView(this);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(22);

    auto* tagline = new ThemedLabel(MTPTheme::primaryText(), interfaceFont(24, QFont::Bold), this);
    tagline->setText(localized("Connect. See. Move."));
    tagline->setAlignment(Qt::AlignHCenter);
    column->addWidget(tagline);
    column->addSpacing(6);
    auto* subline = new ThemedLabel(MTPTheme::secondaryText(), interfaceFont(12), this);
    subline->setText(localized("Files over cable, with a clear next step."));
    subline->setAlignment(Qt::AlignHCenter);
    column->addWidget(subline);
    column->addSpacing(30);

    auto* grid = grid_ = new QWidget(this);
    grid->setObjectName(QStringLiteral("instructionGrid"));
    grid->setMaximumWidth(gridMaximumWidth);
    auto* cards = new QGridLayout(grid);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setHorizontalSpacing(24);
    int columnIndex = 0;
    for (const ConnectionScreenRules::InstructionCardText& card : ConnectionScreenRules::instructionCards()) {
        cards->addWidget(new InstructionCard(card.number, card.title, card.text, grid), 0, columnIndex);
        cards->setColumnStretch(columnIndex, 1);
        cards->setColumnMinimumWidth(columnIndex, 10);
        ++columnIndex;
    }
    column->addWidget(grid, 0, Qt::AlignHCenter);
    column->addSpacing(18);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    statusRow->addStretch(1);
    spinner_ = new ActivityIndicator(14, this);
    statusRow->addWidget(spinner_, 0, Qt::AlignVCenter);
    warning_ = new ContextualSymbol(QStringLiteral("exclamationmark.triangle.fill"), 16, this);
    warning_->setColour(MTPTheme::warning());
    // The status text says it; the symbol only underlines it.
    warning_->setAccessibleName(QString());
    statusRow->addWidget(warning_, 0, Qt::AlignVCenter);
    status_ = new ThemedLabel(MTPTheme::secondaryText(), interfaceFont(12, QFont::Medium), this);
    status_->setObjectName(QStringLiteral("connectionStatus"));
    statusRow->addWidget(status_, 0, Qt::AlignVCenter);
    retry_ = makeLink(localized("Retry"), this);
    statusRow->addWidget(retry_, 0, Qt::AlignVCenter);
    cancel_ = makeLink(localized("Cancel"), this);
    statusRow->addWidget(cancel_, 0, Qt::AlignVCenter);
    doctor_ = makeLink(localized("Device Doctor"), this);
    statusRow->addWidget(doctor_, 0, Qt::AlignVCenter);
    statusRow->addStretch(1);
    column->addLayout(statusRow);
    column->addStretch(1);

    styleLinks();
    connect(retry_, &QPushButton::clicked, this, [this] {
        // The device as the screen showed it: a retry after it vanished does nothing.
        if (const std::optional<USBMTPDeviceDescriptor> device = controller_.lastFailedDevice())
            controller_.connect(*device, false);
    });
    // Discovery leaves the device alone until it is plugged in again: connecting at once would
    // only meet the same transfer.
    connect(cancel_, &QPushButton::clicked, this, [this] { controller_.disconnect(false); });
    connect(doctor_, &QPushButton::clicked, this, [this] { model_.setDeviceDoctorPresented(true); });
    connect(controller_.connectingActivity().get(), &ConnectingActivity::changed, this,
            &ConnectionView::refresh);
    connect(&controller_, &DeviceSessionController::snapshotDidChange, this, &ConnectionView::refresh);
    connect(&controller_, &DeviceSessionController::projectionDidChange, this, &ConnectionView::refresh);
    connect(&model_, &AppModel::connectionStageChanged, this, &ConnectionView::refresh);
    refresh();
}

QList<InstructionCard*> ConnectionView::instructionCards() const {
    return findChildren<InstructionCard*>();
}

void ConnectionView::refresh() {
    const ConnectionPhase::Kind phase = controller_.snapshot().phase.kind();
    const ConnectionScreenRules::StatusLine line = ConnectionScreenRules::statusLine(
        phase, model_.connectionStage(), controller_.lastFailedDevice().has_value());
    const std::optional<ConnectingActivity::ReadingAway> reading =
        phase == ConnectionPhase::Kind::connecting ? controller_.connectingActivity()->readingAway()
                                                   : std::nullopt;
    status_->setText(reading ? ConnectionScreenRules::readingAwayText(*reading) : line.text);
    // That text is long: it breaks into lines rather than widen the window.
    status_->setWordWrap(reading.has_value());
    spinner_->setVisible(!line.warning);
    warning_->setVisible(line.warning);
    retry_->setVisible(line.retry);
    cancel_->setVisible(reading.has_value());
}

void ConnectionView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        styleLinks();
}

void ConnectionView::styleLinks() {
    // The theme's link colour for the appearance drawn, not the platform's.
    const QString style = QStringLiteral("QPushButton { border: none; padding: 0 6px; color: %1; }")
                              .arg(MTPTheme::link().resolved(this).name());
    for (QPushButton* link : {retry_, cancel_, doctor_}) {
        if (link->styleSheet() != style)
            link->setStyleSheet(style);
    }
}

void ConnectionView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The cards share the column's width up to 720 points; narrower, each card wraps its path.
    const QMargins margins = layout()->contentsMargins();
    const int gridWidth = std::min(gridMaximumWidth, width() - margins.left() - margins.right());
    grid_->setFixedWidth(gridWidth);
    // The column lays the grid out at its size hint, which knows nothing of a path wrapped to a
    // third line at this width: ask the cards how tall they are at it.
    if (grid_->layout()->hasHeightForWidth())
        grid_->setMinimumHeight(grid_->layout()->heightForWidth(gridWidth));
}

void ConnectionView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), MTPTheme::canvas().resolved(this));
}

} // namespace kestrune
