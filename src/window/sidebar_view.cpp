/*
 * Builds the sidebar and keeps it in step with the models. Their signals lead to refresh(), which
 * sets what is visible and rebuilds the device card, tiles and found rows when their data differs
 * from what was last shown; a change of place or hub page goes to the lighter refreshSelection().
 * Clicks go the other way, into the commands, controller or model, and the outcome returns as a
 * signal. A header tells the view it was toggled, the view moves a reveal panel, and the panel's
 * openness turns the chevron. Rebuilt rows must rejoin the Tab order.
 */
#include "window/sidebar_view.h"

#include "base/localization.h"
#include "browser/browser_commands.h"
#include "browser/browser_view_model.h"
#include "connection/app_model.h"
#include "connection/device_session_controller.h"
#include "connection/storage_roles.h"
#include "ui/desktop_keys.h"
#include "ui/mtp_theme.h"
#include "ui/plain_text.h"
#include "ui/status_dot.h"
#include "ui/surface_card.h"
#include "ui/symbol_icons.h"
#include "ui/theme_palette.h"
#include "ui/themed_label.h"
#include "ui/view_environment.h"
#include "window/sidebar_favorites_view.h"
#include "window/sidebar_storage_tile.h"
#include "window/window_motion.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

namespace kestrune {

namespace {

// A factor on the muted colour's own alpha, used by the rows and the section headers, so that
// hovering looks weaker than a selected row's full fill.
constexpr qreal hoverFill = 0.72;

QString expansionText(bool expanded) {
    return expanded ? localized("Expanded") : localized("Collapsed");
}

// A flat row of the sidebar: a symbol and a text on the left, an optional chevron on the right,
// or a card-filled row with a title over a detail line (a found device).
class SidebarRowButton : public QAbstractButton {
public:
    SidebarRowButton(const QString& symbol, const QString& title, QWidget* parent)
        : QAbstractButton(parent)
        , symbol_(symbol) {
        // A found device's name: shown as the device gives it.
        PlainText::setButtonText(*this, title);
        setCursor(Qt::PointingHandCursor);
        // Tab reaches the row, but a click does not move the keyboard focus to it.
        setFocusPolicy(Qt::TabFocus);
        // Repaints the row when the mouse enters or leaves. paintEvent asks underMouse() and would
        // otherwise show a stale background until something else caused a repaint.
        setAttribute(Qt::WA_Hover);
        setFont(interfaceFont(12, QFont::Medium));
        // A text longer than the row's width takes more lines (long languages, large text).
        QSizePolicy policy = sizePolicy();
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // Turns the row into the two-line card form, and nothing turns it back. From here on the
    // height no longer depends on the width, the inset is smaller and the title is elided instead
    // of wrapped, hence updateGeometry().
    void setDetail(const QString& detail) {
        detail_ = detail;
        filled_ = true;
        setFont(interfaceFont(12));
        setAccessibleDescription(detail);
        updateGeometry();
    }
    // A destination row chosen now: filled and in the primary text colour.
    void setSelected(bool selected) {
        // refreshSelection() calls this on each change of the browser's state, mostly with the
        // value already set; leaving early saves the repaint and the accessibility update.
        if (selected_ == selected)
            return;
        selected_ = selected;
        // The same accessibility field carries the detail of a found device, so selecting is meant
        // for rows without a detail.
        setAccessibleDescription(selected ? localized("Selected") : QString());
        update();
    }
    bool isSelected() const { return selected_; }
    // turn: 0 pointing up, 1 turned over.
    void setChevron(bool shown, qreal turn) {
        // Asks for a repaint but no new layout, although a chevron raises the minimum height from
        // 40 to 44. That holds because the chevron is switched on right after construction, and
        // later calls change just the turn.
        chevron_ = shown;
        turn_ = turn;
        update();
    }

    // For the card form the text heights add up with a gap of 2 and 20 of padding: fonts 15 and 13
    // high give 20 + 15 + 2 + 13 = 50, which beats the floor of 44. The gap must match the one in
    // paintEvent.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        if (filled_)
            return {160, std::max(44, 20 + metrics.height() + 2 + QFontMetrics(interfaceFont(11)).height())};
        return {160, std::max(chevron_ ? 44 : 40, metrics.height() + 12)};
    }
    bool hasHeightForWidth() const override { return !filled_; }
    // Counts the lines that shownLines() would draw at that width. Three lines of 15 give 3 * 15 +
    // 12 = 57; a single line gives 27 and is raised to 40, or to 44 with a chevron.
    int heightForWidth(int width) const override {
        if (filled_)
            return sizeHint().height();
        return std::max(chevron_ ? 44 : 40, int(shownLines(width).size()) * fontMetrics().height() + 12);
    }
    // The text as drawn in a row `width` wide (the present width by default), a line each: broken
    // at its words where one line is too short, never cut. A found device's name keeps to one line.
    QStringList shownLines(int width = -1) const {
        if (width < 0)
            width = this->width();
        // At least 1, so a row narrower than its symbol and margins still hands the text layout a
        // positive width.
        const int room = std::max(1, textRight(width) - textLeft());
        if (filled_)
            return {fontMetrics().elidedText(text(), Qt::ElideRight, room)};
        // Broken between words, never after a hyphen inside one ("Wi-Fi"): a word joiner holds it.
        QString joined = text();
        // The joiner is invisible and goes in after each hyphen. From here on line positions refer
        // to this longer string and not to text().
        joined.replace(QLatin1Char('-'), QStringLiteral("-\u2060"));
        QTextLayout layout(joined, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QStringList lines;
        // A line's extent is known only after its width is set, so createLine and setLineWidth
        // must go in pairs. The loop ends when createLine returns an invalid line, which means the
        // text is used up.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(room);
            // Cut from the string with joiners, because textStart and textLength count them; the
            // joiners are taken out afterwards, and the space at the break is trimmed.
            lines.append(joined.mid(line.textStart(), line.textLength()).remove(QChar(0x2060)).trimmed());
        }
        layout.endLayout();
        return lines;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        const QRectF area = QRectF(rect());
        if (filled_) {
            QColor fill = MTPTheme::card().resolved(this);
            if (underMouse() || isDown())
                fill = MTPTheme::muted().resolved(this);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(area, MTPTheme::innerRadius, MTPTheme::innerRadius);
        } else if (selected_ || underMouse()) {
            QColor fill = MTPTheme::muted().resolved(this);
            // A selected row keeps the full muted fill even under the mouse, so hovering never
            // makes it look less selected.
            if (!selected_)
                fill.setAlphaF(static_cast<float>(fill.alphaF() * hoverFill));
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(area.adjusted(6, 2, -6, -2), MTPTheme::innerRadius,
                                    MTPTheme::innerRadius);
        }
        const int inset = this->inset();
        const int glyph = 16;
        const QColor textColour = filled_ || selected_ ? MTPTheme::primaryText().resolved(this)
                                                       : MTPTheme::secondaryText().resolved(this);
        // On a card the symbol stays in the secondary colour while the title is primary; on a flat
        // row symbol, text and chevron share one colour.
        painter.drawPixmap(
            QRect(inset, (height() - glyph) / 2, glyph, glyph),
            SymbolIcons::tinted(symbol_, glyph,
                                filled_ ? MTPTheme::secondaryText().resolved(this) : textColour,
                                devicePixelRatioF()));
        int right = width() - inset;
        if (chevron_) {
            const int size = 10;
            const QPixmap arrow =
                SymbolIcons::tinted(QStringLiteral("chevron.up"), size, textColour, devicePixelRatioF());
            const QRect place(right - size, (height() - size) / 2, size, size);
            // The origin moves to the arrow's centre so that it turns in place. Without the
            // restore the text drawn below would be shifted and rotated too.
            painter.save();
            painter.translate(place.center());
            painter.rotate(180 * turn_);
            painter.drawPixmap(QRect(-size / 2, -size / 2, size, size), arrow);
            painter.restore();
            // Takes off the same 18 as textRight(). In a row 220 wide the arrow covers 194 to 204
            // and the text ends at 186 in both computations.
            right -= size + 8;
        }
        const int left = textLeft();
        if (!filled_) {
            painter.setFont(font());
            painter.setPen(textColour);
            const QStringList lines = shownLines();
            const int line = fontMetrics().height();
            // Centres the whole block of lines: three lines of 15 in a row 57 high start at (57 -
            // 45) / 2 = 6.
            int y = (height() - int(lines.size()) * line) / 2;
            for (const QString& each : lines) {
                painter.drawText(QRect(left, y, right - left, line), Qt::AlignVCenter | Qt::AlignLeft, each);
                y += line;
            }
            return;
        }
        const QFont detailFont = interfaceFont(11);
        const QFontMetrics titleMetrics(font());
        const QFontMetrics detailMetrics(detailFont);
        // Title, gap of 2 and detail, centred as one block; sizeHint() reserves the same sum plus
        // padding.
        const int block = titleMetrics.height() + 2 + detailMetrics.height();
        const int top = (height() - block) / 2;
        painter.setFont(font());
        painter.setPen(textColour);
        painter.drawText(QRect(left, top, right - left, titleMetrics.height()), Qt::AlignLeft,
                         titleMetrics.elidedText(text(), Qt::ElideRight, right - left));
        painter.setFont(detailFont);
        painter.setPen(MTPTheme::secondaryText().resolved(this));
        painter.drawText(QRect(left, top + titleMetrics.height() + 2, right - left, detailMetrics.height()),
                         Qt::AlignLeft, detailMetrics.elidedText(detail_, Qt::ElideRight, right - left));
    }

private:
    // A flat row's fill is drawn 6 in from the edges, so 16 leaves the symbol 10 inside the fill,
    // the same distance a card has.
    int inset() const { return filled_ ? 10 : 16; }
    // Where the text stands: right of the symbol, left of the chevron.
    int textLeft() const { return inset() + 16 + 10; }
    // Both shownLines() and heightForWidth() break the text against this edge, so it must agree
    // with where paintEvent stops drawing. Otherwise lines would be clipped or the height would be
    // wrong.
    int textRight(int width) const { return width - inset() - (chevron_ ? 10 + 8 : 0); }

