/*
 * Builds the widgets a settings page is assembled from: coloured texts, headings, cards, labelled
 * rows, rules and a switch. Their texts go through SettingsKitLabel, whose role fixes size, weight
 * and wrapping in the constructor, while its colour is resolved again on a palette change.
 * Headings and fields only arrange such labels in layouts; the card and the switch also paint
 * themselves and resolve their theme colours at each paint. The switch leaves its checked state to
 * QAbstractButton and adds just a knob position, which follows every toggle.
 */
#include "settings/settings_kit.h"

#include "ui/desktop_keys.h"
#include "ui/theme_palette.h"
#include "ui/view_environment.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace kestrune {

namespace {

// SettingsKitLabel stores the address of the result, so each branch must return a colour that
// outlives the labels, not a temporary.
const ThemeColor& colourOf(SettingsKitText role) {
    switch (role) {
    case SettingsKitText::headerTitle:
    case SettingsKitText::cardTitle:
    case SettingsKitText::fieldTitle:
    case SettingsKitText::toggleLabel:
        return MTPTheme::primaryText();
    case SettingsKitText::headerDescription:
    case SettingsKitText::cardDescription:
    case SettingsKitText::fieldDescription:
        return MTPTheme::secondaryText();
    }
    // Reached only by a value outside the enumerators. Without a default label in the switch, the
    // compiler can warn when a new role is not handled.
    return MTPTheme::primaryText();
}

QFont::Weight weightOf(SettingsKitText role) {
    switch (role) {
    case SettingsKitText::headerTitle:
    case SettingsKitText::cardTitle:
    case SettingsKitText::fieldTitle:
        return QFont::Bold;
    case SettingsKitText::toggleLabel:
        return QFont::Medium;
    case SettingsKitText::headerDescription:
    case SettingsKitText::cardDescription:
    case SettingsKitText::fieldDescription:
        return QFont::Normal;
    }
    return QFont::Normal;
}

bool wraps(SettingsKitText role) {
    return role == SettingsKitText::headerDescription || role == SettingsKitText::cardDescription ||
           role == SettingsKitText::fieldDescription;
}

// The card's faint shadow (black at 3.5 %, blur 3, 1 down) is painted in this margin.
constexpr QMargins shadowMargins{2, 1, 2, 3};

} // namespace

SettingsKitLabel::SettingsKitLabel(const QString& text, SettingsKitText role, QWidget* parent)
    : QLabel(text, parent)
    , colour_(&colourOf(role)) {
    // Keeps QLabel from guessing at rich text, so a "<" or "&lt;" in a translated text appears as
    // written.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setFont(interfaceFont(settingsKitBaseSize(role), weightOf(role)));
    if (wraps(role)) {
        // Wraps onto as many lines as it needs and never cuts a line off; the width follows the
        // container.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setWordWrap(true);
    }
    applyColour();
}

void SettingsKitLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // setPalette in applyColour sends a PaletteChange back to this handler before it returns;
    // applying_ keeps that event from starting a second tint inside the first.
    if (event->type() == QEvent::PaletteChange && !applying_)
        applyColour();
}

void SettingsKitLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // Layouts size a row by its hint, made for some other width; a wrapping text asks for the
    // height its lines take at the width it got, so no line is ever cut off.
    if (wordWrap() && width() > 0) {
        // The minimum follows the width both ways: narrowing the label from one line to three
        // raises it, widening lowers it again. An unchanged height is left alone, so the layout is
        // not invalidated for nothing.
        const int needed = heightForWidth(width());
        if (needed > 0 && needed != minimumHeight())
            setMinimumHeight(needed);
    }
}

void SettingsKitLabel::applyColour() {
    applying_ = true;
    // Starts from the label's present palette and replaces only WindowText, the role QLabel draws
    // its text in, so the other colours stay as inherited or set.
    QPalette tinted = palette();
    tinted.setColor(QPalette::WindowText, colour_->resolved(tinted));
    setPalette(tinted);
    applying_ = false;
}

