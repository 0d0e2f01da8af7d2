#include "ui/theme_palette.h"

#include "base/app_text_size.h"
#include "ui/mtp_theme.h"

#include <QFontDatabase>
#include <algorithm>
#include <cmath>

namespace kestrune {

namespace MTPTheme {

QPalette palette(bool dark) {
    auto colour = [dark](const ThemeColor& themed) { return themed.resolved(dark); };
    QPalette result;
    const QColor window = colour(canvas());
    const QColor text = colour(primaryText());
    const QColor field = colour(card());
    const QColor surface = colour(muted());
    const QColor outline = dark ? QColor(43, 50, 61) : QColor(214, 216, 212);
    result.setColor(QPalette::Window, window);
    result.setColor(QPalette::WindowText, text);
    result.setColor(QPalette::Base, field);
    result.setColor(QPalette::AlternateBase, surface);
    result.setColor(QPalette::Text, text);
    result.setColor(QPalette::Button, surface);
    result.setColor(QPalette::ButtonText, text);
    result.setColor(QPalette::BrightText, Qt::white);
    result.setColor(QPalette::ToolTipBase, field);
    result.setColor(QPalette::ToolTipText, text);
    result.setColor(QPalette::PlaceholderText, colour(tertiaryText()));
    result.setColor(QPalette::Highlight, colour(link()));
    result.setColor(QPalette::HighlightedText, Qt::white);
    result.setColor(QPalette::Link, colour(link()));
    result.setColor(QPalette::LinkVisited, colour(link()));
    result.setColor(QPalette::Light, dark ? surface.lighter(130) : Qt::white);
    result.setColor(QPalette::Midlight, dark ? surface.lighter(115) : surface);
    result.setColor(QPalette::Mid, outline);
    result.setColor(QPalette::Dark, dark ? window.darker(130) : outline.darker(120));
    result.setColor(QPalette::Shadow, Qt::black);
    const QColor disabledText = colour(tertiaryText());
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        result.setColor(QPalette::Disabled, role, disabledText);
    result.setColor(QPalette::Disabled, QPalette::Highlight, surface);
    return result;
}

} // namespace MTPTheme

QColor withAlpha(QColor colour, qreal alpha) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * alpha));
    return colour;
}

namespace {

double relativeLuminance(const QColor& colour) {
    const auto linear = [](double component) {
        return component <= 0.04045 ? component / 12.92 : std::pow((component + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

} // namespace

double contrastRatio(const QColor& first, const QColor& second) {
    const double a = relativeLuminance(first);
    const double b = relativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor textColourOn(const QColor& fill) {
    const QColor white(Qt::white);
    return contrastRatio(white, fill) >= 3.0 ? white : MTPTheme::primaryText().light();
}

QFont interfaceFont(double designSize, QFont::Weight weight) {
    return interfaceFont(designSize, weight, AppTextSize::current());
}

QFont interfaceFont(double designSize, QFont::Weight weight, AppTextSize textSize) {
    return fixedInterfaceFont(textSize.pointSize(designSize), weight);
}

QFont fixedInterfaceFont(double pointSize, QFont::Weight weight) {
    QFont font(QStringLiteral("Victor Mono"));
    if (!QFontDatabase::families().contains(QStringLiteral("Victor Mono")))
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    return font;
}

} // namespace kestrune