    QString symbol_;
    QString detail_;
    bool filled_ = false;
    bool selected_ = false;
    bool chevron_ = false;
    // Follows the action panel's openness while that moves, so it also takes values between 0 and
    // 1.
    qreal turn_ = 0.0;
};

ThemedLabel* label(const ThemeColor& colour, const QFont& font, const QString& text, QWidget* parent) {
    auto* made = new ThemedLabel(colour, font, parent);
    made->setText(text);
    return made;
}

// Works on its own copy of the font. The spacing is absolute, an extra 0.8 pixels after each
// letter whatever the font size.
QFont tracked(QFont font) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    return font;
}

} // namespace

// The first piece is the name, which may be shortened or wrapped; the pieces after it, separators
// included, are drawn whole. The height depends on the width because a narrow line breaks after
// the name.
DeviceStatusLine::DeviceStatusLine(QList<Piece> pieces, const QFont& font, QWidget* parent)
    : QWidget(parent)
    , pieces_(std::move(pieces))
    , font_(font) {
    setObjectName(QStringLiteral("deviceStatusLine"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Shrinks name and rest together, then gives the name what the rest leaves. With 120 available, a
// name of 100 and a rest of 60, the scale is 120 / 160 = 0.75 and the name gets 75. Were the floor
// 0.8, the rest would need 48 and the name would keep 72 of its 80, so it has to be elided. An
// empty line returns before the division.
DeviceStatusLine::Fit DeviceStatusLine::fit(double available, double nameWidth, double restWidth) {
    const double whole = nameWidth + restWidth;
    if (whole <= available || whole <= 0)
        return {1, nameWidth};
    const double scale = std::max(minimumScale, available / whole);
    return {scale, std::max(0.0, std::min(nameWidth * scale, available - restWidth * scale))};
}

// Scales from the original font each time, so repeated calls do not add up. The font must be sized
// in points, since Qt reports a point size of -1 for one sized in pixels.
QFont DeviceStatusLine::scaledFont(double scale) const {
    QFont font = font_;
    font.setPointSizeF(font_.pointSizeF() * scale);
    return font;
}

// From 0 this is the whole line, from 1 everything but the name. An index past the end gives 0, so
// an empty line needs no check.
double DeviceStatusLine::advance(const QFontMetricsF& metrics, qsizetype from) const {
    double width = 0;
    for (qsizetype index = from; index < pieces_.size(); ++index)
        width += metrics.horizontalAdvance(pieces_.at(index).text);
    return width;
}

// Measured at the smallest scale: breaking the line is the last resort, taken when even the
// smallest text would not fit on one line.
bool DeviceStatusLine::wrapsAt(double width) const {
    // A name alone, or a name and one piece, has nothing to break before.
    return pieces_.size() > 2 && advance(QFontMetricsF(scaledFont(minimumScale)), 0) > width;
}

// Decides the one scale for the whole line. A wrapped line goes back to full size, since breaking
// has already made the room; otherwise fit() gives a first estimate that the loop corrects against
// real font metrics.
double DeviceStatusLine::shownScale() const {
    if (wrapsAt(width()))
        return 1;
    const auto widths = [this](double scale) {
        const QFontMetricsF metrics(scaledFont(scale));
        return std::pair(pieces_.isEmpty() ? 0.0 : metrics.horizontalAdvance(pieces_.first().text),
                         advance(metrics, 1));
    };
    const auto [name, rest] = widths(1);
    double scale = fit(width(), name, rest).scale;
    // Glyphs do not shrink exactly in step with the size: smaller still until the line fits.
    while (scale > minimumScale) {
        const auto [scaledName, scaledRest] = widths(scale);
        if (scaledName + scaledRest <= width())
            break;
        // Steps down by a hundredth, such as 0.90 to 0.89. The max lands exactly on minimumScale,
        // which ends the loop even if the text is still too wide; shownName() then elides the
        // name.
        scale = std::max(minimumScale, scale - 0.01);
    }
    return scale;
}

// Breaks the name in the unscaled font, because a wrapped line is drawn at full size.
// heightForWidth() counts these lines and paintEvent draws them, so both must come from here.
QStringList DeviceStatusLine::nameLines(double width) const {
    const QString name = pieces_.isEmpty() ? QString() : pieces_.first().text;
    QTextLayout layout(name, font_);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Kept at 1 or more so the layout gets a usable width even before the widget has been
        // given a size.
        line.setLineWidth(std::max(1.0, width));
        // True once maximumNameLines - 1 lines are in the list. The current line is then used just
        // for its starting point, and everything from there on is put on it; a remainder that fits
        // is left unchanged.
        if (lines.size() == maximumNameLines - 1) {
            // The last line takes the rest, cut to the width.
            lines.append(QFontMetricsF(font_).elidedText(name.mid(line.textStart()).trimmed(), Qt::ElideRight,
                                                         std::max(0.0, width)));
            break;
        }
        lines.append(name.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

// The name as it stands on screen: its lines joined by line breaks when wrapped, otherwise elided
// to what the other pieces leave. paintEvent takes the unwrapped name from here, so text and
// drawing agree.
QString DeviceStatusLine::shownName() const {
    if (pieces_.isEmpty())
        return {};
    if (wrapsAt(width()))
        return nameLines(width()).join(QLatin1Char('\n'));
    const QFontMetricsF metrics(scaledFont(shownScale()));
    // Measured again in the font as drawn: advances do not scale exactly with the size.
    return metrics.elidedText(pieces_.first().text, Qt::ElideRight,
                              std::max(0.0, width() - advance(metrics, 1)));
}

QSize DeviceStatusLine::sizeHint() const {
    return {int(std::ceil(advance(QFontMetricsF(font_), 0))), QFontMetrics(font_).height()};
}

// A width of 0 lets the sidebar become narrower than the text, which then shrinks, elides or wraps
// instead of holding the column open.
QSize DeviceStatusLine::minimumSizeHint() const {
    return {0, QFontMetrics(font_).height()};
}

// One more line than the name has, for the pieces after it, with a gap of 2 between lines and none
// after the last. Two name lines at a height of 12 give 3 * 14 - 2 = 40.
int DeviceStatusLine::heightForWidth(int width) const {
    const int line = QFontMetrics(font_).height();
    return wrapsAt(width) ? int(nameLines(width).size() + 1) * (line + 2) - 2 : line;
}

void DeviceStatusLine::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Not every container asks for the height at a width: the line sets its own.
    const int wanted = heightForWidth(width());
    // Fixing the height causes another resize event. The width is then unchanged and so is the
    // wanted height, and this check ends the round.
    if (minimumHeight() != wanted || maximumHeight() != wanted)
        setFixedHeight(wanted);
}

void DeviceStatusLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool wraps = wrapsAt(width());
    const QFont font = scaledFont(shownScale());
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    // Taken from the unscaled font, as in heightForWidth(), so that the rows drawn here fill
    // exactly the height that was set.
    const double line = QFontMetrics(font_).height();
    double x = 0;
    double y = 0;
    for (qsizetype index = 0; index < pieces_.size(); ++index) {
        // The name's lines advance y and leave x at 0, so the remaining pieces start at the left
        // edge of the line below the name.
        if (wraps && index == 0) {
            painter.setPen(pieces_.first().colour.resolved(this));
            for (const QString& text : nameLines(width())) {
                painter.drawText(QRectF(0, y, width(), line), Qt::AlignLeft | Qt::AlignVCenter, text);
                y += line + 2;
            }
            continue;
        }
        // Broken after the name: the separator that followed it goes with the break.
        if (wraps && index == 1)
            continue;
        const QString text = index == 0 ? shownName() : pieces_.at(index).text;
        painter.setPen(pieces_.at(index).colour.resolved(this));
        const double width = metrics.horizontalAdvance(text);
        // One pixel wider than measured, so that rounding does not cut the last glyph. Unwrapped
        // pieces are centred in the widget's height, which keeps shrunken text in the middle.
        painter.drawText(QRectF(x, y, width + 1, wraps ? line : height()), Qt::AlignLeft | Qt::AlignVCenter,
                         text);
        x += width;
    }
}

// The chevron starts in the position that matches the given state, because no signal from the
// panel has arrived yet; afterwards it moves through setChevronTurn(). The motion setting is kept
// as a function and asked again at each hover.
SidebarSectionHeader::SidebarSectionHeader(const QString& title, bool expanded,
                                           std::function<bool()> reduceMotion, QWidget* parent)
    : QAbstractButton(parent)
    , expanded_(expanded)
    , reduceMotion_(std::move(reduceMotion))
    , chevronTurn_(expanded ? 1.0 : 0.0) {
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFont(tracked(interfaceFont(10, QFont::Medium)));
    setAccessibleName(title);
    setAccessibleDescription(expansionText(expanded));
    connect(this, &QAbstractButton::clicked, this, &SidebarSectionHeader::toggle);
}

QSize SidebarSectionHeader::sizeHint() const {
    return {160, std::max(40, fontMetrics().height() + 12)};
}

// The new state is stored before the signal goes out, so a listener already sees it. The chevron
// is not turned here: the panel that opens in answer reports its openness, and that turns it in
// step.
void SidebarSectionHeader::toggle() {
    expanded_ = !expanded_;
    setAccessibleDescription(expansionText(expanded_));
    update();
    emit expandedChanged(expanded_);
}

void SidebarSectionHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const QRectF area = QRectF(rect()).adjusted(0, 4, 0, -4);
    if (hoverStrength_ > 0.0) {
        QColor fill = MTPTheme::muted().resolved(this);
        // Three factors: the colour's own alpha, the hover factor and the progress of the fade.
        // Halfway through, an opaque colour is drawn at 1 * 0.72 * 0.5 = 0.36.
        fill.setAlphaF(static_cast<float>(fill.alphaF() * hoverFill * hoverStrength_));
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(area, MTPTheme::innerRadius, MTPTheme::innerRadius);
    }
    const QColor colour = MTPTheme::tertiaryText().resolved(this);
    painter.setFont(font());
    painter.setPen(colour);
    const int inset = 8;
    // Keeps 16 free for the chevron besides the inset on both sides. At a width of 160 the text
    // ends at 136 and the chevron covers 143 to 152.
    painter.drawText(QRect(inset, 0, width() - 2 * inset - 16, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     text());
    const int size = 9;
    const QPixmap chevron =
        SymbolIcons::tinted(QStringLiteral("chevron.right"), size, colour, devicePixelRatioF());
    // The origin moves to the chevron's centre, which then turns from pointing right at 0 to
    // pointing down at 1. Nothing is drawn after it, so the painter's state need not be restored.
    painter.translate(width() - inset - size / 2.0, height() / 2.0);
    painter.rotate(90 * chevronTurn_);
    painter.drawPixmap(QRectF(-size / 2.0, -size / 2.0, size, size), chevron, QRectF(chevron.rect()));
}

void SidebarSectionHeader::setChevronTurn(qreal turn) {
    chevronTurn_ = turn;
    update();
}

void SidebarSectionHeader::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    setHovered(true);
}

void SidebarSectionHeader::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    setHovered(false);
}

// Fades hoverStrength_ towards 1 or 0, and paintEvent reads it as the strength of the background.
void SidebarSectionHeader::setHovered(bool hovered) {
    const qreal target = hovered ? 1.0 : 0.0;
    // The running fade has to stop first, or the old and the new one would both write
    // hoverStrength_ and the background would flicker between them.
    if (hoverAnimation_) {
        hoverAnimation_->stop();
        hoverAnimation_->deleteLater();
    }
    // Asked at the moment of the change. A header made without such a function animates.
    if (reduceMotion_ && reduceMotion_()) {
        hoverStrength_ = target;
        update();
        return;
    }
    // From wherever the highlight stands, so a quick pass over the header never flashes.
    auto* animation = new QVariantAnimation(this);
    animation->setObjectName(QLatin1String(WindowMotion::animationName));
    animation->setDuration(WindowMotion::sidebarSectionMilliseconds);
    animation->setEasingCurve(WindowMotion::easeOut());
    animation->setStartValue(hoverStrength_);
    animation->setEndValue(target);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        hoverStrength_ = value.toReal();
        update();
    });
    hoverAnimation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Creates the widgets from top to bottom, then the connections, and fills in the data last through