SettingsContentHeader::SettingsContentHeader(QString title, QString description, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("settingsContentHeader"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto* titleLabel = new SettingsKitLabel(title, SettingsKitText::headerTitle, this);
    // The tests look up the kit's parts by their object names, so a renamed part must be renamed
    // there too.
    titleLabel->setObjectName(QStringLiteral("settingsHeaderTitle"));
    auto* descriptionLabel = new SettingsKitLabel(description, SettingsKitText::headerDescription, this);
    descriptionLabel->setObjectName(QStringLiteral("settingsHeaderDescription"));
    layout->addWidget(titleLabel);
    layout->addWidget(descriptionLabel);
    // One element for assistive technology: the title, then the sentence.
    setAccessibleName(title);
    setAccessibleDescription(description);
}

SettingsCard::SettingsCard(std::optional<QString> title, std::optional<QString> description, QWidget* parent)
    : QWidget(parent)
    , body_(new QVBoxLayout) {
    setObjectName(QStringLiteral("settingsCard"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(shadowMargins);
    layout->setSpacing(0);
    if (title) {
        auto* header = new QWidget(this);
        header->setObjectName(QStringLiteral("settingsCardHeader"));
        auto* headerLayout = new QVBoxLayout(header);
        headerLayout->setContentsMargins(padding, padding, padding, padding);
        headerLayout->setSpacing(4);
        auto* titleLabel = new SettingsKitLabel(*title, SettingsKitText::cardTitle, header);
        titleLabel->setObjectName(QStringLiteral("settingsCardTitle"));
        headerLayout->addWidget(titleLabel);
        if (description) {
            auto* descriptionLabel =
                new SettingsKitLabel(*description, SettingsKitText::cardDescription, header);
            descriptionLabel->setObjectName(QStringLiteral("settingsCardDescription"));
            headerLayout->addWidget(descriptionLabel);
        }
        layout->addWidget(header);
        // Goes into the outer layout, outside the header's padding, so the rule spans the whole
        // width between the shadow margins.
        layout->addWidget(new SettingsSeparator(false, this));
        setAccessibleName(*title);
    }
    // This padding adds to the shadow margins of the outer layout: content starts 2 + 16 = 18 from
    // the widget's left edge and, without a header, 1 + 16 = 17 from its top.
    body_->setContentsMargins(padding, padding, padding, padding);
    body_->setSpacing(padding);
    // body_ was created without a parent; from here on the card's layout owns it.
    layout->addLayout(body_);
}

void SettingsCard::addContent(QWidget* content) {
    body_->addWidget(content);
}

void SettingsCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards centres the 1-wide border on whole pixels. A widget of 400 by 200 gets
    // a surface from (2.5, 1.5) to (397.5, 196.5), and the border's outer edge lies exactly on the
    // shadow margin.
    const QRectF surface = QRectF(rect().marginsRemoved(shadowMargins)).adjusted(0.5, 0.5, -0.5, -0.5);
    // The shadow: two faint layers below the card, close to a 3-point blur.
    painter.setPen(Qt::NoPen);
    // The wider, fainter layer comes first: step 2 spreads 1.5 at alpha 5, step 1 spreads 0.75 at
    // alpha 9, so the shadow darkens towards the card. At the bottom the wider one reaches 1 + 1.5
    // = 2.5 below the surface, which the margin of 3 holds. Adding the spread to the radius keeps
    // the corners concentric.
    for (int step = 2; step >= 1; --step) {
        const qreal spread = 0.75 * step;
        painter.setBrush(QColor(0, 0, 0, step == 2 ? 5 : 9));
        painter.drawRoundedRect(surface.translated(0, 1).adjusted(-spread, -spread, spread, spread),
                                cornerRadius + spread, cornerRadius + spread);
    }
    QPainterPath shape;
    shape.addRoundedRect(surface, cornerRadius, cornerRadius);
    painter.fillPath(shape, MTPTheme::card().resolved(this));
    painter.setPen(QPen(MTPTheme::border().resolved(this), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

SettingsField::SettingsField(QString title, QString description, QWidget* control, QWidget* parent)
    : QWidget(parent)
    , control_(control) {
    setObjectName(QStringLiteral("settingsField"));
    setMinimumHeight(minimumRowHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    auto* titleLabel = new SettingsKitLabel(title, SettingsKitText::fieldTitle, this);
    titleLabel->setObjectName(QStringLiteral("settingsFieldTitle"));
    auto* descriptionLabel = new SettingsKitLabel(description, SettingsKitText::fieldDescription, this);
    descriptionLabel->setObjectName(QStringLiteral("settingsFieldDescription"));
    text->addWidget(titleLabel);
    text->addWidget(descriptionLabel);
    // The text has the only stretch, so it takes all the width the control and the gap of 18 leave
    // over.
    layout->addLayout(text, 1);
    // Adding the control to the layout makes it a child of this row, which then deletes it. With a
    // null control the texts fill the row and control() returns null.
    if (control) {
        // The control keeps its own width and takes whatever height it likes.
        QSizePolicy policy = control->sizePolicy();
        policy.setHorizontalPolicy(QSizePolicy::Fixed);
        control->setSizePolicy(policy);
        layout->addWidget(control, 0, Qt::AlignVCenter);
        // A description the caller has already given the control is kept; otherwise the row's
        // sentence is read out with it.
        if (control->accessibleDescription().isEmpty())
            control->setAccessibleDescription(description);
    }
}

SettingsSeparator::SettingsSeparator(bool vertical, QWidget* parent)
    : DividerLine(vertical ? Qt::Vertical : Qt::Horizontal, parent) {
    setObjectName(QStringLiteral("settingsSeparator"));
    setFocusPolicy(Qt::NoFocus);
}

SettingsSwitch::SettingsSwitch(QWidget* parent)
    : QAbstractButton(parent)
    , slide_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("settingsSwitch"));
    DesktopKeys::setDrawsOwnFocusMark(*this);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    slide_->setDuration(160);
    // This curve does not overshoot, so knob_ stays within 0 to 1 and the colour mix in paintEvent
    // stays in range.
    slide_->setEasingCurve(QEasingCurve::OutCubic);
    connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        knob_ = value.toReal();
        update();
    });
    // toggled also fires for setChecked from code, so the knob follows those changes too; setting
    // the state it already has emits nothing.
    connect(this, &QAbstractButton::toggled, this, &SettingsSwitch::follow);
}

void SettingsSwitch::follow(bool checked) {
    const qreal target = checked ? 1 : 0;
    // Stopped before either path, or the next step of a running slide would overwrite the knob's
    // final place. A new slide starts where the knob stands: switched off again at 0.6, it runs
    // from 0.6 to 0 without a jump.
    slide_->stop();
    if (!isVisible() || ViewEnvironment::motionReduced()) {
        knob_ = target;
        update();
        return;
    }
    slide_->setStartValue(knob_);
    slide_->setEndValue(target);
    slide_->start();
}

// The track of 40 by 22 with 1 to spare on each side, which holds the outer half of its border
// line.
QSize SettingsSwitch::sizeHint() const {
    return {42, 24};
}

void SettingsSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(0, 0, 40, 22).translated(QRectF(rect()).center() - QPointF(20, 11));
    const QColor on = palette().color(QPalette::Highlight);
    const QColor off = MTPTheme::muted().resolved(this);
    QColor fill = off;
    // Each channel is mixed by the knob's position, so the colour changes in step with the slide:
    // at knob_ 0.5 it is halfway between off and on.
    fill.setRedF(off.redF() + (on.redF() - off.redF()) * knob_);
    fill.setGreenF(off.greenF() + (on.greenF() - off.greenF()) * knob_);
    fill.setBlueF(off.blueF() + (on.blueF() - off.blueF()) * knob_);
    if (!isEnabled())
        fill.setAlphaF(0.5f);
    painter.setPen(QPen(MTPTheme::border().resolved(this), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(track, 11, 11);
    const qreal diameter = track.height() - 4;
    // The knob keeps 2 from the track's edge. Its diameter is 22 - 4 = 18, so the centre moves
    // from 2 + 9 = 11 at knob_ 0 to 11 + 18 = 29 at knob_ 1, where its right edge is at 38 of 40.
    const QPointF centre(track.left() + 2 + diameter / 2 + (track.width() - 4 - diameter) * knob_,
                         track.center().y());
    painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(centre, diameter / 2, diameter / 2);
    if (hasFocus()) {
        QColor ring = on;
        ring.setAlphaF(0.6f);
        painter.setPen(QPen(ring, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), 12.5, 12.5);
    }
}

} // namespace kestrune
