#include "settings/settings_toggle_group.h"

#include "settings/settings_rules.h"
#include "ui/mtp_theme.h"
#include "ui/symbol_icons.h"
#include "ui/theme_palette.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace kestrune {

namespace {
constexpr qreal inset = 3;
constexpr qreal spacing = 2;
constexpr qreal minimumOptionHeight = 32;
constexpr int symbolSize = 14;

QStringList identifiers(const QList<SettingsToggleGroup::Option>& options) {
    QStringList result;
    for (const SettingsToggleGroup::Option& option : options)
        result.append(option.identifier);
    return result;
}
} // namespace

SettingsToggleGroup::SettingsToggleGroup(QList<Option> options, QWidget* parent)
    : QWidget(parent)
    , options_(std::move(options))
    , slide_(this, "highlightGeometry") {
    // A spring of response 0.3 s and damping 0.86 settles in about this time with this curve.
    slide_.setDuration(300);
    slide_.setEasingCurve(QEasingCurve::OutCubic);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    describeSelection();
}

void SettingsToggleGroup::describeSelection() {
    // Read out as "<selected option>" after the group's own name; nothing while none is chosen.
    const std::optional<qsizetype> index = selectedToggleOption(identifiers(options_), selection_);
    setAccessibleDescription(index ? options_.at(*index).label : QString());
}

void SettingsToggleGroup::choose(qsizetype index) {
    if (index < 0 || index >= options_.size())
        return;
    const QString identifier = options_.at(index).identifier;
    setSelection(identifier);
    emit selectionChosen(identifier);
}

void SettingsToggleGroup::keyPressEvent(QKeyEvent* event) {
    const std::optional<qsizetype> selected = selectedToggleOption(identifiers(options_), selection_);
    const qsizetype last = options_.size() - 1;
    switch (event->key()) {
    case Qt::Key_Left:
        choose(selected ? std::max<qsizetype>(0, *selected - 1) : 0);
        break;
    case Qt::Key_Right:
        choose(selected ? std::min(last, *selected + 1) : 0);
        break;
    case Qt::Key_Home:
        choose(0);
        break;
    case Qt::Key_End:
        choose(last);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void SettingsToggleGroup::setSelection(const QString& selection) {
    if (selection == selection_)
        return;
    const QRectF from = highlightGeometry();
    selection_ = selection;
    slide_.stop();
    const QRectF to = selectedRect();
    // Nothing to slide from or to: the highlight appears or goes at once.
    if (!reduceMotion_ && isVisible() && !from.isEmpty() && !to.isEmpty()) {
        slide_.setStartValue(from);
        slide_.setEndValue(to);
        slide_.start();
    }
    describeSelection();
    update();
}

QRectF SettingsToggleGroup::highlightGeometry() const {
    // Derived from the selection at every layout, except while sliding.
    return slide_.state() == QAbstractAnimation::Running ? highlight_ : selectedRect();
}

QRectF SettingsToggleGroup::selectedRect() const {
    const std::optional<qsizetype> index = selectedToggleOption(identifiers(options_), selection_);
    return index ? optionRect(*index) : QRectF();
}

void SettingsToggleGroup::setHighlightGeometry(const QRectF& geometry) {
    highlight_ = geometry;
    update();
}

QRectF SettingsToggleGroup::optionRect(qsizetype index) const {
    const qsizetype count = options_.size();
    if (index < 0 || index >= count)
        return {};
    const qreal width = (rect().width() - 2 * inset - spacing * qreal(count - 1)) / qreal(count);
    return QRectF(inset + qreal(index) * (width + spacing), inset, width, rect().height() - 2 * inset);
}

QSize SettingsToggleGroup::sizeHint() const {
    const QFontMetrics metrics(interfaceFont(settingsKitBaseSize(SettingsKitText::toggleLabel), QFont::Medium,
                                             AppTextSize::current()));
    // Options share the strip equally, so each needs the room of the widest.
    int widest = 0;
    for (const Option& option : options_)
        widest = std::max(widest, metrics.horizontalAdvance(option.label) + 24 +
                                      (option.symbol.isEmpty() ? 0 : symbolSize + 5));
    const int width = int(widest * options_.size() + 2 * inset +
                          spacing * qreal(std::max<qsizetype>(0, options_.size() - 1)));
    const int height = int(2 * inset + std::max<qreal>(minimumOptionHeight, metrics.height() + 12));
    return {width, height};
}

void SettingsToggleGroup::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    slide_.stop();
}

void SettingsToggleGroup::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    for (qsizetype index = 0; index < options_.size(); ++index) {
        if (optionRect(index).contains(event->position())) {
            choose(index);
            return;
        }
    }
}

void SettingsToggleGroup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF strip = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(strip, 9, 9);
    painter.fillPath(outline, MTPTheme::muted().resolved(this));
    QColor border = MTPTheme::border().resolved(this);
    border.setAlphaF(0.72f);
    painter.setPen(QPen(border, 1));
    painter.drawPath(outline);

    if (const QRectF geometry = highlightGeometry(); !geometry.isEmpty()) {
        QPainterPath highlight;
        highlight.addRoundedRect(geometry, 6, 6);
        painter.fillPath(highlight.translated(0, 1), QColor(0, 0, 0, 20));
        painter.fillPath(highlight, MTPTheme::card().resolved(this));
    }

    const std::optional<qsizetype> selected = selectedToggleOption(identifiers(options_), selection_);
    painter.setFont(interfaceFont(settingsKitBaseSize(SettingsKitText::toggleLabel), QFont::Medium,
                                  AppTextSize::current()));
    const QFontMetricsF metrics(painter.font());
    for (qsizetype index = 0; index < options_.size(); ++index) {
        const Option& option = options_.at(index);
        const QColor colour =
            (selected == index ? MTPTheme::primaryText() : MTPTheme::secondaryText()).resolved(this);
        painter.setPen(colour);
        const QRectF area = optionRect(index);
        if (option.symbol.isEmpty()) {
            painter.drawText(area, Qt::AlignCenter, option.label);
            continue;
        }
        // Symbol and label centred together.
        const qreal textWidth =
            std::min(metrics.horizontalAdvance(option.label), area.width() - symbolSize - 5);
        const qreal left = area.center().x() - (symbolSize + 5 + textWidth) / 2;
        const QPixmap symbol = SymbolIcons::tinted(option.symbol, symbolSize, colour, devicePixelRatioF());
        painter.drawPixmap(QPointF(left, area.center().y() - symbolSize / 2.0), symbol);
        painter.drawText(QRectF(left + symbolSize + 5, area.top(), textWidth + 1, area.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(option.label, Qt::ElideRight, textWidth + 1));
    }
    if (hasFocus()) {
        // The keyboard's place: a ring around the strip in the accent colour.
        QColor ring = palette().color(QPalette::Highlight);
        ring.setAlphaF(0.7f);
        painter.setPen(QPen(ring, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
}

} // namespace kestrune