// refresh(). That order matters: refresh() touches nearly every member set here, so none of them
// may still be missing when it runs.
SidebarView::SidebarView(AppModel& model, DeviceSessionController& controller, BrowserViewModel& browser,
                         BrowserCommands& commands, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , controller_(controller)
    , browser_(browser)
    , commands_(commands) {
    setObjectName(QStringLiteral("sidebar"));
    // A click on a row opens its place and leaves the keyboard with the files there.
    DesktopKeys::takeKeyboardByTabOnly(*this);
    // Calls reduceMotion() each time it is asked, so a source set later through
    // setReduceMotionSource() also reaches the headers and favourites built here.
    const auto reduce = [this] { return reduceMotion(); };
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* scroll = new QScrollArea(this);
    // A stop for Tab with nothing to show for it: the tiles inside take the keyboard, and the
    // area scrolls to the one that has it.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the width of the visible area. Wrapping texts and tiles depend on that, as
    // there is no horizontal scroll bar to reach anything wider.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(10, 12, 10, 12);
    column->setSpacing(14);

    deviceCard_ = new SurfaceCard(false, content);
    deviceCard_->setObjectName(QStringLiteral("deviceCard"));
    column->addWidget(deviceCard_);

    connectedBlock_ = new QWidget(content);
    auto* connected = new QVBoxLayout(connectedBlock_);
    connected->setContentsMargins(0, 0, 0, 0);
    connected->setSpacing(4);
    // The favourites' header and rows come and go together with the shown favourites.
    favoritesSection_ = new QWidget(connectedBlock_);
    auto* favoritesColumn = new QVBoxLayout(favoritesSection_);
    favoritesColumn->setContentsMargins(0, 0, 0, 0);
    favoritesColumn->setSpacing(4);
    favoritesHeader_ = new SidebarSectionHeader(localized("FAVORITES"), true, reduce, favoritesSection_);
    favoritesColumn->addWidget(favoritesHeader_);
    favorites_ = new SidebarFavoritesView(commands_);
    favorites_->setReduceMotionSource(reduce);
    favoritesPanel_ = new RevealPanel(favorites_, RevealPanel::Anchor::top, true, favoritesSection_);
    favoritesColumn->addWidget(favoritesPanel_);
    connected->addWidget(favoritesSection_);
    storagesHeader_ = new SidebarSectionHeader(localized("STORAGES"), true, reduce, connectedBlock_);
    connected->addWidget(storagesHeader_);
    storageTiles_ = new QWidget;
    storageLayout_ = new QVBoxLayout(storageTiles_);
    storageLayout_->setContentsMargins(0, 0, 0, 0);
    storageLayout_->setSpacing(6);
    // The highlight lives in the tiles' parent, so the group gets that widget, and it must exist
    // before rebuildStorages() makes the first tile.
    storageSelection_ = new StorageSelectionGroup(storageTiles_);
    storagesPanel_ = new RevealPanel(storageTiles_, RevealPanel::Anchor::top, true, connectedBlock_);
    connected->addWidget(storagesPanel_);
    column->addWidget(connectedBlock_);

    foundBlock_ = new QWidget(content);
    auto* found = new QVBoxLayout(foundBlock_);
    found->setContentsMargins(0, 0, 0, 0);
    found->setSpacing(6);
    foundTitle_ = label(MTPTheme::tertiaryText(), tracked(interfaceFont(10, QFont::Medium)),
                        localized("FOUND"), foundBlock_);
    foundTitle_->setContentsMargins(4, 0, 4, 0);
    found->addWidget(foundTitle_);
    foundLayout_ = new QVBoxLayout;
    foundLayout_->setSpacing(6);
    found->addLayout(foundLayout_);
    column->addWidget(foundBlock_);

    // The console hub's pages, with or without a device: they take the browser's place.
    hubBlock_ = new QWidget(content);
    auto* hub = new QVBoxLayout(hubBlock_);
    hub->setContentsMargins(0, 0, 0, 0);
    hub->setSpacing(2);
    hubTitle_ = label(MTPTheme::tertiaryText(), tracked(interfaceFont(10, QFont::Medium)),
                      localized("SWITCH HUB"), hubBlock_);
    hubTitle_->setContentsMargins(4, 0, 4, 0);
    hub->addWidget(hubTitle_);
    auto* translations = new SidebarRowButton(QStringLiteral("character.book.closed.fill"),
                                              localized("Translations"), hubBlock_);
    auto* wiki =
        new SidebarRowButton(QStringLiteral("book.closed.fill"), localized("Switch Wiki"), hubBlock_);
    hub->addWidget(translations);
    hub->addWidget(wiki);
    translationsRow_ = translations;
    wikiRow_ = wiki;
    column->addWidget(hubBlock_);
    // Takes up the spare height, so the blocks stay at the top when the content is shorter than
    // the sidebar.
    column->addStretch(1);

    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    // The foot never scrolls: the rule, the action area and its button, shown only while the
    // area has something to offer.
    actionsFoot_ = new QWidget(this);
    auto* foot = new QVBoxLayout(actionsFoot_);
    foot->setContentsMargins(0, 0, 0, 0);
    foot->setSpacing(0);
    auto* line = new QFrame(actionsFoot_);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    foot->addWidget(line);
    actionsLine_ = line;

    actionArea_ = new QWidget;
    actionArea_->setObjectName(QStringLiteral("sidebarActions"));
    auto* actions = new QVBoxLayout(actionArea_);
    actions->setContentsMargins(0, 4, 0, 0);
    actions->setSpacing(0);
    wifiTransfer_ = new SidebarRowButton(QStringLiteral("wifi"), localized("Wi-Fi Transfer"), actionArea_);
    // Stays hidden until setWiFiTransferAction() supplies something for it to open.
    wifiTransfer_->setVisible(false);
    actions->addWidget(wifiTransfer_);
    disconnect_ = new SidebarRowButton(QStringLiteral("eject"), localized("Disconnect"), actionArea_);
    actions->addWidget(disconnect_);
    // Held at the bottom edge, the area rises out from behind its button as it opens.
    actionsPanel_ = new RevealPanel(actionArea_, RevealPanel::Anchor::bottom, false, actionsFoot_);
    foot->addWidget(actionsPanel_);

    auto* more =
        new SidebarRowButton(QStringLiteral("ellipsis.circle"), localized("More Actions"), actionsFoot_);
    more->setChevron(true, 0.0);
    more->setAccessibleDescription(expansionText(false));
    moreActions_ = more;
    foot->addWidget(moreActions_);
    outer->addWidget(actionsFoot_);

    // The motion setting is read when the header is toggled, not when the connection is made, so a
    // changed setting takes effect on the next toggle.
    connect(favoritesHeader_, &SidebarSectionHeader::expandedChanged, this, [this](bool open) {
        favoritesPanel_->setOpen(open, WindowMotion::sidebarSection(reduceMotion()));
    });
    connect(storagesHeader_, &SidebarSectionHeader::expandedChanged, this, [this](bool open) {
        storagesPanel_->setOpen(open, WindowMotion::sidebarSection(reduceMotion()));
    });
    // The panel drives the chevron for as long as it moves, so the two stay together even if the
    // header is clicked again halfway.
    connect(favoritesPanel_, &RevealPanel::opennessChanged, favoritesHeader_,
            &SidebarSectionHeader::setChevronTurn);
    connect(storagesPanel_, &RevealPanel::opennessChanged, storagesHeader_,
            &SidebarSectionHeader::setChevronTurn);
    connect(actionsPanel_, &RevealPanel::opennessChanged, this,
            [more](qreal openness) { more->setChevron(true, openness); });
    // The keyboard given back to a row of the closed action area (after the window was built
    // again) opens the area, as the user had it.
    DesktopKeys::setUnfold(*actionsPanel_, [this] {
        // toggleActions() flips the state, so without this check an area that is already open
        // would be closed.
        if (!actionsExpanded_)
            toggleActions();
    });
    connect(disconnect_, &QAbstractButton::clicked, this, [this] { controller_.disconnect(false); });
    connect(moreActions_, &QAbstractButton::clicked, this, &SidebarView::toggleActions);
    connect(translationsRow_, &QAbstractButton::clicked, this,
            [this] { model_.setSelectedSwitchHubSection(SwitchHubSection::translations); });
    connect(wikiRow_, &QAbstractButton::clicked, this,
            [this] { model_.setSelectedSwitchHubSection(SwitchHubSection::wiki); });
    // The function is looked up on each click, so it may be set or replaced after the connection
    // is made.
    connect(wifiTransfer_, &QAbstractButton::clicked, this, [this] {
        if (openWiFiTransfer_)
            openWiFiTransfer_();
    });

    // These signals lead to a complete refresh. That is affordable because the card, the tiles and
    // the found rows each compare their data first and leave their widgets alone when nothing
    // differs.
    connect(&model_, &AppModel::connectionStateChanged, this, &SidebarView::refresh);
    connect(&model_, &AppModel::snapshotChanged, this, &SidebarView::refresh);
    connect(&model_, &AppModel::operationChanged, this, &SidebarView::refresh);
    connect(&controller_, &DeviceSessionController::projectionDidChange, this, &SidebarView::refresh);
    connect(&commands_, &BrowserCommands::favoritesChanged, this, &SidebarView::refresh);
    connect(favorites_, &SidebarFavoritesView::rowsChanged, this, &SidebarView::orderKeyboardStops);
    // Moving through folders changes the selected place but not the rows, so this goes straight to
    // the selection.
    connect(&browser_, &BrowserViewModel::stateChanged, this, &SidebarView::refreshSelection);
    connect(&model_, &AppModel::selectedSwitchHubSectionChanged, this, &SidebarView::refreshSelection);
    // Shows the present state at once; the signals connected above report just later changes.
    refresh();
    // Favourites saved before came with their rows, made before the sidebar's other stops.
    orderKeyboardStops();
}

void SidebarView::setReduceMotionSource(std::function<bool()> source) {
    reduceMotionSource_ = std::move(source);
}

// A source set from outside takes precedence over the general setting.
bool SidebarView::reduceMotion() const {
    if (reduceMotionSource_)
        return reduceMotionSource_();
    return ViewEnvironment::motionReduced();
}

// The state flips first, because the chosen motion differs between opening and closing. The
// chevron follows through the panel's openness, not from here.
void SidebarView::toggleActions() {
    actionsExpanded_ = !actionsExpanded_;
    moreActions_->setAccessibleDescription(expansionText(actionsExpanded_));
    actionsPanel_->setOpen(actionsExpanded_, WindowMotion::sidebarActions(actionsExpanded_, reduceMotion()));
}

bool SidebarView::isConnected() const {
    return model_.connectionState().kind() == ConnectionState::Kind::connected;
}

// Brings the sidebar in line with the model, the controller and the favourites. It can be called
// at any time and any number of times, since it works from the present state and not from what
// changed.
void SidebarView::refresh() {
    rebuildDeviceCard();
    const bool connected = isConnected();
    const DeviceSessionSnapshot& snapshot = model_.snapshot();
    // A connected device that has reported no storages yet leaves the block hidden, so no header
    // stands over an empty list.
    connectedBlock_->setVisible(connected && !snapshot.storages.isEmpty());
    favorites_->setProfile(snapshot.profile.rawValue());
    // While an operation runs, favourites stay listed but cannot be opened.
    favorites_->setOpenEnabled(!model_.hasOperationTask());
    const bool hasFavorites = !favorites_->shownFavorites().isEmpty();
    favoritesSection_->setVisible(hasFavorites);
    rebuildStorages();
    // Found devices are offered for connecting, so the list disappears as soon as one is
    // connected.
    foundBlock_->setVisible(!connected && !controller_.availableDevices().isEmpty());
    rebuildFound();
    const bool canDisconnect = connected && !model_.isDemoMode();
    disconnect_->setVisible(canDisconnect);
    // The foot appears when at least one of its two rows has something to offer; with neither,
    // More Actions would open an empty area.
    actionsFoot_->setVisible(canDisconnect || openWiFiTransfer_);
}

// An empty function takes the row away again. The refresh is needed because the foot's own
// visibility depends on whether an action is set.
void SidebarView::setWiFiTransferAction(std::function<void()> open) {
    openWiFiTransfer_ = std::move(open);
    wifiTransfer_->setVisible(bool(openWiFiTransfer_));
    refresh();
}

// Works out the card's three texts and builds the card anew only if they differ from those shown.
// Connected, they are name, profile and state on one line; otherwise a title, a line of supported
// kinds and the connection's state.
void SidebarView::rebuildDeviceCard() {
    QStringList texts;
    const bool connected = isConnected();
    if (connected) {
        // The key names the place; without a translation the word itself is shown.
        QString state = localized("Connected inline");
        if (state == QStringLiteral("Connected inline"))
            state = localized("Connected");
        texts = {deviceName(model_.snapshot(), model_.configuration().mode),
                 model_.snapshot().profile.rawValue(), state};
    } else {
        texts = {localized("No device connected"), QStringLiteral("Android · Switch · DBI"),
                 model_.connectionState().label()};
    }
    // The second condition covers the first call, when no content exists yet. Leaving early avoids
    // replacing widgets on refreshes that concern other parts of the sidebar.
    if (texts == deviceCardTexts_ && deviceCardContent_)
        return;
    deviceCardTexts_ = texts;
    // Deleting the widget also takes it out of the card's layout, together with the labels and the
    // layout inside it.
    delete deviceCardContent_;
    deviceCardContent_ = new QWidget(deviceCard_);
    deviceCard_->contentLayout()->addWidget(deviceCardContent_);
    // A layout shows a late child only on the next turn of the event loop; show it now.
    deviceCardContent_->show();
    if (connected) {
        auto* line = new QHBoxLayout(deviceCardContent_);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(0);
        const QString separator = QStringLiteral(" | ");
        // The order of the pieces matters: DeviceStatusLine shortens or wraps the first one, and
        // on wrapping drops the second, which therefore has to be a separator.
        auto* status = new DeviceStatusLine({{texts.at(0), MTPTheme::primaryText()},
                                             {separator, MTPTheme::tertiaryText()},
                                             {texts.at(1), MTPTheme::secondaryText()},
                                             {separator, MTPTheme::tertiaryText()},
                                             {texts.at(2), MTPTheme::success()}},
                                            interfaceFont(10, QFont::Medium), deviceCardContent_);
        line->addWidget(status, 1);
        // The status line paints its pieces itself, so the texts are given here for screen
        // readers, joined by commas instead of the drawn bars.
        deviceCardContent_->setAccessibleName(texts.join(QStringLiteral(", ")));
        return;
    }
    auto* column = new QVBoxLayout(deviceCardContent_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    auto* symbol = new QLabel(deviceCardContent_);
    symbol->setFixedSize(28, 28);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(SymbolIcons::tinted(QStringLiteral("externaldrive.connected.to.line.below"), 18,
                                          MTPTheme::secondaryText().resolved(this), devicePixelRatioF()));
    top->addWidget(symbol, 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(4);
    auto* title =
        label(MTPTheme::primaryText(), interfaceFont(12, QFont::Bold), texts.at(0), deviceCardContent_);
    title->setObjectName(QStringLiteral("deviceCardTitle"));
    // Whole on as many lines as the card's width asks for ("Ningún dispositivo conectado").
    title->setWordWrap(true);
    words->addWidget(title);
    words->addWidget(
        label(MTPTheme::tertiaryText(), interfaceFont(10, QFont::Medium), texts.at(1), deviceCardContent_));
    top->addLayout(words, 1);
    column->addLayout(top);
    auto* state = new QHBoxLayout;
    state->setSpacing(6);
    state->addWidget(new StatusDot(false, deviceCardContent_));
    auto* stateText =
        label(MTPTheme::secondaryText(), interfaceFont(11, QFont::Medium), texts.at(2), deviceCardContent_);
    stateText->setWordWrap(true);
    state->addWidget(stateText, 1);
    column->addLayout(state);
}

// Keeps the tiles while storages and order are unchanged. Any difference, even in the free space
// of one storage, replaces them all.
void SidebarView::rebuildStorages() {
    const QList<MTPStorage>& storages = model_.snapshot().storages;
    QList<quint32> ids;
    for (const MTPStorage& storage : storages)
        ids.append(storage.id);
    bool same = ids == tileStorageIDs_;
    // Equal id lists mean equal lengths, so the index is valid in both lists. A tile that no
    // longer exists counts as a difference and leads to a rebuild.
    for (qsizetype index = 0; same && index < tiles_.size(); ++index)
        same = tiles_.at(index) && tiles_.at(index)->storage() == storages.at(index);
    if (!same) {
        for (const QPointer<StorageButton>& tile : std::as_const(tiles_))
            delete tile.data();
        tiles_.clear();
        const MTPDeviceProfile profile = model_.snapshot().profile;
        for (const MTPStorage& storage : storages) {
            // Made unselected; refreshSelection() below picks the right one. The click handler
            // holds its own copy of the storage, because the snapshot's list may be replaced while
            // the tile lives.
            auto* tile = new StorageButton(
                storage, false, profile, storageSelection_,
                [this, storage] { commands_.selectStorage(storage); }, storageTiles_);
            storageLayout_->addWidget(tile);
            tile->show();
            tiles_.append(tile);
        }
        tileStorageIDs_ = ids;
        orderKeyboardStops();
    }
    // Needed on both paths: new tiles start unselected, and kept tiles may belong to a place that
    // has changed.
    refreshSelection();
}

void SidebarView::orderKeyboardStops() {
    // A new widget joins the end of the window's Tab order, so rows made after the rest of the
    // window would be reached only after it (a favourite after More Actions; Tab and Down from the
    // STORAGES header passed the tiles by): each follows the stop drawn above it.
    QWidget* previous = favoritesHeader_;
    // setTabOrder puts the second widget right after the first. Moving previous along builds the
    // chain: favourites header, first row, its menu button, next row, then the STORAGES header,
    // the tiles and the found devices.
    const auto follow = [&previous](QWidget* row) {
        QWidget::setTabOrder(previous, row);
        previous = row;
    };
    for (SidebarFavoriteRow* row : favorites_->rows()) {
        follow(row);
        follow(row->menuButton());
    }
    follow(storagesHeader_);
    // A tile that is gone is skipped, and the next stop then follows the last one that still
    // exists.
    for (const QPointer<StorageButton>& tile : std::as_const(tiles_))
        if (tile)
            follow(tile);
    for (QAbstractButton* row : std::as_const(foundRows_))
        follow(row);
}

// Marks at most one kind of place: with a hub page open no tile is selected, and without one
// neither hub row is. With no location at all nothing is marked.
void SidebarView::refreshSelection() {
    // A storage is the selected place only while no hub page takes the browser's place.
    const std::optional<SwitchHubSection>& hub = model_.selectedSwitchHubSection();
    const std::optional<BrowserLocation>& location = browser_.state().location;
    // Tiles are set in list order, so moving up the list selects the new tile before the old one
    // is released, and moving down does it the other way round. The shared highlight has to cope
    // with both.
    for (const QPointer<StorageButton>& tile : std::as_const(tiles_)) {
        if (tile)
            tile->setSelected(!hub && location && location->storageID == tile->storage().id);
    }
    // The member has the base type, but the constructor puts nothing except a SidebarRowButton
    // into it and into wikiRow_, which makes the cast valid. An empty optional equals neither
    // section.
    static_cast<SidebarRowButton*>(translationsRow_)->setSelected(hub == SwitchHubSection::translations);
    static_cast<SidebarRowButton*>(wikiRow_)->setSelected(hub == SwitchHubSection::wiki);
}

// Rebuilds the list when the ids or their order differ from those last shown, so that repeated
// refreshes do not replace a row under the mouse.
void SidebarView::rebuildFound() {
    const QList<USBMTPDeviceDescriptor>& devices = controller_.availableDevices();
    QList<quint64> ids;
    for (const USBMTPDeviceDescriptor& device : devices)
        ids.append(device.id);
    if (ids == foundDeviceIDs_)
        return;
    qDeleteAll(foundRows_);
    foundRows_.clear();
    for (const USBMTPDeviceDescriptor& device : devices) {
        auto* row = new SidebarRowButton(QStringLiteral("externaldrive.connected.to.line.below"),
                                         device.displayName(), foundBlock_);
        row->setDetail(device.detail());
        // The handler holds a copy of the descriptor, so it does not depend on the controller's
        // list, which may have changed by the time of the click.
        connect(row, &QAbstractButton::clicked, this, [this, device] {
            // An earlier error must not stay on screen while the new attempt runs.
            model_.setErrorMessage(std::nullopt);
            controller_.connect(device, false);
        });
        foundLayout_->addWidget(row);
        row->show();
        foundRows_.append(row);
    }
    foundDeviceIDs_ = ids;
    // The new rows stand at the end of the window's Tab order until they are put behind the tiles
    // here.
    orderKeyboardStops();
}

QList<std::pair<QString, QStringList>> SidebarView::shownRowLines() const {
    QList<std::pair<QString, QStringList>> rows;
    // Searches the whole tree under the sidebar. SidebarRowButton has no meta-object of its own,
    // so findChildren cannot select it and dynamic_cast does. isVisibleTo() also counts rows whose
    // window is not on screen yet.
    for (const QAbstractButton* button : findChildren<QAbstractButton*>())
        if (const auto* row = dynamic_cast<const SidebarRowButton*>(button); row && row->isVisibleTo(this))
            rows.append({row->text(), row->shownLines()});
    return rows;
}

// Read from the remembered texts and not from the widgets, so it gives the full name even when the
// card shows it shortened.
QString SidebarView::deviceCardText() const {
    return deviceCardTexts_.join(QStringLiteral(" | "));
}

// Leaves out tiles that have been deleted, so callers get no null pointers; the pointers are good
// until the next rebuild.
QList<StorageButton*> SidebarView::storageTiles() const {
    QList<StorageButton*> tiles;
    for (const QPointer<StorageButton>& tile : tiles_) {
        if (tile)
            tiles.append(tile);
    }
    return tiles;
}

QList<QAbstractButton*> SidebarView::foundDeviceRows() const {
    return foundRows_;
}

void SidebarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), MTPTheme::sidebar().resolved(this));
}

} // namespace kestrune
