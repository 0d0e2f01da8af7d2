#include "ui/desktop_style.h"

#include <QFontMetrics>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>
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
};

} // namespace

QStyle* makeDesktopStyle() {
    return new DesktopStyle;
}

} // namespace kestrune
