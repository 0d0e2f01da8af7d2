#include "ui/desktop_style.h"

#include "ui/desktop_keys.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>
#include <QStyleOptionSlider>
#include <QWidget>
#include <algorithm>

namespace kestrune {
namespace {

class DesktopStyle : public QProxyStyle {
public:
    DesktopStyle()
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override {
        QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
        if (type == CT_PushButton)
            size.setWidth(std::max(size.width(), contents.width() + 2 * pushButtonLabelInset));
        // The shortcut column starts where the widened command column ends.
        if (type == CT_MenuItem)
            if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
                item && item->text.contains(QLatin1Char('\t')))
                size.rwidth() += QFontMetrics(item->font).horizontalAdvance(QStringLiteral("MM"));
        return size;
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        // The menu bar's title that has the keyboard (the bar walked by keys after Escape closed its
        // menu) is drawn as when its menu is open; Fusion draws it as nothing then, so the bar held
        // the keys with no mark. A title under the pointer alone stays plain.
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (element == CE_MenuBarItem && item && (item->state & State_Selected) &&
            !(item->state & State_Sunken) && widget && widget->hasFocus()) {
            QStyleOptionMenuItem marked = *item;
            marked.state |= State_Sunken;
            QProxyStyle::drawControl(element, &marked, painter, widget);
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // A control the keyboard's ring marks gets no faint box of the style inside it as well.
        if (element == PE_FrameFocusRect && widget && DesktopKeys::focusMark(*widget))
            return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        // Fusion outlines a check box and a radio button in a shade of the window colour, which
        // hardly shows on either palette (about 1.6:1 on the light page, 1.05:1 on the dark one):
        // an empty box could not be seen. Its outline is drawn again part way to the text colour.
        if ((element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton) &&
            (option->state & State_Enabled)) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setBrush(Qt::NoBrush);
            painter->setPen(QPen(indicatorOutlineColor(option->palette), 1));
            const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
            if (element == PE_IndicatorRadioButton)
                painter->drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
            else
                painter->drawRoundedRect(box, 1.5, 1.5);
            painter->restore();
        }
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        // Fusion draws its thumb lighter than the track under it, which on the light palette
        // reads the other way round: the grey track looks like the thumb, sitting at the top
        // when the list is at its end. The track and the arrows stay Fusion's; the thumb is a
        // bar of the text colour over it, in either appearance the part that stands out.
        QStyleOptionSlider rest = *bar;
        rest.subControls &= ~SC_ScrollBarSlider;
        QProxyStyle::drawComplexControl(control, &rest, painter, widget);
        if (!(bar->subControls & SC_ScrollBarSlider))
            return;
        const QRect slider = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
        if (slider.isEmpty())
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(scrollBarThumbColor(*bar));
        const bool vertical = bar->orientation == Qt::Vertical;
        const QRectF thumb = QRectF(slider).adjusted(vertical ? 3 : 1, vertical ? 1 : 3, vertical ? -3 : -1,
                                                     vertical ? -1 : -3);
        const qreal radius = std::min(thumb.width(), thumb.height()) / 2;
        painter->drawRoundedRect(thumb, radius, radius);
        painter->restore();
    }
};

} // namespace

QColor scrollBarThumbColor(const QStyleOptionSlider& bar) {
    const QPalette::ColorGroup group =
        bar.state & QStyle::State_Enabled ? QPalette::Active : QPalette::Disabled;
    const QColor track = bar.palette.color(group, QPalette::Window);
    const QColor text = bar.palette.color(group, QPalette::WindowText);
    // Stronger under the pointer and while dragged.
    const bool onThumb = bar.activeSubControls & QStyle::SC_ScrollBarSlider;
    qreal share = 0.42;
    if (onThumb && (bar.state & QStyle::State_Sunken))
        share = 0.66;
    else if (onThumb && (bar.state & QStyle::State_MouseOver))
        share = 0.55;
    if (!(bar.state & QStyle::State_Enabled))
        share = 0.2;
    return QColor::fromRgbF(track.redF() + (text.redF() - track.redF()) * share,
                            track.greenF() + (text.greenF() - track.greenF()) * share,
                            track.blueF() + (text.blueF() - track.blueF()) * share);
}

QColor indicatorOutlineColor(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    // Two thirds of the way to the text: a thin ring, smoothed at its edges, still reads at 3:1 or
    // more on the page, the sidebar and a card in both appearances.
    const qreal share = 0.65;
    return QColor::fromRgbF(window.redF() + (text.redF() - window.redF()) * share,
                            window.greenF() + (text.greenF() - window.greenF()) * share,
                            window.blueF() + (text.blueF() - window.blueF()) * share);
}

QStyle* makeDesktopStyle() {
    return new DesktopStyle;
}

} // namespace kestrune
